#pragma once

#include "NorvakProcessor/SpscRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Norvak::WrapperLib {

// One stream of samples from a processor to the editor's displays: 80 ms of
// samples at the stream's rate. One writer (the audio thread), one reader (the
// editor); the lock bit keeps the reader and a new ring apart, and the audio thread
// only tries it.
class FeedbackStreamBuffer {
public:
    FeedbackStreamBuffer() = default;
    FeedbackStreamBuffer(const FeedbackStreamBuffer&) = delete;
    FeedbackStreamBuffer& operator=(const FeedbackStreamBuffer&) = delete;

    // Message thread: a new ring for `rate` (pending samples are dropped).
    void SetSampleRate(float rate);
    float SampleRate() const { return rate_; }
    size_t Capacity() const { return ring_ ? ring_->Capacity() : 0; }
    // Audio thread: writes what fits; false when the ring was being replaced.
    bool Write(const float* samples, uint32_t count) noexcept;
    // Reader: takes every available sample into `out` (at most `max`).
    size_t Read(float* out, size_t max);

private:
    bool TryLock() noexcept { return (lock_.fetch_or(1, std::memory_order_acquire) & 1) == 0; }
    void Lock();
    void Unlock() noexcept { lock_.store(0, std::memory_order_release); }

    std::atomic<int32_t> lock_{0};
    std::unique_ptr<SpscRing<float>> ring_;
    float rate_ = 0.0f;
};

} // namespace Norvak::WrapperLib
