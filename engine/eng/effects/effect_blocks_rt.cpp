/*
 * Builds storage for the effects' oversampler, delay line and running sum on the control side, and
 * runs the oversampler on the audio side. Each builder returns early when its sizes match the last
 * accepted ones; otherwise it fills a new Data and publishes it through setPayload. The audio
 * thread works on the adopted payload only, so a new size takes effect after adoption.
 */
#include "eng/effects/effect_blocks_rt.h"

#include <algorithm>

#include "dsp/samples_chunk.h"

namespace kelm {

bool OversamplerX4_Rt::update(int32_t channelCount, int32_t factor, uint32_t maxFrames)
{
    if (factor == factor_ && channelCount == channels_ && maxFrames == maxFrames_ && lastPayload()) return true;
    auto* d = new Data;
    d->factor = factor;
    d->channelCount = std::max(channelCount, 0);
    d->maxFrames = maxFrames;
    // Other factors need no filter or scratch, as run then only copies. For 2 channels and 256
    // frames the buffers hold 512 and 2048 samples.
    if (factor == 4) {
        d->filter.setup(uint32_t(d->channelCount));
        d->interleavedBase.resize(size_t(d->channelCount) * maxFrames);
        d->interleavedOver.resize(size_t(d->channelCount) * maxFrames * 4);
    }
    if (!setPayload(d)) return false;
    factor_ = factor;
    channels_ = channelCount;
    maxFrames_ = maxFrames;
    return true;
}

bool OversamplerX4_Rt::run(const SamplesChunk& in, SamplesChunk& out, bool down)
{
    auto* d = static_cast<Data*>(payload(0));
    if (!d || in.channels != out.channels || in.channels != uint32_t(d->channelCount)) return false;
    const uint32_t nc = in.channels;
    if (d->factor != 4) {
        if (in.frames != out.frames) return false;
        for (uint32_t c = 0; c < nc; ++c) std::copy_n(in.channel(c), in.frames, out.channel(c));
        return true;
    }
    // Both directions are checked against the base-rate count: 256 base frames must pair with
    // exactly 1024 at the high rate.
    const uint32_t base = down ? out.frames : in.frames;
    const uint32_t over = down ? in.frames : out.frames;
    if (over != 4 * base || base > d->maxFrames) return false;
    // The request stays pending until a 4x run passes the checks above, so a refused call does not
    // lose it.
    if (clearState_) {
        d->filter.clear();
        clearState_ = false;
    }
    float* src = down ? d->interleavedOver.data : d->interleavedBase.data;
    float* dst = down ? d->interleavedBase.data : d->interleavedOver.data;
    for (uint32_t c = 0; c < nc; ++c) {
        const float* p = in.channel(c);
        // The filter works on interleaved frames: with 2 channels, frame 3 of channel 1 goes to
        // index 7.
        for (uint32_t f = 0; f < in.frames; ++f) src[size_t(f) * nc + c] = p[f];
    }
    d->filter.process(src, dst, base, down);
    for (uint32_t c = 0; c < nc; ++c) {
        float* p = out.channel(c);
        for (uint32_t f = 0; f < out.frames; ++f) p[f] = dst[size_t(f) * nc + c];
    }
    return true;
}

bool EffectDelayLine_Rt::configure(int32_t channels, int32_t capacity)
{
    if (channels == channels_ && capacity == capacity_ && lastPayload()) return true;
    if (!KELM_CHECK(channels >= 0 && FrameRing::isPowerOfTwo(uint32_t(capacity)))) return false;
    auto* d = new Data;
    d->ring.configure(uint32_t(channels), uint32_t(capacity));
    if (!setPayload(d)) return false;
    channels_ = channels;
    capacity_ = capacity;
    return true;
}

bool RunningSum_Rt::setLength(int32_t n)
{
    if (n == length_ && lastPayload()) return true;
    auto* d = new Data;
    d->window.setLength(n < 1 ? 1u : uint32_t(n));
    if (!setPayload(d)) return false;
    // Keeps n as asked for, not the raised length, so a repeated call with 0 matches and does not
    // rebuild the one-sample window.
    length_ = n;
    return true;
}

} // namespace kelm
