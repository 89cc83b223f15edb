// The control thread's part in the threaded tests that change a setting while
// an audio thread plays: how long to go on (seconds from an environment
// variable, `fallback` without it, at least 0.1) and the loop that makes the
// i-th change every `period` until that time has passed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

inline double secondsFromEnv(const char* name, double fallback)
{
    const char* s = std::getenv(name);
    return s != nullptr ? std::max(0.1, std::atof(s)) : fallback;
}

// Calls change(i) for i = 0, 1, ... every `period`; returns the calls made.
template <class Change>
int changeEvery(std::chrono::milliseconds period, double seconds, Change&& change)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int calls = 0;
    while (std::chrono::steady_clock::now() < end) {
        change(calls);
        ++calls;
        std::this_thread::sleep_for(period);
    }
    return calls;
}

} // namespace testsupport
