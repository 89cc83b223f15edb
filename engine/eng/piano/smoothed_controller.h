// A control value set once per block (the sustain pedal) turned into a smooth
// per-sample signal: the stepwise target is filtered by a Gaussian window of a
// configurable length (ends at 1/1000 of the centre), then held at its peak and
// released by at most a fixed factor per sample. A rising step follows the
// cumulative Gaussian sample for sample; a falling one never drops faster than
// the release factor.
//
// configure (control side, inside the context's transaction) publishes new
// weights when the configuration changed; the audio side adopts them with
// adoptPayload between fetchUpdate and releaseUpdate, sets the target and runs
// process once per block, then reads output(). The window length is rounded up
// to a multiple of 8 samples and is at least 8. Nothing on the audio side
// allocates, locks or throws.
#pragma once

#include <cstdint>

#include "dsp/interleaved_sample_data.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

class SmoothedControler : public RtUpdatable {
public:
    struct Data : RtUpdatable::Payload {
        SimdVector weights; // blockLength x (W + 2)
        SimdVector history; // W + 2 targets, newest first
        InterleavedSampleData output; // one channel, blockLength frames
        float releaseFactor = 0.0f;
        uint32_t blockLength = 0;
        uint32_t windowBlocks = 0; // W
    };

    explicit SmoothedControler(RtUpdateContext* context = nullptr);

    // Control side. windowLength in samples (rounded up to a multiple of 8, at
    // least 8); blockLength: frames per block (above 0); releaseFactor is kept
    // at most 0.999999.
    bool configure(float releaseFactor, uint32_t windowLength, uint32_t blockLength);

    // Audio side.
    void adoptPayload();
    void setTarget(float v)
    {
        if (v != target) {
            target = v;
            steady = false;
        }
    }
    bool process(uint32_t frames);
    // The current block's samples (null before the first payload).
    const float* output() const;

    uint32_t windowLength = 0;
    uint32_t blockLength = 0;
    float releaseFactor = 0.0f;
    float target = 0.0f;
    float value = 0.0f;
    bool steady = false;
    bool outputFilled = false;
    bool resetPending = false;
};

} // namespace kelm
