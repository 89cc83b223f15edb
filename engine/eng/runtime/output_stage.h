// The last stages of every internal block: they turn the internal mix (one
// channel per microphone at the internal rate) into the engine's output at the
// host rate.
//
//   ClavinetEqualizer  three tone-switch bands on the mix (clavinet-kind sounds);
//   Mixer              microphones to output channels (plain copy, or per
//                      microphone gains, polarities and delays);
//   OutputGain         the sound's output level, ramped geometrically;
//   Upsampler          internal rate to host rate (L:M of 1:1, 3:2, 2:1 ... 5:1);
//   PeakLimiter        look-ahead peak limiter on the final output.
//
// What the block render calls, and when:
//   control, inside the manager's update transaction: each stage's applyModel;
//     every stage but the mixer publishes only when its inputs changed;
//   audio, between fetchUpdate and releaseUpdate: each stage's adoptPayload(), which
//     carries the running state (delay lines, ramps) into the new payload;
//   audio, per full internal block in this order: clavinet.process(mix) after the
//     instrument equaliser; mixer.process(mix, mixerOut); outputGain.apply(mixerOut)
//     after the second effect pass; upsampler.process(mixerOut, finalOut) (at 1:1
//     the final output is the mixer output and the call does nothing);
//     limiter.process(finalOut); on the silent path outputGain.finishRamp();
//   after a full reset: markReset() on each stage; the next process clears the
//     stage's running state first.
//
// Nothing on the audio side allocates, locks or throws. Settings that cannot be
// built are refused on the control side with a report and the stage keeps its
// last payload; a block that does not fit the payload is refused with a
// (deferred) report and left as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/multichannel_delay.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/simd_vector.h"
#include "dsp/varying_scalar.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

class SamplesChunk;

// Linear gain of a level in dB: exp(dB x 0.115129255), exactly 1 at 0 dB.
float decibelsToGain(float db);

// ---- Mixer ---------------------------------------------------------------------

struct MixerSettings {
    struct Microphone {
        std::vector<float> levelsDb; // per output channel
        std::vector<float> delays; // s, as many as levels
        std::vector<bool> reversePolarity; // per output channel, missing = off
    };
    uint32_t outputChannels = 2; // 0..kMaxOutputChannels
    uint32_t microphoneCount = 1; // channels of the internal mix
    bool microphoneMode = false; // output mode 3 without a monitor microphone
    bool wrap = false; // output mode 2
    std::vector<Microphone> microphones; // microphone mode: one per mix channel
    uint32_t maxBlockLength = 64;
    float internalRate = 44100.0f;
};

class Mixer : public RtUpdatable {
public:
    static constexpr uint32_t kMaxOutputChannels = 5;

    struct Data : Payload {
        uint32_t outputChannels = 0;
        uint32_t microphoneCount = 0;
        bool microphoneMode = false;
        bool wrap = false;
        std::vector<MultichannelDelay> delays; // microphone mode: one per microphone
        std::vector<std::vector<float>> gains; // [microphone][output]
        std::vector<std::vector<float>> delaySeconds; // [microphone][output], after alignment
        AntiClicks inputRamps; // one per microphone
        AntiClicks outputRamps; // one per output channel
    };

    explicit Mixer(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Builds the gains and aligned delays of microphone mode: a level at or below
    // -60 dB is silent, above +32 dB it is limited; the smallest delay among the
    // sounding taps is taken from every delay. False (reported) for settings
    // that cannot be built.
    static bool buildMicrophones(const MixerSettings& s, std::vector<std::vector<float>>& gains,
        std::vector<std::vector<float>>& delays);

    // Control side: a new payload on every call. Refused for more than
    // kMaxOutputChannels outputs, a microphone list that does not match the mix,
    // or delays that do not match the levels.
    bool applyModel(const MixerSettings& s);
    void adoptPayload();
    // Audio side: mix (microphones x B) into out (outputs x B). The mix passes its
    // input ramps in place.
    bool process(SamplesChunk& mix, SamplesChunk& out);
    void markReset() { resetPending = true; }
    Data* data() const { return static_cast<Data*>(payload(0)); }

    bool resetPending = false;
};

// ---- Peak limiter --------------------------------------------------------------

struct LimiterSettings {
    bool on = true; // LimOn
    float hostRate = 44100.0f;
    uint32_t outputChannels = 2;
    int filterType = 0; // the instrument's limiter filter: 0 low-pass, 1 high-pass
    int order = 1; // the instrument's limiter filter order (1 or 2)
    float sharpness = 0.0f; // LimSharp
    float thresholdDb = 0.0f; // LimThr
    float gainDb = 0.0f; // LimGain
};

class PeakLimiter : public RtUpdatable {
public:
    // The envelope filter's corner stays below this share of the Nyquist frequency.
    static constexpr float kMaxNormalizedFrequency = 0.95f;
    static constexpr uint32_t kMaxOrder = 2;

