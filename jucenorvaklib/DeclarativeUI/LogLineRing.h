// A bounded queue of text lines for many writers and one reader, without locks
// or allocation: each slot holds one line (cut to kLineBytes - 1 bytes) and a
// sequence number that tells writers and the reader whose turn it is. A line
// that finds the queue full is dropped and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Norvak::JuceNorvakLib {

template <size_t Slots = 1024, size_t LineBytes = 512>
class LogLineRing {
    static_assert((Slots & (Slots - 1)) == 0, "a power of two");

public:
    static constexpr size_t kSlots = Slots, kLineBytes = LineBytes;

    LogLineRing()
    {
        for (size_t i = 0; i < Slots; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Any thread. False (counted) when the queue is full.
    bool Push(std::string_view line) noexcept
    {
        size_t position = tail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[position & (Slots - 1)];
            const size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
            if (difference == 0) {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    const size_t n = line.size() < LineBytes - 1 ? line.size() : LineBytes - 1;
                    std::memcpy(slot.text, line.data(), n);
                    slot.length = n;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // The reader only: hands the next line to `take` (a view valid during the
    // call); false when none is ready.
    template <class Take>
    bool Pop(Take&& take)
    {
        Slot& slot = slots[head & (Slots - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != head + 1) return false;
        take(std::string_view(slot.text, slot.length));
        slot.sequence.store(head + Slots, std::memory_order_release);
        ++head;
        return true;
    }

    // Lines dropped since the last call.
    uint64_t TakeDropped() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<size_t> sequence{0};
        size_t length = 0;
        char text[LineBytes];
    };
    std::array<Slot, Slots> slots;
    alignas(64) std::atomic<size_t> tail{0};
    alignas(64) size_t head = 0;
    std::atomic<uint64_t> dropped{0};
};

} // namespace Norvak::JuceNorvakLib
