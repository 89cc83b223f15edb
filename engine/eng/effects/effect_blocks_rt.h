// Real-time wrappers of the building blocks the insert effects own: the 4x
// oversampler, a multichannel delay line and a running sum. Each is an
// RtUpdatable whose Data (the storage) the owning effect rebuilds on the control
// side, inside its own prepareData, only when a size changes, and adopts on the
// audio thread in its adoptData, so the storage travels in the same hand-over
// transaction as the owner's Data. A rebuilt block starts from silence.
#pragma once

#include <cstdint>

#include "dsp/effect_delay_line.h"
#include "dsp/oversampler.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

class SamplesChunk;

class OversamplerX4_Rt : public RtUpdatable {
public:
    struct Data : Payload {
        int32_t factor = 1; // 1 or 4
        int32_t channelCount = 0;
        uint32_t maxFrames = 0; // base-rate frames one call may carry
        OversamplerX4 filter; // set up only for factor 4
        SimdVector interleavedBase, interleavedOver; // scratch of the audio thread
    };

    explicit OversamplerX4_Rt(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Control side, inside a transaction: publishes a new Data unless one was
    // published with the same three values. False when refused.
    bool update(int32_t channelCount, int32_t factor, uint32_t maxFrames);
    // Audio side: adopts a pending Data.
    void adoptPending() { adopt(1); }
    const Data* data() const { return static_cast<const Data*>(payload(0)); }
    // Audio side. down false: `in` (base rate) into `out` with four times the
    // frames; down true: back. Factor 1 copies. False (nothing written) without a
    // Data or when the blocks do not fit it.
    bool run(const SamplesChunk& in, SamplesChunk& out, bool down);
    // Audio side: the next run starts from a cleared filter history.
    void requestClear() { clearState_ = true; }

private:
    int32_t factor_ = -1, channels_ = -1;
    uint32_t maxFrames_ = 0;
    bool clearState_ = false;
};

// A delay line whose storage is a FrameRing.
class EffectDelayLine_Rt : public RtUpdatable {
public:
    struct Data : Payload {
        FrameRing ring;
    };

    explicit EffectDelayLine_Rt(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Control side, inside a transaction: builds and publishes silent storage
    // unless the pair equals the last one. The capacity must be a power of two.
    bool configure(int32_t channels, int32_t capacity);
    void adoptPending() { adopt(1); }
    // Audio side: the adopted storage, or null.
    FrameRing* ring() const
    {
        auto* d = static_cast<Data*>(payload(0));
        return d ? &d->ring : nullptr;
    }
    int32_t channels() const { return channels_; }
    int32_t capacity() const { return capacity_; }

private:
    int32_t channels_ = -1, capacity_ = -1;
};

class RunningSum_Rt : public RtUpdatable {
public:
    struct Data : Payload {
        RunningSum window;
    };

    explicit RunningSum_Rt(RtUpdateContext* context = nullptr) : RtUpdatable(context) {}

    // Control side, inside a transaction: a new window of max(n, 1) zeros unless
    // n equals the last length.
    bool setLength(int32_t n);
    void adoptPending() { adopt(1); }
    RunningSum* window() const
    {
        auto* d = static_cast<Data*>(payload(0));
        return d ? &d->window : nullptr;
    }

private:
    int32_t length_ = -1;
};

} // namespace kelm
