/*
 * Checks how a list finds its numbered items, how clicks, keys and the update slot change its
 * selection and active item, and how it lays items out again when one grows or is hidden. Each
 * test builds a list through Make, acts on it, then compares the selection, the item colours and
 * the calls recorded by two probes, one for the active item and one for the clean button. Take
 * empties the record, so it is called before an action whose signals are to be checked alone.
 */
#include "widgets/lists/SCList.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::SCList;
using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

namespace {

juce::ModifierKeys ClickMods(int flags) { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | flags); }

// A list "L" of items 20 pixels high, stacked, after two probes that record its
// signals; item 2 has a clean button.
struct SCListTest : ActionsTest {
    std::string Make(int n, const std::string& attributes = "", const std::string& extra = "")
    {
        params.model.views.clear();
        std::string items;
        // Titles count from 1 but the list's indices from 0: L_Item_2, which holds the clean
        // button, is index 1.
        for (int i = 1; i <= n; ++i)
            items += "<smartcomponent title='L_Item_" + std::to_string(i) + "' x='0' y='" + std::to_string(20 * (i - 1)) +
                "' w='50' h='20' bg-color='FF000010'>" + (i == 2 ? "<smartcomponent title='L_Item_2_Clean' x='0' y='0' w='5' h='5'/>" : "") +
                "</smartcomponent>";
        // The height is 20 pixels an item, with at least 20 so that a list without items still has
        // a size.
        const std::string error = ActionsTest::Build(Probes({"probe", "clean"}) + "<sclist title='L' x='0' y='0' w='50' h='" +
                std::to_string(20 * std::max(n, 1)) + "' " + attributes + ">" + items + extra + "</sclist>",
            "<connect title='c1' src='L' signal='SCList_LastActive' dest='probe' slot='StrInt'/>"
            "<connect title='c2' src='L' signal='SCList_CleanItem' dest='clean' slot='StrInt'/>");
        Take();
        return error;
    }
    SCList* List() { return dynamic_cast<SCList*>(builder->GetComponent("L")); }
    void Click(int item, int flags = 0)
    {
        SmartComponent* component = List()->GetItem(static_cast<size_t>(item));
        List()->onSmartComponentClicked(component, MouseAt(*component, 2, 2, ClickMods(flags)));
    }
};

} // namespace

TEST_F(SCListTest, ItemsStopAtTheFirstMissingNumber)
{
    // With items 1, 2 and 4 the search ends at the missing 3, so item 4 is not counted.
    ASSERT_EQ(Make(2, "", "<smartcomponent title='L_Item_4' x='0' y='0' w='50' h='20'/>"), "");
    EXPECT_EQ(List()->GetItemCount(), 2u);
    EXPECT_EQ(List()->GetNbItems(), 2u);
    // The attribute does not accept 'yes'; the test asks for some error without fixing its text.
    EXPECT_NE(Make(2, "allow-empty-selection='yes'"), "");
}

