/*
 * Looks for small delay changes that even out the summed response of each group of outputs, and
 * keeps the outcome for later calls. optimise validates the input, runs search when it differs
 * from the stored copy, then writes the working delays back and re-sorts the rays. search builds
 * the all-pass product and each line's comb sum on the frequency grid, then tries changes
 * greedily, ray index by ray index. The state in lines outlives the call, because a cache hit
 * takes its delays from there.
 */
#include "eng/soundboard/reverb_optimizer.h"

#include "bas/error.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace kelm {

namespace {

using Complex = std::complex<double>;

Complex unitPhase(double frequency, double samples, double sampleRate)
{
    const double phi = -2.0 * std::numbers::pi * frequency * samples / sampleRate;
    return {std::cos(phi), std::sin(phi)};
}

// a / b scaled by the larger of b's components (Smith), NaN for a zero or
// non-finite b.
Complex divide(Complex a, Complex b)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(b.real()) || !std::isfinite(b.imag()) || (b.real() == 0.0 && b.imag() == 0.0)) return {nan, nan};
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        const double r = b.imag() / b.real(), den = b.real() + b.imag() * r;
        return {(a.real() + a.imag() * r) / den, (a.imag() - a.real() * r) / den};
    }
    const double r = b.real() / b.imag(), den = b.real() * r + b.imag();
    return {(a.real() * r + a.imag()) / den, (a.imag() * r - a.real()) / den};
}

} // namespace

Complex combResponse(double frequency, double delay, double feedback, double gain, double sampleRate)
{
    // The delay counts in whole samples: 0.0101 s at 48000 Hz is 484.8, so D = 485. A trial that
    // stays within the same sample gives the same response.
    const double D = std::ceil(delay * sampleRate);
    const Complex z = unitPhase(frequency, D, sampleRate);
    return divide(gain * z, 1.0 - feedback * z);
}

double spectralFlatnessCost(const std::vector<double>& magnitudes)
{
    if (magnitudes.empty()) return 0.0;
    std::vector<double> levels(magnitudes.size());
    // The added 1e-6 turns a zero magnitude into -60 dB instead of minus infinity, which would
    // spoil the mean.
    for (size_t k = 0; k < levels.size(); ++k) levels[k] = 10.0 * std::log10(magnitudes[k] + 0.000001);
    const double mean = std::accumulate(levels.begin(), levels.end(), 0.0) / double(levels.size());
    double sum = 0.0;
    // The fourth power lets single peaks dominate: 2 dB off the mean weighs 16 times as much as 1
    // dB. The sum is not divided by the grid length, so costs from grids of different sizes do not
    // compare.
    for (double l : levels) sum += std::pow(l - mean, 4.0);
    return std::pow(sum, 0.25);
}

bool ReverbOptimizer::sameInput(const Input& a, const Input& b)
{
    if (!(a.sampleRate == b.sampleRate && a.allpassDelays == b.allpassDelays && a.allpassGains == b.allpassGains && a.percentages == b.percentages && a.costLimit == b.costLimit && a.frequencies == b.frequencies && a.lines.size() == b.lines.size()))
        return false;
    for (size_t i = 0; i < a.lines.size(); ++i) {
        const Line &x = a.lines[i], &y = b.lines[i];
        if (!(x.delays == y.delays && x.feedbacks == y.feedbacks && x.gains == y.gains && x.directDelay == y.directDelay && x.group == y.group))
            return false;
    }
    return true;
}

bool ReverbOptimizer::optimise(Input& input)
{
    if (input.percentages.empty()) return true;
    // These checks run before the first write, so a refusal also leaves the stored input and its
    // result intact.
    for (const Line& l : input.lines) {
        if (!KELM_CHECK(l.feedbacks.size() == l.delays.size() && l.gains.size() == l.delays.size())) return false;
        if (!KELM_CHECK(std::is_sorted(l.delays.begin(), l.delays.end()))) return false;
    }
    if (!hasStored || !sameInput(input, stored)) {
        // The copy holds the delays as passed in, before the write-back below. Passing an already
        // optimised input again therefore compares unequal if a delay was changed, and searches
        // anew from the changed delays.
        stored = input;
        hasStored = true;
        if (!search()) return false;
    }
    for (size_t j = 0; j < input.lines.size() && j < lines.size(); ++j) {
        Line& l = input.lines[j];
        l.delays = lines[j].delays;
        std::vector<size_t> order(l.delays.size());
        std::iota(order.begin(), order.end(), size_t(0));
        // Changed delays can overtake each other, but the next call demands ascending order.
        // Sorting indices moves delay, feedback and gain of a ray together; equal delays keep
        // their order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return l.delays[a] < l.delays[b]; });
        Line sorted = l;
        for (size_t k = 0; k < order.size(); ++k) {
            sorted.delays[k] = l.delays[order[k]];
            sorted.feedbacks[k] = l.feedbacks[order[k]];
            sorted.gains[k] = l.gains[order[k]];
        }
        l = std::move(sorted);
    }
    return true;
}

