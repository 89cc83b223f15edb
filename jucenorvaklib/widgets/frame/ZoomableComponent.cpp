/*
 * Takes a named child out of this component's JUCE children, puts it in a viewport, and scrolls or
 * zooms it there. Create turns the XML attributes into Options; UpdateAfterChildrenLoading uses
 * them to find the child, the component whose mouse events count and the two optional buttons.
 * Until that has run, attached is null and zooming does nothing. The mouse handlers, the buttons
 * and the auto-scroll timer work by setting the content's bounds or the view position, and
 * ResizeChildren refits the viewport when the component's size changes.
 */
#include "ZoomableComponent.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string ZoomableComponent::ELEMENT = "zoomablecomponent";
const std::string ZoomableComponent::SLOT_CHILD_DRAGGED_Y = "ChildDraggedY";
const std::string ZoomableComponent::ZOOM_IN = "h_zoom_in";
const std::string ZoomableComponent::ZOOM_OUT = "h_zoom_out";

ZoomableComponent::ZoomableComponent(const std::string& name, Options options_)
    : SmartComponent(name), ISmartComponentListener(name + "_Listener"), options(std::move(options_))
{
    viewport.AddListener(this);
    // Horizontal scrolling without a visible bar needs both options, because dragging the content
    // sideways is what uses it.
    viewport.setScrollBarsShown(options.showVertical, options.showHorizontal, options.scrollWithoutBar,
        options.scrollWithoutBar && options.scrollXOnDrag);
    if (options.scrollbarWidth > 0)
        viewport.setScrollBarThickness(options.scrollbarWidth);
    RegisterSlot<void(int)>(SLOT_CHILD_DRAGGED_Y, [this](int y) { ChildDraggedY(y); });
}

ZoomableComponent::~ZoomableComponent()
{
    // The timer and the listener registrations all hold a pointer to this object, so they go
    // first. The controller and the buttons are still null if UpdateAfterChildrenLoading did not
    // get that far.
    stopTimer();
    viewport.RemoveListener(this);
    if (controller)
        controller->removeMouseListener(this);
    for (SmartComponent* button : {zoomIn, zoomOut})
        if (button)
            button->RemoveSmartComponentListener(this);
    // The attached component belongs to this component's child list, not the viewport.
    viewport.setViewedComponent(nullptr, false);
}

ZoomableComponent* ZoomableComponent::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const auto flag = [&](const char* name, bool fallback) {
        return DeclarativeUI::GetBoolAttribute(name, element, style, fallback, context);
    };
    Options o;
    o.attached = DeclarativeUI::GetRequiredStringAttribute("attached_comp", element, style, context, title);
    o.controller = DeclarativeUI::GetStringAttribute("controller_comp", element, style, {}, context);
    o.zooming = flag("zooming", true);
    o.stretchWidth = flag("stretch-width", false);
    // The attribute has two forms: "vertical" or "horizontal" picks one bar, anything else is read
    // again as a boolean that switches both bars together.
    const std::string bars = DeclarativeUI::GetStringAttribute("show-scrollbar", element, style, "1", context);
    if (bars == "vertical" || bars == "horizontal") {
        o.showVertical = bars == "vertical";
        o.showHorizontal = bars == "horizontal";
    } else {
        o.showVertical = o.showHorizontal = flag("show-scrollbar", true);
    }
    o.scrollWithoutBar = flag("scroll-without-bar", true);
    o.scrollbarWidth =
        DeclarativeUI::GetIntAttribute("scrollbar-width", element, style, 0, context);
    o.buttonCombos = flag("button-combos", true);
    o.scrollXOnDrag = flag("scroll-x-on-drag", true);
    return new ZoomableComponent(title, std::move(o));
}

