/*
 * Passes blocks computed ahead from a producer to a consumer through a ring of fixed slots. The
 * producer calls reserve, fills the returned slot and then calls publish; the consumer calls take,
 * or drop to skip a block. Each side moves its own index, and the atomic ready_ count tells them
 * which slots are filled.
 */
#include "eng/piano/precompute_queue.h"

#include <algorithm>

#include "bas/error.h"

namespace kelm {

void PrecomputeQueue::init(uint32_t maxFrames, float* storage)
{
    const size_t stride = storageFloats(maxFrames) / kSlots;
    for (SimdVector& s : slots_) s.release();
    // Without storage no block fits, so none is ever computed ahead.
    maxFrames_ = storage ? maxFrames : 0;
    if (storage)
        for (uint32_t i = 0; i < kSlots; ++i) slots_[i].borrow(maxFrames, storage + i * stride);
    reset(false);
}

bool PrecomputeQueue::take(float* out, uint32_t frames)
{
    if (ready_.load(std::memory_order_acquire) == 0) return false;
    const uint32_t slot = head_;
    // A block of another length is still consumed, but out stays unwritten and the caller gets
    // false.
    const bool fits = KELM_CHECK(frames_[slot] == frames);
    if (fits) std::copy(slots_[slot].data, slots_[slot].data + frames, out);
    head_ = (head_ + 1) % kSlots;
    ready_.fetch_sub(1, std::memory_order_release);
    return fits;
}

void PrecomputeQueue::drop()
{
    if (ready_.load(std::memory_order_acquire) == 0) return;
    head_ = (head_ + 1) % kSlots;
    ready_.fetch_sub(1, std::memory_order_release);
}

float* PrecomputeQueue::reserve(uint32_t frames)
{
    if (!active_.load(std::memory_order_acquire) || frames > maxFrames_ || reserved_) return nullptr;
    if (ready_.load(std::memory_order_acquire) >= kSlots) return nullptr;
    reserved_ = true;
    frames_[tail_] = frames;
    return slots_[tail_].data;
}

void PrecomputeQueue::publish()
{
    if (!KELM_CHECK(reserved_)) return;
    reserved_ = false;
    tail_ = (tail_ + 1) % kSlots;
    // The release makes the samples and frame count visible to a take that sees the new count.
    ready_.fetch_add(1, std::memory_order_release);
}

void PrecomputeQueue::reset(bool active)
{
    head_ = tail_ = 0;
    reserved_ = false;
    ready_.store(0, std::memory_order_release);
    active_.store(active, std::memory_order_release);
}

} // namespace kelm
