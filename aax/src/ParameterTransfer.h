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
#include <type_traits>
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
    // Before any push or drain.
    void Resize(size_t size) { items_.assign(size, Item{}); }
    size_t Size() const { return items_.size(); }
    // Producer side. False when full (or sized 0).
    bool Push(const ParameterChange& change, uint64_t sequence = 0)
    {
        const size_t size = items_.size();
        if (size == 0)
            return false;
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t next = write + 1 == size ? 0 : write + 1;
        if (next == read_.load(std::memory_order_acquire))
            return false;
        items_[write] = {change, sequence};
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
            if constexpr (std::is_invocable_v<F, const ParameterChange&, uint64_t>)
                f(items_[read].change, items_[read].sequence);
            else
                f(items_[read].change);
            read = read + 1 == size ? 0 : read + 1;
        }
        read_.store(read, std::memory_order_release);
    }
    bool Empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

private:
    struct Item {
        ParameterChange change;
        uint64_t sequence = 0;
    };
    std::vector<Item> items_;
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
    // value of each parameter not delivered yet, with offset kAfterLastPoint (after
    // every point the parameter already has in the block). A change older than one
    // already delivered is skipped, so each parameter ends on its latest value.
    template <class F>
    void Drain(F&& emit)
    {
        for (size_t p = 0; p < producers_; ++p) {
            uint64_t* delivered = delivered_.get() + p * count_;
            rings_[p].Drain([&](const ParameterChange& c, uint64_t sequence) {
                if (c.id < count_) {
                    if (sequence <= delivered[c.id])
                        return;
                    delivered[c.id] = sequence;
                }
                emit(c);
            });
            if (!overflow_[p].exchange(false, std::memory_order_acq_rel))
                continue;
            Slot* slots = slots_.get() + p * count_;
            for (uint32_t id = 0; id < count_; ++id) {
                double value = 0.0;
                uint64_t sequence = 0;
                if (!slots[id].Read(value, sequence)) {
                    overflow_[p].store(true, std::memory_order_release); // being written: next time
                    continue;
                }
                if (sequence > delivered[id]) {
                    delivered[id] = sequence;
                    emit(ParameterChange{id, value, kAfterLastPoint});
                }
            }
        }
    }

private:
    // One producer's latest value of one parameter and its sequence number, written
    // by that producer only, read consistently by the consumer (a sequence lock).
    struct Slot {
        std::atomic<uint32_t> guard{0};
        std::atomic<double> value{0.0};
        std::atomic<uint64_t> sequence{0};
        // Sequentially consistent throughout: a reader that sees any part of a write
        // sees the guard odd or changed on its second look.
        void Write(double v, uint64_t s)
        {
            const uint32_t g = guard.load(std::memory_order_relaxed);
            guard.store(g + 1);
            value.store(v);
            sequence.store(s);
            guard.store(g + 2);
        }
        bool Read(double& v, uint64_t& s) const
        {
            for (int attempt = 0; attempt < 4; ++attempt) {
                const uint32_t before = guard.load();
                if (before & 1)
                    continue;
                v = value.load();
                s = sequence.load();
                if (guard.load() == before)
                    return true;
            }
            return false;
        }
    };

    size_t count_;
    size_t producers_;
    std::unique_ptr<TransferRing[]> rings_;
    std::unique_ptr<Slot[]> slots_; // producer-major
    std::unique_ptr<std::atomic<bool>[]> overflow_;
    std::unique_ptr<uint64_t[]> sequences_; // per producer, its own
    std::unique_ptr<uint64_t[]> delivered_; // consumer's: last sequence delivered, producer-major
};

} // namespace Fennick
