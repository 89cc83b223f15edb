/*
 * Checks the mappings between normalised values from 0 to 1 and plain parameter values, and the
 * registry that finds the descriptor for a parameter path. The fixture acquires the registry
 * around each test, and its tests reach mappings by descriptor number. The free-standing tests
 * build single mappings with the factory functions, which return null for curves that cannot be
 * inverted. Steps are checked along with the search for round numbers that they use.
 */
#include "eng/params/param_interpolators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/error.h"
#include "eng/params/param_ref.h"

using namespace kelm;

namespace {

// The registry is acquired before each test and released after it, so reg must not be used outside
// a test body. If acquiring fails, the ASSERT makes the framework skip the body.
class ParamInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ParamRegistry::acquire());
        reg = ParamRegistry::current();
    }
    void TearDown() override { ParamRegistry::release(); }

    // Dereferences without checking, so n must be below the number of descriptors; info returns
    // null beyond the end.
    const Param01Interpolator& mapping(std::size_t n) const { return *reg->info(n)->mapping; }
    // Turns the descriptor found for a path into its number by comparing addresses. The result is
    // -1 when the path has no descriptor and -2 when one was returned that is not in the table, so
    // the two failures can be told apart.
    int infoNumber(std::vector<uint16_t> path) const
    {
        const ParamInfo* info = reg->infoFor(path);
        if (!info) return -1;
        for (std::size_t n = 0; n < reg->infos().size(); ++n)
            if (reg->info(n) == info) return int(n);
        return -2;
    }

    const ParamRegistry* reg = nullptr;
};

// Builds the path element for an index. The offset is added before narrowing to 16 bits, so i must
// be small enough for the sum to fit.
constexpr uint16_t idx(int i) { return uint16_t(kIndexElement + i); }

// Normalised values survive a trip to plain values and back through every
// descriptor; the ends come back exactly.
TEST_F(ParamInfoTest, EveryDescriptorRoundTrips)
{
    ASSERT_EQ(reg->infos().size(), ParamRegistry::kDescriptorCount);
    for (std::size_t n = 0; n < reg->infos().size(); ++n) {
        const Param01Interpolator& m = mapping(n);
        EXPECT_EQ(toNormalizedChecked(m, m.minValue(), true), 0.0f) << n;
        EXPECT_EQ(toNormalizedChecked(m, m.maxValue(), true), 1.0f) << n;
        EXPECT_EQ(toValueChecked(m, 0.0f, true), m.minValue()) << n;
        // The upper end alone may be off by a relative 1e-6; the other three end checks demand
        // exact equality.
        EXPECT_NEAR(toValueChecked(m, 1.0f, true), m.maxValue(), std::fabs(m.maxValue()) * 1e-6f) << n;
        for (int i = 1; i < 100; ++i) {
            const float u = float(i) / 100.0f;
            const float v = toValueChecked(m, u, true);
            EXPECT_NEAR(toNormalizedChecked(m, v, true), u, 2e-5f) << "descriptor " << n << " u=" << u;
        }
    }
}

// Plain values survive a stepped set: the value stored for a normalised one
// reads back inside the same step cell.
TEST_F(ParamInfoTest, SteppedSetsStayInTheirCell)
{
    for (std::size_t n = 0; n < reg->infos().size(); ++n) {
        const Param01Interpolator& m = mapping(n);
        for (int i = 0; i <= 20; ++i) {
            // Since i/20 is a multiple of the step 0.05, the added 0.013 keeps each u off the cell
            // centres and borders. For i = 1, u = 0.063 belongs to the cell around 0.05. The last
            // round gives 1.013 and is skipped.
            const float u = float(i) / 20.0f + 0.013f;
            if (u > 1.0f) continue;
            const float v = toValueStepped(m, u, 0.05f, true);
            const float back = toNormalizedChecked(m, v, true);
            // A value may lie anywhere in its cell, so it can be up to half a step, 0.025, from
            // the centre; the rest is rounding allowance.
            EXPECT_LE(std::fabs(back - std::round(u / 0.05f) * 0.05f), 0.025f + 1e-4f) << n << " u=" << u;
        }
    }
}

