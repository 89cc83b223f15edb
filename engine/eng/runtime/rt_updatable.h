// Lock-free hand-over of data from the control side to the audio thread.
//
// An RtUpdatable is an object whose data block (a Payload) the control side
// rebuilds while the audio thread renders with it. The objects of one real-time
// manager register with one RtUpdateContext. The control side prepares new payloads
// for any of them as one transaction and the audio thread adopts the whole
// transaction at the start of a block:
//
//     control: beginUpdate(); a.setPayload(new A::Data(...)); ...; commitUpdate();
//     audio:   setAudioThread(); if (fetchUpdate()) { a.adopt(1); ... }
//              releaseUpdate(); ... render with a.payload(0) ...; clearAudioThread();
//
// Three slots circulate between the sides through one-word mailboxes changed by
// atomic exchanges only. A transaction that the audio side has not fetched when the
// next one commits is merged into it (Payload::merge), so the audio side always
// finds the newest data with every change since its last fetch. Payloads are made
// with new and destroyed on the control side only (at the next beginUpdate or
// commitUpdate after the audio side returned them, or when their object dies); the
// audio side only moves pointers: it never allocates, frees, locks or calls the
// report hook.
//
// Contract: one control thread and one audio thread per context at a time; the
// context outlives every object attached to it. payload() may be read on any
// thread, but only the audio thread (during its block) and the control thread
// (until its next beginUpdate or commitUpdate) may look into what it returns. To
// decide whether to publish, the control side compares its new inputs with
// lastPayload(), the payload it built last, reading only fields it set itself.
// Misuse is an internal error that refuses the call and keeps the state; a wrong
// guard word is the fatal error "1322".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "bas/error.h"

namespace kelm {

class RtUpdateContext;

class RtUpdatable {
public:
    // The base of every data block handed to the audio thread.
    class Payload {
    public:
        static constexpr std::uint32_t kGuard = 0xfe8e2aa0u;
        static constexpr std::uint32_t kGuardDead = 0x018e2aa0u;

        Payload() = default;
        Payload(const Payload&) = default;
        Payload& operator=(const Payload&) = default;
        virtual ~Payload() = default;

        // Folds `older`, a payload of the same object that the audio side never
        // adopted, into this newer one before `older` is destroyed. The default keeps
        // this one as it is.
        virtual void merge(Payload& older) {}

        bool checkGuard(int site = -1) const { return guard_.check(site); }

    private:
        GuardWord<kGuard, kGuardDead> guard_;
    };

    static constexpr std::uint32_t kGuard = 0xfe8ebbccu;
    static constexpr std::uint32_t kGuardDead = 0x018ebbccu;

    explicit RtUpdatable(RtUpdateContext* context = nullptr);
    // Detaches and destroys the payloads of the three slots, the current and the
    // previous one.
    virtual ~RtUpdatable();
    RtUpdatable(const RtUpdatable&) = delete;
    RtUpdatable& operator=(const RtUpdatable&) = delete;

    // Control side. With a context: registers with it (refused when already
    // attached). With null: unregisters from the present context.
    bool attach(RtUpdateContext* context);

    // Control side: places the payload in the open transaction and takes ownership
    // of it. A null payload is accepted and changes nothing. Refused (the payload is
    // destroyed) when the object is not attached, no transaction is open, or the
    // object already has a payload in this transaction.
    bool setPayload(Payload* payload);

    // Control side: the last payload placed with setPayload while it lives, else
    // null (also when the audio side fetched it but did not adopt it, so that it
    // was destroyed).
    const Payload* lastPayload() const { return lastBuilt_; }

    // Audio side, between fetchUpdate and releaseUpdate: this object's payload in
    // the fetched transaction, or null.
    Payload* pendingPayload();

    // Audio side: takes the pending payload, if any. Mode 1 replaces `current`; mode
    // 2 also keeps the old current as `previous` (for cross-fades). What was
    // displaced goes back to the control side to be destroyed there.
    bool adopt(int mode);

    // Any thread: role 0 the current payload, role 1 the previous one (null for
    // other roles and before the first adoption).
    Payload* payload(int role) const;

