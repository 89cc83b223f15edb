/*
 * Binds a view to one or more plug-in parameters and passes reads, writes and change notices
 * through the controllers it owns. Construction makes one controller per id and publishes the
 * signals and slots on the owner, if there is one. Calls about a single parameter resolve through
 * GetParameterController, while group writes go to the bindings marked selected; these are two
 * separate pieces of state, currentIndex and the selected flags. currentIndex stays -1 until
 * SwitchParam first runs, and from then on it decides which parameter the single calls answer for.
 */
#include "IViewControlled.h"

#include "Exception.h"
#include "MethodLog.h"
#include "SmartComponent.h"

#include <algorithm>
#include <cstdio>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// RegisterSignalsAndSlots uses these texts as the keys in the owner's registry, so whatever
// connects by name has to use the same spelling.
const std::string IViewControlled::SIGNAL_PARAMETER_VALUE_CHANGED = "ParameterValueChanged";
const std::string IViewControlled::SIGNAL_PARAMETER_VALUE_CHANGED_WITH_PARAM_ID = "ParameterValueChangedWithParamId";
const std::string IViewControlled::SIGNAL_DISCRETE_PARAMETER_VALUE_CHANGED = "DiscreteParameterValueChanged";
const std::string IViewControlled::SLOT_SWITCH_PARAM = "SwitchParam";
const std::string IViewControlled::SLOT_RESET_PARAM = "ResetParam";
const std::string IViewControlled::SLOT_SET_PARAM_VALUE = "SetParamValue";
const std::string IViewControlled::SLOT_PARAMETER_NOTIFY_ALL = "Parameter_NotifyAll";
const std::string IViewControlled::SLOT_PARAMETER_NOTIFY_FIRST = "Parameter_NotifyFirst";
const std::string IViewControlled::SLOT_PARAMETER_NOTIFY_IDX = "Parameter_NotifyIdx";
const std::string IViewControlled::SLOT_SET_PARAM_ID_FOR_INDEX = "SetParamIdForIndex";

IViewControlled::IViewControlled(IParameterControllerGenerator* gen, const std::vector<int32_t>& paramIds,
    SmartComponent* ownerComponent)
    : generator(gen), owner(ownerComponent)
{
    CreateBindings(paramIds);
    RegisterSignalsAndSlots();
}

IViewControlled::IViewControlled(IParameterControllerGenerator* gen, int32_t paramId, SmartComponent* ownerComponent)
    : IViewControlled(gen, std::vector<int32_t>{paramId}, ownerComponent)
{
}

IViewControlled::~IViewControlled() = default;

std::string IViewControlled::OwnerName(const char* fallback) const
{
    return owner ? owner->GetTitle() : std::string(fallback);
}

// Also runs from RebuildBindings, so it starts from an empty list and again leaves only the first
// binding selected.
void IViewControlled::CreateBindings(const std::vector<int32_t>& paramIds)
{
    const std::string name = OwnerName("");
    if (!generator)
        NORVAK_THROW("Init failed, ParameterController Generator is null for component " + name);
    // At least one binding is required because GetParameterController and the notify-first slot
    // take bindings.front() without checking.
    if (paramIds.empty())
        NORVAK_THROW("Init failed, no param id defined for component" + name);
    bindings.clear();
    for (size_t i = 0; i < paramIds.size(); ++i) {
        ParamBinding binding;
        binding.selected = i == 0;
        // The binding takes ownership of the returned controller. On the constructor's path the
        // derived part of the view does not exist yet, so the generator may keep this pointer but
        // must not call UpdateViewFromModel through it at that point.
        binding.controller.reset(generator->CreateParameterController(paramIds[i], owner, this));
        binding.paramId = paramIds[i];
        bindings.push_back(std::move(binding));
    }
}

