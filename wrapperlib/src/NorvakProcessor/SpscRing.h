// A lock-free ring between exactly one producer thread and one consumer thread.
//
// Capacity N is fixed at construction and stored as N + 1 slots, one of which always
// stays empty. The producer stores an element and then publishes the write index
// with release ordering; the consumer reads the write index with acquire ordering
// before it takes the element (and the reverse for the read index), so an element
// is always complete when the other side sees it. The two indices lie on separate
// cache lines. Push and Pop never allocate, lock or wait: a full ring refuses the
// push, an empty one the pop. Debug builds check that every push comes from one
// thread and every pop from one thread (Rebind() forgets the threads seen so far,
// for a ring handed to new threads while neither side runs).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <thread>

namespace Norvak::WrapperLib {

template <class T>
class SpscRing {
public:
    explicit SpscRing(size_t capacity)
        : slots_(capacity + 1), items_(std::make_unique<T[]>(capacity + 1))
    {
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    size_t Capacity() const noexcept { return slots_ - 1; }

    // Producer side. False when the ring is full.
    bool Push(const T& item) noexcept
    {
        CheckThread(producer_);
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t next = write + 1 == slots_ ? 0 : write + 1;
        if (next == read_.load(std::memory_order_acquire))
            return false;
        items_[write] = item;
        write_.store(next, std::memory_order_release);
        return true;
    }
    // Free slots as the producer sees them.
    size_t FreeSpace() const noexcept
    {
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t read = read_.load(std::memory_order_acquire);
        return Capacity() - (write >= read ? write - read : write + slots_ - read);
    }

    // Consumer side. False when the ring is empty.
    bool Pop(T& out) noexcept
    {
        CheckThread(consumer_);
        const size_t read = read_.load(std::memory_order_relaxed);
        if (read == write_.load(std::memory_order_acquire))
            return false;
        out = items_[read];
        read_.store(read + 1 == slots_ ? 0 : read + 1, std::memory_order_release);
        return true;
    }
    bool Empty() const noexcept
    {
        return read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_acquire);
    }

    void Rebind() noexcept
    {
#ifndef NDEBUG
        producer_ = std::thread::id();
        consumer_ = std::thread::id();
#endif
    }

private:
#ifndef NDEBUG
    static void CheckThread(std::thread::id& owner) noexcept
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner == std::thread::id())
            owner = self;
        assert(owner == self && "a single-producer single-consumer ring was used from a second thread");
    }
    std::thread::id producer_;
    std::thread::id consumer_;
#else
    static void CheckThread(int) noexcept
    {}
    static constexpr int producer_ = 0;
    static constexpr int consumer_ = 0;
#endif
    const size_t slots_;
    std::unique_ptr<T[]> items_;
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
    char pad_[64 - sizeof(std::atomic<size_t>)] = {};
};

} // namespace Norvak::WrapperLib