// Reference values from the curve formulas evaluated in double precision
// with Python once.
TEST_F(ParamInfoTest, CurvesMatchReferenceValues)
{
    // Of the three power numbers, the middle one is reached at u = 0.5. For -100, 0, 25 this means
    // 0.5^p = 100/125 = 0.8, so at u = 0.25 the power is 0.64 and the value -100 + 125 * 0.64 =
    // -20. The number after the semicolon is a straight slope added to the power: for descriptor
    // 17, 0.001 + 0.25 * 1.99 already makes 0.4985.
    struct Case {
        std::size_t descriptor;
        float u;
        double value;
    } cases[] = {
        {17, 0.25f, 0.49850088844466656}, // power 0.001, 1, 20; 1.99
        {17, 0.75f, 2.042003382729829},
        {100, 0.1f, 17.000770352289123}, // power 1, 250, 1000; 100
        {100, 0.9f, 805.8449612310844},
        {55, 0.25f, -20.0}, // power -100, 0, 25; 0
        {55, 0.75f, 13.943281716649182},
        {110, 0.25f, 193.8193540954991}, // log 40 to 22050
        {110, 0.5f, 939.1485505499116},
        {26, 0.1f, -28.191879668967868}, // signed power 0, 10, 80; 19
        {26, 0.75f, 10.0},
        {26, 0.0f, -80.0},
        {26, 0.5f, 0.0},
        {26, 1.0f, 80.0},
        {12, 0.06f, -43.8}, // points 0:-96, 0.02:-60, 0.1:-27.6, 1:12
        {4, 0.5f, 64.0}, // linear 0 to 128
    };
    for (const Case& c : cases) {
        const float v = mapping(c.descriptor).normalizedToValue(c.u);
        // The absolute part of the tolerance is needed for the row that expects 0, where the
        // relative part vanishes.
        EXPECT_NEAR(v, c.value, std::fabs(c.value) * 2e-6 + 1e-5) << c.descriptor << " u=" << c.u;
        EXPECT_NEAR(mapping(c.descriptor).valueToNormalized(float(c.value)), c.u, 1e-5) << c.descriptor;
    }
}

TEST(ParamInterpolators, PowerCurveOutsideItsRange)
{
    // Values outside the range, and NaN, land on an end when normalised. In the other direction
    // only the straight share, 0.01, carries on below zero, so -0.5 gives 0.2 - 0.005 = 0.195.
    auto m = makePowInterpolator(0.2f, 1.0f, 5.0f, 0.01f);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->valueToNormalized(0.1f), 0.0f);
    EXPECT_EQ(m->valueToNormalized(std::nanf("")), 0.0f);
    EXPECT_EQ(m->valueToNormalized(6.0f), 1.0f);
    EXPECT_FLOAT_EQ(m->normalizedToValue(-0.5f), 0.2f - 0.5f * 0.01f);
    EXPECT_EQ(toNormalizedChecked(*m, 9.0f, true), 1.0f);
    EXPECT_EQ(toNormalizedChecked(*m, std::nanf(""), true), 0.0f);
    auto line = makeLinearInterpolator(0.0f, 128.0f);
    EXPECT_EQ(line->normalizedToValue(0.5f), 64.0f);
    EXPECT_EQ(line->valueToNormalized(256.0f), 2.0f); // a straight line is not clamped
}

TEST(ParamInterpolators, StepsPickRoundNumbers)
{
    auto m = makeLinearInterpolator(0.0f, 1.0f);
    // The cell around 0.3 runs from 0.25 to 0.35, and the roundest number in it is chosen.
    EXPECT_FLOAT_EQ(toValueStepped(*m, 0.33f, 0.1f, true), 0.3f);
    EXPECT_EQ(toValueStepped(*m, 0.96f, 0.1f, true), 1.0f);
    EXPECT_EQ(toValueStepped(*m, 0.0f, 0.1f, true), 0.0f);
    auto cents = makeLinearInterpolator(-2400.0f, 2400.0f);
    // The nearest step is 0.52, whose own value would be 96. Its cell from 0.515 to 0.525 maps to
    // 72 to 120, where 100 is rounder.
    EXPECT_EQ(toValueStepped(*cents, 0.5204f, 0.01f, true), 100.0f); // cell [72, 120] holds 100
}

