/*
 * Checks animations that are built from XML and then played by hand. A change of visibility or
 * toggle state, or a trigger slot, starts an animation; the tests then call timerCallback
 * themselves, so no step waits for real time. In the fade tests, probes connected to the
 * animation's signals write to the shared call list, which shows when it starts, reaches its last
 * step and ends. The first visibility change after a build is only recorded, so a test makes one
 * change before the one it watches.
 */
#include "ActionsFixture.h"

#include "DeclarativeUI/Easing.h"
#include "actions/Animation.h"
#include "tests/support/JuceGui.h"
#include "widgets/buttons/Button.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::DeclarativeUI::Animation;
using Strings = std::vector<std::string>;

namespace {

// The attributes are inserted as they stand, and an attribute left out here is left out of the
// XML. The connections need the probes St, Last and End, so build this together with kComponents.
std::string Animated(const std::string& attributes)
{
    return "<animation title='Anim' component='panel' " + attributes + "/>"
                                                                       "<connect title='c1' src='Anim' signal='AnimationStarted' dest='St' slot='Void'/>"
                                                                       "<connect title='c2' src='Anim' signal='AnimationLastStep' dest='Last' slot='Void'/>"
                                                                       "<connect title='c3' src='Anim' signal='AnimationEnded' dest='End' slot='Void'/>";
}

// The label is the component Animated names and the probe titles are its destinations, so a rename
// here needs the same change there.
const std::string kComponents = "<label title='panel' x='0' y='0' w='20' h='20'/>" + Probes({"St", "Last", "End"});

} // namespace

TEST_F(ActionsTest, AnimationFadesStepByStepAndSignalsItsEnds)
{
    const struct {
        const char* name;
        std::string attributes;
        bool show;
        // Step k of n lies k/(n-1) of the way from begin to end. Easing applies to the resulting
        // alpha, not to the time: the eased case passes 0.2, 0.4, 0.6 and 0.8, and InQuad squares
        // them to 0.04, 0.16, 0.36 and 0.64.
        std::vector<float> alphas; // after the start, then after each step
    } cases[] = {
        {"show", "time-ms='450' nb-step='10' type='show' alpha-fading='1'", true,
            {0, 1 / 9.f, 2 / 9.f, 3 / 9.f, 4 / 9.f, 5 / 9.f, 6 / 9.f, 7 / 9.f, 8 / 9.f, 1}},
        {"hide", "time-ms='450' nb-step='10' type='hide' alpha-fading='1' easing='Linear'", false,
            {1, 8 / 9.f, 7 / 9.f, 6 / 9.f, 5 / 9.f, 4 / 9.f, 3 / 9.f, 2 / 9.f, 1 / 9.f, 0}},
        {"eased", "time-ms='90' nb-step='4' type='show' alpha-begin='0.2' alpha-end='0.8' easing='InQuad'", true,
            {0.04f, 0.16f, 0.36f, 0.64f}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Build(kComponents, Animated(c.attributes)), "") << c.name;
        auto* animation = Action<Animation>("Anim");
        SmartComponent* panel = builder->GetComponent("panel");
        // The time is shared among the intervals between steps, one fewer than the steps: 450 /
        // (10 - 1) = 50 and 90 / (4 - 1) = 30.
        EXPECT_EQ(animation->GetPeriodMs(), c.alphas.size() == 10 ? 50 : 30) << c.name;
        panel->setVisible(!c.show); // the first notification is only recorded
        // Drops whatever the setup recorded, so the next Take shows only what the start emits.
        Take();
        panel->setVisible(c.show);
        // A show appears at once; a hide stays until its end.
        EXPECT_TRUE(panel->isVisible()) << c.name;
        EXPECT_TRUE(animation->isTimerRunning()) << c.name;
        EXPECT_EQ(Take(), Strings{"St.Void()"}) << c.name;
        for (size_t step = 0; step < c.alphas.size(); ++step) {
            // The start itself already shows the first alpha, so the first pass must not tick.
            if (step > 0)
                animation->timerCallback();
            // The tolerance is just over half of one 8-bit level, enough for rounding, while a
            // value one whole level off still fails.
            EXPECT_NEAR(panel->getAlpha(), c.alphas[step], 0.6f / 255) // the framework keeps alpha in 8 bits
                << c.name << " step " << step;
        }
        // Taken only after all the steps, so it also shows that the steps in between emit nothing.
        EXPECT_EQ(Take(), Strings{"Last.Void()"}) << c.name;
        EXPECT_TRUE(panel->isVisible()) << c.name;
        // The end needs one tick beyond the last alpha: ten alphas take nine ticks to show and a
        // tenth to finish.
        animation->timerCallback();
        EXPECT_EQ(Take(), Strings{"End.Void()"}) << c.name;
        EXPECT_EQ(panel->isVisible(), c.show) << c.name;
        EXPECT_FALSE(animation->isTimerRunning()) << c.name;
        // The same visibility again is refused.
        const float alpha = panel->getAlpha();
        panel->setVisible(c.show);
        EXPECT_EQ(Take(), Strings{}) << c.name;
        EXPECT_EQ(panel->getAlpha(), alpha) << c.name;
    }
}

