// A fixed pool of preallocated voices: constant-time acquire, release by a short
// search, no allocation once the voices are added, and no stealing (a full pool
// hands out nothing; the caller decides what to steal).
#pragma once

#include <cstdint>
#include <vector>

namespace kelm {

class AbstractVoice {
public:
    virtual ~AbstractVoice() = default;

    bool active = false;
    int32_t bagIndex = -1; // position when added; not updated by later swaps
};

class VoicesBag {
public:
    VoicesBag() { voices.reserve(32); }
    ~VoicesBag() = default;
    VoicesBag(const VoicesBag&) = delete;
    VoicesBag& operator=(const VoicesBag&) = delete;

    // Takes ownership; an active voice is refused (internal error) and not taken.
    bool add(AbstractVoice* voice);
    // The first free voice, now active; null when every voice is busy.
    AbstractVoice* acquire();
    // Returns an active voice to the pool; false (internal error) when it is not active here.
    bool release(AbstractVoice* voice);
    void releaseAll();
    // Deletes every voice.
    void deleteAll();

    uint32_t size() const { return uint32_t(voices.size()); }

    std::vector<AbstractVoice*> voices; // active ones first
    uint32_t activeCount = 0;
};

} // namespace kelm
