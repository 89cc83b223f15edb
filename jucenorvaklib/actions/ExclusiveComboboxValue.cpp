/*
 * Turns each parameter's value into an item index and marks that item unavailable in the
 * registered comboboxes. Create checks the XML children and passes each combobox to AddCombobox;
 * afterwards UpdateViewFromModel moves a parameter's hold from its old item to its new one.
 * lastIndex keeps where each parameter stood and holders counts the parameters per item, so the
 * two must change together.
 */
#include "ExclusiveComboboxValue.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

ExclusiveComboboxValue* ExclusiveComboboxValue::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    std::vector<int32_t> ids = params.IdsOrParam();
    auto action = std::make_unique<ExclusiveComboboxValue>(title, context.generator, ids);
    for (XmlNode* child : ChildElementsBesideParams(node)) {
        const std::string name(child->name(), child->name_size());
        if (name != "combobox")
            NORVAK_THROW("[ExclusiveComboboxValue] Unknown node " + name);
        const std::string target = xml_tools::GetRequiredAttributeString(child, "title");
        SmartComponent* component = builder.GetRoot()->GetChild(target, true);
        if (!dynamic_cast<IExclusiveItemList*>(component))
            NORVAK_THROW("The ExclusiveComboboxValue target component " + target + " has not been found.");
        action->AddCombobox(component);
    }
    // Ownership passes to the caller. A throw in the loop above destroys the action instead, and
    // its destructor unregisters it from the comboboxes added so far.
    return action.release();
}

ExclusiveComboboxValue::ExclusiveComboboxValue(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds)
    : IViewControlled(generator, paramIds, nullptr), ISmartComponentListener(title)
{
    const int reference = GetParameterController(paramIds.front())->GetNbDiscreteValues();
    for (const int32_t id : paramIds) {
        // -1 means the parameter holds no item yet, so its first update releases nothing.
        lastIndex[id] = -1;
        if (GetParameterController(id)->GetNbDiscreteValues() != reference)
            NORVAK_THROW("[ExclusiveComboboxValue] Not all the parameters have the same number of items");
    }
}

ExclusiveComboboxValue::~ExclusiveComboboxValue()
{
    for (auto& [component, list] : comboboxes)
        if (component)
            component->RemoveSmartComponentListener(this);
}

void ExclusiveComboboxValue::AddCombobox(SmartComponent* component)
{
    auto* list = dynamic_cast<IExclusiveItemList*>(component);
    if (!component || !list)
        return;
    component->AddSmartComponentListener(this);
    comboboxes.emplace_back(component, list);
}

void ExclusiveComboboxValue::Flag(int item, bool unavailable)
{
    for (auto& [component, list] : comboboxes)
        if (component && item >= 0 && item < list->GetItemCount())
            list->SetItemUnavailable(item, unavailable);
}

void ExclusiveComboboxValue::UpdateViewFromModel(int32_t paramId)
{
    IParameterController* controller = GetParameterController(paramId);
    const int n = GetParameterController(GetParamIdFromIdx(0))->GetNbDiscreteValues();
    int current = 0;
    // With n = 4, a normalized value of 0.5 gives item 2, while 1.0 gives 4 and is clamped to the
    // last item, 3.
    if (n > 0)
        current = std::clamp(static_cast<int>(static_cast<float>(n) * controller->GetValueNormalized()), 0, n - 1);
    const auto last = lastIndex.emplace(paramId, -1).first;
    const int old = last->second;
    if (old == current)
        return;
    // With two parameters on item 2, the first to leave lowers holders[2] to 1 and the item stays
    // unavailable; the second brings it to 0 and frees it.
    if (old >= 0 && --holders[old] <= 0) {
        holders.erase(old);
        Flag(old, false);
    }
    if (holders[current]++ == 0)
        Flag(current, true);
    last->second = current;
}

void ExclusiveComboboxValue::onSmartComponentDeleted(SmartComponent* component)
{
    // The pair is nulled, not erased; Flag and the destructor skip null entries.
    for (auto& entry : comboboxes)
        if (entry.first == component)
            entry = {nullptr, nullptr};
}

} // namespace Norvak::JuceNorvakLib
