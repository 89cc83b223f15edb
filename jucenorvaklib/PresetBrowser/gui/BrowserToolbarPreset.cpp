/*
 * Drives a toolbar that names the current preset, steps through the browser's result list, opens
 * menus, and saves, imports and exports presets. Loads start from a signal, a step or a menu
 * choice; steps go through a delay timer, and the accepted ones meet in one load method that hands
 * over to the loader. The preset manager then calls back as a listener, which refreshes captions
 * and emits signals for other components. Buttons, browser panel and popups are looked up after
 * construction, so methods that can run earlier test these pointers for null. The slot number
 * decides whether the toolbar speaks for the whole preset or one child.
 */
#include "PresetBrowser/gui/BrowserToolbarPreset.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Exception.h"
#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetBundle.h"
#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/PresetSavePopup.h"
#include "Skin/JuceText.h"
#include "Skin/NorvakImageManager.h"
#include "widgets/buttons/Button.h"
#include "widgets/buttons/ButtonControlled.h"
#include "widgets/frame/MessageManager.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace fs = boost::filesystem;

const std::string BrowserToolbarPreset::ELEMENT = "browser_toolbar_preset";

namespace {

// These two names only prefix log messages; nothing is looked up or called through them.
constexpr const char* kMethodSave = "Norvak::JuceNorvakLib::BrowserToolbarPreset::PopupSaveOk";
constexpr const char* kMethodImport = "Norvak::JuceNorvakLib::BrowserToolbarPreset::Import";
constexpr const char* kProductName = "Ostinel";
// An instrument id, compared with `id.instrumentId`. It is a different test from `id.mode == 1`,
// although both numbers are 1: SavePreset treats a preset with this instrument id and mode 0 as a
// case of its own.
constexpr int32_t kMultiInstrument = 1;

uint64_t NowSeconds()
{
    // Whole seconds since the system clock's epoch; a fraction of a second is cut off. SavePreset
    // stamps the id with it when it saves without the popup.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// `path` lies inside `root` (both made absolute, ".." resolved).
bool IsInside(const std::string& root, const std::string& path)
{
    boost::system::error_code ec;
    // weakly_canonical resolves the part of a path that exists and normalises the rest, so a file
    // that is not on disk can still be compared. The error code version keeps a failing file
    // system query from throwing here.
    const fs::path base = fs::weakly_canonical(fs::absolute(root), ec);
    const fs::path target = fs::weakly_canonical(fs::absolute(path), ec);
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->string().empty() || *b == ".")
            continue;
        // Whole path components are compared, not characters. With root /data/presets, the path
        // /data/presets2/a differs at "presets2" and is outside, although its text begins with the
        // same characters. /data/presets/../a has become /data/a by now and differs at "a".
        if (t == target.end() || *b != *t)
            return false;
    }
    return true;
}

} // namespace

// Polls the preset loader every 20 ms until the preset manager loaded its preset.
class BrowserToolbarPreset::LoadPoller : public juce::Timer {
public:
    explicit LoadPoller(PresetLoader& loader_) : loader(loader_) {}
    // Stopped here, while the derived object still exists, so that no timerCallback can arrive
    // during destruction.
    ~LoadPoller() override { stopTimer(); }
    void Poll()
    {
        // The timer is stopped first and started again only when the loader still holds a preset
        // and its Poll returned false. The first call therefore polls at once, without waiting a
        // period, and a load that finishes at once never starts the timer.
        stopTimer();
        if (loader.HoldsPreset() && !loader.Poll())
            startTimer(PresetLoader::kPollPeriodMs);
    }
    void timerCallback() override { Poll(); }

private:
    // A reference into the preset manager, which therefore has to outlive the toolbar that owns
    // this poller.
    PresetLoader& loader;
};

// Builds the toolbar from its XML node. The null test must come first because the constructor
// dereferences the manager in its initialiser list. The unique_ptr frees the toolbar if reading
// the item height throws; after release() the caller owns it. Without a builder the toolbar gets
// slot 0, the main one.
BrowserToolbarPreset* BrowserToolbarPreset::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context, UIBuilder* builder)
{
    if (presetManager == nullptr)
        throw std::runtime_error("No preset manager for " + title);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const std::string extension = GetStringAttribute("extension", element, style, "", context);
    auto toolbar = std::make_unique<BrowserToolbarPreset>(title, presetManager, extension,
        builder != nullptr ? builder->GetGuiIndex() : 0, builder);
    toolbar->basePopupItemHeight = GetIntAttribute("popup-item-height", element, style, 0, context);
    return toolbar.release();
}