void ZoomableComponent::UpdateAfterChildrenLoading()
{
    SmartComponent* child = GetChild(options.attached, false, 0);
    if (!child)
        throw CException("ZoomableComponent " + GetTitle() + " : undefined attached_comp " + options.attached,
            "Norvak::JuceNorvakLib::ZoomableComponent::UpdateAfterChildrenLoading", __LINE__);
    // The index is read before the child is removed, so that the viewport can take over exactly
    // its place in the z-order.
    const int index = getIndexOfChildComponent(child);
    removeChildComponent(child);
    attached = child;
    controller = child;
    if (!options.controller.empty()) {
        // The controller is looked up inside the attached component, not beside it. Without
        // controller_comp, the attached component itself supplies the mouse events.
        controller = child->GetChild(options.controller, true, 0);
        if (!controller)
            throw CException(
                "ZoomableComponent " + GetTitle() + " : undefined controller_comp " + options.controller,
                "Norvak::JuceNorvakLib::ZoomableComponent::UpdateAfterChildrenLoading", __LINE__);
    }
    // The second argument also brings in events from components nested in the controller; the
    // destructor has to undo this registration.
    controller->addMouseListener(this, true);
    // Passing false keeps the viewport from deleting the content, which it does not own.
    viewport.setViewedComponent(attached, false);
    viewport.setVisible(true);
    addChildComponent(viewport, index);
    zoomIn = GetChild(ZOOM_IN, false, 0);
    zoomOut = GetChild(ZOOM_OUT, false, 0);
    for (SmartComponent* button : {zoomIn, zoomOut})
        if (button) {
            // The viewport went in at the child's old index and could cover the buttons, so they
            // are raised above it.
            button->toFront(false);
            button->AddSmartComponentListener(this);
        }
    // The bar's width is kept as a share of the component's width: 12 pixels at a width of 600
    // gives 0.02, which ResizeChildren turns into 18 at 900. If the width is still 0 here,
    // ResizeChildren takes the ratio later.
    if (options.scrollbarWidth > 0 && getWidth() > 0)
        scrollbarRatio = static_cast<double>(options.scrollbarWidth) / getWidth();
    ResizeChildren();
}

void ZoomableComponent::Zoom(ZoomMode mode, double factor, juce::Point<int> point)
{
    if (!attached)
        return;
    auto b = attached->getBounds();
    if (mode == kHorizontal) {
        // Moves the left edge so that the spot under the point stays put. With the content at
        // -100, the point at 300 and a factor of 1.1, the spot lies 400 into the content, so the
        // edge moves by 40 to -140 and the spot is then 440 in. The point must be in the same
        // coordinates as the content's bounds.
        const int x = static_cast<int>(b.getX() - (point.x - b.getX()) * (factor - 1.0));
        const int width = std::max(static_cast<int>(b.getWidth() * factor), getWidth());
        attached->setBounds(x, b.getY(), width, b.getHeight());
    } else {
        // The content never gets lower than this component, and any excess is split evenly above
        // and below: 300 in a height of 200 gives a top of -50.
        const int height = std::max(static_cast<int>(b.getHeight() * factor), getHeight());
        attached->setBounds(b.getX(), (getHeight() - height) / 2, b.getWidth(), height);
    }
}

void ZoomableComponent::mouseDown(const juce::MouseEvent& event)
{
    mouseDownScreen = event.getScreenPosition().toFloat();
    lastScreen = event.getScreenPosition();
    // Ctrl counts only at the press: dragZooming then stays set until mouseUp, even if the key is
    // let go during the drag. Without button combos, a plain press starts zooming too.
    if (options.zooming && (!options.buttonCombos || event.mods.isCtrlDown())) {
        // Unbounded movement lets a long zoom drag go on past the edge of the screen.
        event.source.enableUnboundedMouseMovement(true);
        dragZooming = true;
    }
}

void ZoomableComponent::mouseDrag(const juce::MouseEvent& event)
{
    const juce::Point<int> screen = event.getScreenPosition();
    if (dragZooming && attached) {
        const double dy = screen.y - lastScreen.y;
        // Converts the press point to the content's own space and adds the content's position,
        // which gives the parent coordinates Zoom expects. It is worked out again for each event
        // because the previous step moved the content.
        const juce::Point<int> anchor = attached->getLocalPoint(nullptr, mouseDownScreen.toInt()) + attached->getPosition();
        // Only the movement since the last event counts, and downwards enlarges: 10 pixels in a
        // component 200 high give a factor of 1.05. The vertical zoom divides by the content's
        // height instead, so there the content grows by about as many pixels as the mouse moved.
        if (options.buttonCombos && event.mods.isShiftDown())
            Zoom(kVertical, 1.0 + dy / std::max(1, attached->getHeight()), anchor);
        else
            Zoom(kHorizontal, 1.0 + dy / std::max(1, getHeight()), anchor);
    }
    // With button combos a drag either zooms or scrolls; without them one drag can do both, up and
    // down for the zoom and sideways for the scroll. The view position is read after the zoom,
    // which may have changed it.
    if (options.scrollXOnDrag && !event.mods.isShiftDown() && (!options.buttonCombos || !dragZooming)) {
        const auto view = viewport.getViewPosition();
        viewport.setViewPosition(view.x + lastScreen.x - screen.x, view.y);
    }
    lastScreen = screen;
}

