// The preset toolbar, the drop zones and the playlist list over the indexed presets:
// stepping and its reload delay, load requests, saving and its failure, the main
// menu; drops on a slot and the drag-start pulse; creating, renaming, deleting and
// moving playlists and dropping result rows on them.
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/gui/BrowserToolbarPreset.h"
#include "PresetBrowser/gui/DropPresetComponent.h"
#include "PresetBrowser/gui/EditableButton.h"
#include "PresetBrowser/gui/PlaylistComponent.h"
#include "PresetBrowser/gui/PresetSavePopup.h"
#include "tests/jucenorvaklib/PresetBrowser/gui/BrowserWidgetsFixture.h"
#include "widgets/buttons/Button.h"
#include "widgets/text/TextBox.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::BrowserToolbarPreset;
using Norvak::JuceNorvakLib::DropPresetComponent;
using Norvak::JuceNorvakLib::EditableButton;
using Norvak::JuceNorvakLib::PlaylistComponent;
using Norvak::JuceNorvakLib::PresetSavePopup;
using SourceDetails = juce::DragAndDropTarget::SourceDetails;

// The five buttons sit 110 apart and are 100 wide, so the last one ends at 540 inside the 600 wide
// toolbar. MissingPartsFailTheBuildWithTheirMessage edits this text by searching for exact
// fragments, so a change of quoting or attribute order here breaks those searches.
std::string ToolbarXml()
{
    std::string xml = "<browser_toolbar_preset title='Toolbar' x='0' y='0' w='600' h='30' extension='ostpreset' "
                      "popup-item-height='20'>";
    int x = 0;
    for (const char* name : {"Toolbar_Preset_Type", "Toolbar_Preset_Preset", "Toolbar_Settings_Button",
             "Toolbar_Preset_Previous", "Toolbar_Preset_Next"}) {
        xml += std::string("<button title='") + name + "' x='" + std::to_string(x) + "' y='0' w='100' h='30'/>";
        x += 110;
    }
    return xml + "</browser_toolbar_preset><fakepanel title='Smart_preset_browser' x='0' y='40' w='10' h='10'/>" +
        SavePopupXml() + WidgetsMessagePopupXml();
}

struct ToolbarTest : BrowserWidgetsTest {
    BrowserToolbarPreset* toolbar = nullptr;
    // One line per requested dialog, in the form "save title | start file name | pattern". Only
    // the file name of the start location is kept, so the tests don't depend on the folder it lies
    // in.
    std::vector<std::string> dialogs;
    std::string dialogAnswer;

    // The base SetUp has to come first because Build works on what it prepares. The probe P
    // records what the toolbar signals, and Take hands those records to the tests.
    void SetUp() override
    {
        BrowserWidgetsTest::SetUp();
        // Build gives back its error message as text, and an empty text means that the layout was
        // built.
        ASSERT_EQ(Build(ToolbarXml() + Probes({"P"}),
                      "<connect title='c1' src='Toolbar' signal='OpenAbout' dest='P' slot='Void'/>"
                      "<connect title='c2' src='Toolbar' signal='ChangeCurrentPresetName' dest='P' slot='Str'/>"),
            "");
        toolbar = Get<BrowserToolbarPreset>("Toolbar");
        ASSERT_NE(toolbar, nullptr);
        // Replaces the native file dialog. The callback runs before the runner returns, so a test
        // can look at dialogs right after the call that opened one, without pumping messages.
        toolbar->SetFileDialogRunner([this](bool save, const std::string& title, const juce::File& start,
                                         const std::string& pattern, std::function<void(const std::string&)> done) {
            dialogs.push_back(std::string(save ? "save " : "open ") + title + " | " +
                start.getFileName().toStdString() + " | " + pattern);
            done(dialogAnswer);
        });
    }
    // Describes a preset for the current instrument in pack "Mine". Only its identity is filled
    // in, which is enough for the toolbar's text and its save decisions. No file is written.
    PresetData Current(const std::string& name, bool factory = false)
    {
        PresetData preset;
        preset.id.name = name;
        preset.id.pack = "Mine";
        preset.id.factory = factory;
        preset.id.instrumentId = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
        return preset;
    }
};

