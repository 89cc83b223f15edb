// The rules a VST2 host's threads follow at the controllers' work. A VST2 host
// may make an effect on one thread and drive its editor from another, and asks
// for chunks and programs on either; the controllers' work must then never run
// on two threads at once, nor lose the message thread half-way through.
//
// ControllerWorkLock guards that work, for every effect of the process (one lock
// for the whole process, recursive: a thread may hold it several times). It
// covers that work alone: the calls into a controller (its state, a program's
// load, the view's size, open and close, the editor's run loop) and the
// component's state calls, which hand the controller what the processor
// reported. A request checks and splits its data before.
//
// The rule for host calls: no call into the host is made while the calling
// thread holds the lock. What the controllers' work tells the host (automation,
// an edit's begin and end, a latency or size change, the keyboard notifier's key
// states and colours) goes through AfterUnlock and reaches the host once the
// thread's last hold ends, still within the request; what the effect must ask
// the host (the keyboard notifier's canDo) it asks once, at open, before taking
// the lock. A host that holds a lock of its own across another thread's request,
// and takes it in its callback, so never waits on that thread while this one
// holds the lock.
//
// MessageThreadLease makes the calling thread the controllers' message thread
// for a request that must finish its controller work before it answers while
// another thread drives the editor, and holds the lock meanwhile.
//
// Not for the audio thread.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace Norvak {
namespace WrapperLib {

class ControllerWorkLock {
public:
    // kWait waits while another thread holds the lock; kTryLock does without
    // (Held() is false: the request does without, as an editor's idle can, the
    // next one making up for it).
    enum Mode { kWait,
        kTryLock };
    explicit ControllerWorkLock(Mode mode = kWait);
    ~ControllerWorkLock();
    ControllerWorkLock(const ControllerWorkLock&) = delete;
    ControllerWorkLock& operator=(const ControllerWorkLock&) = delete;
    bool Held() const { return held_; }

    // Runs `call`, a notification to the host whose answer nobody reads, now when
    // the calling thread holds no lock, else right after its last hold ends, in
    // order.
    template <class Call>
    static void AfterUnlock(Call&& call)
    {
        if (HeldHere())
            Defer(std::function<void()>(std::forward<Call>(call)));
        else
            call();
    }
    // Whether the calling thread holds the lock; neither locks nor allocates.
    static bool HeldHere();

private:
    static void Defer(std::function<void()> call);
    bool held_ = false;
};

// The calling thread as the message thread for the lease's life; the thread
// before it is the message thread again after. The lease holds the lock: it waits
// for the editor's request at work on the other thread, and that thread's
// requests wait for it (or do without). A lease taken on the message thread
// changes nothing else.
class MessageThreadLease {
public:
    MessageThreadLease();
    ~MessageThreadLease();
    MessageThreadLease(const MessageThreadLease&) = delete;
    MessageThreadLease& operator=(const MessageThreadLease&) = delete;

private:
    ControllerWorkLock lock_; // first in, last out: held over the whole lease
    std::thread::id previous_{};
    bool taken_ = false;
};

} // namespace WrapperLib
} // namespace Norvak
