/*
 * Checks a scalar that moves to a target over a planned number of steps, either by adding a
 * constant or by multiplying with one. A set call plans the ramp, or jumps to the target when no
 * ramp is possible; each later step uses up one of the remaining steps, and after the last the
 * target is held. The tests read the planned step, value and count directly, including the cases
 * where arrival misses the target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/simd_vector.h"
#include "dsp/varying_scalar.h"
#include "report_counting.h"

using kelm::VaryingScalar;

namespace {

// next returns the value before stepping, so the first element is the ramp's start.
std::vector<float> takeLinear(VaryingScalar& s, int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(s.next());
    return v;
}

} // namespace

TEST(VaryingScalar, LinearRampThenHoldsTarget)
{
    VaryingScalar s(0.0f);
    EXPECT_EQ(s.setLinear(1.0f, 4.0f), 4u);
    EXPECT_EQ(takeLinear(s, 7), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}));
    EXPECT_FALSE(s.isRamping());
}

TEST(VaryingScalar, LinearPlanningJumpsAndTruncates)
{
    struct Case {
        float from, target, steps;
        uint32_t planned;
        float valueAfter;
    } cases[] = {
        {0.0f, 1.0f, 0.0f, 0, 1.0f}, // no steps: jump
        {0.0f, 0.0000005f, 10.0f, 0, 0.0000005f}, // distance below 1e-6: jump
        {0.0f, 2.5f, 3.9f, 3, 0.0f}, // 3.9 steps plan 3
        {1.0f, 1.0f, 8.0f, 0, 1.0f},
        {0.0f, 1.0f, -3.0f, 0, 1.0f},
    };
    // valueAfter is still the start value when steps were planned, and already the target after a
    // jump.
    for (const Case& c : cases) {
        VaryingScalar s(c.from);
        EXPECT_EQ(s.setLinear(c.target, c.steps), c.planned) << c.target << " " << c.steps;
        EXPECT_EQ(s.remaining, c.planned);
        EXPECT_FLOAT_EQ(s.value, c.valueAfter);
        EXPECT_EQ(s.target, c.target);
    }
    VaryingScalar s(0.0f);
    s.setLinear(2.5f, 3.9f);
    // The distance is divided by the truncated count, 3 and not 3.9, so that the last step still
    // reaches the target.
    EXPECT_FLOAT_EQ(s.step, 2.5f / 3.0f);
}

TEST(VaryingScalar, LinearArrivalFarOffReplansSixtyFourSteps)
{
    VaryingScalar s(0.0f);
    s.setLinear(1.0f, 2.0f);
    s.target = 2.0f; // the target moved without re-planning: arrival is 1.0 off
    // The step was planned as 0.5, so two steps end at 1.0 while the target is now 2.0. The miss
    // starts a new ramp of 64 steps instead of a jump.
    s.advance();
    s.advance();
    EXPECT_EQ(s.remaining, 64u);
    EXPECT_FLOAT_EQ(s.value, 1.0f);
    for (int i = 0; i < 64; ++i) s.advance();
    EXPECT_EQ(s.value, 2.0f);
    EXPECT_EQ(s.remaining, 0u);
}

TEST(VaryingScalar, FillLinearConsumesAtMostTheBlock)
{
    VaryingScalar s(0.0f);
    s.setLinear(3.0f, 3.0f);
    kelm::SimdVector v(8);
    s.fillLinear(v);
    EXPECT_EQ(std::vector<float>(v.data, v.data + 8), (std::vector<float>{0, 1, 2, 3, 3, 3, 3, 3}));
    EXPECT_EQ(s.value, 3.0f);
    EXPECT_EQ(s.remaining, 0u);

    VaryingScalar t(0.0f);
    t.setLinear(3.0f, 3.0f);
    float two[2];
    t.fillLinear(two, 2);
    EXPECT_EQ(two[0], 0.0f);
    EXPECT_EQ(two[1], 1.0f);
    // The block used two of the three steps, so the next block goes on from 2.
    EXPECT_EQ(t.value, 2.0f);
    EXPECT_EQ(t.remaining, 1u);

    float hold[3];
    // With no steps the value jumps to 5 and the step left over from the old ramp is dropped.
    t.setLinear(5.0f, 0.0f);
    t.fillLinear(hold, 3);
    EXPECT_EQ(hold[2], 5.0f);
}

TEST(VaryingScalar, GeometricRampEndsExactlyOnTarget)
{
    VaryingScalar s(0.001f);
    s.setGeometric(1.0f, 10.0f);
    // From 0.001 to 1 is a factor of 1000, spread over ten steps: 10^(3/10).
    EXPECT_NEAR(s.step, std::pow(10.0, 0.3), 1e-6);
    double expected = 0.001;
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(s.nextGeometric(), expected, expected * 1e-5);
        expected *= std::pow(10.0, 0.3);
    }
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_EQ(s.remaining, 0u);
    EXPECT_EQ(s.nextGeometric(), 1.0f);
}

TEST(VaryingScalar, GeometricNeverCrossesZero)
{
    VaryingScalar s(0.5f);
    // Multiplying by a positive factor cannot change the sign, so the value jumps to the target
    // and the step becomes the neutral factor 1.
    s.setGeometric(-1.0f, 10.0f);
    EXPECT_EQ(s.value, -1.0f);
    EXPECT_EQ(s.remaining, 0u);
    EXPECT_EQ(s.step, 1.0f);
}

TEST(VaryingScalar, GeometricTowardsZeroSettlesOnZero)
{
    VaryingScalar s(1.0f);
    s.setGeometric(0.0f, 5.0f);
    // A factor cannot reach 0, so the step aims at 1e-6 instead: (1e-6)^(1/5) = 10^-1.2.
    EXPECT_NEAR(s.step, std::pow(10.0, -1.2), 1e-7);
    for (int i = 0; i < 4; ++i) s.advanceGeometric();
    EXPECT_NEAR(s.value, 1e-6 * std::pow(10.0, 1.2), 1e-9);
    // The last step lands near 1e-6; the arrival check against 0 fails and the
    // re-planned ramp jumps to 0 once the value is within 1e-6 of it.
    int guard = 0;
    // The guard ends the loop after about a hundred steps, so a ramp that does not settle fails
    // the checks below instead of hanging.
    do s.advanceGeometric();
    while (s.isRamping() && guard++ < 100);
    EXPECT_EQ(s.value, 0.0f);
    EXPECT_FALSE(s.isRamping());
}

TEST(VaryingScalar, GeometricFromZeroStartsAtTheFloor)
{
    VaryingScalar s(0.0f);
    s.setGeometric(1.0f, 6.0f);
    // A start of 0 could not grow by multiplying, so it counts as 1e-6 for the plan. The first
    // output is still 0, and the value after it is 1e-6 * 10 = 1e-5.
    EXPECT_NEAR(s.step, 10.0, 1e-4); // 1e-6 to 1 in 6 steps
    EXPECT_EQ(s.nextGeometric(), 0.0f);
    EXPECT_NEAR(s.value, 1e-5, 1e-9);
}

TEST(VaryingScalar, GeometricRefusesNonFiniteOrHugeTargets)
{
    for (float bad : {INFINITY, -INFINITY, NAN, 1e20f, -2e20f}) {
        VaryingScalar s(1.0f);
        // A ramp is already running, so the checks below can show that a refused target leaves its
        // value, target and remaining steps alone.
        s.setGeometric(2.0f, 8.0f);
        const VaryingScalar before = s;
        EXPECT_EQ(dsptest::internalErrorsFrom("dsp/varying_scalar", [&] { s.setGeometric(bad, 4.0f); }), 1u) << bad;
        EXPECT_EQ(s.value, before.value);
        EXPECT_EQ(s.target, before.target);
        EXPECT_EQ(s.remaining, before.remaining);
    }
}
