// The editor's message thread as the controllers see it. The first controller made
// in the process adopts the calling thread (the host's user-interface thread) as the
// message thread; the last one destroyed releases it. A host that drives the
// editor from another thread moves it there (Adopt). Work handed over from another
// thread is queued and runs when the message thread pumps the queue: a host does it
// from its run loop, tests call Pump.
//
// Host requests that do the controllers' work from a thread of their own take
// turns at it (Turn, and each Lease holds one): one thread at a time is at that
// work, so that it never runs on two threads at once nor loses the message thread
// half-way through. A turn is one lock for the whole process, so it covers that
// work alone: the calls into a controller (its state, a program's load, the view's
// size, open and close, the editor's run loop) and the component's state calls,
// which hand the controller what the processor reported. A request checks and
// splits its data before, and tells the host after: what the host is told while
// a turn is held (automation, edits, a size or latency change) reaches it once
// the thread's last turn ends (Turn::AfterTurn), so that a host that holds a lock
// of its own across another thread's request, and takes it in its callback, never
// waits on that thread while this one holds the turn.
//
// A posted task belongs to a receiver (a Token); a task whose receiver is gone when
// it comes due is dropped unrun. Post takes a short lock and allocates, so it is for
// message-thread and host threads, never for the audio thread; IsMessageThread
// neither locks nor allocates and may be asked on any thread.
#pragma once

#include "Preset/IPresetManager.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class MessageThread : public JuceNorvakLib::IMessageThread {
public:
    // Something that receives posted work; dropping it drops its queued tasks.
    using Token = std::shared_ptr<int>;

    static MessageThread& Instance();

    // Counts a user; the first one makes the calling thread the message thread.
    void Acquire();
    // Uncounts a user; after the last one no thread is the message thread and the
    // queue is emptied.
    void Release();
    // Makes the calling thread the message thread, while there are users: for a
    // host that drives the editor from another thread than the one that made the
    // controllers. Queued work stays queued and runs when the new thread pumps.
    void Adopt();
    size_t Users() const;

    // A host request's turn at the controllers' work. While one thread holds a
    // turn, another thread's turn waits until it ends, or, asked for only if free,
    // is not given (Held() is false: the request does without, as an editor's
    // idle can, the next one making up for it). A thread may hold several at
    // once. Not for the audio thread.
    class Turn {
    public:
        enum Mode { kWait,
            kIfFree };
        explicit Turn(Mode mode = kWait);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Held() const { return held_; }

        // Runs `call`, a notification to the host whose answer nobody reads, now
        // when the calling thread holds no turn, else right after its last one
        // ends, in order.
        template <class Call>
        static void AfterTurn(Call&& call)
        {
            if (HeldHere())
                Defer(std::function<void()>(std::forward<Call>(call)));
            else
                call();
        }
        // Whether the calling thread holds a turn; neither locks nor allocates.
        static bool HeldHere();

    private:
        static void Defer(std::function<void()> call);
        bool held_ = false;
    };

    // The calling thread as the message thread for the lease's life, for a host
    // request that must finish its controller work before it answers while
    // another thread drives the editor; the thread before it is the message
    // thread again after. The lease holds a turn: it waits for the editor's
    // request at work on the other thread, and that thread's requests wait for
    // it (or do without). A lease taken on the message thread changes nothing
    // else.
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        Turn turn_; // first in, last out: held over the whole lease
        std::thread::id previous_{};
        bool taken_ = false;
    };

    bool IsMessageThread() const override;
    // Queues `task` without a receiver (runs unless the queue is emptied).
    void Post(std::function<void()> task) override;
    // Queues `task` for `receiver`.
    void Post(const Token& receiver, std::function<void()> task);
    // Runs the tasks queued so far (and the ones they queue) on the calling thread;
    // the number run. Meant for the message thread.
    size_t Pump();
    size_t Pending() const;

private:
    struct Task {
        std::weak_ptr<int> receiver;
        bool bound = false;
        std::function<void()> run;
    };
    mutable std::mutex mutex_;
    std::recursive_mutex turns_; // held by the thread whose turn it is
    std::list<Task> queue_; // holds no memory while empty (the instance is never destroyed)
    std::atomic<std::thread::id> thread_{};
    size_t users_ = 0;
};

} // namespace WrapperLib
} // namespace Norvak
