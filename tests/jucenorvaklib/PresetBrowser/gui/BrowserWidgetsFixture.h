// The browser widgets built from GUI XML over a preset manager whose database
// controller indexes a generated presets tree (30 presets): stand-ins for the
// browser panel, for the result list as a drag source and for the characteristics
// list, the shared message popup, and a pump for the framework's timers.
#pragma once

#include "Preset/IPresetManager.h"
#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/gui/IPresetRowDragSource.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "widgets/frame/MessageManager.h"

#include <chrono>
#include <thread>

namespace Norvak::test {

using Norvak::JuceNorvakLib::FilterListModel;
using Norvak::JuceNorvakLib::IPresetManager;
using Norvak::JuceNorvakLib::MessagePopup;
using Norvak::JuceNorvakLib::PresetBrowserController;
using Norvak::JuceNorvakLib::PresetData;
using Norvak::JuceNorvakLib::PresetDataId;

// Records loads and saves; a save can be made to fail.
class RecordingBrowserManager : public IPresetManager {
public:
    bool Load(const PresetData& preset, int32_t slot) override
    {
        // Leaves the pack out, unlike the entries in `saves`: a preset "A" loaded into slot 0 is
        // recorded as "A@0".
        loads.push_back(preset.id.name + "@" + std::to_string(slot));
        return true;
    }
    bool Save(const PresetData& preset, int32_t slot, int32_t) override
    {
        // Recorded before the outcome is decided, so a save made to fail still appears in `saves`.
        // Preset "A" of pack "P" in slot 0 gives "A/P@0"; the third argument is not recorded.
        saves.push_back(preset.id.name + "/" + preset.id.pack + "@" + std::to_string(slot));
        return saveSucceeds;
    }
    bool IsSoundDesignMode() override { return soundDesign; }
    // Writes the current preset and its modified flag directly, so a test can start from an edited
    // preset without adding an entry to `loads`.
    void Edit(const PresetData& preset, bool modified)
    {
        Current().preset = preset;
        Current().modified = modified;
    }
    std::vector<std::string> loads, saves;
    bool saveSucceeds = true;
    bool soundDesign = false;
};

// The browser panel as the toolbar sees it.
class FakePanel : public SmartComponent, public JuceNorvakLib::IBrowserPanel {
public:
    explicit FakePanel(const std::string& title) : SmartComponent(title) {}
    // Packs two counts into one number: a requery adds 10 and a plain refresh adds 1, so 12 means
    // one requery and two refreshes. Ten plain refreshes would read like one requery. The second
    // flag is ignored.
    void UpdateView(bool requery, bool) override { updates += requery ? 10 : 1; }
    void SelectRow(int) override {}
    void HighlightBrowseRow(int) override {}
    void ClearResultHighlight() override {}
    void EmitCategory(int) override {}
    void EmitExcludeMulti(int) override {}
    void SetCategoryButtonsEnabled(const std::vector<bool>&) override {}
    // Answers from the public `search` field, which a test fills to play the typed text and reads
    // again to see whether ClearSearchText was called.
    std::string GetSearchText() override { return search; }
    void ClearSearchText() override { search.clear(); }
    void SetCategoryBarShown(bool) override {}
    bool AreCategoryButtonsShown() override { return false; }
    void ShowCurrentPreset(const PresetDataId&, int) override {}
    void ShowBrowseItem(JuceNorvakLib::FilterListModel*, int) override {}
    int updates = 0;
    std::string search;
};

// The result list as a drag source: the rows it drags.
class RowSource : public SmartComponent, public JuceNorvakLib::IPresetRowDragSource {
public:
    explicit RowSource(const std::string& title) : SmartComponent(title) {}
    // Hands out a copy of `rows`, which a test fills with the row numbers a drag should carry.
    std::vector<int> GetDraggedRows() const override { return rows; }
    std::vector<int> rows;
};

// A characteristics list: items and selection only.
class FakeCharacteristics : public SmartComponent, public FilterListModel {
public:
    // The title serves both as the component's title and as the model's name. Table and column
    // match those of the characteristics list in BrowserParts, so the model stands for the same
    // filter.
    explicit FakeCharacteristics(const std::string& title)
        : SmartComponent(title), FilterListModel(title, Kind::Characteristics, "Characteristics", "characteristic_key")
    {
    }
};

inline std::string WidgetsMessagePopupXml()
{
    // Placed at y=400, just where the save popup ends (100 + 300), so the two do not overlap when
    // a document holds both.
    return "<message-popup title='MessagePopup' x='50' y='400' w='300' h='150'>"
           "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
           "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
           "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
           "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
           "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/></message-popup>";
}

inline std::string SavePopupXml()
{
    // The `characteristics` element is created by the factory that BrowserWidgetsTest installs in
    // SetUp, as a FakeCharacteristics. In both combo boxes the 180-wide text and the 20-wide
    // button fill the box's width of 200.
    return "<preset-save-popup title='PresetSavePopup' x='100' y='100' w='400' h='300'>"
           "<textbox title='Save Preset Name Editor' x='10' y='10' w='200' h='20' editable='1'/>"
           "<textbox title='Save Author Name Editor' x='10' y='40' w='200' h='20' editable='1'/>"
           "<browsercombobox title='Save Pack Selector' x='10' y='70' w='200' h='20' item-type='Packs'>"
           "<textbox title='Pack text' x='0' y='0' w='180' h='20' editable='1'/>"
           "<button title='Pack button' x='180' y='0' w='20' h='20'/></browsercombobox>"
           "<browsercombobox title='Save Type Selector' x='10' y='100' w='200' h='20' item-type='Types'>"
           "<textbox title='Type text' x='0' y='0' w='180' h='20' editable='1'/>"
           "<button title='Type button' x='180' y='0' w='20' h='20'/></browsercombobox>"
           "<textbox title='Save Comment Name Editor' x='10' y='130' w='200' h='20' editable='1'/>"
           "<characteristics title='Save Viewer Characteristics' x='10' y='160' w='200' h='60'/>"
           "<button title='Save Buttons Cancel' x='10' y='260' w='80' h='20'/>"
           "<button title='Save Buttons Ok' x='100' y='260' w='80' h='20'/>"
           "<button title='Toolbar_Save_Title' x='10' y='230' w='200' h='20'/></preset-save-popup>";
}

// A click on `component` as its listeners receive it.
inline juce::MouseEvent ClickOn(juce::Component* component)
{
    // Describes a single click without a drag, at position 0,0 and with no modifier keys. The
    // component is both the receiver and the originator, and press and release carry practically
    // the same time.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        component, component, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
}

struct BrowserWidgetsTest : ActionsTest {
    PresetTree tree;
    RecordingBrowserManager manager;
    // Not owned: the manager holds the controller, so this pointer is good only as long as the
    // manager keeps that one.
    PresetBrowserController* controller = nullptr;

