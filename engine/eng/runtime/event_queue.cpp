#include "eng/runtime/event_queue.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelm {

namespace {

constexpr int32_t kLastKind = EngineEvent::kVolume; // after EventQueue::kStopEverything

bool isController(int32_t kind)
{
    return (kind >= EngineEvent::kSustainPedal && kind <= 19) || kind == EngineEvent::kKeyRemap ||
        kind == EngineEvent::kVolume;
}

uint64_t valueKey(const EngineEvent& e)
{
    const uint32_t channel = uint32_t(e.engineId) >= 0xffffu ? 0xffffu : uint32_t(e.engineId);
    return 1 + ((uint64_t(uint32_t(e.kind)) << 40) | (uint64_t(channel) << 16) | uint64_t(uint16_t(e.number + 1)));
}

EngineEvent eventOfKey(uint64_t key, float value, int32_t time)
{
    key -= 1;
    return EventQueue::makeEvent(int32_t(key >> 40), int32_t((key >> 16) & 0xffffffu), int32_t(uint16_t(key & 0xffffu)) - 1, value,
        time);
}

} // namespace

EngineEvent EventQueue::makeEvent(int32_t kind, int32_t channel, int32_t number, float value, int32_t time)
{
    EngineEvent e;
    e.kind = kind;
    e.engineId = channel;
    e.number = number;
    e.value = value;
    e.time = time;
    return e;
}

