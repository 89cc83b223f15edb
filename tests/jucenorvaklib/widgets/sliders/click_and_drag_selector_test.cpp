#include "widgets/buttons/ButtonControlled.h"
#include "widgets/sliders/ClickAndDragSelector.h"
#include "widgets/sliders/Slider.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ButtonControlled;
using Norvak::JuceNorvakLib::Slider;
using Strings = std::vector<std::string>;

namespace {

struct DragSelector : ActionsTest {
    // Four step buttons 40 pixels wide in a row, bound to parameters 20 to 23.
    std::string Make(const std::string& buttonAttributes = "istrigonmousedown='1' bg-color='FF202020'")
    {
        params.model.views.clear();
        std::string row = "<smartcomponent title='Row' x='0' y='0' w='160' h='20'>";
        for (int i = 0; i < 4; ++i)
            row += "<buttoncontrolled title='S" + std::to_string(i) + "' x='" + std::to_string(40 * i) + "' y='0' w='40' h='20' param='" +
                std::to_string(20 + i) + "' " + buttonAttributes + "/>";
        row += "</smartcomponent>";
        return ActionsTest::Build(row,
            "<click_and_drag_selector title='sel' parent-name='Row'><children component='S0'/><children component='S1'/>"
            "<children component='S2'/><children component='S3'/></click_and_drag_selector>");
    }
    ButtonControlled* Step(int i) { return dynamic_cast<ButtonControlled*>(builder->GetComponent("S" + std::to_string(i))); }
};

} // namespace

// Pressing an off step (it turns on) and dragging across the row turns every crossed
// step on and writes its parameter; a step already on is left alone.
TEST_F(DragSelector, DragPaintsTheRow)
{
    ASSERT_EQ(Make(), "");
    params.model.Change(22, 1.0f);
    ASSERT_TRUE(Step(2)->GetToggleState());
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    Step(0)->mouseDown(MouseAt(*Step(0), 5, 5, left));
    EXPECT_TRUE(Step(0)->GetToggleState());
    params.model.calls.clear();
    for (const float x : {45.0f, 85.0f, 125.0f})
        Step(0)->mouseDrag(MouseAt(*Step(0), x, 5, left));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Step(i)->GetToggleState()) << i;
    Strings writes;
    for (const std::string& call : params.model.calls)
        if (call.rfind("SetValueNormalized", 0) == 0)
            writes.push_back(call);
    EXPECT_EQ(writes, (Strings{"SetValueNormalized 21 1.000", "SetValueNormalized 23 1.000"}));
    Step(0)->mouseUp(MouseAt(*Step(0), 125, 5));
    // Pressing an on step turns it off, and the drag turns the others off.
    Step(3)->mouseDown(MouseAt(*Step(3), 5, 5, left));
    Step(3)->mouseDrag(MouseAt(*Step(3), -75, 5, left));
    EXPECT_FALSE(Step(3)->GetToggleState());
    EXPECT_FALSE(Step(1)->GetToggleState());
    EXPECT_TRUE(Step(2)->GetToggleState());
}

TEST_F(DragSelector, CreationErrors)
{
    EXPECT_EQ(Make(""), "Button S0 should be trigonmousedown to be used on ClickAndDragSelector");
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Row' x='0' y='0' w='10' h='10'/>",
                  "<click_and_drag_selector title='sel' parent-name='Nowhere'/>"),
        "Parentcomponent Nowhere not found for ClickAndDragSelector sel");
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Row' x='0' y='0' w='10' h='10'/>",
                  "<click_and_drag_selector title='sel' parent-name='Row'><children component='X'/></click_and_drag_selector>"),
        "Child component X not found for ClickAndDragSelector sel");
    EXPECT_EQ(ActionsTest::Build("", "<click_and_drag_selector title='sel'/>"), "Attribute (parent-name) required not defined");
}