// The owner receives addresses of the signal members and lambdas that capture this, so the view
// must stay alive and in place for as long as the owner can use them. Without an owner the signals
// still exist but are not published.
void IViewControlled::RegisterSignalsAndSlots()
{
    if (!owner)
        return;
    owner->RegisterSignal(SIGNAL_PARAMETER_VALUE_CHANGED, &parameterValueChanged);
    owner->RegisterSignal(SIGNAL_PARAMETER_VALUE_CHANGED_WITH_PARAM_ID, &parameterValueChangedWithParamId);
    owner->RegisterSignal(SIGNAL_DISCRETE_PARAMETER_VALUE_CHANGED, &discreteParameterValueChanged);
    owner->RegisterSlot<void(int)>(SLOT_SWITCH_PARAM, [this](int index) { SwitchParam(index); });
    // The text argument is ignored. One default, that of the parameter GetParameterController(-1)
    // resolves to, is written to all selected bindings; ResetToDefault instead gives each binding
    // its own.
    owner->RegisterSlot<void(const std::string&)>(
        SLOT_RESET_PARAM, [this](const std::string&) { SetValueNormalizedToAll(GetParamDefaultValue(-1), true); });
    owner->RegisterSlot<void(double)>(
        SLOT_SET_PARAM_VALUE, [this](double value) { SetValueNormalizedToAll(static_cast<float>(value), true); });
    owner->RegisterSlot<void()>(SLOT_PARAMETER_NOTIFY_ALL, [this] {
        for (auto& binding : bindings)
            binding.selected = true;
    });
    owner->RegisterSlot<void()>(SLOT_PARAMETER_NOTIFY_FIRST, [this] {
        for (auto& binding : bindings)
            binding.selected = false;
        bindings.front().selected = true;
    });
    owner->RegisterSlot<void(int, int)>(
        SLOT_PARAMETER_NOTIFY_IDX, [this](int index, int state) { SetBindingSelected(index, state); });
    // SetParamIdForIndex only moves the binding, so the changed notice and the view update have to
    // follow it here, in that order.
    owner->RegisterSlot<void(int, int)>(SLOT_SET_PARAM_ID_FOR_INDEX, [this](int index, int paramId) {
        SetParamIdForIndex(index, paramId);
        OnParamIdChanged(index, paramId);
        UpdateViewFromModel(paramId);
    });
}

// Once a parameter has been switched to, the current binding replaces the id asked for: with ids
// 10, 20, 30 and currentIndex 1, a request for 30 returns the controller of 20. Before that, an id
// that matches no binding, such as the -1 used for "the default one", falls back to the first
// binding. Where ids repeat, the first match wins.
IParameterController* IViewControlled::GetParameterController(int32_t paramId)
{
    if (currentIndex != -1)
        paramId = GetParamIdFromIdx(currentIndex);
    const ParamBinding* chosen = &bindings.front();
    for (const auto& binding : bindings)
        if (binding.paramId == paramId) {
            chosen = &binding;
            break;
        }
    // The id is printed as unsigned so that an internal one, with its top bit set, does not appear
    // as a negative number; -1 reads 4294967295.
    if (!chosen->controller)
        NORVAK_THROW("An IViewControlled does not have its IParameterController param_id " + std::to_string(static_cast<uint32_t>(paramId)));
    return chosen->controller.get();
}

int IViewControlled::GetProcessorParamIndex(int32_t id) { return GetParameterController(id)->GetProcessorParamIndex(); }
std::string IViewControlled::GetParamName(int32_t id) { return GetParameterController(id)->GetName(); }
std::string IViewControlled::GetParamDisplayName(int32_t id) { return GetParameterController(id)->GetDisplayName(); }
std::string IViewControlled::GetParamValueText(int32_t id) { return GetParameterController(id)->GetValueText(); }
std::string IViewControlled::GetParamValueString(int32_t id)
{
    // The largest float takes 39 digits before the point and "%f" adds six after it, so 64
    // characters hold any value.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", GetParameterController(id)->GetValueNormalized());
    return buffer;
}
float IViewControlled::GetParamDefaultValue(int32_t id) { return GetParameterController(id)->GetDefaultValueNormalized(); }
bool IViewControlled::IsParamDiscrete(int32_t id) { return GetParameterController(id)->IsDiscrete(); }
int IViewControlled::GetParamNbDiscreteValues(int32_t id) { return GetParameterController(id)->GetNbDiscreteValues(); }

// The three GetSelected lists filter the bindings in the same way and keep their order, so entry i
// of each one describes the same binding.
std::vector<std::string> IViewControlled::GetSelectedParamNames()
{
    std::vector<std::string> names;
    for (auto& binding : bindings)
        if (binding.selected && binding.controller)
            names.push_back(binding.controller->GetName());
    return names;
}

std::vector<std::string> IViewControlled::GetSelectedParamValueTexts()
{
    std::vector<std::string> texts;
    for (auto& binding : bindings)
        if (binding.selected && binding.controller)
            texts.push_back(binding.controller->GetValueText());
    return texts;
}