EventQueue::EventQueue()
{
    for (uint32_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool EventQueue::push(const EngineEvent& event)
{
    if (event.kind < 0 || event.kind > kLastKind) return false;
    Entry entry;
    entry.event = event;
    uint64_t seen = 0;
    if (pushRing(entry, seen)) return true;
    if (!pushOverflow(event, false)) return false;
    settleOverflow(seen);
    return true;
}

void EventQueue::requestReset()
{
    Entry entry;
    entry.flush = true;
    entry.event = makeEvent(kStopEverything, 0, -1, 0.0f, EngineEvent::kSameAsPrevious);
    uint64_t seen = 0;
    if (pushRing(entry, seen)) return;
    pushOverflow(entry.event, true);
    settleOverflow(seen);
}

bool EventQueue::pushRing(const Entry& entry, uint64_t& seen)
{
    uint64_t word = tail_.load();
    uint64_t pos = 0;
    for (;;) {
        // While the overflow mark is set nothing is claimed: a claim compares the
        // whole word, mark and epoch included.
        if ((word & kOverflowMark) != 0) {
            seen = word;
            return false;
        }
        pos = word & kIndexMask;
        const uint64_t seq = cells_[pos % kCapacity].sequence.load(std::memory_order_acquire);
        const int64_t diff = int64_t(seq) - int64_t(pos);
        if (diff == 0) {
            if (tail_.compare_exchange_weak(word, word + 1, std::memory_order_relaxed)) break;
        } else if (diff < 0) {
            // Full at `pos`: set the mark unless the tail moved meanwhile.
            if (tail_.compare_exchange_weak(word, word | kOverflowMark)) {
                seen = word | kOverflowMark;
                return false;
            }
        } else {
            word = tail_.load();
        }
    }
    if (claimedHook_ != nullptr) claimedHook_(claimedContext_, entry.event);
    Cell& cell = cells_[pos % kCapacity];
    cell.entry = entry;
    cell.sequence.store(pos + 1, std::memory_order_release);
    return true;
}

void EventQueue::settleOverflow(uint64_t seen)
{
    // The audio thread starts taking the overflow by moving the epoch on and
    // setting the taking flag. If it did so after this producer saw the mark, or
    // was already taking when it saw it, it may have missed what was just
    // written: shut the ring again (a new epoch also spoils a clearing it may be
    // about to make), so that nothing this producer pushes later overtakes it.
    uint64_t word = tail_.load();
    while (((word ^ seen) & kEpochMask) != 0 || (seen & kTaking) != 0) {
        const uint64_t next = (nextEpoch(word) | kOverflowMark) & ~kTaking;
        if (tail_.compare_exchange_weak(word, next)) break;
    }
}

bool EventQueue::pushOverflow(const EngineEvent& e, bool flush)
{
    bool kept = true;
    switch (e.kind) {
    case EngineEvent::kNoteOn:
    case 2: // bowed note-on
        droppedNoteOns_.fetch_add(1, std::memory_order_relaxed);
        return false;
    case EngineEvent::kNoteOff: {
        if (e.number < 0 || e.number > 127 || uint32_t(e.engineId) >= 0xffffu) return false;
        const uint32_t row = uint32_t(e.engineId) < kChannels ? uint32_t(e.engineId) : kChannels;
        releases_[row * 2 + uint32_t(e.number) / 64].fetch_or(uint64_t(1) << (e.number % 64));
        break;
    }
    case EngineEvent::kChannelNotesOff:
        if (uint32_t(e.engineId) < kChannels)
            channelNotesOff_[uint32_t(e.engineId) / 64].fetch_or(uint64_t(1) << (e.engineId % 64));
        else
            allRelease_.store(true);
        break;
    case EngineEvent::kAllNotesOff: allNotesOff_.store(true); break;
    case EngineEvent::kResetControllers: resetControllers_.store(true); break;
    case kStopEverything:
        (void)flush;
        stopEverything_.store(true);
        break;
    default: {
        if (!isController(e.kind)) return false;
        const uint64_t key = valueKey(e);
        uint32_t bits;
        std::memcpy(&bits, &e.value, sizeof bits);
        kept = false;
        uint32_t h = uint32_t((key * 0x9e3779b97f4a7c15ull) >> 40);
        for (uint32_t probe = 0; probe < kValueSlots; ++probe) {
            ValueSlot& slot = values_[(h + probe) % kValueSlots];
            uint64_t k = slot.key.load(std::memory_order_acquire);
            if (k == 0) {
                uint64_t expected = 0;
                if (slot.key.compare_exchange_strong(expected, key))
                    k = key;
                else
                    k = expected;
            }
            if (k != key) continue;
            slot.value.store(bits);
            slot.dirty.store(true);
            kept = true;
            break;
        }
        break;
    }
    }
    if (!kept) return false;
    overflowed_.fetch_add(1, std::memory_order_relaxed);
    pending_.store(1);
    return true;
}

void EventQueue::appendWorking(const EngineEvent& event, uint32_t sequence, bool flush)
{
    if (flush) workingCount_ = 0; // what was pushed before the reset is void
    if (workingCount_ >= kWorkingCapacity) return;
    Entry& entry = working_[workingCount_++];
    entry.sequence = sequence;
    entry.flush = flush;
    entry.event = event;
}

bool EventQueue::emitCarried(int32_t time, uint32_t& sequence)
{
    uint32_t& room = releaseRoom_;
    for (uint32_t w = 0; w < kReleaseWords; ++w) {
        uint64_t bits = carried_[w];
        while (bits != 0 && room > 0) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            --room;
            const int32_t channel = w / 2 < kChannels ? int32_t(w / 2) : kAllChannels;
            appendWorking(makeEvent(EngineEvent::kNoteOff, channel, int32_t((w % 2) * 64 + uint32_t(bit)), 0.0f, time),
                sequence++, false);
        }
        carried_[w] = bits;
        if (room == 0) break;
    }
    carrying_ = false;
    for (uint32_t w = 0; w < kReleaseWords && !carrying_; ++w) carrying_ = carried_[w] != 0;
    return !carrying_;
}

void EventQueue::takeOverflow(int32_t time, uint32_t& sequence)
{
    auto emit = [&](int32_t kind, int32_t channel, int32_t number, float value, bool flush = false) {
        appendWorking(makeEvent(kind, channel, number, value, time), sequence++, flush);
    };
    if (stopEverything_.exchange(false)) {
        emit(kStopEverything, 0, -1, 0.0f, true);
        // Releases carried from before the reset are void as well.
        carried_.fill(0);
        carrying_ = false;
    }
    if (allNotesOff_.exchange(false)) emit(EngineEvent::kAllNotesOff, kAllChannels, -1, 0.0f);
    if (allRelease_.exchange(false))
        emit(EngineEvent::kChannelNotesOff, kAllChannels, -1, 0.0f);
    for (uint32_t w = 0; w < channelNotesOff_.size(); ++w) {
        uint64_t bits = channelNotesOff_[w].exchange(0);
        while (bits != 0) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            emit(EngineEvent::kChannelNotesOff, int32_t(w * 64 + uint32_t(bit)), -1, 0.0f);
        }
    }
    for (uint32_t w = 0; w < kReleaseWords; ++w) {
        const uint64_t bits = releases_[w].exchange(0);
        if (bits != 0) {
            carried_[w] |= bits;
            carrying_ = true;
        }
    }
    if (carrying_) emitCarried(time, sequence);
    if (resetControllers_.exchange(false))
        emit(EngineEvent::kResetControllers, kAllChannels, -1, 0.0f);
    for (ValueSlot& slot : values_) {
        const uint64_t key = slot.key.load(std::memory_order_acquire);
        if (key == 0 || !slot.dirty.exchange(false)) continue;
        const uint32_t bits = slot.value.load(std::memory_order_relaxed);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        appendWorking(eventOfKey(key, value, time), sequence++, false);
    }
}