namespace {

// Four vertical bars 20 pixels wide and 100 high in a row, bound to parameters 30 to 33.
struct SliderDragSelector : ActionsTest {
    std::string Make()
    {
        params.model.views.clear();
        std::string bank = "<smartcomponent title='Bank' x='0' y='0' w='80' h='100'>";
        for (int i = 0; i < 4; ++i)
            bank += "<fader title='F" + std::to_string(i) + "' x='" + std::to_string(20 * i) + "' y='0' w='20' h='100' param='" +
                std::to_string(30 + i) + "' style='kVerticalBar'/>";
        bank += "</smartcomponent>";
        return ActionsTest::Build(bank,
            "<click_and_drag_selector title='sel' parent-name='Bank'><children component='F0'/><children component='F1'/>"
            "<children component='F2'/><children component='F3'/></click_and_drag_selector>");
    }
    Slider* Fader(int i) { return dynamic_cast<Slider*>(builder->GetComponent("F" + std::to_string(i))); }
    // A drag of the press at (x0, y0) of `c`, now at (x, y) of `c`.
    static juce::MouseEvent Drag(juce::Component& c, float x0, float y0, float x, float y, juce::ModifierKeys mods)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {x, y}, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, {x0, y0}, now, 1,
            true);
    }
    float Value(int i) { return params.model.values[30 + i]; }
};

} // namespace

// Pressing a fader and dragging across the bank makes each fader crossed jump to
// the value under the pointer; beside the bank the fader along the drag axis is
// taken, with Shift the last one keeps following. Each jump is a whole edit.
TEST_F(SliderDragSelector, DragAcrossFadersSetsEachCrossed)
{
    ASSERT_EQ(Make(), "");
    for (int i = 0; i < 4; ++i)
        params.model.values[30 + i] = 0.2f;
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys shift(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    Slider* f0 = Fader(0);
    ASSERT_NE(f0, nullptr);
    params.model.calls.clear();
    f0->mouseDown(MouseAt(*f0, 10, 50, left));
    EXPECT_FLOAT_EQ(Value(0), 0.2f); // a bar without a cursor size does not jump at its own press
    const struct {
        float x, y; // in F0's coordinates
        juce::ModifierKeys mods;
        int fader;
        float value;
    } steps[] = {
        {30, 20, left, 1, 0.8f},
        {50, 70, left, 2, 0.3f},
        {70, 150, left, 3, 0.0f}, // below the bank: the fader at the pointer's x
        {-200, 10, shift, 3, 0.9f}, // Shift: the last fader follows
        {-200, 60, left, 3, 0.4f}, // beside the bank: no fader along the axis, the last one
    };
    for (const auto& step : steps) {
        f0->mouseDrag(Drag(*f0, 10, 50, step.x, step.y, step.mods));
        EXPECT_NEAR(Value(step.fader), step.value, 1e-6f) << step.x << "," << step.y;
    }
    f0->mouseUp(Drag(*f0, 10, 50, -200, 60, left));
    EXPECT_FALSE(f0->draggedBySelector);
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(Fader(i)->draggedBySelector) << i;
        EXPECT_TRUE(Fader(i)->jumpOnlyOutsideCursor) << i;
    }
    // Every edit that began also ended, for each parameter.
    for (int id = 30; id < 34; ++id) {
        const auto count = [&](const std::string& what) {
            return std::count(params.model.calls.begin(), params.model.calls.end(), what + " " + std::to_string(id));
        };
        EXPECT_EQ(count("BeginEdit"), count("EndEdit")) << id;
        EXPECT_GT(count("BeginEdit"), 0) << id;
    }
    // A drag that stays on the pressed fader is its own.
    params.model.values[30] = 0.5f;
    f0->mouseDown(MouseAt(*f0, 10, 50, left));
    f0->mouseDrag(Drag(*f0, 10, 50, 10, 25, left));
    f0->mouseUp(Drag(*f0, 10, 50, 10, 25, left));
    EXPECT_NEAR(Value(0), 0.6f, 1e-6f);
    EXPECT_NEAR(Value(1), 0.8f, 1e-6f);
}