void ZoomableComponent::mouseUp(const juce::MouseEvent& event)
{
    if (!dragZooming)
        return;
    // setScreenPosition is not a const method, so it needs a copy of the event's source. The copy
    // still stands for the same mouse, and the pointer goes back to where the drag began.
    juce::MouseInputSource source = event.source;
    source.enableUnboundedMouseMovement(false);
    source.setScreenPosition(mouseDownScreen);
    dragZooming = false;
}

void ZoomableComponent::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (options.zooming && attached && event.mods.isCtrlDown())
        attached->setBounds(0, 0, getWidth(), getHeight());
}

void ZoomableComponent::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    if (!attached)
        return;
    const juce::Point<int> at = event.getMouseDownPosition();
    // The null test keeps a null component from matching a button that does not exist.
    if (component == zoomIn && zoomIn) {
        const auto b = attached->getBounds();
        attached->setBounds(static_cast<int>(b.getX() - (at.x - b.getX()) * 0.1), b.getY(),
            std::max(static_cast<int>(b.getWidth() * 1.1), getWidth()), b.getHeight());
    } else if (component == zoomOut && zoomOut) {
        // The width still stops at this component's own. Stepping in and then out is not an exact
        // return: 1000 becomes 1100 and then 990.
        Zoom(kHorizontal, 0.9, at);
    }
}

void ZoomableComponent::ChildDraggedY(int y)
{
    // y is in the content's coordinates. The timer ticks every 20 ms and ends itself in
    // timerCallback, at the first tick if y is not near an edge.
    stopTimer();
    autoScrollY = y;
    startTimer(20);
}

void ZoomableComponent::timerCallback()
{
    const auto before = viewport.getViewPosition();
    // autoScroll wants a position within the viewport, hence the subtraction: y 495 with the view
    // at 300 is 195, inside the 10-pixel border of a viewport 200 high. The x in the middle keeps
    // the view from moving sideways.
    viewport.autoScroll(getWidth() / 2, autoScrollY - before.y, 10, 100);
    const auto after = viewport.getViewPosition();
    // No movement means that the point is away from the edges or the content's end is reached.
    // Otherwise autoScrollY moves along with the view, so the point stays near the edge and
    // scrolling goes on without a new call from the child.
    if (after == before)
        stopTimer();
    else
        autoScrollY += after.y - before.y;
}

namespace {
// Gives null for a missing or hidden component and for one that is not a SmartComponent, so
// callers need a single test.
DeclarativeUI::SmartComponent* VisibleContent(juce::Component* attached)
{
    auto* content = dynamic_cast<DeclarativeUI::SmartComponent*>(attached);
    return content && content->isVisible() ? content : nullptr;
}
} // namespace

