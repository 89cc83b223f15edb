// Storage the convolvers stream samples through.
//
// GrowBuffer is a 64-byte aligned byte store that grows in large steps and never
// shrinks unless asked. ByteQueue is a queue of float samples on a GrowBuffer:
// appends go to the end, reads come from the front, and the unread samples move
// back to the front when the read position passes half the store, so steady
// streaming reuses the same storage. BlockFifo is the input queue of a convolver:
// a ByteQueue that can also be read at an offset and compared with a buffer.
//
// Real-time use: reserve() the capacity a stream needs beforehand (off the audio
// thread); then append and consume never allocate. An append that does not fit
// grows the store (an allocation); when that fails it returns null, the queue is
// unchanged and the caller skips the samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak::dsp {

class GrowBuffer {
public:
    explicit GrowBuffer(std::size_t granularity = 4096)
        : granularity_(granularity < 64 ? 64 : granularity) {}
    ~GrowBuffer();
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    // Sets the used size in bytes and returns the data, or null when the size is
    // 0 or the store cannot take it (then nothing changes). The leading bytes are
    // kept; bytes beyond the old size are not cleared. With `shrink` the store is
    // given back when the size falls well below the allocation.
    void* resize(std::size_t bytes, bool shrink = false);
    // Makes room for `bytes` without changing the used size. False on failure.
    bool reserve(std::size_t bytes);
    void release();

    void* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    template <class T>
    T* as() const { return static_cast<T*>(data_); }

private:
    bool reallocate(std::size_t capacity);

    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t granularity_;
};

class ByteQueue {
public:
    // Appends n samples (zeros when `source` is null) and returns the new region,
    // or null when the store cannot grow.
    float* append(const float* source, int n);
    // Drops n samples from the front (at most what is queued).
    void consume(int n);
    void clear() { used_ = read_ = 0; }
    // Capacity for `samples` queued samples without growing.
    bool reserve(int samples);
    void release()
    {
        clear();
        buffer_.release();
    }

    int size() const { return static_cast<int>(used_ - read_); }
    std::size_t capacity() const { return buffer_.capacity(); }
    const float* read() const { return buffer_.as<float>() + read_; }
    float* readMutable() { return buffer_.as<float>() + read_; }

private:
    void compact();

    GrowBuffer buffer_;
    std::size_t used_ = 0; // samples
    std::size_t read_ = 0; // samples
};

class BlockFifo : public ByteQueue {
public:
    // Copies n samples starting `offset` samples after the front; false when fewer
    // are queued.
    bool copyOut(int offset, float* destination, int n) const;
    // False only when n samples are queued from `offset` on and each differs from
    // the buffer by at most 1e-12.
    bool differsFrom(int offset, const float* samples, int n) const;
    void advance(int n) { consume(n); }
};

} // namespace Norvak::dsp
