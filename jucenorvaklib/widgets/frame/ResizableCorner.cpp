/*
 * A handle that resizes its parent component when dragged. Pressing the mouse records the parent's
 * bounds and works out the limits for this drag; each movement then applies the total offset to
 * those recorded bounds and constrains the result. The handle also listens to the parent, so it
 * returns to the bottom right corner whenever the parent reports a new size.
 */
#include "ResizableCorner.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Timing.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string ResizableCornerComponent::ELEMENT = "resizablecornercomponent";
const std::string ResizableCornerComponent::ATTR_MODE = "mode";
const std::string ResizableCornerComponent::ATTR_MIN_WIDTH = "min-width";
const std::string ResizableCornerComponent::ATTR_MIN_HEIGHT = "min-height";
const std::string ResizableCornerComponent::ATTR_MAX_HEIGHT = "max-height";

ResizableCornerComponent::ResizableCornerComponent(const std::string& name, bool uniform_, bool vertical_,
    int minWidth_, int minHeight_, int maxHeight_)
    : SmartComponent(name), ISmartComponentListener(name + "_Listener"), uniform(uniform_), vertical(vertical_), minWidth(minWidth_), minHeight(minHeight_), maxHeight(maxHeight_), limits(std::make_unique<Limits>())
{
    // Starting values in unscaled pixels; mouseDown replaces them with values scaled to the
    // parent's present size.
    limits->mMinWidth = minWidth;
    limits->mMinHeight = minHeight;
    setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
    // Asked at each press, so a changed display is noticed. Without a primary display the height
    // is not limited by the screen.
    screenBottom = [] {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display ? display->userArea.getBottom() : kUnlimited;
    };
}

ResizableCornerComponent::~ResizableCornerComponent()
{
    if (listened)
        listened->RemoveSmartComponentListener(this);
}

// Forgets a deleted parent, so that the destructor does not call into it.
void ResizableCornerComponent::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == listened)
        listened = nullptr;
}

ResizableCornerComponent* ResizableCornerComponent::Create(const rapidxml::xml_node<char>* element,
    const std::string& title, DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const std::string mode = DeclarativeUI::GetStringAttribute(ATTR_MODE, element, style, {}, context);
    const auto number = [&](const std::string& name, int32_t fallback) {
        return DeclarativeUI::GetIntAttribute(name, element, style, fallback, context);
    };
    // With a mode other than "uniform" or "vertical", width and height change independently.
    return new ResizableCornerComponent(title, mode == "uniform", mode == "vertical", number(ATTR_MIN_WIDTH, 0),
        number(ATTR_MIN_HEIGHT, 0), number(ATTR_MAX_HEIGHT, kUnlimited));
}

void ResizableCornerComponent::UpdateAfterChildrenLoading()
{
    if (auto* parent = dynamic_cast<SmartComponent*>(getParentComponent())) {
        // The reference for scaling the limits: they are given for the parent at this width.
        loadWidth = parent->getWidth();
        // Loading may run again, perhaps under another parent, so the former registration is
        // removed first.
        if (listened)
            listened->RemoveSmartComponentListener(this);
        listened = parent;
        parent->AddSmartComponentListener(this);
    }
}

void ResizableCornerComponent::mouseDown(const juce::MouseEvent& event)
{
    SmartComponent::mouseDown(event);
    juce::Component* parent = getParentComponent();
    if (!parent)
        return;
    startBounds = parent->getBounds();
    // Uniform mode keeps the proportions the parent has at the press; a parent without height
    // gives 0 instead of a division by zero.
    if (uniform)
        limits->mAspectRatio = parent->getHeight() > 0
            ? static_cast<double>(parent->getWidth()) / static_cast<double>(parent->getHeight())
            : 0.0;
    // The height available from the parent's top edge down to the bottom of the screen: 1080 - 280
    // = 800.
    const int room = screenBottom() - parent->getScreenY();
    // A parent loaded at 400 and now 600 wide gives 1.5, so a minimum width of 200 becomes 300. A
    // minimum height of 600 would become 900, but is cut to the 800 available.
    const double scale = loadWidth > 0 ? static_cast<double>(parent->getWidth()) / loadWidth : 1.0;
    limits->mMinWidth = static_cast<int>(minWidth * scale);
    limits->mMinHeight = std::min(room, static_cast<int>(minHeight * scale));
    // The product is capped as a double before the cast, because an unlimited height times a scale
    // above 1 may not fit an int.
    limits->mMaxHeight = std::min(room, static_cast<int>(std::min<double>(maxHeight * scale, kUnlimited)));
    limits->mMaxWidth = kUnlimited;
}

void ResizableCornerComponent::mouseDrag(const juce::MouseEvent& event)
{
    SmartComponent::mouseDrag(event);
    juce::Component* parent = getParentComponent();
    if (!parent)
        return;
    const auto offset = event.getOffsetFromDragStart();
    juce::Rectangle<int> bounds = startBounds;
    // The offset counts from the start of the drag, so it is added to the recorded bounds; adding
    // it to the current ones would count earlier movement twice.
    bounds.setSize(startBounds.getWidth() + (vertical ? 0 : offset.x), startBounds.getHeight() + offset.y);
    limits->Constrain(bounds, parent->getBounds());
    parent->setBounds(bounds);
}

void ResizableCornerComponent::mouseUp(const juce::MouseEvent& event)
{
    SmartComponent::mouseUp(event);
    if (dynamic_cast<SmartComponent*>(getParentComponent()))
        CTiming timing("Reload Cache after ResizableCornerComponent change");
}

void ResizableCornerComponent::PaintSmartComponent(juce::Graphics& g)
{
    getLookAndFeel().drawCornerResizer(g, getWidth(), getHeight(), isMouseOverOrDragging(), isMouseButtonDown());
}

void ResizableCornerComponent::onSmartComponentResized(SmartComponent* component)
{
    // A handle of 16 by 16 in a parent of 800 by 600 goes to (784, 584).
    if (component == getParentComponent())
        setTopLeftPosition(component->getWidth() - getWidth(), component->getHeight() - getHeight());
}

} // namespace Norvak::JuceNorvakLib
