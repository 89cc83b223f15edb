// The queue of engine events between any number of producer threads and the
// audio thread of one real-time manager.
//
// A bounded lock-free ring of kCapacity entries, allocated at construction.
// Producers claim an entry with one compare-and-swap and never wait (the
// overflow path below is sequentially consistent: see settleOverflow); the audio
// thread takes everything queued at the start of each block (takeIncoming), in
// push order, and sorts it by (time, push order) so that the earliest event is at
// the back of the working list.
//
// Nothing that could leave a note hanging is lost when the ring is full. From the
// first push that finds it full until the audio thread has taken the ring empty,
// every push goes to the overflow path instead of the ring (the mark that says so
// shares the word the producers claim cells with, so no cell is claimed after it):
//   - a note-off sets a bit in a channel x 128 release table (a note-off on all
//     channels, or on a channel beyond the table, sets the all-release flag);
//   - channel-notes-off, all-notes-off, reset-controllers and the stop-everything
//     reset set flags;
//   - controllers, pedals, parameters and key remaps overwrite a latest-value slot
//     per kind, channel and number;
//   - only note-ons are dropped, and counted.
// The audio thread delivers the overflow after the ring's events of the same
// batch, at the latest time among them, and only once every cell claimed before
// the overflow began has been taken, so that a release never overtakes its
// note-on. A producer that writes into the overflow while the audio thread takes
// it shuts the ring again, so nothing it pushes later overtakes what it wrote.
//
// A time of kSameAsPrevious (-42) takes the time of the event pushed just before
// it in the same batch (0 for the first one); the audio thread resolves it in
// push order. A stop-everything reset pushed with requestReset carries a flush
// mark: the audio thread discards every event pushed before it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "eng/params/engine_event.h"

namespace kelm {

class EventQueue {
public:
    static constexpr uint32_t kCapacity = 512;
    static constexpr uint32_t kChannels = 1024; // per-channel state exists for 0..1023
    static constexpr int32_t kAllChannels = 0xfffe;
    static constexpr int32_t kStopEverything = 24; // the reset's event kind
    static constexpr uint32_t kValueSlots = 256; // latest-value slots for the overflow

    // One queued event and its place in push order.
    struct Entry {
        uint32_t sequence = 0;
        bool flush = false; // discard what was pushed before
        EngineEvent event;
    };

    // An event record from its fields.
    static EngineEvent makeEvent(int32_t kind, int32_t channel, int32_t number, float value, int32_t time);

    EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Any thread. Never blocks. False when the event was dropped (a note-on while
    // the ring is full or overflowing; an unknown kind).
    bool push(const EngineEvent& event);
    // Any thread: a stop-everything reset that discards the events queued before it.
    void requestReset();

    // Audio thread, once per block: moves everything queued into the working list,
    // sorted with the earliest event at the back. Events of the previous batch that
    // were not handled are discarded.
    void takeIncoming();

    // Audio thread: the working list, earliest event last.
    uint32_t workingSize() const { return workingCount_; }
    const Entry& back() const { return working_[workingCount_ - 1]; }
    void popBack() { --workingCount_; }
    bool empty() const { return workingCount_ == 0; }
    void clearWorking() { workingCount_ = 0; }

    // Note-ons dropped because the ring was full, since construction (any thread).
    uint64_t droppedNoteOns() const { return droppedNoteOns_.load(std::memory_order_relaxed); }
    // Events that went through the overflow path, since construction.
    uint64_t overflowedEvents() const { return overflowed_.load(std::memory_order_relaxed); }

    // Tests only: called on the audio thread once the overflow has been taken,
    // before the ring is opened again (where a producer may meet the take).
    void setTakenHook(void (*hook)(void* context), void* context)
    {
        takenHook_ = hook;
        takenContext_ = context;
    }

    // Tests only: called by a producer between claiming its cell and writing it.
    void setClaimedHook(void (*hook)(void* context, const EngineEvent& event), void* context)
    {
        claimedHook_ = hook;
        claimedContext_ = context;
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        Entry entry;
    };
    struct ValueSlot {
        std::atomic<uint64_t> key{0}; // 0 = free; else packed (kind, channel, number) + 1
        std::atomic<uint32_t> value{0}; // float bits
        std::atomic<bool> dirty{false};
    };

    // False when the ring is shut; `seen` is then the tail word that said so.
    bool pushRing(const Entry& entry, uint64_t& seen);
    void settleOverflow(uint64_t seen);
    bool pushOverflow(const EngineEvent& event, bool flush);
    void appendWorking(const EngineEvent& event, uint32_t sequence, bool flush);
    void takeOverflow(int32_t time, uint32_t& sequence);

    // Ring (Vyukov's bounded queue, one consumer).
    std::array<Cell, kCapacity> cells_;
    // The tail word: the claim index (48 bits; never wraps in practice), an epoch
    // moved on whenever the audio thread takes the overflow, the taking flag (set
    // with the mark while the audio thread takes the overflow) and the overflow
    // mark: set by the push that finds the ring full, cleared by the audio thread
    // once it has taken the ring empty and the overflow after it.
    static constexpr uint64_t kIndexMask = (uint64_t(1) << 48) - 1;
    static constexpr uint64_t kEpochOne = uint64_t(1) << 48;
    static constexpr uint64_t kEpochMask = ((uint64_t(1) << 62) - 1) & ~kIndexMask;
    static constexpr uint64_t kTaking = uint64_t(1) << 62;
    static constexpr uint64_t kOverflowMark = uint64_t(1) << 63;
    static uint64_t nextEpoch(uint64_t word)
    {
        return (word & ~kEpochMask) | ((word + kEpochOne) & kEpochMask);
    }
    alignas(64) std::atomic<uint64_t> tail_{0};
    alignas(64) uint64_t head_ = 0; // audio thread
    std::atomic<uint64_t> droppedNoteOns_{0};
    std::atomic<uint64_t> overflowed_{0};

    // Overflow state, set by producers, taken by the audio thread.
    std::atomic<uint32_t> pending_{0}; // set when anything below may hold something
    // Note-offs: 128 bits per channel, then one row for all channels.
    static constexpr uint32_t kReleaseWords = (kChannels + 1) * 2;
    std::array<std::atomic<uint64_t>, kReleaseWords> releases_{};
    std::array<std::atomic<uint64_t>, kChannels / 64> channelNotesOff_{};
    std::atomic<bool> allRelease_{false};
    std::atomic<bool> allNotesOff_{false};
    std::atomic<bool> resetControllers_{false};
    std::atomic<bool> stopEverything_{false};
    std::array<ValueSlot, kValueSlots> values_{};

    // Releases taken from the table but not yet delivered for want of room (audio
    // thread); they go first in the next batch, since they were pushed before it.
    std::array<uint64_t, kReleaseWords> carried_{};
    bool carrying_ = false;
    uint32_t releaseRoom_ = 0; // releases the current batch may still take
    bool emitCarried(int32_t time, uint32_t& sequence);

    // Working list (audio thread): room for a full ring, the overflow's flags,
    // channel releases and value slots, and a share of the release table.
    static constexpr uint32_t kReleaseRoom = 1024;
    static constexpr uint32_t kWorkingCapacity = kCapacity + kValueSlots + kReleaseRoom + kChannels + 8;
    std::array<Entry, kWorkingCapacity> working_{};
    uint32_t workingCount_ = 0;
    void (*takenHook_)(void*) = nullptr;
    void* takenContext_ = nullptr;
    void (*claimedHook_)(void*, const EngineEvent&) = nullptr;
    void* claimedContext_ = nullptr;
};

} // namespace kelm
