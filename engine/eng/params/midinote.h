// Map from (MIDI channel, key) to the index of a tuned note of the piano model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm {

struct ChannelKeyMap {
    static constexpr uint16_t kNoNote = 0xFFFF;

    std::vector<uint16_t> table; // 128 entries per channel
    std::vector<uint32_t> offsets; // channel * 128
    uint32_t baseChannel = 0;

    // Refuses (internal error, false) a base channel above 15 or not below the count.
    bool init(unsigned channels, unsigned base);
    // The note index of a key on a channel; kNoNote for none or out of range.
    uint16_t noteOf(unsigned channel, unsigned key) const
    {
        if (channel >= offsets.size() || key >= 128) return kNoNote;
        return table[offsets[channel] + key];
    }
    // The key of an engine event's (channel, number): no key for a channel of
    // 0xffff or above or a number outside 0..127; the channel 0xfffe (all) and any
    // channel beyond the map's play on the base channel.
    uint16_t keyForEvent(uint32_t channel, int32_t number) const
    {
        if (channel >= 0xffffu || number < 0 || number > 127) return kNoNote;
        if (channel == 0xfffeu || channel >= offsets.size()) channel = baseChannel;
        if (channel >= offsets.size()) return kNoNote;
        const std::size_t at = std::size_t(offsets[channel]) + std::size_t(number);
        return at < table.size() ? table[at] : kNoNote;
    }
};

} // namespace kelm
