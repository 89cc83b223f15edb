/*
 * Builds each channel's impulse from noise shaped by a spectrum that changes over time, with
 * single reflections added. run calls check first, because the later steps index and divide on the
 * strength of its tests. It then sets the size ratios, the length cap and the frequency grid that
 * the other methods read, and has buildFrames turn each spectral channel into timed FIR kernels.
 * synthesizeTail takes its length from those frames. Reflections not marked late go in before the
 * time-varying filter and are coloured by it, while late ones are added after it.
 */
#include "rev/reverb_impulse_synth.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "bas/string_utils.h"
#include "dsp/fft_conv.h"
#include "dsp/filter.h"

namespace kelm {

namespace {

constexpr double kImpulsePi = 3.14159265358979323846;

// Piecewise-linear lookup on ascending positions; ends held or extrapolated.
double lookup(const std::vector<double>& xs, const std::vector<double>& ys, double x, bool extrapolate)
{
    const size_t n = xs.size();
    if (n == 0) return 0.0;
    if (n == 1) return ys[0];
    size_t i;
    if (x <= xs[0]) {
        if (!extrapolate) return ys[0];
        i = 0;
    } else if (x >= xs[n - 1]) {
        if (!extrapolate) return ys[n - 1];
        i = n - 2;
    } else {
        // x lies strictly inside the range here, so i + 1 is a valid index. For xs 0, 1, 3 and ys
        // 0, 10, 30, x = 2 gives i = 1 and the result 20.
        i = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
    }
    const double dx = xs[i + 1] - xs[i];
    // Two equal positions give the left value instead of a division by zero.
    return dx > 0.0 ? ys[i] + (ys[i + 1] - ys[i]) * (x - xs[i]) / dx : ys[i];
}

double curveAt(const InterpolatedData& c, double x, bool extrapolate)
{
    return c.valueAt(float(x), 0, extrapolate ? kCurveExtrapolate : kCurveHoldEnds);
}

// A curve without points stands for its one stored value (0 dB when it has none).
bool constantValue(const InterpolatedData& c, double& v)
{
    if (!c.hasPoints()) {
        v = c.values.empty() ? 0.0 : c.values[0];
        return true;
    }
    // Tests the values at the points for exact equality. A flat curve lets addReflections write
    // one scaled sample instead of designing a kernel.
    v = curveAt(c, c.positionAt(0), false);
    for (size_t i = 1; i < c.pointCount(); ++i)
        if (curveAt(c, c.positionAt(i), false) != v) return false;
    return true;
}

// The noise generator: xorshift128 seeded from one word, samples in +-scale.
struct Noise {
    // The constructor derives each word from the one before it, and members are initialised in
    // declaration order, so this order must stay.
    uint32_t x, y, z, w;
    explicit Noise(uint32_t seed) : x(seed), y(x * 1103515245u + 12345u), z(y * 1103515245u + 12345u), w(z * 1103515245u + 12345u) {}
    float next(double scale)
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        // Maps the 32-bit word linearly: 0 gives -scale and 2147483648 gives 0.
        return float((w / 4294967296.0 * 2.0 - 1.0) * scale);
    }
};

// One FIR kernel and the time in seconds at which it applies in full; applyTimeVaryingFilter
// blends between neighbours.
struct Frame {
    float time = 0.0f;
    SimdVector kernel;
};

// Serves one synthesis: run appends to frames without clearing it, and the request is held by
// reference and must outlive the object.
class Synth {
public:
    Synth(const ReverbSynthRequest& r) : req(r), p(r.params), rate(p.sampleRate()) {}

    bool run(std::vector<SimdVector>& out, std::string& fault);

private:
    bool check(std::string& fault) const;
    bool buildFrames(const ProfilData& channel, std::vector<Frame>& frames, std::string& fault);
    void synthesizeTail(std::vector<SimdVector>& out);
    bool addReflections(std::vector<SimdVector>& out, bool late, std::string& fault);
    void applyTimeVaryingFilter(SimdVector& channel, const std::vector<Frame>& frames);