// Registers the signals and slots under the names by which other components connect to them, so
// changing a string breaks connections made by name. `manager` must not be null. Buttons, browser
// and popups are still unset when this returns.
BrowserToolbarPreset::BrowserToolbarPreset(const std::string& title, IPresetManager* manager,
    const std::string& extension_, int slot_, UIBuilder* builder_)
    : SmartComponent(title), presetManager(manager), slot(slot_), extension(extension_), builder(builder_),
      poller(std::make_unique<LoadPoller>(manager->GetPresetLoader())),
      typesMenu(manager, PresetPopupMenu::kAll, true)
{
    RegisterSignal("LoadPreset", &loadPreset);
    RegisterSignal("LoadPresetMulti", &loadPresetMulti);
    RegisterSignal("StartLoadingSingleVelmoraOnAnotherInstrument", &startLoadingSingleOnAnotherInstrument);
    RegisterSignal("ChangeCurrentPresetName", &changeCurrentPresetName);
    RegisterSignal("ChangeCurrentPresetMultiName", &changeCurrentPresetMultiName);
    RegisterSignal("ChangeCurrentInstrumentName", &changeCurrentInstrumentName);
    RegisterSignal("SlotX_PresetNameChanged", &slotPresetNameChanged);
    RegisterSignal("SlotX_InstrumentNameChanged", &slotInstrumentNameChanged);
    RegisterSignal("StartLoadPreset", &startLoadPreset);
    RegisterSignal("StartLoadPresetMulti", &startLoadPresetMulti);
    RegisterSignal("StopLoadPreset", &stopLoadPreset);
    RegisterSignal("StopLoadPresetMulti", &stopLoadPresetMulti);
    RegisterSignal("OpenAudioSettings", &openAudioSettings);
    RegisterSignal("OpenAbout", &openAbout);
    RegisterSignal("ImportSuccessful", &importSuccessful);

    RegisterSlot<void(int)>("SetAudioSettingsEnabled", [this](int value) { audioSettingsEnabled = value > 0; });
    RegisterSlot<void(double)>("GetNext", [this](double value) { LoadNextPreset(value); });
    RegisterSlot<void(double)>("GetPrevious", [this](double value) { LoadPreviousPreset(value); });
    RegisterSlot<void()>("ResultListChanged", [this] { UpdateTypeLabel(); });
    // Requests from outside pass through RequestLoad, which checks the slot and the path. The
    // toolbar's own steps call LoadPresetOnSlot directly.
    RegisterSlot<void(const std::string&, int)>(
        "NewPresetToLoad", [this](const std::string& path, int target) { RequestLoad(path, target); });
    // Resetting means loading an empty path. LoadPresetOnSlot ignores an empty path for slot 0, so
    // this has an effect for the other slots only.
    RegisterSlot<void(int)>("ResetSlot", [this](int target) { LoadPresetOnSlot(target, {}); });
    RegisterSlot<void(int)>("SetHotswappedSlot", [this](int target) {
        CLog::Log("preset", CLog::eWarning, "Hotswap mode for slot ", target);
        if (PresetBrowserController* controller = Controller())
            controller->SetHotswapSlot(target);
    });
    // SaveSlot and SaveAs both ask for the popup. The plain Save entry of the main menu passes
    // false and can save without it.
    RegisterSlot<void(int)>("SaveSlot", [this](int target) { SavePreset(true, target); });
    RegisterSlot<void()>("SaveAs", [this] { SavePreset(true, 0); });
    RegisterSlot<void(int)>("SetSlotEdited", [this](int target) { presetManager->SetCurrentSlot(target); });
    RegisterSlot<void(const std::string&, int)>(
        "SetPresetName", [this](const std::string& name, int target) { presetManager->RenameSlotPreset(name, target); });
    RegisterSlot<void()>("ConvertSingleToMulti",
        [this] { presetManager->ConvertCurrentEditedPresetFromSingleToMulti(true); });
    RegisterSlot<void()>("ConvertSingleToMultiWithoutDuplicatingChild",
        [this] { presetManager->ConvertCurrentEditedPresetFromSingleToMulti(false); });
    RegisterSlot<void()>("ConvertMultiToSingle", [this] { presetManager->ConvertCurrentEditedPresetFromMultiToSingle(); });
    // The names are sent again only when the manager reports that the conversion took place.
    RegisterSlot<void()>("ConvertSingleToMultiUsingSlots", [this] {
        if (presetManager->ConvertSingleToMulti())
            EmitPresetNames();
    });
    // Registered last, so a notification from the manager finds all signals and slots in place.
    // The destructor takes the registration back.
    presetManager->AddListener(this);
}

// Undoes the registrations that hold a pointer to this object. Buttons that were deleted earlier
// have been set to null by onSmartComponentDeleted and are skipped; without that, this loop would
// touch freed memory.
BrowserToolbarPreset::~BrowserToolbarPreset()
{
    stopTimer();
    presetManager->RemoveListener(this);
    for (Button* button : {typeButton, presetButton, settingsButton, previousButton, nextButton})
        if (button != nullptr)
            button->RemoveSmartComponentListener(this);
}

// Asked for on each use and not cached. The result is null when the manager has no controller or
// one of another type, so callers have to test it.
PresetBrowserController* BrowserToolbarPreset::Controller() const
{
    return dynamic_cast<PresetBrowserController*>(presetManager->FindPresetBrowserController());
}

bool BrowserToolbarPreset::IsMandatoryButtonsDefined() const
{
    const bool all = typeButton && presetButton && settingsButton && previousButton && nextButton;
    if (!all)
        CLog::Log("internal", CLog::eError, "[Norvak::JuceNorvakLib::BrowserToolbarPreset::IsMandatoryButtonsDefined] ",
            "Missing mandatory button in toolbar. ");
    return all;
}

// Finds the buttons by component name, connects them and checks the icons. It throws when
// something mandatory is missing. The base class runs first, and the children must already be
// loaded, since GetChild looks them up.
void BrowserToolbarPreset::UpdateAfterChildrenLoading()
{
    SmartComponent::UpdateAfterChildrenLoading();
    typeButton = dynamic_cast<Button*>(GetChild("Toolbar_Preset_Type"));
    presetButton = dynamic_cast<Button*>(GetChild("Toolbar_Preset_Preset"));
    settingsButton = dynamic_cast<Button*>(GetChild("Toolbar_Settings_Button"));
    previousButton = dynamic_cast<Button*>(GetChild("Toolbar_Preset_Previous"));
    nextButton = dynamic_cast<Button*>(GetChild("Toolbar_Preset_Next"));
    if (!IsMandatoryButtonsDefined()) {
        // All five are cleared before throwing, also those that were found. The destructor then
        // does not try to unregister from buttons this toolbar never registered with.
        typeButton = presetButton = settingsButton = previousButton = nextButton = nullptr;
        NORVAK_THROW("Missing at least one mandatory button");
    }
    auto* next = dynamic_cast<ButtonControlled*>(nextButton);
    auto* previous = dynamic_cast<ButtonControlled*>(previousButton);
    // The value signals are connected only when both stepping buttons are of the controlled type.
    // The listener added below is registered on any kind of button and reports clicks.
    if (next != nullptr && previous != nullptr) {
        const std::string signal = IViewControlled::SIGNAL_PARAMETER_VALUE_CHANGED;
        if (!SignalConnector(next, this).Connect(signal, "GetNext"))
            NORVAK_THROW("Cannot connect signal " + signal + " from ButtonControlled Next to slot GetNext from "
                                                             "BrowserToolbarPreset");
        if (!SignalConnector(previous, this).Connect(signal, "GetPrevious"))
            NORVAK_THROW("Cannot connect signal " + signal +
                " from ButtonControlled Previous to slot GetPrevious from BrowserToolbarPreset");
    }
    for (Button* button : {typeButton, presetButton, settingsButton, previousButton, nextButton})
        button->AddSmartComponentListener(this);
    typeButton->SetText(kAllTypes);
    typeButton->repaint();
    // Keeps the popup item height relative to the toolbar height, so that menus scale with it. An
    // item height of 20 in a toolbar 40 high gives 0.5; when the toolbar grows to 80, ItemHeight
    // returns 40. A toolbar without height gets ratio 0, which also avoids a division by zero.
    itemHeightRatio = getHeight() > 0 ? static_cast<float>(basePopupItemHeight) / static_cast<float>(getHeight()) : 0.0f;
    NorvakImageManager& images = *NorvakImageManager::Instance();
    const std::pair<int, const char*> icons[] = {{6, "save_icon_path"}, {7, "save_as_icon_path"},
        {3, "export_icon_path"}, {4, "import_icon_path"}, {5, "info_icon_path"}, {9, "zoom_icon_path"},
        {8, "settings_icon_path"}};
    // These are the icon ids that ShowMainMenu uses. Checking them here makes an incomplete skin
    // fail at load time and not when the menu is first opened. An icon added to the menu belongs
    // in this list too.
    for (const auto& [id, name] : icons)
        if (images.GetPredefinedImagePath(id).empty())
            NORVAK_THROW(std::string(name) + " is undefined");
    // Remembers the caption as loaded; OnPresetsChanged writes it back to the button.
    settingsCaption = settingsButton->text;
}

