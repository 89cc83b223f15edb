// The preset menu over a real preset database: which presets each filter lists,
// item ids that stay aligned with the entries, multi presets split into parts, and
// stepping through the list.
#include "Preset/Widgets/PresetPopupMenu.h"

#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::IPresetManager;
using Norvak::JuceNorvakLib::PresetDataId;
using Norvak::JuceNorvakLib::PresetMenuEntry;
using Norvak::JuceNorvakLib::PresetPopupMenu;

// Checks the preset popup menu against the entry list behind it, over 30 generated presets and six
// hand-made rows. The fixture hands a browser controller to the manager; a menu takes the edited
// instrument from that manager, BuildMenu fills the entries, and Leaves flattens the JUCE menu
// into ids and paths for comparison. An item id is the entry's position plus one, because JUCE
// returns 0 for a menu closed without a choice. The filter tests set the edited instrument first
// and then make their menu. MenuManager overrides nothing: the interface's own implementations
// hold the controller and the edited preset id.
class MenuManager : public IPresetManager {};

// Makes the identity of a preset without writing a file; the path goes to AddPresetToDatabase on
// its own. Mode 1 stands for a multi, which the menu can split into parts, and mode 0 for a single
// preset.
PresetDataId Preset(const std::string& name, const std::string& pack, int instrument, int mode,
    const std::string& type = "Keys")
{
    PresetDataId id;
    id.name = name;
    id.pack = pack;
    id.instrumentId = instrument;
    id.mode = mode;
    id.type = type;
    id.soundDesigner = "Tester";
    id.factory = true;
    return id;
}

// Every leaf item of a menu: id -> text, with the path of submenus before it.
void Leaves(const juce::PopupMenu& menu, const std::string& path, std::map<int, std::string>& out)
{
    // The iterator stays on one level, so submenus are reached by recursion and their names pile
    // up in the path, as in "ALL PACKS/ALL TYPES/Duo/Voice 3".
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        // The submenu test comes first, so the id of an item that opens a submenu is not recorded.
        // Separators and headings have id 0 and drop out below.
        if (item.subMenu)
            Leaves(*item.subMenu, path + item.text.toStdString() + "/", out);
        else if (item.itemID != 0)
            out[item.itemID] = path + item.text.toStdString();
    }
}

std::vector<std::string> TopLevel(const juce::PopupMenu& menu)
{
    // Submenus are named but not entered, and a separator, which has no text, is given as "-".
    std::vector<std::string> names;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        names.push_back(it.getItem().isSeparator ? "-" : it.getItem().text.toStdString());
    return names;
}

class PresetMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Indexed waits for the first update, so the generated presets are in the database before
        // the extra rows join them.
        auto browser = tree.Indexed();
        // Multis of the instruments with parts, and a preset without a name.
        browser->AddPresetToDatabase(Preset("Duo", "Multi Pack", 13, 1), tree.root + "/m/Duo.preset");
        // Added after "Duo" although it sorts before it, so a sorted menu can be told from one in
        // insertion order.
        browser->AddPresetToDatabase(Preset("Alpha Layer", "Multi Pack", 13, 1), tree.root + "/m/Alpha.preset");
        browser->AddPresetToDatabase(Preset("Mellow", "Multi Pack", 13, 0), tree.root + "/m/Mellow.preset");
        browser->AddPresetToDatabase(Preset("", "Multi Pack", 13, 0), tree.root + "/m/Nameless.preset");
        browser->AddPresetToDatabase(Preset("Stack", "Synth Pack", 26, 1), tree.root + "/m/Stack.preset");
        browser->AddPresetToDatabase(Preset("Lead", "Synth Pack", 26, 0), tree.root + "/m/Lead.preset");
        manager.SetPresetBrowserController(std::move(browser));
    }
    void Edit(int instrument) { manager.GetCurrentEditedPresetId().instrumentId = instrument; }
    // The "ALL PACKS" / "ALL TYPES" list of the Pack menu, as leaf texts.
    std::vector<std::string> AllTypes(PresetPopupMenu& menu)
    {
        std::map<int, std::string> leaves;
        Leaves(menu.BuildMenu(PresetPopupMenu::kPackMenu), "", leaves);
        // The map is ordered by id, so the texts come out in the order of the entries. The prefix
        // has 20 characters: "ALL PACKS/ALL TYPES/Duo/Voice 3" becomes "Duo/Voice 3".
        std::vector<std::string> texts;
        for (const auto& [id, text] : leaves)
            if (text.rfind("ALL PACKS/ALL TYPES/", 0) == 0)
                texts.push_back(text.substr(20));
        return texts;
    }

    // Declared before the manager and so destroyed after it, because the controller held by the
    // manager has its database in this tree's folder.
    PresetTree tree{30};
    MenuManager manager;
};

