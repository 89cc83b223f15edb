// The real-time mark of a thread.
//
// A thread that renders audio is marked real-time for as long as it does (the
// render entry holds a RealTimeThreadScope). Code on a marked thread must not
// allocate, wait on a lock, touch files, or format or deliver a report through
// the report hook: the engine's report functions (bas/error.h) see the mark and
// leave their reports in the deferred report ring (bas/report_ring.h), which a
// control thread drains. The test support's real-time guard counts allocations
// and blocking waits made on marked threads.
//
// Reading the mark needs no allocation, even on the first access of a thread.
#pragma once

namespace kelm {

// True while the calling thread is marked real-time.
bool isRealTimeThread() noexcept;

// Sets or clears the calling thread's mark and returns the previous one.
bool setRealTimeThread(bool realTime) noexcept;

// Marks the calling thread real-time for its scope, then restores the mark it found.
class RealTimeThreadScope {
public:
    RealTimeThreadScope() noexcept : previous_(setRealTimeThread(true)) {}
    ~RealTimeThreadScope() { setRealTimeThread(previous_); }
    RealTimeThreadScope(const RealTimeThreadScope&) = delete;
    RealTimeThreadScope& operator=(const RealTimeThreadScope&) = delete;

private:
    bool previous_;
};

} // namespace kelm
