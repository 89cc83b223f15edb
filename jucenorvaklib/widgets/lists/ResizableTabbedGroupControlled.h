// A parameter-controlled tabbed group that fits a base component to the page of
// the parameter's value after every change. Built by "resizable_tabbed_group" when
// its "default" child names a parameter. Message thread only.
#pragma once

#include "ResizableTabbedGroupBase.h"
#include "TabbedGroupControlled.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class ResizableTabbedGroupControlled : public TabbedGroupControlled, public ResizableTabbedGroupBase {
public:
    using TabbedGroupControlled::TabbedGroupControlled;

    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentResized(DeclarativeUI::SmartComponent* component) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
};

} // namespace Norvak::JuceNorvakLib
