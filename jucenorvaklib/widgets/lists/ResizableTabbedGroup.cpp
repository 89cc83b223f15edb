/*
 * Adds resizing of a base component to a tabbed group. Each override that changes the page lets
 * TabbedGroup switch first and then calls FitTo with the component now shown, while the resize
 * callback repeats the fit when that component changes size.
 */
#include "ResizableTabbedGroup.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "ResizableTabbedGroupControlled.h"

#include <memory>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string ResizableTabbedGroup::ELEMENT = "resizable_tabbed_group";

TabbedGroup* ResizableTabbedGroup::Create(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    DeclarativeUI::XmlNode* defaults = element->first_node("default");
    if (defaults && defaults->first_attribute("param")) {
        const auto parameters = DeclarativeUI::GetParametersAttributes(defaults, title, builder.GetContext());
        auto group = std::make_unique<ResizableTabbedGroupControlled>(title, builder.GetContext().generator,
            parameters.paramId);
        // The resize settings are read before Populate takes over the group, so any fit made while
        // populating already has them.
        group->ReadResizeAttributes(element, builder);
        return Populate(std::move(group), element, title, builder);
    }
    auto group = std::make_unique<ResizableTabbedGroup>(title);
    group->ReadResizeAttributes(element, builder);
    return Populate(std::move(group), element, title, builder);
}

// Outside one-toggle mode the index must name an existing page, as it is not checked here.
void ResizableTabbedGroup::SetActive(int index, bool byClick)
{
    TabbedGroup::SetActive(index, byClick);
    if (!IsOneToggle())
        FitTo(pages[static_cast<size_t>(index)].component);
}

void ResizableTabbedGroup::SetOneToggle(bool on, bool byClick)
{
    TabbedGroup::SetOneToggle(on, byClick);
    FitTo(on && !pages.empty() ? pages.front().component : offComponent);
}

// The null test keeps a null component from matching when no page is shown.
void ResizableTabbedGroup::onSmartComponentResized(SmartComponent* component)
{
    if (component && component == ShownComponent(*this))
        FitTo(component);
}

void ResizableTabbedGroup::onSmartComponentDeleted(SmartComponent* component)
{
    // Drops the pointer so that later fits cannot reach a deleted component.
    if (component == GetBaseComponent()) {
        ForgetBaseComponent();
        return;
    }
    TabbedGroup::onSmartComponentDeleted(component);
}

} // namespace Norvak::JuceNorvakLib