TEST(ParamInterpolators, RoundNumberBetween)
{
    // The two flags say whether an end itself may be returned. A band that contains 0 yields 0,
    // and one without a whole number falls back to a finer digit, as 17.3 to 17.9 does with 17.5.
    struct Case {
        double a, b;
        bool includeA, includeB;
        double expected;
    } cases[] = {
        {0.25, 0.35, true, false, 0.3},
        {-0.35, -0.25, true, false, -0.3},
        {-1.0, 2.0, true, true, 0.0},
        {0.123456, 0.1234561, true, false, 0.123456},
        {0.35, 0.25, false, true, 0.3}, // ends given in either order
        {0.95, 1.0, true, true, 1.0},
        {17.3, 17.9, true, true, 17.5},
        {0.0, 5.0, true, false, 0.0},
        {123.4, 129.9, false, false, 125.0},
        {0.0000005, 0.000002, false, false, 0.000002}, // a band below one grid unit
    };
    for (const Case& c : cases)
        EXPECT_NEAR(roundNumberBetween(c.a, c.b, 1e-6, c.includeA, c.includeB), c.expected, 1e-12)
            << c.a << " " << c.b;
}

TEST(ParamInterpolators, PiecewiseCurvesMustBeMonotonicFromZeroToOne)
{
    // The three values sit at 0, 0.5 and 1, so 0.75 is halfway from 0.2 to 1.0, which is 0.6.
    auto rising = makePiecewiseLinearInterpolator(0.0f, 0.2f, 1.0f);
    ASSERT_NE(rising, nullptr);
    EXPECT_FLOAT_EQ(rising->normalizedToValue(0.75f), 0.6f);
    EXPECT_FLOAT_EQ(rising->valueToNormalized(0.6f), 0.75f);
    auto falling = makePiecewiseLinearInterpolator(10.0f, 4.0f, 1.0f);
    ASSERT_NE(falling, nullptr);
    EXPECT_EQ(falling->maxValue(), 1.0f);
    // The minimum is the value at normalised 0, not the smaller number, so a falling curve has 10
    // as minimum and 1 as maximum.
    EXPECT_EQ(falling->minValue(), 10.0f);
    EXPECT_FLOAT_EQ(falling->valueToNormalized(7.0f), 0.25f);

    ScopedReportCapture capture;
    const InterpolatedData bad[] = {
        InterpolatedData(0.1f, 0.0f, 0.5f, 1.0f, 1.0f, 2.0f), // does not start at 0
        InterpolatedData(0.0f, 0.0f, 0.5f, 1.0f, 0.9f, 2.0f), // does not end at 1
        InterpolatedData(0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f), // not monotonic
        InterpolatedData(0.0f, 0.0f, 0.5f, 0.0f, 1.0f, 1.0f), // flat part
        InterpolatedData(),
    };
    for (const InterpolatedData& curve : bad) EXPECT_EQ(makePiecewiseLinearInterpolator(curve), nullptr);
    // One report per refused curve, no more and no fewer.
    EXPECT_EQ(capture.count(), std::size(bad));
}

TEST(ParamInterpolators, CurvesThatCannotBeInvertedAreRefused)
{
    ScopedReportCapture capture;
    EXPECT_EQ(makePowInterpolator(0.0f, 0.0f, 0.0f, 0.0f), nullptr); // no exponent
    EXPECT_EQ(makePowInterpolator(0.0f, 8.0f, 10.0f, 0.5f), nullptr); // falling power with a straight share
    EXPECT_EQ(capture.count(), 2u);
    // The same falling power is accepted once the straight share is 0, so it is the combination
    // that gets refused.
    EXPECT_NE(makePowInterpolator(0.0f, 8.0f, 10.0f, 0.0f), nullptr);
}

