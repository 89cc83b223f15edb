// The stage that owns what all keys share: the pedal positions, the string set
// (sympathetic resonance of the undamped strings), the damper and pedal noises,
// the harp reverb, the output delays and the instrument equaliser. Each full
// internal block it clears the keys' string buses, moves the damper lift towards
// the pedals, renders the strings and pedal noises into the internal mix.
//
// The strings reach the microphones' buses in one of three ways:
//   one microphone: after delay set 2;
//   several, with the model's diffuser (`sparseNetwork`): through the "ultra"
//     tap network, one decorrelated channel per string channel, channel c of the
//     network on channel c of a bus, after set 2 unless the feed is undelayed;
//   several without it: delay set 3's per-channel copies at their gains over the
//     undelayed strings.
// Without the board's impulses the first microphone's bus carries the strings,
// one channel per output channel (at most two), and the mix hears set 2's
// output too. Through the board every microphone's bus carries them, but a bus
// is one channel wide (its routes read only that one), so every microphone
// hears the strings' first channel: the string paths (set 2, the network, set
// 3) then compute that channel alone.
//
// What the block render calls, and when:
//   control, inside the manager's update transaction: applyModel(settings,
//     duplex model, key count);
//   audio, between fetchUpdate and releaseUpdate: adoptPayload(mapped sustain,
//     rest value);
//   audio, event handler: the pedal fields (sustain through setSustain);
//     resetPedals() at construction and on a pedal reset;
//   audio, per full internal block in this order: beginBlock(all key-job
//     buses); the key jobs feed the string buses and the string set's per-key
//     groups (harp.processKey); process(mix, buses of the first key-job buffer);
//     processMicrophones(mix, buses of the current key-job buffer); the
//     instrument equaliser with equalize(mix);
//   after a full reset: markFullReset(); the next beginBlock clears every member.
// The shared convolver (setConvolver) is configured by the owner: applyModel
// installs or removes the string set's route in the convolver's open update.
//
// A string input whose first sample reaches 301 in magnitude (or is not a
// number) means the strings ran away: the block's string path is zeroed, the
// whole stage is reset and one deferred warning is left; rendering goes on. A
// sound that needs pedal noises but lacks their recordings plays without them
// after one warning. Nothing on the audio side allocates, locks or throws.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "dsp/interleaved_sample_data.h"
#include "dsp/multichannel_delay.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "dsp/spatap.h"
#include "eng/piano/harp.h"
#include "eng/piano/smoothed_controller.h"
#include "eng/piano/woosh.h"
#include "eng/runtime/rt_updatable.h"
#include "eng/soundboard/mt_convolver.h"
#include "eng/soundboard/piano_reverb.h"

