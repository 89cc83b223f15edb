// The browser's filled lists built from GUI XML: refused descriptions, selection by
// name across refills, clicks, unmatched items, layout, the add-item entry and the
// icon glyphs.
#include "tests/jucenorvaklib/PresetBrowser/gui/BrowserGuiFixture.h"

#include "Skin/IconGlyphs.h"

namespace Norvak::test {
namespace {

using JuceNorvakLib::EditableSmartFilledComponent;
using JuceNorvakLib::FilledItem;
using JuceNorvakLib::SmartFilledComponent;
using JuceNorvakLib::SmartFilledIcon;

struct FilledListTest : BrowserGuiTest {
    // One list titled "L" beside the message popup, with signal probes.
    SmartFilledComponent* BuildList(const std::string& element = "smartfilledcomponent",
        const std::string& extra = {})
    {
        const std::string error = BuildWithHead(
            FilterList(element, "L", "Types", "type", 0, extra) + MessagePopupXml() + Probes({"P"}));
        EXPECT_EQ(error, "");
        if (!error.empty())
            return nullptr;
        for (const char* signal : {"SelectionChanged", "IsEmpty"}) {
            Signals* signals = builder->FindSignals("L");
            SignalConnector(signals, builder->FindSlots("P")).Connect(signal, "Int");
        }
        SignalConnector(builder->FindSignals("L"), builder->FindSlots("P")).Connect("UpdateListenersColor", "Str");
        Take();
        return Get<SmartFilledComponent>("L");
    }
    // A click on item i with the modifiers, as the button delivers it.
    static void Click(SmartFilledComponent& list, int i, juce::ModifierKeys mods = {})
    {
        FilledItem* item = list.GetItem(i);
        ASSERT_NE(item, nullptr);
        item->forcedHover = true;
        item->mouseUp(MouseAt(*item, 2, 2, mods));
        item->forcedHover = false;
    }
};

TEST_F(FilledListTest, HostileDescriptionsAreRefusedWithOneMessage)
{
    struct Case {
        std::string element;
        std::string message;
    };
    const std::string base = "title='L' x='0' y='0' w='190' h='20' ";
    for (const Case& c : {
             Case{"<smartfilledcomponent " + base + "table='Types; DROP TABLE Types' column='type' item-h='18'/>",
                 "attribute table names no table of the preset database"},
             Case{"<smartfilledcomponent " + base + "table='Presets' column='type' item-h='18'/>",
                 "attribute table names no table"},
             Case{"<smartfilledcomponent " + base + "table='Types' column='type) OR (1=1' item-h='18'/>",
                 "attribute column names no column"},
             Case{"<smartfilledcomponent " + base +
                     "table='Types' column='type' filter-column='name OR 1' filter-value='1' item-h='18'/>",
                 "attribute filter-column names no column"},
             Case{"<smartfilledcomponent " + base + "table='Types' column='type' filter-column='name' item-h='18'/>",
                 "attribute filter-value is required if attribute filter-column is present"},
             Case{"<filtercharacteristicsholder " + base + "table='Characteristics' column='characteristic_key'/>",
                 "Attribute (item-h) required not defined"},
         }) {
        const std::string error = BuildWithHead(c.element + MessagePopupXml());
        EXPECT_NE(error.find(c.message), std::string::npos) << c.element << "\n"
                                                            << error;
        EXPECT_EQ(builder->GetComponent("L"), nullptr) << c.element;
    }
    // Without the message popup the list is refused once the GUI is loaded.
    EXPECT_NE(BuildWithHead(FilterList("smartfilledcomponent", "L", "Types", "type", 0))
                  .find("Mandatory component MessagePopup not found"),
        std::string::npos);
}

TEST_F(FilledListTest, SelectionIsByNameAndSurvivesRefills)
{
    SmartFilledComponent* list = BuildList();
    ASSERT_NE(list, nullptr);
    list->SetItems({"Alpha", "Beta", "O'Hara"});
    EXPECT_EQ(list->GetShownCount(), 3);
    list->SetSelection({"Beta", "O'Hara"});
    EXPECT_TRUE(list->GetItem(1)->GetToggleState());
    Take();
    // A refill keeps the names that come back, drops the others and says so.
    list->SetItems({"O'Hara", "Gamma"});
    EXPECT_EQ(list->GetSelection(), (std::vector<std::string>{"O'Hara"}));
    EXPECT_TRUE(list->GetItem(0)->GetToggleState());
    EXPECT_FALSE(list->GetItem(1)->GetToggleState());
    const auto calls = Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "P.Int(1)"), calls.end());
    // The selection reaches the controller's query as bound values.
    std::string joins;
    const auto clause = list->GetSelectionClause(Controller().GetDatabase(), joins);
    EXPECT_TRUE(clause.text.empty()); // no type of that name in the database
    list->SetItems({"Standard", "Processed"});
    list->SetSelection({"Standard", "Processed"});
    const auto typed = list->GetSelectionClause(Controller().GetDatabase(), joins);
    EXPECT_EQ(typed.text, "(type=? OR type=?)");
    // An empty refill empties the list and says it is empty.
    Take();
    list->SetItems({});
    EXPECT_EQ(list->GetShownCount(), 0);
    const auto empty = Take();
    EXPECT_NE(std::find(empty.begin(), empty.end(), "P.Int(0)"), empty.end()); // nothing selected
}

