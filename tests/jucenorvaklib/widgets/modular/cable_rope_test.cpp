#include "widgets/modular/CableRope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Norvak::JuceNorvakLib;

TEST(CableRopes, IterationsPerStep)
{
    CablePhysics physics;
    CableRope rope("c", physics, 0, 0, 100, 0);
    // The clock counts milliseconds since boot: past 2^31 ms (24.8 days) as well.
    constexpr int64_t kDays25 = int64_t{25} * 24 * 3600 * 1000;
    const struct {
        int64_t now;
        int iterations;
    } steps[] = {{5000, 100}, {5000, 1}, {4000, 1}, {4025, 2}, {4030, 1}, {9000, 100}, {2147483600, 100},
        {2147483850, 25}, {kDays25, 100}, {kDays25 + 40, 4}};
    for (const auto& s : steps)
        EXPECT_EQ(rope.Step(s.now), s.iterations) << s.now;
}

// Between fixed ends the rope settles into a sag below its chord within two
// seconds of the manager's 25 ms ticks, and stays finite however long it runs.
TEST(CableRopes, SettlesBelowTheChord)
{
    CablePhysics physics;
    CableRope rope("c", physics, 50, 100, 350, 100);
    int now = 0;
    for (; now <= 2000; now += 25)
        rope.Step(now);
    std::vector<RopePoint> before = rope.points;
    rope.Step(now);
    double moved = 0;
    for (size_t i = 0; i < before.size(); ++i)
        moved = std::max(moved, std::hypot(rope.points[i].x - before[i].x, rope.points[i].y - before[i].y));
    EXPECT_LT(moved, 0.5);
    EXPECT_DOUBLE_EQ(rope.points.front().x, 50);
    EXPECT_DOUBLE_EQ(rope.points.back().y, 100);
    EXPECT_GT(rope.points[20].y, 110); // sags
    for (int i = 0; i < 10000; ++i)
        rope.Step(now += 25);
    for (const RopePoint& p : rope.points)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_GT(rope.points[20].y, 110);
}

TEST(CableRopes, FreeEndAndFading)
{
    CablePhysics physics;
    CableRope rope("c", physics, 0, 0, 100.9, 0);
    rope.MoveFreeEnd(104, 0);
    EXPECT_DOUBLE_EQ(rope.points.back().x, 104);
    EXPECT_NEAR(rope.points[13].x, 100.9 * 13 / 39 + 13 * 3.0 / 39, 1e-9); // 3.1 truncated to 3, spread
    // Near the middle with the finger off: after 300 ms the cable fades to 0.2,
    // and comes back to 0.8 once the pointer leaves.
    physics.fingerActive = false;
    rope.Step(1000); // the pointer far away: from 1 down to 0.8
    EXPECT_NEAR(rope.style.getAlpha(), 0.8f, 0.01f);
    for (int t = 1025; t <= 2000; t += 25) {
        physics.pointerX = rope.points[20].x;
        physics.pointerY = rope.points[20].y;
        rope.Step(t);
        if (t == 1300)
            EXPECT_NEAR(rope.style.getAlpha(), 0.8f, 0.01f); // not yet 300 ms near
    }
    EXPECT_NEAR(rope.style.getAlpha(), 0.2f, 0.01f);
    physics.pointerX = 500;
    for (int t = 2025; t <= 2400; t += 25)
        rope.Step(t);
    EXPECT_NEAR(rope.style.getAlpha(), 0.8f, 0.01f);
}

TEST(CableRopes, StyleShadesAndRedraw)
{
    CablePhysics physics;
    CableRope rope("c", physics, 10, 10, 200, 10);
    CableStyle& style = rope.style;
    style.SetCableColour(juce::Colour(0xFF4060C0));
    EXPECT_EQ(style.colours[0], juce::Colour(0xFF4060C0).withMultipliedBrightness(0.5f).getARGB());
    EXPECT_GT(juce::Colour(style.colours[255]).getBrightness(), juce::Colour(style.colours[0]).getBrightness());
    // Shade entries of the stroke passes; a tube 2 pixels thick uses the darkest.
    EXPECT_EQ(style.PassIndex(0), 0);
    EXPECT_EQ(style.PassIndex(1), 170);
    EXPECT_EQ(style.PassIndex(2), 255);
    style.SetWidth(2);
    EXPECT_EQ(style.PassIndex(0), 0);
    // The path follows only movements above the threshold.
    EXPECT_TRUE(style.HasMoved(rope.points));
    style.RebuildPath(rope.points);
    EXPECT_FALSE(style.HasMoved(rope.points));
    EXPECT_EQ(style.getBounds(), juce::Rectangle<int>(0, 0, 210, 20));
    rope.points[20].y += 3;
    EXPECT_FALSE(style.HasMoved(rope.points));
    rope.points[21].y += 200;
    EXPECT_TRUE(style.HasMoved(rope.points));
}
