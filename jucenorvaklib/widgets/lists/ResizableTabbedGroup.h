// A tabbed group that also fits a base component to the page it shows, and again
// whenever the shown page changes size. XML (actions): "resizable_tabbed_group",
// as "tabbed_group" plus "base-component", "base-w", "base-h" and "resize-flags";
// with a parameter in its "default" child it is a ResizableTabbedGroupControlled.
// Message thread only.
#pragma once

#include "ResizableTabbedGroupBase.h"
#include "TabbedGroup.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class ResizableTabbedGroup : public TabbedGroup, public ResizableTabbedGroupBase {
public:
    static const std::string ELEMENT;

    explicit ResizableTabbedGroup(const std::string& name) : TabbedGroup(name) {}

    // The factory of "resizable_tabbed_group".
    static TabbedGroup* Create(DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    void SetActive(int index, bool byClick) override;
    void SetOneToggle(bool on, bool byClick) override;
    void onSmartComponentResized(DeclarativeUI::SmartComponent* component) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
};

} // namespace Norvak::JuceNorvakLib
