// Microphone rendering of the soundboard computation: from the capsule pressures
// of the plate simulation to one finished impulse per microphone.
#include "eng/soundboard/mic_rendering.h"
#include "bas/cpu.h"
#include "bas/error.h"
#include "dsp/fft_conv.h"
#include "dsp/fftw_planner.h"
#include "dsp/filter.h"
#include "dsp/pqresample.h"
#include "eng/soundboard/soundboard_compute.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

namespace kelm {

namespace {
constexpr double kMicPi = 3.14159265358979323846;

double l1(const float* x, size_t n)
{
    double s = 0;
    for (size_t k = 0; k < n; ++k) s += std::fabs(x[k]);
    return s;
}

// Curve values in dB at the given frequencies (linear extrapolation), two-column
// curves blended by `blend`. A curve without points reads 0 dB.
std::vector<float> curveDb(const InterpolatedData& curve, const std::vector<float>& freqs, float blend)
{
    std::vector<float> out(freqs.size(), 0.0f);
    if (!curve.hasPoints() || curve.dim == 0 || curve.dim == InterpolatedData::kDimUnset) return out;
    std::vector<float> raw;
    curve.valuesAtMany(freqs, raw, kCurveExtrapolate);
    const size_t dim = curve.dim;
    if (raw.size() != freqs.size() * dim) return out;
    for (size_t k = 0; k < freqs.size(); ++k)
        out[k] = dim >= 2 ? (1 - blend) * raw[k * dim] + blend * raw[k * dim + 1] : raw[k * dim];
    return out;
}

// Second-order Butterworth low-pass at Δf / bandwidth and the index of its impulse
// peak over floor(bandwidth / Δf) samples.
size_t designSmoother(float bandwidth, float df, Biquad& q)
{
    designBiquad(double(df) / double(bandwidth), q, kLowpass, true);
    const size_t span = size_t(std::max(1.0f, std::floor(bandwidth / df)));
    const size_t d = q.impulsePeakIndex(span);
    q.reset();
    return d;
}
} // namespace

// DC gain of the filter in integrateGradients, which repeats these coefficients, so both must
// change together. A constant input settles where y = b0 * x - f * y, at b0 / (1 + f). A 20 Hz
// corner at 44100 Hz gives about 0.00796, close to 1 / (2 pi * 20).
float integratorDcGain(float corner, float rate)
{
    // The cap at 0.475 of the rate keeps the tangent's argument below its pole at pi / 2.
    const double c = std::tan(std::min(double(corner), 0.475 * double(rate)) * kMicPi / double(rate));
    const float f = float((c - 1) / (c + 1));
    const float b0 = (1 - f) / (2 * rate);
    return b0 / (1 + f);
}

// Converts dB to linear gains first (-20 dB becomes 0.1) and smooths afterwards, unlike
// smoothedCurveDb, which smooths in dB. A bandwidth of 0 or less skips the smoothing.
std::vector<float> curveGains(const InterpolatedData& curve, float bandwidth, float blend, float df, size_t count)
{
    std::vector<float> freqs(count);
    for (size_t k = 0; k < count; ++k) freqs[k] = float(k) * df;
    std::vector<float> g = curveDb(curve, freqs, blend);
    for (float& v : g) v = v == 0 ? 1.0f : std::pow(10.0f, v / 20.0f);
    if (bandwidth > 0) smoothZeroPhase(g, df / bandwidth);
    return g;
}

// Computes gains that pull the magnitudes m towards their mean level r around 3 kHz. With p the
// smoothed magnitude over r, the gain p^(w * a - 1) turns p into p^(w * a): exponent a up to 1
// kHz, fully flat above 3 kHz. For a = 0.5 and p = 4 at 500 Hz the gain is 0.5 and the result 2.
// On false, gains is empty.
bool flatteningGains(float a, float bandwidth, bool flat, float df, const std::vector<float>& m,
    std::vector<float>& gains)
{
    gains.clear();
    if (!KELM_CHECK(bandwidth > 0 && df > 0)) return false;
    const size_t count = m.size();
    if (count == 0) return true;
    const float peak = *std::max_element(m.begin(), m.end());
    std::vector<float> s(count);
    // The floor, 60 dB under the peak, keeps empty bins from entering the negative powers below as
    // zero.
    for (size_t k = 0; k < count; ++k) s[k] = m[k] + 0.001f * peak;
    smoothZeroPhase(s, df / bandwidth);

    // The reference band is half-open: a 100 Hz bandwidth with 10 Hz bins averages bins 290 to
    // 309.
    size_t lo = size_t(std::max(0.0f, std::floor(std::ceil(3000 - bandwidth) / df)));
    size_t hi = size_t(std::max(0.0f, std::floor((3000 + bandwidth) / df)));
    if (!KELM_CHECK(hi <= count)) return false;
    if (hi <= lo) {
        // A band narrower than a bin: take the bin nearest 3 kHz.
        lo = std::min(count - 1, size_t(std::floor(3000 / df + 0.5f)));
        hi = lo + 1;
    }
    double sum = 0;
    for (size_t k = lo; k < hi; ++k) sum += s[k];
    const float r = float(sum / double(hi - lo));
    if (!KELM_CHECK(r > 0 && std::isfinite(r))) return false;

    gains.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const float f = float(k) * df;
        // Raised cosine from 1 at 1000 Hz through 0.5 at 2000 Hz to 0 at 3000 Hz.
        const float w = f <= 1000 ? 1.0f : f > 3000 ? 0.0f
                                                    : 0.5f * (1 + std::cos((f - 1000) * float(kMicPi) / 2000));
        const float p = s[k] / r;
        float g = std::pow(p, w * a - 1);
        // Lifts bins below the reference all the way up to it: for a = 0.5 and p = 0.25 at 500 Hz,
        // g rises from 2 to 4, so p * g is 1 instead of 0.5.
        if (!flat) g = std::max(g, 1 / p);
        gains[k] = g;
    }
    if (!flat) smoothZeroPhase(gains, 0.05f);
    return true;
}

