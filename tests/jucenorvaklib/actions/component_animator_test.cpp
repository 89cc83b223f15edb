#include "ActionsFixture.h"

#include "DeclarativeUI/AnimationClock.h"
#include "DeclarativeUI/MultipleStepComponentAnimator.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::MultipleStepComponentAnimator;
using Strings = std::vector<std::string>;
using Bounds = juce::Rectangle<int>;

namespace {

constexpr int64_t kMs = 1000000;

// A stage of 200 x 100 with a box that moves right in 500 ms, then down and
// larger in 1000 ms.
const std::string kStage = "<label title='stage' x='0' y='0' w='200' h='100'><label title='box' x='0' y='0' w='20' "
                           "h='10'/></label>" +
    Probes({"Run", "Dir"});

std::string Animator(const std::string& params, const std::string& extra = "")
{
    return "<ms-component-animator title='MS' component='stage'>" + params + "<smartcomponent title='box' " + extra + ">"
                                                                                                                      "<step time-ms='500' initial-pos-x='0' initial-pos-y='0' initial-width='0.1' initial-height='0.1' "
                                                                                                                      "final-pos-x='0.5' final-pos-y='0' final-width='0.1' final-height='0.1'/>"
                                                                                                                      "<step time-ms='1000' initial-pos-x='0.5' initial-pos-y='0' initial-width='0.1' initial-height='0.1' "
                                                                                                                      "final-pos-x='0.5' final-pos-y='0.5' final-width='0.2' final-height='0.2' draw-as-image='0'/>"
                                                                                                                      "</smartcomponent></ms-component-animator>"
                                                                                                                      "<connect title='c1' src='MS' signal='mscompanim_isrunning' dest='Run' slot='Int'/>"
                                                                                                                      "<connect title='c2' src='MS' signal='mscompanim_direction' dest='Dir' slot='Int'/>";
}

struct ClockedTest : ActionsTest {
    int64_t now = 1000 * kMs;
    void SetUp() override
    {
        ActionsTest::SetUp();
        SetAnimationClock([this] { return now; });
    }
    void TearDown() override
    {
        SetAnimationClock({});
        ActionsTest::TearDown();
    }
    // Advances the clock and runs one tick.
    Bounds After(MultipleStepComponentAnimator* animator, int ms)
    {
        now += ms * kMs;
        animator->timerCallback();
        return builder->GetComponent("box")->getBounds();
    }
};

} // namespace

TEST_F(ClockedTest, StepsMoveTheComponentAtTheDrivenTimes)
{
    ASSERT_EQ(Build(kStage, Animator("")), "");
    auto* animator = Action<MultipleStepComponentAnimator>("MS");
    SmartComponent* box = builder->GetComponent("box");
    box->backgroundColour = 0xFFFF0000;
    Call<void()>("MS", "animateVoid");
    EXPECT_EQ(box->getBounds(), Bounds(0, 0, 20, 10));
    EXPECT_TRUE(box->IsSnapshotMode()); // the first step draws from a snapshot
    // Painted in software, as an editor without OpenGL content paints, the box shows.
    EXPECT_TRUE(ColourNear(MeanColour(root.createComponentSnapshot({0, 0, 40, 20}), {2, 2, 10, 5}), juce::Colour(0xFFFF0000)));
    EXPECT_TRUE(animator->isTimerRunning());
    const struct {
        int ms;
        Bounds bounds;
    } ticks[] = {
        {250, {50, 0, 20, 10}},
        {260, {100, 0, 20, 10}}, // past the first step: clamped at its end
        {0, {100, 0, 20, 10}}, // the second step starts
        {500, {100, 25, 30, 15}}, // half of it: between its ends
        {600, {100, 50, 40, 20}},
    };
    for (const auto& tick : ticks)
        EXPECT_EQ(After(animator, tick.ms), tick.bounds) << tick.ms;
    EXPECT_FALSE(animator->isTimerRunning());
    EXPECT_FALSE(box->IsSnapshotMode());
    EXPECT_EQ(Take(), (Strings{"Dir.Int(1)", "Run.Int(1)", "Run.Int(1)", "Run.Int(1)", "Run.Int(1)", "Run.Int(1)", "Run.Int(0)"}));

    // Back, then reversed half-way through the first step.
    Call<void(int)>("MS", "animate", 0);
    EXPECT_EQ(After(animator, 1001), Bounds(100, 0, 20, 10));
    EXPECT_EQ(After(animator, 0), Bounds(100, 0, 20, 10));
    EXPECT_EQ(After(animator, 250), Bounds(50, 0, 20, 10));
    Call<void(int)>("MS", "animate", 7); // above 1 counts as forwards
    EXPECT_EQ(After(animator, 125), Bounds(75, 0, 20, 10));
}

TEST_F(ClockedTest, DisableAndPositionParametersJumpOrAnimate)
{
    params.model.values[701] = 0.7f;
    ASSERT_EQ(Build(kStage, Animator("<multiple_params param='700' title='DisableAnim'/>"
                                     "<multiple_params param='701' title='PositionAnim'/>")),
        "");
    auto* animator = Action<MultipleStepComponentAnimator>("MS");
    SmartComponent* box = builder->GetComponent("box");
    // The start places the box at the parameter's end without animating.
    EXPECT_EQ(box->getBounds(), Bounds(100, 50, 40, 20));
    EXPECT_FALSE(animator->isTimerRunning());
    // Disabled, a change of position jumps to the other end.
    params.model.Change(700, 1.0f);
    EXPECT_TRUE(animator->IsDisabled());
    params.model.Change(701, 0.3f);
    EXPECT_EQ(box->getBounds(), Bounds(0, 0, 20, 10));
    EXPECT_FALSE(animator->isTimerRunning());
    // Enabled again, the next change animates.
    params.model.Change(700, 0.0f);
    params.model.Change(701, 0.9f);
    EXPECT_TRUE(animator->isTimerRunning());
    EXPECT_EQ(After(animator, 250), Bounds(50, 0, 20, 10));
    // Closing the editor leaves no timer running.
    builder.reset();
}

TEST_F(ClockedTest, BrokenComponentAnimatorsGiveTheirMessage)
{
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<ms-component-animator title='MS' component='nowhere'/>", "The Animator root component nowhere has not been found."},
        {"<ms-component-animator title='MS'><smartcomponent title='ghost'/></ms-component-animator>",
            "[MultipleStepComponentAnimator] Unknown component ghost"},
        // A step shorter than a millisecond is refused.
        {"<ms-component-animator title='MS'><smartcomponent title='box'><step time-ms='0.5'/></smartcomponent>"
         "</ms-component-animator>",
            "[MultipleStepComponentAnimator] MS: step 0 of box lasts less than 1 ms (time-ms 0.5)"},
        // Parameters without names cannot tell their role.
        {"<ms-component-animator title='MS'><multiple_params param='1' title='Disable'/><multiple_params param='2'/>"
         "</ms-component-animator>",
            "[MultipleStepComponentAnimator] MS: 2 parameters but only 1 names"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build(kStage, c.xml), c.message) << c.xml;
}
