// Convolution of one or two channels with one segment of an impulse, as a stream.
//
// Direct mode is a plain FIR with no latency (for the short first segment). FFT
// mode is uniformly partitioned overlap-add convolution with a fixed transform
// size F: the segment is cut into P partitions of B = F/2 samples, each input
// block of B samples is transformed once and multiplied with every partition's
// spectrum, so an output block of B samples appears once its B input samples were
// pushed (latency B). Silent partitions and silent input blocks are neither
// transformed nor multiplied. With a one-channel impulse two input channels are
// packed into one transform (real and imaginary parts); with a two-channel impulse
// and two equal input channels one transform serves both.
//
// The caller pushes input, asks how much output is available, reads it through
// output() and consumes what it read. setImpulse (and reset) run off the audio
// thread: they size every queue for blocks of up to kMaxBlock samples per push, so
// that push, available, output, consume and padOutput then never allocate. An
// empty segment produces silence. Input samples that are not finite or smaller
// than 2^-54 in magnitude count as 0 in FFT mode.
#pragma once

#include <cstddef>

#include "processor/dsp/convolution/sample_queues.h"

namespace Norvak::dsp {

class ImpulseResponse;

// Zeroes floats whose magnitude is below 2^-54 and infinities and NaNs.
inline float flushValue(float v)
{
    union {
        float f;
        unsigned u;
    } bits{v};
    return ((((bits.u >> 23) & 0xffu) + 1u) & 0xffu) < 74u ? 0.0f : v;
}

class UniformConvolver {
public:
    static constexpr int kMaxBlock = 4096;

    UniformConvolver();
    UniformConvolver(const UniformConvolver&) = delete;
    UniformConvolver& operator=(const UniformConvolver&) = delete;

    // Prepares the segment [offset, offset + maxLength) of the impulse (maxLength
    // 0: to the end). fftSize > 0 fixes the transform size (a power of two, 32 to
    // 32768); otherwise the smallest power of two from 32 up that holds twice the
    // segment, at most 32768 (or at most -2 fftSize when fftSize <= -16). Returns
    // the latency: F/2, 0 in direct mode. On an allocation failure the segment is
    // left empty and ok() is false.
    int setImpulse(const ImpulseResponse& impulse, int fftSize, int offset, int maxLength, bool direct);
    void reset();
    // Channels may be null (all zeros), as may each pointer; n <= kMaxBlock.
    void push(const float* const* channels, int samples, int channelCount);
    // Computes blocks until `wanted` samples are queued on every channel or the
    // input runs out; returns what every channel holds (may exceed wanted).
    int available(int wanted);
    const float* output(int channel) const { return outputQueues_[channel].read(); }
    void consume(int samples);
    void padOutput(int samples, int channelCount);

    bool ok() const { return ok_; }
    bool direct() const { return fftSize_ == 0; }
    int fftSize() const { return fftSize_; }
    int segmentLength() const { return segmentLength_; }
    int partitionCount() const { return partitionCount_; }
    int impulseChannels() const { return impulseChannels_; }
    // Blocks computed with one transform for two channels (packed or shared).
    long long pairedBlocks() const { return pairedBlocks_; }
    long long transforms() const { return transforms_; }
    // Bytes held by spectra, histories and queues.
    std::size_t memoryBytes() const;

    // Used by PartitionedConvolver: where the segment starts (its output delay) and
    // how many zeros shift this stage's block boundaries.
    int stageOffset = 0;
    int stagger = 0;

private:
    bool allocate(int outputReserve);
    void resizeChannels(int n);
    void clearHistories();
    void pushDirect(int c, const float* input, int n);
    void computeBlock(int c, bool packed, bool canShare);
    bool emptySegment() const { return segmentLength_ == 0 || (fftSize_ > 0 && partitionCount_ == 0); }

    GrowBuffer impulseSpectra_[2];
    GrowBuffer impulseFlags_[2];
    int impulseChannels_ = 1;
    int fftSize_ = 0;
    int segmentLength_ = 0;
    int partitionCount_ = 0;
    int processChannels_ = -1;
    ByteQueue outputQueues_[2];
    ByteQueue directHistory_[2];
    BlockFifo inputFifos_[2];
    int historyPos_[2] = {0, 0};
    GrowBuffer inputSpectra_[2];
    GrowBuffer inputFlags_[2];
    GrowBuffer overlap_[2];
    GrowBuffer work_;
    // Consecutive most recent input blocks that were equal on both channels.
    int equalRun_ = 0;
    bool ok_ = true;
    long long pairedBlocks_ = 0;
    long long transforms_ = 0;
};

} // namespace Norvak::dsp