// Returns (a - 1) times the smoothed dB spectrum: a = 1 changes nothing, and a = 0.5 gives a level
// of -20 dB a gain of +10 dB. No reference level is subtracted; the final gain in
// equalizeMicrophones evens out the overall shift.
std::vector<float> contrastGainsDb(float a, float bandwidth, float df, const std::vector<float>& m)
{
    const size_t count = m.size();
    std::vector<float> out(count, 0.0f);
    if (count == 0 || bandwidth <= 0) return out;
    const float peak = *std::max_element(m.begin(), m.end());
    std::vector<float> d(count);
    for (size_t k = 0; k < count; ++k) d[k] = 20 * std::log10(m[k] + 0.001f * peak);
    Biquad q;
    const size_t delay = designSmoother(bandwidth, df, q);
    std::vector<float> y;
    y.reserve(2 * count + delay);
    // The mirrored spectrum runs first to settle the filter before bin 0, which would otherwise
    // carry the start-up transient. Repeating the last value afterwards supplies the delayed
    // output for the top bins.
    for (size_t k = count; k-- > 0;) y.push_back(q.process(d[k]));
    for (size_t k = 0; k < count; ++k) y.push_back(q.process(d[k]));
    for (size_t k = 0; k < delay; ++k) y.push_back(q.process(d.back()));
    for (size_t k = 0; k < count; ++k) out[k] = (a - 1) * y[count + delay + k];
    return out;
}

// Samples the curve 20 percent beyond both ends, so that the filter settles on extrapolated values
// before 0 Hz. A count of 1000 gives e = 200 and 1401 points, with 0 Hz at index 200.
std::vector<float> smoothedCurveDb(const InterpolatedData& curve, float bandwidth, float df, size_t count, float blend)
{
    const size_t e = size_t(std::floor(0.2 * double(count) + 0.5));
    std::vector<float> freqs(count + 2 * e + 1);
    for (size_t k = 0; k < freqs.size(); ++k) freqs[k] = (float(k) - float(e)) * df;
    const std::vector<float> v = curveDb(curve, freqs, blend);
    std::vector<float> out(count, 0.0f);
    if (bandwidth <= 0) {
        for (size_t k = 0; k < count; ++k) out[k] = v[k + e];
        return out;
    }
    Biquad q;
    const size_t delay = designSmoother(bandwidth, df, q);
    std::vector<float> y;
    y.reserve(v.size() + delay);
    for (float x : v) y.push_back(q.process(x));
    for (size_t k = 0; k < delay; ++k) y.push_back(q.process(v.back()));
    for (size_t k = 0; k < count; ++k) out[k] = y[k + e + delay];
    return out;
}

