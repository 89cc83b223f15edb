/*
 * Checks the knob-mover, which plays an animation on fake copies of a panel's knobs and
 * components. The XML gives a panel with a plain knob, an inverted knob and a label, and two
 * probes that record the mover's signals. StartAnimation shows the panel and starts the timer, the
 * test then calls timerCallback for each step, and the tenth step hides the panel and stops the
 * timer. Take is called between steps so that a signal is tied to the tick that sent it.
 */
#include "ActionsFixture.h"

#include "DeclarativeUI/KnobMover.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::DeclarativeUI::KnobMover;
using Strings = std::vector<std::string>;

namespace {

// "inv" reads its parameter upside down, and "deco" is a plain label, which the mover accepts as a
// smartcomponent but not as a knob.
const std::string kPanel = "<label title='panel' x='0' y='0' w='100' h='100'>"
                           "<movableknob title='k' param='80' x='0' y='0' w='20' h='20'/>"
                           "<movableknob title='inv' param='81' inverted='1' x='20' y='0' w='20' h='20'/>"
                           "<label title='deco' x='40' y='0' w='20' h='20'/></label>" +
    Probes({"Last", "End"});

// The defaults give a period of 300 / 10 = 30 ms. The two connects come after the mover because
// they name it as their source.
std::string Mover(const std::string& type, int timeMs = 300, int nbStep = 10)
{
    return "<knob-mover title='KM' component='panel' time-ms='" + std::to_string(timeMs) + "' nb-step='" + std::to_string(nbStep) + "' type='" + type + "'><knob title='k'/><knob title='inv'/><smartcomponent title='deco'/></knob-mover>"
                                                                                                                                                        "<connect title='c1' src='KM' signal='AnimationLastStep' dest='Last' slot='Void'/>"
                                                                                                                                                        "<connect title='c2' src='KM' signal='AnimationEnded' dest='End' slot='Void'/>";
}

} // namespace

TEST_F(ActionsTest, KnobMoverTurnsFakeKnobsAndFadesFakeCopies)
{
    params.model.values[80] = 1.0f;
    params.model.values[81] = 0.2f;
    // After nine of ten steps a knob has gone 9/10 of the way between 0.5 and its own value. For
    // "show", 0.5 + 0.9 * 0.5 = 0.95 and, inverted, 0.5 + 0.9 * 0.3 = 0.77; "hide" runs back, 1 -
    // 0.9 * 0.5 = 0.55 and 0.8 - 0.9 * 0.3 = 0.53. The fade is one step behind: 8/10 shown, or
    // 2/10 left.
    const struct {
        const char* type;
        float knob, inverted, alpha; // the fakes when they are hidden
    } cases[] = {
        {"show", 0.95f, 0.77f, 0.8f},
        {"hide", 0.55f, 0.53f, 0.2f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Build(kPanel, Mover(c.type)), "") << c.type;
        auto* mover = Action<KnobMover>("KM");
        SmartComponent* panel = builder->GetComponent("panel");
        EXPECT_EQ(mover->GetPeriodMs(), 30);
        // The build itself hides the panel, for both types; it is seen again when the animation
        // starts.
        EXPECT_FALSE(panel->isVisible());
        Call<void()>("KM", "StartAnimation");
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(mover->isTimerRunning());
        const auto& knobs = mover->GetFakeSliders();
        ASSERT_EQ(knobs.size(), 2u);
        EXPECT_EQ(knobs[0]->getBounds(), builder->GetComponent("k")->getBounds());
        // Empties the record, so that what the loop finds was sent by its own ticks.
        Take();
        for (int tick = 1; tick <= 9; ++tick) {
            mover->timerCallback();
            // The last-step signal comes one tick before the end, while the fakes are still on
            // screen; ticks 1 to 8 send nothing.
            EXPECT_EQ(Take(), tick == 9 ? Strings{"Last.Void()"} : Strings{}) << c.type << " " << tick;
        }
        EXPECT_NEAR(knobs[0]->current, c.knob, 1e-5f) << c.type;
        EXPECT_NEAR(knobs[1]->current, c.inverted, 1e-5f) << c.type; // inverted: towards 0.8
        // JUCE keeps a component's alpha in 8 bits, so the value read back can be off by half of
        // 1/255.
        EXPECT_NEAR(mover->GetFakeComponents()[0]->getAlpha(), c.alpha, 0.6f / 255) << c.type;
        mover->timerCallback();
        EXPECT_EQ(Take(), Strings{"End.Void()"}) << c.type;
        // The fakes are hidden at the end but not deleted, which is why the list can still be read
        // here.
        EXPECT_FALSE(knobs[0]->isVisible());
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(mover->isTimerRunning());
    }
    // Stopping freezes the fakes; closing the editor mid-animation leaves no timer.
    Call<void()>("KM", "StartAnimation");
    Call<void()>("KM", "StopAnimation");
    EXPECT_FALSE(Action<KnobMover>("KM")->isTimerRunning());
    Call<void()>("KM", "StartAnimation");
    // The timer is running at this point, so the mover has to be destroyed with an animation under
    // way. Nothing after this line may use the builder.
    builder.reset();
}

TEST_F(ActionsTest, BrokenKnobMoversGiveTheirMessage)
{
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<knob-mover title='KM' time-ms='300' nb-step='10' type='show'/>", "Attribute (component) required not defined"},
        {"<knob-mover title='KM' component='ghost' time-ms='300' nb-step='10' type='show'/>",
            "Widget (ghost) not found on node knob-mover"},
        {"<knob-mover title='KM' component='panel' nb-step='10' type='show'/>", "Attribute (time-ms) required not defined"},
        // No step count to divide the time by.
        {Mover("show", 300, 0), "Knob mover KM: nb-step must be at least 1 (got 0)"},
        {Mover("spin"), "Invalid type for knob mover: valid types are 'show' and 'hide'."},
        {"<knob-mover title='KM' component='panel' time-ms='300' nb-step='10' type='show'><knob title='deco'/></knob-mover>",
            "The child component deco has not been found."},
        {"<knob-mover title='KM' component='panel' time-ms='300' nb-step='10' type='show'><smartcomponent title='x'/>"
         "</knob-mover>",
            "The child component x has not been found."},
        {"<knob-mover title='KM' component='panel' time-ms='300' nb-step='10' type='show'><knob/></knob-mover>",
            "Attribute (title) required not defined"},
        {"<knob-mover title='KM' component='panel' time-ms='300' nb-step='10' type='show'><fader title='k'/></knob-mover>",
            "[Fake Animator] Unknown node fader"},
    };
    // The panel is valid in these builds, so the message comes from the mover. "deco" exists but
    // counts as not found when asked for as a knob, and the cases made with Mover report the
    // mover's error although connects follow it.
    for (const auto& c : cases)
        EXPECT_EQ(Build(kPanel, c.xml), c.message) << c.xml;
}
