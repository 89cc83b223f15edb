#include "DeclarativeUI/Easing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

TEST(Easing, NamesAndClosedForms)
{
    EXPECT_EQ(EasingTypeFromName("Linear"), 0);
    EXPECT_EQ(EasingTypeFromName("BounceEaseInOut"), 30);
    EXPECT_EQ(EasingTypeFromName("ElasticEaseOut"), 23);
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
    for (const auto& c : cases)
        EXPECT_NEAR(ApplyEasing(c.p, c.code), c.expected, 1e-5) << c.code << " at " << c.p;
    // The curves start at 0 and end at 1 (the two back curves as given excepted).
    for (int code = 0; code < kEasingCount; ++code) {
        if (code == 25 || code == 26)
            continue;
        EXPECT_NEAR(ApplyEasing(0.0f, code), 0.0, 2e-3) << EASING_NAMES[code];
        EXPECT_NEAR(ApplyEasing(1.0f, code), 1.0, 2e-3) << EASING_NAMES[code];
    }
}