// Inverts, per ear, the matrix with rows (1, x, y) of three unit directions. The angles, in
// degrees and ear 0 first, turn from the perpendicular of the ear axis: axis (0, 2) gives (1, 0)
// at 0 degrees and (0, 1) at 90, or (0, -1) with earAxisUsesHeight. The three directions of an ear
// must differ: equal ones make equal rows and no inverse, while distinct points on a circle never
// share a line.
bool headDecomposition(const float axis[2], const float angles[6], bool earAxisUsesHeight, double inverse[2][3][3])
{
    const float len = std::hypot(axis[0], axis[1]);
    if (!KELM_CHECK(len > 0)) return false;
    const float a1 = axis[0] / len, a2 = axis[1] / len;
    const float u1 = a2, u2 = -a1;
    float d[6][2];
    for (int k = 0; k < 6; ++k) {
        const double phi = double(angles[k]) * kMicPi / 180.0;
        const float c = float(std::cos(phi)), s = float(std::sin(phi));
        d[k][0] = c * u1 - s * u2;
        d[k][1] = c * u2 + s * u1;
        if (earAxisUsesHeight) d[k][1] = -d[k][1];
    }
    for (int ear = 0; ear < 2; ++ear) {
        gmm::dense_matrix<double> m(3, 3);
        for (int j = 0; j < 3; ++j) {
            m(size_t(j), 0) = 1;
            m(size_t(j), 1) = d[3 * ear + j][0];
            m(size_t(j), 2) = d[3 * ear + j][1];
        }
        double det = 0;
        try {
            det = gmm::lu_inverse(m);
        } catch (const std::exception& ex) {
            fatalError("gmmt", "%s", ex.what());
            return false;
        }
        if (!KELM_CHECK(det != 0 && std::isfinite(det))) return false;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) inverse[ear][r][c] = m(size_t(r), size_t(c));
    }
    return true;
}

// ---- Stages of SoundboardIRCompute ------------------------------------------------

bool SoundboardIRCompute::trimTails()
{
    if (points.empty()) return true;
    const size_t n = points[0].response.size();
    float a = 0;
    for (const ListeningPoint& p : points) {
        if (!KELM_CHECK(p.response.size() == n)) return false;
        for (float v : p.response) a = std::max(a, std::fabs(v));
    }
    size_t length = n;
    // The cut falls after the last sample where any point exceeds 72 dB below the overall peak.
    // One length for all points is needed because formGradients subtracts them sample by sample.
    // All-zero responses keep length n.
    const float threshold = 0.00025118864f * a;
    for (size_t l = n; l >= 2; --l) {
        bool loud = false;
        for (const ListeningPoint& p : points) loud = loud || std::fabs(p.response[l - 1]) > threshold;
        if (loud) {
            length = l;
            break;
        }
    }
    // A 3 ms quarter-sine fade, 132 samples at 44100 Hz, no longer than the response itself; k = 0
    // sets the last sample to zero.
    const size_t fade = std::min(length, size_t(std::floor(0.003f / grid.dt + 0.5f)));
    for (ListeningPoint& p : points) {
        p.response.resize(length);
        for (size_t k = 0; k < fade; ++k)
            p.response[length - 1 - k] *= float(std::sin(double(k) * kMicPi / (2.0 * double(fade))));
    }
    return true;
}

// Replaces each secondary capsule by its scaled difference from the primary. For a plane wave this
// approximates the time derivative of the pressure times the cosine of incidence, which
// integrateGradients then turns back into a pressure. Primaries (ordinal 0) are not written, so
// the order of the points does not matter.
bool SoundboardIRCompute::formGradients(float soundSpeed, float spacing)
{
    if (!KELM_CHECK(spacing > 0)) return false;
    const float scale = soundSpeed / spacing;
    for (size_t e = 0; e < points.size(); ++e) {
        if (points[e].ordinal == 0) continue;
        const int64_t primary = primaryOf(e);
        if (primary < 0) return false;
        const std::vector<float>& base = points[size_t(primary)].response;
        std::vector<float>& x = points[e].response;
        if (!KELM_CHECK(base.size() == x.size())) return false;
        for (size_t k = 0; k < x.size(); ++k) x[k] = (x[k] - base[k]) * scale;
    }
    return true;
}