// Nothing is selected at the start, so three steps go to rows 0, 1 and 2 and the third one ends on
// Rows()[2]. The button text follows at once while the load waits for the delay. The steps run
// without pumping messages in between, so the delay can't expire halfway.
TEST_F(ToolbarTest, ThreeQuickStepsLoadOnlyTheLastPresetOnce)
{
    ASSERT_GE(Rows().size(), 4u);
    for (int i = 0; i < 3; ++i)
        Call<void(double)>("Toolbar", "GetNext", 1.0);
    EXPECT_TRUE(manager.loads.empty()); // nothing before the reload delay
    const std::string third = Rows()[2].id.name;
    EXPECT_EQ(toolbar->GetPresetButton()->text, third);
    PumpFor(400);
    // The whole list is compared, so a load of either row passed on the way would fail here too.
    // The "@0" is the slot the preset was loaded on.
    EXPECT_EQ(manager.loads, std::vector<std::string>{third + "@0"});

    // A released parameter button (value 0) and the open save popup step nothing.
    Call<void(double)>("Toolbar", "GetPrevious", 0.0);
    Get<PresetSavePopup>("PresetSavePopup")->OpenComponent({});
    toolbar->LoadPreviousPreset(1);
    Get<PresetSavePopup>("PresetSavePopup")->CloseComponent({});
    PumpFor(250);
    EXPECT_EQ(manager.loads.size(), 1u);
    // The load count alone would miss a step that moved the selection without loading, so the row
    // is checked as well: it is still 2, where the third step left it.
    EXPECT_EQ(controller->GetSelectedRow(), 2);
}

// Runs one load request per case and checks both the load and the message. A refused path outside
// the folder gives no message, whereas a missing file under it opens the popup.
TEST_F(ToolbarTest, LoadRequestsTakeRelativePathsUnderThePresetsFolderOnly)
{
    const std::string absolute = Rows().at(0).path;
    const std::string relative = std::filesystem::relative(absolute, tree.root).string();
    // A file that is not below tree.root would get a relative path starting with "..", and the
    // cases built from it would then test something else.
    ASSERT_NE(relative.front(), '.');
    const std::string outside = tree.dir / "outside.ostpreset";
    // The copy is a real, readable preset, so its refusal below comes from where it lies and not
    // from a missing or broken file.
    std::filesystem::copy_file(absolute, outside);
    struct Case {
        std::string path;
        bool loads;
        // The expected popup text. Empty means that the popup has to stay closed.
        std::string error;
    };
    const Case cases[] = {
        {absolute, true, ""},
        {relative, true, ""}, // joined to the presets folder with a separator
        {"/" + relative, true, ""},
        {"../outside.ostpreset", false, ""}, // outside the presets folder: refused
        {"Nothing/here.ostpreset", false, "The preset can't be found."},
    };
    for (const Case& c : cases) {
        // Loads and popup carry over from one case to the next, so both are reset. Otherwise an
        // error left open by one case would be read as the result of the following one.
        manager.loads.clear();
        Popup()->CloseComponent({});
        Call<void(const std::string&, int)>("Toolbar", "NewPresetToLoad", c.path, 0);
        EXPECT_EQ(manager.loads.size(), c.loads ? 1u : 0u) << c.path;
        EXPECT_EQ(Popup()->IsOpen() ? PopupMessage() : "", c.error) << c.path;
    }
}

// The modified flag passed to Edit gives the name its asterisk, "Soft" becoming "Soft*". The
// marker has to survive a failed save, since the edits are still not on disk.
TEST_F(ToolbarTest, AFailedSaveIsShownAndKeepsTheModifiedMarker)
{
    manager.Edit(Current("Soft"), true);
    // Edit changes the manager's preset only as far as this test relies on it. The toolbar is told
    // explicitly, and it then updates its button and signals the new name.
    toolbar->OnCurrentPresetChanged();
    EXPECT_EQ(toolbar->GetPresetButton()->text, "Soft*");
    EXPECT_EQ(Take().back(), "P.Str(Soft*)");

    manager.saveSucceeds = false;
    toolbar->SavePreset(false, 0);
    // The fake manager records the attempt even though it reports failure, which shows that the
    // save was really tried before the error appeared.
    EXPECT_EQ(manager.saves, std::vector<std::string>{"Soft/Mine@0"});
    ASSERT_TRUE(Popup()->IsOpen());
    EXPECT_EQ(PopupTitle(), "Error");
    EXPECT_EQ(PopupMessage(), "The preset could not be saved.");
    EXPECT_EQ(toolbar->GetPresetButton()->text, "Soft*");
}

