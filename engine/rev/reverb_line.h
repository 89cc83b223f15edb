// The recursive building block of the synthetic reverbs: one mono stream runs
// through a bank of parallel feedback combs that read a shared input delay, the
// comb outputs are summed with per-comb gains, the sum may pass a linear-phase
// low-pass FIR, then a chain of Schroeder all-passes, and leaves through a
// pre-delay.
//
// Contract: a line is designed on the control side (checkReverbLineSpec, then
// build) on an object the audio thread does not see yet; process and reset run on
// the audio thread and allocate nothing. Each comb computes y[n] = x[n-d] +
// g y[n-d] and each all-pass y[n] = -g x[n] + x[n-d] + g y[n-d] exactly for every
// delay d >= 1, also for delays shorter than the block. A description that fails the
// check is refused by build and the line keeps its previous design.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/delay_buffer.h"
#include "dsp/filter.h"

namespace kelm {

struct ReverbLineSpec {
    // Comb feedbacks and all-pass gains of magnitude 1 or more become this at design.
    static constexpr float kMaxFeedback = 0.9999f;
    static constexpr float kMaxOutputGain = 10000.0f;

    float sampleRate = 0.0f; // Hz
    uint32_t blockSize = 0; // frames per processing block, 1..512
    std::vector<float> combFeedbacks;
    std::vector<float> combDelays; // s
    std::vector<float> combOutputGains; // |gain| < 10000
    float firCutoff = 0.0f; // Hz; 0 or less means no FIR
    uint32_t firLength = 0; // taps at 44100 Hz; 0 means no FIR
    std::vector<float> allPassGains;
    std::vector<float> allPassDelays; // s
    float preDelay = 0.0f; // s

    bool operator==(const ReverbLineSpec&) const = default;

    // Feedbacks for a decay of t60 seconds (10^(-3 d / t60) per comb) and output
    // gains of alternating sign, starting negative, scaled by sqrt(d0 / d) * b.
    void designCombGains(float t60, float b);
};

bool sameReverbLineSpecs(const std::vector<ReverbLineSpec>& a, const std::vector<ReverbLineSpec>& b);

// Empty when a line can be built from the description; otherwise why not. Stored data
// and user values reach these descriptions, so this is a refusal, not a defect.
std::string checkReverbLineSpec(const ReverbLineSpec& spec);

// Keeps the recursions out of denormal numbers: adds -1e-21 to the even and
// +1e-21 to the odd groups of four samples of p[0..n).
void addDenormalGuard(float* p, uint32_t n);

// Seconds to samples as the reverbs count them: rounded up, at least `floor`.
uint32_t reverbSamples(double seconds, float rate, uint32_t floor);

class ReverbLine {
public:
    struct Comb {
        DelayBuffer buffer;
        float feedback = 0.0f;
        float outputGain = 0.0f;
        uint32_t delay = 1;
    };
    struct AllPass {
        DelayBuffer buffer;
        float gain = 0.0f;
        uint32_t delay = 1;
    };

    // Control side. False (with a warning naming the fault) when the description is
    // refused; the line is then left as it was. Feedbacks of magnitude 1 or more
    // and all-pass gains of magnitude 1 or more are clamped to kMaxFeedback with one warning.
    // With `clampedCount` the clamps are counted there instead of warned about, so
    // that an owner of several lines warns once.
    bool build(const ReverbLineSpec& spec, size_t* clampedCount = nullptr);

    // Audio side, once per block after the owner pushed a block into `input`:
    // the combs (gate and feedbackControl are both given or both null; with them
    // the comb input is gated and the feedback follows the control) and then the
    // all-passes and the pre-delay. The result is output.currentBlock().
    void processCombs(DelayBuffer* gate = nullptr, DelayBuffer* feedbackControl = nullptr);
    void processAllPasses();
    void reset();

    bool isBuilt() const { return built; }
    const float* result() { return output.currentBlock(); }

    std::vector<Comb> combs;
    std::vector<AllPass> allPasses;
    DelayBuffer output;
    uint32_t preDelay = 0;
    DelayBuffer input;
    DelayBuffer sum;
    uint32_t maxCombDelay = 0;
    uint32_t sampleCount = 0;
    uint32_t firLength = 0;
    float firCutoff = 0.0f; // relative to half the rate
    SimdFir fir;

private:
    bool built = false;
};

} // namespace kelm