// Runs a one-pole leaky integrator in place over the gradient points. The leak below the corner
// keeps a constant offset from growing without limit, and y restarts at 0 for each point.
void SoundboardIRCompute::integrateGradients(float corner, float rate)
{
    const double c = std::tan(std::min(double(corner), 0.475 * double(rate)) * kMicPi / double(rate));
    const float f = float((c - 1) / (c + 1));
    const float b0 = (1 - f) / (2 * rate);
    for (ListeningPoint& p : points) {
        if (p.ordinal == 0) continue;
        float y = 0;
        for (float& x : p.response) x = y = b0 * x - f * y;
    }
}

// Expects microphone i at index i and its gradient at micCount + i. A pattern of 0.4 mixes 0.6 of
// the pressure with 0.4 of the gradient. The gradient points are then dropped, leaving the one
// response per microphone that trimOnsets requires.
bool SoundboardIRCompute::combineMicrophones(const std::vector<float>& pattern)
{
    if (!KELM_CHECK(points.size() == pointCount && pattern.size() == micCount)) return false;
    for (size_t i = 0; i < micCount; ++i) {
        const ListeningPoint& aux = points[micCount + i];
        if (!KELM_CHECK(aux.group == i && aux.ordinal == 1 && aux.response.size() == points[i].response.size()))
            return false;
        const float g = pattern[i];
        std::vector<float>& x = points[i].response;
        for (size_t k = 0; k < x.size(); ++k) x[k] = (1 - g) * x[k] + g * aux.response[k];
    }
    points.resize(micCount);
    return true;
}

// Reduces six capsule points to two ear signals. Per ear, each row of the inverse from
// headDecomposition mixes the three responses into one component, which is convolved with its own
// channel of headSignal; the three results are summed. Points 0 and 1 are the primaries, 2 and 3
// belong to ear 0, 4 and 5 to ear 1.
bool SoundboardIRCompute::combineHead(const std::vector<float>& angles, bool earAxisUsesHeight,
    const SimdVector& headSignal)
{
    if (!KELM_CHECK(points.size() == pointCount)) return false;
    if (!KELM_CHECK(micCount == 2 && pointCount == 6)) return false;
    if (!KELM_CHECK(points[2].ordinal == 1 && points[3].ordinal == 2 && points[4].ordinal == 1 &&
            points[5].ordinal == 2))
        return false;
    if (!KELM_CHECK(points[2].group == 0 && points[3].group == 0 && points[4].group == 1 && points[5].group == 1))
        return false;
    if (!KELM_CHECK(angles.size() == 6 && headSignal.size % 6 == 0)) return false;
    const float* p0 = points[0].position;
    const float* p1 = points[1].position;
    const float axis[2] = {p1[0] - p0[0], earAxisUsesHeight ? p1[2] - p0[2] : p1[1] - p0[1]};
    double inv[2][3][3];
    if (!headDecomposition(axis, angles.data(), earAxisUsesHeight, inv)) return false;

    const size_t hn = headSignal.size / 6;
    std::vector<float> ears[2];
    for (int ear = 0; ear < 2; ++ear) {
        const size_t q[3] = {size_t(ear), size_t(2 + 2 * ear), size_t(3 + 2 * ear)};
        const size_t n = points[q[0]].response.size();
        for (size_t j = 0; j < 3; ++j)
            if (!KELM_CHECK(points[q[j]].response.size() == n)) return false;
        std::vector<float>& out = ears[ear];
        for (int j = 0; j < 3; ++j) {
            SimdVector component(n);
            for (size_t s = 0; s < n; ++s) {
                double v = 0;
                for (int k = 0; k < 3; ++k) v += inv[ear][j][k] * double(points[q[k]].response[s]);
                component[s] = float(v);
            }
            SimdVector h(hn);
            for (size_t s = 0; s < hn; ++s) h[s] = headSignal[s * 6 + size_t(3 * ear + j)];
            SimdVector y(hn + n > 0 ? hn + n - 1 : 0);
            if (hn > 0 && n > 0) convolveOffline(h, component, y, 0);
            // Restores exact zeros before the component's onset, where the convolution can leave
            // rounding noise; trimOnsets takes the first nonzero sample as the onset.
            for (size_t s = 0; s < std::min(n, y.size) && component[s] == 0; ++s) y[s] = 0;
            if (j == 0)
                out.assign(y.begin(), y.end());
            else
                for (size_t s = 0; s < out.size(); ++s) out[s] += y[s];
        }
        for (float& v : out) v *= grid.dt;
    }
    points.resize(2);
    points[0].response = std::move(ears[0]);
    points[1].response = std::move(ears[1]);
    return true;
}

