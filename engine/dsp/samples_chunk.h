// Misuse (channel counts that do not fit, a view over misaligned memory...) is
// reported as an internal error and the operation is refused.
//
// SamplesChunk: a block of frames for several channels, stored channel after
// channel; each channel is padded to whole 4-float blocks (the stride), so every
// channel starts on a 16-byte boundary and the vector kernels run per channel or
// over the whole storage. A chunk owns its storage or is a view over caller memory.
#pragma once

#include "dsp/simd_vector.h"
#include "dsp/varying_scalar.h"

#include <cstdint>
#include <span>

namespace kelm {

class SamplesChunk {
public:
    SamplesChunk() = default;
    SamplesChunk(uint32_t channels, uint32_t frames);

    // Makes this chunk a view over channels x stride floats at pointer (16-byte
    // aligned); nothing is zeroed.
    void attach(uint32_t channels, uint32_t frames, float* pointer);

    float* channel(uint32_t c) { return samples.data + size_t(c) * stride; }
    const float* channel(uint32_t c) const { return samples.data + size_t(c) * stride; }

    // Ramped gains: one gain step per frame, shared by all channels of the frame.
    // A gain that is not ramping mixes (scales) the whole block with its value.
    // The ramping forms need the other chunk to have at least this chunk's
    // channels and frames.
    void addRamped(const SamplesChunk& other, VaryingScalar& gain);
    void addRampedGeometric(const SamplesChunk& other, VaryingScalar& gain);
    void scaleRamped(VaryingScalar& gain);
    void scaleRampedGeometric(VaryingScalar& gain);

    // Channel-wise mixing and scaling. A gain or factor that is NaN counts as 0.
    // channel c += source channel (c, or 0 for a one-channel source) x gains[c].
    void mixWithGains(const SamplesChunk& source, std::span<const float> gains);
    // this += source x factor (same channel count, or a one-channel source).
    void mixScaled(const SamplesChunk& source, float factor);
    // this = source x factor; factor 0 clears the whole storage.
    void assignScaled(const SamplesChunk& source, float factor);
    // channel c *= gains[c].
    void scaleChannels(std::span<const float> gains);
    // Changes the channel count within the capacity; with clear, added channels
    // are zeroed.
    void resize(uint32_t newChannels, bool clear);
    void clearChannel(uint32_t c);
    // Zeroes the whole storage.
    void clear() { simdZero(samples.data, samples.vectors); }
    void swap(SamplesChunk& other);

    // Measures over the first `frames` samples of every channel.
    bool isBelow(float level) const;
    float energy() const;
    float peak() const;

    uint32_t channels = 0;
    uint32_t channelCapacity = 0;
    uint32_t frames = 0;
    uint32_t stride = 0;
    SimdVector samples;

private:
    template <bool Geometric>
    void addRampedImpl(const SamplesChunk& other, VaryingScalar& gain);
    template <bool Geometric>
    void scaleRampedImpl(VaryingScalar& gain);
    void mixChannel(uint32_t c, const SamplesChunk& source, uint32_t sourceChannel, float gain);
};

} // namespace kelm