// A plain save of an existing user preset goes straight to the manager. Save As, the name "New
// Multi" and a factory preset each open the popup instead, and nothing is saved at that point.
TEST_F(ToolbarTest, SaveGoesThroughThePopupWhenItMust)
{
    struct Case {
        std::string name;
        bool factory, saveAs, popup;
    };
    const Case cases[] = {
        {"Soft", false, false, false},
        {"Soft", false, true, true},
        {"New Multi", false, false, true},
        {"Soft", true, false, true}, // a factory preset outside sound-design mode
    };
    auto* popup = Get<PresetSavePopup>("PresetSavePopup");
    for (const Case& c : cases) {
        // An earlier case may have left a recorded save or an open popup, and either would spoil
        // the checks of this one.
        manager.saves.clear();
        popup->CloseComponent({});
        manager.Edit(Current(c.name, c.factory), true);
        toolbar->SavePreset(c.saveAs, 0);
        EXPECT_EQ(popup->isVisible(), c.popup) << c.name;
        EXPECT_EQ(manager.saves.size(), c.popup ? 0u : 1u) << c.name;
    }
}

TEST_F(ToolbarTest, MainMenuOffersItsEntriesAndExportsThroughTheDialog)
{
    manager.Edit(Current("Soft"), false);
    // The id the fake menu answers with. The runner captures it by reference, so assigning a new
    // value picks another entry the next time the menu is shown.
    int answer = 6;
    toolbar->SetMenuRunner([&](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        done(answer);
    });
    toolbar->ShowMainMenu();
    std::vector<std::string> texts;
    for (juce::PopupMenu::MenuItemIterator it(toolbar->GetLastMenu()); it.next();)
        texts.push_back(it.getItem().text.toStdString());
    // The separator shows up as an empty text and is not counted in the ids: "About" is the
    // seventh item here but is chosen with 6.
    EXPECT_EQ(texts, (std::vector<std::string>{"Save", "Save As...", "Import...", "Export", "", "Resize Window", "About"}));
    EXPECT_EQ(Take().back(), "P.Void()");

    answer = 4;
    toolbar->ShowMainMenu();
    // Exactly one dialog also proves that the About choice before it opened none.
    ASSERT_EQ(dialogs.size(), 1u);
    const std::string name = JuceNorvakLib::GetInstrumentName(Current("Soft").GetSingleInstrumentId());
    // Finding the text at position 0 makes this a prefix check. What follows the last underscore
    // in the suggested file name is left open here, and the date format is checked on its own with
    // a fixed time below.
    EXPECT_EQ(dialogs[0].rfind("save Export Preset User/Mine/Soft | " + name + "_Preset_Soft_", 0), 0u) << dialogs[0];
    EXPECT_NE(dialogs[0].find(" | *.ostpreset"), std::string::npos);

    answer = 3;
    toolbar->ShowMainMenu();
    EXPECT_EQ(dialogs.back(), "open Import Presets |  | *.ostpreset;*.playlist");
    // Months in juce::Time count from 0, so month 0 is January and is written as "01".
    EXPECT_EQ(BrowserToolbarPreset::DateText(juce::Time(2024, 0, 5, 14, 7)), "20240105_14h07");
}

// Wires the zone's SlotToLoad signal to the toolbar's NewPresetToLoad, so the path and slot travel
// from the drop to the manager. Drop0 names no slot and so uses 0. The load is expected at once,
// without the delay that stepping has.
TEST_F(ToolbarTest, ARowDroppedOnADropZoneIsLoadedOnItsSlot)
{
    ASSERT_EQ(Build(ToolbarXml() + "<droppresetcomponent title='Drop0' x='0' y='500' w='50' h='50'/>"
                                   "<rowsource title='Rows' x='100' y='500' w='50' h='50'/>",
                  "<connect title='c1' src='Drop0' signal='SlotToLoad' dest='Toolbar' slot='NewPresetToLoad'/>"),
        "");
    auto* source = Get<RowSource>("Rows");
    source->rows = {3};
    Get<DropPresetComponent>("Drop0")->itemDropped(SourceDetails(juce::var("ROW_PRESET_DRAG"), source, {5, 5}));
    EXPECT_EQ(manager.loads, std::vector<std::string>{Rows().at(3).id.name + "@0"});
}