TEST_F(FilledListTest, ClicksSelectOneOrToggleWithControl)
{
    struct Step {
        int item;
        bool control;
        std::vector<std::string> selection;
    };
    struct Case {
        std::string extra;
        std::vector<Step> steps;
    };
    const auto ctrl = true;
    for (const Case& c : {
             Case{"", {{0, false, {"A"}}, {1, false, {"B"}}, {1, false, {}}}},
             Case{"", {{0, false, {"A"}}, {2, ctrl, {"A", "C"}}, {0, ctrl, {"C"}}, {1, false, {"B"}}}},
             Case{"multiple-selection='0'", {{0, false, {"A"}}, {2, ctrl, {"C"}}}},
         }) {
        SmartFilledComponent* list = BuildList("smartfilledcomponent", c.extra);
        ASSERT_NE(list, nullptr);
        list->SetItems({"A", "B", "C"});
        list->SetMatchingItems({"A", "B", "C"});
        for (const Step& s : c.steps) {
            Click(*list, s.item, s.control ? juce::ModifierKeys::commandModifier : 0);
            EXPECT_EQ(list->GetSelection(), s.selection) << c.extra << " item " << s.item;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(list->GetItem(i)->GetToggleState(),
                    std::count(s.selection.begin(), s.selection.end(), std::string(1, char('A' + i))) == 1)
                    << c.extra << " item " << i;
        }
        // Every click ends with the list's "MouseDownVoid".
        EXPECT_TRUE(list->HasSignal("MouseDownVoid"));
    }
}

TEST_F(FilledListTest, UnmatchedItemsAreDimmedOrHidden)
{
    for (const std::string mode : {"obscure", "hide", "show"}) {
        SmartFilledComponent* list = BuildList("smartfilledcomponent", "not-matching='" + mode + "'");
        ASSERT_NE(list, nullptr);
        list->SetItems({"A", "B", "C"});
        list->SetSelection({"C"});
        list->SetMatchingItems({"A"});
        FilledItem* b = list->GetItem(1);
        FilledItem* c = list->GetItem(2);
        if (mode == "obscure") {
            EXPECT_FALSE(b->isEnabled());
            EXPECT_EQ(b->GetOffTextColour() >> 24, 0x66u); // alpha 0.4
            EXPECT_TRUE(c->isEnabled()); // selected stays live
            EXPECT_EQ(list->GetSelection(), std::vector<std::string>{"C"});
        } else if (mode == "hide") {
            EXPECT_FALSE(b->isVisible());
            EXPECT_FALSE(c->isVisible());
            EXPECT_TRUE(list->GetSelection().empty()); // a hidden name leaves the selection
        } else {
            EXPECT_TRUE(b->isEnabled());
            EXPECT_TRUE(b->isVisible());
        }
        EXPECT_EQ(list->GetMatchingItemIndices(), std::vector<int>{0}) << mode;
    }
}

TEST_F(FilledListTest, RefreshesOfMissingItemsAreIgnoredWithALog)
{
    SmartFilledComponent* list = BuildList("editablesmartfilledcomponent");
    auto* editable = dynamic_cast<EditableSmartFilledComponent*>(list);
    ASSERT_NE(editable, nullptr);
    LogCapture log({"gui"});
    EXPECT_NO_THROW(list->UpdateItem(0));
    EXPECT_NO_THROW(list->SetItemText(3, "x"));
    EXPECT_NO_THROW(editable->AddItem("New"));
    EXPECT_EQ(list->GetShownCount(), 0);
    EXPECT_TRUE(list->GetSelection().empty());
    int lines = 0;
    for (const auto& line : log.Lines())
        lines += line.find("SmartFilledComponent L") != std::string::npos;
    EXPECT_EQ(lines, 3);
}

