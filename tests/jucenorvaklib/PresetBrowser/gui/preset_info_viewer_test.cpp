// The preset information panel beside the browser: its required controls, the
// fields of one and of several selected presets, edit mode, deletion with its
// confirmation and the favourite button.
#include "tests/jucenorvaklib/PresetBrowser/gui/BrowserGuiFixture.h"

#include "PresetBrowser/gui/PresetInfoViewer.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

namespace Norvak::test {
namespace {

using JuceNorvakLib::PresetInfoViewer;
using JuceNorvakLib::TextBox;

// An editable combo box of the panel, reduced to its text.
class TestInfoCombo : public SmartComponent, public JuceNorvakLib::IInfoComboBox {
public:
    using SmartComponent::SmartComponent;
    // GetText and GetSelectedItem return the same string, so a typed text counts as the selected
    // item too, and ReloadItems offers just that one entry.
    std::string GetText() override { return value; }
    std::string GetSelectedItem() override { return value; }
    std::vector<std::string> ReloadItems() override { return {value}; }
    void SetText(const std::string& text) override { value = text; }
    std::string value;
};

// The children are keyed so that a test can erase one before the XML is put together. For most of
// them the key equals the title; "edit" and "delete" are short keys for controls with longer
// titles.
struct ViewerParts {
    std::map<std::string, std::string> children = {
        {"preset_viewer_characteristics",
            FilterList("editablesmartfilledcomponent", "preset_viewer_characteristics", "Characteristics",
                "characteristic_key", 0)},
        {"Preset Comments Editor", "<textbox title='Preset Comments Editor' x='0' y='40' w='100' h='20'/>"},
        {"Preset Name Editor", "<textbox title='Preset Name Editor' x='0' y='60' w='100' h='20'/>"},
        {"Preset Sound Designer Editor", "<textbox title='Preset Sound Designer Editor' x='0' y='80' w='100' h='20'/>"},
        {"Preset Instrument Editor", "<textbox title='Preset Instrument Editor' x='0' y='100' w='100' h='20'/>"},
        {"Preset Type Selector", "<infocombo title='Preset Type Selector' x='0' y='120' w='100' h='20'/>"},
        {"Preset Pack Selector", "<infocombo title='Preset Pack Selector' x='0' y='140' w='100' h='20'/>"},
        {"Preset Favorite Selector", "<button title='Preset Favorite Selector' x='0' y='160' w='20' h='20'/>"},
        {"edit", "<button title='edit save preset view button' x='0' y='180' w='60' h='20'/>"},
        {"delete", "<button title='delete cancel preset button' x='60' y='180' w='60' h='20'/>"},
    };
    std::string Xml() const
    {
        std::string xml = "<preset-viewer title='Viewer' x='0' y='0' w='200' h='200'>";
        // The map yields the children in the order of their keys, not as written above. This does
        // no harm to the layout, because each child carries its own x and y.
        for (const auto& [name, child] : children)
            xml += child;
        return xml + "</preset-viewer>";
    }
};

struct ViewerTest : BrowserGuiTest {
    void SetUp() override
    {
        BrowserGuiTest::SetUp();
        // The hook has to be in place before a build, since the XML names an element "infocombo"
        // that the test supplies itself. For other elements it returns nullptr.
        extraComponents = [](const std::string& element, const std::string& title) -> SmartComponent* {
            return element == "infocombo" ? new TestInfoCombo(title) : nullptr;
        };
    }
    // Returns the build error, empty on success. After a failure viewer and panel are null, so a
    // test asserts the empty string before it uses either of them.
    std::string BuildViewer(const ViewerParts& parts = {})
    {
        BrowserParts browser;
        const std::string error = BuildWithHead(
            "<smartcomponent title='Side' x='600' y='0' w='200' h='200'>" + parts.Xml() + "</smartcomponent>" +
            browser.Xml() + MessagePopupXml());
        viewer = error.empty() ? Get<PresetInfoViewer>("Viewer") : nullptr;
        // Factory presets are editable in sound-design mode.
        Controller().SetSoundDesignMode(true);
        panel = error.empty() ? Get<JuceNorvakLib::PresetBrowser>("Smart_preset_browser") : nullptr;
        return error;
    }
    // The box is looked up at each call, so no pointer from an earlier build is kept.
    TextBox* Box(const std::string& title) { return Get<TextBox>(title); }
    JuceNorvakLib::MessagePopup* Popup() { return Get<JuceNorvakLib::MessagePopup>("MessagePopup"); }

