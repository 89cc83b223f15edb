/*
 * Checks how a proposed rectangle is brought within size limits and a width-to-height ratio, one
 * table row per rule or edge case. Each row sets all the limits on a fresh constrainer, passes it
 * the current and the proposed bounds, and compares the result. The position comes from the
 * proposed bounds, and a ratio that is zero, negative or NaN leaves the size to the limits alone.
 */
#include "widgets/frame/SizeConstrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Norvak::JuceNorvakLib::SizeConstrainer;
using Rect = juce::Rectangle<int>;

TEST(SizeConstrainerTest, ClampAndRatio)
{
    struct Case {
        const char* name;
        int minW, maxW, minH, maxH;
        double ratio;
        Rect current, proposed, expected;
    };
    // Used as a maximum, this means no practical limit; it is also where an oversized derived side
    // ends.
    constexpr int L = SizeConstrainer::kLargest;
    // The side that follows depends on the shapes: 210 x 150 is narrower than the current 200 x
    // 100, so the width becomes 150 * 2 = 300. With a maximum of 250 the width stops there and the
    // height is derived again, 250 / 2 = 125.
    const Case cases[] = {
        {"as made", 0, L, 0, L, 0.0, {10, 20, 1, 1}, {10, 20, 300, 200}, {10, 20, 300, 200}},
        {"negative width", 0, L, 0, L, 2.0, {0, 0, 10, 10}, {0, 0, -5, 50}, {0, 0, 0, 50}},
        {"minimum above maximum", 400, 300, 0, L, 0.0, {0, 0, 1, 1}, {0, 0, 100, 10}, {0, 0, 400, 10}},
        {"height follows", 0, L, 0, L, 2.0, {0, 0, 200, 100}, {5, 6, 300, 100}, {5, 6, 300, 150}},
        {"width follows", 0, L, 0, L, 2.0, {0, 0, 200, 100}, {0, 0, 210, 150}, {0, 0, 300, 150}},
        {"width over its maximum", 0, 250, 0, L, 2.0, {0, 0, 200, 100}, {0, 0, 210, 150}, {0, 0, 250, 125}},
        {"height truncated", 0, L, 0, L, 1.5, {0, 0, 1, 1}, {0, 0, 100, 10}, {0, 0, 100, 66}},
        {"width rounded half up", 0, L, 0, 99, 1.5, {0, 0, 150, 100}, {0, 0, 200, 90}, {0, 0, 149, 99}},
        {"current height 0", 0, L, 0, L, 2.0, {0, 0, 300, 0}, {0, 0, 300, 100}, {0, 0, 300, 150}},
        {"negative ratio", 0, L, 0, L, -1.0, {0, 0, 1, 1}, {0, 0, 300, 100}, {0, 0, 300, 100}},
        {"NaN ratio", 0, L, 0, L, std::nan(""), {0, 0, 1, 1}, {0, 0, 300, 100}, {0, 0, 300, 100}},
        // Ratios far from 1 give sides beyond int: they end at the largest size.
        {"ratio 1e-9, height follows", 0, L, 0, L, 1e-9, {0, 0, 1, 1}, {0, 0, 300, 100}, {0, 0, 300, L}},
        {"ratio 1e-9, width follows", 0, L, 0, L, 1e-9, {0, 0, 1000, 1}, {0, 0, 300, 100}, {0, 0, 0, 100}},
        {"ratio 1e9, width follows", 0, L, 0, L, 1e9, {0, 0, 1000, 1}, {0, 0, 300, 100}, {0, 0, L, 100}},
        {"ratio 1e9, height follows", 0, L, 0, L, 1e9, {0, 0, 1, 1}, {0, 0, 300, 100}, {0, 0, 300, 0}},
        {"ratio 1e9 with limits", 0, 500, 0, 500, 1e9, {0, 0, 1000, 1}, {0, 0, 300, 100}, {0, 0, 500, 0}},
        {"ratio 1e-9 with limits", 0, 500, 0, 500, 1e-9, {0, 0, 1, 1}, {0, 0, 300, 100}, {0, 0, 0, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SizeConstrainer constrainer;
        constrainer.mMinWidth = c.minW;
        constrainer.mMaxWidth = c.maxW;
        constrainer.mMinHeight = c.minH;
        constrainer.mMaxHeight = c.maxH;
        constrainer.mAspectRatio = c.ratio;
        // Constrain changes the rectangle in place, so each row works on a copy.
        Rect bounds = c.proposed;
        constrainer.Constrain(bounds, c.current);
        EXPECT_EQ(bounds, c.expected) << bounds.toString();
    }
}