void EventQueue::takeIncoming()
{
    workingCount_ = 0;
    releaseRoom_ = kReleaseRoom;
    uint32_t sequence = 0; // push order within this batch: no wrap to worry about
    // Releases left over from an earlier overflow came before everything queued now.
    if (carrying_) emitCarried(0, sequence);

    int32_t lastTime = 0;
    int32_t latest = 0;
    for (uint32_t taken = 0; taken < kCapacity; ++taken) {
        Cell& cell = cells_[head_ % kCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != head_ + 1) break; // empty, or still being written
        Entry entry = cell.entry;
        cell.sequence.store(head_ + kCapacity, std::memory_order_release);
        ++head_;
        if (entry.event.time == EngineEvent::kSameAsPrevious) entry.event.time = lastTime;
        lastTime = entry.event.time;
        if (entry.flush) latest = 0;
        latest = std::max(latest, entry.event.time);
        appendWorking(entry.event, sequence++, entry.flush);
    }
    // The overflow is delivered after the ring's events, only under its mark and
    // only once every cell claimed before the mark was set has been taken: a
    // producer's ring events precede its overflowed ones, so a release never
    // overtakes its note-on. While a claimed cell is still being written the
    // overflow waits for the next batch (no cell is claimed meanwhile). Taking it
    // moves the epoch on first, then clears the mark unless a producer moved the
    // epoch again. Without the mark nothing is taken: a producer that wrote into
    // the overflow after it was taken sets the mark again (settleOverflow).
    const uint64_t word = tail_.load();
    if ((word & kOverflowMark) != 0 && (word & kIndexMask) == head_) {
        uint64_t taking = nextEpoch(word) | kTaking;
        uint64_t expected = word;
        if (tail_.compare_exchange_strong(expected, taking)) {
            if (pending_.exchange(0) != 0) takeOverflow(latest, sequence);
            if (takenHook_ != nullptr) takenHook_(takenContext_);
            // A new epoch again: a producer that saw the mark while the overflow
            // was being taken knows by it to shut the ring once more; one that
            // settles before this shuts it by the taking flag it saw.
            tail_.compare_exchange_strong(taking, nextEpoch(taking) & ~(kOverflowMark | kTaking));
        }
    }

    std::sort(working_.begin(), working_.begin() + workingCount_, [](const Entry& a, const Entry& b) {
        if (a.event.time != b.event.time) return a.event.time > b.event.time;
        return a.sequence > b.sequence;
    });
}

} // namespace kelm