    PresetInfoViewer* viewer = nullptr;
};

TEST_F(ViewerTest, RequiredControlsFailTheBuild)
{
    // The string serves as map key, as title and as part of the expected message, for example
    // "Mandatory component Preset Name Editor not found". It must therefore match the key in
    // ViewerParts exactly.
    for (const std::string missing : {"Preset Name Editor", "Preset Type Selector"}) {
        ViewerParts parts;
        parts.children.erase(missing);
        EXPECT_NE(BuildViewer(parts).find("Mandatory component " + missing + " not found"), std::string::npos)
            << missing;
    }
    // The full set of children builds without error, which ties the two failures above to the
    // erased child.
    ASSERT_EQ(BuildViewer(), "");
    ASSERT_NE(viewer, nullptr);
}

TEST_F(ViewerTest, OneAndSeveralSelectedPresets)
{
    ASSERT_EQ(BuildViewer(), "");
    auto* list = panel->GetResultList();
    const auto& rows = Controller().GetResultRows();
    // Rows 0, 1 and 2 are used below, so fewer than three presets would make the indices invalid.
    ASSERT_GE(rows.size(), 3u);
    // One row: its own name; edit mode enables the name editor.
    list->SetSelectedRows({0});
    // The selection is set on the list directly, and Refresh then makes the viewer read it.
    viewer->Refresh();
    EXPECT_EQ(Box("Preset Name Editor")->GetText(), rows[0].id.name);
    viewer->SwitchEditMode(1);
    EXPECT_TRUE(viewer->IsEditMode());
    EXPECT_TRUE(Box("Preset Name Editor")->isEnabled());
    // A refresh drops the edit.
    viewer->Refresh();
    EXPECT_FALSE(viewer->IsEditMode());
    EXPECT_FALSE(Box("Preset Name Editor")->isEnabled());
    // Two rows of different names: an empty name, the name stays disabled in edit mode.
    list->SetSelectedRows({1, 2});
    viewer->Refresh();
    EXPECT_EQ(Box("Preset Name Editor")->GetText(), "");
    // Both presets are still held by key although the name field is blank: an empty name means
    // "differs", not "nothing selected".
    EXPECT_EQ(viewer->GetFields()->selectedKeys.size(), 2u);
    viewer->SwitchEditMode(1);
    EXPECT_FALSE(Box("Preset Name Editor")->isEnabled());
    viewer->DeletePreset(1); // cancel in edit mode
    EXPECT_FALSE(viewer->IsEditMode());
}

TEST_F(ViewerTest, DeletionAsksThenDeletes)
{
    ASSERT_EQ(BuildViewer(), "");
    auto* list = panel->GetResultList();
    // The count is taken before the deletion, because GetResultRows is asked again afterwards and
    // then gives the shortened result.
    const size_t before = Controller().GetResultRows().size();
    list->SetSelectedRows({0, 1, 2});
    viewer->Refresh();
    viewer->DeletePreset(1);
    auto* popup = Popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetMessage()->text, "Are you sure you want to delete 3 presets ?");
    EXPECT_EQ(popup->GetTitleButton()->text, "Delete Presets");
    auto* ok = popup->GetButton(0);
    ASSERT_NE(ok, nullptr);
    // The click goes straight to the popup's handler with button 0 as its source, so the button's
    // own mouse handling plays no part here.
    popup->onSmartComponentClicked(ok, MouseAt(*ok, 1, 1));
    EXPECT_EQ(Controller().GetResultRows().size(), before - 3);
}

// A GUI file connects the Edit / Save and Delete / Cancel buttons to the viewer's
// slots, and a click then acts once: Edit enters edit mode (and does not save too),
// Cancel leaves it, Save saves, Delete asks.
TEST_F(ViewerTest, ConnectedButtonsActOncePerClick)
{
    ASSERT_EQ(BuildViewer(), "");
    const std::pair<const char*, const char*> connections[] = {
        {"edit save preset view button", "switch-edit-mode"}, {"delete cancel preset button", "delete-preset"}};
    // Both buttons use the same signal and differ in the slot it reaches. The connections are made
    // before the first click, otherwise the clicks would not reach the viewer.
    for (const auto& [button, slot] : connections)
        ASSERT_TRUE(JuceNorvakLib::DeclarativeUI::SignalConnector(builder->FindSignals(button),
            builder->FindSlots("Viewer"))
                        .Connect("ToggleStateChanged", slot));
    panel->GetResultList()->SetSelectedRows({0});
    viewer->Refresh();
    // Path and content are read before any click. They are the baseline that shows which later
    // click wrote to the file.
    const std::string path = Controller().GetFilePathByKey(viewer->GetFields()->selectedKeys.front());
    const std::string bytes = ReadWholeFile(path);
    // A failed ASSERT_NE leaves only this lambda, not the whole test, so the checks after the call
    // still run.
    const auto click = [&](const char* title) {
        auto* button = Get<JuceNorvakLib::Button>(title);
        ASSERT_NE(button, nullptr) << title;
        const juce::MouseEvent at = MouseAt(*button, 5, 5);
        // A whole click is played in its natural order, from entering to leaving. An action bound
        // to more than one of these steps would run twice and switch the mode back, which the
        // checks below would notice.
        button->mouseEnter(at);
        button->mouseDown(at);
        button->mouseUp(at);
        button->mouseExit(at);
    };
    click("edit save preset view button");
    EXPECT_TRUE(viewer->IsEditMode());
    EXPECT_EQ(ReadWholeFile(path), bytes) << "the click that entered edit mode also saved";
    // The same button cancels in edit mode and asks for deletion outside it, so the mode at the
    // moment of the click decides.
    click("delete cancel preset button");
    EXPECT_FALSE(viewer->IsEditMode());
    EXPECT_FALSE(Popup()->isVisible()) << "Cancel also asked to delete";
    click("edit save preset view button");
    EXPECT_TRUE(viewer->IsEditMode());
    click("edit save preset view button");
    EXPECT_FALSE(viewer->IsEditMode());
    // No field was changed between the two clicks, so saving writes the file even when the entries
    // are as they were.
    EXPECT_NE(ReadWholeFile(path), bytes) << "Save wrote nothing";
    click("delete cancel preset button");
    EXPECT_TRUE(Popup()->isVisible());
    EXPECT_EQ(Popup()->GetMessage()->text, "Are you sure you want to delete 1 preset ?");
    // The question is only open and nobody has pressed OK, so the file must still be there.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ViewerTest, FavouriteButtonMarksEverySelectedPreset)
{
    ASSERT_EQ(BuildViewer(), "");
    auto* list = panel->GetResultList();
    list->SetSelectedRows({1, 2});
    viewer->Refresh();
    auto* favourite = Get<JuceNorvakLib::Button>("Preset Favorite Selector");
    // The toggle state is set by hand because the next line calls the viewer's handler directly,
    // without the mouse events that a real click sends to the button.
    favourite->SetToggleState(true);
    viewer->onSmartComponentClicked(favourite, MouseAt(*favourite, 1, 1));
    for (int r : {1, 2}) {
        EXPECT_TRUE(list->GetRows()[static_cast<size_t>(r)].isFavorite) << r;
        // Index r means the same preset in the list and in the controller's rows. The mark is
        // checked in both places: the list shows it, and the database row found by its key stores
        // it.
        const std::string key = std::to_string(Controller().GetResultRows()[static_cast<size_t>(r)].key);
        EXPECT_EQ(Single(Controller().GetDatabase(), "SELECT favorite FROM Preset_Id WHERE key_id = " + key), "1");
    }
}

} // namespace
} // namespace Norvak::test