namespace kelm {

struct DuplexModel;

// A piecewise-linear curve through (x, y) points in ascending x, held at its
// ends; without points it reads as x itself.
struct PointCurve {
    std::vector<std::pair<float, float>> points;
    float at(float x) const;
    bool operator==(const PointCurve&) const = default;
};

// The buses of one key-job buffer that the stage reads and clears (one channel
// each, the key direct bus and the first microphone bus one per sound channel).
struct StringSetBuses {
    SamplesChunk* stringInput = nullptr;
    SamplesChunk* secondInput = nullptr;
    SamplesChunk* thirdInput = nullptr;
    SamplesChunk* harpReverbInput = nullptr;
    SamplesChunk* stringOutput = nullptr;
    SamplesChunk* keyDirect = nullptr;
    // Microphones x w channels (w: HarpAndPedals::microphoneWidth); microphone
    // m's bus is channels m w .. m w + w - 1.
    SamplesChunk* microphoneArray = nullptr;
    SamplesChunk* microphoneMono[4] = {}; // one channel per microphone
};

// Everything the stage is built from, derived from the sound, the instrument
// and the model by the manager's model application.
struct StringSetSettings {
    float internalRate = 44100.0f;
    uint32_t blockLength = 64;
    uint32_t channels = 2; // the sound's microphone channels
    // Pedals.
    float sustainThreshold = 0.5f; // the dampers count as lifted above it
    float sustainRest = 0.0f; // the sustain curve at 0
    float harmonicRest = 0.0f;
    bool kind4 = false; // the instrument kind whose dampers the pedal term always lifts
    // Strings.
    bool stringsActive = true;
    float averageStringLevel = 1.0f; // of the keys, at most 1
    float stringGain = 1.0f;
    float stringReverbSend = 0.0f;
    PointCurve dampingCurve; // string damping floor from the damper lift
    std::vector<float> outputGains; // per output channel
    std::vector<float> outputDelays; // s, per output channel
    // Harp reverb.
    bool harpReverbActive = false;
    HarpDesign harpReverb;
    PointCurve gateCurve, feedbackCurve;
    // Pedal and damper noises.
    bool requirePedalNoises = false;
    const InterleavedSampleData* pedalDownNoise = nullptr; // owned by the sample set
    const InterleavedSampleData* pedalUpNoise = nullptr;
    float pedalDownLevel = 0.0f; // pedalNoiseLevel
    float pedalUpLevel = 0.0f;
    float pedalNoiseTime = 0.05f; // s
    float pedalReleaseTime = 0.1f; // s
    DamperWooshSettings damperNoise;
    // Damper smoother.
    float smootherRelease = 0.999f;
    float smootherSeconds = 0.01f;
    // Instrument equaliser: one band list per channel (at least one list).
    std::vector<ParametricEqualizer::BandList> equalizer;
    // Microphone stage.
    uint32_t microphoneCount = 1; // 1..4
    bool multiMicrophone = false;
    // The microphones hear the strings through the soundboard's impulses
    // (which hold its direct sound): the string set then sounds through them
    // alone, at every microphone, and not in the mix directly.
    bool stringsThroughBoard = false;
    bool cabinetStage = true; // the render settings' switch
    std::vector<CabinetDesign> cabinets; // per microphone (missing: no cabinet reverb)
    std::vector<std::vector<float>> microphoneDelays; // s, per microphone and output channel
    const ImpulseSet* convolutionRoutes = nullptr; // the model's convolution entries
    // The strings to several microphones (the routes: the note at the top). The
    // model's diffuser switch; the network's time scale per string channel
    // (a channel past the list takes the last; empty: the quality's own);
    // whether the microphones hear the network's output itself rather than
    // after set 2; set 3's delays (s per output channel) and the gains
    // `spreadGains[i]` / max(channelValues[i], 1) of its copies.
    bool sparseNetwork = false;
    bool undelayedFeed = false;
    std::vector<float> networkTimes;
    std::vector<float> spreadDelays;
    std::vector<float> spreadGains; // the sound's gains, per output channel (missing: 1)
    std::vector<float> channelValues; // the model's, per output channel (missing: 1)
};

class HarpAndPedals : public RtUpdatable {
public:
    static constexpr float kRunawayInput = 301.0f;
    static constexpr float kNoiseScale = 9.560229445506693f;
    static constexpr float kReleaseHoldSeconds = 0.3f;
    static constexpr uint32_t kMaxMicrophones = 4;
    // The string set's route in the shared convolver.
    static constexpr MTConvolver::Key kRouteKey{0x4341424Eu, 666u};
    // The string network's quality.
    static constexpr const char* kNetworkQuality = "ultra";

    // Channels per microphone on the microphone array: one per sound channel,
    // but through the board the routes read only the first of each microphone,
    // so the array carries that one alone.
    static uint32_t microphoneWidth(bool stringsThroughBoard, uint32_t channels)
    {
        return stringsThroughBoard ? 1u : channels;
    }