TEST_F(FilledListTest, AddItemEntryTakesNewSelectedNames)
{
    SmartFilledComponent* list = BuildList("editablesmartfilledcomponent", "edit-width='120'");
    auto* editable = dynamic_cast<EditableSmartFilledComponent*>(list);
    ASSERT_NE(editable, nullptr);
    EXPECT_EQ(editable->GetEditWidth(), 120);
    list->SetItems({"Warm", list->GetAddItemText()}, true, true);
    // A click on the entry opens its text box in place; typing and Return add the name.
    juce::TextEditor& box = editable->GetAddEntryEditor().editor;
    auto typeInto = [&](int entry, const std::string& text, int key) {
        Click(*list, entry);
        EXPECT_TRUE(editable->GetAddEntryEditor().isVisible()) << entry;
        EXPECT_EQ(editable->GetAddEntryEditor().getBounds(), list->GetItem(entry)->getBounds());
        for (char ch : text)
            box.keyPressed(juce::KeyPress(ch, {}, static_cast<juce::juce_wchar>(ch)));
        box.keyPressed(juce::KeyPress(key));
        PumpMessages(); // the editor tells its listeners from the message loop
        EXPECT_FALSE(editable->GetAddEntryEditor().isVisible()) << entry;
    };
    Click(*list, 1);
    EXPECT_EQ(list->GetItem(1)->getWidth(), 120);
    EXPECT_TRUE(editable->GetAddEntryEditor().isVisible());
    box.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    PumpMessages();
    typeInto(1, "Warm", juce::KeyPress::returnKey); // a second item of the same name
    typeInto(2, "Airy", juce::KeyPress::returnKey);
    typeInto(3, "Gone", juce::KeyPress::escapeKey); // escape: the entry stays the add-item entry
    ASSERT_EQ(list->GetShownCount(), 4);
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i)
        texts.push_back(list->GetItem(i)->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Warm", "Warm", "Airy", " + "}));
    EXPECT_EQ(list->GetSelection(), (std::vector<std::string>{"Airy", "Warm"}));
    std::string changes;
    for (const auto& change : list->GetChangeLog())
        changes += change.name + (change.selected ? "+ " : "- ");
    ASSERT_EQ(list->GetChangeLog().size(), 2u) << changes;
    EXPECT_EQ(list->GetChangeLog()[1].name, "Airy");
    // A plain click toggles only the clicked item in an editable list.
    Click(*list, 2);
    EXPECT_EQ(list->GetSelection(), std::vector<std::string>{"Warm"});
}

TEST_F(FilledListTest, LayoutWrapsByWidthOrGrid)
{
    // Flow: item-h 18, padding 2 at scale 1; an item wider than the list takes a row
    // of its own.
    SmartFilledComponent* flow = BuildList();
    ASSERT_NE(flow, nullptr);
    flow->SetItems({});
    EXPECT_EQ(flow->getHeight(), 18);
    flow->SetItems({"A", "B"});
    EXPECT_EQ(flow->getHeight(), 18);
    EXPECT_EQ(flow->GetItem(1)->getY(), 0);
    flow->SetItems({"A", std::string(80, 'W')});
    EXPECT_EQ(flow->GetItem(1)->getY(), 20);
    EXPECT_EQ(flow->getHeight(), 38);
    // Grid: two per row, three items give two rows; the width is shared.
    SmartFilledComponent* grid = BuildList("smartfilledcomponent", "elem-by-row='2'");
    ASSERT_NE(grid, nullptr);
    grid->SetItems({"A", "B", "C"});
    EXPECT_EQ(grid->getHeight(), 38);
    EXPECT_EQ(grid->GetItem(0)->getWidth(), 94);
    EXPECT_EQ(grid->GetItem(1)->getX(), 96);
    EXPECT_EQ(grid->GetItem(2)->getY(), 20);
    // Twice as wide: everything scales with the width.
    grid->setSize(380, grid->getHeight());
    grid->ResizeChildren();
    EXPECT_FLOAT_EQ(grid->GetScale(), 2.0f);
    EXPECT_EQ(grid->GetItem(0)->getHeight(), 36);
    EXPECT_EQ(grid->getHeight(), 76);
}

TEST_F(FilledListTest, IconListShowsTheGlyphOfItsNames)
{
    using JuceNorvakLib::WideToUtf8;
    EXPECT_EQ(SmartFilledIcon::GlyphOf("Keys"), WideToUtf8(L"\xE93D"));
    EXPECT_EQ(SmartFilledIcon::GlyphOf("Factory"), JuceNorvakLib::ICON_E900);
    EXPECT_EQ(SmartFilledIcon::GlyphOf("Unknown"), "");
    SmartFilledComponent* list =
        BuildList("smartfilledicon", "icon-font='Norvak.ttf' icon-text='' icon-fontsize='12'");
    ASSERT_NE(list, nullptr);
    list->SetItems({"Keys", "Other"});
    EXPECT_EQ(list->GetItem(0)->GetIconAttributes().text, WideToUtf8(L"\xE93D"));
    EXPECT_EQ(list->GetItem(1)->GetIconAttributes().text, "");
    // A name that changes from a listed one to another loses its glyph.
    list->SetItemText(0, "Other");
    EXPECT_EQ(list->GetItem(0)->GetIconAttributes().text, "");
}

} // namespace
} // namespace Norvak::test
