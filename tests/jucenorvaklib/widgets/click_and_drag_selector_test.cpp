/*
 * Drives a selector that spreads one button's press over its neighbours, with mouse events handed
 * straight to the buttons rather than sent through a window. The fixture builds a fresh row and
 * selector for a test, and building returns the error text, empty on success. The drag test then
 * reads results from two sides: the buttons' toggle states and the calls recorded by the parameter
 * model.
 */
#include "widgets/ButtonControlled.h"
#include "widgets/ClickAndDragSelector.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ButtonControlled;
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
    // Null when the component found is not a ButtonControlled; the drag test dereferences it
    // unchecked, so it first asserts that Make succeeded.
    ButtonControlled* Step(int i) { return dynamic_cast<ButtonControlled*>(builder->GetComponent("S" + std::to_string(i))); }
};

} // namespace

// Pressing an off step (it turns on) and dragging across the row turns every crossed
// step on and writes its parameter; a step already on is left alone.
TEST_F(DragSelector, DragPaintsTheRow)
{
    ASSERT_EQ(Make(), "");
    // Parameter 22 belongs to S2, so the drag will cross a step that is already on.
    params.model.Change(22, 1.0f);
    ASSERT_TRUE(Step(2)->GetToggleState());
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    Step(0)->mouseDown(MouseAt(*Step(0), 5, 5, left));
    EXPECT_TRUE(Step(0)->GetToggleState());
    // Drops what the press on S0 recorded, leaving the drag's calls alone.
    params.model.calls.clear();
    // Positions are relative to S0, which starts at the row's left edge: 45, 85 and 125 fall in
    // S1, S2 and S3.
    for (const float x : {45.0f, 85.0f, 125.0f})
        Step(0)->mouseDrag(MouseAt(*Step(0), x, 5, left));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Step(i)->GetToggleState()) << i;
    Strings writes;
    for (const std::string& call : params.model.calls)
        if (call.rfind("SetValueNormalized", 0) == 0)
            writes.push_back(call);
    // No write for 22, since S2 was on before the drag.
    EXPECT_EQ(writes, (Strings{"SetValueNormalized 21 1.000", "SetValueNormalized 23 1.000"}));
    Step(0)->mouseUp(MouseAt(*Step(0), 125, 5));
    // Pressing an on step turns it off, and the drag turns the others off.
    Step(3)->mouseDown(MouseAt(*Step(3), 5, 5, left));
    // Relative to S3 at 120, -75 is row position 45, inside S1. This single event skips S2 (80 to
    // 120), which therefore stays on.
    Step(3)->mouseDrag(MouseAt(*Step(3), -75, 5, left));
    EXPECT_FALSE(Step(3)->GetToggleState());
    EXPECT_FALSE(Step(1)->GetToggleState());
    EXPECT_TRUE(Step(2)->GetToggleState());
}

TEST_F(DragSelector, CreationErrors)
{
    // Without the attributes, the first child listed is the one reported.
    EXPECT_EQ(Make(""), "Button S0 should be trigonmousedown to be used on ClickAndDragSelector");
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Row' x='0' y='0' w='10' h='10'/>",
                  "<click_and_drag_selector title='sel' parent-name='Nowhere'/>"),
        "Parentcomponent Nowhere not found for ClickAndDragSelector sel");
    // The parent exists here, so the lookup gets as far as the children.
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Row' x='0' y='0' w='10' h='10'/>",
                  "<click_and_drag_selector title='sel' parent-name='Row'><children component='X'/></click_and_drag_selector>"),
        "Child component X not found for ClickAndDragSelector sel");
    EXPECT_EQ(ActionsTest::Build("", "<click_and_drag_selector title='sel'/>"), "Attribute (parent-name) required not defined");
}