TEST_F(ParamInfoTest, DescriptorsOfPaths)
{
    using namespace pid;
    // Expected is the descriptor number, or -1 for no descriptor. Names are looked up in their
    // context: TremRate is found below Trem but not alone, and SustP alone but not below Eff. Some
    // paths must go on to a last element, so VolumF with only an index gives -1.
    struct Case {
        std::vector<uint16_t> path;
        int expected;
    } cases[] = {
        {{SustP}, 8},
        {{MCRen, idx(3), 7}, 0}, // further elements do not matter for plain rows
        {{Pdl, idx(1)}, 1},
        {{Pdl, idx(1), X}, -1},
        {{RegisL, idx(2)}, 53},
        {{StrikeP}, 28},
        {{StrikePFine, idx(0), Y}, 28},
        {{VolumF, idx(3), X}, 4},
        {{VolumF, idx(3), Y}, 12},
        {{VolumF, idx(3)}, -1},
        {{Detune, idx(0), Y}, 15},
        {{Equ, idx(2), X}, 130},
        {{Equ, idx(2), Y}, 131},
        {{Vel, idx(1), X}, 132},
        {{OffVel, idx(1), Y}, 133},
        {{SusVel}, 133},
        {{AftVel, idx(1), Y}, 134},
        {{ProfF, idx(0), Ctrl, idx(2), X}, 4},
        {{ProfF, idx(0), Ctrl, idx(2), Y}, 26},
        {{ProfF, idx(0), mid}, -1},
        {{ProfF}, -1},
        {{Eff, idx(0), Switch}, 0},
        {{Eff, idx(1), Param, idx(3)}, 1},
        {{Eff, idx(2), SS}, 118},
        {{Trem, idx(0), TremRate}, 72},
        {{Del, idx(0), DelTime}, 100},
        {{Eff, idx(0), SustP}, -1},
        {{Eff, idx(0)}, -1},
        {{Mic, idx(0), MicOn}, 0},
        {{Mic, idx(4), RevPol, idx(1)}, 0},
        {{Mic, idx(0), Z}, 125},
        {{Mic, idx(0), Elev}, 129},
        {{Mic, idx(1), Level, idx(0)}, 126},
        {{Mic, idx(1), Delay, idx(0)}, 127},
        {{Mic, idx(0), MicGC}, -1},
        {{Head, Y}, 124},
        {{Head, idx(1)}, -1},
        {{HeadDiam}, 128},
        {{MBSyncS}, 118},
        {{INVALID}, -1},
        {{Ctrl}, -1},
        {{TremRate}, -1},
        {{X}, -1},
        {{4000}, -1},
        {{Mic, idx(0), 4000}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        // The path is printed as numbers, since a failing row could not be identified from the
        // descriptor number alone.
        std::string text;
        for (uint16_t e : c.path) text += std::to_string(e) + " ";
        EXPECT_EQ(infoNumber(c.path), c.expected) << text;
    }
}

TEST_F(ParamInfoTest, SharedDescriptorsAreOneObject)
{
    // Compares addresses, not contents: unrelated switches must lead to the very same object,
    // while 5 and 6 have to stay separate.
    const ParamInfo* sw = reg->info(0);
    EXPECT_EQ(reg->infoFor(std::vector<uint16_t>{pid::ClavAB}), sw);
    EXPECT_EQ(reg->infoFor(std::vector<uint16_t>{pid::Mic, idx(0), pid::ProxC}), sw);
    EXPECT_NE(reg->info(5), reg->info(6));
    EXPECT_NE(reg->info(5)->mapping, nullptr);
    // Stored as given, even where the default lies outside the range.
    EXPECT_EQ(reg->info(44)->defaultValue, 0.0f);
    EXPECT_EQ(reg->info(44)->unit, kUnitDecibels);
    EXPECT_EQ(reg->info(127)->decimals, 4);
    EXPECT_TRUE(reg->info(1)->flag);
    EXPECT_EQ(reg->info(135), nullptr);
}

} // namespace
