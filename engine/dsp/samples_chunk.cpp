/*
 * Implements mixing, scaling and measuring on a block of audio whose channels lie one after
 * another, a stride apart. Steady gains run through the vector kernels in whole 4-float groups and
 * so cover the padding too, while ramping gains go frame by frame over the real frames. Misfits
 * are checked before samples are touched, so a refused call leaves the audio as it was. Channel
 * count, frames and stride must keep matching the storage, which is why they change only after the
 * storage has accepted a new size or a swap.
 */
#include "dsp/samples_chunk.h"

#include "bas/error.h"
#include "dsp/simd_kernels.h"

#include <cmath>
#include <utility>

namespace kelm {

namespace {

// Rounds up to a multiple of 4: 5 frames give a stride of 8, and 8 stay 8.
uint32_t strideFor(uint32_t frames) { return (frames + 3u) & ~3u; }

// Tests against 0 treat NaN as 0.
bool isNil(float g) { return g == 0 || std::isnan(g); }

bool chunkAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

} // namespace

SamplesChunk::SamplesChunk(uint32_t channels_, uint32_t frames_)
    : channels(channels_), channelCapacity(channels_), frames(frames_), stride(strideFor(frames_)),
      samples(size_t(channels_) * strideFor(frames_))
{
    // If the storage did not get the requested size, the chunk becomes empty, so loops over
    // channels and frames do nothing instead of running past the storage.
    if (samples.size != size_t(channels) * stride) channels = channelCapacity = frames = stride = 0;
}

// The memory must hold channels times the padded stride, not just the frames: 2 channels of 5
// frames need 16 floats. A misaligned pointer leaves the chunk as it was.
void SamplesChunk::attach(uint32_t channels_, uint32_t frames_, float* pointer)
{
    if (!KELM_CHECK(chunkAligned16(pointer))) return;
    channels = channelCapacity = channels_;
    frames = frames_;
    stride = strideFor(frames_);
    samples.borrowReplacing(size_t(channels) * stride, pointer);
}

template <bool Geometric>
void SamplesChunk::addRampedImpl(const SamplesChunk& other, VaryingScalar& gain)
{
    // A steady gain follows the rules of mixScaled(), which also accepts a one-channel source; the
    // ramp below needs a source channel for each channel here.
    if (!gain.isRamping()) {
        mixScaled(other, gain.value);
        return;
    }
    if (!KELM_CHECK(other.channels >= channels && other.frames >= frames)) return;
    // Frames form the outer loop because next() advances the gain. With channels outside, the ramp
    // would move on once per channel and frame, and each channel would hear a different part of
    // it.
    for (uint32_t k = 0; k < frames; ++k) {
        const float g = Geometric ? gain.nextGeometric() : gain.next();
        for (uint32_t c = 0; c < channels; ++c) channel(c)[k] += g * other.channel(c)[k];
    }
}

template <bool Geometric>
void SamplesChunk::scaleRampedImpl(VaryingScalar& gain)
{
    if (!gain.isRamping()) {
        samples.scale(gain.value);
        return;
    }
    for (uint32_t k = 0; k < frames; ++k) {
        const float g = Geometric ? gain.nextGeometric() : gain.next();
        for (uint32_t c = 0; c < channels; ++c) channel(c)[k] *= g;
    }
}

void SamplesChunk::addRamped(const SamplesChunk& other, VaryingScalar& gain) { addRampedImpl<false>(other, gain); }
void SamplesChunk::addRampedGeometric(const SamplesChunk& other, VaryingScalar& gain)
{
    addRampedImpl<true>(other, gain);
}
void SamplesChunk::scaleRamped(VaryingScalar& gain) { scaleRampedImpl<false>(gain); }
void SamplesChunk::scaleRampedGeometric(VaryingScalar& gain) { scaleRampedImpl<true>(gain); }

// Does no checks: the callers make sure that the source has at least as many frames, hence at
// least as long a stride.
void SamplesChunk::mixChannel(uint32_t c, const SamplesChunk& source, uint32_t sourceChannel, float gain)
{
    simdKernels().addScaled(channel(c), source.channel(sourceChannel), gain, stride / 4);
}

void SamplesChunk::mixWithGains(const SamplesChunk& source, std::span<const float> gains)
{
    if (!KELM_CHECK(source.channels == channels || source.channels == 1)) return;
    if (!KELM_CHECK(gains.size() == channels)) return;
    // Each source channel is read over this chunk's frames: a shorter source is
    // refused rather than read past its channels.
    if (!KELM_CHECK(source.frames >= frames)) return;
    for (uint32_t c = 0; c < channels; ++c)
        if (!isNil(gains[c])) mixChannel(c, source, source.channels == 1 ? 0 : c, gains[c]);
}

void SamplesChunk::mixScaled(const SamplesChunk& source, float factor)
{
    // Tested before the layout, so a zero factor returns without reporting a source that does not
    // fit.
    if (isNil(factor)) return;
    if (source.channels == channels) {
        samples.addScaled(source.samples, factor);
        return;
    }
    if (!KELM_CHECK(source.channels == 1) || !KELM_CHECK(source.frames >= frames)) return;
    for (uint32_t c = 0; c < channels; ++c) mixChannel(c, source, 0, factor);
}

void SamplesChunk::assignScaled(const SamplesChunk& source, float factor)
{
    // Filling rather than multiplying by 0 matters, since infinities or NaN in the source would
    // turn into NaN. It also works whatever the source's channel count.
    if (isNil(factor)) {
        samples.fill(0);
        return;
    }
    if (!KELM_CHECK(source.channels == channels)) return;
    samples.setScaled(source.samples, factor);
}

void SamplesChunk::scaleChannels(std::span<const float> gains)
{
    if (!KELM_CHECK(gains.size() == channels)) return;
    for (uint32_t c = 0; c < channels; ++c) simdKernels().scale(channel(c), gains[c], stride / 4);
}

// The stride stays fixed, so channel offsets do not move. Growing from 2 to 4 channels at stride 8
// takes the storage from 16 to 32 floats and, with clearAdded, zeroes channels 2 and 3. When
// shrinking, the clearing loop does not run.
void SamplesChunk::resize(uint32_t newChannels, bool clearAdded)
{
    if (!KELM_CHECK(newChannels <= channelCapacity)) return;
    const uint32_t old = channels;
    samples.resize(size_t(newChannels) * stride);
    if (samples.size != size_t(newChannels) * stride) return; // refused by the storage
    channels = newChannels;
    if (clearAdded)
        for (uint32_t c = old; c < newChannels; ++c) simdZero(channel(c), stride / 4);
}

void SamplesChunk::clearChannel(uint32_t c)
{
    if (!KELM_CHECK(c < channels)) return;
    simdZero(channel(c), stride / 4);
}

void SamplesChunk::swap(SamplesChunk& other)
{
    // If the storage refuses, the sizes stay put too, so each chunk still describes its own
    // samples.
    if (!samples.swap(other.samples)) return;
    std::swap(channels, other.channels);
    std::swap(channelCapacity, other.channelCapacity);
    std::swap(frames, other.frames);
    std::swap(stride, other.stride);
}

bool SamplesChunk::isBelow(float level) const
{
    for (uint32_t c = 0; c < channels; ++c) {
        const float* p = channel(c);
        for (uint32_t k = 0; k < frames; ++k)
            if (!(std::fabs(p[k]) <= level)) return false;
    }
    return true;
}

float SamplesChunk::energy() const
{
    // Summed over the frames of each channel, so that a view with stale padding
    // still measures right.
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        const float* p = channel(c);
        float e = 0;
        for (uint32_t k = 0; k < frames; ++k) e += p[k] * p[k];
        sum += e;
    }
    return sum;
}

float SamplesChunk::peak() const
{
    // The whole-storage shortcut is taken only without padding, which may hold stale values: 5
    // frames at stride 8 use the loop. There fmax passes over NaN samples.
    if (channels == channelCapacity && stride == frames) return samples.peak();
    float m = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        const float* p = channel(c);
        for (uint32_t k = 0; k < frames; ++k) m = std::fmax(m, std::fabs(p[k]));
    }
    return m;
}

} // namespace kelm
