#include "widgets/buttons/Button.h"
#include "widgets/lists/ComboboxCustom.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::Button;
using Norvak::JuceNorvakLib::ComboboxCustom;
using Strings = std::vector<std::string>;

namespace {

juce::ModifierKeys Mods(int flags) { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | flags); }

} // namespace

namespace {

struct CustomCombo : ActionsTest {
    std::string Make(const std::string& attributes, int buttons = 3, const std::string& panelBounds = "x='0' y='0' w='60' h='40'")
    {
        params.model.items[5] = 3;
        params.model.texts[5] = {"A", "B", "C"};
        params.model.views.clear();
        std::string panel = "<smartcomponent title='P' " + panelBounds + ">";
        for (int i = 1; i <= buttons; ++i)
            panel += "<button title='P_Item" + std::to_string(i) + "' x='0' y='" + std::to_string(10 * (i - 1)) + "' w='30' h='10'/>";
        panel += "<button title='P_Close' x='40' y='0' w='10' h='10'/></smartcomponent>";
        return ActionsTest::Build(
            panel + "<combobox-custom title='c' x='10' y='100' w='50' h='20' param='5' custom-comp='P' " + attributes + "/>", "");
    }
    ComboboxCustom* Combo() { return dynamic_cast<ComboboxCustom*>(builder->GetComponent("c")); }
    SmartComponent* Panel() { return builder->GetComponent("P"); }
    void Open() { Combo()->mouseDown(MouseAt(*Combo(), 2, 2, Mods(0))); }
    void ClickOn(SmartComponent* component) { Combo()->onSmartComponentClicked(component, MouseAt(*component, 1, 1, Mods(0))); }
};

} // namespace

TEST_F(CustomCombo, CreationErrors)
{
    EXPECT_EQ(Make("custom-comp-x-rel='10' custom-comp-y-rel='30'", 2), "The item has not been defined P_Item3 for component c");
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Q' x='0' y='0' w='5' h='5'/><combobox-custom title='c' x='0' y='0' w='5' h='5' param='5' custom-comp='P'/>", ""),
        "The custom component P has not been found.");
    EXPECT_EQ(ActionsTest::Build("<smartcomponent title='Q' x='0' y='0' w='5' h='5'/><combobox-custom title='c' x='0' y='0' w='5' h='5' param='5'/>", ""),
        "Attribute (custom-comp) required not defined");
    // Without a position the panel sits on top of the combo box: 120 pixels high it
    // would start above the editor.
    EXPECT_EQ(Make("", 3, "x='0' y='0' w='60' h='120'"), "Custom Component not well positionned - y:-20.000000");
    EXPECT_EQ(Make("custom-comp-x='1990'"), "Custom Component too large - x:1990.000000 w:60 pw:2000 for component c");
}

TEST_F(CustomCombo, OpensBesideAndClosesAfterAChoice)
{
    ASSERT_EQ(Make("custom-comp-x-rel='10' custom-comp-y-rel='30'"), "");
    ComboboxCustom* combo = Combo();
    Panel()->setVisible(false);
    Open();
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_EQ(Panel()->getPosition(), juce::Point<int>(20, 130));
    // Value button 3 writes value index 2 and closes 300 ms later.
    params.model.calls.clear();
    ClickOn(combo->GetItems()[2]);
    EXPECT_EQ(params.model.calls, (Strings{"BeginEdit 5", "SetValueNormalized 5 1.000", "EndEdit 5"}));
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_TRUE(combo->isTimerRunning());
    combo->timerCallback();
    EXPECT_FALSE(Panel()->isVisible());

    // Reopened, the current value's button is on; a disabled entry's button is disabled.
    Call<void(int, int)>("c", "SetItemDisabled", 0, 1);
    Open();
    EXPECT_TRUE(combo->GetItems()[2]->GetToggleState());
    EXPECT_FALSE(combo->GetItems()[1]->GetToggleState());
    EXPECT_FALSE(combo->GetItems()[0]->isEnabled());
    // The close button closes at once.
    ClickOn(Panel()->GetChild("P_Close"));
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_FALSE(combo->IsOpen());
}

TEST_F(CustomCombo, CloseModes)
{
    ASSERT_EQ(Make("custom-comp-x='0' custom-comp-y='0' close-on-double-click='1' close-on-click='0'"), "");
    ComboboxCustom* combo = Combo();
    Open();
    ClickOn(Panel());
    EXPECT_TRUE(Panel()->isVisible());
    ClickOn(combo->GetItems()[1]);
    EXPECT_FLOAT_EQ(params.model.values[5], 0.5f);
    EXPECT_TRUE(combo->IsOpen());
    EXPECT_TRUE(combo->GetItems()[1]->GetToggleState());
    combo->onSmartComponentDoubleClicked(combo->GetItems()[0], MouseAt(*combo, 1, 1, Mods(0)));
    EXPECT_FLOAT_EQ(params.model.values[5], 0.0f);
    EXPECT_FALSE(combo->IsOpen());
    // Hiding the panel by other means closes the combo box's state too.
    Open();
    Panel()->CloseComponent("");
    EXPECT_FALSE(combo->IsOpen());
}

// A parameter that gained a value after the build has no button on the panel: the
// press reports it and leaves the panel closed, with the buttons it had; nothing
// is thrown into the window system's event.
TEST_F(CustomCombo, AValueWithNoButtonKeepsThePanelClosed)
{
    ASSERT_EQ(Make("custom-comp-x='0' custom-comp-y='0'"), "");
    ComboboxCustom* combo = Combo();
    Panel()->setVisible(false);
    params.model.items[5] = 4;
    params.model.texts[5] = {"A", "B", "C", "D"};
    LogCapture log({"gui"});
    EXPECT_NO_THROW(Open());
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_EQ(combo->GetItems().size(), 3u);
    EXPECT_TRUE(log.Contains("The item has not been defined P_Item4 for component c"));
}