// Resolves the components that live outside the toolbar, which is possible only when the whole
// interface exists. A null root leaves `browser` null and throws at the first test, so the later
// lookups can use root without a test of their own.
void BrowserToolbarPreset::InitAfterAllGUILoaded(SmartComponent* root)
{
    SmartComponent::InitAfterAllGUILoaded(root);
    SmartComponent* panel = root != nullptr ? root->GetChild(std::string(BrowserTexts::kPresetBrowserTitle), true) : nullptr;
    browser = dynamic_cast<IBrowserPanel*>(panel);
    if (browser == nullptr)
        throw std::runtime_error("Mandatory component preset browser not found in BrowserToolbarPreset");
    if (PresetBrowserController* controller = Controller())
        controller->SetSoundDesignMode(presetManager->IsSoundDesignMode());
    savePopup = dynamic_cast<PresetSavePopup*>(root->GetChild(std::string(BrowserTexts::kSavePopupTitle), true));
    if (savePopup == nullptr)
        throw std::runtime_error("Mandatory component preset save popup not found in BrowserToolbarPreset");
    messagePopup = dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true));
    if (messagePopup == nullptr)
        throw std::runtime_error(std::string("Mandatory component ") + "MessagePopup" + " not found  in BrowserToolbarPreset");
    // Until `browser` is set, OnPresetsChanged skips the refresh of the current preset. This call
    // makes up for notifications that came too early.
    OnPresetsChanged();
    PresetBrowserController* controller = Controller();
    // Needs `messagePopup`, resolved above, because ShowError returns silently without it. A
    // toolbar that is not visible does not report the error.
    if (isVisible() && controller != nullptr && !controller->GetDatabase().IsLoaded())
        ShowError("Some critical files are corrupted. Please reinstall your plugin.");
}

// Sets the matching pointer to null so that later handlers and the destructor skip the button.
void BrowserToolbarPreset::onSmartComponentDeleted(SmartComponent* component)
{
    for (Button** button : {&typeButton, &presetButton, &settingsButton, &previousButton, &nextButton})
        if (*button == component)
            *button = nullptr;
}

// Shows the message in the popup that Import also uses for its success text. The title is
// therefore written on each call; otherwise "Import" could remain above an error.
void BrowserToolbarPreset::ShowError(const std::string& message)
{
    if (messagePopup == nullptr)
        return;
    messagePopup->Reset();
    if (SmartComponent* title = messagePopup->GetTitleButton())
        title->SetText("Error");
    messagePopup->SetMessage(message);
    messagePopup->OpenComponent({});
}

// ---------------------------------------------------------------- clicks

void BrowserToolbarPreset::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (component == nullptr)
        return;
    if (component == settingsButton) {
        // The menu opens only when the click left the button switched on. The menu's callback
        // switches it off again.
        if (settingsButton->GetToggleState())
            ShowMainMenu();
    } else if (component == nextButton) {
        LoadNextPreset(1);
    } else if (component == previousButton) {
        LoadPreviousPreset(1);
    } else if (component == typeButton) {
        ShowTypesMenu();
    } else if (component == presetButton) {
        // Switched on while the list is open; the callback of ShowPresetListMenu switches it off,
        // also when nothing was chosen.
        presetButton->SetToggleState(true);
        ShowPresetListMenu();
    }
}

// ---------------------------------------------------------------- stepping

void BrowserToolbarPreset::LoadNextPreset(double value)
{
    // A value of 0 or less is no step, so a controlled button whose value goes back to 0 does not
    // move the selection. Steps are also ignored while the save popup is open, so the preset being
    // saved is not replaced underneath it.
    if (value <= 0 || (savePopup != nullptr && savePopup->isVisible()))
        return;
    CLog::Log("preset", CLog::eNotice, "Load Next Preset - val:", value);
    PresetBrowserController* controller = Controller();
    if (controller == nullptr)
        return;
    // A negative row means that no row could be selected; the pending reload then stays as it was.
    if (controller->SelectNextResultRow() < 0)
        return;
    // The view follows without selecting the loaded preset again: that would take
    // the step back before the reload.
    if (browser != nullptr)
        browser->UpdateView(false, false);
    ArmReload();
}

void BrowserToolbarPreset::LoadPreviousPreset(double value)
{
    // The same conditions as in LoadNextPreset; the two methods differ in the direction of the row
    // and the log text only.
    if (value <= 0 || (savePopup != nullptr && savePopup->isVisible()))
        return;
    CLog::Log("preset", CLog::eNotice, "Load Previous Preset - val:", value);
    PresetBrowserController* controller = Controller();
    if (controller == nullptr)
        return;
    if (controller->SelectPreviousResultRow() < 0)
        return;
    // The view follows without selecting the loaded preset again: that would take
    // the step back before the reload.
    if (browser != nullptr)
        browser->UpdateView(false, false);
    ArmReload();
}

// Delays the load of the selected preset. Each call replaces the pending path and restarts the
// timer, so five quick steps, each within kReloadDelayMs of the one before, load only the fifth
// preset. The selection must be made before this call, because path and name are read from the
// controller here.
void BrowserToolbarPreset::ArmReload()
{
    PresetBrowserController* controller = Controller();
    if (controller == nullptr)
        return;
    pendingPath = controller->GetSelectedPath();
    const PresetDataId& selected = controller->GetCurrentPreset();
    CLog::Log("preset", CLog::eNotice, "PreviousNextReloadTimer Selected : ", selected.pack, ",", selected.name);
    // The new name is shown at once, before the preset is loaded, so the user can follow fast
    // steps. OnCurrentPresetChanged later writes the name together with the modified marker.
    if (presetButton != nullptr) {
        presetButton->SetText(selected.name);
        presetButton->repaint();
    }
    stopTimer();
    startTimer(kReloadDelayMs);
}

void BrowserToolbarPreset::timerCallback()
{
    // A JUCE timer repeats until it is stopped; this makes it fire once for each ArmReload.
    stopTimer();
    // The main slot is the target whatever slot this toolbar has. An empty pending path is dropped
    // by LoadPresetOnSlot.
    LoadPresetOnSlot(0, pendingPath);
}

// ---------------------------------------------------------------- loading

