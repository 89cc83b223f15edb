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

} // namespace
} // namespace kelm