// Removes leading silence. With onsets at samples 120 and 150, alignment moves both to 0 and keeps
// the lengths by padding with zeros; otherwise 120 samples are cut from both, so the second still
// starts 30 samples later.
bool SoundboardIRCompute::trimOnsets(bool alignOnsets)
{
    if (!KELM_CHECK(points.size() == micCount)) return false;
    std::vector<size_t> first(points.size());
    size_t m = 10000000;
    for (size_t i = 0; i < points.size(); ++i) {
        const std::vector<float>& x = points[i].response;
        first[i] = size_t(std::find_if(x.begin(), x.end(), [](float v) { return v != 0; }) - x.begin());
        m = std::min(m, first[i]);
    }
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<float>& x = points[i].response;
        const size_t shift = std::min(x.size(), alignOnsets ? first[i] : m);
        if (alignOnsets) {
            std::rotate(x.begin(), x.begin() + std::ptrdiff_t(shift), x.end());
            std::fill(x.end() - std::ptrdiff_t(shift), x.end(), 0.0f);
        } else {
            x.erase(x.begin(), x.begin() + std::ptrdiff_t(shift));
        }
    }
    return true;
}

// Shapes each response by frequency: contrast treatment, a power law on the magnitude, then the
// position and microphone curves. Apart from the cleared DC bin the gains are real and positive,
// so phases are kept. Afterwards the decay and the absolute sum are brought back to those of the
// input, and the samples return to their old place in the response.
bool SoundboardIRCompute::equalizeMicrophones(const SoundboardIRParams& r)
{
    const size_t mics = points.size();
    if (!KELM_CHECK(r.micContrast.size() >= mics && r.micFlatFlags.size() >= mics && r.micPattern.size() >= mics &&
            r.micResponse.size() >= mics))
        return false;
    for (size_t i = 0; i < mics; ++i) {
        std::vector<float>& x = points[i].response;
        const auto nz = [](float v) { return v != 0; };
        const auto firstIt = std::find_if(x.begin(), x.end(), nz);
        if (firstIt == x.end()) {
            // A silent response becomes empty, which normalizeLevels and renderMicrophones accept.
            x.clear();
            continue;
        }
        const size_t i0 = size_t(firstIt - x.begin());
        const size_t i1 = x.size() - size_t(std::find_if(x.rbegin(), x.rend(), nz) - x.rbegin());
        const size_t n = i1 - i0;
        // At least twice the length, to leave room for ringing before it wraps around: n = 3000
        // gives h = 8192 and 4097 bins.
        size_t h = 1;
        while (h < 2 * n) h <<= 1;
        const size_t bins = h / 2 + 1;
        const float df = float(1.0 / (double(h) * double(grid.dt)));

        std::vector<float> o(h, 0.0f);
        std::copy(x.begin() + std::ptrdiff_t(i0), x.begin() + std::ptrdiff_t(i1), o.begin());
        std::vector<float> work(o);
        std::vector<std::complex<float>> spectrum(bins);
        fftwf_plan forward, inverse;
        {
            // FFTW's planner is not thread-safe, while executing a plan is, so only planning and
            // destroying take the lock. FFTW_ESTIMATE leaves the arrays untouched, so work can be
            // filled beforehand.
            std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            forward = fftwf_plan_dft_r2c_1d(int(h), work.data(), reinterpret_cast<fftwf_complex*>(spectrum.data()),
                FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d(int(h), reinterpret_cast<fftwf_complex*>(spectrum.data()), work.data(),
                FFTW_ESTIMATE);
        }
        fftwf_execute(forward);
        std::vector<float> mag(bins);
        for (size_t k = 0; k < bins; ++k) mag[k] = std::abs(spectrum[k]);

        // A failure is only recorded, because both plans must be destroyed before returning.
        bool ok = true;
        if (alternateModel) {
            const std::vector<float> g = contrastGainsDb(r.micContrast[i], r.flattenBandwidth, df, mag);
            for (size_t k = 0; k < bins; ++k) {
                const float v = std::pow(10.0f, g[k] / 20);
                spectrum[k] *= v;
                mag[k] *= v;
            }
        } else {
            std::vector<float> g;
            ok = flatteningGains(r.micContrast[i], r.flattenBandwidth, r.micFlatFlags[i] != 0, df, mag, g);
            for (size_t k = 0; ok && k < bins; ++k) {
                spectrum[k] *= g[k];
                mag[k] *= g[k];
            }
        }
        if (ok) {
            const float peak = *std::max_element(mag.begin(), mag.end());
            spectrum[0] = 0;
            for (size_t k = 1; k < bins; ++k) {
                // Raises the magnitude roughly to the power spectralExponent: at 0.5, a magnitude
                // of 4 gets the factor 0.5 and becomes 2. The small share of the peak keeps an
                // empty bin's factor finite for exponents below 1.
                const float a = std::pow(peak * 1e-6f + mag[k], r.spectralExponent - 1);
                spectrum[k] *= a;
            }
            const float blend = r.micPattern[i];
            if (alternateModel) {
                const std::vector<float> c = smoothedCurveDb(r.positionCurve, r.curveBandwidth, df, bins, blend);
                for (size_t k = 0; k < bins; ++k) spectrum[k] *= std::pow(10.0f, c[k] / 20);
            }
            // Stays at 1 for the alternate model, whose position curve was applied just above.
            const std::vector<float> position = alternateModel
                ? std::vector<float>(bins, 1.0f)
                : curveGains(r.positionCurve, r.curveBandwidth, blend, df, bins);
            const std::vector<float> mic = curveGains(r.micResponse[i], 40, 0, df, bins);
            for (size_t k = 0; k < bins; ++k) spectrum[k] *= position[k] * mic[k];
            fftwf_execute(inverse);
        }
        {
            std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            fftwf_destroy_plan(forward);
            fftwf_destroy_plan(inverse);
        }
        if (!ok) return false;
        std::vector<float>& y = work;
        // FFTW's inverse transform is unnormalised and returns h times the signal.
        for (float& v : y) v /= float(h);

        // A tenth of the length, rounded. Below 15 samples c is at most 1 and the envelope steps
        // are skipped.
        const size_t c = (n + 5) / 10;
        y.resize(n);
        if (c > 1) {
            const double headO = l1(o.data(), c), tailO = l1(o.data() + n - c, c);
            const double headY = l1(y.data(), c), tailY = l1(y.data() + n - c, c);
            // An all-zero end gives no envelope to restore.
            double f = 1;
            // f undoes the change in the tail-to-head ratio: 0.01 before and 0.02 after gives 0.5.
            // The fourth power of t applies it mostly late, so the last sample is halved while the
            // middle one is scaled by about 0.96.
            if (headO > 0 && tailO > 0 && headY > 0 && tailY > 0) f = (tailO / headO) / (tailY / headY);
            for (size_t k = 0; k < n; ++k) {
                const double t = double(k) / double(n - 1);
                y[k] *= float(std::pow(f, t * t * t * t));
            }
            // Fades the last c + 1 samples exponentially from 1 to 0.1, since 46.051704 * 0.05 is
            // ln 10.
            for (size_t k = 0; k <= c; ++k) y[n - c - 1 + k] *= float(std::exp(-46.051704 * double(k) * 0.05 / double(c)));
        }
        const double gain = l1(o.data(), n) / std::max(l1(y.data(), n), 1e-10);
        for (size_t k = 0; k < n; ++k) x[i0 + k] = float(double(y[k]) * gain);
    }
    return true;
}

// The level is the absolute sum over the rate: a sum of 441 at 44100 Hz gives 0.01, and a target
// of 1 then multiplies the samples by 100. p.level keeps the level from before scaling; the floor
// avoids dividing by zero for silent responses.
void SoundboardIRCompute::normalizeLevels(float target, float rate)
{
    for (ListeningPoint& p : points) {
        const float level = std::max(float(l1(p.response.data(), p.response.size()) / double(rate)), 1e-5f);
        for (float& v : p.response) v *= target / level;
        p.level = level;
    }
}

// The order is fixed: tails are cut, gradients formed and integrated, and only then are the points
// merged into one response per microphone. A headImpulseRate of 0 selects the pattern mix, a
// positive one the head. Conversion to the engine rate comes last because the earlier stages work
// at the simulation rate. On false, out is empty.
bool SoundboardIRCompute::renderMicrophones(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out)
{
    out.clear();
    if (!trimTails() || !formGradients(r.soundSpeed, r.capsuleSpacing)) return false;
    integrateGradients(r.integratorCorner, r.simulationRate);
    if (r.headImpulseRate != 0) {
        if (!KELM_CHECK(r.headImpulseRate > 0 && std::isfinite(r.headImpulseRate))) return false;
        Resampler resampler;
        resampler.setRatio(double(r.simulationRate) / double(r.headImpulseRate), 10);
        SimdVector head;
        if (!resampler.process(r.headImpulses, head, 6)) return false;
        if (!combineHead(r.headAngles, r.earAxisUsesHeight, head)) return false;
    } else if (!combineMicrophones(r.micPattern)) {
        return false;
    }
    if (!trimOnsets(r.alignOnsets) || !equalizeMicrophones(r)) return false;
    normalizeLevels(r.targetLevel, r.simulationRate);

    if (!KELM_CHECK(r.engineRate > 0)) return false;
    Resampler resampler;
    resampler.setRatio(double(r.engineRate) / double(r.simulationRate), 10);
    out.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const std::vector<float>& x = points[i].response;
        const SimdVector input(x.data(), x.size());
        if (x.empty()) {
            out[i].samples = SimdVector();
        } else if (!resampler.process(input, out[i].samples, 1)) {
            out.clear();
            return false;
        }
        // A higher rate gives the impulse more samples and so a larger convolution sum; 88200 Hz
        // gets the factor 0.5 to compensate, 44100 Hz gets 1.
        out[i].samples.scale(44100.0f / r.engineRate);
        out[i].level = points[i].level;
    }
    return true;
}