    bool isPreparing() const;
    bool onAudioThread() const;
    RtUpdateContext* context() const { return context_; }
    // Payloads placed since the object was made.
    std::uint64_t placedCount() const { return placed_; }
    bool checkGuard(int site = -1) const { return guard_.check(site); }

private:
    friend class RtUpdateContext;

    GuardWord<kGuard, kGuardDead> guard_;
    std::array<Payload*, 3> slots_ = {};
    std::atomic<Payload*> current_{nullptr};
    std::atomic<Payload*> previous_{nullptr};
    std::uint64_t placed_ = 0;
    const Payload* lastBuilt_ = nullptr;
    RtUpdateContext* context_ = nullptr;
};

// The transaction of one group of RtUpdatable objects.
class RtUpdateContext {
public:
    static constexpr std::uint32_t kGuard = 0x84877543u;
    // Mailbox and slot words: no slot in it; outside a transaction or fetch window.
    static constexpr std::int32_t kNoSlot = -333333;
    static constexpr std::int32_t kOutside = -666666;
    static constexpr std::uint64_t kInitialStamp = 0x42e576f7u;

    RtUpdateContext();
    // Objects still attached are an internal error; they are detached.
    ~RtUpdateContext();
    RtUpdateContext(const RtUpdateContext&) = delete;
    RtUpdateContext& operator=(const RtUpdateContext&) = delete;

    // Control side: opens a transaction (refused while one is open or, which only a
    // defect can cause, when no slot is free).
    bool beginUpdate();
    // Control side: publishes the open transaction, merging into it a previous one
    // that the audio side has not fetched yet.
    bool commitUpdate();
    // Control side: the transaction number of the open transaction (0 and an
    // internal error when none is open).
    std::uint64_t preparedStamp() const;

    // Audio side, at the start of each block in this order: setAudioThread,
    // fetchUpdate (true when a transaction was fetched: adopt it), releaseUpdate; at
    // the end of the block clearAudioThread. From setAudioThread to clearAudioThread
    // the calling thread is marked real-time (bas/realtime.h): its reports wait in
    // the deferred ring.
    void setAudioThread();
    bool fetchUpdate();
    void releaseUpdate();
    void clearAudioThread();
    // The transaction number of the last fetched transaction (any thread).
    std::uint64_t lastFetchedStamp() const { return lastFetched_.load(std::memory_order_acquire); }

    bool isPreparing() const;
    bool onAudioThread() const;
    std::size_t attachedCount() const { return updatables_.size(); }

private:
    friend class RtUpdatable;
    friend struct RtUpdateContextTestAccess;

    bool add(RtUpdatable& u);
    bool remove(RtUpdatable& u);
    bool storePayload(RtUpdatable& u, RtUpdatable::Payload* payload);
    void reclaimSlots();
    void mergeSlot(std::int32_t from, std::int32_t to);
    void destroySlot(std::int32_t slot);
    void pushFree(std::int32_t slot);
    static bool isSlot(std::int32_t word) { return word >= 0 && word < 3; }

    GuardWord<kGuard> guard_;
    // Exchanged between the sides.
    std::atomic<std::int32_t> idx_rt_{kNoSlot};
    std::atomic<std::int32_t> free_{kNoSlot};
    std::atomic<std::int32_t> old_free_{kNoSlot};
    // Control side.
    std::atomic<std::int32_t> prert_current_{kOutside}; // atomic so isPreparing may ask from anywhere
    std::array<std::int32_t, 3> freeSlots_ = {0, 1, 2};
    std::size_t freeCount_ = 3;
    std::set<RtUpdatable*> updatables_;
    std::array<std::uint64_t, 3> stamps_ = {kInitialStamp, kInitialStamp, kInitialStamp};
    std::uint64_t nextStamp_ = 0;
    // Audio side.
    std::int32_t rt_current_ = kOutside;
    bool previousMark_ = false; // the thread's real-time mark before setAudioThread
    std::atomic<std::uint64_t> lastFetched_{0};
    // The audio thread while it is inside its block; a default id when none is.
    std::atomic<std::thread::id> audioThread_{};
};

} // namespace kelm
