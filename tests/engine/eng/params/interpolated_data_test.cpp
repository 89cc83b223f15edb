/*
 * Checks piecewise-linear curves by comparing evaluated values, stored arrays and error reports
 * with numbers worked out beforehand. InterpolatedData holds positions, ids and values and is
 * edited in place, while InterpolatedDataRt is loaded from such a curve and then asked the same
 * questions. InterpolatedSurfaceData places curves along a second axis and blends between
 * neighbours, and ProfilData compares entries that contain curves. Tests that provoke errors hold
 * a ScopedReportCapture, so they can count and inspect the reports.
 */
#include "eng/params/interpolated_data.h"

#include <gtest/gtest.h>

#include "bas/error.h"

#include <cmath>
#include <limits>

using namespace kelm;

namespace {

// Between its ends the value is ten times x. The curve has two points, at 0 and 1, and the
// validation cases rely on that when they spoil index 1.
InterpolatedData line01()
{
    InterpolatedData c;
    c.setLine(0.0f, 0.0f, 1.0f, 10.0f);
    return c;
}

// Points are kept only as long as the positions do not descend, so unsorted input gives a shorter
// curve instead of a sorted one.
InterpolatedData fromXY(std::vector<float> xs, std::vector<float> ys)
{
    InterpolatedData c;
    c.setFromXY(xs, ys);
    return c;
}

} // namespace

TEST(InterpolatedData, EvaluationModesAtAndBeyondTheEnds)
{
    // The slope of 10 carries on when extrapolating, so x=2 gives 20, while holding gives the end
    // value 10. The ends themselves count as inside: x=1 still gives 10 in the zero-outside mode.
    const InterpolatedData c = line01();
    struct Case {
        float x;
        int mode;
        float expected;
    } cases[] = {
        {2.0f, kCurveExtrapolate, 20.0f},
        {-1.0f, kCurveExtrapolate, -10.0f},
        {2.0f, kCurveHoldEnds, 10.0f},
        {-1.0f, kCurveHoldEnds, 0.0f},
        {2.0f, kCurveZeroOutside, 0.0f},
        {-1.0f, kCurveZeroOutside, 0.0f},
        {1.0f, kCurveZeroOutside, 10.0f},
        {0.0f, kCurveZeroOutside, 0.0f},
        {0.25f, kCurveZeroOutside, 2.5f},
    };
    InterpolatedDataRt rt;
    ASSERT_TRUE(rt.assign(c));
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(c.value(k.x, k.mode), k.expected) << "x=" << k.x << " mode=" << k.mode;
        EXPECT_FLOAT_EQ(rt.value(k.x, k.mode), k.expected) << "rt x=" << k.x << " mode=" << k.mode;
    }
}

TEST(InterpolatedData, HeldEndsMatchNumpyInterp)
{
    // Reference: numpy.interp(q, [0, 10, 30, 60], [1, 3, -2, 4]), which holds the ends.
    const InterpolatedData c = fromXY({0, 10, 30, 60}, {1, 3, -2, 4});
    // The queries cover both outsides, every knot and points between knots. For example, 20 lies
    // halfway from 10 to 30, so the value is 3 + 0.5 * (-2 - 3) = 0.5.
    const float q[] = {-5, 0, 5, 9.99f, 10, 20, 29, 30, 45, 60, 75};
    const float ref[] = {1.0f, 1.0f, 2.0f, 2.998f, 3.0f, 0.5f, -1.75f, -2.0f, 1.0f, 4.0f, 4.0f};
    InterpolatedDataRt rt;
    rt.bind(c);
    for (size_t i = 0; i < std::size(q); ++i) {
        EXPECT_NEAR(c.value(q[i], kCurveHoldEnds), ref[i], 1e-5) << q[i];
        EXPECT_NEAR(rt.value(q[i], kCurveHoldEnds), ref[i], 1e-5) << q[i];
    }
    // Walking backwards defeats the cached segment; the results must not change.
    for (size_t i = std::size(q); i-- > 0;) EXPECT_NEAR(rt.value(q[i], kCurveHoldEnds), ref[i], 1e-5) << q[i];
}