    void SetUp() override
    {
        ActionsTest::SetUp();
        manager.SetRoot(tree.root);
        auto owned = tree.Indexed();
        // The raw pointer is taken before the move, because `owned` is empty afterwards.
        controller = owned.get();
        manager.SetPresetBrowserController(std::move(owned));
        controller->filterPresetList("", false, 2, 1, false, 0, false);
        presetManager = &manager;
        extraComponents = [](const std::string& name, const std::string& title) -> SmartComponent* {
            if (name == "fakepanel")
                return new FakePanel(title);
            if (name == "rowsource")
                return new RowSource(title);
            if (name == "characteristics")
                return new FakeCharacteristics(title);
            return nullptr;
        };
    }
    // The widgets go before the preset manager they listen to.
    void TearDown() override
    {
        // This can't be left to the destructors: the members of this class, the manager among
        // them, are destroyed before those of the base class.
        builder.reset();
        root.ClearChildren();
        ActionsTest::TearDown();
    }
    template <class T>
    T* Get(const std::string& title)
    {
        // Null when the component is not a T; a document has to be built first, since `builder` is
        // dereferenced.
        return dynamic_cast<T*>(builder->GetComponent(title));
    }
    // Looked up anew on each call, so it stays right after a rebuild. The helpers below use the
    // result unchecked, so the built document must include a popup such as the one from
    // WidgetsMessagePopupXml.
    MessagePopup* Popup() { return Get<MessagePopup>("MessagePopup"); }
    std::string PopupTitle() { return Popup()->GetTitleButton()->text; }
    std::string PopupMessage() { return Popup()->GetMessage()->text; }
    // Presses a button of the message popup the way a click does.
    void PressPopupButton(int index)
    {
        MessagePopup* popup = Popup();
        // Calls the popup's click handler directly with a made-up event, so neither the mouse
        // position nor the button's own mouse handling plays a part.
        popup->onSmartComponentClicked(popup->GetButton(index), ClickOn(popup->GetButton(index)));
    }
    // Runs the message loop, timers included, for `ms` milliseconds.
    static void PumpFor(int ms)
    {
        // Measured on the steady clock, so a change of the system time can't shorten or prolong
        // the wait. With `ms` at 0 the loop body does not run at all.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            PumpMessages();
            // The short sleep keeps the loop from spinning and lets time pass for the timers;
            // `PumpFor(100)` makes at most about 50 passes. The end is checked only between
            // passes, so the call can run slightly over.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Passes on a reference, not a snapshot; copy the rows before an action if the test compares
    // before and after.
    const std::vector<JuceNorvakLib::ResultRow>& Rows() { return controller->GetResultRows(); }
};

} // namespace Norvak::test
