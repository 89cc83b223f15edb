/*
 * Turns five bands of normalised settings into one curve in pixels. Update reads frequency, gain
 * and Q, through the fixed tables or, once SetScales has been called, through the scales, and
 * stores a filter per band. ResponseDb sums the stored filters of the bands that are on, so Update
 * must run after a setting changes and before SampleCurve. The axis functions share the same
 * margins and limits, which keeps handles, grid and curve in step.
 */
#include "widgets/curves/ParamEQResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace Norvak::JuceNorvakLib {

namespace {

constexpr float kFrequencyTable[] = {20.0f, 130.105f, 319.81f, 661.677f, 1204.197f, 2018.0f, 3242.058f, 5129.896f,
    8095.801f, 12761.026f, 20000.0f};
constexpr float kGainTable[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr float kQTable[] = {1, 2, 4, 8, 16, 20};

// Treats v as a position along the table's equal steps and interpolates between two neighbours.
// With the 19 gain entries, v = 0.25 gives 18 x 0.25 = 4.5, so k = 4, t = 0.5 and the result is
// 0.55. The ends return first, because k + 1 would run past the table at v = 1.
template <size_t N>
float Lookup(const float (&table)[N], float v)
{
    constexpr int n = static_cast<int>(N) - 1;
    if (v >= 1.0f)
        return table[n];
    if (v < 0.0f)
        return table[0];
    const int k = static_cast<int>(static_cast<float>(n) * v);
    const float t = static_cast<float>(n) * v - static_cast<float>(k);
    return (1.0f - t) * table[k] + t * table[k + 1];
}

} // namespace

float ParamEQResponse::NormToFreq(float v)
{
    if (v >= 1.0f)
        return static_cast<float>(kAxisMaxHz);
    return Lookup(kFrequencyTable, v);
}

// Inverts NormToFreq by finding the last entry not above f and adding the fraction of the way to
// the next: 2630.029 Hz lies halfway between entries 5 and 6 and gives 0.55.
float ParamEQResponse::FreqToNorm(float f)
{
    int k = -1;
    for (int i = 0; i < 11; ++i)
        if (f >= kFrequencyTable[i])
            k = i;
    if (k < 0)
        return 0.0f;
    if (k >= 10)
        return 1.0f;
    return (static_cast<float>(k) + (f - kFrequencyTable[k]) / (kFrequencyTable[k + 1] - kFrequencyTable[k])) / 10.0f;
}

float ParamEQResponse::NormToLinearGain(float v)
{
    return Lookup(kGainTable, v);
}

// Position 0.5 falls on entry 9 of the gain table, a factor of 1.0 and so exactly 0 dB, which is
// the value IsFlat compares with.
float ParamEQResponse::GainDb(float v)
{
    return 20.0f * std::log10(NormToLinearGain(v));
}

float ParamEQResponse::NormToQ(float v, bool inverted)
{
    // The exponent is zero for an axis spanning a factor of 1000; for the ratio 1666 used here the
    // factor is about 0.95, so v = 0.5 gives 6 x 0.95 = 5.7.
    const float factor = std::pow(2.0f, 1.0f - std::log10(static_cast<float>(kAxisRatio)) / std::log10(1000.0f));
    return Lookup(kQTable, inverted ? 1.0f - v : v) * factor;
}

// K is the bilinear transform's prewarped frequency, which makes the corner or centre land on fc
// itself. q divides in the peak case and must not be zero; the shelves ignore it.
ParamEQResponse::Biquad ParamEQResponse::Coefficients(BandType type, double fc, double gainDb, double q)
{
    const double K = std::tan(M_PI * fc / kSampleRate);
    const double V = std::pow(10.0, std::abs(gainDb) / 20.0);
    const double K2 = K * K;
    const double r2 = std::sqrt(2.0), r2V = std::sqrt(2.0 * V);
    // Boost form as (numerator, denominator) polynomials in z^-1, not yet normalised.
    double n0, n1, n2, d0, d1, d2;
    switch (type) {
    case BandType::LowShelf:
        n0 = 1 + r2V * K + V * K2;
        n1 = 2 * (V * K2 - 1);
        n2 = 1 - r2V * K + V * K2;
        d0 = 1 + r2 * K + K2;
        d1 = 2 * (K2 - 1);
        d2 = 1 - r2 * K + K2;
        break;
    case BandType::HighShelf:
        n0 = V + r2V * K + K2;
        n1 = 2 * (K2 - V);
        n2 = V - r2V * K + K2;
        d0 = 1 + r2 * K + K2;
        d1 = 2 * (K2 - 1);
        d2 = 1 - r2 * K + K2;
        break;
    default:
        n0 = 1 + V * K / q + K2;
        n1 = 2 * (K2 - 1);
        n2 = 1 - V * K / q + K2;
        d0 = 1 + K / q + K2;
        d1 = n1;
        d2 = 1 - K / q + K2;
        break;
    }
    // A cut is the exact reciprocal of the boost.
    if (gainDb < 0) {
        std::swap(n0, d0);
        std::swap(n1, d1);
        std::swap(n2, d2);
    }
    // Normalising waits until after the swap, since for a cut the leading denominator term is the
    // boost's n0.
    return {n0 / d0, n1 / d0, n2 / d0, d1 / d0, d2 / d0};
}

double ParamEQResponse::MagnitudeDb(const Biquad& b, double frequency)
{
    const double w = 2.0 * M_PI * frequency / kSampleRate;
    const std::complex<double> z1 = std::polar(1.0, w), z2 = std::polar(1.0, 2.0 * w);
    const double num = std::abs(b.b0 * z2 + b.b1 * z1 + b.b2);
    const double den = std::abs(z2 + b.a1 * z1 + b.a2);
    return 20.0 * std::log10(num / den);
}

std::string ParamEQResponse::FormatAxisValue(float x)
{
    // Flooring to a tenth cuts digits off instead of rounding: 1290 becomes 1.29, then 1.2, and
    // reads 1.2K, while 20000 is whole and reads 20K.
    const bool kilo = x >= 1000.0f;
    const float v = std::floor((kilo ? x / 1000.0f : x) * 10.0f) / 10.0f;
    char text[48];
    if (v == std::floor(v))
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(v));
    else
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
    return std::string(text) + (kilo ? "K" : "");
}

