// Parameter changes crossing threads without a lock.
//
// TransferRing: one producer thread and one consumer thread; a push into a full ring
// is refused. ParameterTransfer: changes for one consumer from one or more producing
// threads. Each producer has a ring of its own (drained in a fixed order), and every
// parameter has a slot holding the latest value pushed from any of them: when a ring
// is full the change still lands in its slot, and the consumer, told of the
// overflow, takes every slot changed since as a last change, so the consumer always
// ends with the latest value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Fennick {

constexpr int32_t kAfterLastPoint = -1;

struct ParameterChange {
    uint32_t id = 0;
    double value = 0.0;
    int32_t offset = 0;
};

class TransferRing {
public:
    TransferRing() = default;
    explicit TransferRing(size_t size) : items_(size) {}
    // Before any push or drain.
    void Resize(size_t size) { items_.assign(size, ParameterChange{}); }
    size_t Size() const { return items_.size(); }
    // Producer side. False when full (or sized 0).
    bool Push(const ParameterChange& change)
    {
        const size_t size = items_.size();
        if (size == 0)
            return false;
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t next = write + 1 == size ? 0 : write + 1;
        if (next == read_.load(std::memory_order_acquire))
            return false;
        items_[write] = change;
        write_.store(next, std::memory_order_release);
        return true;
    }
    // Consumer side.
    template <class F>
    void Drain(F&& f)
    {
        const size_t size = items_.size();
        size_t read = read_.load(std::memory_order_relaxed);
        const size_t write = write_.load(std::memory_order_acquire);
        while (read != write) {
            f(items_[read]);
            read = read + 1 == size ? 0 : read + 1;
        }
        read_.store(read, std::memory_order_release);
    }
    bool Empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

private:
    std::vector<ParameterChange> items_;
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
};

class ParameterTransfer {
public:
    // The producing threads of the processor-bound transfer, in the order drained.
    enum Producer { kHost = 0,
        kEditor = 1,
        kProducers = 2 };

    // Identifiers 0 .. parameters - 1 have slots; rings of ringSize slots (ringSize - 1
    // changes wait at most).
    ParameterTransfer(size_t parameters, size_t ringSize, size_t producers = kProducers);

    bool Allocated() const { return count_ > 0; }
    size_t Parameters() const { return count_; }
    // Producer side (each producer from its one thread). False when the ring was full
    // (the value is then still delivered through its slot).
    bool Push(size_t producer, const ParameterChange& change);
    // Consumer side: every change in ring order, then, after an overflow, the latest
    // value of each parameter changed since, with offset -1: after every point the
    // parameter already has in the block.
    template <class F>
    void Drain(F&& emit)
    {
        for (size_t p = 0; p < producers_; ++p)
            rings_[p].Drain([&](const ParameterChange& c) { emit(c); });
        if (overflow_.exchange(false, std::memory_order_acq_rel))
            for (uint32_t id = 0; id < count_; ++id)
                if (slots_[id].dirty.exchange(false, std::memory_order_acq_rel))
                    emit(ParameterChange{id, slots_[id].value.load(std::memory_order_acquire), kAfterLastPoint});
    }
    // Forgets the pending latest values (a restored state replaces them).
    void ForgetLatest();

private:
    struct Slot {
        std::atomic<double> value{0.0};
        std::atomic<bool> dirty{false};
    };
    std::unique_ptr<Slot[]> slots_;
    size_t count_ = 0;
    std::unique_ptr<TransferRing[]> rings_;
    size_t producers_;
    std::atomic<bool> overflow_{false};
};

} // namespace Fennick