void BrowserToolbarPreset::RequestLoad(const std::string& requested, int target)
{
    // A toolbar that belongs to a child slot must not replace the whole preset.
    if (target == 0 && slot != 0) {
        CLog::Log("preset", CLog::eWarning, "Cannot load a preset on slot 0 in other toolbar than the main ones");
        return;
    }
    if (presetManager->IsInfoEditInProgress()) {
        CLog::Log("preset", CLog::eWarning, "Do not load the preset when we changed its info through the info panel");
        return;
    }
    std::string path = requested;
    // exists() with an error code does not throw; a path that cannot be queried counts as missing
    // and goes through the block below. An empty path skips that block and reaches
    // LoadPresetOnSlot unchanged.
    boost::system::error_code ec;
    if (!path.empty() && !fs::exists(path, ec)) {
        // A path relative to the presets folder: joined with a separator, and only a
        // file inside that folder is taken.
        const std::string root = presetManager->GetRoot();
        // One leading separator is dropped so that the join does not produce two. With root
        // /data/presets, "/User/a" becomes /data/presets/User/a, while "../a" resolves to /data/a
        // and is refused. Whether the joined file exists is not tested here; the loader's result
        // tells that.
        const std::string relative = path.front() == '/' || path.front() == '\\' ? path.substr(1) : path;
        const std::string joined = root.empty() || root.back() == '/' ? root + relative : root + "/" + relative;
        if (!IsInside(root, joined)) {
            CLog::Log("preset", CLog::eWarning, "Preset path outside the presets folder refused: ", requested);
            return;
        }
        path = joined;
    }
    LoadPresetOnSlot(target, path);
}

// Hands a path to the loader and reports the outcome by a signal or the error popup. kReady does
// not mean that the work is over: when the loader still holds a preset, the poller carries on, and
// the manager's notification reaches OnCurrentPresetChanged later.
void BrowserToolbarPreset::LoadPresetOnSlot(int target, const std::string& path)
{
    if (target == 0 && path.empty())
        return;
    PresetLoader& loader = presetManager->GetPresetLoader();
    PresetBrowserController* controller = Controller();
    // Without a controller, 0 is passed, the value that stands for no hot swap; PopupSaveOk also
    // sets it to end one.
    const int hotSwap = controller != nullptr ? controller->GetHotswapSlot() : 0;
    const int result = loader.LoadPreset(target, path, hotSwap);
    if (result == PresetLoader::kReady) {
        for (Button* button : {nextButton, previousButton})
            if (button != nullptr)
                button->SetToggleState(false);
        // The start signal is chosen by the same test as the stop signal in
        // OnCurrentPresetChanged. Both have to use IsMultiOnMainSlot, or a listener could get a
        // start of one kind and a stop of the other.
        if (IsMultiOnMainSlot())
            startLoadPresetMulti();
        else
            startLoadPreset();
        // Polls once right away, then by timer if the loader has not finished.
        if (loader.HoldsPreset())
            poller->Poll();
        return;
    }
    if (!isVisible())
        return;
    // Any result other than kReady and kNoFile ends in the version message, so a new result code
    // needs its own branch here.
    ShowError(result == PresetLoader::kNoFile
            ? std::string("The preset can't be found.")
            : std::string("This preset can't be opened in this version of ") + kProductName +
                ".\nPlease update to the latest version.");
}

// Asks the loader about the preset it is working on, not the manager about the current one,
// because the start signal is sent while the two can still differ. A multi preset counts only when
// it goes to slot 0.
bool BrowserToolbarPreset::IsMultiOnMainSlot() const
{
    const PresetLoader& loader = presetManager->GetPresetLoader();
    return loader.GetPreset().id.mode == 1 && loader.GetSlot() == 0;
}

// ---------------------------------------------------------------- notifications

std::string BrowserToolbarPreset::NameWithMarker() const
{
    return GetSlotPresetId().name + presetManager->GetModifiedMarker();
}

// Slots count from 1 and children from 0. With four children, slot 2 gives children[1]. Slot 0, or
// a slot with no child such as 3 when there are two children, gives the id of the whole preset.
PresetDataId BrowserToolbarPreset::GetSlotPresetId() const
{
    const PresetData& current = presetManager->GetCurrent().preset;
    if (slot >= 1 && current.children.size() >= static_cast<size_t>(slot))
        return current.children[static_cast<size_t>(slot - 1)];
    return current.id;
}

void BrowserToolbarPreset::OnPresetsChanged()
{
    if (settingsButton != nullptr)
        settingsButton->SetText(settingsCaption);
    // Nothing more happens before InitAfterAllGUILoaded has found the browser; that method calls
    // this one again.
    if (browser != nullptr) {
        repaint();
        OnCurrentPresetChanged();
    }
}

// Brings the toolbar in line with the manager's current preset. The stop signal comes before the
// load signal, and the names follow both. Next, Previous and the toolbar itself are enabled at the
// end.
void BrowserToolbarPreset::OnCurrentPresetChanged()
{
    if (presetButton != nullptr) {
        presetButton->SetText(NameWithMarker());
        presetButton->repaint();
    }
    // Only the main toolbar updates the browser panel; toolbars of child slots share the panel and
    // would repeat the work.
    if (slot == 0 && browser != nullptr)
        browser->ShowCurrentPreset(presetManager->GetCurrent().preset.id, static_cast<int>(GetCurrentInstrumentIndex()));
    if (IsMultiOnMainSlot())
        stopLoadPresetMulti();
    else
        stopLoadPreset();
    // This asks for the mode of this toolbar's own slot, whereas the stop signal above depends on
    // the loader's whole preset. For a child slot the two answers can differ.
    if (GetSlotPresetId().mode == 1)
        loadPresetMulti();
    else
        loadPreset();
    EmitPresetNames();
    for (Button* button : {nextButton, previousButton})
        if (button != nullptr)
            button->setEnabled(true);
    setEnabled(true);
}

void BrowserToolbarPreset::OnPartChanged(const PresetDataId& id, int32_t changedSlot, int32_t part)
{
    if (changedSlot != slot)
        return;
    // With part -1 the name comes from the id passed in; for another part it is read from the
    // current preset. The marker is added in both cases, and the button is repainted only when the
    // text differs.
    const std::string text = (part == -1 ? id.name : GetSlotPresetId().name) + presetManager->GetModifiedMarker();
    if (presetButton != nullptr && presetButton->text != text) {
        presetButton->SetText(text);
        presetButton->repaint();
    }
    EmitPresetNames();
}