// The axis is logarithmic, so f must be above zero. At width 501 the span is 500: 12 Hz lands on x
// = 0 and 20000 Hz on x = 500.
int ParamEQResponse::FreqToX(float f, int width)
{
    const float span = static_cast<float>(width - kRightMargin - kLeftMargin);
    return static_cast<int>(std::floor(static_cast<float>(kLeftMargin) +
        span * std::log2(f / static_cast<float>(kAxisMinHz)) / std::log2(static_cast<float>(kAxisRatio))));
}

float ParamEQResponse::XToFreq(float x, int width)
{
    const float span = static_cast<float>(width - kRightMargin - kLeftMargin);
    if (span <= 0.0f)
        return static_cast<float>(kAxisMinHz);
    return static_cast<float>(kAxisMinHz) *
        std::pow(10.0f, (std::trunc(x) - static_cast<float>(kLeftMargin)) * std::log10(static_cast<float>(kAxisRatio)) / span);
}

float ParamEQResponse::BandFrequency(int band, float v) const
{
    // A usable range maps the table frequency linearly onto lo to hi; the default pair of zeros
    // fails hi > lo and leaves the table frequency as it is. With 100 to 1000 Hz, v = 0.5 reads
    // 2018 Hz, a tenth of the way from 20 to 20000, and gives 190 Hz.
    const auto [lo, hi] = range[static_cast<size_t>(band)];
    const float f = NormToFreq(v);
    if (lo >= 0.0f && hi > lo)
        return lo + (hi - lo) * std::clamp((f - 20.0f) / (20000.0f - 20.0f), 0.0f, 1.0f);
    return f;
}

float ParamEQResponse::BandNorm(int band, float frequency) const
{
    const auto [lo, hi] = range[static_cast<size_t>(band)];
    if (lo >= 0.0f && hi > lo) {
        const float p = std::clamp((frequency - lo) / (hi - lo), 0.0f, 1.0f);
        frequency = 20.0f + (20000.0f - 20.0f) * p;
    }
    return FreqToNorm(frequency);
}

