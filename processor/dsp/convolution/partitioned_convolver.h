// Zero-latency convolution with a long impulse: the impulse is cut into segments
// of growing size, each convolved by one UniformConvolver stage. The first 64
// samples run as a direct FIR; every later stage uses blocks as long as the part of
// the impulse before it, so its output is ready before it is due, and its output is
// delayed to where its segment starts. Stages other than the first and last start
// with a few zeros (their stagger) so that their transforms fall into different
// calls.
//
// setImpulse runs off the audio thread and sizes everything for pushes of up to
// UniformConvolver::kMaxBlock samples; push, available, output and consume never
// allocate. An empty impulse produces silence.
#pragma once

#include <memory>
#include <vector>

#include "processor/dsp/convolution/sample_queues.h"
#include "processor/dsp/convolution/uniform_convolver.h"

namespace Norvak::dsp {

class ImpulseResponse;

class PartitionedConvolver {
public:
    // Uses the first `limit` samples (all when limit <= 0 or beyond the end); the
    // largest transform is 2 |maxTransformArgument| (32768 when that is 0 or more).
    // Returns the latency, 0.
    int setImpulse(const ImpulseResponse& impulse, int maxTransformArgument, int limit);
    void reset();
    void push(const float* const* channels, int samples, int channelCount);
    int available(int wanted);
    const float* output(int channel) const { return outputQueues_[channel].read(); }
    void consume(int samples);

    bool ok() const;
    std::size_t memoryBytes() const;
    int stageCount() const { return static_cast<int>(stages_.size()); }
    const UniformConvolver& stage(int i) const { return *stages_[std::size_t(i)]; }

private:
    std::vector<std::unique_ptr<UniformConvolver>> stages_;
    ByteQueue outputQueues_[2];
    int channelCount_ = 2;
    bool needSilence_ = true;
};

} // namespace Norvak::dsp