// A preset takes its name from its file's name, which may hold any bytes (the
// stored input): the toolbar's preset list shows what is not UTF-8 as U+FFFD.
struct ToolbarBadTextTest : ToolbarTest {
    // The preset file has to be on disk before ToolbarTest::SetUp runs, because the presets are
    // indexed there and the test looks for this one among the rows. Its folder is named after the
    // display name of the same instrument id that is stored in the preset.
    void SetUp() override
    {
        std::istringstream in(
            ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/browser-preset-file-name-not-utf8.in"));
        // Only the first line of the stored input is used as the name, with its bytes unchanged.
        ASSERT_TRUE(std::getline(in, name));
        JuceNorvakLib::PresetData preset;
        preset.id.instrumentId = 28;
        preset.id.pack = "Texts";
        preset.id.name = name;
        preset.values["Volume"] = 0.5f;
        const std::string path = preset.id.GetFilePath(tree.root + "/" + JuceNorvakLib::GetInstrumentDisplayName(28));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(JuceNorvakLib::PresetData::WritePresetFile(path, preset));
        ToolbarTest::SetUp();
    }
    std::string name;
};

TEST_F(ToolbarBadTextTest, ThePresetListShowsANameThatIsNotUtf8WithAReplacementCharacter)
{
    // The row keeps the raw bytes of the name. Only the text shown in the menu is repaired, so the
    // name can still be used to find the file.
    ASSERT_NE(std::find_if(Rows().begin(), Rows().end(), [&](const auto& row) { return row.id.name == name; }),
        Rows().end());
    toolbar->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        // A result of 0 is how a JUCE menu reports that it was dismissed, so the list is built and
        // nothing is chosen.
        done(0);
    });
    toolbar->ShowPresetListMenu();
    std::vector<std::string> texts;
    for (juce::PopupMenu::MenuItemIterator it(toolbar->GetLastMenu()); it.next();)
        texts.push_back(it.getItem().text.toStdString());
    // EF BF BD is U+FFFD in UTF-8. The last hex escape ends at the "w" because that is no hex
    // digit; a letter from a to f in its place would be read as part of the escape.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Name\xEF\xBF\xBDwith-a-long-tail-here"), texts.end());
}

// Each required part is renamed instead of removed, which keeps the XML well formed and makes only
// the lookup by title fail.
TEST_F(ToolbarTest, MissingPartsFailTheBuildWithTheirMessage)
{
    std::string xml = ToolbarXml();
    const std::string next = "<button title='Toolbar_Preset_Next'";
    xml.replace(xml.find(next), next.size(), "<button title='Toolbar_Preset_Other'");
    EXPECT_EQ(Build(xml, ""), "Missing at least one mandatory button");
    xml = ToolbarXml();
    const std::string panel = "title='Smart_preset_browser'";
    xml.replace(xml.find(panel), panel.size(), "title='Elsewhere'");
    // Only the start of the message is compared, so text after it is allowed. The button message
    // above has to match in full.
    EXPECT_EQ(Build(xml, "").find("Mandatory component preset browser not found in BrowserToolbarPreset"), 0u);
}