TEST(InterpolatedData, LogarithmicPositions)
{
    // Reference: numpy.interp(log(q), log([100, 1000, 10000]), [0, 6, -3]).
    InterpolatedData c = fromXY({100, 1000, 10000}, {0, 6, -3});
    // The flag changes only how the position between two knots is weighted; the positions stay in
    // plain units. For 3000 the weight is ln(3)/ln(10) = 0.4771, giving 6 - 9 * 0.4771 = 1.7059,
    // where a plain weight of 2000/9000 would give 4.
    c.logPositions = true;
    EXPECT_NEAR(c.value(3000, kCurveHoldEnds), 1.7059087f, 1e-4);
    EXPECT_NEAR(c.value(20000, kCurveHoldEnds), -3.0f, 1e-6);
    InterpolatedData half = fromXY({100, 10000}, {0, 1});
    half.logPositions = true;
    EXPECT_NEAR(half.value(1000, kCurveHoldEnds), 0.5f, 1e-6);
    // A position of 0 is read as 1e-10: weight ln(1e-10/100)/ln(100), far below the curve.
    EXPECT_NEAR(half.interpolationWeight(0.0f, 100.0f, 10000.0f), std::log(1e-12) / std::log(100.0), 1e-4);
}

TEST(InterpolatedData, ConstantsAndMultiComponentCurves)
{
    InterpolatedData k;
    k.setConstant(0.5f);
    EXPECT_EQ(k.dim, 1u);
    EXPECT_FLOAT_EQ(k.value(3.0f, kCurveZeroOutside), 0.0f);
    EXPECT_FLOAT_EQ(k.value(3.0f, kCurveHoldEnds), 0.5f);
    InterpolatedDataRt rt;
    ASSERT_TRUE(rt.assign(k));
    EXPECT_FLOAT_EQ(rt.value(3.0f, kCurveZeroOutside), 0.5f); // the real-time copy ignores the mode

    // The columns are one run of positions followed by one run of values per component, so the
    // array needs points * (1 + components) entries, here 3 * 3 = 9.
    const float cols[] = {0, 1, 2, // positions
        1, 2, 3, // component 0
        10, 20, 30}; // component 1
    InterpolatedData two;
    two.setFromColumns(cols, 3, 2);
    EXPECT_EQ(two.dim, 2u);
    EXPECT_TRUE(two.hasSequentialIds());
    float pair[2];
    two.value2At(1.5f, pair, kCurveHoldEnds);
    EXPECT_FLOAT_EQ(pair[0], 2.5f);
    EXPECT_FLOAT_EQ(pair[1], 25.0f);
    std::vector<float> many;
    // Results are grouped by query, with the components of one query side by side: two zeros for
    // -1, which is outside, then 1.5 and 15 for 0.5.
    two.valuesAtMany({-1.0f, 0.5f}, many, kCurveZeroOutside);
    EXPECT_EQ(many, (std::vector<float>{0.0f, 0.0f, 1.5f, 15.0f}));
    // The mean runs over the values of both components together: (1+2+3+10+20+30) / 6 = 11.
    EXPECT_FLOAT_EQ(two.mean(), 11.0f);
    EXPECT_FALSE(two.isConstant());
    InterpolatedData flat;
    // Being constant depends on the values and not on the number of points, so two points sharing
    // 0.5 qualify.
    flat.setPoints({0, 5}, {0.5f, 0.5f}, false);
    EXPECT_TRUE(flat.isConstant());
    EXPECT_FLOAT_EQ(flat.constantValue(), 0.5f);
}

