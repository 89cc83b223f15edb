// Clocks of the engine: the processor's cycle counter for profiling, a monotonic
// high-resolution counter for block durations, and a coarse millisecond tick.
#pragma once

#include <cstdint>

#include "bas/error.h"
#include "platform/Platform.h"

namespace kelm {

// Calibrates the clocks; the library start-up calls it once.
void initChrono();
// Measures the cycle-counter rate against the high-resolution counter.
void calibrateClock();

double cycleTickSeconds(); // seconds per cycle-counter tick (1e-12 until calibrated)
double perfTickSeconds(); // seconds per high-resolution tick (1e-12 until calibrated)
// The millisecond tick count in seconds; wraps after about 49.7 days.
double tickCountSeconds();

struct CycleClock {
    static std::uint64_t now() { return plat::CycleCounter(); }
    static double tickSeconds() { return cycleTickSeconds(); }
};

struct PerfClock {
    static std::uint64_t now() { return plat::PerformanceCounter(); }
    static double tickSeconds() { return perfTickSeconds(); }
};

// A sampling timer: with a period n >= 2 one start() in n opens a measured interval
// (the first after each wrap of the phase); with 0 or 1 every call is measured.
// A plain value, zero-initialised; owned by one thread at a time.
template <typename Clock>
struct SamplingTimer {
    std::uint64_t startValue = 0;
    std::uint64_t total = 0; // sum of the measured intervals, in ticks
    std::uint64_t maximum = 0; // longest measured interval, in ticks
    std::uint32_t calls = 0; // start() calls, measured or not
    std::uint8_t samplingPeriod = 0;
    std::uint8_t phase = 0;
    std::uint8_t active = 0;

    // Periods of 256 or more are refused (internal error).
    void period(unsigned n)
    {
        if (!KELM_CHECK(n < 256))
            return;
        samplingPeriod = static_cast<std::uint8_t>(n);
        phase = 0;
    }

    void start()
    {
        const std::uint8_t old = phase;
        phase = static_cast<std::uint8_t>(old + 1);
        ++calls;
        active = old == 0;
        if (phase >= samplingPeriod)
            phase = 0;
        if (active)
            startValue = Clock::now();
    }

    // Closes an open interval and returns its length in ticks (0 when none was open).
    std::uint64_t stopTicks()
    {
        if (!active)
            return 0;
        active = 0;
        const std::uint64_t elapsed = Clock::now() - startValue;
        total += elapsed;
        if (elapsed > maximum)
            maximum = elapsed;
        return elapsed;
    }

    void stop() { stopTicks(); }

    // stop(), returning the closed interval in seconds (0.0 when none was open).
    double seconds()
    {
        const bool wasActive = active != 0;
        const std::uint64_t elapsed = stopTicks();
        return wasActive ? static_cast<double>(elapsed) * Clock::tickSeconds() : 0.0;
    }
};

using TscTimer = SamplingTimer<CycleClock>;
using QpcTimer = SamplingTimer<PerfClock>;

} // namespace kelm
