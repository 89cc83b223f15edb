// Voice groups ("groupvoicemanager"): every voice belongs to a group, kept in a
// discrete per-voice parameter that a combobox shows; groups are edited one at a time.
// The manager tracks the edited group, lights the edit buttons of its voices,
// announces it on "CurrentEditedGroupChanged", and answers a click on a voice's
// combobox with a menu that assigns the voice to a used group or to a new group, which
// first receives the edited group's settings through the preset manager.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "actions/PresetTarget.h"
#include "widgets/ActionTargets.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct GroupVoice {
    int32_t index = 0;
    DeclarativeUI::SmartComponent* editButton = nullptr;
    DeclarativeUI::SmartComponent* groupCombobox = nullptr;
};

class GroupVoiceManager : public DeclarativeUI::ISmartComponentListener,
                          public DeclarativeUI::Signals,
                          public DeclarativeUI::Slots,
                          public DeclarativeUI::IViewControlled {
public:
    // Shows the assignment menu next to a combobox and calls back with the chosen item
    // id (0 when dismissed). The default shows a framework popup menu.
    using MenuRunner = std::function<void(juce::PopupMenu&, DeclarativeUI::SmartComponent*,
        std::function<void(int)>)>;

    static GroupVoiceManager* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    GroupVoiceManager(const std::string& title, int nbVoices, IPresetTarget* presetManager,
        DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    ~GroupVoiceManager() override;

    void AddVoice(DeclarativeUI::SmartComponent* combobox, DeclarativeUI::SmartComponent* button);
    int GetVoiceGroupIdx(int voice) const;
    void GroupChanged();
    std::set<int> GetUsedGroups() const;
    int GetCurrentEditedGroup() const { return mCurrentEditedGroup; }
    void SetMenuRunner(MenuRunner runner) { menuRunner = std::move(runner); }

    void UpdateViewFromModel(int32_t paramId) override;
    void InitAfterAllGUILoaded() override { EditGroup1(); }
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent&) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    std::string mGroupPrefix = "G";

private:
    void EditGroup1();
    void ShowAssignMenu(int voice);
    void Assign(int voice, int result);
    void ForgetVoices(DeclarativeUI::SmartComponent* deleted);

    IPresetTarget* mPresetManager;
    int32_t mNbVoices;
    std::vector<GroupVoice> mVoices;
    int32_t mCurrentEditedGroup = -1;
    DeclarativeUI::SignalInt currentEditedGroupChanged;
    MenuRunner menuRunner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace Norvak::JuceNorvakLib
