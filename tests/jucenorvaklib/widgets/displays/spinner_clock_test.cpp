/*
 * Checks two animated displays, a text that rotates on a timer and a clock hand that keeps a trail
 * of past angles. The fixture builds them from XML and gets back an error text, empty on success,
 * so the same call serves for valid and refused input. The spinner is advanced by calling its
 * timer callback directly, which makes the angles independent of real time. The clock is driven by
 * changes of model parameter 7, and its history and pixels are compared with angles in radians.
 */
#include "widgets/displays/LiveClock.h"
#include "widgets/displays/Spinner.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::LiveClock;
using Norvak::JuceNorvakLib::Spinner;

namespace {

struct AnimatedDisplays : ActionsTest {
    std::string Build(const std::string& components)
    {
        // Some tests build several times on one model, so the list of views is emptied first and
        // starts fresh for each build.
        params.model.views.clear();
        return ActionsTest::Build(components, "");
    }
};

} // namespace

TEST_F(AnimatedDisplays, SpinnerTurnsOnceEveryPeriodWhileShown)
{
    ASSERT_EQ(Build("<spinner title='s' x='0' y='0' w='20' h='20' period='2' text='x'/>"), "");
    auto* spinner = dynamic_cast<Spinner*>(builder->GetComponent("s"));
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isTimerRunning());
    // A period of 2 s at 20 ms a tick is 100 ticks, so one step is 2pi / 100 = pi / 50, and 25
    // steps make the quarter turn checked below.
    EXPECT_NEAR(spinner->GetAngleStep(), std::numbers::pi / 50.0, 1e-7);
    for (int i = 0; i < 25; ++i)
        spinner->timerCallback();
    EXPECT_NEAR(spinner->textRotation, std::numbers::pi / 2.0, 1e-5);
    // 100 ticks of 20 ms (two seconds) make one revolution; the angle stays in [0, 2pi).
    for (int i = 0; i < 75; ++i)
        spinner->timerCallback();
    // Adding up a hundred float steps can end a little above 0 or a little below 2pi; both count
    // as a full turn.
    EXPECT_TRUE(spinner->textRotation < 1e-4 || spinner->textRotation > 2.0 * std::numbers::pi - 1e-4) << spinner->textRotation;
    EXPECT_GE(spinner->textRotation, 0.0f);
    EXPECT_LT(spinner->textRotation, static_cast<float>(2.0 * std::numbers::pi));

    // Hiding keeps the angle; switching off shows the text unrotated.
    spinner->timerCallback();
    // One tick past the full turn the angle is about pi / 50, clearly not zero, so the comparison
    // after hiding can tell a kept angle from a reset one.
    const float angle = spinner->textRotation;
    spinner->setVisible(false);
    EXPECT_FALSE(spinner->isTimerRunning());
    EXPECT_EQ(spinner->textRotation, angle);
    Call<void(int)>("s", "SetSpinning", 0);
    EXPECT_EQ(spinner->textRotation, 0.0f);
    // Switched on while hidden, it waits until shown.
    Call<void(int)>("s", "SetSpinning", 1);
    EXPECT_FALSE(spinner->isTimerRunning());
    spinner->setVisible(true);
    EXPECT_TRUE(spinner->isTimerRunning());
}

TEST_F(AnimatedDisplays, SpinnerPeriodMustBePositive)
{
    const std::pair<std::string, std::string> cases[] = {
        {"period='0'", "Spinner s: period must be greater than 0"},
        {"period='-2'", "Spinner s: period must be greater than 0"},
        {"", "Attribute (period) required not defined"},
    };
    // Zero and negative periods are refused by the spinner's own check, while a missing period is
    // reported as a required attribute.
    for (const auto& [attribute, message] : cases) {
        SCOPED_TRACE(attribute);
        EXPECT_EQ(Build("<spinner title='s' x='0' y='0' w='20' h='20' " + attribute + "/>"), message);
    }
    // Not spinning: no timer, even when shown.
    ASSERT_EQ(Build("<spinner title='s' x='0' y='0' w='20' h='20' period='1' spinning='0'/>"), "");
    // The first test's spinner has its timer running straight after the build, so here it is the
    // spinning attribute that keeps it off.
    EXPECT_FALSE(dynamic_cast<Spinner*>(builder->GetComponent("s"))->isTimerRunning());
}