void ZoomableComponent::RenderOpenGL(juce::Point<int> origin)
{
    OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    DeclarativeUI::SmartComponent* content = VisibleContent(attached);
    if (content && helper && !IsSnapshotMode()) {
        // The content's offset includes the current scroll position, so it has to be worked out on
        // each pass.
        const juce::Point<int> contentOrigin = origin + getLocalPoint(content, juce::Point<int>());
        if (juce::Component* target = helper->GetTarget()) {
            // Bottom-up surface pixels, as the children's viewports of the pass.
            const float scale = helper->GetScale() > 0.0f ? helper->GetScale() : 1.0f;
            const auto surface = [&](juce::Point<int> at, int w, int h) {
                const int upper = target->getHeight() - at.y;
                // Flips y and scales. With a target 400 high, scale 2, y 50 and height 30, the top
                // is 350 from the bottom, so the rectangle starts at 640 and is 60 high. Sizes are
                // differences of rounded edges, so neighbouring rectangles meet without a gap.
                const int left = juce::roundToInt(at.x * scale), lower = juce::roundToInt((upper - h) * scale);
                return juce::Rectangle<int>(left, lower, juce::roundToInt((at.x + w) * scale) - left,
                    juce::roundToInt(upper * scale) - lower);
            };
            helper->PushViewport(surface(origin + viewport.getPosition(), viewport.getWidth(), viewport.getHeight()));
            helper->PushViewport(surface(contentOrigin, content->getWidth(), content->getHeight()));
            // Content whose scissor is empty is not drawn, but both pops still have to run to
            // match the two pushes.
            const juce::Rectangle<int> top = helper->TopScissor();
            if (top.getWidth() > 0 && top.getHeight() > 0)
                content->RenderOpenGL(contentOrigin);
            helper->PopViewport();
            helper->PopViewport();
        } else {
            content->RenderOpenGL(contentOrigin);
        }
    }
    // The component's own pass comes after the content, so that what it draws, such as the
    // buttons, is not painted over.
    SmartComponent::RenderOpenGL(origin);
}

void ZoomableComponent::NewOpenGLContextCreated()
{
    SmartComponent::NewOpenGLContextCreated();
    // Hidden content is told as well, unlike in RenderOpenGL, because it may be shown later within
    // the same context.
    if (auto* content = dynamic_cast<DeclarativeUI::SmartComponent*>(attached))
        content->NewOpenGLContextCreated();
}

void ZoomableComponent::OpenGLContextClosing()
{
    SmartComponent::OpenGLContextClosing();
    if (auto* content = dynamic_cast<DeclarativeUI::SmartComponent*>(attached))
        content->OpenGLContextClosing();
}

bool ZoomableComponent::HasOpenGLContent() const
{
    const DeclarativeUI::SmartComponent* content = VisibleContent(attached);
    return SmartComponent::HasOpenGLContent() || (content && content->HasOpenGLContent());
}

void ZoomableComponent::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    const int width = getWidth(), height = getHeight();
    // Runs while the viewport has no width yet and no ratio is known; the bar thickness in force
    // at that moment sets the share kept from then on.
    if (viewport.getWidth() == 0 && width > 0 && scrollbarRatio < 0.0)
        scrollbarRatio = static_cast<double>(viewport.getScrollBarThickness()) / width;
    viewport.setBounds(0, 0, width, height);
    const int thickness = static_cast<int>(width * std::max(0.0, scrollbarRatio) + 0.5);
    if (thickness > 0 && thickness != viewport.getScrollBarThickness())
        viewport.setScrollBarThickness(thickness);
    if (options.stretchWidth && attached && attached->getHeight() > 0) {
        const double current = static_cast<double>(attached->getWidth()) / attached->getHeight();
        // A ratio that differs from the one left by the last pass means that something else, such
        // as a zoom, reshaped the content, and the new shape is adopted. The exact comparison
        // works because both values come from the same integer division.
        if (stretchRatio < 0.0 || current != lastContentRatio)
            stretchRatio = lastContentRatio = current;
        int contentWidth = width;
        // With both bars allowed, content of full width beside a visible vertical bar would
        // overflow by the bar's width and bring up the horizontal one.
        if (options.showVertical && options.showHorizontal && viewport.getVerticalScrollBar().isVisible())
            contentWidth -= viewport.getVerticalScrollBar().getWidth();
        int contentHeight = static_cast<int>(contentWidth / stretchRatio);
        // Avoids a scroll bar for a rounding difference. Content of 800 by 400 has ratio 2; at
        // width 600 it becomes 300 high, or 301 if the component is 301 high. stretchRatio stays
        // 2, so these small corrections do not add up.
        if (std::abs(contentHeight - height) <= 2)
            contentHeight = height;
        attached->setSize(contentWidth, contentHeight);
        lastContentRatio = static_cast<double>(attached->getWidth()) / std::max(1, attached->getHeight());
    }
}

} // namespace Norvak::JuceNorvakLib
