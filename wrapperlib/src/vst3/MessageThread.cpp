/*
 * Keeps one thread id as the message thread's identity and a queue of tasks for it. Acquire and
 * Release count users, and the id is set only while there are some; Adopt, Lend and GiveBack move
 * it between threads. The mutex guards the count, the queue and changes of the id, while the
 * atomic id lets IsMessageThread read it without the lock.
 */
#include "vst3/MessageThread.h"

#include "ProcessLifetime.h"

#include <utility>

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
    // Declared outside the locked block so that the tasks are destroyed after the unlock; a
    // destructor of something they captured could otherwise call back in and deadlock.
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

bool MessageThread::Lend(std::thread::id& previous)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id current = thread_.load(std::memory_order_acquire);
    // On false nothing changed and `previous` is not written, so there is nothing to give back.
    if (users_ == 0 || current == self) return false;
    previous = current;
    thread_.store(self, std::memory_order_release);
    return true;
}

void MessageThread::GiveBack(std::thread::id previous)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ > 0 && thread_.load(std::memory_order_acquire) == std::this_thread::get_id())
        thread_.store(previous, std::memory_order_release);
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
    // The false flag is needed because an empty weak pointer also reports itself expired, and Pump
    // would drop the task.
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
        // Checked when the task comes due; a dropped task is not counted.
        if (task.bound && task.receiver.expired()) continue;
        // Runs without the lock, so a task may post more work, which this same loop then picks up.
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