// The icons are placed from the right edge with gaps of 2: 100 - 2 - 15 = 83 for the delete
// button, then 83 - 2 - 15 = 66 for the edit button to its left.
TEST_F(ToolbarTest, EditableButtonPlacesItsIconButtons)
{
    ASSERT_EQ(Build("<editablebutton title='E' x='0' y='0' w='100' h='20' text='Item'/>", ""), "");
    auto* button = Get<EditableButton>("E");
    button->CreateDeleteButton();
    button->CreateEditButton();
    EXPECT_EQ(button->GetDeleteButton()->getBounds(), juce::Rectangle<int>(83, 2, 15, 15));
    EXPECT_EQ(button->GetEditButton()->getBounds(), juce::Rectangle<int>(66, 2, 15, 15));
    EXPECT_FALSE(button->GetEditButton()->isVisible()); // shown while the mouse is over the button
    button->OnGroupMouseEnter(ClickOn(button));
    EXPECT_TRUE(button->GetEditButton()->isVisible());
    button->OnGroupMouseExit(ClickOn(button));
    EXPECT_FALSE(button->GetDeleteButton()->isVisible());
}

// ---------------------------------------------------------------- drop zones

struct DropTest : BrowserWidgetsTest {
    // Two zones fed by one row source. Drop0 has no slot attribute and stands for slot 0, while
    // Drop2 is set to slot 2, which takes fewer kinds of presets.
    DropPresetComponent* main = nullptr;
    DropPresetComponent* second = nullptr;
    RowSource* source = nullptr;
    void SetUp() override
    {
        BrowserWidgetsTest::SetUp();
        ASSERT_EQ(Build("<droppresetcomponent title='Drop0' x='0' y='0' w='50' h='50'/>"
                        "<droppresetcomponent title='Drop2' x='60' y='0' w='50' h='50' slot='2'/>"
                        "<rowsource title='Rows' x='0' y='100' w='50' h='50'/>" +
                          Probes({"P"}),
                      "<connect title='c1' src='Drop0' signal='SlotToLoad' dest='P' slot='StrInt'/>"
                      "<connect title='c2' src='Drop2' signal='SlotToLoad' dest='P' slot='StrInt'/>"),
            "");
        main = Get<DropPresetComponent>("Drop0");
        second = Get<DropPresetComponent>("Drop2");
        source = Get<RowSource>("Rows");
        // A known colour with alpha 0xC0 makes the tint checks exact. A tenth of 192 is 19.2, cut
        // to 19 or 0x13, which is the alpha expected after the pulse.
        for (DropPresetComponent* zone : {main, second})
            zone->SetDragColour(0xC0FF8000u);
    }
    // Builds a drag as the zones receive it. The description tells the kind of drag, and the rows
    // are read from source, so a test sets source->rows before it uses this.
    SourceDetails Drag(const char* description = "ROW_PRESET_DRAG")
    {
        return SourceDetails(juce::var(description), source, {5, 5});
    }
};

// A zone accepts a drag only if it is a preset drag of a single row, and a multi-instrument preset
// is accepted on slot 0 but not on slot 2. The cases break one condition at a time.
TEST_F(DropTest, ADroppedRowAsksForItsPresetOnTheZoneSlot)
{
    // A multi-instrument preset row after the indexed ones.
    JuceNorvakLib::ResultRow multi = Rows().at(0);
    // Instrument id 1 is what makes this copy of row 0 count as a multi-instrument preset.
    multi.id.instrumentId = 1;
    controller->AppendResultRow(multi);
    const int multiRow = static_cast<int>(Rows().size()) - 1;
    struct Case {
        DropPresetComponent* zone;
        std::vector<int> rows;
        const char* description;
        bool interested;
    };
    const Case cases[] = {
        {second, {1}, "ROW_PRESET_DRAG", true},
        {second, {1, 2}, "ROW_PRESET_DRAG", false},
        {second, {1}, "DRAG_PLAYLIST", false},
        {second, {multiRow}, "ROW_PRESET_DRAG", false},
        {main, {multiRow}, "ROW_PRESET_DRAG", true},
    };
    for (const Case& c : cases) {
        source->rows = c.rows;
        EXPECT_EQ(c.zone->isInterestedInDragSource(Drag(c.description)), c.interested) << c.zone->GetSlot();
    }
    source->rows = {1};
    second->itemDragEnter(Drag());
    EXPECT_EQ(second->foregroundColour, 0xC0FF8000u);
    second->itemDropped(Drag());
    EXPECT_EQ(second->foregroundColour, second->GetNormalColour());
    // Take is compared as a complete list, so it also shows that the interest checks and the drag
    // enter sent no signal. The 2 after the path is the zone's slot.
    EXPECT_EQ(Take(), std::vector<std::string>{"P.StrInt(" + controller->GetPresetFilePath(Rows()[1].id) + ",2)"});
}

