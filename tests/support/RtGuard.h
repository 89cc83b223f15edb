// Real-time guard for tests: counts the allocations, frees and blocking lock waits
// made on threads marked real-time (kelm::RealTimeThreadScope, bas/realtime.h), so
// that a test can prove that an audio path neither allocates nor blocks.
//
// Link the CMake target norvak_rt_guard (every test_engine_* program has it) and
// write
//
//     const rtguard::Counts c = rtguard::measure([&] { conv.process(in, out, false); });
//     EXPECT_TRUE(c.clean()) << c;
//
// measure() marks the calling thread for the call. A thread of your own marks
// itself with kelm::RealTimeThreadScope; compare rtguard::counts() taken before
// and after it ran. The counts are process-wide sums over all marked threads.
// Keep gtest assertions out of a marked span: they allocate and lock.
//
// What is counted. In the plain build the program's malloc, calloc, realloc,
// reallocarray, aligned_alloc, memalign, posix_memalign, valloc, pvalloc and free
// are replaced by counting forwards to the C library (operator new and delete end
// in them), and so are the blocking lock calls pthread_mutex_lock,
// pthread_mutex_timedlock and the rwlock locks, which are beneath kelm::Mutex::lock,
// std::mutex and the events' waits (tryLock does not count). Under AddressSanitizer
// or ThreadSanitizer, which own the allocator and the lock calls, allocations and
// frees are counted through the sanitizer's allocation hooks and blocking waits are
// not counted: countsBlockingWaits() is then false, and a test that needs them skips.
#pragma once

#include <cstdint>
#include <ostream>

#include "bas/realtime.h"

namespace rtguard {

struct Counts {
    std::uint64_t allocations = 0; // malloc family, new; a realloc counts once
    std::uint64_t frees = 0; // free and delete of non-null pointers
    std::uint64_t blockingWaits = 0; // blocking lock calls

    bool clean() const { return allocations == 0 && frees == 0 && blockingWaits == 0; }
    Counts operator-(const Counts& o) const
    {
        return {allocations - o.allocations, frees - o.frees, blockingWaits - o.blockingWaits};
    }
};

inline std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "allocations " << c.allocations << ", frees " << c.frees << ", blocking waits " << c.blockingWaits;
}

// Everything the marked threads did since the program started.
Counts counts();

// What this build can count.
bool countsAllocations();
bool countsBlockingWaits();

// Runs f with the calling thread marked real-time; returns what the marked threads
// did meanwhile.
template <class F>
Counts measure(F&& f)
{
    const Counts before = counts();
    {
        kelm::RealTimeThreadScope realTime;
        f();
    }
    return counts() - before;
}

} // namespace rtguard
