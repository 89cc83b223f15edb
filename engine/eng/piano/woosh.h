// Two mechanical noises of the piano. DamperWooshSynth synthesises the whoosh of
// the dampers: a looped, equalised white noise whose level follows how fast the
// total damper lift of the sounding keys changes (a high-pass of the lift, then
// two low-passes of its magnitude). PedalWooshSample plays the recorded noise of
// the pedal: one instance the press noise when the pedal goes down, a second the
// release noise when it comes up, each voice's level growing with the speed of
// the pedal movement.
//
// update runs on the control side inside the context's transaction and builds
// everything (the noise loop is rebuilt only when its bands, rate or block
// length change); beginBlock adopts on the audio side between fetchUpdate and
// releaseUpdate; process and reset run on the audio thread and neither allocate
// nor lock. A pedal noise without a usable recording (absent, empty, or other
// than one or two channels) is silent; the pedal-noise time counts as at least
// 1 ms and the release time as at least 1 ms; the loop's cross-fade is kept
// below half the loop. A broken call order is refused with one report.
#pragma once

#include <cstdint>
#include <vector>

#include "bas/chrono.h"
#include "dsp/filter.h"
#include "dsp/interleaved_sample_data.h"
#include "dsp/parametric_equalizer.h"
#include "eng/piano/voices_bag.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

// Linear level of the damper noise: 0 at -90 dB and below or with the noise
// switch off, else 10^(dB/20) times the instrument's gain.
float damperNoiseLevel(float userDb, bool noiseSwitch, float instrumentGain);

struct DamperWooshSettings {
    bool synthesized = false; // the instrument synthesises its damper noise
    float level = 0.0f; // damperNoiseLevel
    std::vector<float> equalizer; // flat band list: groups of (frequency, gain dB, Q, type)
    float equalizerMasterGain = 1.0f;
    float sampleRate = 44100.0f;
    uint32_t blockLength = 256;
};

class DamperWooshSynth : public RtUpdatable {
public:
    static constexpr uint32_t kNoiseFrames = 22272; // half a second at 44.1 kHz, whole 256-frame blocks

    struct Data : RtUpdatable::Payload {
        float sampleRate = 0.0f;
        float level = 0.0f;
        FirstOrderFilter highPass, lowPassA, lowPassB;
        InterleavedSampleData loop; // one channel, possibly empty
        uint32_t crossfadeLength = 0;
        void merge(Payload& older) override;
        void takeLoopFrom(Data& other);
    };

    explicit DamperWooshSynth(RtUpdateContext* context = nullptr);

    bool update(const DamperWooshSettings& settings);
    void beginBlock();
    // Adds the noise into a one-channel block. lift: the total damper lift of the
    // sounding keys for this block; keyCount: how many keys that is.
    bool process(InterleavedSampleData& block, float lift, float keyCount);
    void reset();

    float lastMasterGain = 1.0f;
    std::vector<ParametricEqualizer::Band> lastBands;
    float lastRate = -1.0f;
    uint32_t lastBlockLength = 0;
    float lastLift = -1.0f;
    float lastKeyCount = -1.0f;
    float peak = 0.0f;
    bool resetPending = false;
    uint32_t position = 0;
    float direction = 0.0f;
};

class PedalWooshSample : public RtUpdatable {
public:
    static constexpr float kThreshold = 0.03937008f; // 5/127
    static constexpr uint32_t kVoices = 16;

    struct Data : RtUpdatable::Payload {
        const InterleavedSampleData* sample = nullptr; // owned by the sample set
        float gain = 0.0f;
        float frameSeconds = 0.0f;
        float maxDuration = 0.0f; // seconds
        float releaseFactor = 0.0f; // per frame while the pedal is back
    };

    struct WooshVoice : AbstractVoice {
        uint32_t position = 0; // in floats from the start of the recording
        float gain = 0.0f;
    };

    // initialValue: 0 for the press instance, 1 for the release instance.
    explicit PedalWooshSample(float initialValue, RtUpdateContext* context = nullptr);
    ~PedalWooshSample() override;

    // sample must outlive every payload that refers to it. pedalNoiseTime and
    // releaseTime in seconds.
    bool update(const InterleavedSampleData* sample, float gain, float releaseTime, float pedalNoiseTime,
        float sampleRate, bool synthesizedDamperNoise);
    void beginBlock();
    // value 0..1 (the press instance gets the pedal level, the release instance 1 - level).
    bool process(InterleavedSampleData& block, float value);
    void reset();
    uint32_t activeVoices() const { return voices.activeCount; }

    int32_t armedFrames = -1;
    float previousValue = 0.0f;
    float valueAtArming = 0.0f;
    VoicesBag voices;
    bool suppress = false;
    TscTimer* timer = nullptr;
    uint64_t processedSamples = 0;
};

} // namespace kelm