void ReverbOptimizer::magnitudeOf(const std::vector<Complex>& combs, const LineState& line, std::vector<double>& out) const
{
    out.resize(combs.size());
    // std::norm is the squared magnitude, which is why the cost uses 10 log10 for decibels.
    for (size_t k = 0; k < combs.size(); ++k) out[k] = std::norm(combs[k] * allpass[k] + line.direct[k]);
}

double ReverbOptimizer::groupCost(size_t j, const std::vector<double>& trial) const
{
    // The trial stands in for line j; the group's other lines, frozen ones included, add their
    // current magnitudes.
    std::vector<double> sum(trial);
    for (size_t o = 0; o < lines.size(); ++o)
        if (o != j && lines[o].group == lines[j].group)
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += lines[o].magnitude[k];
    return spectralFlatnessCost(sum);
}

bool ReverbOptimizer::search()
{
    ++searches;
    const Input& in = stored;
    const double rate = in.sampleRate;
    const std::vector<float>& freqs = in.frequencies;
    const size_t n = freqs.size();

    allpass.assign(n, Complex(1.0, 0.0));
    for (size_t j = 0; j < in.allpassDelays.size() && j < in.allpassGains.size(); ++j) {
        const double D = std::max(1.0, std::floor(rate * in.allpassDelays[j] + 0.5));
        const double g = in.allpassGains[j];
        for (size_t k = 0; k < n; ++k) {
            const Complex z = unitPhase(freqs[k], D, rate);
            allpass[k] *= divide(z - g, 1.0 - g * z);
        }
    }

    lines.assign(in.lines.size(), LineState{});
    groups = 0;
    size_t maxRays = 0;
    uint32_t frozenLines = 0;
    for (size_t j = 0; j < in.lines.size(); ++j) {
        const Line& src = in.lines[j];
        LineState& l = lines[j];
        l.delays = src.delays;
        l.group = src.group;
        groups = std::max(groups, src.group + 1);
        maxRays = std::max(maxRays, src.delays.size());
        // The negated test freezes the line for a NaN feedback too.
        for (float fb : src.feedbacks)
            if (!(std::fabs(fb) < 1.0f)) l.frozen = true;
        frozenLines += l.frozen;
        // The subtraction absorbs rounding noise before the ceil: 100.000004 samples give 100, not
        // 101, while 100.2 still gives 101.
        const double D0 = std::ceil(rate * src.directDelay - 0.00001);
        l.combs.assign(n, Complex(0.0, 0.0));
        l.direct.resize(n);
        for (size_t k = 0; k < n; ++k) {
            l.direct[k] = unitPhase(freqs[k], D0, rate);
            for (size_t r = 0; r < src.delays.size(); ++r)
                l.combs[k] += combResponse(freqs[k], src.delays[r], src.feedbacks[r], src.gains[r], rate);
        }
        magnitudeOf(l.combs, l, l.magnitude);
    }
    if (frozenLines)
        warning("RvOp", "cabinet reverb: %u line(s) with a feedback of magnitude 1 or more are left unoptimised",
            frozenLines);

    // The lines of a group share one best cost, so a change kept in one line sets the mark the
    // next must beat. Starting from costLimit rejects trials that do not get below it.
    std::vector<double> best(groups, double(in.costLimit));
    std::vector<Complex> trialCombs(n);
    std::vector<double> trialMagnitude(n);
    for (size_t i = 0; i < maxRays; ++i)
        for (size_t j = 0; j < lines.size(); ++j) {
            const Line& src = in.lines[j];
            LineState& l = lines[j];
            if (l.frozen || src.delays.size() <= i) continue;
            for (float p : in.percentages) {
                // Taken from the source delay, so percentages do not compound: 0.010 s with p = 2
                // tries 0.0102 s even if p = 1 was kept just before.
                const float trial = (1.0f + p * 0.01f) * src.delays[i];
                // Swapping one term saves summing the whole line again. The term removed must use
                // l.delays[i], the delay now in the sum, which may be an earlier kept trial.
                for (size_t k = 0; k < n; ++k)
                    trialCombs[k] = l.combs[k] - combResponse(freqs[k], l.delays[i], src.feedbacks[i], src.gains[i], rate) + combResponse(freqs[k], trial, src.feedbacks[i], src.gains[i], rate);
                magnitudeOf(trialCombs, l, trialMagnitude);
                const double cost = groupCost(j, trialMagnitude);
                // A cost that is not a number is never an improvement.
                if (!(cost < best[l.group])) continue;
                best[l.group] = cost;
                l.combs = trialCombs;
                l.delays[i] = trial;
                l.magnitude = trialMagnitude;
            }
        }
    return true;
}

} // namespace kelm