TEST_F(AnimatedDisplays, ClockHistory)
{
    ASSERT_EQ(Build("<liveclock title='c' x='0' y='0' w='40' h='40' param='7'/>"), "");
    auto* clock = dynamic_cast<LiveClock*>(builder->GetComponent("c"));
    ASSERT_NE(clock, nullptr);
    const float twoPi = static_cast<float>(2.0 * std::numbers::pi);
    // Copies the history, newest angle first, so that a list taken earlier is not affected by
    // later changes.
    const auto history = [&] { return std::vector<float>(clock->GetAngleHistory().begin(), clock->GetAngleHistory().end()); };
    const auto near = [](const std::vector<float>& actual, const std::vector<float>& expected) {
        // The sizes are compared first, since the loop indexes both lists by the length of the
        // first.
        if (actual.size() != expected.size())
            return false;
        for (size_t i = 0; i < actual.size(); ++i)
            if (std::abs(actual[i] - expected[i]) > 1e-5f)
                return false;
        return true;
    };
    // The clock may already hold an angle from its build, so growth is measured from here instead
    // of from zero.
    const size_t start = history().size();
    params.model.Change(7, 0.1f);
    params.model.Change(7, 0.2f);
    params.model.Change(7, 0.3f);
    std::vector<float> expected = {0.3f * twoPi, 0.2f * twoPi, 0.1f * twoPi};
    std::vector<float> all = history();
    std::vector<float> newest(all.begin(), all.begin() + 3);
    EXPECT_TRUE(near(newest, expected));
    EXPECT_EQ(history().size(), start + 3);

    // Across twelve o'clock the older angles move back by one revolution.
    params.model.Change(7, 0.9f);
    params.model.Change(7, 0.05f);
    all = history();
    newest.assign(all.begin(), all.begin() + 2);
    // 0.9 of a turn becomes 0.9 - 1 = -0.1, which leaves 0.15 of a turn to 0.05, the short way
    // across twelve, instead of 0.85 back round the dial.
    EXPECT_TRUE(near(newest, {0.05f * twoPi, 0.9f * twoPi - twoPi}));
    for (int i = 0; i < 20; ++i)
        params.model.Change(7, 0.05f + 0.01f * static_cast<float>(i));
    // Far more than sixteen values have been sent by now, so the history stops growing at that
    // length.
    EXPECT_EQ(history().size(), 16u);
}

// The hand points at value x 2pi, clockwise from twelve o'clock.
TEST_F(AnimatedDisplays, ClockHand)
{
    struct Case {
        float value;
        juce::Rectangle<int> onHand, offHand;
    };
    // Each square is centred 26 pixels from the middle (50, 50): 0.25 is a quarter turn to the
    // right, (76, 50), 0.5 is straight down, (50, 76), and 0.75 is left, (24, 50). For 0.75 the
    // dark square is the opposite one, so a hand turning the wrong way fails.
    const Case cases[] = {
        {0.25f, {74, 48, 4, 4}, {48, 74, 4, 4}},
        {0.5f, {48, 74, 4, 4}, {22, 48, 4, 4}},
        {0.75f, {22, 48, 4, 4}, {74, 48, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new clock whose only angle is the value's: no trail.
        params.model.values[7] = c.value;
        ASSERT_EQ(Build("<liveclock title='c' x='0' y='0' w='100' h='100' param='7' bg-color='0xFF000000'"
                        " fg-color='0xFFFF0000'/>"),
            "");
        auto* clock = dynamic_cast<LiveClock*>(builder->GetComponent("c"));
        // Updating only an empty history avoids a second angle, whose trail could colour the
        // squares.
        if (clock->GetAngleHistory().empty())
            clock->UpdateViewFromModel(7);
        ASSERT_EQ(clock->GetAngleHistory().size(), 1u);
        const juce::Image shot = SnapshotViaPng(*clock);
        EXPECT_TRUE(ColourNear(MeanColour(shot, c.onHand), juce::Colours::red, 40));
        EXPECT_TRUE(ColourNear(MeanColour(shot, c.offHand), juce::Colours::black, 40));
    }
}
