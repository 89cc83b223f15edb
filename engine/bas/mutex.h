// The engine's locks, events and threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace kelm {

// Recursive lock that counts how deep its holder has locked it. Unlocking a mutex
// that is not locked is an internal error (and is then ignored).
class Mutex {
public:
    Mutex();
    explicit Mutex(bool creationFlag);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool tryLock();
    void unlock();
    int lockCount() const { return count_.load(std::memory_order_relaxed); }

private:
    plat::RecursiveMutex mutex_;
    bool creationFlag_ = false;
    // Changed only by the holder; atomic so that other threads may read it.
    std::atomic<int> count_{0};
};

// Holds a Mutex for its scope.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLocker() { mutex_.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& mutex_;
};

// Auto-reset event used with a Mutex like a condition variable: check the state
// under the mutex, wait with it held exactly once, re-check after every wake-up.
class Event {
public:
    static constexpr int kSignalled = 0;
    static constexpr int kTimedOut = 3;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // One pending signal is kept until a wait consumes it; one signal wakes one waiter.
    void signal() { event_.Set(); }
    // Releases one level of `mutex` while waiting; returns kSignalled.
    int wait(Mutex& mutex);
    // The same with a time-out: kTimedOut when it expired, kSignalled otherwise.
    int waitFor(Mutex& mutex, unsigned milliseconds);

private:
    plat::AutoResetEvent event_;
};

// An operating-system thread running an entry function with one argument. Copies
// share the handle; the owner joins exactly once before dropping it.
class Thread {
public:
    using Entry = void (*)(void*);

    // Priorities of start(): 0 below normal, 1 normal, anything else the default.
    // kTimeCritical asks for real-time scheduling where the system allows it and
    // falls back to normal priority otherwise.
    static constexpr int kBelowNormal = 0;
    static constexpr int kNormal = 1;
    static constexpr int kTimeCritical = 15;

    Thread() = default;

    void setEntry(Entry entry, void* argument)
    {
        entry_ = entry;
        argument_ = argument;
    }
    // The name is also given to the system (first 15 characters) for debuggers.
    void setName(const std::string& name) { name_ = name; }
    const std::string& name() const { return name_; }

    // Does nothing when already started. False when the system refused the thread.
    bool start(int priority);
    bool isStarted() const { return handle_.valid; }
    void join();
    std::uint32_t threadId() const { return id_; }

private:
    Entry entry_ = nullptr;
    void* argument_ = nullptr;
    std::string name_;
    plat::ThreadHandle handle_;
    std::uint32_t id_ = 0;
};

// The thread's start routine: runs the entry with the argument (an internal error
// when there is none).
void threadTrampoline(void* startRecord);

// The library-wide mutex guarding the engine's process-wide state. Created on first
// use; never destroyed before the process ends.
Mutex& libraryMutex();

} // namespace kelm