// Sends the name of this toolbar's slot and, from the main toolbar only, the instrument or child
// names. With a single preset, one instrument name goes out; otherwise each child gets a pair of
// signals.
void BrowserToolbarPreset::EmitPresetNames()
{
    if (GetSlotPresetId().mode != 0)
        changeCurrentPresetMultiName(NameWithMarker());
    else
        changeCurrentPresetName(NameWithMarker());
    if (slot != 0)
        return;
    const PresetData& current = presetManager->GetCurrent().preset;
    if (current.id.mode == 0) {
        changeCurrentInstrumentName(GetInstrumentName(current.GetSingleInstrumentId()));
        return;
    }
    for (size_t i = 0; i < current.children.size(); ++i) {
        const PresetDataId& child = current.children[i];
        // The index sent counts from 0, so the child in slot 1 goes out with 0. Listeners have to
        // allow for this when they compare it with a toolbar slot.
        slotPresetNameChanged(child.name, static_cast<int>(i));
        // A negative instrument id is raised to 0 before the cast; -1 would otherwise become a
        // huge unsigned number.
        slotInstrumentNameChanged(GetInstrumentName(static_cast<unsigned>(std::max(child.instrumentId, 0))),
            static_cast<int>(i));
    }
}

// Picks one caption for the type button. A playlist name wins, then the general filter text, then
// the single chosen type, and last the text for all types. One selected type alone shows its own
// name; the same type together with a search text or another filter shows the filter text.
void BrowserToolbarPreset::UpdateTypeLabel()
{
    if (typeButton == nullptr)
        return;
    PresetBrowserController* controller = Controller();
    std::string text = kAllTypes;
    if (controller != nullptr) {
        FilterListModel* types = nullptr;
        // A search text counts as a filter even when no list has a selection.
        bool filtered = browser != nullptr && !browser->GetSearchText().empty();
        std::string playlist;
        for (FilterListModel* list : controller->GetBrowsableFilters()) {
            if (list == nullptr)
                continue;
            if (list->GetKind() == FilterListModel::Kind::Playlists) {
                // The playlist list holds an index, which is matched against the controller's
                // playlists to get the name. A negative index matches none and leaves the name
                // empty.
                const int index = list->SelectedPlaylist();
                for (const auto& [name, idx] : controller->GetPlaylists())
                    if (index >= 0 && idx == index)
                        playlist = name;
            } else if (list->Title() == BrowserTexts::kTypesFilter) {
                // Set aside and not counted as a filter here, since its number of selected entries
                // decides between the type's name and the filter text.
                types = list;
            } else if (list->SelectedCount() > 0) {
                filtered = true;
            }
        }
        if (!playlist.empty())
            text = playlist;
        else if (filtered || (types != nullptr && types->SelectedCount() > 1))
            text = std::string(BrowserTexts::kFilter);
        else if (types != nullptr && types->SelectedCount() == 1)
            text = *types->Selection().begin();
    }
    typeButton->SetText(text);
    typeButton->repaint();
}

// Follows the current toolbar height. A result of 0 makes ShowMenu keep the standard item height.
int BrowserToolbarPreset::ItemHeight() const
{
    return static_cast<int>(static_cast<float>(getHeight()) * itemHeightRatio);
}

void BrowserToolbarPreset::ShowMenu(juce::PopupMenu& menu, juce::Component* target, std::function<void(int)> done)
{
    auto options = juce::PopupMenu::Options().withTargetComponent(target).withMaximumNumColumns(0);
    if (target != nullptr)
        options = options.withMinimumWidth(target->getWidth());
    if (ItemHeight() > 0)
        options = options.withStandardItemHeight(ItemHeight());
    // A copy of the menu is kept before the runner is called, so `lastMenu` is already set when
    // `done` runs, even if the runner answers at once.
    lastMenu = menu;
    menuRunner(menu, options, std::move(done));
}

namespace {

// A preset chosen in a toolbar menu becomes the selected one, highlighted in the
// panel's list when there is one; the loaded preset stays as it is.
void HighlightPreset(IBrowserPanel* browser, PresetBrowserController& controller, const PresetDataId& id,
    const std::string& path)
{
    // The cast fails for a null pointer as well as for another kind of panel. In both cases the
    // row is built by hand and given to the controller directly, so the selection is made without
    // a list.
    if (auto* panel = dynamic_cast<PresetBrowser*>(browser)) {
        panel->SelectPresetInList(id, path);
        return;
    }
    ResultRow row;
    row.id = id;
    row.path = path;
    controller.SelectRowAsCurrent(row, path, controller.FindResultRow(id, -1));
}

} // namespace

void BrowserToolbarPreset::ShowPresetListMenu()
{
    PresetBrowserController* controller = Controller();
    if (controller == nullptr || presetButton == nullptr)
        return;
    juce::PopupMenu menu;
    // Item ids are the row index plus 1, because JUCE returns 0 for a dismissed menu. Rows without
    // a name are left out but keep their number: with names "A", "" and "C" the ids are 1 and 3,
    // and choosing "C" gives row 2.
    const auto& rows = controller->GetResultRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].id.name.empty())
            menu.addItem(static_cast<int>(i) + 1, ToJuceString(rows[i].id.name), true,
                static_cast<int>(i) == controller->GetSelectedRow());
    // The callback can run after the toolbar was deleted; the safe pointer is null then.
    juce::Component::SafePointer<BrowserToolbarPreset> self(this);
    ShowMenu(menu, presetButton, [self](int result) {
        BrowserToolbarPreset* toolbar = self.getComponent();
        if (toolbar == nullptr)
            return;
        if (toolbar->presetButton != nullptr)
            toolbar->presetButton->SetToggleState(false);
        PresetBrowserController* c = toolbar->Controller();
        // Tested against the rows as they are now, since the result list can have changed while
        // the menu was open. The row is then copied, so a change to the list during highlighting
        // does not affect it.
        if (c == nullptr || result <= 0 || result > static_cast<int>(c->GetResultRows().size()))
            return;
        // Only highlighted: reselecting the loaded preset through the view would undo the choice.
        const ResultRow row = c->GetResultRows()[static_cast<size_t>(result - 1)];
        HighlightPreset(toolbar->browser, *c, row.id, row.path);
    });
}

