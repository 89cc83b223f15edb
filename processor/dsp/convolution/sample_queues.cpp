/*
 * Keeps queued floats in one contiguous aligned block, between a read position and a used
 * position. When GrowBuffer moves to another block it copies no more than its recorded size, so
 * append and compact resize it along with used_. Growing and compacting both move samples, so a
 * pointer from read or append must not be kept across a later append or consume.
 */
#include "processor/dsp/convolution/sample_queues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Norvak::dsp {

namespace {
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kMaxStep = 4u << 20;
} // namespace

GrowBuffer::~GrowBuffer() { std::free(data_); }

void GrowBuffer::release()
{
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool GrowBuffer::reallocate(std::size_t capacity)
{
    // aligned_alloc is given a multiple of the alignment: 100 bytes become 128.
    capacity = (capacity + kAlignment - 1) / kAlignment * kAlignment;
    void* fresh = std::aligned_alloc(kAlignment, capacity);
    // The old block is still in place here, so a failure loses nothing.
    if (!fresh) return false;
    if (data_) std::memcpy(fresh, data_, size_ < capacity ? size_ : capacity);
    std::free(data_);
    data_ = fresh;
    capacity_ = capacity;
    return true;
}

bool GrowBuffer::reserve(std::size_t bytes)
{
    if (bytes <= capacity_) return true;
    return reallocate(bytes);
}

void* GrowBuffer::resize(std::size_t bytes, bool shrink)
{
    if (bytes > capacity_) {
        // Grow by half again (within [granularity, 4 MiB]) so that a stream of
        // small appends reallocates rarely.
        std::size_t step = bytes / 2;
        // With a granularity of 4096, a request for 10000 bytes adds a step of 5000 and ends up,
        // after rounding, with 15040.
        if (step < granularity_) step = granularity_;
        if (step > kMaxStep) step = kMaxStep;
        if (!reallocate(bytes + step)) return nullptr;
    } else if (shrink && bytes < capacity_ / 2 && capacity_ > 4 * granularity_) {
        if (bytes == 0) {
            release();
            return nullptr;
        }
        reallocate(bytes); // on failure the larger store simply stays
    }
    size_ = bytes;
    return bytes ? data_ : nullptr;
}

bool ByteQueue::reserve(int samples)
{
    return samples <= 0 || buffer_.reserve(std::size_t(samples) * sizeof(float));
}

void ByteQueue::compact()
{
    if (read_ == 0) return;
    float* d = buffer_.as<float>();
    // memmove, because the old and new places can overlap when append compacts with only a few
    // samples read.
    std::memmove(d, d + read_, (used_ - read_) * sizeof(float));
    used_ -= read_;
    read_ = 0;
    buffer_.resize(used_ * sizeof(float));
}

float* ByteQueue::append(const float* source, int n)
{
    if (n <= 0) return buffer_.as<float>() + used_;
    if (read_ == used_) used_ = read_ = 0;
    const std::size_t need = (used_ + std::size_t(n)) * sizeof(float);
    // Room already read is reclaimed before the store grows, which spares a reserved stream an
    // allocation. compact changes used_, so the size is worked out again below.
    if (need > buffer_.capacity() && read_ > 0) compact();
    if (!buffer_.resize((used_ + std::size_t(n)) * sizeof(float))) return nullptr;
    float* region = buffer_.as<float>() + used_;
    if (source)
        std::memcpy(region, source, std::size_t(n) * sizeof(float));
    else
        std::memset(region, 0, std::size_t(n) * sizeof(float));
    used_ += std::size_t(n);
    return region;
}

void ByteQueue::consume(int n)
{
    if (n <= 0) return;
    // read_ may run past used_ here; the test below then simply empties the queue.
    read_ += std::size_t(n);
    if (read_ >= used_) {
        used_ = read_ = 0;
        buffer_.resize(0);
    } else if (read_ > used_ / 2) {
        compact();
    }
}

bool BlockFifo::copyOut(int offset, float* destination, int n) const
{
    if (offset < 0 || n < 0 || offset + n > size()) return false;
    std::memcpy(destination, read() + offset, std::size_t(n) * sizeof(float));
    return true;
}

bool BlockFifo::differsFrom(int offset, const float* samples, int n) const
{
    if (offset < 0 || offset + n > size()) return true;
    const float* q = read() + offset;
    // The negated comparison makes a NaN on either side count as a difference.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(double(q[i]) - double(samples[i])) <= 1e-12)) return true;
    return false;
}

} // namespace Norvak::dsp
