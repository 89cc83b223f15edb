/*
 * Passes samples through a ring that can be replaced while in use: the writer gives up at once
 * when the lock is taken, while the reader and a rate change sleep and try again.
 */
#include "NorvakProcessor/FeedbackStream.h"

#include <chrono>
#include <thread>

namespace Norvak::WrapperLib {

void FeedbackStreamBuffer::Lock()
{
    while (!TryLock())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FeedbackStreamBuffer::SetSampleRate(float rate)
{
    // The self-comparison turns away NaN, which equals nothing and would reach the size conversion
    // below.
    if (rate == rate_ || rate != rate)
        return;
    rate_ = rate;
    const size_t capacity = rate > 0.0f ? static_cast<size_t>(rate * 0.08f) : 0;
    std::unique_ptr<SpscRing<float>> fresh = capacity ? std::make_unique<SpscRing<float>>(capacity) : nullptr;
    // Locked just for the swap: the new ring is already built, and the old one is freed after
    // Unlock.
    Lock();
    ring_.swap(fresh);
    Unlock();
}

bool FeedbackStreamBuffer::Write(const float* samples, uint32_t count) noexcept
{
    if (!TryLock())
        return false;
    if (ring_)
        for (uint32_t i = 0; i < count && ring_->Push(samples[i]); ++i) {
        }
    Unlock();
    return true;
}

size_t FeedbackStreamBuffer::Read(float* out, size_t max)
{
    Lock();
    size_t n = 0;
    if (ring_)
        while (n < max && ring_->Pop(out[n]))
            ++n;
    Unlock();
    return n;
}

} // namespace Norvak::WrapperLib