// Opens the menu of types and loads the preset chosen in it. Unlike the preset list menu, it can
// change the filters and ends with ArmReload.
void BrowserToolbarPreset::ShowTypesMenu()
{
    PresetBrowserController* controller = Controller();
    if (browser == nullptr || controller == nullptr || typeButton == nullptr)
        return;
    typesMenu.SetTargetComponent(typeButton);
    typesMenu.SetMinimumWidth(typeButton->getWidth());
    typesMenu.SetItemHeight(ItemHeight());
    typesMenu.SetSelectedPreset(controller->GetCurrentPreset());
    typeButton->SetToggleState(true);
    juce::Component::SafePointer<BrowserToolbarPreset> self(this);
    typesMenu.ShowPopupMenu(PresetPopupMenu::kTypesMenu, [self](int result) {
        BrowserToolbarPreset* toolbar = self.getComponent();
        if (toolbar == nullptr)
            return;
        if (toolbar->typeButton != nullptr)
            toolbar->typeButton->SetToggleState(false);
        PresetBrowserController* c = toolbar->Controller();
        if (result < 1 || c == nullptr)
            return;
        const PresetDataId chosen = toolbar->typesMenu.GetSelectedPreset().id;
        const int entry = result - 1;
        // The entry's position tells which part of the menu it came from. With 2 entries before
        // and 5 under all types, result 4 is entry 3 and clears the filters; result 9 is entry 8
        // and filters by the preset's type; result 1 is entry 0 and leaves the filters alone.
        const int first = toolbar->typesMenu.GetEntriesBeforeAllTypes();
        const int second = toolbar->typesMenu.GetEntriesOfAllTypes();
        if (entry >= first && entry < first + second) {
            c->ResetFilters();
            toolbar->typeButton->SetText(kAllTypes);
        } else if (entry >= first + second) {
            // Playlist mode and old filters go first, so that the type selected below is the only
            // filter left. ReapplyFilters must follow the selection, and the view is updated from
            // the new result.
            c->SetPlaylistMode(false);
            c->ResetFilters();
            for (FilterListModel* list : c->GetBrowsableFilters())
                if (list != nullptr && list->Title() == BrowserTexts::kTypesFilter) {
                    list->ClearSelection();
                    list->Select(chosen.type);
                }
            c->ReapplyFilters();
            if (toolbar->browser != nullptr)
                toolbar->browser->UpdateView(true, true);
            toolbar->typeButton->SetText(chosen.type);
        }
        toolbar->typeButton->repaint();
        // The chosen preset becomes the selected one and the reload takes it; the view
        // must not reselect the loaded preset in between.
        HighlightPreset(toolbar->browser, *c, chosen, c->GetPresetFilePath(chosen));
        // Has to come after the highlighting, because it reads the path from the controller's
        // selection.
        toolbar->ArmReload();
    });
}

// ---------------------------------------------------------------- saving

void BrowserToolbarPreset::SavePreset(bool saveAs, int requestedSlot)
{
    const PresetData& current = presetManager->GetCurrent().preset;
    int effective = 0;
    // Works out which child the save is about. For the multi instrument it is the requested slot
    // when the preset is in mode 1, and slot 1 otherwise. For any other instrument it is 0, the
    // preset itself, whatever slot was requested.
    if (current.id.instrumentId == kMultiInstrument)
        effective = current.id.mode == 1 ? requestedSlot : 1;
    PresetDataId id = current.id;
    if (effective >= 1 && current.children.size() >= static_cast<size_t>(effective))
        id = current.children[static_cast<size_t>(effective - 1)];
    // Kept in a member because PopupSaveOk receives only an id and can run after this method has
    // returned.
    savingSlot = effective;
    bool popup = saveAs || id.name == PresetSavePopup::kReservedMultiName;
    // Outside sound design mode a factory preset is not overwritten directly; the popup is asked
    // for, even when plain Save was chosen.
    if (id.factory && !presetManager->IsSoundDesignMode()) {
        CLog::Log("preset", CLog::eNotice, "can t save factory preset, use save as instead");
        popup = true;
    }
    // PopupSaveOk refuses an id without name or pack, so the popup is opened to let the user fill
    // them in.
    if (id.name.empty() || id.pack.empty()) {
        CLog::Log("preset", CLog::eNotice, "can t save preset with no name or bank or type, use save as instead p b t ");
        popup = true;
    }
    if (!popup || savePopup == nullptr) {
        id.timeLastSave = NowSeconds();
        PopupSaveOk(id);
        return;
    }
    // The popup gets the requested slot and not the effective one; a negative request is passed as
    // 0.
    savePopup->Open(id, this, static_cast<unsigned>(std::max(requestedSlot, 0)));
    savePopup->OpenComponent({});
}

// Writes the preset under the given id and then points the browser at it. It relies on
// `savingSlot`, which SavePreset must have set. The record is a copy of the current preset, so a
// failed save leaves the manager's data unchanged by this method.
void BrowserToolbarPreset::PopupSaveOk(const PresetDataId& id)
{
    const PresetData& current = presetManager->GetCurrent().preset;
    PresetData record;
    record.id = current.id;
    record.children = current.children;
    record.groups = current.groups;
    if (savingSlot == 0) {
        record.id = id;
        // The instrument is taken from the toolbar's current one, whatever the id passed in says.
        record.id.instrumentId = static_cast<int32_t>(GetCurrentInstrumentIndex());
    } else {
        // In mode 0 the outer preset takes over the new identity as well, with the multi
        // instrument id forced on it. In mode 1 the outer id keeps its name, and only the child in
        // the saved slot changes.
        if (current.id.mode == 0) {
            record.id = id;
            record.id.instrumentId = kMultiInstrument;
            record.id.mode = 0;
        }
        if (record.children.size() >= static_cast<size_t>(savingSlot))
            record.children[static_cast<size_t>(savingSlot - 1)] = id;
    }
    // An empty name or pack stops the expression before Save is called and is reported as a failed
    // save.
    const bool saved =
        !record.id.name.empty() && !record.id.pack.empty() && presetManager->Save(record, savingSlot, 0);
    if (!saved) {
        CLog::Log("preset", CLog::eError, "[", kMethodSave, "] could not save preset ... ", id.name);
        // The preset keeps its modified marker; the user learns that nothing was written.
        ShowError(kSaveFailed);
        return;
    }
    PresetBrowserController* controller = Controller();
    // The preset is already written at this point; without a controller only the browser update is
    // left out.
    if (controller == nullptr)
        return;
    // A save ends hot swap mode, so the next load is not directed by it.
    if (controller->GetHotswapSlot() != 0)
        controller->SetHotswapSlot(0);
    controller->SetPlaylistMode(false);
    // Read again after saving, so that the id searched for below is the one the manager now holds.
    const PresetData& after = presetManager->GetCurrent().preset;
    PresetDataId savedId = after.id;
    savedId.instrumentId = static_cast<int32_t>(after.GetInstrumentIdOnSlot(static_cast<unsigned>(savingSlot)));
    const std::string path = controller->GetPresetFilePath(savedId);
    // The order matters: the result list must be rebuilt before the new preset can be found in it,
    // and the row must be selected before the view is updated for the second time.
    controller->RefreshResultList();
    if (browser != nullptr)
        browser->UpdateView(true, true);
    const int row = controller->FindResultRow(savedId, -1);
    // The row is negative when the list does not contain the saved preset; the selection is then
    // left alone.
    if (row >= 0)
        controller->SelectResultRow(row);
    if (browser != nullptr) {
        browser->UpdateView(false, true);
        // The information panel shows the saved preset, whose row now exists.
        browser->ShowCurrentPreset(savedId, static_cast<int>(GetCurrentInstrumentIndex()));
    }
}

