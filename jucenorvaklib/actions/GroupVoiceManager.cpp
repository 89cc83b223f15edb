/*
 * Links each voice's combobox and edit button to the one group being edited. Create resolves the
 * component pairs and AddVoice registers the manager as their listener; InitAfterAllGUILoaded then
 * selects the first voice's group. Clicks, the slot and parameter updates all set
 * mCurrentEditedGroup first and then call GroupChanged, which refreshes the buttons and emits the
 * signal. A voice's group is not stored here: it is read back from its combobox each time.
 */
#include "GroupVoiceManager.h"

#include "ArithmeticExpression.h"
#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Log.h"
#include "MethodLog.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// Method names reported by the exceptions and log lines below.
constexpr const char* kGroupVoiceCreate = "Norvak::JuceNorvakLib::GroupVoiceManager::Create";
constexpr const char* kGroupIdx = "Norvak::JuceNorvakLib::GroupVoiceManager::GetVoiceGroupIdx";

} // namespace

GroupVoiceManager* GroupVoiceManager::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const double voices = ArithmeticExpression::evaluate(xml_tools::GetRequiredAttributeString(node, "nb-voices"),
        context.numericConstants);
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    // A count that names no reasonable number of voices is refused before it is used.
    if (!(voices >= 0 && voices <= 4096))
        throw CException("Invalid nb-voices for GroupVoiceManager " + title, kGroupVoiceCreate, __LINE__);
    auto manager = std::make_unique<GroupVoiceManager>(title, static_cast<int>(voices), builder.GetPresetTarget(),
        context.generator, params.paramId);
    if (const XmlAttribute* prefix = node->first_attribute("group-prefix"))
        manager->mGroupPrefix = AttributeText(prefix);
    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(node, context.numericConstants)) {
        // Each alias entry works on its own copy of the string constants, so its aliases reach
        // neither the next entry nor the shared context.
        std::map<std::string, std::string> constants = context.stringConstants;
        ApplyAliasMap(entry.aliases, constants);
        for (XmlNode* child = entry.node->first_node("children"); child; child = child->next_sibling("children")) {
            const std::string comboName = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "group_component"), constants);
            SmartComponent* combo = builder.GetRoot()->GetChild(comboName, true);
            if (!combo)
                throw CException("Child component " + comboName + " not found for GroupVoiceManager " + title, kGroupVoiceCreate, __LINE__);
            if (!dynamic_cast<IGroupVoiceCombobox*>(combo))
                throw CException("Child component " + comboName + " should be a combobox for GroupVoiceManager " + title, kGroupVoiceCreate, __LINE__);
            const std::string buttonName = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "edit_component"), constants);
            SmartComponent* button = builder.GetRoot()->GetChild(buttonName, true);
            if (!button)
                throw CException("Child component " + buttonName + " not found for GroupVoiceManager " + title, kGroupVoiceCreate, __LINE__);
            if (!dynamic_cast<IGroupVoiceButton*>(button))
                throw CException("Child component " + buttonName + " should be a button for GroupVoiceManager " + title, kGroupVoiceCreate, __LINE__);
            manager->AddVoice(combo, button);
        }
    }
    return manager.release();
}

GroupVoiceManager::GroupVoiceManager(const std::string& title, int nbVoices, IPresetTarget* presetManager,
    IParameterControllerGenerator* generator, int32_t paramId)
    : ISmartComponentListener(title + "_Listener"), IViewControlled(generator, paramId, nullptr),
      mPresetManager(presetManager), mNbVoices(nbVoices)
{
    RegisterSignal("CurrentEditedGroupChanged", &currentEditedGroupChanged);
    RegisterSlot<void()>("EditGroup1", [this] { EditGroup1(); });
    menuRunner = [](juce::PopupMenu& menu, SmartComponent* target, std::function<void(int)> done) {
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target), std::move(done));
    };
}

GroupVoiceManager::~GroupVoiceManager()
{
    *alive = false;
    ForgetVoices(nullptr);
}

// Drops all the voices, even when only one component goes away, so no entry is left with a
// dangling pointer. The deleted component is not called back; nullptr, as the destructor passes,
// means that every component is still there to be unregistered.
void GroupVoiceManager::ForgetVoices(SmartComponent* deleted)
{
    for (const GroupVoice& voice : mVoices)
        for (SmartComponent* component : {voice.editButton, voice.groupCombobox})
            if (component && component != deleted)
                component->RemoveSmartComponentListener(this);
    mVoices.clear();
}

void GroupVoiceManager::AddVoice(SmartComponent* combobox, SmartComponent* button)
{
    button->AddSmartComponentListener(this);
    combobox->AddSmartComponentListener(this);
    // The index is the voice's position in mVoices, and GetVoiceGroupIdx looks it up that way. The
    // limit is checked after the push, so when the throw below leaves Create, the manager's
    // destructor still finds this voice and unregisters from both components.
    mVoices.push_back({static_cast<int32_t>(mVoices.size()), button, combobox});
    if (static_cast<int>(mVoices.size()) > mNbVoices)
        NORVAK_THROW("Too many children [" + std::to_string(mVoices.size()) + "] for component " + GetListenerTitle() + "[Max=" + std::to_string(mNbVoices) + "]");
}

