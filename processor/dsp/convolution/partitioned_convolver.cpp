/*
 * Cuts an impulse into stages, feeds every stage the same input and sums their outputs sample by
 * sample. setImpulse must come before push, and the first push after setImpulse or reset primes
 * the stages with silence. available moves the samples that all stages have ready into
 * outputQueues_, where output reads them and consume drops them.
 */
#include "processor/dsp/convolution/partitioned_convolver.h"

#include <algorithm>
#include <cstdlib>

#include "processor/dsp/convolution/complex_fft.h"
#include "processor/dsp/convolution/impulse_response.h"

namespace Norvak::dsp {

int PartitionedConvolver::setImpulse(const ImpulseResponse& impulse, int maxTransformArgument, int limit)
{
    stages_.clear();
    needSilence_ = true;
    int largest = 2 * std::abs(maxTransformArgument);
    if (largest == 0 || largest > ComplexFft::kMaxSize) largest = ComplexFft::kMaxSize;

    int remaining = impulse.length();
    if (limit > 0 && limit < remaining) remaining = limit;
    int offset = 0, transform = 64, segment = 64;
    // The do loop gives even an empty impulse one stage, of length 0, so push can count on a last
    // stage. With largest = 2048, an impulse of 8192 samples is cut into 64, 192, 768 and 7168,
    // with transforms of 64, 128, 512 and 2048.
    do {
        const int k = stages_.empty() ? 2 : 3;
        // A short rest joins this stage instead of making a small one of its own: 100 samples are
        // within 2 * 64, so the first stage takes them all.
        if (k * segment >= remaining) segment = remaining;
        if (transform >= largest) {
            segment = remaining;
            transform = largest;
        }
        auto stage = std::make_unique<UniformConvolver>();
        stage->setImpulse(impulse, transform, offset, std::max(segment, 0), offset == 0);
        stage->stageOffset = offset;
        stages_.push_back(std::move(stage));
        remaining -= segment;
        offset += segment;
        segment = 3 * offset;
        transform = 2 * offset;
    } while (remaining > 0);

    const int reserve = 2 * (2 * UniformConvolver::kMaxBlock) + UniformConvolver::kMaxBlock;
    for (ByteQueue& q : outputQueues_) q.reserve(reserve);
    reset();
    return 0;
}

bool PartitionedConvolver::ok() const
{
    return std::all_of(stages_.begin(), stages_.end(), [](const auto& s) { return s->ok(); });
}

std::size_t PartitionedConvolver::memoryBytes() const
{
    std::size_t bytes = outputQueues_[0].capacity() + outputQueues_[1].capacity();
    for (const auto& s : stages_) bytes += s->memoryBytes();
    return bytes;
}

void PartitionedConvolver::reset()
{
    for (auto& s : stages_) s->reset();
    for (ByteQueue& q : outputQueues_) q.clear();
    // The stages have lost their stagger zeros and output padding, so the next push must supply
    // them again.
    needSilence_ = true;
}

void PartitionedConvolver::push(const float* const* channels, int samples, int channelCount)
{
    channelCount_ = std::clamp(channelCount, 1, 2);
    if (needSilence_) {
        needSilence_ = false;
        const std::size_t last = stages_.size() - 1;
        for (std::size_t i = 0; i < stages_.size(); ++i) {
            UniformConvolver& s = *stages_[i];
            s.stagger = i == 0 || i == last ? 0 : s.fftSize() / 8;
            s.push(nullptr, s.stagger, channelCount_);
            // Each stage's output is delayed to where its segment starts.
            s.padOutput(s.stageOffset, channelCount_);
        }
    }
    for (auto& s : stages_) s->push(channels, samples, channelCount_);
}

int PartitionedConvolver::available(int wanted)
{
    int n = wanted;
    // Summing needs the same samples from every stage, so the slowest one sets n, not counting its
    // stagger zeros.
    for (auto& s : stages_) n = std::min(n, s->available(wanted + s->stagger) - s->stagger);
    if (n > 0) {
        for (int c = 0; c < channelCount_; ++c) {
            // Appended as zeros so that each stage can be added in turn.
            float* out = outputQueues_[c].append(nullptr, n);
            if (!out) return 0;
        }
        for (auto& s : stages_) {
            // The stagger is dropped once, with the first output; from then on the stages line up.
            if (s->stagger > 0) {
                s->consume(s->stagger);
                s->stagger = 0;
            }
            for (int c = 0; c < channelCount_; ++c) {
                float* out = outputQueues_[c].readMutable() + outputQueues_[c].size() - n;
                const float* in = s->output(c);
                for (int t = 0; t < n; ++t) out[t] += in[t];
            }
            s->consume(n);
        }
    }
    return std::min(wanted, outputQueues_[0].size());
}

void PartitionedConvolver::consume(int samples)
{
    for (ByteQueue& q : outputQueues_) q.consume(std::min(samples, q.size()));
}

} // namespace Norvak::dsp
