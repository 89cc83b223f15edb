// The impulse cache of the room reverb: turns a request (a reverb record, the
// engine rate, the channel count, the user's impulse file or the instrument's
// impulse sample) into an impulse set for the convolver, keyed by an MD5 digest
// of everything that shapes the impulses, and keeps the three most recently used
// sets.
//
// Kinds: 1 synthesised (ReverbImpulseSynth), 2 the instrument's sampled impulse,
// 3 the room network (no impulse), 4 a sound file of the user (WAV, AIFF, AIFC).
// Impulses get their pre-delay and envelope, are resampled to the engine rate
// and normalised together by their mean loudness.
//
// Contract: control side only, one call at a time, never the audio thread (a
// computation may take long). Nothing here ends the process: a request that
// cannot be realised gives an entry without impulses and one warning; a kind-4
// file that is missing, not an absolute path, not a regular file or unreadable
// gives status 3 or 4 in the entry's info. Files are opened without blocking
// (a FIFO or a device is refused at once).
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "dsp/impulse_set.h"
#include "dsp/interleaved_sample_data.h"
#include "eng/storage/reverb_params.h"

namespace kelm {

struct ReverbImpulseRequest {
    ReverbParams params;
    float engineRate = 0.0f; // Hz, the room reverb's render rate
    uint32_t channelCount = 0; // convolver channels
    std::string filePath; // kind 4
    // Kind 2: the impulse item of the instrument's sample set (interleaved
    // frames), read while the request is handled only.
    const InterleavedSampleData* bankItem = nullptr;
};

struct ReverbImpulseInfo {
    // 0 no impulse, 1 synthesised, 2 sampled and read, 3 the file did not open or
    // its header was unreadable, 4 the file was refused.
    int32_t status = 0;
    bool pairMerged = false; // a stereo file and its twin became four channels
    uint32_t frames = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    bool operator==(const ReverbImpulseInfo&) const = default;
};

class ReverbImpulseManager {
public:
    using Key = std::array<uint8_t, 16>;
    static constexpr size_t kCapacity = 3;
    static constexpr double kMaxFileSeconds = 60.0;

    struct Entry {
        Key key{};
        ImpulseSet set;
        ReverbImpulseInfo info;
    };

    // Interleaved samples of an impulse file.
    struct SampleBuffer {
        float sampleRate = 44100.0f;
        uint32_t channels = 2;
        std::vector<float> samples;
    };

    // Makes the entry of the request current, computing it when no cached entry
    // has its key. Kind 3 leaves no current entry.
    void update(const ReverbImpulseRequest& request);
    const ImpulseSet* currentSet() const { return current_ ? &current_->set : nullptr; }
    ReverbImpulseInfo currentInfo() const { return current_ ? current_->info : ReverbImpulseInfo{}; }

    // With ignoreMix the user's mix does not enter the key.
    static Key impulseKey(const ReverbImpulseRequest& request, bool ignoreMix);
    static void readImpulseFile(const std::string& path, ReverbImpulseInfo& info, SampleBuffer& buffer);
    // The level measure the impulses are normalised by.
    static double loudness(const float* samples, size_t count, double rate);

    size_t entryCount() const { return entries_.size(); }
    // Entries computed since construction (cache misses).
    size_t computeCount() const { return computed_; }

private:
    void computeEntry(const ReverbImpulseRequest& request, Entry& entry);

    std::list<std::unique_ptr<Entry>> entries_; // most recently used first
    Entry* current_ = nullptr;
    size_t computed_ = 0;
};

} // namespace kelm
