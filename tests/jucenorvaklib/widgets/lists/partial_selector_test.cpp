/*
 * Builds a selector of three partials from XML and checks that clicks, hovering, parameter changes
 * and blinking end in the right parameter values, item colours or images, and signals. The fixture
 * feeds the selector's list signal back into its own slot and sends its other two connected
 * signals to a probe, whose recorded calls Take returns. Partials are counted from 0 in the tests,
 * while their titles and image files count from 1. Make has to run before the other helpers,
 * because they look the selector up in the builder it fills.
 */
#include "widgets/lists/PartialSelector.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::PartialSelector;
using Strings = std::vector<std::string>;

namespace {

// Three partials: parameter 30 names the active one (four values), 31 to 33 are the
// selected flags, 34 to 36 the off flags and 37 to 39 the exclusive flags.
struct Partials : ActionsTest {
    Strings statuses;

    std::string Make(const std::string& attributes)
    {
        // Four values for three partials: partial i is stored as value i + 1, normalized by 3, so
        // partial 0 reads 1/3 and partial 2 reads 1.0.
        params.model.items[30] = 4;
        params.model.views.clear();
        std::string xml = "<partialselector title='PS' x='0' y='0' w='40' h='60' nb-partial='3' " + attributes + ">";
        for (int id = 30; id <= 39; ++id)
            xml += "<multiple_params param='" + std::to_string(id) + "'/>";
        for (int i = 1; i <= 3; ++i)
            xml += "<smartcomponent title='PS_Item_" + std::to_string(i) + "' x='0' y='" + std::to_string(20 * (i - 1)) + "' w='40' h='20'/>";
        xml += "</partialselector>";
        const std::string error = ActionsTest::Build(Probes({"probe"}) + xml,
            "<connect title='c1' src='PS' signal='SCList_LastActive' dest='PS' slot='PartialSelect_LastActive'/>"
            "<connect title='c2' src='PS' signal='PartialSelect_ItemStatus' dest='probe' slot='IntInt'/>"
            "<connect title='c3' src='PS' signal='PartialSelect_LastActiveSignal' dest='probe' slot='Int'/>");
        // Drops whatever was recorded while building, so a test sees just the signals it causes
        // itself.
        Take();
        return error;
    }
    PartialSelector* Selector() { return dynamic_cast<PartialSelector*>(builder->GetComponent("PS")); }
    SmartComponent* Item(int i) { return Selector()->GetItem(static_cast<size_t>(i)); }
    void Click(int i, int flags = 0)
    {
        // Calls the click handler directly; the left button is always set, and flags adds Shift or
        // another modifier.
        Selector()->onSmartComponentClicked(Item(i),
            MouseAt(*Item(i), 1, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | flags)));
    }
    std::vector<float> Flags()
    {
        return {params.model.values[31], params.model.values[32], params.model.values[33]};
    }
};

} // namespace

TEST_F(Partials, SelectingWritesTheActivePartialAndTheFlags)
{
    ASSERT_EQ(Make("partial-default-color='FF000001' partial-selected-color='FF000002' partial-active-color='FF000003' "
                   "partial-hover-color='FF000004'"),
        "");
    Click(2);
    EXPECT_FLOAT_EQ(params.model.values[30], 1.0f);
    EXPECT_EQ(Flags(), (std::vector<float>{0, 0, 1}));
    // Partial 2 is both selected and active here, and the active colour wins over the selected
    // one.
    EXPECT_EQ(Item(2)->backgroundColour, 0xFF000003u);
    EXPECT_EQ(Item(0)->backgroundColour, 0xFF000001u);
    const Strings calls = Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "probe.Int(2)"), calls.end());

    // Shift from 0 to 2 with 0 active: all three selected, 0 stays active.
    Click(0);
    Take();
    Click(2, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(Flags(), (std::vector<float>{1, 1, 1}));
    EXPECT_FLOAT_EQ(params.model.values[30], 1.0f / 3.0f);
    EXPECT_EQ(Item(1)->backgroundColour, 0xFF000002u);

    // Hover on a partial that is not the list's active one.
    Click(1);
    Take();
    Item(0)->mouseEnter(MouseAt(*Item(0), 1, 1));
    Item(0)->mouseExit(MouseAt(*Item(0), 1, 1));
    // The second number is the status: 2 while the mouse is over partial 0, back to 0 when it
    // leaves.
    EXPECT_EQ(Take(), (Strings{"probe.IntInt(0,2)", "probe.IntInt(0,0)"}));
    Item(1)->mouseEnter(MouseAt(*Item(1), 1, 1));
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(Partials, ImagesOffExclusiveAndBlink)
{
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    for (const char* name : {"1_off", "2_off", "3_off", "1_sel", "2_sel", "3_sel", "1_dis", "2_dis", "3_dis", "1_act", "2_act", "3_act"})
        WriteScratchPng(std::string("parts/") + name + ".png", image);
    ASSERT_EQ(Make("partial-img-path='parts' partial-default-img='_off' partial-selected-img='_sel' "
                   "partial-disabled-img='_dis' partial-active-img='_act'"),
        "");
    // Keeps the file name after the last slash, so the checks do not depend on the scratch folder.
    const auto suffix = [&](int i) {
        const std::string path = Item(i)->GetBackgroundImagePath();
        return path.substr(path.rfind('/') + 1);
    };
    Click(0);
    EXPECT_EQ(suffix(0), "1_act.png");
    EXPECT_EQ(suffix(1), "2_off.png");
    // 35 is the second off flag (34 + 1), so just partial 1 changes its image.
    params.model.Change(35, 1.0f); // partial 1 off
    EXPECT_EQ(suffix(1), "2_dis.png");
    EXPECT_EQ(suffix(2), "3_off.png");
    params.model.Change(37, 1.0f); // partial 0 exclusive: the others turn inactive
    EXPECT_EQ(suffix(2), "3_dis.png");
    params.model.Change(37, 0.0f);
    EXPECT_EQ(suffix(2), "3_off.png");

    Call<void(int)>("PS", "PartialSelect_Blink", 2);
    ASSERT_TRUE(Selector()->isTimerRunning());
    Strings shown;
    // The timer is driven by hand: four ticks alternate the disabled and active images, and the
    // fifth restores the partial's own image and stops the timer.
    for (int pass = 0; pass < 5; ++pass) {
        Selector()->timerCallback();
        shown.push_back(suffix(2));
    }
    EXPECT_EQ(shown, (Strings{"3_dis.png", "3_act.png", "3_dis.png", "3_act.png", "3_off.png"}));
    EXPECT_FALSE(Selector()->isTimerRunning());
    // There is no partial 12, so no blinking starts.
    Call<void(int)>("PS", "PartialSelect_Blink", 12);
    EXPECT_FALSE(Selector()->isTimerRunning());

    EXPECT_EQ(Make("partial-img-path='parts'"), "Partial Editor - Missing default image suffix");
}