    struct Data : Payload {
        float internalRate = 0.0f;
        uint32_t blockLength = 0;
        uint32_t outputChannels = 0; // min(channels, 2)
        uint32_t channels = 0;
        float sustainThreshold = 0.5f;
        float harmonicRest = 0.0f;
        bool kind4 = false;
        bool stringsActive = false;
        bool harpReverbActive = false;
        float averageStringLevel = 1.0f;
        float stringGain = 1.0f;
        float stringReverbSend = 0.0f;
        PointCurve dampingCurve, gateCurve, feedbackCurve;
        std::vector<float> outputGains;
        SamplesChunk stringBuffer; // the string channels the buses read x block
        InterleavedSampleData noiseScratch; // pedal noises, outputChannels interleaved
        InterleavedSampleData damperScratch; // damper noise, one channel
        MultichannelDelay outputDelay; // set 1: d in place
        MultichannelDelay stringDelay; // set 2: the string output (or the network's) to the outputs
        MultichannelDelay spreadDelay; // set 3: the string output to the microphones, without the network
        std::vector<float> spreadGains; // set 3's, per output channel
        SamplesChunk spreadBuffer; // as stringBuffer: the network's or set 3's output
        bool sparseNetwork = false; // the model's switch
        // Several microphones and the model's switch: the network spreads the
        // strings to them (set 3 does with several microphones without it).
        bool networkInUse = false;
        bool undelayedFeed = false;
        Spatap network; // "ultra", one channel per string channel the buses read
        ParametricEqualizer equalizer;
        uint32_t microphoneCount = 1;
        uint32_t cabinetCount = 0; // microphones with a cabinet design
        bool multiMicrophone = false;
        bool cabinetStage = true;
        bool hasRoutes = false;
        bool stringsThroughBoard = false;
        std::vector<MultichannelDelay> microphoneDelays; // multi-microphone without routes
        // The convolution routes' inputs: input i is microphone i of the bus
        // (entry e's input e m + i, microphone i as well), one channel each.
        SamplesChunk routeInput;
    };

    explicit HarpAndPedals(RtUpdateContext* context = nullptr);

    // 10^(dB/20) x instrument gain x model level x kNoiseScale; 0 at or below
    // -90 dB or with the action noises off.
    static float pedalNoiseLevel(float userDb, bool actionNoises, float instrumentGain, float modelLevel);

    // Control side. False (reported, nothing published) for settings that cannot
    // be built; the stage keeps its data.
    bool applyModel(const StringSetSettings& s, const DuplexModel& duplex, size_t keyCount);
    void adoptPayload(float mappedSustain, float restValue);
    void resetPedals();
    void markFullReset() { fullResetPending = true; }

    // Audio side, per full block.
    bool beginBlock(std::span<StringSetBuses> buffers);
    bool process(SamplesChunk& mix, const StringSetBuses& buses);
    bool processMicrophones(SamplesChunk& mix, const StringSetBuses& buses);
    bool equalize(SamplesChunk& mix);
    void setConvolver(MTConvolver* convolver) { convolver_ = convolver; }

    void setSustain(float raw, float mapped)
    {
        sustainRaw = raw;
        sustainMapped = mapped;
    }
    Data* data() const { return static_cast<Data*>(payload(0)); }
    float currentLift() const { return lift; }

    // Members, in the order they are built.
    Harp harp;
    HarpReverb harpReverb;
    PedalWooshSample pedalDown;
    PedalWooshSample pedalUp;
    DamperWooshSynth damperNoise;
    SmoothedControler damperSmoother;
    std::array<CabinetReverb, kMaxMicrophones> cabinets;

    // Pedals (written by the event handler).
    float sustainMapped = 0.0f, sustainPrevious = 0.0f, sustainRaw = 0.0f;
    float sustainRest = 0.0f;
    float harmonic = 0.0f, harmonicPrevious = 0.0f, harmonicThird = 0.0f;
    float damperLiftSum = 0.0f, damperLiftCompanion = 0.0f; // written by the key damper update
    int32_t releaseHold = 0;
    bool aboveThreshold = false;
    float sostenuto = 0, superSostenuto = 0, soft = 0, rattle = 0, luteStop = 0, celeste = 0, pinchHarmonic = 0,
          glissando = 0;
    float wah[3] = {0, 0, 0};
    bool routesResetPending = false;
    bool fullResetPending = false;
    float lift = 0.0f; // the damper lift of the block
    uint64_t runawayBlocks = 0;

private:
    void fullReset();
    void runaway(float value, const StringSetBuses& buses, SamplesChunk& mix);
    bool missingNoiseWarned_ = false;
    MTConvolver* convolver_ = nullptr;
};

} // namespace kelm
