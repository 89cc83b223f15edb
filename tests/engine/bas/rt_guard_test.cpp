// The real-time guard of the test support catches what it is there to catch.
#include "tests/support/RtGuard.h"

#include "bas/mutex.h"
#include "bas/realtime.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Keeps the compiler from dropping an allocation that nothing uses.
void* volatile g_sink = nullptr;

TEST(RtGuard, CountsAllocationsAndFreesOnMarkedThreadsOnly)
{
    ASSERT_TRUE(rtguard::countsAllocations());
    struct Case {
        const char* what;
        void (*run)();
    } cases[] = {
        {"malloc", [] { g_sink = std::malloc(24); std::free(g_sink); }},
        {"calloc", [] { g_sink = std::calloc(3, 8); std::free(g_sink); }},
        {"new", [] { g_sink = new int(7); delete static_cast<int*>(g_sink); }},
        {"aligned new", [] {
             struct alignas(64) Wide {
                 float v[16];
             };
             g_sink = new Wide;
             delete static_cast<Wide*>(g_sink);
         }},
        {"vector growth", [] {
             std::vector<int> v;
             v.push_back(1);
             g_sink = v.data();
         }},
    };
    for (const Case& c : cases) {
        const rtguard::Counts marked = rtguard::measure(c.run);
        EXPECT_GE(marked.allocations, 1u) << c.what;
        EXPECT_GE(marked.frees, 1u) << c.what;
        const rtguard::Counts before = rtguard::counts();
        c.run(); // not marked
        const rtguard::Counts unmarked = rtguard::counts() - before;
        EXPECT_EQ(unmarked.allocations, 0u) << c.what;
        EXPECT_EQ(unmarked.frees, 0u) << c.what;
    }

    g_sink = std::malloc(8);
    const rtguard::Counts grown = rtguard::measure([] { g_sink = std::realloc(g_sink, 4096); });
    std::free(g_sink);
    EXPECT_EQ(grown.allocations, 1u);
    EXPECT_TRUE(rtguard::measure([] {}).clean());
}

TEST(RtGuard, CountsBlockingLocksButNotTryLocks)
{
    if (!rtguard::countsBlockingWaits()) GTEST_SKIP() << "this build counts no blocking waits (sanitizer build)";
    kelm::Mutex mutex;
    std::mutex standard;
    const rtguard::Counts blocking = rtguard::measure([&] {
        mutex.lock();
        mutex.unlock();
        std::lock_guard<std::mutex> hold(standard);
    });
    EXPECT_EQ(blocking.blockingWaits, 2u);
    EXPECT_EQ(blocking.allocations, 0u);

    const rtguard::Counts trying = rtguard::measure([&] {
        if (mutex.tryLock()) mutex.unlock();
    });
    EXPECT_TRUE(trying.clean()) << trying;

    const rtguard::Counts before = rtguard::counts();
    mutex.lock(); // not marked
    mutex.unlock();
    EXPECT_EQ((rtguard::counts() - before).blockingWaits, 0u);
}

// A thread of its own, marked for its whole life, as a render thread is.
TEST(RtGuard, CountsWhatAMarkedThreadDoes)
{
    const rtguard::Counts before = rtguard::counts();
    std::thread render([] {
        kelm::RealTimeThreadScope marked;
        g_sink = new double[4];
        delete[] static_cast<double*>(g_sink);
    });
    render.join();
    const rtguard::Counts done = rtguard::counts() - before;
    EXPECT_EQ(done.allocations, 1u);
    EXPECT_EQ(done.frees, 1u);
    EXPECT_FALSE(kelm::isRealTimeThread());
}

// The engine asks for the calling thread's id on the audio thread (is this the
// render thread?): a thread's first ask, as every later one, allocates and waits
// for nothing, and they agree.
TEST(RtGuard, TheThreadIdIsFreeOnAMarkedThreadFromItsFirstAsk)
{
    const rtguard::Counts before = rtguard::counts();
    unsigned first = 0, again = 0;
    std::thread render([&] {
        kelm::RealTimeThreadScope marked;
        first = plat::CurrentThreadId();
        again = plat::CurrentThreadId();
    });
    render.join();
    const rtguard::Counts done = rtguard::counts() - before;
    EXPECT_TRUE(done.clean()) << done;
    EXPECT_EQ(first, again);
    EXPECT_NE(first, plat::CurrentThreadId());
}

} // namespace