// Runs the whole chain and stops at the first failing step with out empty. The grid comes first
// because the geometry and operators are built from it and the rendering stages read grid.dt.
// alternateModel must be set before rendering, since equalizeMicrophones reads the member and not
// the record.
bool SoundboardIRCompute::compute(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out)
{
    FpuModeGuard fpu;
    out.clear();
    boardLength = r.boardLength;
    boardWidth = r.boardWidth;
    alternateModel = r.alternateModel;
    if (!sizePlateGrid(r.simulationRate, r.stencilWeight, r.waveSpeed, r.bridgeWaveSpeed, r.thickness, r.boardLength,
            r.boardWidth, grid))
        return false;
    if (!buildPlateGeometry(r.cutX, r.cutY, r.bridgeLine, grid)) return false;
    if (!buildPlateOperators(grid, r.waveSpeed, r.bridgeWaveSpeed, r.edgeRatio, r.stencilWeight, operators))
        return false;
    if (!buildExcitation(r.boardWidth, r.excitationRow, (r.waveSpeed + r.bridgeWaveSpeed) * r.driveScale,
            r.pulseWidth))
        return false;
    if (!buildListeningPoints(r)) return false;
    computeDistances(r.boardHeight);
    if (!KELM_CHECK(r.radiationMode == 1 || r.radiationMode == 2)) return false;
    if (!simulate(r.radiationMode == 2, r.duration, r.thickness, r.damping, r.stiffnessDamping, r.soundSpeed,
            kAirDensity, r.reflectionGains, r.fractionalDelay))
        return false;
    return renderMicrophones(r, out);
}

} // namespace kelm
