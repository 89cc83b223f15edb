// The biquad designs that notes run on the audio thread: the same sections as
// the general designs, and no allocation.
#include <gtest/gtest.h>

#include "dsp/filter.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

// Compares the closed-form biquad designs with the general ones, coefficient by coefficient, over
// several gains and corners. Only the closed-form call runs inside the allocation measurement, so
// the vectors and general designs used as reference may allocate freely.
TEST(FilterRtDesign, SameSectionsWithoutAllocation)
{
    struct Case {
        double gainDb, corner;
    } cases[] = {{6.0, 0.1}, {-9.0, 0.02}, {0.0, 0.5}, {20.0, 0.9}};
    for (const Case& c : cases) {
        DoubleVec a, b;
        designHighShelf(c.gainDb, c.corner, 2, a, b);
        Biquad q;
        const rtguard::Counts n = rtguard::measure([&] { designHighShelfBiquad(c.gainDb, c.corner, q, true); });
        EXPECT_TRUE(n.clean()) << n;
        EXPECT_NEAR(q.b0, b[0], 1e-6);
        EXPECT_NEAR(q.b1, b[1], 1e-6);
        EXPECT_NEAR(q.b2, b[2], 1e-6);
        // The record stores the feedback coefficients negated, ready to be added, while the
        // general design returns them with the sign of the denominator polynomial.
        EXPECT_NEAR(q.na1, -a[1], 1e-6);
        EXPECT_NEAR(q.na2, -a[2], 1e-6);
    }
    for (double cutoff : {0.004, 0.1, 0.6}) {
        Biquad general, rt;
        designBiquad(cutoff, general, kHighpass, true);
        const rtguard::Counts n = rtguard::measure([&] { designButterworthHighpass2(cutoff, rt, true); });
        EXPECT_TRUE(n.clean()) << n;
        EXPECT_NEAR(rt.b0, general.b0, 1e-6) << cutoff;
        EXPECT_NEAR(rt.b1, general.b1, 1e-6);
        EXPECT_NEAR(rt.b2, general.b2, 1e-6);
        EXPECT_NEAR(rt.na1, general.na1, 1e-6);
        EXPECT_NEAR(rt.na2, general.na2, 1e-6);
    }
}