void BrowserToolbarPreset::PopupClosed()
{
    // Switches the stepping buttons off, as a successful load does in LoadPresetOnSlot.
    for (Button* button : {nextButton, previousButton})
        if (button != nullptr)
            button->SetToggleState(false);
}

// ---------------------------------------------------------------- main menu

std::string BrowserToolbarPreset::DateText(const juce::Time& time)
{
    // Gives year, month and day, then a time such as 09h05. It has no colon or slash because the
    // text becomes part of export file names.
    return time.formatted("%Y%m%d_%Hh%M").toStdString();
}

// Builds the menu and passes the choice to ActOnMainMenu, which must know the same ids: small
// fixed numbers for commands, 101 and up for banks, 201 and up for window sizes. The bank ids stay
// below the sizes for up to 100 packs.
void BrowserToolbarPreset::ShowMainMenu()
{
    const PresetData& current = presetManager->GetCurrent().preset;
    // Taken when the menu opens, so the name of an exported file carries that time and not the
    // moment of writing.
    const std::string date = DateText(juce::Time::getCurrentTime());
    const bool soundDesign = presetManager->IsSoundDesignMode();
    NorvakImageManager& images = *NorvakImageManager::Instance();
    // The menu item owns its image through a unique_ptr, so it gets a copy and the image manager's
    // drawable is left alone. A missing path or drawable gives an item without an icon.
    auto icon = [&images](int id) -> std::unique_ptr<juce::Drawable> {
        const std::string path = images.ResolvePath(images.GetPredefinedImagePath(id));
        juce::Drawable* drawable = path.empty() ? nullptr : images.GetDrawable(path);
        return drawable != nullptr ? drawable->createCopy() : nullptr;
    };
    std::vector<std::string> packs;
    if (PresetBrowserController* controller = Controller()) {
        // A multi preset can hold several instruments, so its bank list is not limited to one.
        const int instrument = current.id.instrumentId == kMultiInstrument ? kAllInstruments : current.id.instrumentId;
        packs = controller->GetPackNamesInUse(soundDesign ? 2 : 1, kAnyMode, instrument);
    }
    juce::PopupMenu menu;
    auto addItem = [&](int id, const std::string& text, int image) {
        juce::PopupMenu::Item item(ToJuceString(text));
        item.itemID = id;
        item.image = icon(image);
        menu.addItem(std::move(item));
    };
    addItem(1, soundDesign ? "Save (SD)" : "Save", 6);
    addItem(2, "Save As...", 7);
    addItem(3, "Import...", 4);
    juce::PopupMenu exportMenu;
    exportMenu.addItem(4, "Export Preset...");
    exportMenu.addItem(8, "Export All Playlists");
    juce::PopupMenu bankMenu;
    for (size_t i = 0; i < packs.size(); ++i)
        bankMenu.addItem(101 + static_cast<int>(i), ToJuceString(packs[i]));
    // The flag disables the submenu when there is no pack to list, for example without a
    // controller.
    exportMenu.addSubMenu("Export Bank", bankMenu, bankMenu.getNumItems() > 0, icon(3));
    menu.addSubMenu("Export", exportMenu, exportMenu.getNumItems() > 0, icon(3));
    menu.addSeparator();
    juce::PopupMenu sizes;
    if (builder != nullptr) {
        const auto resolutions = builder->GetResolutions();
        for (size_t i = 0; i < resolutions.size(); ++i)
            sizes.addItem(201 + static_cast<int>(i), ToJuceString(resolutions[i].name), true,
                resolutions[i].name == builder->GetContext().currentResolution);
    }
    menu.addSubMenu("Resize Window", sizes, sizes.getNumItems() > 0, icon(9));
    if (audioSettingsEnabled)
        addItem(5, "Audio Settings", 8);
    addItem(6, "About", 5);
    juce::Component::SafePointer<BrowserToolbarPreset> self(this);
    // `packs` is captured by value: the chosen id is an index into the list the menu showed, even
    // if the packs in use have changed since.
    ShowMenu(menu, settingsButton, [self, packs, date](int result) {
        if (BrowserToolbarPreset* toolbar = self.getComponent()) {
            if (toolbar->settingsButton != nullptr)
                toolbar->settingsButton->SetToggleState(false);
            toolbar->ActOnMainMenu(result, packs, date);
        }
    });
}

void BrowserToolbarPreset::ActOnMainMenu(int result, const std::vector<std::string>& packs, const std::string& date)
{
    switch (result) {
    case 1:
        return SavePreset(false, 0);
    case 2:
        return SavePreset(true, 0);
    case 3:
        return Import(GetBundlePattern());
    case 4:
        return ExportCurrentPreset(date);
    case 8:
        return ExportPlaylists(date);
    case 5:
        return openAudioSettings();
    case 6:
        return openAbout();
    default:
        break;
    }
    // The id is turned back into an index: with two packs the ids are 101 and 102, and 102 gives
    // packs[1]. A dismissed menu returns 0 and matches neither this range nor the next.
    if (result >= 101 && result < 101 + static_cast<int>(packs.size()))
        return ExportBank(packs[static_cast<size_t>(result - 101)], date);
    if (builder != nullptr && result >= 201) {
        // The resolutions are fetched again, so the index is tested against the list as it is now.
        const auto resolutions = builder->GetResolutions();
        if (result < 201 + static_cast<int>(resolutions.size()))
            builder->SetResolution(resolutions[static_cast<size_t>(result - 201)].name);
    }
}

// Asks for a target file, starting in the user's documents folder, and calls `write` with the
// chosen path. A cancelled dialog gives an empty path, and nothing is written. `write` can run
// long after this returns, so it must own what it uses or point to objects that live long enough.
void BrowserToolbarPreset::RunExport(const std::string& fileName, const std::string& title,
    const std::string& pattern, std::function<void(const std::string&)> write)
{
    const juce::File start =
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(ToJuceString(fileName));
    auto done = [write](const std::string& chosen) {
        if (!chosen.empty())
            write(chosen);
    };
    // A runner that has been set takes the place of the native dialog and gets the same `done`, so
    // the export behind it stays the same.
    if (fileDialogRunner) {
        fileDialogRunner(true, title, start, pattern, done);
        return;
    }
    // Kept in a member because the dialog is asynchronous: a local chooser would be destroyed, and
    // the dialog with it, when this method returns.
    chooser = std::make_unique<juce::FileChooser>(ToJuceString(title), start, ToJuceString(pattern));
    chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::warnAboutOverwriting,
        [done](const juce::FileChooser& fc) {
            const juce::File file = fc.getResult();
            done(file == juce::File() ? std::string() : file.getFullPathName().toStdString());
        });
}