TEST_F(ActionsTest, AnimationWaitsForItsTriggerAndStopsWithTheEditor)
{
    // Two steps have one interval, so the computed period is 0 / (2 - 1) = 0 ms, the case that the
    // lower limit of 1 must catch.
    ASSERT_EQ(Build(kComponents, Animated("time-ms='0' nb-step='2' type='show' trig-on-signal='1' alpha-fading='1'")), "");
    auto* animation = Action<Animation>("Anim");
    EXPECT_EQ(animation->GetPeriodMs(), 1); // never a zero period
    SmartComponent* panel = builder->GetComponent("panel");
    panel->setVisible(true); // first notification
    panel->setVisible(false); // hiding is accepted at once
    EXPECT_FALSE(panel->isVisible());
    panel->setVisible(true); // showing waits for the trigger
    EXPECT_FALSE(panel->isVisible());
    // Clears the list so that the St.Void() expected below can only come from TrigAnimation.
    Take();
    Call<void()>("Anim", "TrigAnimation");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(Take(), Strings{"St.Void()"});
    EXPECT_TRUE(animation->isTimerRunning());
    // Closing the editor mid-animation leaves no timer behind.
    builder.reset();
    // The same order as in Build: the builder first, then the components under root.
    root.ClearChildren();
}

TEST_F(ActionsTest, BrokenAnimationsGiveTheirMessage)
{
    // Each case leaves out or spoils one thing in an otherwise valid animation, so the message can
    // be compared whole. The panel is a label, which is why type "on" is refused for it, and the
    // missing image is frame1 because frames count from 1.
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<animation title='A' time-ms='1' nb-step='2' type='show'/>", "Attribute (component) required not defined"},
        {"<animation title='A' component='nobody' time-ms='1' nb-step='2' type='show'/>",
            "Widget (nobody) not found on node animation"},
        {"<animation title='A' component='panel' nb-step='2' type='show'/>", "Attribute (time-ms) required not defined"},
        {"<animation title='A' component='panel' time-ms='1' type='show'/>", "Attribute (nb-step) required not defined"},
        {"<animation title='A' component='panel' time-ms='1' nb-step='2'/>", "Attribute (type) required not defined"},
        // Fewer than two steps would divide by nb-step - 1.
        {"<animation title='A' component='panel' time-ms='100' nb-step='1' type='show'/>",
            "Animation A needs at least 2 steps (nb-step 1)"},
        {"<animation title='A' component='panel' time-ms='100' nb-step='0' type='show'/>",
            "Animation A needs at least 2 steps (nb-step 0)"},
        {"<animation title='A' component='panel' time-ms='1' nb-step='2' type='spin'/>",
            "Type not known for animation A. Enabled are show or hide"},
        {"<animation title='A' component='panel' time-ms='1' nb-step='2' type='on'/>",
            "A should be a button to have access to type on or off"},
        {"<animation title='A' component='panel' time-ms='1' nb-step='2' type='show' img-path='nowhere/frame'/>",
            "Can't find image nowhere/frame1.png for animation. "},
        {"<animation title='A' component='panel' time-ms='1' nb-step='2' type='show' reverse='yes'/>",
            "Invalid argument for attribute reverse in node animation: required 0 or 1 instead of : yes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(kComponents, c.xml), c.message) << c.xml;
}

// Types "on" and "off" play when their button changes to that state.
TEST_F(ActionsTest, ToggleAnimationsFollowTheirButton)
{
    for (const char* type : {"on", "off"}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Build("<button title='b' x='0' y='0' w='20' h='20'/>",
                      std::string("<animation title='A' component='b' time-ms='100' nb-step='3' alpha-fading='1' type='") + type + "'/>"),
            "");
        auto* animation = dynamic_cast<Norvak::JuceNorvakLib::DeclarativeUI::Animation*>(builder->GetComponentListener("A"));
        auto* button = dynamic_cast<Norvak::JuceNorvakLib::Button*>(builder->GetComponent("b"));
        ASSERT_NE(animation, nullptr);
        ASSERT_NE(button, nullptr);
        // Switching on starts only the "on" animation; the "off" one must still be untouched, with
        // step -1 and no timer.
        const bool plays = std::string(type) == "on";
        button->SetToggleState(true);
        // Starting already counts the first step, so the value is 1 before any tick. No tick is
        // driven between the two changes, so "on" is still at 1 after the second, and "off"
        // reaches 1 by starting then.
        EXPECT_EQ(animation->GetCurrentStep(), plays ? 1 : -1);
        EXPECT_EQ(animation->isTimerRunning(), plays);
        // The other change: "on" goes on playing, "off" starts.
        button->SetToggleState(false);
        EXPECT_EQ(animation->GetCurrentStep(), 1);
        EXPECT_TRUE(animation->isTimerRunning());
        // The animation is still playing here, so its timer is stopped before the next round
        // builds again.
        animation->stopTimer();
    }
}