std::vector<float> IViewControlled::GetSelectedParamValues()
{
    std::vector<float> values;
    for (auto& binding : bindings)
        if (binding.selected && binding.controller)
            values.push_back(binding.controller->GetValueNormalized());
    return values;
}

std::string IViewControlled::GetTooltipName(int32_t id) { return tooltipName.empty() ? GetParamDisplayName(id) : tooltipName; }

// The name comes from the fixed tooltip name or the default parameter, the value from
// GetTooltipParamId, which a derived view can override to show another parameter's value.
std::string IViewControlled::GetTooltipText() { return GetTooltipName(-1) + ": " + GetParamValueText(GetTooltipParamId()); }

void IViewControlled::SetDataToAll(ParamData data, bool notify)
{
    for (auto& binding : bindings)
        if (binding.selected && binding.controller)
            binding.controller->SetData(data, notify);
}

// Bindings that are not selected keep their value; with none selected nothing is written.
void IViewControlled::SetValueNormalizedToAll(float value, bool notify)
{
    for (auto& binding : bindings)
        if (binding.selected && binding.controller)
            binding.controller->SetValueNormalized(value, notify);
}

void IViewControlled::SetData(int32_t id, ParamData data, bool notify) { GetParameterController(id)->SetData(data, notify); }

void IViewControlled::SetValueNormalized(int32_t id, float value, bool notify)
{
    GetParameterController(id)->SetValueNormalized(value, notify);
}

// Ignores the selected flags: every binding that has a controller goes back to its own default.
void IViewControlled::ResetToDefault(bool notify)
{
    for (auto& binding : bindings)
        if (binding.controller)
            binding.controller->SetValueNormalized(binding.controller->GetDefaultValueNormalized(), notify);
}

// The edit bracket and the final signal belong to the one controller that -1 resolves to, while
// the value in between goes to all selected bindings. The signal is sent after EndEdit, so its
// receivers run once the edit is closed.
void IViewControlled::WriteGesture(float value)
{
    IParameterController* controller = GetParameterController(-1);
    controller->BeginEdit();
    SetValueNormalizedToAll(value, true);
    controller->EndEdit();
    parameterValueChangedWithParamId(controller->paramId, value);
}

// An index out of range is logged as an error and gives -1, which callers must be ready to
// receive.
int32_t IViewControlled::GetParamIdFromIdx(int index) const
{
    if (index >= 0 && index < static_cast<int>(bindings.size()))
        return bindings[static_cast<size_t>(index)].paramId;
    NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::DeclarativeUI::IViewControlled::GetParamIdFromIdx",
        "Cannot find index ", index, " on the parameter controller list (size:", bindings.size(), ")");
    return -1;
}

// Returns the first position when several bindings share the id, or -1 with a logged error when
// none has it.
int IViewControlled::GetParamIdxFromId(int32_t id) const
{
    for (size_t i = 0; i < bindings.size(); ++i)
        if (bindings[i].paramId == id)
            return static_cast<int>(i);
    NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::DeclarativeUI::IViewControlled::GetParamIdxFromId",
        "Cannot find param id ", id, " on the parameter controller list (size:", bindings.size(), ")");
    return -1;
}

// A state above 0 selects, anything else deselects, and an index out of range changes no flag.
// After a switch the current parameter follows the first selected binding: following
// SwitchParam(2), selecting 0 makes 0 current, and deselecting 0 makes 2 current again. If no
// binding is left selected, the current one stays.
void IViewControlled::SetBindingSelected(int index, int state)
{
    if (index >= 0 && index < static_cast<int>(bindings.size()))
        bindings[static_cast<size_t>(index)].selected = state > 0;
    // Before the first switch there is no current parameter to follow, so only the flag changes
    // and the view is not updated.
    if (currentIndex == -1)
        return;
    for (const auto& binding : bindings)
        if (binding.selected) {
            currentIndex = GetParamIdxFromId(binding.paramId);
            UpdateViewFromModel(binding.paramId);
            return;
        }
}

// Makes one binding both the selected and the current one. The flags are cleared first, because
// SetBindingSelected takes the first selected binding as current and an older selection in front
// would win.
void IViewControlled::SwitchParam(int index)
{
    for (auto& binding : bindings)
        binding.selected = false;
    SetBindingSelected(index, 1);
    // Needed for the first switch, when SetBindingSelected returns before it sets currentIndex.
    // The clamp keeps the index within the list for the lookup below.
    currentIndex = std::clamp(index, 0, static_cast<int>(bindings.size()) - 1);
    UpdateViewFromModel(GetParamIdFromIdx(currentIndex));
}

