// The parameter selector: its menus, its arrow and its fall-back to "-", over a
// stand-in mapping manager.
#include "editor/GuiSession.h"
#include "editor/ParamSelector.h"
#include "tests/support/JuceGui.h"

#include <gtest/gtest.h>

namespace Norvak::test {
namespace {

using WrapperLib::ParamSelector;
using Candidates = std::vector<std::pair<std::string, std::string>>;

// Stands in for the mapping manager and drives the selector from both sides: it records what the
// selector registers, assigns and removes, and answers from plain fields that a test changes
// between calls, such as accept or page.
class FakeMapping : public WrapperLib::IParamSelectorMapping {
public:
    void AddSelector(const std::string& name, ParamSelector*) override { added.push_back(name); }
    void RemoveSelector(ParamSelector*) override { ++removed; }
    Candidates GetSelectorCandidates(const std::string&, bool) override { return candidates; }
    bool AssignByName(const std::string&, const std::string& destination, int32_t, int32_t) override
    {
        // Recorded before the answer is given, so a refused destination is listed too; the refusal
        // test reads the order of attempts from this.
        assigned.push_back(destination);
        return accept;
    }
    int FindMacroPage(const std::string&) override { return page; }
    int GetEditedMacroPage() override { return edited; }
    void SetEditedMacroPage(int p) override { edited = p; }

    Candidates candidates;
    std::vector<std::string> added, assigned;
    // edited is both written and read back by the selector, so a second press sees the page that
    // the first one set.
    int removed = 0, page = 0, edited = 0;
    bool accept = true;
};

Candidates Make(int count)
{
    Candidates out;
    // Names and texts count from 0 while menu ids count from 1: id 2 stands for "dest1" with the
    // text "Text 1".
    for (int i = 0; i < count; ++i) out.emplace_back("dest" + std::to_string(i), "Text " + std::to_string(i));
    return out;
}

class ParamSelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no component is built without a
        // display.
        if (!gui.Held()) GTEST_SKIP() << "no display";
    }
    WrapperLib::GuiSessionUse gui;
};

// The menu's top level: (text, first item id or -1 for a sub-menu, sub-menu ids).
struct Entry {
    std::string text;
    std::vector<int> ids;
};
// Flattens a menu by one level. A plain item gives its own id alone and a sub-menu gives the ids
// inside it, so an empty ids list can only mean an empty sub-menu.
std::vector<Entry> Top(const juce::PopupMenu& menu)
{
    std::vector<Entry> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        Entry e{item.text.toStdString(), {}};
        if (item.subMenu)
            for (juce::PopupMenu::MenuItemIterator sub(*item.subMenu); sub.next();) e.ids.push_back(sub.getItem().itemID);
        else
            e.ids.push_back(item.itemID);
        out.push_back(e);
    }
    return out;
}

TEST_F(ParamSelectorTest, MenusGroupTwentyCandidatesEach)
{
    FakeMapping mapping;
    ParamSelector selector("Sel", &mapping, {"Macro 1"});
    EXPECT_EQ(mapping.added, std::vector<std::string>{"Macro 1"});

    const auto m45 = Top(selector.BuildMenu(Make(45)));
    ASSERT_EQ(m45.size(), 3u);
    EXPECT_EQ(m45[0].text, "Part 1");
    EXPECT_EQ(m45[0].ids.front(), 1);
    EXPECT_EQ(m45[0].ids.back(), 20);
    EXPECT_EQ(m45[1].text, "Part 2");
    EXPECT_EQ(m45[1].ids.front(), 21);
    EXPECT_EQ(m45[1].ids.back(), 40);
    EXPECT_EQ(m45[2].text, "Live");
    EXPECT_EQ(m45[2].ids, (std::vector<int>{41, 42, 43, 44, 45}));

    // 40 fills two groups of twenty exactly; the "Live" sub-menu is still there, with nothing in
    // it.
    const auto m40 = Top(selector.BuildMenu(Make(40)));
    ASSERT_EQ(m40.size(), 3u);
    EXPECT_EQ(m40[2].text, "Live");
    EXPECT_TRUE(m40[2].ids.empty());

    // "Text 2" is the third candidate, so id 3 must carry the tick.
    selector.SetText("Text 2");
    const juce::PopupMenu small = selector.BuildMenu(Make(3));
    const auto m3 = Top(small);
    // Three candidates stand at the top level without sub-menus, followed by "-" with the next
    // free id, 3 + 1 = 4.
    ASSERT_EQ(m3.size(), 4u);
    EXPECT_EQ(m3[3].text, "-");
    EXPECT_EQ(m3[3].ids, std::vector<int>{4});
    std::vector<int> ticked;
    for (juce::PopupMenu::MenuItemIterator it(small); it.next();)
        if (it.getItem().isTicked) ticked.push_back(it.getItem().itemID);
    EXPECT_EQ(ticked, std::vector<int>{3});
}

TEST_F(ParamSelectorTest, ArrowSitsAtTheRightEdge)
{
    ParamSelector selector("Sel", nullptr, {"Macro 1"});
    selector.setSize(200, 60);
    const auto bounds = selector.GetArrowPath().getBounds();
    // A centre of 187 and a width of 22 put the arrow from x 176 to 198, 2 px short of the 200 px
    // edge.
    EXPECT_FLOAT_EQ(bounds.getCentreX(), 187.0f);
    EXPECT_FLOAT_EQ(bounds.getWidth(), 22.0f);
    EXPECT_FLOAT_EQ(bounds.getY(), 25.0f); // 30 - 10 / 2
    EXPECT_FLOAT_EQ(bounds.getBottom(), 35.0f);
    selector.ShowArrow(0);
    EXPECT_TRUE(selector.GetArrowPath().isEmpty());
    EXPECT_FALSE(selector.IsArrowShown());
}

TEST_F(ParamSelectorTest, RefusedChoiceFallsBackToDash)
{
    FakeMapping mapping;
    // Allocated by hand so that the test can destroy it while mapping still lives and then read
    // the removal count.
    auto* selector = new ParamSelector("Sel", &mapping, {"Macro 1"});
    const Candidates candidates = Make(3);
    selector->Choose(2, candidates);
    EXPECT_EQ(selector->text, "Text 1");
    EXPECT_EQ(mapping.assigned, std::vector<std::string>{"dest1"});
    mapping.accept = false;
    selector->Choose(3, candidates);
    EXPECT_EQ(selector->text, "-");
    // The refused "dest2" is followed by one assignment of "-", made by the selector itself; that
    // one is refused as well and leads to no further attempt.
    EXPECT_EQ(mapping.assigned, (std::vector<std::string>{"dest1", "dest2", "-"}));
    selector->Choose(4, candidates); // the "-" item
    EXPECT_EQ(mapping.assigned.back(), "-");

    // A source on a macro page toggles the page instead of opening a menu.
    mapping.page = 3;
    selector->mouseDown(MouseAt(*selector, 1, 1));
    EXPECT_EQ(mapping.edited, 3);
    // The edited page is now 3, the source's own, so this press sets it back to 0.
    selector->mouseDown(MouseAt(*selector, 1, 1));
    EXPECT_EQ(mapping.edited, 0);
    delete selector;
    EXPECT_EQ(mapping.removed, 1);
}

} // namespace
} // namespace Norvak::test
