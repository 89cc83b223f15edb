// The status of the piano an engine instance plays, as its status block holds
// it: what the audio side last published (meters, load, voices and held keys,
// the insert effects' meters) and what the model in use is (its keys, key map,
// threads, room impulse and output channels). The piano object writes it under
// the status part's lock; its readers take the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/midinote.h"

namespace kelm {

// The output level since the last publication.
struct StatusLevelMeter {
    uint32_t frames = 0;
    float peak = 0.0f;
    std::array<float, 5> channelPeaks = {};
    float lowestGain = 1.0f; // the limiter's; 1 without reduction
    // A meter of no frames adds nothing and is replaced by the first that has some.
    void merge(const StatusLevelMeter& o);
};

// The render load since the last publication.
struct StatusBlockStats {
    uint32_t frames = 0;
    float minLoad = 0.0f, maxLoad = 0.0f;
    bool overload = false;
    void merge(const StatusBlockStats& o);
};

// The room reverb's impulse as the model's room uses it.
struct StatusImpulseInfo {
    int32_t status = 0; // 0 none, 1 synthesised, 2 sampled, 3 unreadable, 4 refused
    uint32_t frames = 0, channels = 0, bitsPerSample = 0, sampleRate = 0;
    bool operator==(const StatusImpulseInfo&) const = default;
};

struct PianoStatus {
    static constexpr uint32_t kEffectMeters = 12; // four per insert slot
    static constexpr uint32_t kKeyValues = 4;
    static constexpr uint32_t kModelFlagBit = 1u << 30;

    // ---- The live part (collected from the audio side) ----
    double renderedSeconds = 0.0, spentSeconds = 0.0;
    StatusLevelMeter meter;
    StatusBlockStats stats;
    bool realTime = false;
    std::array<float, kEffectMeters> effectMeters = {};
    // Per key: bits 0-28 voices, 29 held, 30 the model's flag of the key; 31 kept.
    std::vector<uint32_t> keyWords;
    uint32_t totalVoices = 0;
    uint32_t heldHash = 0;
    uint32_t blockMin = 0, blockMax = 0, blockMean = 0;
    uint64_t droppedNoteOns = 0;
    bool remap = false; // the key remap table is active
    uint64_t collections = 0; // records copied in

    // ---- The model part (after every model change) ----
    // Per key of the first layer: its MIDI note, tuned frequency (Hz), strike
    // position and string send; the model's flag of the key is whether it has
    // a damper.
    std::array<std::vector<float>, kKeyValues> keyValues;
    ChannelKeyMap keyMap;
    uint32_t renderAheadThreads = 0;
    std::string modelName;
    int32_t modelNumber = -1;
    StatusImpulseInfo roomImpulse;
    uint32_t outputChannels = 0;
    uint64_t modelUpdates = 0; // model descriptions written
};

} // namespace kelm
