// PolyCabinet: the cabinet part of a sound's precomputed model.
//
// For every cabinet entry (each note record in layered mode, else the first
// one alone) and every microphone it holds a channel: the rays of the cabinet
// reverb (from the ray model, improved by the entry's reverb optimizer in
// layered mode, or the record's fixed rays), the direct-sound delay of every
// MIDI note, reference delays, distances and levels. Entries whose sound is
// convolved instead (impulse items of the sample set) get one impulse and route
// per microphone in `impulses`: the soundboard model's impulses (computed through
// the process-wide soundboard impulse cache) or the sample set's impulse items.
// Inputs are numbered entry x channels + channel,
// outputs are the microphones. The impulse set is what the convolver takes under
// the cabinet key: an unchanged build gives an equal set, so the convolver keeps
// its route, and the optimizers keep their cached searches.
//
// build() takes the values it needs already read from the parameters (Inputs),
// so it runs on any hand-made cabinet. Malformed inputs are internal errors and
// refuse the build; the cabinet then keeps what it had only where noted.
#pragma once

#include "dsp/impulse_set.h"
#include "eng/soundboard/cabinet_rays.h"
#include "eng/soundboard/reverb_optimizer.h"
#include "eng/soundboard/soundboard_params.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelm {

class SoundboardIRCache;

class PolyCabinet {
public:
    // What one note record gives the cabinet.
    struct Record {
        CabinetRays::Geometry geometry; // microphones included
        bool soundboardModel = false;
        std::vector<uint32_t> impulseItems; // numbers of the sample set's impulse items
        // Fixed rays: delays for the first and the other microphones, feedbacks, gains.
        std::vector<float> fixedDelaysFirst, fixedDelaysOthers, fixedFeedbacks, fixedGains;
        // The optimizer's settings at the user's lid opening.
        std::vector<float> allpassDelays, allpassGains, percentages;
        float costLimit = 0.0f;
        float grouping = 1.0f;
        uint32_t referenceNote = 60;
        // The soundboard computation of this record (its entry index is set by
        // build); used when the soundboard model is on and there are no items.
        SoundboardIRParams soundboard;
    };

    struct Inputs {
        std::vector<Record> records; // at least one
        bool layered = false;
        bool keepRays = false; // the instrument's switch for convolved entries
        bool alignment = false; // the user's alignment switch (instrument mode 3 only)
        int32_t instrumentMode = 0;
        float delayScale = 1.0f; // the user's
        std::vector<float> keys; // the instrument's key list, with its two delay lists
        std::vector<float> keyDelaysFirst, keyDelaysOthers;
        float referenceRate = 48000.0f;
        std::vector<float> frequencies; // the optimizer's grid
        uint32_t blockLength = 256; // internal block length
        float layerWeightMean = 0.0f; // mean summed layer weights of the notes in the key range
        // The samples of impulse item n, or null when the sample set has none.
        std::function<SharedSamples(uint32_t)> impulseItem;
        // The first record's level setting: the soundboard target level is the
        // second value when the first is exactly 1, else the third.
        std::array<float, 3> levelSetting{0.0f, 1.0f, 1.0f};
        // Where soundboard impulses come from; null: the process-wide cache.
        SoundboardIRCache* soundboardCache = nullptr;
    };

    struct Channel {
        float earliestDelay = 1e10f;
        float referenceDelay = 1e10f;
        std::vector<float> noteDelays{-1000.0f};
        std::vector<float> rayDelays{-1000.0f}, rayFeedbacks{-1000.0f}, rayGains{-1000.0f};
        float level = 1e10f;
        float referenceDistance = 1e10f;
        float soundboardLevel = 1e10f;
        int32_t kind = -100;
    };

    struct Entry {
        Entry() = default;
        Entry(const Entry& o);
        Entry& operator=(const Entry& o);
        Entry(Entry&&) = default;
        Entry& operator=(Entry&&) = default;

        std::vector<Channel> channels;
        uint32_t noteRecord = 0;
        std::unique_ptr<ReverbOptimizer> optimizer = std::make_unique<ReverbOptimizer>();
        bool convolved = false;
        // The record of the entry's last soundboard computation; entry index -1
        // while it has none (it then equals no new record).
        SoundboardIRParams soundboard = invalidSoundboard();
    };

    // Refuses (false, reported) when a record is malformed or a soundboard
    // computation fails; the cabinet is then partly rebuilt and must not be
    // published (the caller keeps the cabinet it published before).

    bool build(const Inputs& in);

    void averageDelays(std::vector<float>& out) const;
    bool noteDelays(uint32_t note, std::vector<float>& out) const;
    void earliestDelays(uint32_t entry, std::vector<float>& out) const;
    float referenceDistance() const;
    bool channelLevels(std::vector<float>& out) const;

    // Searches run by the entries' optimizers and soundboard records that
    // changed, summed over the cabinet's life: what a rebuild recomputed.
    uint64_t recomputeCount() const;

    uint32_t channels = 0;
    std::vector<Entry> entries;
    std::vector<float> outputGains;
    float noteLevel = 0.0f;
    ImpulseSet impulses;
    uint64_t soundboardChanges = 0;

private:
    static SoundboardIRParams invalidSoundboard()
    {
        SoundboardIRParams p;
        p.entryIndex = -1;
        return p;
    }
    bool buildSoundboard(const Inputs& in, const Record& record, uint32_t c, Entry& entry);
    bool fillFromRays(const Record& record, Entry& entry) const;
    bool fillFromFixedRays(const Inputs& in, const Record& record, Entry& entry) const;
    bool normaliseDelays(const Inputs& in, const Record& record, Entry& entry, bool keepRays) const;
    bool optimise(const Inputs& in, const Record& record, Entry& entry) const;
    void removeEntryRoutes(uint32_t entry);
};

} // namespace kelm
