// "presetmultiloader": the parts of the multi preset of one processor slot, one row
// per part, each with its own preset loader and up to five buttons (single,
// previous, next, save, reset) and a group selector. Parts of one group carry the
// same preset; choosing a preset in one loader loads it into every part of that
// group. One group is the active (edited) group.
//
// Children of row n (n = part + 1): "PresetMultiLoader_Preset_Single" n (required),
// "PresetMultiLoader_Button_Single|previous|next|save|reset" n and
// "PresetMultiLoader_SC_Group" n. Popups: "PresetSavePopup", and "MessagePopup"
// when a row has a reset button.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Preset/IPresetManager.h"
#include "Preset/Widgets/PresetLoaderComponent.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <functional>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;
class MessagePopup;

// What the loaders need of the preset save popup: it is filled from an identity
// and reports the confirmed identity to the listener.
class IPresetSavePopup {
public:
    virtual ~IPresetSavePopup() = default;
    virtual void Prepare(const PresetDataId& id, SavePopupListener* listener, int partNumber) = 0;
};

struct PresetMultiLoaderAttributes {
    int32_t nbChild = 0;
    std::string singleType = "single";
    std::string resetPresetName;
};

class PresetMultiLoaderComponent : public DeclarativeUI::SmartComponent,
                                   public DeclarativeUI::ISmartComponentListener,
                                   public IPresetManager::IListener,
                                   public SavePopupListener {
public:
    static const std::string ELEMENT;

    struct PartRow {
        int32_t part = 0;
        Button* next = nullptr;
        Button* previous = nullptr;
        Button* save = nullptr;
        Button* reset = nullptr;
        Button* single = nullptr;
        PresetLoaderComponent* loader = nullptr;
        PresetDataId preset;
        DeclarativeUI::SmartComponent* groupSelector = nullptr;
        int32_t group = -1;
    };

    static PresetMultiLoaderComponent* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context, int slotIndex);

    PresetMultiLoaderComponent(const std::string& title, const PresetMultiLoaderAttributes& attributes,
        IPresetManager* presetManager, int slotIndex);
    ~PresetMultiLoaderComponent() override;

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    using DeclarativeUI::ISmartComponentListener::InitAfterAllGUILoaded;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void OnPresetsChanged() override;
    void OnCurrentPresetChanged() override;
    void OnPartChanged(const PresetDataId& id, int32_t slot, int32_t part) override;
    void PopupSaveOk(const PresetDataId& id) override;

    void RefreshFromCurrentPreset();
    void OnPresetChanged(const std::string& loaderTitle);
    void EditNextGroup();
    void EditPreviousGroup();
    void SetSingleName(const std::string& name, int part);
    void PresetModified(int part);
    bool ResetPart(size_t row);
    // The group table: entry g is a copy of the first row of group g, or an empty
    // row (part -1, group -1).
    std::vector<PartRow> GetGroupTable() const;
    PresetDataId GetPartPresetId(int part) const;
    // The group menu of a row: its items and the id of "Create New group".
    juce::PopupMenu BuildGroupMenu(int& createId) const;
    void OnGroupChosen(size_t row, int result);

    const std::vector<PartRow>& GetRows() const { return rows; }
    int32_t GetActiveGroup() const { return activeGroup; }
    int32_t GetPartBeingSaved() const { return partBeingSaved; }
    const PresetMultiLoaderAttributes& GetAttributes() const { return attributes; }
    void SetMenuRunner(PopupMenuRunner runner) { menuRunner = std::move(runner); }

private:
    PresetDataId GetEditedPresetId();
    std::vector<PresetDataId> GetEditedPartList();
    void AssignGroups();
    void SendSingleStates();
    void StorePartList();
    void RefreshPartNames(int part);
    void AskToReset(size_t row);
    void ShowGroupMenu(size_t row);
    void StepGroup(bool forward);
    void ForEachControl(const std::function<void(DeclarativeUI::SmartComponent*)>& fn) const;

    std::string listenerName;
    PresetMultiLoaderAttributes attributes;
    IPresetManager* presetManager;
    DeclarativeUI::SmartComponent* savePopup = nullptr;
    IPresetSavePopup* savePopupFace = nullptr;
    MessagePopup* messagePopup = nullptr;
    int32_t partBeingSaved = -1;
    int32_t slotIndex;
    std::vector<PartRow> rows;
    int32_t activeGroup = -1;
    DeclarativeUI::SignalIntInt childrenStateChanged;
    DeclarativeUI::SignalString currentGroupName;
    DeclarativeUI::SignalString currentGroupId;
    DeclarativeUI::SignalInt singleWasReset;
    PopupMenuRunner menuRunner;
};

} // namespace Norvak::JuceNorvakLib