TEST_F(PresetMenu, ItemIdsSelectTheirEntriesWhateverTheFilters)
{
    struct Case {
        int edited;
        int mode;
        bool children;
        int instrument;
        int modeFilter;
    };
    // Instrument 0 turns into 29. Instrument 26 turns the mode filter to 1 although the menu asks
    // for kAll, while 13 keeps filter 2 with and without children.
    for (const Case& c : {Case{0, PresetPopupMenu::kAll, true, 29, 2}, Case{13, PresetPopupMenu::kSingle, true, 13, 2},
             Case{13, PresetPopupMenu::kSingle, false, 13, 2}, Case{26, PresetPopupMenu::kAll, true, 26, 1},
             Case{28, PresetPopupMenu::kMulti, true, 28, 2}}) {
        Edit(c.edited);
        PresetPopupMenu menu(&manager, c.mode, c.children);
        std::map<int, std::string> leaves;
        Leaves(menu.BuildMenu(PresetPopupMenu::kPackMenu), "", leaves);
        EXPECT_EQ(menu.GetInstrument(), c.instrument);
        EXPECT_EQ(menu.GetModeFilter(), c.modeFilter);
        ASSERT_FALSE(leaves.empty()) << c.edited;
        for (const auto& [id, path] : leaves) {
            // The items of the FILTER submenu are not presets, so they have no entry to compare
            // with.
            if (path.rfind("ALL PACKS/FILTER/", 0) == 0)
                continue;
            // Has to stop the test, since the next line indexes the entries with id - 1.
            ASSERT_LE(static_cast<size_t>(id), menu.GetEntries().size()) << path;
            const PresetMenuEntry& entry = menu.GetEntries()[static_cast<size_t>(id) - 1];
            // Takes what follows the last slash, so a preset name used here must not contain one.
            const std::string leaf = path.substr(path.rfind('/') + 1);
            // Parts count from 0 in the entry and from 1 in the menu: part 2 reads "Voice 3".
            if (entry.id.mode == 1 && c.mode == PresetPopupMenu::kSingle)
                EXPECT_EQ(leaf, "Voice " + std::to_string(entry.part + 1)) << path;
            else
                EXPECT_EQ(leaf, entry.id.name) << path;
            EXPECT_NE(leaf, "");
        }
    }
}

TEST_F(PresetMenu, FiltersFollowTheEditedInstrument)
{
    // Instrument 0: every preset of every instrument, the nameless one without item.
    Edit(0);
    PresetPopupMenu all(&manager, PresetPopupMenu::kAll, true);
    // Five of the six added rows have a name. With kAll a multi is one item, so "Duo" adds 1 here
    // and not 12.
    EXPECT_EQ(AllTypes(all).size(), 30u + 5u);
    EXPECT_EQ(TopLevel(all.BuildMenu(PresetPopupMenu::kPackMenu)).front(), "ALL PACKS");

    // Instrument 26: its multis only.
    Edit(26);
    PresetPopupMenu synth(&manager, PresetPopupMenu::kAll, true);
    // "Lead" belongs to instrument 26 too, but has mode 0 and is left out.
    EXPECT_EQ(AllTypes(synth), (std::vector<std::string>{"Stack"}));

    // Instrument 13 in "single" mode: each multi a submenu of its 12 parts.
    Edit(13);
    PresetPopupMenu parts(&manager, PresetPopupMenu::kSingle, true);
    const std::vector<std::string> texts = AllTypes(parts);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Duo/", 0) == 0; }), 12);
    EXPECT_EQ(texts.front(), "Alpha Layer/Voice 1");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Mellow"), texts.end());
    PresetPopupMenu noParts(&manager, PresetPopupMenu::kSingle, false);
    // Without children the multis disappear altogether instead of showing as single items.
    EXPECT_EQ(AllTypes(noParts), (std::vector<std::string>{"Mellow"}));
}

