/*
 * Implements the recursive lock, the event waits and the thread start on top of the platform
 * layer. The lock count changes only while the platform mutex is held, and an event wait gives up
 * one lock level and takes it back before returning. A thread start passes a heap record to the
 * trampoline, which frees it, applies name and priority and then runs the entry.
 */
#include "bas/mutex.h"

#include "bas/error.h"

#include <new>

namespace kelm {

Mutex::Mutex() = default;

Mutex::Mutex(bool creationFlag) : creationFlag_(creationFlag) {}

Mutex::~Mutex() = default;

void Mutex::lock()
{
    mutex_.Lock();
    count_.fetch_add(1, std::memory_order_relaxed);
}

bool Mutex::tryLock()
{
    if (!mutex_.TryLock())
        return false;
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Mutex::unlock()
{
    if (count_.load(std::memory_order_relaxed) == 0) {
        KELM_INTERNAL_ERROR(); // unlock of a mutex that is not locked
        return;
    }
    // Count down while the mutex is still held; after Unlock another thread may already be
    // counting its own lock.
    count_.fetch_sub(1, std::memory_order_relaxed);
    mutex_.Unlock();
}

int Event::wait(Mutex& mutex)
{
    // Only one level goes: with a count of 2 the mutex stays locked during the wait, and a thread
    // that needs it to change the state cannot get in.
    mutex.unlock();
    // A signal set between the unlock and this wait stays pending in the event, so it is not lost.
    event_.Wait();
    mutex.lock();
    return kSignalled;
}

int Event::waitFor(Mutex& mutex, unsigned milliseconds)
{
    mutex.unlock();
    const bool signalled = event_.WaitFor(milliseconds);
    // Taken again after a time-out too, so the call can last longer than the given milliseconds.
    mutex.lock();
    return signalled ? kSignalled : kTimedOut;
}

namespace {

// What the new thread needs, owned by the new thread: the Thread record may be
// copied or moved by its owner meanwhile.
struct StartRecord {
    Thread::Entry entry;
    void* argument;
    std::string name;
    int priority;
};

} // namespace

bool Thread::start(int priority)
{
    if (handle_.valid)
        return true;
    auto* record = new (std::nothrow) StartRecord{entry_, argument_, name_, priority};
    if (!record)
        return false;
    if (!plat::StartThread(handle_, &threadTrampoline, record)) {
        // The trampoline never ran, so the record still belongs to this function.
        delete record;
        return false;
    }
    static std::atomic<std::uint32_t> nextId{1};
    // Ids count from 1; 0 marks a thread that is not started or has been joined.
    id_ = nextId.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Thread::join()
{
    if (!handle_.valid)
        return;
    plat::JoinThread(handle_);
    id_ = 0;
}

void threadTrampoline(void* startRecord)
{
    StartRecord record = std::move(*static_cast<StartRecord*>(startRecord));
    // Freed before the entry runs, so an entry that never returns keeps no heap record.
    delete static_cast<StartRecord*>(startRecord);
    if (!record.name.empty())
        plat::SetCurrentThreadName(record.name.c_str());
    switch (record.priority) {
    case Thread::kBelowNormal: plat::SetCurrentThreadPriority(plat::ThreadPriority::BelowNormal); break;
    case Thread::kNormal: plat::SetCurrentThreadPriority(plat::ThreadPriority::Normal); break;
    case Thread::kTimeCritical: plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical); break;
    default: break;
    }
    if (!record.entry) {
        KELM_INTERNAL_ERROR(); // thread started without an entry function
        return;
    }
    record.entry(record.argument);
}

Mutex& libraryMutex()
{
    static Mutex* mutex = new Mutex(true); // outlives every static destructor
    return *mutex;
}

} // namespace kelm