TEST_F(DropTest, DragStartPulsesTheZonesThatCanTakeThePreset)
{
    second->StartDraggingPreset(1); // a multi preset never goes to slot 2
    main->StartDraggingPreset(1);
    EXPECT_FALSE(second->isTimerRunning());
    EXPECT_TRUE(main->isTimerRunning());
    // Long enough for the whole pulse to run out. The timer has to stop by itself, with the
    // countdown at 0.
    PumpFor(1300);
    EXPECT_FALSE(main->isTimerRunning());
    EXPECT_EQ(main->GetCountdown(), 0);
    // It stays at a tenth of the drag colour's alpha until a drag comes by.
    EXPECT_EQ(main->foregroundColour, 0x13FF8000u);
}

// ---------------------------------------------------------------- playlists

struct PlaylistTest : BrowserWidgetsTest {
    PlaylistComponent* list = nullptr;
    RowSource* source = nullptr;
    void SetUp() override
    {
        BrowserWidgetsTest::SetUp();
        ASSERT_EQ(Build("<playlistcomponent title='Playlists' x='0' y='0' w='300' h='400' item-h='20'/>"
                        "<rowsource title='Rows' x='400' y='0' w='50' h='50'/>" +
                          WidgetsMessagePopupXml(),
                      ""),
            "");
        list = Get<PlaylistComponent>("Playlists");
        source = Get<RowSource>("Rows");
        ASSERT_NE(list, nullptr);
    }
    // The texts as shown, including the entry for adding a playlist at the end. A label counts
    // from 1, so the playlist with index 3 reads "4 - Rock 'n' roll".
    std::vector<std::string> Labels()
    {
        std::vector<std::string> labels;
        for (int p = 0; p < list->GetItemCount(); ++p)
            labels.push_back(list->GetItem(p)->text);
        return labels;
    }
    // The stored playlists as "index:name", with indexes from 0. Comparing this with Labels tells
    // a wrong stored state from a list that was not refreshed.
    std::vector<std::string> Playlists()
    {
        std::vector<std::string> out;
        for (const auto& [name, index] : controller->GetPlaylists())
            out.push_back(std::to_string(index) + ":" + name);
        return out;
    }
    // Replaces the whole text and ends the input with a key, Return by default. The item has to be
    // in editing state already, so the tests click it first.
    void Type(EditableButton* item, const std::string& text, int key = juce::KeyPress::returnKey)
    {
        item->GetTextBox().editor.setText(text);
        item->GetTextBox().editor.keyPressed(juce::KeyPress(key));
        PumpMessages(); // the editor tells its listeners from the message loop
    }
    // A press and release on a component.
    static void Click(juce::Component* component)
    {
        // The handlers are called directly, so no window is needed. Enter and exit surround the
        // press as they would with a real mouse.
        component->mouseEnter(ClickOn(component));
        component->mouseDown(ClickOn(component));
        component->mouseUp(ClickOn(component));
        component->mouseExit(ClickOn(component));
    }
    // Bottom third, middle and top third of a list position.
    juce::Point<int> At(int position, int third = 1)
    {
        // Y grows downwards, so third 0 is the one at the top edge. The offsets are 1, 7 and 13 in
        // an item 20 high.
        return {10, list->GetItem(position)->getY() + third * 6 + 1};
    }
};

