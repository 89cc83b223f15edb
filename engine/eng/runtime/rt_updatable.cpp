/*
 * Passes rebuilt data blocks from a control thread to an audio thread and back by exchanging slot
 * numbers. setPayload puts a block in the object's entry for the open slot, commitUpdate posts the
 * slot number in idx_rt_, fetchUpdate takes it, and adopt swaps the block with the object's
 * current one. releaseUpdate sends the slot back through free_ and old_free_, now carrying the
 * displaced blocks, and reclaimSlots deletes them on the control side. Whichever side holds a slot
 * number owns that index of slots_ in the attached objects, so the arrays themselves need no
 * atomics.
 */
#include "eng/runtime/rt_updatable.h"

#include "bas/realtime.h"
#include "bas/report_ring.h"

namespace kelm {

// ---- RtUpdatable ------------------------------------------------------------------

RtUpdatable::RtUpdatable(RtUpdateContext* context)
{
    if (context) attach(context);
}

RtUpdatable::~RtUpdatable()
{
    checkGuard();
    attach(nullptr);
    // attach(nullptr) returns early when there is no context, for instance after the context's
    // destructor cleared context_, so the slots can still hold payloads here.
    for (Payload*& p : slots_) {
        delete p;
        p = nullptr;
    }
    Payload* current = current_.exchange(nullptr, std::memory_order_acq_rel);
    Payload* previous = previous_.exchange(nullptr, std::memory_order_acq_rel);
    delete current;
    if (previous != current) delete previous;
    lastBuilt_ = nullptr;
}

bool RtUpdatable::attach(RtUpdateContext* context)
{
    if (!checkGuard()) return false;
    if (context) {
        if (!KELM_CHECK(context_ == nullptr)) return false; // attached already
        if (!context->add(*this)) return false;
        context_ = context;
        return true;
    }
    if (!context_) return true;
    const bool removed = context_->remove(*this);
    context_ = nullptr;
    // Payloads of transactions in flight no longer reach the audio side.
    for (Payload*& p : slots_) {
        // lastPayload() would dangle if its payload died in this loop. If that payload was
        // adopted, it sits in current_ instead of a slot and the pointer stays valid.
        if (p == lastBuilt_) lastBuilt_ = nullptr;
        delete p;
        p = nullptr;
    }
    return removed;
}

bool RtUpdatable::setPayload(Payload* payload)
{
    if (!payload) return true;
    if (!checkGuard() || !payload->checkGuard()) return false;
    // A payload this object holds already must not be owned twice.
    if (!KELM_CHECK(payload != lastBuilt_ && payload != current_.load(std::memory_order_relaxed) &&
            payload != previous_.load(std::memory_order_relaxed)))
        return false;
    if (!KELM_CHECK(context_ != nullptr)) {
        delete payload;
        return false;
    }
    return context_->storePayload(*this, payload);
}

RtUpdatable::Payload* RtUpdatable::pendingPayload()
{
    if (!checkGuard() || !KELM_CHECK(context_ != nullptr)) return nullptr;
    const std::int32_t slot = context_->rt_current_;
    // kNoSlot means the fetch found nothing, which is normal and gives a quiet null. kOutside
    // falls through to the check below and is reported.
    if (slot == RtUpdateContext::kNoSlot) return nullptr;
    if (!KELM_CHECK(RtUpdateContext::isSlot(slot))) return nullptr; // outside the fetch window
    return slots_[size_t(slot)];
}

bool RtUpdatable::adopt(int mode)
{
    if (!KELM_CHECK(mode == 1 || mode == 2)) return false;
    Payload* incoming = pendingPayload();
    if (!incoming) return false;
    // A non-null pendingPayload has already proved that context_ is set and rt_current_ is a valid
    // index.
    Payload*& entry = slots_[size_t(context_->rt_current_)];
    Payload* old = current_.load(std::memory_order_relaxed);
    if (mode == 2) {
        // With current A, previous P and incoming N, mode 2 leaves current N, previous A and P in
        // the slot. Mode 1 leaves current N, previous P and A in the slot. Either way the
        // displaced payload travels back with the slot.
        entry = previous_.load(std::memory_order_relaxed);
        previous_.store(old, std::memory_order_release);
    } else {
        entry = old;
    }
    current_.store(incoming, std::memory_order_release);
    return true;
}

RtUpdatable::Payload* RtUpdatable::payload(int role) const
{
    if (role == 0) return current_.load(std::memory_order_acquire);
    if (role == 1) return previous_.load(std::memory_order_acquire);
    return nullptr;
}

bool RtUpdatable::isPreparing() const
{
    return context_ && context_->isPreparing();
}

bool RtUpdatable::onAudioThread() const
{
    return context_ && context_->onAudioThread();
}

// ---- RtUpdateContext --------------------------------------------------------------

RtUpdateContext::RtUpdateContext() = default;

RtUpdateContext::~RtUpdateContext()
{
    guard_.check();
    // Clearing context_ keeps the destructors of the remaining objects from calling remove on a
    // dead context.
    if (!KELM_CHECK(updatables_.empty())) // the objects must go first
        for (RtUpdatable* u : updatables_) u->context_ = nullptr;
}

bool RtUpdateContext::add(RtUpdatable& u)
{
    if (!guard_.check()) return false;
    return KELM_CHECK(updatables_.insert(&u).second);
}

bool RtUpdateContext::remove(RtUpdatable& u)
{
    if (!guard_.check()) return false;
    return KELM_CHECK(updatables_.erase(&u) == 1);
}

bool RtUpdateContext::beginUpdate()
{
    if (!guard_.check()) return false;
    if (!KELM_CHECK(prert_current_.load(std::memory_order_relaxed) == kOutside)) return false; // one is open
    // Slots the audio side has returned must be collected first, or freeCount_ could be zero
    // although slots are waiting in the mailboxes.
    reclaimSlots();
    if (!KELM_CHECK(freeCount_ > 0)) return false;
    // The free list is a stack, so the first transaction takes slot 2 and leaves 0 and 1.
    const std::int32_t slot = freeSlots_[--freeCount_];
    stamps_[size_t(slot)] = nextStamp_++;
    prert_current_.store(slot, std::memory_order_relaxed);
    return true;
}

bool RtUpdateContext::storePayload(RtUpdatable& u, RtUpdatable::Payload* payload)
{
    const std::int32_t slot = prert_current_.load(std::memory_order_relaxed);
    // The order matters: isSlot must pass before slot is used as an index. A refused payload is
    // deleted below because ownership came with the call.
    const bool ok = guard_.check() && KELM_CHECK(updatables_.count(&u) == 1) && KELM_CHECK(isSlot(slot)) &&
        KELM_CHECK(u.slots_[size_t(slot)] == nullptr);
    if (!ok) {
        delete payload;
        return false;
    }
    u.slots_[size_t(slot)] = payload;
    ++u.placed_;
    u.lastBuilt_ = payload;
    return true;
}

bool RtUpdateContext::commitUpdate()
{
    if (!guard_.check()) return false;
    const std::int32_t slot = prert_current_.load(std::memory_order_relaxed);
    if (!KELM_CHECK(isSlot(slot))) return false; // no transaction open
    // The exchange decides who gets an unfetched slot: either the audio side took it already or it
    // is withdrawn here, never both.
    const std::int32_t unfetched = idx_rt_.exchange(kNoSlot, std::memory_order_acq_rel);
    if (isSlot(unfetched)) {
        mergeSlot(unfetched, slot);
        pushFree(unfetched);
    }
    // Empties both mailboxes before publishing. Say slot 2 is open and the audio side has returned
    // 0 and then 1 since beginUpdate: free_ holds 1 and old_free_ holds 0. Without this step,
    // releasing 2 would push 0 out of circulation.
    reclaimSlots();
    std::int32_t expected = kNoSlot;
    if (!KELM_CHECK(idx_rt_.compare_exchange_strong(expected, slot, std::memory_order_acq_rel)))
        return false; // a second control thread published meanwhile
    prert_current_.store(kOutside, std::memory_order_relaxed);
    return true;
}

std::uint64_t RtUpdateContext::preparedStamp() const
{
    const std::int32_t slot = prert_current_.load(std::memory_order_relaxed);
    if (!KELM_CHECK(isSlot(slot))) return 0;
    return stamps_[size_t(slot)];
}

void RtUpdateContext::mergeSlot(std::int32_t from, std::int32_t to)
{
    for (RtUpdatable* u : updatables_) {
        RtUpdatable::Payload*& older = u->slots_[size_t(from)];
        if (!older) continue;
        RtUpdatable::Payload*& newer = u->slots_[size_t(to)];
        if (!newer) {
            // The older payload moves over whole, so an object left out of the new transaction
            // still delivers its unfetched change.
            newer = older;
        } else if (newer->checkGuard() && older->checkGuard()) {
            newer->merge(*older);
            // lastBuilt_ cannot point at the deleted payload, because storing the newer one has
            // already redirected it.
            delete older;
        } // a damaged payload is left alone
        older = nullptr;
    }
}

void RtUpdateContext::destroySlot(std::int32_t slot)
{
    // The entries hold either payloads displaced by adopt or ones that were fetched but not
    // adopted; both end here.
    for (RtUpdatable* u : updatables_) {
        RtUpdatable::Payload*& p = u->slots_[size_t(slot)];
        if (!p) continue;
        if (p == u->lastBuilt_) u->lastBuilt_ = nullptr; // fetched but never adopted
        if (p->checkGuard()) delete p;
        p = nullptr;
    }
}

void RtUpdateContext::pushFree(std::int32_t slot)
{
    if (!KELM_CHECK(freeCount_ < freeSlots_.size())) return;
    freeSlots_[freeCount_++] = slot;
}

void RtUpdateContext::reclaimSlots()
{
    for (std::atomic<std::int32_t>* box : {&free_, &old_free_}) {
        const std::int32_t slot = box->exchange(kNoSlot, std::memory_order_acq_rel);
        if (!isSlot(slot)) continue;
        destroySlot(slot);
        pushFree(slot);
    }
}

void RtUpdateContext::setAudioThread()
{
    const std::thread::id self = std::this_thread::get_id();
    // A repeated call on the same thread must not save the mark again, or previousMark_ would
    // become true and clearAudioThread could not restore the original.
    if (audioThread_.load(std::memory_order_relaxed) != self) previousMark_ = setRealTimeThread(true);
    audioThread_.store(self, std::memory_order_release);
}

void RtUpdateContext::clearAudioThread()
{
    if (audioThread_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    audioThread_.store(std::thread::id(), std::memory_order_release);
    setRealTimeThread(previousMark_);
}

bool RtUpdateContext::fetchUpdate()
{
    // A fetch that found nothing also needs releaseUpdate, since it leaves rt_current_ at kNoSlot
    // instead of kOutside.
    if (!KELM_CHECK(rt_current_ == kOutside)) return false; // the last fetch was not released
    const std::int32_t slot = idx_rt_.exchange(kNoSlot, std::memory_order_acq_rel);
    rt_current_ = slot;
    if (!isSlot(slot)) {
        KELM_CHECK(slot == kNoSlot);
        rt_current_ = kNoSlot;
        return false;
    }
    // The stamp was written before the slot was published, so the acquiring exchange above makes
    // it visible here.
    lastFetched_.store(stamps_[size_t(slot)], std::memory_order_release);
    return true;
}

void RtUpdateContext::releaseUpdate()
{
    const std::int32_t slot = rt_current_;
    if (slot == kNoSlot) {
        rt_current_ = kOutside;
        return;
    }
    if (!KELM_CHECK(isSlot(slot))) return; // no fetch to release
    rt_current_ = kOutside;
    // The newest slot goes into free_ and pushes its predecessor on to old_free_: releasing 1
    // while free_ holds 0 gives free_ 1 and old_free_ 0. The release ordering also hands the
    // entries changed by adopt to the control side.
    const std::int32_t returned = free_.exchange(slot, std::memory_order_acq_rel);
    if (!isSlot(returned)) return;
    const std::int32_t older = old_free_.exchange(returned, std::memory_order_acq_rel);
    if (!isSlot(older)) return;
    // Both mailboxes were full, which the calling order rules out: the slot that
    // was in old_free is out of circulation (its payloads die with their objects).
    deferInternalError(detail::engineRelative(__FILE__), __LINE__,
        "very bad: old_free=%d, prert_current=%d, rt_current=%d, idx_rt=%d", older,
        prert_current_.load(std::memory_order_relaxed), slot, idx_rt_.load(std::memory_order_relaxed));
}

bool RtUpdateContext::isPreparing() const
{
    return isSlot(prert_current_.load(std::memory_order_acquire));
}

bool RtUpdateContext::onAudioThread() const
{
    const std::thread::id id = audioThread_.load(std::memory_order_acquire);
    return id != std::thread::id() && id == std::this_thread::get_id();
}

} // namespace kelm