// TEST_F pastes the fixture's name into identifiers, so the template instance needs a plain name
// of its own.
struct FrameAnimations : ScratchImages<ActionsTest> {
};

// Each step of an animation of numbered images shows its frame over the whole
// component; at the end the component paints itself again.
TEST_F(FrameAnimations, EachStepDrawsItsFrame)
{
    // Opaque and clearly different colours, so the mean colour of a snapshot tells which frame is
    // showing.
    const juce::Colour colours[] = {juce::Colour(0xFFFF0000), juce::Colour(0xFF00FF00), juce::Colour(0xFF0000FF)};
    for (int i = 0; i < 3; ++i) {
        juce::Image frame(juce::Image::ARGB, 10, 10, true);
        frame.clear(frame.getBounds(), colours[i]);
        // Files count from 1 while the loop counts from 0; img-path below gives the name without
        // number and extension.
        WriteScratchPng("img/frame" + std::to_string(i + 1) + ".png", frame);
    }
    // No alpha attributes are given, so the frames can be compared in their full colours.
    ASSERT_EQ(Build(kComponents, "<animation title='Anim' component='panel' time-ms='100' nb-step='3' type='show' "
                                 "img-path='img/frame'/>"),
        "");
    auto* animation = Action<Animation>("Anim");
    SmartComponent* panel = builder->GetComponent("panel");
    panel->setVisible(false); // the first notification is only recorded
    panel->setVisible(true);
    for (int step = 0; step < 3; ++step) {
        if (step > 0)
            animation->timerCallback();
        // The area leaves out a one-pixel border of the 20 x 20 panel, where scaling the 10 x 10
        // frame could blend with the surroundings.
        EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*panel), {1, 1, 18, 18}), colours[step])) << step;
    }
    animation->timerCallback();
    EXPECT_EQ(panel->GetPaintBuffer(), nullptr);
    // The label has no text or background of its own, so a frame left behind would show as an
    // alpha above 0.
    EXPECT_EQ(MeanColour(SnapshotViaPng(*panel), {1, 1, 18, 18}).getAlpha(), 0);
}
