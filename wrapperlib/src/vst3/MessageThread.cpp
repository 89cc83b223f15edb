#include "vst3/MessageThread.h"

#include "ProcessLifetime.h"

#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// Never destroyed: the module's exit asks for its users, and a controller may be
// released, from a host's static destructors after this module's statics are gone.
MessageThread& MessageThread::Instance() { return ProcessLifetime<MessageThread>(); }

void MessageThread::Acquire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_++ == 0) thread_.store(std::this_thread::get_id(), std::memory_order_release);
}

void MessageThread::Release()
{
    std::list<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (users_ == 0) return;
        if (--users_ > 0) return;
        thread_.store(std::thread::id(), std::memory_order_release);
        dropped.swap(queue_);
    }
}

void MessageThread::Adopt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ > 0) thread_.store(std::this_thread::get_id(), std::memory_order_release);
}

namespace {

// The calling thread's turns, and the host calls they hold back.
thread_local int tTurnsHeld = 0;
thread_local std::vector<std::function<void()>> tAfterTurn;

} // namespace

MessageThread::Turn::Turn(Mode mode)
{
    std::recursive_mutex& turns = Instance().turns_;
    if (mode == kIfFree) {
        held_ = turns.try_lock();
    } else {
        turns.lock();
        held_ = true;
    }
    if (held_) ++tTurnsHeld;
}

MessageThread::Turn::~Turn()
{
    if (!held_) return;
    Instance().turns_.unlock();
    if (--tTurnsHeld > 0) return;
    // A call may take a turn of its own, which runs what it held back as it ends.
    while (!tAfterTurn.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(tAfterTurn);
        for (const std::function<void()>& call : calls) call();
    }
}

bool MessageThread::Turn::HeldHere() { return tTurnsHeld > 0; }

void MessageThread::Turn::Defer(std::function<void()> call) { tAfterTurn.push_back(std::move(call)); }

MessageThread::Lease::Lease()
{
    MessageThread& thread = Instance();
    std::lock_guard<std::mutex> lock(thread.mutex_);
    const std::thread::id self = std::this_thread::get_id();
    previous_ = thread.thread_.load(std::memory_order_acquire);
    if (thread.users_ == 0 || previous_ == self) return;
    thread.thread_.store(self, std::memory_order_release);
    taken_ = true;
}

MessageThread::Lease::~Lease()
{
    if (!taken_) return;
    MessageThread& thread = Instance();
    std::lock_guard<std::mutex> lock(thread.mutex_);
    // Unless another thread adopted it meanwhile, or the last user went.
    if (thread.users_ > 0 && thread.thread_.load(std::memory_order_acquire) == std::this_thread::get_id())
        thread.thread_.store(previous_, std::memory_order_release);
}

size_t MessageThread::Users() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return users_;
}

bool MessageThread::IsMessageThread() const
{
    // No thread is the message thread while there are no users (the id is cleared).
    const std::thread::id id = thread_.load(std::memory_order_acquire);
    return id != std::thread::id() && id == std::this_thread::get_id();
}

void MessageThread::Post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Task{{}, false, std::move(task)});
}

void MessageThread::Post(const Token& receiver, std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Task{receiver, true, std::move(task)});
}

size_t MessageThread::Pump()
{
    size_t run = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return run;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task.bound && task.receiver.expired()) continue;
        task.run();
        ++run;
    }
}

size_t MessageThread::Pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

} // namespace WrapperLib
} // namespace Norvak
