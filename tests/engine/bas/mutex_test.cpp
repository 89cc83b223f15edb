/*
 * Exercises the recursive mutex, the auto-reset event and the thread wrapper with real threads,
 * judging them by counters and flags local to each test. The event tests enter each wait with the
 * mutex held; the wait gives it up while sleeping and has it again on return, so the plain flags
 * and counts it guards need no atomics. Misuse such as a surplus unlock or a missing thread entry
 * is expected as an internal error report, which a ScopedReportCapture collects. Threads are
 * joined before the test reads what they wrote.
 */
#include "bas/error.h"
#include "bas/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Mutex, CountsNestingAndRefusesUnlockWithoutLock)
{
    kelm::ScopedReportCapture capture;
    kelm::Mutex mutex;
    mutex.lock();
    mutex.lock();
    EXPECT_EQ(mutex.lockCount(), 2);
    EXPECT_TRUE(mutex.tryLock()); // recursive for the holder
    EXPECT_EQ(mutex.lockCount(), 3);
    mutex.unlock();
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(mutex.lockCount(), 0);
    EXPECT_EQ(capture.count(), 0u);

    mutex.unlock(); // one too many
    // ASSERT rather than EXPECT, because the next lines index the first report and must not run if
    // there is none.
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.reports()[0].level, kelm::kReportInternalError);
    // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the tag open.
    EXPECT_EQ(capture.reports()[0].tag.rfind("bas/mutex.cpp:", 0), 0u);
    // The refused unlock must leave the depth at 0, not take it to -1.
    EXPECT_EQ(mutex.lockCount(), 0);

    // Still usable afterwards.
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(Mutex, TryLockFromAnotherThreadFailsWhileHeld)
{
    kelm::Mutex mutex;
    mutex.lock();
    bool taken = true;
    // The attempt needs a second thread: the mutex is recursive, so the holder's own tryLock would
    // succeed. taken starts as true so that only a refused attempt can make it false.
    std::thread other([&] { taken = mutex.tryLock(); });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_EQ(mutex.lockCount(), 1);
    mutex.unlock();

    std::thread again([&] {
        taken = mutex.tryLock();
        if (taken)
            mutex.unlock();
    });
    again.join();
    EXPECT_TRUE(taken);
}

TEST(Mutex, ExcludesConcurrentWriters)
{
    kelm::Mutex mutex;
    // A plain long on purpose: without exclusion, updates would be lost and the total would fall
    // short of 3 * 20000 = 60000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            kelm::MutexLocker hold(mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(Event, WaitForReturnsSignalledOrTimedOut)
{
    kelm::Mutex mutex;
    kelm::Event event;
    kelm::MutexLocker hold(mutex);

    EXPECT_EQ(event.waitFor(mutex, 0), kelm::Event::kTimedOut);
    event.signal();
    EXPECT_EQ(event.waitFor(mutex, 0), kelm::Event::kSignalled);
    // Auto-reset: the signal was consumed.
    EXPECT_EQ(event.waitFor(mutex, 0), kelm::Event::kTimedOut);
    // Several signals before a wait count as one.
    event.signal();
    event.signal();
    // This wait has no time-out and returns only because a signal is pending. The 10 ms wait after
    // it must time out, which shows that the second signal was not queued.
    EXPECT_EQ(event.wait(mutex), kelm::Event::kSignalled);
    EXPECT_EQ(event.waitFor(mutex, 10), kelm::Event::kTimedOut);
    EXPECT_EQ(mutex.lockCount(), 1); // the mutex is held again after every wait
}

TEST(Event, WaitReleasesTheMutexWhileSleeping)
{
    kelm::Mutex mutex;
    kelm::Event event;
    bool ready = false;
    std::thread producer([&] {
        // Gives the consumer time to fall asleep first. The result does not depend on it: if the
        // producer wins, ready is already true and the consumer skips its loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kelm::MutexLocker hold(mutex); // only possible while the consumer sleeps
        ready = true;
        event.signal();
    });
    {
        kelm::MutexLocker hold(mutex);
        while (!ready)
            event.waitFor(mutex, 5000);
        EXPECT_TRUE(ready);
    }
    producer.join();
}

// A handshake in which signals may come between the waiter's check and its wait:
// none may be lost, or the waiter stalls until its time-out.
TEST(Event, NoSignalIsLostBetweenCheckAndWait)
{
    kelm::Mutex mutex;
    kelm::Event toConsumer, toProducer;
    int produced = 0, consumed = 0, timeouts = 0;
    constexpr int kRounds = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kRounds; ++i) {
            kelm::MutexLocker hold(mutex);
            ++produced;
            // The producer is never more than one ahead: it raises produced, signals, then waits
            // until consumed has caught up before it starts the next round.
            toConsumer.signal();
            while (consumed < produced)
                if (toProducer.waitFor(mutex, 2000) == kelm::Event::kTimedOut)
                    ++timeouts;
        }
    });
    {
        kelm::MutexLocker hold(mutex);
        while (consumed < kRounds) {
            while (consumed == produced)
                if (toConsumer.waitFor(mutex, 2000) == kelm::Event::kTimedOut)
                    ++timeouts;
            ++consumed;
            toProducer.signal();
        }
    }
    producer.join();
    EXPECT_EQ(consumed, kRounds);
    // A lost signal would not hang the test, since the waiter wakes after 2000 ms and checks the
    // counts again, but it would show up here.
    EXPECT_EQ(timeouts, 0);
}

void bump(void* argument)
{
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
}

TEST(Thread, StartsOnceAndJoins)
{
    std::atomic<int> runs{0};
    kelm::Thread thread;
    EXPECT_FALSE(thread.isStarted());
    thread.join(); // never started: nothing happens

    thread.setEntry(&bump, &runs);
    thread.setName("kelm-test");
    ASSERT_TRUE(thread.start(1));
    EXPECT_TRUE(thread.start(1)); // ignored: already started
    EXPECT_TRUE(thread.isStarted());
    thread.join();
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(runs.load(), 1);

    // Every priority choice runs the entry; real-time falls back when not allowed.
    for (int priority : {kelm::Thread::kBelowNormal, kelm::Thread::kNormal, 7, kelm::Thread::kTimeCritical}) {
        // A new Thread for each priority, so that each start is a first start. With the run above,
        // the four passes bring runs to 5.
        kelm::Thread t;
        t.setEntry(&bump, &runs);
        ASSERT_TRUE(t.start(priority));
        t.join();
    }
    EXPECT_EQ(runs.load(), 5);
}

TEST(Thread, MissingEntryIsReportedOnTheNewThread)
{
    kelm::ScopedReportCapture capture;
    kelm::Thread thread;
    // No entry was set, yet start succeeds; the report comes from the new thread, so the capture
    // is read only after the join.
    ASSERT_TRUE(thread.start(1));
    thread.join();
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.reports()[0].level, kelm::kReportInternalError);
}

TEST(Thread, LibraryMutexIsOneProcessWideInstance)
{
    kelm::Mutex* seen[2] = {};
    std::thread a([&] { seen[0] = &kelm::libraryMutex(); });
    std::thread b([&] { seen[1] = &kelm::libraryMutex(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &kelm::libraryMutex());
    EXPECT_EQ(kelm::libraryMutex().lockCount(), 0);
}

} // namespace
