/*
 * Builds an eight-step sequencer from XML, drives it by mouse, slots and parameter changes, and
 * checks the results in the model's values, the sliders' looks and the painted pixels. The fixture
 * puts starting values in the model before it builds, so a gesture's effect can be told from the
 * steps it left alone. Mouse input goes through the root component, which has to be on the desktop
 * first. The refusal cases pass the same generated XML, with wrong counts or attributes, to a
 * check on the error text.
 */
#include "widgets/sliders/Slider.h"
#include "widgets/sliders/StepSequencer.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using Norvak::test::kLeft;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;

namespace {

// Eight sliders 18 pixels wide every 20 pixels, 100 high, in a sequencer of 160 x
// 100: the length (800), the current step (801), ties (810…) and accents (820…);
// slider i writes parameter 830 + i.
struct StepSequencers : Norvak::test::WidgetKit {
    static constexpr int kSteps = 8;
    // The default count is 18: length, current step, then one tie and one accent per step. Passing
    // other counts lets a test make the XML disagree with its own max-step.
    static std::string Element(const std::string& attributes, int parameterCount = 2 + 2 * kSteps, int sliders = kSteps)
    {
        std::string xml = "<step-sequencer title='W' x='0' y='0' w='160' h='100' accent-color='0xFFFFA000' "
                          "current-color='0xFF00FF00' axis-color='0xFF0000FF' draw-gradient='0' " +
            attributes + ">";
        const int32_t ids[] = {800, 801};
        for (int p = 0; p < parameterCount; ++p) {
            // Ids follow position: p = 1 gives 801, p = 2 gives 810, p = 9 gives 817, p = 10 gives
            // 820 and p = 17 gives 827. A smaller count therefore drops accents first, then ties.
            const int32_t id = p < 2 ? ids[p] : p < 2 + kSteps ? 810 + p - 2
                                                               : 820 + p - 2 - kSteps;
            xml += "<multiple_params param='" + std::to_string(id) + "'/>";
        }
        // The titles s0, s1 and so on are how StepLooks finds single sliders again.
        for (int i = 0; i < sliders; ++i)
            xml += "<fader title='s" + std::to_string(i) + "' param='" + std::to_string(830 + i) + "' x='" +
                std::to_string(20 * i) +
                "' y='0' w='18' h='100' style='kVerticalBar' bg-color='0xFF303030' fg-color='0xFF808080' "
                "disable-color='0xFF101010'/>";
        return xml + "</step-sequencer>";
    }
    StepSequencer* Sequencer(const std::string& attributes = "max-step='8' min-step='1'")
    {
        // Reset on each call, because PaintingTools builds a sequencer per case on the same model
        // and the previous gesture's values would otherwise remain.
        for (int i = 0; i < kSteps; ++i)
            parameters.model.values[830 + i] = 0.2f;
        auto* s = dynamic_cast<StepSequencer*>(Build(Element(attributes), 160, 140));
        // This expectation doesn't stop the test, so callers assert on the returned pointer before
        // using it.
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
    std::vector<float> Steps()
    {
        std::vector<float> v;
        for (int i = 0; i < kSteps; ++i)
            v.push_back(parameters.model.values[830 + i]);
        return v;
    }
    // Press at the first point, drag through the others, release at the last.
    void Gesture(const std::vector<juce::Point<float>>& points, juce::ModifierKeys button)
    {
        if (!root->isOnDesktop())
            Show();
        // The pointer first arrives with no button held, so the first pass of the loop below is a
        // button going down at that point and the later ones are drags.
        Inject(points.front().x, points.front().y, {}, 400);
        for (const auto& p : points)
            Inject(p.x, p.y, button);
        Inject(points.back().x, points.back().y, {});
    }
};

} // namespace

// Each gesture starts with every step at 0.2 and is checked against the sliders'
// parameters.
TEST_F(StepSequencers, PaintingTools)
{
    // Steps are 20 pixels apart and the height of 100 maps to 1 at the top and 0 at the bottom:
    // {70, 50} is step 3 at 0.5. The free tool skips step 2 because the pointer jumps from x = 30
    // to 70. The line uses only its ends: {90, 60} alone would give step 4 a value of 0.4, but the
    // line from 1 to 0 passes it at 0.5. Resetting ignores the height, so {110, 10} still gives
    // 0.5.
    const struct {
        const char* name;
        int tool;
        juce::ModifierKeys button;
        std::vector<juce::Point<float>> points;
        std::vector<float> after;
        StepSequencer::SequencerTool toolAfter;
    } cases[] = {
        {"free: only the steps under the pointer", StepSequencer::Draw, kLeft, {{30, 0}, {70, 50}},
            {0.2f, 1.0f, 0.2f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f}, StepSequencer::Draw},
        {"line from the top of step 2 to the bottom of step 6", StepSequencer::Line, kLeft, {{50, 0}, {90, 60}, {130, 100}},
            {0.2f, 0.2f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.2f}, StepSequencer::Line},
        {"right button: back to the centre, then the free tool again", StepSequencer::Draw, kRight,
            {{10, 80}, {50, 20}, {150, 90}}, {0.5f, 0.2f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f, 0.5f}, StepSequencer::Draw},
        {"right button with the line tool draws a line", StepSequencer::Line, kRight, {{10, 75}, {50, 25}},
            {0.25f, 0.5f, 0.75f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, StepSequencer::Line},
        {"centre tool", StepSequencer::Reset, kLeft, {{110, 10}}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.2f, 0.2f},
            StepSequencer::Reset},
    };
    for (const auto& c : cases) {
        StepSequencer* s = Sequencer();
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(Norvak::test::CallSlot<void(int)>(*s, "SelectCurrentTool", c.tool));
        Gesture(c.points, c.button);
        const std::vector<float> steps = Steps();
        for (int i = 0; i < kSteps; ++i)
            EXPECT_NEAR(steps[static_cast<size_t>(i)], c.after[static_cast<size_t>(i)], 1e-6) << c.name << ", step " << i;
        EXPECT_EQ(s->tool, c.toolAfter) << c.name;
    }
}

TEST_F(StepSequencers, SlotsAndTools)
{
    StepSequencer* s = Sequencer();
    ASSERT_NE(s, nullptr);
    // Neither number may leave a tool other than Draw selected.
    for (const int t : {3, -1}) {
        Norvak::test::CallSlot<void(int)>(*s, "SelectCurrentTool", t);
        EXPECT_EQ(s->tool, StepSequencer::Draw);
    }
    Norvak::test::CallSlot<void()>(*s, "EraseAll");
    // Erasing means the centre value 0.5, not 0; 0.5 is exact in a float, so plain equality works.
    EXPECT_EQ(Steps(), std::vector<float>(kSteps, 0.5f));
    Norvak::test::CallSlot<void()>(*s, "Randomize");
    for (const float v : Steps()) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
}

// Accents, the current step and ties change the sliders; the steps past the
// active length are greyed.
TEST_F(StepSequencers, StepLooks)
{
    // The minimum of 4 is what a length parameter of 0 comes to, which leaves steps 4 to 7
    // inactive.
    StepSequencer* s = Sequencer("max-step='8' min-step='4'");
    ASSERT_NE(s, nullptr);
    parameters.model.Change(800, 0.0f); // 4 active steps
    parameters.model.Change(801, 0.3f); // step int(8 * 0.3) = 2
    parameters.model.Change(823, 1.0f); // accent on step 3
    parameters.model.Change(811, 1.0f); // tie step 1 to step 2
    parameters.model.Change(817, 1.0f); // the last step has nothing to tie to
    EXPECT_EQ(s->activeLength, 4);
    EXPECT_EQ(s->currentStep, 2u);
    const auto slider = [&](int i) { return builder->GetComponent("s" + std::to_string(i)); };
    EXPECT_EQ(slider(2)->foregroundColour, 0xFF00FF00u);
    EXPECT_EQ(slider(3)->foregroundColour, 0xFFFFA000u);
    EXPECT_EQ(slider(0)->foregroundColour, 0xFF808080u);
    // A tied slider grows from 18 to 20 pixels, closing the gap to its neighbour at x = 40. Slider
    // 0 has no tie and slider 7 has no neighbour, so both stay at 18.
    EXPECT_EQ(slider(1)->getWidth(), 20);
    EXPECT_EQ(slider(0)->getWidth(), 18);
    EXPECT_EQ(slider(7)->getWidth(), 18);
    const juce::Image shot = Snapshot(*s, 1.0f, "step-sequencer");
    // With the values at 0.2, y = 20 lies well above the bar's top, so these pixels test the
    // greying of the slider's empty part too.
    EXPECT_EQ(shot.getPixelAt(110, 20).getARGB(), 0xFF101010u); // step 5: greyed
    EXPECT_EQ(shot.getPixelAt(150, 20).getARGB(), 0xFF101010u);
    EXPECT_NE(shot.getPixelAt(70, 20).getARGB(), 0xFF101010u); // step 3: active
    EXPECT_EQ(shot.getPixelAt(40, 50).getARGB(), 0xFF0000FFu); // the axis
}

TEST_F(StepSequencers, CreationRefusals)
{
    // A sequencer needs 2 parameters plus one per step for ties and one per step for accents,
    // unless link or accent is 0: 18, 10 or 2 for eight steps. The shortage cases give one fewer
    // than that.
    const struct {
        std::string attributes;
        int parameters, sliders;
        std::string error;
    } cases[] = {
        {"max-step='1' min-step='1'", 4, 1, "Invalid number of steps, must be at least 2"},
        {"max-step='-3' min-step='1'", 4, 0, "Invalid number of steps, must be at least 2"},
        {"max-step='8' min-step='-1'", 18, 8, "Invalid minimum number of steps, must not be negative"},
        {"max-step='8' min-step='1'", 17, 8, "Sequencer of 8 steps needs 18 parameters, 17 given"},
        {"max-step='8' min-step='1' link='0'", 9, 8, "Sequencer of 8 steps needs 10 parameters, 9 given"},
        {"max-step='8' min-step='1' link='0' accent='0'", 1, 8, "Sequencer of 8 steps needs 2 parameters, 1 given"},
        {"max-step='8' min-step='1'", 18, 7, "Incompatible number of steps and sliders in sequencer"},
        {"min-step='1'", 18, 8, "W: Attribute (max-step) required not defined"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(Element(c.attributes, c.parameters, c.sliders), c.error)) << c.error;
    // The counterpart to the refusals: with ties and accents off, exactly 2 parameters are enough.
    EXPECT_NE(Build(Element("max-step='8' min-step='1' link='0' accent='0'", 2)), nullptr) << error;
}

// A minimum above the number of steps gives at most every step.
TEST_F(StepSequencers, ActiveLengthHeldToTheSteps)
{
    // Set before the build, so that the sequencer is also created with the lowest length while its
    // minimum exceeds its steps.
    parameters.model.values[800] = 0.0f;
    StepSequencer* s = Sequencer("max-step='8' min-step='12'");
    ASSERT_NE(s, nullptr);
    parameters.model.Change(800, 0.0f);
    EXPECT_EQ(s->activeLength, 8);
    // The image isn't examined; the call makes the sequencer paint while its minimum of 12 exceeds
    // its 8 sliders.
    Snapshot(*s, 1.0f);
    parameters.model.Change(800, 1.0f);
    EXPECT_EQ(s->activeLength, 8);
}
