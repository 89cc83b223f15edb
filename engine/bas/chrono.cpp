#include "bas/chrono.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace kelm {

namespace {
// Written by the start-up before any engine thread exists; atomics keep the later
// reads from other threads well defined.
std::atomic<double> g_cycleSeconds{1e-12};
std::atomic<double> g_perfSeconds{1e-12};
std::atomic<double> g_tickSeconds{1e-12};
// Cycle-counter ticks per second over about a thousand high-resolution ticks.
double measureCycleRate(std::uint64_t frequency)
{
    const std::uint64_t t0 = plat::CycleCounter();
    const std::uint64_t q0 = plat::PerformanceCounter();
    std::uint64_t q = q0;
    for (int reads = 0; reads < 100000 && q - q0 <= 1000; ++reads)
        q = plat::PerformanceCounter();
    const std::uint64_t t1 = plat::CycleCounter();
    const std::uint64_t q1 = plat::PerformanceCounter();
    if (q1 == q0)
        return 0.0;
    return static_cast<double>(t1 - t0) * static_cast<double>(frequency) / static_cast<double>(q1 - q0);
}

} // namespace

void initChrono()
{
    calibrateClock();
    g_tickSeconds.store(0.001, std::memory_order_relaxed);
}

void calibrateClock()
{
    // Both counters are read on one processor, so a counter that differs between
    // processors cannot spoil the measurement.
    const unsigned long long previousMask = plat::CurrentThreadAffinity();
    bool pinned = false;
    for (int cpu = 0; cpu < 64 && previousMask; ++cpu)
        if (previousMask & (1ULL << cpu)) {
            pinned = plat::SetCurrentThreadAffinity(1ULL << cpu);
            break;
        }

    const std::uint64_t frequency = plat::PerformanceFrequency();
    if (frequency == 0) {
        fatalError("GScn", "QueryPerformanceFrequency failed");
        if (pinned)
            plat::SetCurrentThreadAffinity(previousMask);
        return;
    }

    // One window can be spoiled by the first call into the clock code or by an
    // interruption (rates off by several times were seen), so the counters are
    // read once before measuring and the median of five windows is taken.
    plat::CycleCounter();
    plat::PerformanceCounter();
    double rates[5];
    for (double& rate : rates)
        rate = measureCycleRate(frequency);

    if (pinned)
        plat::SetCurrentThreadAffinity(previousMask);

    std::sort(std::begin(rates), std::end(rates));
    const double rate = rates[2];
    if (rate != 0.0)
        g_cycleSeconds.store(1.0 / rate, std::memory_order_relaxed);
    g_perfSeconds.store(1.0 / static_cast<double>(frequency), std::memory_order_relaxed);
}

double cycleTickSeconds()
{
    return g_cycleSeconds.load(std::memory_order_relaxed);
}

double perfTickSeconds()
{
    return g_perfSeconds.load(std::memory_order_relaxed);
}

double tickCountSeconds()
{
    return static_cast<double>(plat::TickCountMs()) * g_tickSeconds.load(std::memory_order_relaxed);
}

} // namespace kelm