// Walks one list through all the edits, so each step depends on the playlists left by the one
// before. Items are fetched again by position after a change instead of keeping old pointers.
TEST_F(PlaylistTest, CreateRenameAndDeleteWithConfirmation)
{
    const std::string entry = PlaylistComponent::kAddItemText;
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1 - Live set", "4 - Rock 'n' roll", entry}));

    // Create: the entry takes the typed name on Return and shows its own text again.
    EditableButton* add = list->GetItem(2);
    Click(add); // a click starts typing
    EXPECT_TRUE(add->IsEditing());
    Type(add, "Ballads");
    // The new playlist gets index 4, one after the highest index in use. The free indexes 1 and 2
    // are not filled.
    EXPECT_EQ(Playlists(), (std::vector<std::string>{"0:Live set", "3:Rock 'n' roll", "4:Ballads"}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1 - Live set", "4 - Rock 'n' roll", "5 - Ballads", entry}));
    EXPECT_EQ(list->GetCurrentPlaylistIndex(), -1); // a new playlist is not selected

    // Escape leaves the entry and creates nothing.
    add = list->GetItem(3);
    Click(add);
    Type(add, "Nope", juce::KeyPress::escapeKey);
    EXPECT_EQ(Playlists().size(), 3u);
    EXPECT_EQ(list->GetItem(3)->text, entry);

    // Rename through the edit button; an empty name is refused.
    Click(list->GetItem(0)->GetEditButton());
    EXPECT_TRUE(list->GetItem(0)->IsEditing());
    Type(list->GetItem(0), "Live");
    EXPECT_EQ(Playlists()[0], "0:Live");
    // The editor takes the bare name, and the number in front is put back when the label is made.
    EXPECT_EQ(list->GetItem(0)->text, "1 - Live");
    Click(list->GetItem(0)->GetEditButton());
    Type(list->GetItem(0), "");
    EXPECT_EQ(Playlists()[0], "0:Live");
    EXPECT_EQ(list->GetItem(0)->text, "1 - Live");

    // Delete asks first; Cancel keeps the playlist, Ok removes it.
    Click(list->GetItem(0)); // select "Live"
    EXPECT_EQ(list->GetCurrentPlaylistName(), "Live");
    Click(list->GetItem(1)->GetDeleteButton());
    EXPECT_EQ(PopupTitle(), "Delete Playlist");
    EXPECT_EQ(PopupMessage(), "Are you sure you want to delete the playlist Rock 'n' roll ?");
    PressPopupButton(1);
    EXPECT_EQ(Playlists().size(), 3u);
    // Cancel also has to clear the remembered playlist, with -1 meaning none, so that a later
    // confirmation can't delete it.
    EXPECT_EQ(list->GetPendingDeletion(), -1);
    Click(list->GetItem(1)->GetDeleteButton());
    PressPopupButton(0);
    // The remaining playlists are not renumbered: "Ballads" keeps index 4 and its label "5 -
    // Ballads", although it is now second in the list.
    EXPECT_EQ(Playlists(), (std::vector<std::string>{"0:Live", "4:Ballads"}));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"1 - Live", "5 - Ballads", entry}));
    EXPECT_EQ(list->GetCurrentPlaylistIndex(), 0); // another playlist stays selected

    // The playlist file follows every change.
    std::vector<JuceNorvakLib::SPlaylistInfo> file;
    bool malformed = false;
    // Reads the file back from disk, which checks what was written and not only what the
    // controller holds in memory.
    ASSERT_TRUE(controller->ParsePlaylistFile(file, malformed));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1].name, "Ballads");
}

