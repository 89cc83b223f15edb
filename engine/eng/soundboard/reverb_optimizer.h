// ReverbOptimizer: flattens the magnitude response of the cabinet reverb.
//
// The cabinet reverb renders every ray as a feedback comb filter (delay,
// feedback, gain) behind a chain of all-pass filters, added to a direct path.
// Combs with nearby delays colour the sound; the optimizer tries, ray by ray,
// small relative changes of each delay and keeps a change when it makes the
// summed response of the ray's group of outputs flatter (in dB over a frequency
// grid). The result is cached with its input: a call with an unchanged input
// writes back the stored delays without searching again.
//
// A trial whose cost is not a number is never kept, and lines with a feedback
// of magnitude 1 or more (combs that do not decay) are left as they are, with a
// warning.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace kelm {

class ReverbOptimizer {
public:
    struct Line {
        std::vector<float> delays; // seconds, ascending
        std::vector<float> feedbacks;
        std::vector<float> gains;
        float directDelay = 0.0f; // seconds
        uint32_t group = 0;
    };

    struct Input {
        float sampleRate = 0.0f;
        std::vector<Line> lines;
        std::vector<float> allpassDelays; // seconds
        std::vector<float> allpassGains;
        std::vector<float> percentages; // relative changes tried, in percent
        float costLimit = 0.0f; // a group keeps only changes below this cost
        std::vector<float> frequencies; // Hz
        uint32_t noteRecord = 0; // carried, not compared
    };

    // Writes the optimised delays into input's lines and sorts each line's rays
    // by delay. Empty percentages: input is left untouched. False (an internal
    // error, input untouched) when a line's delays are not ascending or its
    // vectors differ in length.
    bool optimise(Input& input);

    // Searches run so far.
    uint32_t searchCount() const { return searches; }

private:
    using Complex = std::complex<double>;
    struct LineState {
        std::vector<float> delays; // working delays
        std::vector<Complex> combs; // sum of the comb responses per frequency
        std::vector<Complex> direct;
        std::vector<double> magnitude;
        uint32_t group = 0;
        bool frozen = false; // not optimised
    };

    static bool sameInput(const Input& a, const Input& b);
    bool search();
    double groupCost(size_t line, const std::vector<double>& trial) const;
    void magnitudeOf(const std::vector<Complex>& combs, const LineState& line, std::vector<double>& out) const;

    bool hasStored = false;
    Input stored;
    std::vector<LineState> lines;
    std::vector<Complex> allpass;
    uint32_t groups = 0;
    uint32_t searches = 0;
};

// One feedback comb at frequency f: gain z / (1 - feedback z) with
// z = exp(-2 pi i f D / rate), D the delay in whole samples (rounded up). NaN
// when the denominator is 0 or not finite.
std::complex<double> combResponse(double frequency, double delay, double feedback, double gain, double sampleRate);

// (sum over the grid of (L - mean L)^4)^(1/4), L = 10 log10(M + 1e-6).
double spectralFlatnessCost(const std::vector<double>& magnitudes);

} // namespace kelm
