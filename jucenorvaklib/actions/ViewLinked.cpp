/*
 * Propagates a change of one linked parameter to the rest of its group. Build creates either class
 * from XML; after that a parameter change arrives in UpdateViewFromModel and goes to Synchronise,
 * which writes the followers according to the mode. ToggleLinkedViewActive switches this on and
 * off and aligns the group when it is switched on. The flag mBusy is shared by these paths and
 * stops the writes from starting a new round.
 */
#include "ViewLinked.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Log.h"

#include <algorithm>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

// A missing attribute means "notified"; an unknown text throws.
int32_t ViewLinked::GetSynchronousModeFromXml(const XmlNode* node)
{
    const XmlAttribute* attribute = node->first_attribute("mode");
    const std::string mode = AttributeText(attribute);
    if (!attribute || mode == "notified")
        return eNotified;
    if (mode == "increasing")
        return eIncreasing;
    if (mode == "discrete-increasing")
        return eDiscreteIncreasing;
    NORVAK_THROW("Unknown mode " + mode + " for ViewLinked");
}

ViewLinked* ViewLinked::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    return Build(node, title, builder, false);
}

ViewLinked* ViewLinked::Build(XmlNode* node, const std::string& title, UIBuilder& builder, bool controlled)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    std::vector<int32_t> ids = params.IdsOrParam();
    if (controlled) {
        // The control parameter has to differ from the first linked one, since a group cannot be
        // led by the parameter that switches it.
        if (params.paramId == ids.front())
            throw std::runtime_error("ViewLinkedControlled requires a paramId");
        // The control parameter is added so that the action is also bound to it and hears its
        // changes. It goes last, so the indices of the linked parameters before it stay the same
        // once SetControlParam takes it out of the linked list.
        ids.push_back(params.paramId);
    }
    const int32_t mode = GetSynchronousModeFromXml(node);
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const bool startUnlinked = GetBoolAttribute("start-as-unlinked", node, style, false, context);
    std::unique_ptr<ViewLinked> action(controlled
            ? new ViewLinkedControlled(title, context.generator, ids, builder.GetPresetTarget(), mode)
            : new ViewLinked(title, context.generator, ids, builder.GetPresetTarget(), mode));
    // The action starts out active, so passing 1 is no change and writes no parameter; only
    // "start-as-unlinked" has an effect here.
    action->ToggleLinkedViewActive(startUnlinked ? 0 : 1);
    if (const XmlAttribute* affinity = node->first_attribute("link-affinity")) {
        if (AttributeText(affinity) != "min")
            NORVAK_THROW("Unknown affinity " + AttributeText(affinity) + " for ViewLinked");
        action->mListOrderOnActivation = false;
    }
    // For a controlled group the ids include the control parameter, so it has to be discrete too.
    if (mode == eDiscreteIncreasing)
        for (const int32_t id : ids)
            if (!action->GetParameterController(id)->IsDiscrete())
                NORVAK_THROW("Trying to use the discrete inscreasing mode with non discrete parameters");
    if (controlled)
        static_cast<ViewLinkedControlled*>(action.get())->SetControlParam(params.paramId);
    return action.release();
}

ViewLinked::ViewLinked(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, IPresetTarget* presetManager, int32_t mode)
    : ISmartComponentListener(name), IViewControlled(generator, paramIds, nullptr), mLinkedParams(paramIds),
      mPresetManager(presetManager), mMode(mode)
{
    // Every binding starts selected. SLOT_PARAMETER_NOTIFY_IDX can change that for one index
    // later.
    for (size_t i = 0; i < paramIds.size(); ++i)
        SetBindingSelected(static_cast<int>(i), 1);
    RegisterSlot<void(int)>("ToggleLinkedViewActive", [this](int active) { ToggleLinkedViewActive(active); });
    RegisterSlot<void(int, int)>(SLOT_PARAMETER_NOTIFY_IDX, [this](int index, int flag) { SetBindingSelected(index, flag); });
}

