/*
 * Refits the base component after the parameter's value is applied, and again when the shown page
 * itself is resized.
 */
#include "ResizableTabbedGroupControlled.h"

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

void ResizableTabbedGroupControlled::UpdateViewFromModel(int32_t paramId)
{
    TabbedGroupControlled::UpdateViewFromModel(paramId);
    const int index = GetParameterIndex();
    if (IsOneToggle())
        FitTo(index > 0 ? pages.front().component : offComponent);
    else if (index >= 0 && index < static_cast<int>(pages.size()))
        FitTo(pages[static_cast<size_t>(index)].component);
}

void ResizableTabbedGroupControlled::onSmartComponentResized(SmartComponent* component)
{
    // Hidden pages can be resized too, and fitting to one would give the base component a size the
    // shown page does not match.
    if (component && component == ShownComponent(*this))
        FitTo(component);
}

void ResizableTabbedGroupControlled::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == GetBaseComponent()) {
        // Losing the base component ends the fitting alone; the inherited handler would drop the
        // connections to the pages as well.
        ForgetBaseComponent();
        return;
    }
    TabbedGroup::onSmartComponentDeleted(component);
}

} // namespace Norvak::JuceNorvakLib
