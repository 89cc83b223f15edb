#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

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

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(Startup, SelfTestsPassUnderAHostLocale)
{
    kelm::ScopedReportCapture capture;
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // when installed
    EXPECT_TRUE(kelm::numberSelfTest());
    EXPECT_TRUE(kelm::md5SelfTest());
    std::setlocale(LC_ALL, previousC.c_str());
    std::locale::global(previous);
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