ParamEQResponse::Biquad ParamEQResponse::FirstOrderShelf(bool low, double fc, double gainDb)
{
    const double e = std::tan(M_PI * fc / kSampleRate);
    // Each section reaches k squared, half the gain in dB, at its shelf end (0 Hz for low, half
    // the sample rate for high) and 0 dB at the other, so 12 dB takes two sections of 6 dB. A
    // negative gain makes k less than 1 and needs no swap.
    const double k = std::pow(10.0, gainDb / 80.0);
    if (low) {
        const double d = 1.0 / (1.0 + e / k);
        return {(1.0 + k * e) * d, (k * e - 1.0) * d, 0.0, (e / k - 1.0) * d, 0.0};
    }
    const double d = 1.0 / (1.0 + k * e);
    return {(k * k + k * e) * d, (k * e - k * k) * d, 0.0, (k * e - 1.0) * d, 0.0};
}

ParamEQResponse::Biquad ParamEQResponse::TanWidthPeak(double fc, double gainDb, double q)
{
    const double A = std::pow(10.0, gainDb / 20.0);
    // m is 1 for a boost and A for a cut, which makes a cut the reciprocal of the boost of equal
    // size; at fc the response is A either way.
    const double m = std::min(A, 1.0);
    const double t = std::tan(M_PI * fc / (kSampleRate * q));
    const double d = 1.0 / (t + m);
    const double b1 = -2.0 * m * std::cos(2.0 * M_PI * fc / kSampleRate) * d;
    return {(t * A + m) * d, b1, (m - t * A) * d, b1, (m - t) * d};
}

