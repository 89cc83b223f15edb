// The real-time copy of a curve into reserved storage neither allocates nor blocks.
// (Its refusal of a curve too big for the storage is reported once per process;
// the interpolated-data tests cover it.)
#include "bas/error.h"
#include "eng/params/interpolated_data.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm {
namespace {

InterpolatedData curveOf(std::vector<float> xs, std::vector<float> ys)
{
    InterpolatedData c;
    c.setFromXY(xs, ys);
    return c;
}

TEST(RealTimePaths, CurveCopyIntoReservedStorage)
{
    const InterpolatedData small = curveOf({0, 1, 2}, {0, 10, 20});
    const InterpolatedData smaller = curveOf({0, 5}, {1, 2});
    InterpolatedDataRt rt;
    rt.reserve(3);
    rt.lockStorage();

    drainDeferredReports();
    ScopedReportCapture capture;
    bool copied = false, constant = false;
    float value = 0.0f;
    const rtguard::Counts counts = rtguard::measure([&] {
        copied = rt.assign(small) && rt.assign(smaller) && rt.assign(small);
        value = rt.value(1.5f, kCurveHoldEnds);
        constant = rt.setConstant(3.0f) && rt.assign(small);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_TRUE(copied);
    EXPECT_TRUE(constant);
    EXPECT_FLOAT_EQ(value, 15.0f);
    EXPECT_FLOAT_EQ(rt.value(0.5f, kCurveHoldEnds), 5.0f);

    EXPECT_EQ(capture.count(), 0u);
    drainDeferredReports();
    EXPECT_EQ(capture.count(), 0u);
}

// Reading one component of a curve with several values per point (the
// per-register tables) neither allocates nor reports.
TEST(RealTimePaths, OneComponentOfAMultiValueCurve)
{
    InterpolatedData c;
    ASSERT_TRUE(c.setPoints({21.0f, 60.0f, 108.0f}, {1, 10, 100, 2, 20, 200, 4, 40, 400}, false));
    ASSERT_EQ(c.dim, 3u);

    drainDeferredReports();
    ScopedReportCapture capture;
    float got[3][3] = {};
    const float xs[3] = {0.0f, 40.5f, 200.0f};
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int i = 0; i < 3; ++i)
            for (uint32_t k = 0; k < 3; ++k) got[i][k] = c.valueAt(xs[i], k, kCurveHoldEnds);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    const float want[3][3] = {{1, 10, 100}, {1.5f, 15, 150}, {4, 40, 400}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(got[i][k], want[i][k]) << xs[i] << " component " << k;
    drainDeferredReports();
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
} // namespace kelm