TEST_F(PresetMenu, ChoosingAndSteppingMoveTheSelection)
{
    Edit(13);
    PresetPopupMenu menu(&manager, PresetPopupMenu::kSingle, true);
    std::map<int, std::string> leaves;
    Leaves(menu.BuildMenu(PresetPopupMenu::kPackMenu), "", leaves);
    int duoPart3 = 0;
    for (const auto& [id, path] : leaves)
        if (path == "ALL PACKS/ALL TYPES/Duo/Voice 3")
            duoPart3 = id;
    ASSERT_GT(duoPart3, 0);
    // "Voice 3" is part 2 of the entry. OnMenuResult gives the id back when it has selected
    // something and 0 when it has not.
    EXPECT_EQ(menu.OnMenuResult(duoPart3), duoPart3);
    EXPECT_EQ(menu.GetSelectedPreset().id.name, "Duo");
    EXPECT_EQ(menu.GetSelectedPreset().part, 2);
    {
        LogCapture log({"gui"});
        // One past the last valid id: ids run from 1 to the number of entries.
        EXPECT_EQ(menu.OnMenuResult(static_cast<int>(menu.GetEntries().size()) + 1), 0);
        EXPECT_TRUE(log.Contains("could not find the preset from index "));
    }
    // Result 0 means the menu was closed without a choice, so the earlier selection has to stay.
    EXPECT_EQ(menu.OnMenuResult(0), 0);
    EXPECT_EQ(menu.GetSelectedPreset().id.name, "Duo");

    // Next from any part of a multi lands on the next preset; previous from it on
    // the last part of the multi before.
    const std::optional<PresetMenuEntry> next = menu.SelectNextPreset();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id.name, "Mellow");
    EXPECT_EQ(menu.GetSelectedPreset().part, 0);
    const std::optional<PresetMenuEntry> back = menu.SelectPreviousPreset();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id.name, "Duo");
    EXPECT_EQ(back->part, 11);

    // Stepping stops before the first entry, and a preset the list does not hold
    // steps nowhere.
    menu.SetSelectedPreset(menu.GetEntries().front().id);
    EXPECT_FALSE(menu.SelectPreviousPreset());
    EXPECT_EQ(menu.GetSelectedPreset().id, menu.GetEntries().front().id);
    // The selection takes a preset the list lacks, and the failed steps leave it in place.
    menu.SetSelectedPreset(Preset("Elsewhere", "Nowhere", 13, 0));
    EXPECT_FALSE(menu.SelectNextPreset());
    EXPECT_FALSE(menu.SelectPreviousPreset());
    EXPECT_EQ(menu.GetSelectedPreset().id.name, "Elsewhere");

    // A change of the presets empties the list; stepping builds it again.
    const PresetDataId mellow = next->id;
    menu.OnPresetsChanged();
    EXPECT_TRUE(menu.GetEntries().empty());
    menu.SetSelectedPreset(mellow);
    EXPECT_TRUE(menu.SelectPreviousPreset());
    EXPECT_FALSE(menu.GetEntries().empty());
}

TEST_F(PresetMenu, WithoutABrowserControllerTheFilterIsLeftOut)
{
    MenuManager bare;
    PresetPopupMenu menu(&bare, PresetPopupMenu::kAll, true);
    LogCapture log({"gui"});
    EXPECT_NO_THROW(menu.BuildMenu(PresetPopupMenu::kPackMenu));
    EXPECT_NO_THROW(menu.BuildMenu(PresetPopupMenu::kTypesMenu));
    EXPECT_TRUE(menu.GetEntries().empty());
    // Both builds together may log the warning once, so the lines are counted rather than just
    // searched for the text.
    int warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.find("FILTER left out") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

} // namespace
} // namespace Norvak::test