// Covers both kinds of drop on the list: a playlist dragged to a free index and result rows
// dropped on a playlist. The second part relies on the order left by the first, with "Rock 'n'
// roll" now at position 2.
TEST_F(PlaylistTest, MovingIntoAGapAndDroppingRows)
{
    // Indexes 0, 3 and 4: "Ballads" (4) can move into the gap before index 3.
    controller->SetPlaylist("Ballads", 4);
    // SetPlaylist goes to the controller directly, so the list shows the new item only after this
    // refresh.
    list->RefreshFromDatabase();
    EditableButton* ballads = list->GetItem(2);
    // Only the top third of an item after a gap takes a drop.
    EXPECT_EQ(list->GetPlaylistDropIndex(At(1, 0)), 1);
    EXPECT_EQ(list->GetPlaylistDropIndex(At(1, 2)), -1);
    EXPECT_EQ(list->GetPlaylistDropIndex(At(2, 0)), -1); // 3 and 4 leave no gap
    list->itemDragMove(SourceDetails(juce::var("DRAG_PLAYLIST"), ballads, At(1, 0)));
    EXPECT_TRUE(list->GetDropLine().isVisible());
    list->itemDropped(SourceDetails(juce::var("DRAG_PLAYLIST"), ballads, At(1, 0)));
    EXPECT_FALSE(list->GetDropLine().isVisible());
    // The gap between 0 and 3 holds the indexes 1 and 2, and the drop takes 1. The moved playlist
    // leaves index 4 free, and the others keep theirs.
    EXPECT_EQ(Playlists(), (std::vector<std::string>{"0:Live set", "1:Ballads", "3:Rock 'n' roll"}));
    EXPECT_EQ(list->GetItem(1)->text, "2 - Ballads");

    // Two result rows dropped on "Rock 'n' roll" (its last entry is slot 5) fill
    // slots 6 and 7.
    source->rows = {0, 1};
    // This takes the playlist's index, 3, while At below takes its position in the list, 2. The
    // two differ as soon as there is a gap.
    EXPECT_EQ(controller->GetNextPlaylistEntryIndex(3), 6);
    list->itemDragMove(SourceDetails(juce::var("ROW_PRESET_DRAG"), source, At(2)));
    list->itemDropped(SourceDetails(juce::var("ROW_PRESET_DRAG"), source, At(2)));
    const auto entries = controller->GetPlaylistEntries(3);
    // The entries are addressed by slot, so filling slot 7 needs a size of at least 8. The
    // assertion guards the two accesses that follow.
    ASSERT_GE(entries.size(), 8u);
    EXPECT_EQ(entries[6].path, Rows()[0].path);
    EXPECT_EQ(entries[7].path, Rows()[1].path);

    // A drag start pulses the playlists with room for the rows.
    list->StartDraggingPresetList(3);
    EXPECT_EQ(list->GetAcceptance(), (std::vector<bool>{true, true, true, false}));
    list->StartDraggingPresetList(125); // next free slots: 3, 0 and 8
    // With 125 rows the playlists would reach 3 + 125 = 128, 0 + 125 = 125 and 8 + 125 = 133
    // entries, and only the 125 is accepted. The last flag belongs to the entry for adding a
    // playlist, which takes no rows in either call.
    EXPECT_EQ(list->GetAcceptance(), (std::vector<bool>{false, true, false, false}));
}

// The editor's root is the drag container; here a window of the test plays it.
struct DragHost : juce::Component, juce::DragAndDropContainer {
};

// Repeats the move into the gap with real mouse events through a window, so that the start of the
// drag, the drag container and the drop are exercised together instead of calling the drop
// handlers directly.
TEST_F(PlaylistTest, AMouseDragOfAnItemMovesThePlaylist)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    controller->SetPlaylist("Ballads", 4);
    list->RefreshFromDatabase();
    DragHost host;
    host.setBounds(0, 0, 500, 450);
    root.setBounds(0, 0, 500, 450);
    host.addAndMakeVisible(root);
    // Only a component on the desktop has a peer, and the peer is what the events are sent
    // through.
    host.addToDesktop(0);
    host.setVisible(true);
    juce::ComponentPeer* peer = host.getPeer();
    ASSERT_NE(peer, nullptr);
    int64_t time = juce::Time::currentTimeMillis();
    auto inject = [&](float y, juce::ModifierKeys mods) {
        // Each event gets a later time than the one before, so they arrive as a plausible sequence
        // and not all at the same moment.
        time += 20;
        juce::ModifierKeys::currentModifiers = mods; // as the window system records the buttons
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {50.0f, y}, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    };
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // Items are 20 high, so the third covers y 40 to 59. The target item starts at y 20, and the
    // last moves at 24 and 22 lie in its top third.
    inject(50, {}); // over "Ballads" (third item)
    inject(50, left);
    for (float y : {47.0f, 40.0f, 32.0f, 24.0f, 22.0f})
        inject(y, left); // up to the top third of the item of index 3
    inject(22, {});
    // Lets pending messages of the drop run before the window is taken down.
    PumpFor(50);
    host.removeFromDesktop();
    // The fixture's root outlives the local host, so it is detached before the host goes out of
    // scope.
    host.removeChildComponent(&root);
    EXPECT_EQ(Playlists(), (std::vector<std::string>{"0:Live set", "1:Ballads", "3:Rock 'n' roll"}));
    EXPECT_FALSE(list->GetItem(2)->GetToggleState()); // the release after a drag is no click
}

} // namespace
} // namespace Norvak::test