TEST(InterpolatedData, InsertPointOrderAndIds)
{
    InterpolatedData c;
    const float v1 = 1, v2 = 2, v4 = 4, v5 = 5;
    c.insertPoint(0.0f, &v1, 1);
    c.insertPoint(1.0f, &v2, 1);
    c.insertPoint(2.0f, &v4, 1);
    // Leaves a gap at 3 on purpose. The point inserted next must take that free id, not 5, the one
    // after the highest.
    c.ids = {1, 2, 4};
    const int at = c.insertPoint(1.0f, &v5, 1); // equal position goes after the existing one
    EXPECT_EQ(at, 2);
    EXPECT_EQ(c.ids, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(c.values, (std::vector<float>{1, 2, 5, 4}));
    EXPECT_EQ(c.indexOfId(3), 2);
    EXPECT_EQ(c.indexOfId(9), -1);
    c.validate(); // equal positions are allowed
    // Not-a-number positions are refused without touching the curve.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(c.insertPoint(nan, &v1, 1), -1);
    EXPECT_EQ(c.pointCount(), 4u);

    const InterpolatedData xy = fromXY({0, 2, 1}, {5, 6, 7}); // stops at the first descent
    EXPECT_EQ(xy.positions, (std::vector<float>{0, 2}));
    EXPECT_EQ(xy.values, (std::vector<float>{5, 6}));
}

TEST(InterpolatedData, SortByPositionCarriesIdsAndValues)
{
    InterpolatedData c;
    // Six values for three positions make two components per point. Ids 1, 2, 3 are handed out in
    // the order given and then travel with their points through the sort, so the point at 3 keeps
    // id 1 although it ends up last.
    c.setPoints({3, 1, 2}, {30, 31, 10, 11, 20, 21}, true);
    EXPECT_EQ(c.positions, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(c.ids, (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(c.values, (std::vector<float>{10, 11, 20, 21, 30, 31}));
}

TEST(InterpolatedData, ValidateRefusesBrokenCurves)
{
    // Each case breaks a single rule of a two-point line. The lambdas capture nothing, which lets
    // them convert to the plain function pointer. In the descending case the first position
    // becomes 5, above the second at 1.
    struct Case {
        const char* what;
        void (*spoil)(InterpolatedData&);
    } cases[] = {
        {"id 0", [](InterpolatedData& c) { c.ids[0] = 0; }},
        {"id 1000000", [](InterpolatedData& c) { c.ids[1] = 1000000; }},
        {"repeated id", [](InterpolatedData& c) { c.ids[1] = c.ids[0]; }},
        {"NaN position", [](InterpolatedData& c) { c.positions[0] = std::nanf(""); }},
        {"NaN value", [](InterpolatedData& c) { c.values[1] = std::nanf(""); }},
        {"descending", [](InterpolatedData& c) { c.positions[0] = 5.0f; }},
        {"value count", [](InterpolatedData& c) { c.values.pop_back(); }},
        {"id count", [](InterpolatedData& c) { c.ids.pop_back(); }},
    };
    ScopedReportCapture capture;
    // An unspoiled line must pass silently; otherwise the failures below would not prove that the
    // spoiling caused them.
    EXPECT_TRUE(line01().validate());
    EXPECT_EQ(capture.count(), 0u);
    for (const Case& k : cases) {
        // A new curve for each case keeps the damage of one from adding to the next.
        InterpolatedData c = line01();
        k.spoil(c);
        capture.clear();
        EXPECT_FALSE(c.validate()) << k.what;
        // Has to be an ASSERT, because the lines after it index the first report and would read
        // past an empty list.
        ASSERT_EQ(capture.count(), 1u) << k.what;
        EXPECT_EQ(capture.reports()[0].level, kReportInternalError);
        EXPECT_NE(capture.reports()[0].tag.find("eng/params/interpolated_data"), std::string::npos);
    }
    capture.clear();
    InterpolatedData fresh; // dim not set yet
    // Both calls fail softly: evaluation returns 0 and setPoints returns false, and together they
    // leave two reports.
    EXPECT_EQ(fresh.value(0.0f, kCurveHoldEnds), 0.0f);
    EXPECT_FALSE(fresh.setPoints({}, {}, false));
    EXPECT_EQ(capture.count(), 2u);
}

TEST(InterpolatedDataRt, ReservedStorageRefusesABiggerCurveAndKeepsItsContents)
{
    ScopedReportCapture capture;
    InterpolatedDataRt rt;
    // Room for three points is reserved before the storage is locked, so the three-point curve
    // fits and the four-point one must be refused.
    rt.reserve(3);
    rt.lockStorage();
    ASSERT_TRUE(rt.assign(fromXY({0, 1, 2}, {0, 10, 20})));
    const size_t cap = rt.capacityFloats();
    EXPECT_FALSE(rt.assign(fromXY({0, 1, 2, 3}, {5, 5, 5, 5}))); // four points do not fit
    EXPECT_FALSE(rt.assign(fromXY({0, 1, 2, 3}, {5, 5, 5, 5})));
    // Reported as a warning, once, and nothing ends the process.
    EXPECT_TRUE(capture.has(kReportWarning, "IDKF"));
    // Together with the check above this means exactly one report, although two assignments were
    // refused.
    EXPECT_LE(capture.count(), 1u);
    EXPECT_EQ(rt.capacityFloats(), cap);
    // Still the first curve, halfway between 10 and 20. The refused curve would have given 5.
    EXPECT_FLOAT_EQ(rt.value(1.5f, kCurveHoldEnds), 15.0f);
    ASSERT_TRUE(rt.setConstant(7.0f));
    EXPECT_FLOAT_EQ(rt.value(100.0f, kCurveHoldEnds), 7.0f);
    EXPECT_EQ(rt.capacityFloats(), cap);

    InterpolatedDataRt copy = rt; // a copy reads its own storage
    rt.setConstant(1.0f);
    EXPECT_FLOAT_EQ(copy.value(0.0f, kCurveHoldEnds), 7.0f);
}

TEST(InterpolatedSurfaceData, BlendsLayersAndSlices)
{
    InterpolatedSurfaceData s;
    InterpolatedData lower, upper;
    lower.setConstant(2.0f);
    upper.setConstant(4.0f);
    // One position per layer, in the same order. Halfway between the constants 2 and 4 the result
    // is 3, and beyond the outer positions the nearest layer is held.
    s.layerPositions = {0.0f, 1.0f};
    s.layers = {lower, upper};
    EXPECT_FLOAT_EQ(s.valueAt(0.5f, 0.0f), 3.0f);
    EXPECT_FLOAT_EQ(s.valueAt(-1.0f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(s.valueAt(2.0f, 0.0f), 4.0f);

    s.layers = {fromXY({0, 10}, {0, 10}), fromXY({5, 10}, {10, 20})};
    InterpolatedData slice;
    // The slice gets a point wherever either neighbouring layer has one, hence 0, 5 and 10. The
    // second layer starts at 5, so at 0 its held end value 10 enters the blend.
    s.sliceAt(0.5f, slice);
    EXPECT_EQ(slice.positions, (std::vector<float>{0, 5, 10}));
    // at 0: 0.5*0 + 0.5*10; at 5: 0.5*5 + 0.5*10; at 10: 0.5*10 + 0.5*20
    EXPECT_EQ(slice.values, (std::vector<float>{5, 7.5f, 15}));

    InterpolatedSurfaceData p;
    // Each point turns into a layer with a constant value, so the second coordinate has no effect:
    // 2 + 0.25 * (4 - 2) = 2.5, even at 123.
    p.assignFromPoints(fromXY({0, 1}, {2, 4}));
    EXPECT_FLOAT_EQ(p.valueAt(0.25f, 123.0f), 2.5f);
}

TEST(ProfilData, EqualityRules)
{
    ProfileEntry a, b;
    a.mid = b.mid = 40.0f;
    a.ctrl.setConstant(0.5f);
    // Two points with equal values must compare equal to the single constant in a, so constant
    // curves are matched by value and not by their points.
    b.ctrl.setPoints({0, 10}, {0.5f, 0.5f}, false);
    EXPECT_EQ(ProfilData{a}, ProfilData{b});
    // The extra parentheses are needed: without them the preprocessor would split the macro
    // arguments at the comma inside the braces.
    EXPECT_NE((ProfilData{a}), (ProfilData{a, b}));
    ProfileEntry c = b;
    c.mid = std::nanf("");
    EXPECT_EQ(ProfilData{a}, ProfilData{c}); // a NaN mid counts as equal
    // The curve now runs from 0.5 to 0.6 and is no longer constant, so the entries differ even
    // though the NaN mid is still accepted.
    c.ctrl.values[1] = 0.6f;
    EXPECT_NE(ProfilData{a}, ProfilData{c});
}