// The parameter passed in is the leader, and the others are compared with its current value. A
// leader that is unknown or not selected moves nothing. A follower's selection counts in
// "notified" mode only.
void ViewLinked::Synchronise(int32_t paramId)
{
    if (!mActive || mBusy || (mPresetManager && mPresetManager->IsPresetLoading()))
        return;
    // Writing a follower can bring a notification back into this method, and the flag ends that
    // inner call. The setter restores it on every way out.
    const juce::ScopedValueSetter<bool> busy(mBusy, true);
    const int k = GetParamIdxFromId(paramId);
    CLog::Log("gui", CLog::eInfo, "Update view for param ", paramId, ", (idx:", k, ") on component ", GetListenerTitle());
    if (k < 0 || !IsBindingSelected(k))
        return;
    IParameterController* leader = GetParameterController(paramId);
    const float v = leader->GetValueNormalized();
    const int level = leader->GetDiscreteIndex();
    for (size_t index = 0; index < mLinkedParams.size(); ++index) {
        const int i = static_cast<int>(index);
        IParameterController* follower = GetParameterController(GetParamIdFromIdx(i));
        if (i == k)
            continue;
        switch (mMode) {
        case eNotified:
            if (IsBindingSelected(i) && follower->GetValueNormalized() != v)
                follower->SetValueNormalized(v, true);
            break;
        case eIncreasing:
            // Order in the list is the order to keep. With 0.2, 0.5, 0.8 and the first moved to
            // 0.6, the second rises to 0.6 and the third stays; with the last moved to 0.4
            // instead, the second falls to 0.4 and the first stays.
            if ((i > k && follower->GetValueNormalized() < v) || (i < k && follower->GetValueNormalized() > v))
                follower->SetValueNormalized(v, true);
            break;
        case eDiscreteIncreasing: {
            const int n = follower->GetNbDiscreteValues();
            // The target uses the follower's own count: level 2 with a count of 4 gives 0.5. A
            // count of 0 gives 0. Whether to write is decided on the levels, so followers with
            // different counts can be compared.
            const float target = n > 0 ? std::clamp(static_cast<float>(level) / static_cast<float>(n), 0.0f, 1.0f) : 0.0f;
            const int current = follower->GetDiscreteIndex();
            if ((i > k && current < level) || (i < k && current > level))
                follower->SetValueNormalized(target, true);
            break;
        }
        default:
            break;
        }
    }
}

void ViewLinked::ToggleLinkedViewActive(int active)
{
    const bool old = mActive;
    mActive = active > 0;
    // Only a change from off to on goes further; mActive is already true then, as Synchronise
    // needs.
    if (old == mActive || !mActive)
        return;
    // Lets each parameter lead once in list order, so the first selected one decides in "notified"
    // mode: 0.7, 0.2, 0.5 all become 0.7.
    if (mListOrderOnActivation) {
        const std::vector<int32_t> ids = mLinkedParams;
        for (const int32_t id : ids)
            Synchronise(id);
        return;
    }
    std::vector<std::pair<int32_t, float>> values;
    for (const int32_t id : mLinkedParams)
        values.emplace_back(id, GetParameterController(id)->GetValueNormalized());
    // With "min" affinity the lowest value leads first, so 0.7, 0.2, 0.5 all become 0.2. Equal
    // values keep their list order. The saved values serve only for sorting, as Synchronise reads
    // them afresh.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [id, value] : values)
        Synchronise(id);
}

// Removes the parameter from the followers only. The binding stays, so its changes still arrive in
// UpdateViewFromModel.
void ViewLinkedControlled::SetControlParam(int32_t paramId)
{
    mControlParamId = paramId;
    mLinkedParams.erase(std::remove(mLinkedParams.begin(), mLinkedParams.end(), paramId), mLinkedParams.end());
}

void ViewLinkedControlled::UpdateViewFromModel(int32_t paramId)
{
    if (mBusy)
        return;
    // The control parameter switches the group and is not itself propagated.
    if (paramId == mControlParamId) {
        ToggleLinkedViewActive(GetParameterController(paramId)->GetValueNormalized() > 0.0f ? 1 : 0);
        return;
    }
    Synchronise(paramId);
}

} // namespace Norvak::JuceNorvakLib
