/*
 * Keeps a base component in step with the page a tabbed group shows: the attributes read at build
 * time supply the component, the margins and the axes to fit, and FitTo later applies them to
 * whichever page its caller passes in.
 */
#include "ResizableTabbedGroupBase.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "TabbedGroup.h"

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

void ResizableTabbedGroupBase::ReadResizeAttributes(DeclarativeUI::XmlNode* element, DeclarativeUI::UIBuilder& builder)
{
    using namespace DeclarativeUI;
    const UIBuilderContext& context = builder.GetContext();
    if (const XmlAttribute* base = element->first_attribute("base-component"))
        baseComponent = builder.GetComponent(AttributeText(base));
    baseW = GetIntAttribute("base-w", element, nullptr, 0, context);
    baseH = GetIntAttribute("base-h", element, nullptr, 0, context);
    resizeFlags = GetIntAttribute("resize-flags", element, nullptr, 2, context);
}

void ResizableTabbedGroupBase::FitTo(const SmartComponent* page)
{
    SmartComponent* base = baseComponent.getComponent();
    if (!base)
        return;
    // An axis whose bit is clear keeps the base component's present size. With flags 2, a page 120
    // high and base-h 20, the height becomes 140 and the width stays as it is.
    const int width = (resizeFlags & 1) ? (page ? page->getWidth() : 0) + baseW : base->getWidth();
    const int height = (resizeFlags & 2) ? (page ? page->getHeight() : 0) + baseH : base->getHeight();
    base->setSize(width, height);
}

SmartComponent* ResizableTabbedGroupBase::ShownComponent(const TabbedGroup& group)
{
    if (SmartComponent* off = group.GetOffComponent(); off && off->isVisible())
        return off;
    for (const TabbedGroup::Connection& page : group.GetPages())
        if (page.component && page.component->isVisible())
            return page.component;
    return nullptr;
}

} // namespace Norvak::JuceNorvakLib