// Plain, Ctrl and Shift clicks: the selection, the active item and the signals.
TEST_F(SCListTest, Clicks)
{
    ASSERT_EQ(Make(6, "active-color='FFFF0000'"), "");
    Click(0);
    // Ctrl adds item 1 and also makes it the active one, which is the default behaviour; order 0
    // is covered further down.
    Click(1, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(List()->GetSelection(), (Ints{0, 1}));
    EXPECT_EQ(List()->GetLastActiveIdx(), 1);
    Take();
    Click(2);
    EXPECT_EQ(List()->GetSelection(), Ints{2});
    EXPECT_EQ(Take(), Strings{"probe.StrInt(L,2)"});
    // A plain click replaces the selection, so item 0 falls back to its own bg-color.
    EXPECT_EQ(List()->GetItem(0)->backgroundColour, 0xFF000010u);
    EXPECT_EQ(List()->GetItem(2)->backgroundColour, 0xFFFF0000u);

    // Shift from active 1 to 4: the range, the anchor last and still active.
    Click(1);
    Take();
    Click(4, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(List()->GetSelection(), (Ints{2, 3, 4, 1}));
    EXPECT_EQ(List()->GetLastActiveIdx(), 1);
    EXPECT_EQ(Take(), Strings{"probe.StrInt(L,1)"});
    for (int i : {1, 2, 3, 4})
        EXPECT_EQ(List()->GetItem(static_cast<size_t>(i))->backgroundColour, 0xFFFF0000u) << i;
    EXPECT_EQ(List()->GetItem(5)->backgroundColour, 0xFF000010u);

    // The clean button asks for its item.
    List()->onSmartComponentClicked(List()->GetItem(1)->GetChild("L_Item_2_Clean"), MouseAt(*List(), 1, 1, ClickMods(0)));
    // One call in the whole record: the clean button neither selects its item nor announces an
    // active one.
    EXPECT_EQ(Take(), Strings{"clean.StrInt(L,1)"});

    // The slot selects one item.
    Call<void(int)>("L", "SCList_UpdateLastActive", 3);
    EXPECT_EQ(List()->GetSelection(), Ints{3});
    EXPECT_EQ(Take(), Strings{"probe.StrInt(L,3)"});
}

TEST_F(SCListTest, CtrlClickOnTheOnlySelectedItem)
{
    ASSERT_EQ(Make(3, "allow-empty-selection='0'"), "");
    Click(1);
    Take();
    Click(1, juce::ModifierKeys::ctrlModifier);
    // With empty selection forbidden, the click is a no-op: the item stays selected and nothing is
    // announced.
    EXPECT_EQ(List()->GetSelection(), Ints{1});
    EXPECT_EQ(Take(), Strings{});
    ASSERT_EQ(Make(3), "");
    Click(1);
    Take();
    Click(1, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(List()->GetSelection(), Ints{});
    // Empty selection is allowed by default; the active index becomes -1, and that is not
    // signalled.
    EXPECT_EQ(List()->GetLastActiveIdx(), -1);
    EXPECT_EQ(Take(), Strings{});
    // Order 0: Ctrl adds without making the item active.
    ASSERT_EQ(Make(3, "multi-select-order='0'"), "");
    Click(0);
    Take();
    Click(2, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(List()->GetSelection(), (Ints{0, 2}));
    // The signal still goes out, but it names item 0, which stayed active.
    EXPECT_EQ(Take(), Strings{"probe.StrInt(L,0)"});
}

TEST_F(SCListTest, Keys)
{
    struct Case {
        int items, from, key, to;
    };
    // Up and down move by one, the page keys by three, and both stop at the ends: from 23 of 25
    // items page down reaches 24, not 26.
    const Case cases[] = {
        {5, 4, juce::KeyPress::downKey, 4},
        {5, 1, juce::KeyPress::upKey, 0},
        {5, 3, juce::KeyPress::upKey, 2},
        {25, 20, juce::KeyPress::pageDownKey, 23},
        {25, 23, juce::KeyPress::pageDownKey, 24},
        {25, 5, juce::KeyPress::pageUpKey, 2},
        {25, 3, juce::KeyPress::pageUpKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items from " + std::to_string(c.from));
        ASSERT_EQ(Make(c.items), "");
        Click(c.from);
        // The key counts as handled even when the selection cannot move, as with down on the last
        // item.
        EXPECT_TRUE(List()->keyPressed(juce::KeyPress(c.key)));
        EXPECT_EQ(List()->GetSelection(), Ints{c.to});
    }
}

// An index past the list selects its last item; a list without items selects and
// announces nothing, from the slot or a key.
TEST_F(SCListTest, IndexPastTheListSelectsAnItemThatExists)
{
    ASSERT_EQ(Make(3, "active-color='FFFF0000'"), "");
    Call<void(int)>("L", "SCList_UpdateLastActive", 7);
    EXPECT_EQ(List()->GetSelection(), Ints{2});
    EXPECT_EQ(List()->GetLastActiveIdx(), 2);
    // The signal carries the index actually selected, 2, and not the requested 7.
    EXPECT_EQ(Take(), Strings{"probe.StrInt(L,2)"});
    EXPECT_EQ(List()->GetItem(2)->backgroundColour, 0xFFFF0000u);

    ASSERT_EQ(Make(0), "");
    ASSERT_EQ(List()->GetItemCount(), 0u);
    Call<void(int)>("L", "SCList_UpdateLastActive", 3);
    EXPECT_TRUE(List()->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(List()->GetSelection(), Ints{});
    EXPECT_EQ(List()->GetLastActiveIdx(), -1);
    EXPECT_EQ(Take(), Strings{});
}

TEST_F(SCListTest, FitOnChildResizeAndReorganize)
{
    ASSERT_EQ(Make(4, "fit-on-child-resize='1'"), "");
    SCList* list = List();
    list->GetItem(1)->setSize(50, 30);
    // Item 1 starts at 20 and is now 30 high, so item 2 moves to 50, item 3 to 70 and the list
    // ends at 90.
    EXPECT_EQ(list->GetItem(2)->getY(), 50);
    EXPECT_EQ(list->GetItem(3)->getY(), 70);
    EXPECT_EQ(list->getHeight(), 90);
    // A hidden item leaves no gap.
    list->GetItem(1)->setVisible(false);
    list->ReorganizeToFit(0);
    EXPECT_EQ(list->GetItem(2)->getY(), 20);
    EXPECT_EQ(list->getHeight(), 60);
    // GetNbItems leaves the hidden item out, while the size in the message below still counts all
    // four.
    EXPECT_EQ(list->GetNbItems(), 3u);
    LogCapture log({"gui"});
    list->ReorganizeToFit(9);
    EXPECT_TRUE(log.Contains("SCList: ReorganizeToFit called with invalid index 9 (size = 4)"));
}
