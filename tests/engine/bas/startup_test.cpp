#include "bas/chrono.h"
#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Startup, RunsOnceAndItsSelfTestsPass)
{
    {
        ScopedEnv avx("KELM_AVX", nullptr);
        kelm::ScopedReportCapture capture;
        EXPECT_TRUE(kelm::initialiseEnvironment(true));
        EXPECT_EQ(capture.count(), 0u);
    }
    const int count = kelm::startCount();
    EXPECT_GE(count, 1);
    const std::uint32_t features = kelm::cpuFeatures();
    EXPECT_NE(features & kelm::kCpuSse2, 0u); // every x86-64 processor has SSE2

    // A later call does nothing: detection does not run again.
    ScopedEnv avx("KELM_AVX", "0");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(kelm::initialiseEnvironment(true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kelm::startCount(), count + 1);
    EXPECT_EQ(kelm::cpuFeatures(), features);
}

// Many threads start the library at once in a process where it has not started yet
// (the death-test child runs this test alone). Every caller must see the finished
// work when its call returns: the clocks calibrated and the processor detected.
void startFromManyThreads()
{
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            const bool ok = kelm::initialiseEnvironment(true);
            if (!ok || (kelm::cpuFeatures() & kelm::kCpuSse2) == 0 || kelm::perfTickSeconds() == 1e-12)
                failures.fetch_add(1);
        });
    for (std::thread& t : threads)
        t.join();
    std::fprintf(stderr, "%d of %d callers returned before the start-up was done\n", failures.load(), kThreads);
    std::exit(failures.load() == 0 && kelm::startCount() == kThreads ? 0 : 1);
}

TEST(StartupFreshProcess, ConcurrentCallersWaitForTheWork)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 3; ++run)
        EXPECT_EXIT(startFromManyThreads(), ::testing::ExitedWithCode(0), "") << run;
}

struct StartupCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(Startup, SelfTestsPassUnderAHostLocale)
{
    kelm::ScopedReportCapture capture;
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new StartupCommaPunct));
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // when installed
    EXPECT_TRUE(kelm::numberSelfTest());
    EXPECT_TRUE(kelm::md5SelfTest());
    std::setlocale(LC_ALL, previousC.c_str());
    std::locale::global(previous);
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
