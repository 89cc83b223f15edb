/*
 * Checks the sampling timers and the clock scales behind them. A timer is started and stopped in
 * pairs; its period decides which starts open a measured interval, and stopping adds that interval
 * to the running total. The last test sets up the calibration first, then compares both timers and
 * the tick counter with the standard steady clock over a short sleep.
 */
#include "bas/chrono.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(SamplingTimer, PeriodSelectsWhichCallsAreMeasured)
{
    // Sampling begins with the first call: period 3 measures calls 1 and 4, and 255 measures just
    // the first of these six. Periods 0 and 1 both measure every call.
    struct Case {
        unsigned period;
        bool measured[6];
    } cases[] = {
        {0, {true, true, true, true, true, true}},
        {1, {true, true, true, true, true, true}},
        {3, {true, false, false, true, false, false}},
        {255, {true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        kelm::TscTimer timer{};
        timer.period(c.period);
        for (int call = 0; call < 6; ++call) {
            timer.start();
            EXPECT_EQ(timer.active != 0, c.measured[call]) << "period " << c.period << " call " << call + 1;
            const std::uint64_t totalBefore = timer.total;
            timer.stop();
            if (!c.measured[call]) {
                // A skipped call must add nothing to the total, although it is still counted
                // below.
                EXPECT_EQ(timer.total, totalBefore);
            }
            EXPECT_EQ(timer.active, 0);
        }
        EXPECT_EQ(timer.calls, 6u);
        // The total is the sum of the measured intervals, so the longest of them can't exceed it.
        EXPECT_LE(timer.maximum, timer.total);
    }
}

TEST(SamplingTimer, RefusesPeriodsOf256AndAbove)
{
    kelm::ScopedReportCapture capture;
    kelm::QpcTimer timer{};
    timer.period(255);
    EXPECT_EQ(capture.count(), 0u);
    timer.period(256);
    EXPECT_EQ(capture.count(), 1u);
    // The refused value is reported and leaves the earlier period in force.
    EXPECT_EQ(timer.samplingPeriod, 255);
}

TEST(SamplingTimer, SecondsWithoutOpenIntervalIsZero)
{
    kelm::TscTimer timer{};
    EXPECT_EQ(timer.seconds(), 0.0);
    EXPECT_EQ(timer.total, 0u);
    EXPECT_EQ(timer.calls, 0u);
}

// The calibrated scales against the standard library's steady clock over a sleep.
// The tolerance of 3 % covers the calibration's own error.
TEST(Clocks, CalibratedScalesMatchTheSteadyClock)
{
    kelm::initChrono();
    EXPECT_DOUBLE_EQ(kelm::perfTickSeconds(), 1.0 / static_cast<double>(plat::PerformanceFrequency()));
    EXPECT_GT(kelm::cycleTickSeconds(), 1e-11); // below 100 GHz
    EXPECT_LT(kelm::cycleTickSeconds(), 1e-7); // above 10 MHz

    // The measured intervals lie inside [sleep, outer], whatever the scheduler does.
    kelm::TscTimer tsc{};
    kelm::QpcTimer qpc{};
    // The outer clock is read before the timers start and again after they are read, so its
    // interval encloses theirs. Changing this order would break the upper bounds below.
    const auto outer0 = std::chrono::steady_clock::now();
    const double tick0 = kelm::tickCountSeconds();
    tsc.start();
    qpc.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double qpcSeconds = qpc.seconds();
    const double tscSeconds = tsc.seconds();
    const double tick = kelm::tickCountSeconds() - tick0;
    const double outer = std::chrono::duration<double>(std::chrono::steady_clock::now() - outer0).count();

    EXPECT_GE(qpcSeconds, 0.060);
    EXPECT_LE(qpcSeconds, outer + 1e-6);
    // The calibration may be 3 % off, so 60 ms may read as little as 58.2 ms.
    EXPECT_GE(tscSeconds, 0.060 * 0.97);
    EXPECT_LE(tscSeconds, outer * 1.03);
    EXPECT_GE(tick, 0.059); // millisecond resolution
    EXPECT_LE(tick, outer + 0.001);
    // One interval was opened on this timer, so its sum and its longest interval must be equal.
    EXPECT_EQ(tsc.total, tsc.maximum);
}

} // namespace
