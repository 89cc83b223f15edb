// The part of a resizable tabbed group that fits its base component to the shown
// page: the width (bit 0 of the flags) and the height (bit 1, the default) become
// the page's plus a margin. The base component is held weakly: once it is gone the
// group stops fitting. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

namespace Norvak::JuceNorvakLib {

class TabbedGroup;

class ResizableTabbedGroupBase {
public:
    virtual ~ResizableTabbedGroupBase() = default;

    // "base-component" (a title that names no component: no fitting), "base-w",
    // "base-h", "resize-flags".
    void ReadResizeAttributes(DeclarativeUI::XmlNode* element, DeclarativeUI::UIBuilder& builder);
    // Sizes the base component to `page` (none: margins only).
    void FitTo(const DeclarativeUI::SmartComponent* page);
    // The off page when it shows, else the first shown page of the group.
    static DeclarativeUI::SmartComponent* ShownComponent(const TabbedGroup& group);

    DeclarativeUI::SmartComponent* GetBaseComponent() const { return baseComponent.getComponent(); }
    void ForgetBaseComponent() { baseComponent = nullptr; }

protected:
    juce::Component::SafePointer<DeclarativeUI::SmartComponent> baseComponent;
    int baseW = 0;
    int baseH = 0;
    int resizeFlags = 2;
};

} // namespace Norvak::JuceNorvakLib