    struct Data : Payload {
        bool enabled = false;
        float hostRate = 0.0f;
        float preGain = 1.0f; // G
        float kneeF = 2.0f, kneeK = 0.0f; // F, K
        float normalizedFrequency = 0.0f; // of the envelope filter, after the clamp
        uint32_t order = 1; // e
        float coefficients[2 * kMaxOrder + 1] = {}; // b0, then (a_k, b_k)
        uint32_t lookahead = 1; // D
        uint32_t ringMask = 0; // ring length - 1
        struct Channel {
            std::vector<float> ring; // pairs {input, envelope}
            uint32_t write = 0;
        };
        std::vector<Channel> channels;
        AntiClicks inputRamps, outputRamps;
    };

    explicit PeakLimiter(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // S = 200 x 10^min(max(sharpness, 1e-6), 3) Hz.
    static float sharpnessHz(float sharpness);
    // The knee parameters F and K of a threshold in dB.
    static void knee(float thresholdDb, float& f, float& k);
    // The gain of the limiter for an envelope value.
    static float gainFor(float envelope, float f, float k);

    // Control side: publishes when the settings changed (or no payload exists).
    // Refused (reported) for an order outside 1..2 or a rate that is not positive.
    bool applyModel(const LimiterSettings& s);
    void adoptPayload();
    // Audio side, in place; frames in groups of four.
    bool process(SamplesChunk& io);
    void markReset() { resetPending = true; }
    Data* data() const { return static_cast<Data*>(payload(0)); }

    float lowestGain = 1.0f; // since the meter window started
    int32_t meterFrames = 0;
    int32_t meterWindow = 0; // 0.1 x host rate
    bool resetPending = false;

private:
    LimiterSettings last_;
};

// ---- Upsampler -----------------------------------------------------------------

class Upsampler : public RtUpdatable {
public:
    static constexpr uint32_t kTapsPerPhase = 20;

    struct Data : Payload {
        uint32_t up = 1, down = 1; // L, M
        uint32_t maxInputFrames = 0;
        uint32_t channelCount = 0;
        std::vector<float> coefficients; // tap k of phase p at k x L + p
        // Per channel: the last kTapsPerPhase inputs stored twice, so that the
        // newest k-th back is history[write + k] without a wrap.
        struct Channel {
            float history[2 * kTapsPerPhase] = {};
            uint32_t write = 0;
        };
        std::vector<Channel> channels;
        SimdVector work; // M != 1: L x maximum input frames
    };

    explicit Upsampler(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // The interpolation filter of phase count L: 20 x L taps, unit gain below 1/L
    // of the output Nyquist frequency, times L.
    static std::vector<float> designFilter(uint32_t up);
    // The delay of the linear-phase filter in host frames: its centre tap lies
    // kTapsPerPhase / 2 x L output samples in, taken every M-th (0 at 1:1).
    static constexpr uint32_t delayFrames(uint32_t up, uint32_t down)
    {
        return up <= 1 || down == 0 ? 0 : kTapsPerPhase / 2 * up / down;
    }

    // Control side: publishes when something changed. L:M must be one of the
    // ratios 1:1, 3:2, 2:1, 3:1, 4:1, 5:1 (else refused).
    bool applyModel(uint32_t maxBlockLength, uint32_t up, uint32_t down, uint32_t outputChannels);
    void adoptPayload();
    // Audio side: in (channels x n) to out (channels x n L / M). At 1:1 nothing is
    // done: the final output is the input.
    bool process(const SamplesChunk& in, SamplesChunk& out);
    bool isIdentity() const;
    void markReset() { resetPending = true; }
    Data* data() const { return static_cast<Data*>(payload(0)); }

    bool resetPending = false;
};

// ---- Clavinet equaliser ----------------------------------------------------------

class ClavinetEqualizer : public RtUpdatable {
public:
    struct Band {
        float frequency, gainDb, q;
    };
    // Bands of kinds 2 (low shelf), 1 (peak) and 3 (high shelf), per preset.
    static const Band kPresets[16][3];

    struct Data : Payload {
        int32_t preset = -1;
        ParametricEqualizer equalizer;
        AntiClicks ramps;
    };

    explicit ClavinetEqualizer(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // -1 unless the sound has the tone switches; else 8 brilliant + 4 treble + 2
    // medium + soft.
    static int32_t presetIndex(bool toneSwitches, bool brilliant, bool treble, bool medium, bool soft);

    // Control side: publishes when the preset, channel count or rate changed.
    bool applyModel(int32_t preset, uint32_t channels, float internalRate);
    void adoptPayload();
    // Audio side, in place on the mix (frames a multiple of 8).
    bool process(SamplesChunk& mix);
    void markReset() { resetPending = true; }
    Data* data() const { return static_cast<Data*>(payload(0)); }

    bool resetPending = false;

private:
    int32_t lastPreset_ = -2;
    uint32_t lastChannels_ = 0;
    float lastRate_ = 0.0f;
};

// ---- Output gain -----------------------------------------------------------------

// The sound's output level applied to the mixer output: a geometric ramp towards
// 10^(V/20) over min(|V - 20 log10 c| / 600, 1) s, at once while the manager is idle.
class OutputGain {
public:
    // Audio side, when new manager data is adopted.
    void setLevel(float levelDb, float internalRate, bool idle);
    void apply(SamplesChunk& out);
    // The silent path: an unfinished ramp jumps to its target.
    void finishRamp();
    float value() const { return gain_.value; }
    bool isRamping() const { return gain_.isRamping(); }

private:
    VaryingScalar gain_{1.0f};
};

} // namespace kelm