    const ReverbSynthRequest& req;
    // Must stay declared before rate, which is initialised from it.
    const ImpulseSynthParams& p;
    const double rate;
    // Requested dimension and duration divided by the reference ones; 1 means the room as
    // described.
    double rDim = 1.0, rDur = 1.0;
    size_t maxLength = 0;
    std::vector<double> grid; // Hz
    std::vector<std::vector<Frame>> frames; // per spectral channel
};

bool Synth::check(std::string& fault) const
{
    // The negated range also refuses NaN, and the comma expression stores the message and then
    // returns false.
    if (!(rate >= 8000.0 && rate <= 384000.0)) return fault = strFormat("sample rate %g", rate), false;
    if (!(p.referenceDimension() > 0.0f) || !(p.referenceDuration() > 0.0f) || !std::isfinite(req.dimension) ||
        !std::isfinite(req.duration) || !std::isfinite(req.toneAmount) || !std::isfinite(p.earlyLevel()) ||
        !std::isfinite(p.tailOnset()))
        return fault = "reference or user values out of range", false;
    if (p.spectra().empty()) return fault = "no spectral channel", false;
    for (const ProfilData& ch : p.spectra()) {
        if (ch.empty()) return fault = "a spectral channel without points", false;
        for (size_t m = 0; m < ch.size(); ++m) {
            if (!ch[m].ctrl.hasPoints() || !std::isfinite(ch[m].mid)) return fault = "a spectrum without points", false;
            // Strictly ascending times keep the segment widths in lookup above zero.
            if (m > 0 && !(ch[m].mid > ch[m - 1].mid)) return fault = "spectrum times not ascending", false;
        }
    }
    const SynthShape& tone = p.tone();
    if (!tone.times().empty() && (tone.slopes().size() != tone.times().size() || tone.corners().size() != tone.times().size()))
        return fault = "tone lists of different lengths", false;
    for (const SynthCurveSet& set : p.reflections()) {
        const size_t n = set.times().size();
        if (set.gains().size() != n || set.late().size() != n || set.durations().size() != n || set.shapes().size() != n ||
            set.chirpExponents().size() != n || set.chirpTops().size() != n)
            return fault = "reflection columns of different lengths", false;
    }
    return true;
}

bool Synth::buildFrames(const ProfilData& points, std::vector<Frame>& out, std::string& fault)
{
    const size_t K = grid.size(), M = points.size();
    // Per grid point: the frequency read in the description, the decay factor and
    // every point's spectrum there.
    std::vector<double> x(K), D(K);
    for (size_t k = 0; k < K; ++k) {
        const double xk = p.frequencyWarp().hasPoints() ? curveAt(p.frequencyWarp(), grid[k], true) : grid[k];
        // Frequencies become fractions of half the sample rate, as the room warp below works on 0
        // to 1.
        x[k] = std::clamp(2.0 * xk / rate, 0.0, 1.0);
    }
    if (rDim > 1.0) { // a larger room: the warp read backwards
        const double a = 1.0 / rDim;
        std::vector<double> w(K), pos(K);
        for (size_t k = 0; k < K; ++k) {
            // The 16th power hardly matters low down but keeps the top at 1. With rDim = 2 and no
            // frequency warp, 0.5 maps to about 0.25, so the inverse makes the grid point at 0.25
            // read the description at 0.5.
            w[k] = a * x[k] + (1.0 - a) * std::pow(x[k], 16.0);
            pos[k] = double(k) / double(K - 1);
        }
        for (size_t k = 0; k < K; ++k) x[k] = lookup(w, pos, pos[k], false);
    }
    for (size_t k = 0; k < K; ++k) {
        x[k] *= rate / 2.0;
        // d stretches time separately at each frequency, as the spectra are read at t / D: 2 makes
        // the decay take twice as long.
        double d = p.decayScale().hasPoints() ? curveAt(p.decayScale(), x[k], false) : 1.0;
        // The shape sets how much of a longer duration each frequency receives. With rDur = 2, a
        // shape of 1 gives the full factor 2 and a shape of 0 leaves the decay unchanged.
        if (p.durationShape().hasPoints() && rDur > 1.0)
            d *= curveAt(p.durationShape(), x[k], false) * (rDur - 1.0) + 1.0;
        else
            d *= rDur;
        if (req.toneAmount > 0.0f && p.tone().toneDecay().hasPoints())
            d *= curveAt(p.tone().toneDecay(), x[k], false) * req.toneAmount + 1.0;
        // The floor keeps the later division by D finite.
        D[k] = std::max(d, 0.01);
    }
    std::vector<std::vector<double>> sigma(M, std::vector<double>(K));
    std::vector<double> times(M), index(M);
    for (size_t m = 0; m < M; ++m) {
        times[m] = points[m].mid;
        index[m] = double(m);
        for (size_t k = 0; k < K; ++k) sigma[m][k] = curveAt(points[m].ctrl, x[k], true);
    }
    const SynthShape& tone = p.tone();
    std::vector<double> toneTimes, corners, slopes;
    for (size_t i = 0; i < tone.times().size(); ++i) {
        toneTimes.push_back(tone.times()[i]);
        corners.push_back(tone.corners()[i]);
        slopes.push_back(tone.slopes()[i]);
    }

    // A quiet spectrum must not end the frames before the last listed reflection time.
    double tLast = 0.0;
    for (const SynthCurveSet& set : p.reflections())
        for (float t : set.times()) tLast = std::max(tLast, double(t));

    std::vector<DoubleVec> magnitudes;
    magnitudes.reserve(500);
    std::vector<double> S(K);
    // Steps of 0.02 s follow the fast early change; after 0.5 s each step grows by 5 percent, so
    // even 40 s takes only about 120 frames.
    float t = 0.0f, step = 0.02f;
    while (t < 40.0f) {
        double peak = -1e300;
        for (size_t k = 0; k < K; ++k) {
            // pk is a fractional point index: with points at 0 and 1 s and D = 2, t = 1 gives 0.5,
            // halfway between both spectra in dB. Past the last point the final segment is
            // extrapolated, so the decay goes on.
            const double pk = lookup(times, index, t / D[k], true);
            const int i0 = std::min(int(std::floor(pk)), int(M) - 2);
            const size_t iA = size_t(std::max(i0, 0)), iB = size_t(std::min(i0 + 1, int(M) - 1));
            const double phi = pk - i0;
            S[k] = phi * sigma[iB][k] + (1.0 - phi) * sigma[iA][k];
        }
        if (!toneTimes.empty()) {
            const double d = std::max(rDur, 0.00001);
            const double fc = lookup(toneTimes, corners, t / d, false);
            double g = lookup(toneTimes, slopes, t / d, false) * req.toneAmount;
            if (g != 0.0) {
                g = std::clamp(g, double(tone.minSlope()), double(tone.maxSlope()));
                // Tilts the spectrum by g dB per octave around the corner fc: g = 3 and fc = 1000
                // add 6 dB at 4000 Hz. Both frequencies are held at 40 Hz or above, which keeps
                // the logarithm finite at 0 Hz.
                for (size_t k = 0; k < K; ++k) S[k] += g * std::log2(std::max(x[k], 40.0) / std::max(fc, 40.0));
            }
        }
        for (size_t k = 0; k < K; ++k) peak = std::max(peak, S[k]);
        if (!std::isfinite(peak)) return fault = "a spectrum that is not a number", false;
        if (peak < -85.0 && t > tLast) break;
        DoubleVec& mag = magnitudes.emplace_back(K);
        for (size_t k = 0; k < K; ++k) mag[k] = std::pow(10.0, S[k] / 20.0);
        // Each frame is appended together with its magnitudes, so the kernels designed below match
        // the frames by index.
        out.emplace_back().time = t;
        t += step;
        if (t > 0.5f) step *= 1.05f;
    }
    if (out.empty()) return fault = "a spectral channel without frames", false;
    const std::vector<FloatVec> kernels = designFirFromResponse(rate, int(K), grid, magnitudes);
    if (kernels.size() != out.size()) return fault = "kernel design failed", false;
    for (size_t i = 0; i < out.size(); ++i) out[i].kernel = SimdVector(kernels[i].data(), kernels[i].size());
    return true;
}

void Synth::synthesizeTail(std::vector<SimdVector>& out)
{
    // The onset grows with the requested dimension: a tailOnset of 1 and a dimension of 34 give
    // 0.1 s, or 4800 samples at 48000 Hz.
    const size_t onset = size_t(std::clamp(std::floor(p.tailOnset() * req.dimension / 340.0 * rate + 0.5), 0.0, double(maxLength)));
    double T = 0.001;
    // back() is valid because buildFrames fails rather than return an empty list. The longest
    // spectral channel sets one length for all outputs.
    for (const std::vector<Frame>& f : frames) T = std::max(T, double(f.back().time));
    const size_t n = std::min(onset + size_t(std::ceil(T * rate)), maxLength);
    for (uint32_t c = 0; c < req.channels; ++c) {
        out[c].resize(n);
        // Each channel has its own fixed seed, so channels differ while the same request gives the
        // same noise.
        Noise noise(p.seed() + 42u * (c + 1));
        for (size_t j = 0; j < n; ++j) out[c].data[j] = noise.next(0.125);
    }

    // The low band is shared by all channels at first and parts at 4 dB per second.
    const int order = int(std::ceil(float(rate) * 0.0045351473922902496f));
    // The order grows with the rate to keep the filter equally long in time (218 at 48000 Hz); the
    // cutoff is given as a fraction of half the rate.
    const DoubleVec lp = designLowpassFir(order, 220.5 / (rate / 2.0));
    const SimdVector kernel(std::vector<float>(lp.begin(), lp.end()).data(), lp.size());
    std::vector<SimdVector> low(req.channels);
    for (uint32_t c = 0; c < req.channels; ++c) {
        low[c].resize(n);
        convolveOffline(kernel, out[c], low[c], int(lp.size() / 2));
    }
    const double fall = std::exp(-0.46051702 / rate);
    // Channel 0 is the reference and stays as it is. In the others v starts at 1, which replaces
    // their low band by channel 0's, and falls to 0.63 after one second as their own returns.
    for (uint32_t c = 1; c < req.channels; ++c) {
        double v = 1.0;
        for (size_t j = 0; j < n; ++j, v *= fall)
            out[c].data[j] = float(out[c].data[j] - v * low[c].data[j] + v * low[0].data[j]);
    }

    // A small room colours the tail with its periodic modes.
    if (req.dimension > 0.1f && rDim < 1.0) {
        static constexpr double kFactors[5] = {1.0, 0.7, 0.6, 0.54, 0.23};
        // q is the share of the periodic part: rDim = 0.25 gives 0.75 modes and 0.25 noise.
        const double q = 1.0 - rDim;
        for (uint32_t c = 0; c < req.channels; ++c) {
            std::vector<double> sum(n, 0.0);
            for (uint32_t k = 0; k < 5; ++k) {
                // A dimension of 3.4 at 48000 Hz with factor 1 gives 960 samples. Repeating one
                // noise cell of that length puts the energy at multiples of 50 Hz.
                const size_t period = size_t(
                    std::clamp(std::floor(2.0 * kFactors[k] * req.dimension * rate / 340.0 + 0.5), 1.0, double(maxLength)));
                Noise noise(p.seed() + 1367u + 42u * c + 421u * k);
                std::vector<float> one(period);
                for (float& s : one) s = noise.next(0.025);
                for (size_t j = 0; j < n; ++j) sum[j] += one[j % period];
            }
            for (size_t j = 0; j < n; ++j) out[c].data[j] = float(q * sum[j] + (1.0 - q) * out[c].data[j]);
        }
    }
    for (uint32_t c = 0; c < req.channels; ++c) {
        // The onset is silenced only now, so the low-pass above ran over continuous noise without
        // an edge there.
        for (size_t j = 0; j < std::min(onset, n); ++j) out[c].data[j] = 0.0f;
        out[c].scale(13.856406f); // +-0.125 uniform noise to unit RMS
    }
}

bool Synth::addReflections(std::vector<SimdVector>& out, bool late, std::string& fault)
{
    const auto& sets = p.reflections();
    if (sets.empty()) return true;
    const double level = std::pow(10.0, p.earlyLevel() / 20.0);
    for (uint32_t c = 0; c < req.channels; ++c) {
        const SynthCurveSet& set = sets[c % sets.size()];
        SimdVector& ch = out[c];
        for (size_t j = 0; j < set.times().size(); ++j) {
            // run calls this twice, and each pass takes only the reflections whose flag matches.
            if ((set.late()[j] != 0.0f) != late) continue;
            // Arrival times scale with the room in both directions, but the gain rises only for
            // rooms larger than the reference.
            const double time = rDim * set.times()[j];
            const double gain = set.gains()[j] * std::max(rDim, 1.0);
            const double at = std::floor(time * rate + 0.5);
            if (!std::isfinite(at) || !std::isfinite(gain) || at >= double(maxLength)) continue; // beyond the cap
            // Positions are counted from one, so 480 lands at index 479, and 0 and 1 both land at
            // index 0.
            const size_t first = size_t(std::max(at, 1.0)) - 1;
            const double dur = set.durations()[j], top = set.chirpTops()[j], expo = set.chirpExponents()[j];
            // A negative or broken duration or a chirp without a top frequency is a single tap.
            const bool tap = !(dur >= 0.0) || !std::isfinite(dur) || !(top > 0.0) || !std::isfinite(expo);
            size_t last = tap ? first : first + size_t(std::min(std::floor(dur * rate + 0.5), double(maxLength)));
            if (last >= ch.size) {
                // Grows the channel only when the reflection ends beyond it, with up to 100
                // samples to spare. last is then pulled back so that it stays a valid index.
                const size_t length = std::min(last + 100, maxLength);
                SimdVector longer(length); // zeroed
                std::copy(ch.data, ch.data + ch.size, longer.data);
                ch.swap(longer);
                last = std::min(last, length - 1);
            }
            // 0.07216878 is 0.125 / sqrt(3), so this applies the same gain that brings the tail
            // noise to unit RMS.
            const double A = level * gain / 0.07216878;
            double v = 0.0;
            if (!tap && dur != 0.0 && expo != 0.0 && last != first) {
                const size_t N = last - first;
                for (size_t l = 0; l < N; ++l) {
                    // The frequency climbs towards top over N samples; with expo = 2 it is at
                    // 0.707 of top halfway.
                    const double F = top * std::pow(double(l) / double(N), 1.0 / expo);
                    // Samples whose frequency reaches half the sample rate are left out, as they
                    // would alias.
                    if (!(F < rate / 2.0)) continue;
                    // The level falls to zero as F nears top, and dividing by dur makes longer
                    // chirps quieter.
                    const double envelope = std::pow(std::max(top - F, 0.0) / top, 2.0) / dur * 0.05;
                    ch.data[first + l] += float(std::sin(2.0 * kImpulsePi * double(l) / rate * F) * envelope * A);
                }
            } else if (tap || constantValue(set.shapes()[j], v)) {
                // A tap cannot carry a spectrum, so it uses only the curve's value at 0 Hz;
                // without points v stays at 0 dB.
                if (tap && set.shapes()[j].hasPoints()) v = curveAt(set.shapes()[j], 0.0, false);
                ch.data[first] += float(A * std::pow(10.0, v / 20.0));
            } else {
                const InterpolatedData& shape = set.shapes()[j];
                // H is even and grows with the rate: 48000 Hz gives 56, so the curve is sampled at
                // 57 frequencies from 0 to half the rate.
                const int H = 2 * int(std::ceil(rate / 1764.0));
                DoubleVec g(size_t(H) + 1);
                DoubleVec mag(g.size());
                for (size_t i = 0; i <= size_t(H); ++i) {
                    g[i] = double(i) * (rate / 2.0) / H;
                    mag[i] = std::pow(10.0, curveAt(shape, g[i], true) / 20.0);
                }
                const std::vector<FloatVec> k = designFirFromResponse(rate, H, g, {mag});
                if (k.size() != 1) return fault = "reflection kernel design failed", false;
                const FloatVec& kernel = k[0];
                const size_t h = kernel.size() / 2;
                // Centres the kernel on first and cuts what would fall before the start: h = 28
                // and first = 10 skip 18 values, so kernel[28] still lands on sample 10.
                const size_t from = h < first ? first - h : 0, skip = h < first ? 0 : h - first;
                for (size_t i = 0; skip + i < kernel.size() && from + i < ch.size; ++i)
                    ch.data[from + i] += float(A * kernel[skip + i]);
            }
        }
    }
    return true;
}

void Synth::applyTimeVaryingFilter(SimdVector& channel, const std::vector<Frame>& F)
{
    // The input is kept here because the channel is cleared and then summed up from the filtered
    // segments.
    const SimdVector x(channel);
    channel.fill(0.0f);
    const size_t len = channel.size;
    if (len == 0) return;
    auto sampleAt = [&](float t) {
        return size_t(std::clamp(std::floor(double(t) * rate + 0.5), 0.0, double(len - 1)));
    };
    for (size_t b = 0; b < F.size(); ++b) {
        const size_t centre = sampleAt(F[b].time);
        // Each frame covers the span from its predecessor's time to its successor's, so neighbours
        // overlap. The last frame has no successor and fades out towards the channel's end.
        const size_t start = b == 0 ? 0 : sampleAt(F[b - 1].time);
        const size_t end = b + 1 == F.size() ? len - 1 : sampleAt(F[b + 1].time);
        // Frames past the end are clamped to the last sample, which leaves them an empty span.
        if (end <= start) continue;
        const SimdVector segment(x.data + start, end - start);
        SimdVector y(end - start);
        convolveOffline(F[b].kernel, segment, y, int(F[b].kernel.size / 2));
        for (size_t j = start; j < end; ++j) {
            // The weight (1 + e) / 2 rises to 1 at the centre and falls again. Between two centres
            // the falling and rising weights add up to 1, so the level holds across the blend.
            // Neither division meets a zero width, since each branch needs a sample strictly on
            // its side of the centre.
            double e;
            if (j < centre)
                e = -std::cos(kImpulsePi * double(j - start) / double(centre - start));
            else if (j == centre)
                e = 1.0;
            else
                e = std::cos(kImpulsePi * double(j - centre) / double(end - centre));
            channel.data[j] += float(y.data[j - start] * (1.0 + e) / 2.0);
        }
    }
}

bool Synth::run(std::vector<SimdVector>& out, std::string& fault)
{
    out.clear();
    if (!check(fault)) return false;
    // Zero channels is a success with an empty result.
    if (req.channels == 0) return true;
    rDim = double(req.dimension) / p.referenceDimension();
    rDur = double(req.duration) / p.referenceDuration();
    maxLength = size_t(ReverbImpulseSynth::kMaxSeconds * rate);
    // The lowest rate that check admits, 8000 Hz, still gives 73 points, so K - 1 below is never
    // zero.
    const size_t K = size_t(std::ceil(float(rate) * 0.009070295f));
    grid.resize(K);
    for (size_t k = 0; k < K; ++k) grid[k] = double(k) / double(K - 1) * rate / 2.0;
    for (const ProfilData& ch : p.spectra())
        if (!buildFrames(ch, frames.emplace_back(), fault)) return false;

    // Work goes into a local vector, so after a failure out is still empty.
    std::vector<SimdVector> result(req.channels);
    synthesizeTail(result);
    if (!addReflections(result, false, fault)) return false;
    // Spectral channels repeat when there are more outputs than descriptions.
    for (uint32_t c = 0; c < req.channels; ++c) applyTimeVaryingFilter(result[c], frames[c % frames.size()]);
    if (!addReflections(result, true, fault)) return false;
    out = std::move(result);
    return true;
}

} // namespace

bool ReverbImpulseSynth::synthesize(const ReverbSynthRequest& request, std::vector<SimdVector>& out, std::string& fault)
{
    fault.clear();
    // A new object for each call, so no frames of an earlier request remain.
    Synth synth(request);
    return synth.run(out, fault);
}

} // namespace kelm