// Gives the group shown by the voice's combobox, as an index from 0 to mNbVoices - 1. A bad voice
// number or a displayed value out of that range is logged and answered with 0, so callers get a
// usable group whatever happens.
int GroupVoiceManager::GetVoiceGroupIdx(int voice) const
{
    if (voice < 0 || voice >= mNbVoices || voice >= static_cast<int>(mVoices.size())) {
        NORVAK_METHOD_LOG("parameters", CLog::eError, kGroupIdx, "GroupVoiceManager : Invalid Voice Idx : ", voice);
        return 0;
    }
    const GroupVoice& entry = mVoices[static_cast<size_t>(voice)];
    const int group = dynamic_cast<IGroupVoiceCombobox*>(entry.groupCombobox)->GetParamIdxDisplayed();
    if (group >= 0 && group < mNbVoices)
        return group;
    NORVAK_METHOD_LOG("parameters", CLog::eError, kGroupIdx,
        "GroupVoiceManager : Invalid Value for GroupID recorded for combobox ", entry.groupCombobox->GetTitle(), " : ",
        group);
    return 0;
}

void GroupVoiceManager::GroupChanged()
{
    CLog::Log("gui", CLog::eNotice, "GroupVoiceManager : GroupChanged ");
    // Several buttons can light up at once, one for each voice whose combobox shows the edited
    // group.
    for (const GroupVoice& voice : mVoices)
        if (auto* button = dynamic_cast<IGroupVoiceButton*>(voice.editButton))
            button->SetToggleState(
                dynamic_cast<IGroupVoiceCombobox*>(voice.groupCombobox)->GetParamIdxDisplayed() == mCurrentEditedGroup);
    currentEditedGroupChanged(mCurrentEditedGroup);
}

std::set<int> GroupVoiceManager::GetUsedGroups() const
{
    std::set<int> groups;
    for (const GroupVoice& voice : mVoices)
        groups.insert(GetVoiceGroupIdx(voice.index));
    return groups;
}

void GroupVoiceManager::EditGroup1()
{
    // Without voices the edited group stays as it was, but GroupChanged still runs, so listeners
    // of the signal receive a value at start-up.
    if (!mVoices.empty())
        mCurrentEditedGroup = GetVoiceGroupIdx(0);
    GroupChanged();
}

void GroupVoiceManager::UpdateViewFromModel(int32_t)
{
    const int group = GetParameterController(-1)->GetDiscreteIndex();
    // Stops a value that is already current from refreshing the buttons and emitting the signal
    // again.
    if (group == mCurrentEditedGroup)
        return;
    mCurrentEditedGroup = group;
    GroupChanged();
}

void GroupVoiceManager::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    for (size_t i = 0; i < mVoices.size(); ++i) {
        if (component == mVoices[i].editButton) {
            mCurrentEditedGroup = GetVoiceGroupIdx(static_cast<int>(i));
            GroupChanged();
            // The search goes on after a button, so a button shared by several voices ends on the
            // group of the last one. A combobox ends the search at its first match.
            continue;
        }
        if (component == mVoices[i].groupCombobox) {
            ShowAssignMenu(static_cast<int>(i));
            return;
        }
    }
}

void GroupVoiceManager::ShowAssignMenu(int voice)
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Assign To");
    const std::set<int> used = GetUsedGroups();
    // Item ids are the group index plus one, because 0 is the result of a dismissed menu. With 8
    // voices, groups 0 to 7 take ids 1 to 8 and the new-group entry takes 9.
    for (const int group : used)
        menu.addItem(group + 1, ToJuceString(mGroupPrefix + std::to_string(group + 1)), true, false);
    // When every group is in use there is none left to create, and the entry is omitted.
    if (static_cast<int>(used.size()) != mNbVoices) {
        menu.addSeparator();
        menu.addItem(mNbVoices + 1, "Create New group");
    }
    // The menu may close after the editor: the choice is then dropped.
    std::weak_ptr<bool> token = alive;
    menuRunner(menu, mVoices[static_cast<size_t>(voice)].groupCombobox, [this, token, voice](int result) {
        if (!token.expired())
            Assign(voice, result);
    });
}

void GroupVoiceManager::Assign(int voice, int result)
{
    // The voices may have been forgotten while the menu was open, so the number is checked again
    // before use.
    if (voice < 0 || voice >= static_cast<int>(mVoices.size()))
        return;
    int chosen = result - 1;
    if (result == mNbVoices + 1) {
        // The used groups are read again because they may have changed since the menu was built.
        // The lowest free index wins: with groups 0, 1 and 3 in use, fresh is 2.
        const std::set<int> used = GetUsedGroups();
        int fresh = -1;
        for (int g = 0; g < mNbVoices; ++g)
            if (!used.count(g)) {
                fresh = g;
                break;
            }
        CLog::Log("gui", CLog::eNotice, "Assign Voice ", voice, " to NEW group ", fresh);
        if (mPresetManager && fresh >= 0) {
            const int32_t slot = mPresetManager->GetCurrentSlot();
            mPresetManager->SetPresetLoading(true, slot);
            mPresetManager->CheckPresetParamWrapper();
            // The copy takes its source from mCurrentEditedGroup, so it must come before that
            // field is set to the new group below. The loading state is switched on before the
            // copy and off after it, for the same slot.
            mPresetManager->CopyPart(static_cast<uint32_t>(mCurrentEditedGroup), static_cast<uint32_t>(fresh));
            mPresetManager->SetPresetLoading(false, slot);
        }
        chosen = fresh;
    } else {
        CLog::Log("gui", CLog::eNotice, "Assign Voice ", voice, " to group ", chosen);
    }
    // Reached with -1 when the menu was dismissed (0 - 1) or when no free group was found.
    if (chosen < 0)
        return;
    // The combobox is set before GroupChanged, which reads the displayed index back to decide
    // which buttons light up.
    dynamic_cast<IGroupVoiceCombobox*>(mVoices[static_cast<size_t>(voice)].groupCombobox)->SetSelectedParamIdx(chosen);
    mCurrentEditedGroup = chosen;
    GroupChanged();
}

void GroupVoiceManager::onSmartComponentDeleted(SmartComponent* component)
{
    ForgetVoices(component);
}

} // namespace Norvak::JuceNorvakLib
