/*
 * Pins the easing curves to known numbers through two functions: a name is turned into an integer
 * code, and the code with a progress p gives the eased value. The first test checks name lookup,
 * selected points against formulas written out here, and both end points of every curve. The
 * second compares all curves with a table of precomputed values. The codes are positions in
 * EASING_NAMES, so reordering that list breaks both tests.
 */
#include "DeclarativeUI/Easing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

TEST(Easing, NamesAndClosedForms)
{
    EXPECT_EQ(EasingTypeFromName("Linear"), 0);
    EXPECT_EQ(EasingTypeFromName("BounceEaseInOut"), 30);
    EXPECT_EQ(EasingTypeFromName("ElasticEaseOut"), 23);
    // Lookup is case-sensitive, and a name that isn't found gives 0, the same code as "Linear", so
    // callers can't tell the two apart.
    EXPECT_EQ(EasingTypeFromName("bounceeaseinout"), 0);
    EXPECT_EQ(EasingTypeFromName(""), 0);
    const double pi = std::acos(-1.0);
    const struct {
        int code;
        float p;
        double expected;
    } cases[] = {
        {1, 0.5f, 0.25},
        {2, 0.5f, 0.75},
        {3, 0.25f, 0.125},
        {3, 0.75f, 0.875},
        {6, 0.25f, 0.0625},
        {9, 0.75f, 1 - 8 * std::pow(0.25, 4)},
        {12, 0.25f, 16 * std::pow(0.25, 5)},
        {14, 0.5f, std::sin(pi / 4)},
        {15, 0.5f, 0.5},
        {17, 0.5f, std::sqrt(0.75)},
        {19, 0.5f, std::pow(2.0, -5)},
        {20, 0.5f, 1 - std::pow(2.0, -5)},
        {29, 0.25f, 121.0 / 16 * 0.0625},
        {29, 1.0f, 54.0 / 5 - 513.0 / 25 + 268.0 / 25},
        {0, 0.3f, 0.3},
        {31, 0.3f, 0.3},
        {-1, 0.3f, 0.3},
    };
    // The last rows, 31 and -1, lie just outside the valid codes 0 to 30 and must return p
    // unchanged, as Linear does.
    for (const auto& c : cases)
        EXPECT_NEAR(ApplyEasing(c.p, c.code), c.expected, 1e-5) << c.code << " at " << c.p;
    // Every curve starts at 0 and ends at 1.
    for (int code = 0; code < kEasingCount; ++code) {
        // The tolerance is wider than above because an exponential curve such as 2^(10(p-1)) gives
        // 2^-10, about 0.00098, at p = 0 instead of exactly 0.
        EXPECT_NEAR(ApplyEasing(0.0f, code), 0.0, 2e-3) << EASING_NAMES[code];
        EXPECT_NEAR(ApplyEasing(1.0f, code), 1.0, 2e-3) << EASING_NAMES[code];
    }
}

// Each curve at p = 0.2, 0.5 and 0.8, computed in double precision apart from the
// code (Python, from the closed forms), so a wrong constant anywhere in a formula shows.
TEST(Easing, EveryCurveMatchesIndependentValues)
{
    const struct {
        int code;
        // Expected values in the order of points below: at[0] belongs to p = 0.2, at[2] to p =
        // 0.8.
        double at[3];
    } table[] = {
        {0, {0.2, 0.5, 0.8}},
        {1, {0.04, 0.25, 0.64}},
        {2, {0.36, 0.75, 0.96}},
        {3, {0.08, 0.5, 0.92}},
        {4, {0.008, 0.125, 0.512}},
        {5, {0.488, 0.875, 0.992}},
        {6, {0.032, 0.5, 0.968}},
        {7, {0.0016, 0.0625, 0.4096}},
        {8, {0.5904, 0.9375, 0.9984}},
        {9, {0.0128, 0.5, 0.9872}},
        {10, {0.00032, 0.03125, 0.32768}},
        {11, {0.67232, 0.96875, 0.99968}},
        {12, {0.00512, 0.5, 0.99488}},
        {13, {0.04894348, 0.2928932, 0.690983}},
        {14, {0.309017, 0.7071068, 0.9510565}},
        {15, {0.0954915, 0.5, 0.9045085}},
        {16, {0.0202041, 0.1339746, 0.4}},
        {17, {0.6, 0.8660254, 0.9797959}},
        {18, {0.04174243, 0.5, 0.9582576}},
        {19, {0.00390625, 0.03125, 0.25}},
        {20, {0.75, 0.96875, 0.9960938}},
        {21, {0.0078125, 0.5, 0.9921875}},
        {22, {-0.003160223, -0.02209709, -0.1469463}},
        {23, {1.146946, 1.022097, 1.00316}},
        {24, {0.007430129, 0.5, 0.9925699}},
        {25, {-0.01159284, 0.04166667, 0.4336286}},
        {26, {0.5663714, 0.9583333, 1.011593}},
        {27, {-0.1582113, 0.5, 1.158211}},
        {28, {0.08775623, 0.28125, 0.6975}},
        {29, {0.3025, 0.71875, 0.9122438}},
        {30, {0.1365, 0.5, 0.8635}},
    };
    // A curve added without a row here stops the test before the loop.
    ASSERT_EQ(std::size(table), static_cast<size_t>(kEasingCount));
    const float points[] = {0.2f, 0.5f, 0.8f};
    for (const auto& row : table)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(ApplyEasing(points[i], row.code), row.at[i], 1e-5)
                << EASING_NAMES[row.code] << " at " << points[i];
    // The two back curves overshoot by about 0.0141, mirror images of each other.
    EXPECT_NEAR(ApplyEasing(0.27f, 25), -0.0141, 2e-4);
    // Mirroring means out(p) = 1 - in(1 - p): in(0.27) = -0.0141 gives out(0.73) = 1.0141.
    EXPECT_NEAR(ApplyEasing(0.73f, 26), 1.0141, 2e-4);
}