void BrowserToolbarPreset::ExportCurrentPreset(const std::string& date)
{
    // A copy, not a reference: the file is written once the user has picked a path, and the
    // current preset can be another one by then.
    const PresetData current = presetManager->GetCurrent().preset;
    const std::string fileName =
        GetInstrumentName(current.GetSingleInstrumentId()) + "_Preset_" + current.id.name + "_" + date;
    const std::string title = "Export Preset " + std::string(current.id.factory ? "Factory" : "User") + "/" +
        current.id.pack + "/" + current.id.name;
    IPresetManager* manager = presetManager;
    RunExport(fileName, title, GetBundlePattern(), [manager, current](const std::string& path) {
        std::vector<PresetData> presets{current};
        manager->ExportPresets(path, presets, {});
    });
}

void BrowserToolbarPreset::ExportPlaylists(const std::string& date)
{
    const std::string fileName = GetInstrumentDisplayName(GetCurrentInstrumentIndex()) + "_Playlists_" + date;
    IPresetManager* manager = presetManager;
    PresetBrowserController* controller = Controller();
    RunExport(fileName, "Export All Playlists", "*.playlist", [manager, controller](const std::string& path) {
        if (controller == nullptr)
            return;
        std::vector<PresetData> presets;
        SPlaylists playlists;
        // The playlists are collected when the path is known, not when the dialog opens, so the
        // file holds their state at that moment.
        controller->CollectPlaylistsForExport(presets, playlists.playlists);
        manager->ExportPresets(path, presets, playlists);
    });
}

void BrowserToolbarPreset::ExportBank(const std::string& pack, const std::string& date)
{
    const PresetData& current = presetManager->GetCurrent().preset;
    const std::string fileName = GetInstrumentName(current.GetSingleInstrumentId()) + "_Bank_" + pack + "_" + date;
    const std::string title = "Export Bank " + std::string(current.id.factory ? "Factory" : "User") + "/" + pack;
    // The same instrument and scope rules as for the bank list in ShowMainMenu. If they differed,
    // a listed bank could export other presets than the menu suggested.
    const int instrument = current.id.instrumentId == kMultiInstrument ? kAllInstruments : current.id.instrumentId;
    const int scope = presetManager->IsSoundDesignMode() ? 2 : 1;
    IPresetManager* manager = presetManager;
    PresetBrowserController* controller = Controller();
    RunExport(fileName, title, GetBundlePattern(), [=](const std::string& path) {
        if (controller == nullptr)
            return;
        std::vector<PresetData> presets;
        for (const PresetDataId& id : controller->GetPresetsOfType(kAnyMode, pack, scope, "", instrument)) {
            PresetData preset;
            // A preset that cannot be read is left out, and the export goes on with the others.
            if (manager->ReadPresetOfId(id, preset))
                presets.push_back(std::move(preset));
        }
        manager->ExportPresets(path, presets, {});
    });
}

// Lets the user pick a file, reads presets and playlists from it, adds them to the database and
// reports the result. The work is done in a callback that outlives this call, so it holds a safe
// pointer and does nothing when the toolbar is gone or no file was chosen.
void BrowserToolbarPreset::Import(const std::string& patterns)
{
    // This instrument converts no SysEx files, so the filter offers none.
    const std::string filter = patterns + ";*.playlist";
    juce::Component::SafePointer<BrowserToolbarPreset> self(this);
    auto done = [self](const std::string& chosen) {
        BrowserToolbarPreset* toolbar = self.getComponent();
        if (toolbar == nullptr || chosen.empty())
            return;
        IPresetManager* manager = toolbar->presetManager;
        bool ok = false;
        try {
            std::vector<PresetData> presets;
            SPlaylists playlists;
            // The namespace is needed: inside the class, the plain name would find this member
            // function and not the free one.
            ok = JuceNorvakLib::Import(
                chosen, presets, playlists,
                [manager](PresetData& preset, std::vector<FileToImport>& files) {
                    manager->ImportExtraFiles(preset, files);
                },
                manager->GetRoot());
            // Playlists go to the controller first, and the database gets presets and playlists
            // after that. Both steps are skipped when reading failed.
            if (ok && !playlists.playlists.empty())
                if (PresetBrowserController* controller = toolbar->Controller())
                    controller->ImportPlaylists(presets, playlists.playlists);
            if (ok)
                manager->AddPresetsToDataBase(presets, playlists);
        } catch (const std::exception& e) {
            // Exceptions end here and become the same error message as a false result, so none
            // leaves the dialog's callback.
            CLog::Log("preset", CLog::eError, "[", kMethodImport, "] An error occured while importing ", e.what());
            ok = false;
        }
        if (!ok) {
            toolbar->ShowError("An error occured while importing " + chosen);
        } else if (toolbar->messagePopup != nullptr) {
            toolbar->messagePopup->Reset();
            if (SmartComponent* title = toolbar->messagePopup->GetTitleButton())
                title->SetText("Import");
            toolbar->messagePopup->SetMessage("Presets imported successfully.");
            // The signal goes out when the user presses Ok, not when the import ends. The toolbar
            // can be deleted before that, so this callback tests its own safe pointer.
            toolbar->messagePopup->SetButton(0, "Ok", [self] {
                if (BrowserToolbarPreset* t = self.getComponent())
                    t->importSuccessful();
            });
            toolbar->messagePopup->OpenComponent({});
        }
        // The view is updated after a failure too, since presets or playlists may have been added
        // before an exception was thrown.
        if (toolbar->browser != nullptr)
            toolbar->browser->UpdateView(true, true);
    };
    if (fileDialogRunner) {
        fileDialogRunner(false, "Import Presets", juce::File(), filter, done);
        return;
    }
    // Replaces the chooser of an earlier dialog; like the export one, it has to stay alive until
    // its callback has run.
    chooser = std::make_unique<juce::FileChooser>("Import Presets", juce::File(), ToJuceString(filter), true);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [done](const juce::FileChooser& fc) {
            const juce::File file = fc.getResult();
            done(file == juce::File() ? std::string() : file.getFullPathName().toStdString());
        });
}

} // namespace Norvak::JuceNorvakLib