bool IViewControlled::IsBindingSelected(int index) const
{
    return index >= 0 && index < static_cast<int>(bindings.size()) && bindings[static_cast<size_t>(index)].selected;
}

// Destroys the old controllers, so pointers obtained from GetParameterController before this call
// must not be used after it. The view then switches to the parameter that used to be first,
// wherever it now stands: going from 10, 20 to 30, 10 selects index 1. If that id is gone, index 0
// is taken.
void IViewControlled::RebuildBindings(const std::vector<int32_t>& paramIds)
{
    const bool hadFirst = !bindings.empty();
    const int32_t first = hadFirst ? bindings.front().paramId : -1;
    bindings.clear();
    CreateBindings(paramIds);
    int index = 0;
    if (hadFirst)
        for (size_t i = 0; i < bindings.size(); ++i)
            if (bindings[i].paramId == first) {
                index = static_cast<int>(i);
                break;
            }
    SwitchParam(index);
}

void IViewControlled::SetParamIdForIndex(int index, int32_t id)
{
    if (index < 0 || index >= static_cast<int>(bindings.size()))
        return;
    auto& binding = bindings[static_cast<size_t>(index)];
    // Called while the binding and its controller still refer to the old parameter, so that an
    // open gesture can be ended on it. Setting the same id again skips this notice but still
    // rebinds the controller.
    if (binding.paramId != id)
        OnParamIdChanging(index);
    binding.paramId = id;
    generator->RebindParameterController(binding.controller.get(), id);
}

// Shifts every binding by the same amount: with delta 60000, id 60005 (slot 1, index 5) becomes
// 120005 (slot 2, index 5). All ids are moved before the refresh, so a view that reads several
// parameters does not see a mix of old and new ones.
void IViewControlled::OffsetParamIds(int32_t delta)
{
    for (size_t i = 0; i < bindings.size(); ++i)
        SetParamIdForIndex(static_cast<int>(i), bindings[i].paramId + delta);
    RefreshAllBindings();
}

// As OffsetParamIds, but the shift is asked for per binding index; 0 leaves the id as it is.
void IViewControlled::OffsetParamIdsPerBinding(const std::function<int32_t(int)>& offsetOf)
{
    for (size_t i = 0; i < bindings.size(); ++i)
        SetParamIdForIndex(static_cast<int>(i), bindings[i].paramId + offsetOf(static_cast<int>(i)));
    RefreshAllBindings();
}

// Sends all the changed notices before the first view update, then updates in ascending id order
// rather than binding order. Repeated ids are kept, so the view is updated once per binding.
void IViewControlled::RefreshAllBindings()
{
    std::vector<int32_t> ids;
    for (size_t i = 0; i < bindings.size(); ++i) {
        OnParamIdChanged(static_cast<int>(i), bindings[i].paramId);
        ids.push_back(bindings[i].paramId);
    }
    std::sort(ids.begin(), ids.end());
    for (const int32_t id : ids)
        UpdateViewFromModel(id);
}

// For views that cannot work without a list of values: a count of 0 throws instead of being
// returned.
int IViewControlled::GetDiscreteValuesCount(int32_t id)
{
    IParameterController* controller = GetParameterController(id);
    const int n = controller->GetNbDiscreteValues();
    if (n == 0)
        NORVAK_THROW("IViewControlled - The parameter " + controller->GetName() + "(attached to " + OwnerName("None") + ") should be discrete but isn't, maybe you forgot to assign an item list for this parameter.");
    return n;
}

// The id resolves as in GetParameterController, so after a switch it is the current parameter that
// is checked.
void IViewControlled::CheckDiscreteValuesCount(int32_t id, int expected)
{
    const int n = GetDiscreteValuesCount(id);
    if (n != expected)
        NORVAK_THROW("IViewControlled - The parameter " + GetParameterController(id)->GetName() + "(attached to " + OwnerName("None") + ") have " + std::to_string(n) + " discrete values but this not match to the component nb values (" + std::to_string(expected) + ")");
}

std::string IViewControlled::GetValueString(int32_t paramId)
{
    IParameterController* controller = GetParameterController(paramId);
    return std::to_string(controller->GetValueNormalized());
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
