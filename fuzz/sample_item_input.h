// The input form of a lone sample item, shared by the sample item fuzz target,
// its seed generator and the tests that replay its findings: an 8-byte header
// (u8 FLAC switch, u8 channels, u32 frames, u16 rate / 10, little-endian) and
// the item's stored bytes. The item lies at offset 8 of the input and runs to
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eng/storage/samples_manager.h"

namespace kelm::fuzzing {

constexpr size_t kSampleItemHeader = 8;

// The source that the input describes over `provider` (which must serve the
// whole input); false for an input shorter than its header.
inline bool sampleItemSource(const uint8_t* data, size_t size, const UStreamProvider& provider, SampleSource& out)
{
    if (size < kSampleItemHeader)
        return false;
    out = SampleSource{};
    out.provider = &provider;
    out.offset = kSampleItemHeader;
    out.isFlac = data[0] & 1;
    out.channels = data[1];
    out.frames = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 24;
    out.rate = (uint32_t(data[6]) | uint32_t(data[7]) << 8) * 10u;
    out.byteLength = uint32_t(size - kSampleItemHeader);
    return true;
}

// The input for an item: its header and its stored bytes.
inline std::vector<uint8_t> sampleItemInput(bool isFlac, uint8_t channels, uint32_t frames, uint32_t rate,
    const std::vector<uint8_t>& stored)
{
    std::vector<uint8_t> in = {uint8_t(isFlac ? 1 : 0), channels, uint8_t(frames), uint8_t(frames >> 8),
        uint8_t(frames >> 16), uint8_t(frames >> 24), uint8_t(rate / 10), uint8_t((rate / 10) >> 8)};
    in.insert(in.end(), stored.begin(), stored.end());
    return in;
}

} // namespace kelm::fuzzing
