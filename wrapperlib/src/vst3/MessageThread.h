// The editor's message thread as the controllers see it. The first controller made
// in the process adopts the calling thread (the host's user-interface thread) as the
// message thread; the last one destroyed releases it. A host that drives the
// editor from another thread moves it there (Adopt). Work handed over from another
// thread is queued and runs when the message thread pumps the queue: a host does it
// from its run loop, tests call Pump.
//
// A VST2 request may lend its own thread the message thread's role for a while
// (its MessageThreadLease, Lend and GiveBack).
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

    // Makes the calling thread the message thread, while there are users and it
    // is another one; true then, with that other one in `previous`.
    bool Lend(std::thread::id& previous);
    // Makes `previous` the message thread again after Lend, unless another thread
    // adopted it meanwhile or the last user went.
    void GiveBack(std::thread::id previous);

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
    std::list<Task> queue_; // holds no memory while empty (the instance is never destroyed)
    std::atomic<std::thread::id> thread_{};
    size_t users_ = 0;
};

} // namespace WrapperLib
} // namespace Norvak
