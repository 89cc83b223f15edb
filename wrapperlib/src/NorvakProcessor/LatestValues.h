// The newest value of each parameter the audio thread reports to the message
// thread: a value cell and a changed mark per parameter, never a queue. However
// many values a parameter is given between two takes, the take finds the newest,
// and nothing depends on how long the message thread leaves the table alone (a
// VST2 host with no editor takes it only when it saves).
//
// Each cell holds its parameter's id and one 64-bit word: the value's bits, the
// order in which the audio thread wrote it, the processor slot it came from and
// what kind of value it is (none: taken, or never given). The audio thread writes
// the whole word at once; the message thread takes it with a compare-exchange that
// clears the kind only if nothing newer was written in between, so a value written
// during a take is found by the next one, never lost, and an older one never
// replaces it. Ids find their cell by open addressing over a fixed capacity; a cell
// once given an id keeps it. A table full of other ids refuses a new one (the
// caller reports it): the capacity bounds the parameters, not the values.
//
// Set and Withdraw: one audio thread. Take: one message thread. Neither allocates,
// locks or waits, except Take's growing of its output list (message thread).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Norvak::WrapperLib {

class LatestValues {
public:
    enum class Kind : uint8_t {
        kNone = 0, // taken, or never given
        kPlain = 1, // a value sent to the controller as it is (notes, programs, meters)
        kProcessor = 2, // a processor's value, scaled back to the parameter's first
        kLearned = 3, // a MIDI controller's helper gave it its target
    };
    struct Taken {
        uint32_t id = 0;
        Kind kind = Kind::kNone;
        uint32_t slot = 0;
        float value = 0.0f;
    };

    // `capacity` is rounded up to a power of two.
    explicit LatestValues(uint32_t capacity) : size_(RoundUp(capacity)), cells_(std::make_unique<Cell[]>(size_))
    {
        for (uint32_t i = 0; i < size_; ++i)
            cells_[i].id.store(kNoId, std::memory_order_relaxed);
    }
    LatestValues(const LatestValues&) = delete;
    LatestValues& operator=(const LatestValues&) = delete;

    uint32_t Capacity() const noexcept { return size_; }

    // Audio thread: `value` is parameter `id`'s newest; false when the table holds
    // as many other ids as it can.
    bool Set(uint32_t id, Kind kind, uint32_t slot, float value) noexcept
    {
        Cell* cell = Find(id, true);
        if (!cell)
            return false;
        const uint32_t order = order_.load(std::memory_order_relaxed) + 1;
        order_.store(order, std::memory_order_relaxed);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        cell->word.store(Pack(bits, order, slot, kind), std::memory_order_release);
        return true;
    }

    // Audio thread: parameter `id` took a value from elsewhere that is newer than
    // any it was given here (the host's own): what waits for the message thread
    // would be older, and is withdrawn.
    void Withdraw(uint32_t id) noexcept
    {
        uint64_t word = 0;
        if (Cell* cell = Find(id, false))
            Clear(*cell, word);
    }

    // Message thread: the values of processor slot `slot` that wait are dropped
    // (its processor is replaced).
    void Drop(uint32_t slot)
    {
        uint64_t word = 0;
        for (uint32_t i = 0; i < size_; ++i)
            if (cells_[i].id.load(std::memory_order_acquire) != kNoId)
                Clear(cells_[i], word, slot);
    }

    // Message thread: every value given since the last take, one per parameter,
    // into `out` (cleared first), in the order the audio thread gave them.
    void Take(std::vector<Taken>& out)
    {
        out.clear();
        aged_.clear();
        const uint32_t now = order_.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < size_; ++i) {
            Cell& cell = cells_[i];
            const uint32_t id = cell.id.load(std::memory_order_acquire);
            if (id == kNoId)
                continue;
            uint64_t word = 0;
            if (Clear(cell, word)) {
                const uint32_t bits = static_cast<uint32_t>(word >> kValueShift);
                Taken taken{id, KindOf(word), static_cast<uint32_t>((word >> kSlotShift) & kSlotMask), 0.0f};
                std::memcpy(&taken.value, &bits, sizeof bits);
                // How long ago it was written, in writes (the order wraps).
                aged_.push_back({(now - static_cast<uint32_t>(word >> kOrderShift)) & kOrderMask, taken});
            }
        }
        std::sort(aged_.begin(), aged_.end(), [](const Aged& a, const Aged& b) { return a.age > b.age; });
        for (const Aged& a : aged_)
            out.push_back(a.taken);
    }

private:
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;
    static constexpr uint64_t kKindMask = 3u;
    static constexpr uint32_t kSlotShift = 2;
    static constexpr uint64_t kSlotMask = 3u;
    // The word: kind in bits 0-1, slot in 2-3, the value's bits in 4-35, the order in 36-63.
    static constexpr uint32_t kValueShift = 4;
    static constexpr uint32_t kOrderShift = 36;
    static constexpr uint32_t kOrderMask = (1u << 28) - 1;

    struct Cell {
        std::atomic<uint32_t> id;
        std::atomic<uint64_t> word{0};
    };

    static uint32_t RoundUp(uint32_t n)
    {
        uint32_t size = 1;
        while (size < n)
            size <<= 1;
        return size;
    }
    static Kind KindOf(uint64_t word) noexcept { return static_cast<Kind>(word & kKindMask); }
    static uint64_t Pack(uint32_t bits, uint32_t order, uint32_t slot, Kind kind) noexcept
    {
        return (uint64_t(order & kOrderMask) << kOrderShift) | (uint64_t(bits) << kValueShift) |
            (uint64_t(slot & kSlotMask) << kSlotShift) | uint64_t(kind);
    }

    // Marks the cell's value taken unless a newer one replaced it in between (then
    // that one is); true with the value taken in `word`. With `slot` below 4, only a
    // value of that slot.
    static bool Clear(Cell& cell, uint64_t& word, uint32_t slot = 4) noexcept
    {
        word = cell.word.load(std::memory_order_acquire);
        while (KindOf(word) != Kind::kNone && (slot > kSlotMask || ((word >> kSlotShift) & kSlotMask) == slot))
            if (cell.word.compare_exchange_weak(word, word & ~kKindMask, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
        return false;
    }

    Cell* Find(uint32_t id, bool add) noexcept
    {
        uint32_t i = (id * 2654435761u) & (size_ - 1);
        for (uint32_t probes = 0; probes < size_; ++probes, i = (i + 1) & (size_ - 1)) {
            const uint32_t held = cells_[i].id.load(std::memory_order_relaxed);
            if (held == id)
                return &cells_[i];
            if (held != kNoId)
                continue;
            if (!add)
                return nullptr;
            cells_[i].id.store(id, std::memory_order_release);
            return &cells_[i];
        }
        return nullptr;
    }

    const uint32_t size_;
    std::unique_ptr<Cell[]> cells_;
    std::atomic<uint32_t> order_{0}; // written by the audio thread only
    struct Aged {
        uint32_t age = 0;
        Taken taken;
    };
    std::vector<Aged> aged_; // message thread: Take's scratch
};

} // namespace Norvak::WrapperLib