namespace {

// The position in [0, 1] where a monotonic mapping reaches `plain` (clamped to its
// range); by halving, since some curves have no inverse.
float Solve(const MappingTools::Mapping& m, double plain)
{
    // A falling mapping flips the test, so the same halving works in both directions; a target
    // beyond the range drives the result to the nearer end.
    const bool rising = m.NormalizedToPlain(1.0f) >= m.NormalizedToPlain(0.0f);
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        if ((m.NormalizedToPlain(mid) < plain) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5f * (lo + hi);
}

} // namespace

float ParamEQResponse::ScaledFrequency(int band) const
{
    return scales.frequency[static_cast<size_t>(band)].NormalizedToPlain(frequency[static_cast<size_t>(band)]);
}

double ParamEQResponse::ScaledGainDb(int band) const
{
    return scales.gain[static_cast<size_t>(band)].NormalizedToPlain(gain[static_cast<size_t>(band)]);
}

double ParamEQResponse::ScaledQ(int band) const
{
    return TypeOf(band) == BandType::Peak ? scales.q[static_cast<size_t>(band - 1)].NormalizedToPlain(q[static_cast<size_t>(band - 1)]) : 1.0;
}

float ParamEQResponse::FrequencyValueFor(int band, float hz) const { return Solve(scales.frequency[static_cast<size_t>(band)], hz); }

float ParamEQResponse::GainValueFor(int band, double db) const { return Solve(scales.gain[static_cast<size_t>(band)], db); }

void ParamEQResponse::Update()
{
    for (int b = 0; b < kBands; ++b) {
        const size_t i = static_cast<size_t>(b);
        // Reset on each pass, since an earlier Update may have left a shelf at 2.
        sections[i] = 1;
        if (hasScales) {
            const double f = ScaledFrequency(b), db = ScaledGainDb(b), qValue = ScaledQ(b);
            if (!firstOrderShelves) {
                biquads[i] = Coefficients(TypeOf(b), f, db, qValue);
            } else if (TypeOf(b) == BandType::Peak) {
                biquads[i] = TanWidthPeak(f, db, qValue);
            } else {
                biquads[i] = FirstOrderShelf(TypeOf(b) == BandType::LowShelf, f, db);
                sections[i] = 2;
            }
            continue;
        }
        const float qValue = TypeOf(b) == BandType::Peak ? NormToQ(q[i - 1], invertedQ) : 1.0f;
        biquads[i] = Coefficients(TypeOf(b), BandFrequency(b, frequency[i]), GainDb(gain[i]), qValue);
    }
}

double ParamEQResponse::ResponseDb(double f) const
{
    double sum = 0.0;
    for (int b = 0; b < kBands; ++b)
        if (on[static_cast<size_t>(b)] > 0)
            sum += sections[static_cast<size_t>(b)] * MagnitudeDb(biquads[static_cast<size_t>(b)], f);
    return sum;
}

bool ParamEQResponse::IsFlat() const
{
    // Reads the gains themselves and not the biquads. With no band on, the result is also true.
    for (int b = 0; b < kBands; ++b)
        if (on[static_cast<size_t>(b)] > 0 && (hasScales ? ScaledGainDb(b) != 0.0 : gain[static_cast<size_t>(b)] != 0.5f))
            return false;
    return true;
}

float ParamEQResponse::YForDb(double db, int height, double range)
{
    const double plot = height - kTopMargin - kBottomMargin;
    // Height 201 leaves a plot of 200: with a range of 30, 0 dB falls on y = 101 and +30 dB on y =
    // 1. Values beyond the range are held to the plot's edges.
    const double y = (height - kBottomMargin) - (range + db) * plot / (2.0 * range);
    return static_cast<float>(std::clamp(y, static_cast<double>(kTopMargin), kTopMargin + plot));
}

double ParamEQResponse::DbForY(float y, int height, double range)
{
    const double plot = height - kTopMargin - kBottomMargin;
    return plot > 0.0 ? ((height - kBottomMargin) - y) * 2.0 * range / plot - range : 0.0;
}

void ParamEQResponse::SampleCurve(int width, int height, float& startY, std::vector<std::pair<float, float>>& out) const
{
    out.clear();
    const bool flat = IsFlat();
    startY = YForDb(flat ? 0.0 : ResponseDb(kAxisMinHz), height, plotDb);
    // The half pixel stops the loop one short of the 20000 Hz column: at width 501 that column is
    // 500 and the last x is 499.
    const float end = static_cast<float>(kLeftMargin) + (static_cast<float>(FreqToX(static_cast<float>(kAxisMaxHz), width)) - static_cast<float>(kLeftMargin) - 0.5f);
    const float flatY = YForDb(0.0, height, plotDb);
    for (int x = kLeftMargin + 1; static_cast<float>(x) < end; ++x)
        out.emplace_back(static_cast<float>(x),
            flat ? flatY : YForDb(ResponseDb(XToFreq(static_cast<float>(x), width)), height, plotDb));
    const int n = static_cast<int>(out.size());
    std::vector<float> smoothed(out.size());
    for (int i = 0; i < n; ++i) {
        // The averaging window shrinks near the ends so that it stays symmetric: the outermost
        // points keep their value, their neighbours average 3 and the rest 5. Results go to a
        // separate array because later averages still need the unsmoothed points.
        const int b = std::min({2, i, n - 1 - i});
        float sum = 0.0f;
        for (int j = i - b; j <= i + b; ++j)
            sum += out[static_cast<size_t>(j)].second;
        smoothed[static_cast<size_t>(i)] = sum / static_cast<float>(2 * b + 1);
    }
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)].second = smoothed[static_cast<size_t>(i)];
}

std::vector<float> ParamEQResponse::FrequencyGridFrequencies(int lines)
{
    std::vector<float> f;
    for (int i = 0; i <= lines; ++i)
        f.push_back(static_cast<float>(kAxisMinHz) *
            std::pow(static_cast<float>(kAxisRatio), static_cast<float>(i) / static_cast<float>(lines)));
    return f;
}

std::vector<std::pair<int, int>> ParamEQResponse::GainGridLines(int lines, int height, int range)
{
    std::vector<std::pair<int, int>> out;
    if (lines < 1 || range < 1)
        return out; // no step to place lines with
    // Steps are whole decibels: range 30 with 2 lines gives -15, 0 and 15, and with 4 lines a step
    // of 7. The plot's edges get no line.
    const int step = range / lines;
    const double plot = height - kTopMargin - kBottomMargin;
    for (int i = -lines + 1; i < lines; ++i) {
        const double y = (height - kBottomMargin) - (range + step * i) * plot / (2.0 * range);
        out.emplace_back(static_cast<int>(std::floor(y)), step * i);
    }
    return out;
}

} // namespace Norvak::JuceNorvakLib
