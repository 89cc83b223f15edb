/*
 * Implements a visual component that is built from an XML element and wired to others through
 * named signals and slots. The constructor registers the built-in names;
 * GetSmartComponentAttribute then reads images, position, size and colours, and it needs the JUCE
 * parent set but AddChild not yet called, because layout can refer to the child added before.
 * AddChild takes ownership and records bounds as fractions, from which resized() places the
 * children again. Mouse and visibility changes reach others as signals, listener calls or both.
 * paint() either draws the component in layers or shows a cached snapshot that stands for the
 * whole subtree.
 */
#include "SmartComponent.h"

#include "Exception.h"
#include "MethodLog.h"
#include "OpenGLRenderHelper.h"
#include "Skin/JuceText.h"
#include "Skin/NorvakImageManager.h"
#include "SubstituteConstants.h"
#include "UIBuilderUtils.h"
#include "xml_tools.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// The texts, not the constant names, are the registry keys that RegisterBuiltIns uses for the
// signals, and the SLOT_ texts below serve the slots. Changing one breaks whatever connects by the
// old text.
const std::string SmartComponent::SIGNAL_COMPONENT_CHANGED = "ComponentChanged";
const std::string SmartComponent::SIGNAL_MOUSE_DOWN = "MouseDown";
const std::string SmartComponent::SIGNAL_MOUSE_DOWN_VOID = "MouseDownVoid";
const std::string SmartComponent::SIGNAL_MOUSE_UP_VOID = "MouseUpVoid";
const std::string SmartComponent::SIGNAL_MOUSE_DOUBLE_CLICK_VOID = "MouseDoubleClickVoid";
const std::string SmartComponent::SIGNAL_IS_VISIBLE = "IsVisible";
const std::string SmartComponent::SIGNAL_IS_NOT_VISIBLE = "IsNotVisible";
const std::string SmartComponent::SIGNAL_HEIGHT_CHANGED = "HeightChanged";
const std::string SmartComponent::SIGNAL_WIDTH_CHANGED = "WidthChanged";
const std::string SmartComponent::SIGNAL_COMPONENT_DRAGGED_Y = "ComponentDraggedY";
const std::string SmartComponent::SIGNAL_TEXT_CHANGED = "TextChanged";
const std::string SmartComponent::SIGNAL_TEXT_CHANGED_VOID = "TextChangedVoid";

const std::string SmartComponent::SLOT_SET_SKIN = "SetSkin";
const std::string SmartComponent::SLOT_UPDATE_ON_COLOR_CHANGED = "UpdateOnColorChanged";
const std::string SmartComponent::SLOT_SET_TEXT = "SetText";
const std::string SmartComponent::SLOT_SET_TEXT_COLOR = "SetTextColor";
const std::string SmartComponent::SLOT_SET_BACKGROUND_COLOR = "SetBackgroundColor";
const std::string SmartComponent::SLOT_SET_BORDER_COLOR = "SetBorderColor";
const std::string SmartComponent::SLOT_OPEN_COMPONENT = "OpenComponent";
const std::string SmartComponent::SLOT_CLOSE_COMPONENT = "CloseComponent";
const std::string SmartComponent::SLOT_OPEN_COMPONENT_VOID = "OpenComponentVoid";
const std::string SmartComponent::SLOT_CLOSE_COMPONENT_VOID = "CloseComponentVoid";
const std::string SmartComponent::SLOT_OPEN_OR_CLOSE_VOID = "OpenOrCloseVoid";
const std::string SmartComponent::SLOT_OPEN_OR_CLOSE = "OpenOrClose";
const std::string SmartComponent::SLOT_CLOSE_OR_OPEN = "CloseOrOpen";
const std::string SmartComponent::SLOT_SET_HEIGHT = "SetHeight";
const std::string SmartComponent::SLOT_SET_WIDTH = "SetWidth";
const std::string SmartComponent::SLOT_SIMULATE_MOUSE_DOWN = "SimulateMouseDown";
const std::string SmartComponent::SLOT_SET_ENABLED = "SetEnabled";
const std::string SmartComponent::SLOT_SET_DISABLED = "SetDisabled";

const std::string SmartComponent::ELEMENT_SMARTCOMPONENT = "smartcomponent";
const std::string SmartComponent::ELEMENT_LABEL = "label";
const std::string SmartComponent::ELEMENT_TOOLBAR_PRESET = "toolbar_preset";
const std::string SmartComponent::ELEMENT_GRAPHICS = "graphics";
const std::string SmartComponent::ELEMENT_DRAWABLE = "drawable";
const std::string SmartComponent::ELEMENT_LINE = "line";
const std::string SmartComponent::ELEMENT_DRAWABLE_IMAGE = "drawable-image";

const std::string SmartComponent::ATTR_X = "x";
const std::string SmartComponent::ATTR_Y = "y";
const std::string SmartComponent::ATTR_W = "w";
const std::string SmartComponent::ATTR_H = "h";
const std::string SmartComponent::ATTR_OFFSET_X = "offset-x";
const std::string SmartComponent::ATTR_OFFSET_Y = "offset-y";
const std::string SmartComponent::ATTR_BG_IMAGE = "bg-image";
const std::string SmartComponent::ATTR_BG_IMAGE_HOVER = "bg-image-hover";
const std::string SmartComponent::ATTR_FG_COLOR = "fg-color";
const std::string SmartComponent::ATTR_HOVER_COLOR = "hover-color";
const std::string SmartComponent::ATTR_DISABLE = "disable";
const std::string SmartComponent::ATTR_DISABLE_COLOR = "disable-color";
const std::string SmartComponent::ATTR_TEXT_DISABLE_COLOR = "text-disable-color";
const std::string SmartComponent::ATTR_BG_GRADIENT = "bg-gradient";
const std::string SmartComponent::ATTR_FG_GRADIENT = "fg-gradient";
const std::string SmartComponent::ATTR_URL = "url";
const std::string SmartComponent::ATTR_TOOLTIP = "tooltip";
const std::string SmartComponent::ATTR_CHECK_BOUNDS = "check-bounds";
const std::string SmartComponent::ATTR_SHOULD_SAVE_BOUNDS = "should-save-bounds";
const std::string SmartComponent::ATTR_ALPHA_HIT_TEST = "alpha-hit-test";
const std::string SmartComponent::ATTR_ALPHA_HIT_TEST_THRESHOLD = "alpha-hit-test-threshold";
const std::string SmartComponent::ATTR_INTERCEPT_MOUSE = "intercept-mouse";
const std::string SmartComponent::ATTR_ALLOW_CLICK_ON_CHILDREN = "allow-click-on-children";
const std::string SmartComponent::ATTR_HIDE = "hide";
const std::string SmartComponent::ATTR_HIDE_IF_HOSTED = "hide-if-hosted";
const std::string SmartComponent::ATTR_DISABLE_IF_HOSTED = "disable-if-hosted";
const std::string SmartComponent::ATTR_DROPSHADOW = "dropshadow";
const std::string SmartComponent::ATTR_IS_RESIZING = "is-resizing";
const std::string SmartComponent::ATTR_SAVE_BUFFER_TO_IMAGE = "save-buffer-to-image";
const std::string SmartComponent::ATTR_IS_OPAQUE = "is-opaque";
const std::string SmartComponent::ATTR_SCALE = "scale";
const std::string SmartComponent::ATTR_PREDEFINED_STYLE = "predefined-style";
const std::string SmartComponent::ATTR_TITLE = "title";

// Keys that GetSmartComponentAttribute writes into the context's numeric constants: the parent's
// width and height, then the left, right, top and bottom edges of the previous child. FILL is the
// space left in the parent, first across and later down.
const std::string SmartComponent::MACRO_PW = "PW";
const std::string SmartComponent::MACRO_PH = "PH";
const std::string SmartComponent::MACRO_PXB = "PXB";
const std::string SmartComponent::MACRO_PXE = "PXE";
const std::string SmartComponent::MACRO_PYB = "PYB";
const std::string SmartComponent::MACRO_PYE = "PYE";
const std::string SmartComponent::MACRO_FILL = "FILL";

namespace {

// A colour text of a slot; a text that does not parse gives none.
Argb SlotColour(const std::string& text)
{
    // Slots run inside a signal's emission, so an exception for a bad colour text is stopped here
    // instead of passing through the emitter.
    try {
        return StringToColour(text);
    } catch (const std::exception&) {
        return kColourNone;
    }
}

// W * fraction + 0.5 truncated toward zero, kept inside the int range.
int PlaceFraction(int size, double fraction)
{
    // Adding 0.5 rounds a positive value to the nearest pixel: 200 * 0.3333 + 0.5 is 67.16 and
    // gives 67. The negated comparisons are also true for NaN, so no value outside the int range,
    // nor NaN, reaches the cast.
    const double value = size * fraction + 0.5;
    if (!(value > static_cast<double>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(value < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

std::string Fixed(double value)
{
    // Six decimals, so 12.5 reads "12.500000". snprintf cuts a longer number to the buffer, which
    // is enough for the error messages it is used in.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

} // namespace

// The title serves as JUCE name, drawable name and lookup title alike. Built-in names are
// registered here, before a derived constructor body runs, and a registry keeps the first entry of
// a name, so a derived class cannot replace a built-in by registering it again.
SmartComponent::SmartComponent(const std::string& componentTitle)
    : juce::Component(ToJuceString(componentTitle)), ADrawable(componentTitle),
      hoverColour(AColour::GetInstance()->GetColour("sc-hover")), title(componentTitle)
{
    // Hover repainting starts off; GetSmartComponentAttribute turns it on when the hover colour is
    // not fully transparent.
    setRepaintsOnMouseActivity(false);
    RegisterBuiltIns();
}

SmartComponent::~SmartComponent()
{
    // Listeners hear of the deletion while the children and signals still exist. A derived class's
    // own part is already destroyed by then, so a listener may use the pointer only as a
    // SmartComponent. The list is cleared next, so nothing later in the teardown calls back.
    ForEachListener([this](ISmartComponentListener* l) { l->onSmartComponentDeleted(this); });
    listeners.clear();
    // Children go before this component's own parts: their listeners may still ask
    // about their parent while they are told of their deletion.
    lastChildName.clear();
    children.clear();
}

void SmartComponent::RegisterBuiltIns()
{
    // The registry stores the addresses of these member signals, and the slot lambdas below
    // capture this. A connection holds its own copy of the lambda, so a connection from another
    // object's signal must be cut before this component is destroyed.
    RegisterSignal(SIGNAL_COMPONENT_CHANGED, &componentChanged);
    RegisterSignal(SIGNAL_MOUSE_DOWN, &mouseDownSignal);
    RegisterSignal(SIGNAL_MOUSE_DOWN_VOID, &mouseDownVoid);
    RegisterSignal(SIGNAL_MOUSE_UP_VOID, &mouseUpVoid);
    RegisterSignal(SIGNAL_MOUSE_DOUBLE_CLICK_VOID, &mouseDoubleClickVoid);
    RegisterSignal(SIGNAL_IS_VISIBLE, &isVisibleSignal);
    RegisterSignal(SIGNAL_IS_NOT_VISIBLE, &isNotVisibleSignal);
    RegisterSignal(SIGNAL_HEIGHT_CHANGED, &heightChanged);
    RegisterSignal(SIGNAL_WIDTH_CHANGED, &widthChanged);
    RegisterSignal(SIGNAL_COMPONENT_DRAGGED_Y, &componentDraggedY);
    RegisterSignal(SIGNAL_TEXT_CHANGED, &textChanged);
    RegisterSignal(SIGNAL_TEXT_CHANGED_VOID, &textChangedVoid);

    using Text = void(const std::string&);
    RegisterSlot<Text>(SLOT_SET_SKIN, [this](const std::string& s) { SetSkin(s); });
    RegisterSlot<void()>(SLOT_UPDATE_ON_COLOR_CHANGED, [this] { UpdateOnColorChanged(); });
    // SetText only stores the text and emits, so the slot adds the repaint; the colour slots do
    // the same after storing their colour.
    RegisterSlot<Text>(SLOT_SET_TEXT, [this](const std::string& s) {
        SetText(s);
        repaint();
    });
    RegisterSlot<Text>(SLOT_SET_TEXT_COLOR, [this](const std::string& s) {
        SetTextColour(SlotColour(s));
        repaint();
    });
    RegisterSlot<Text>(SLOT_SET_BACKGROUND_COLOR, [this](const std::string& s) {
        backgroundColour = SlotColour(s);
        repaint();
    });
    RegisterSlot<Text>(SLOT_SET_BORDER_COLOR, [this](const std::string& s) {
        borderColour = SlotColour(s);
        repaint();
    });
    RegisterSlot<Text>(SLOT_OPEN_COMPONENT, [this](const std::string& s) { OpenComponent(s); });
    RegisterSlot<Text>(SLOT_CLOSE_COMPONENT, [this](const std::string& s) { CloseComponent(s); });
    RegisterSlot<void()>(SLOT_OPEN_COMPONENT_VOID, [this] { OpenComponent({}); });
    RegisterSlot<void()>(SLOT_CLOSE_COMPONENT_VOID, [this] { CloseComponent({}); });
    // A toggle: a visible component passes 1 and is closed, a hidden one passes 0 and is opened.
    // isVisible() is the component's own flag, so hidden parents do not count.
    RegisterSlot<void()>(SLOT_OPEN_OR_CLOSE_VOID, [this] { CloseOrOpen(isVisible() ? 1 : 0); });
    RegisterSlot<void(int)>(SLOT_OPEN_OR_CLOSE, [this](int v) { OpenOrClose(v); });
    RegisterSlot<void(int)>(SLOT_CLOSE_OR_OPEN, [this](int v) { CloseOrOpen(v); });
    RegisterSlot<void(int)>(SLOT_SET_HEIGHT, [this](int v) { SetHeight(v); });
    RegisterSlot<void(int)>(SLOT_SET_WIDTH, [this](int v) { SetWidth(v); });
    // Builds a single left-over-free press at position 0,0 with this component as both target and
    // origin, and passes it to mouseDown. No mouseUp follows, so listeners get a click from it
    // only when clickOnMouseDown is set.
    RegisterSlot<void()>(SLOT_SIMULATE_MOUSE_DOWN, [this] {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent event(source, {}, {}, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, this, this,
            juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
        mouseDown(event);
    });
    RegisterSlot<void(int)>(SLOT_SET_ENABLED, [this](int v) { setEnabled(v > 0); });
    // The mirror of SetEnabled: 0 gives 1 and enables, 1 gives 0 and disables, 2 gives -1 and
    // disables as well.
    RegisterSlot<void(int)>(SLOT_SET_DISABLED, [this](int v) { setEnabled((1 - v) > 0); });
}

void SmartComponent::SetText(const std::string& newText)
{
    // Setting the same text emits nothing. Because the new text is also stored before the signals
    // go out, two components that pass their text to each other stop after one round instead of
    // calling each other endlessly.
    if (newText == text)
        return;
    text = newText;
    textChanged(text);
    textChangedVoid();
}

// ---- child list -------------------------------------------------------------

void SmartComponent::AddChild(SmartComponent* child)
{
    // Takes ownership of the child but does not make it a JUCE child. The title is copied now, and
    // lookups compare against this copy.
    ChildEntry entry;
    entry.title = child->GetTitle();
    entry.child.reset(child);
    const int W = getWidth(), H = getHeight();
    if (W > 0 && H > 0) {
        // Fractions come from the bounds at this moment, so the child must be placed first. A
        // child at x 50 with width 100 in a parent 200 wide stores 0.25 and 0.5; at a parent width
        // of 300 it moves to 75 and becomes 150 wide.
        entry.fx = static_cast<float>(child->getX()) / static_cast<float>(W);
        entry.fy = static_cast<float>(child->getY()) / static_cast<float>(H);
        entry.fw = static_cast<float>(child->getWidth()) / static_cast<float>(W);
        entry.fh = static_cast<float>(child->getHeight()) / static_cast<float>(H);
        entry.hasFractions = true;
    } else {
        // A parent without size would mean dividing by zero, so no fractions are taken, and
        // ResizeChildren passes over entries that lack them.
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent::AddChild",
            "Component ", title, " has no size (w:", W, ",h:", H, "): child ", entry.title,
            " keeps its bounds when the component is resized");
    }
    // Read before the entry is moved from. This name is what GetPreviousChild looks up, so it
    // decides which component the next one is laid out against.
    lastChildName = entry.title;
    children.push_back(std::move(entry));
}

SmartComponent* SmartComponent::GetChild(const std::string& childTitle, bool recursive, int depth) const
{
    // Direct children are compared before the search goes deeper, so a direct child wins over a
    // deeper one of the same title, and among equals the one added first is found. The pointer
    // stays owned by its list.
    for (const auto& entry : children)
        if (entry.title == childTitle)
            return entry.child.get();
    if (recursive)
        for (const auto& entry : children)
            if (SmartComponent* found = entry.child->GetChild(childTitle, true, depth + 1))
                return found;
    // The depth is passed down so that only the outermost call logs a miss, not each branch
    // searched in vain.
    if (depth == 0)
        CLog::Log("gui", CLog::eInfo, "Child ", childTitle, " not found for component ", title,
            " - recursive search : ", recursive ? 1 : 0);
    return nullptr;
}

SmartComponent* SmartComponent::RemoveChild(const std::string& childTitle)
{
    for (auto it = children.begin(); it != children.end(); ++it)
        if (it->title == childTitle) {
            // Ownership passes to the caller. The pointer is released before the erase, which
            // would otherwise delete the child. Null means that no direct child has the title;
            // deeper levels are not searched.
            SmartComponent* child = it->child.release();
            children.erase(it);
            return child;
        }
    return nullptr;
}

void SmartComponent::ClearChildren() { children.clear(); }

void SmartComponent::SetChildRelativeBounds(SmartComponent* child, int x, int y, int w, int h)
{
    // Measures against the stored parent size, not against getWidth() and getHeight(). The child
    // does not move now; the new fractions take effect at the next ResizeChildren. A component
    // that is not in the list changes nothing.
    const int W = parentWidth, H = parentHeight;
    if (W <= 0 || H <= 0) {
        NORVAK_METHOD_LOG("gui", CLog::eError,
            "Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent::SetChildRelativeBounds", "Component ", title,
            " has no size (w:", W, ",h:", H, "): the fractions of its child are kept");
        return;
    }
    for (auto& entry : children)
        if (entry.child.get() == child) {
            entry.fx = static_cast<float>(x) / static_cast<float>(W);
            entry.fy = static_cast<float>(y) / static_cast<float>(H);
            entry.fw = static_cast<float>(w) / static_cast<float>(W);
            entry.fh = static_cast<float>(h) / static_cast<float>(H);
            entry.hasFractions = true;
        }
}

void SmartComponent::ResizeDrawables()
{
    // The component is itself a drawable whose reference area is its own size, just as it is for
    // the drawables it holds, so both get the same numbers.
    SetParentSize(getWidth(), getHeight());
    for (auto& drawable : drawables)
        drawable->SetParentSize(getWidth(), getHeight());
}

void SmartComponent::ResizeChildren()
{
    // Bounds are computed from the stored fractions, not from the children's present bounds, so
    // rounding does not add up over many resizes. Setting a child's bounds runs that child's own
    // resized() if its size changes, which carries the layout down the tree.
    const int W = getWidth(), H = getHeight();
    for (auto& entry : children)
        if (entry.hasFractions && entry.child->relativeResize)
            entry.child->setBounds(PlaceFraction(W, entry.fx), PlaceFraction(H, entry.fy), PlaceFraction(W, entry.fw),
                PlaceFraction(H, entry.fh));
    ResizeDrawables();
    // Emitted after children and drawables are in place, so a connected slot sees the finished
    // layout. Both signals go out even if only one dimension changed.
    heightChanged(H);
    widthChanged(W);
}

void SmartComponent::resized()
{
    ResizeChildren();
    ForEachListener([this](ISmartComponentListener* l) { l->onSmartComponentResized(this); });
}

void SmartComponent::moved()
{
    ForEachListener([this](ISmartComponentListener* l) { l->onSmartComponentMoved(this); });
}

SmartComponent* SmartComponent::GetPreviousChild(const SmartComponent* component)
{
    // "Previous" means the child most recently passed to AddChild. The component being laid out
    // must therefore not be in the list yet, or it would be measured against itself. The result is
    // null when no child has the stored name.
    return component->GetChild(component->GetLastChildName(), false, 0);
}

// ---- listeners and events ---------------------------------------------------

void SmartComponent::AddSmartComponentListener(ISmartComponentListener* listener)
{
    // The listener is kept as a plain pointer, so it must be removed before it is destroyed.
    CLog::Log("gui", CLog::eDebug, "Add Listeners for widget ", title, " : ", listener->GetListenerTitle());
    listeners.insert(listener);
}

void SmartComponent::RemoveSmartComponentListener(ISmartComponentListener* listener)
{
    // The title is asked for only when the listener was registered; removing an unknown one does
    // nothing. The listener must still be alive here, because its title is read for the log.
    if (listeners.erase(listener))
        CLog::Log("gui", CLog::eDebug, "Remove Listeners for widget ", title, " : ", listener->GetListenerTitle());
}

void SmartComponent::mouseDown(const juce::MouseEvent& event)
{
    // The signals go out before the enabled test, so connected slots hear a press on a disabled
    // component too, while the URL and the listeners are reserved for an enabled one.
    mouseDownSignal(title);
    mouseDownVoid();
    // Bit 0 of debugFlags is the debug switch: it raises these lines from info to notice and also
    // turns on the outlines and the window title text elsewhere.
    CLog::Log("gui_event", (debugFlags & 1) ? CLog::eNotice : CLog::eInfo, "Down ",
        GetDebugDescription(event.x, event.y), " on component ", title);
    if (!IsEffectivelyEnabled())
        return;
    if (!url.empty())
        juce::URL(ToJuceString(url)).launchInDefaultBrowser();
    // The click is sent either here or in mouseUp, depending on clickOnMouseDown, so one press and
    // release gives one click. It comes before the mouse-down call.
    if (clickOnMouseDown)
        ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentClicked(this, event); });
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseDown(this, event); });
}

void SmartComponent::mouseUp(const juce::MouseEvent& event)
{
    mouseUpVoid();
    CLog::Log("gui_event", CLog::eInfo, "Up ", GetDebugDescription(event.x, event.y), " on component ", title);
    if (!IsEffectivelyEnabled())
        return;
    if (!clickOnMouseDown)
        ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentClicked(this, event); });
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseUp(this, event); });
}

void SmartComponent::mouseMove(const juce::MouseEvent& event)
{
    const std::string description = GetDebugDescription(event.x, event.y);
    CLog::Log("gui_event", CLog::eInfo, "Move ", description, " on component ", title);
    if (IsEffectivelyEnabled())
        ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseMove(this, event); });
    // In debug mode the window's name follows the pointer, so positions and sizes can be read off
    // while moving over the interface.
    if ((debugFlags & 1) && getTopLevelComponent())
        getTopLevelComponent()->setName(ToJuceString(description));
}

void SmartComponent::mouseDrag(const juce::MouseEvent& event)
{
    CLog::Log("gui_event", CLog::eInfo, "Drag ", GetDebugDescription(event.x, event.y), " on component ", title);
    if (IsEffectivelyEnabled())
        ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseDrag(this, event); });
    // The y value is relative to this component, so it turns negative above the top edge and
    // exceeds the height below the bottom one. It is emitted for a disabled component as well.
    componentDraggedY(event.y);
}

void SmartComponent::mouseEnter(const juce::MouseEvent& event)
{
    // Set before the listeners are called, so IsHovered() already answers true inside their
    // callbacks.
    mouseInside = true;
    CLog::Log("gui_event", CLog::eInfo, "Enter ", GetDebugDescription(event.x, event.y), " on component ", title);
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseEnter(this, event); });
    // The top byte of the colour is its alpha. With 0x00FFFFFF the hover colour would be
    // invisible, so the repaint is saved.
    if ((hoverColour >> 24) != 0)
        repaint();
}

void SmartComponent::mouseExit(const juce::MouseEvent& event)
{
    mouseInside = false;
    CLog::Log("gui_event", CLog::eInfo, "Exit ", GetDebugDescription(event.x, event.y), " on component ", title);
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseExit(this, event); });
    if ((hoverColour >> 24) != 0)
        repaint();
}

void SmartComponent::mouseDoubleClick(const juce::MouseEvent& event)
{
    mouseDoubleClickVoid();
    CLog::Log("gui_event", CLog::eInfo, "Double Click ", GetDebugDescription(event.x, event.y), " on component ",
        title);
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentDoubleClicked(this, event); });
}

// forcedHover keeps the hover look on without a mouse; otherwise the tracked flag or JUCE's own
// answer decides. The false argument leaves out the case where the mouse is over a child.
bool SmartComponent::IsHovered() const { return forcedHover || mouseInside || isMouseOver(false); }

// ---- visibility -------------------------------------------------------------

void SmartComponent::setVisible(bool shouldBeVisible)
{
    // Stored before the listeners are asked, so it keeps the last wish even when the change is
    // refused.
    visibilityRequested = shouldBeVisible;
    bool allowed = true;
    ForEachListener([&](ISmartComponentListener* l) {
        // The call stands before "&& allowed" so that a refusal does not keep the remaining
        // listeners from being asked. One refusal is enough to stop the change.
        allowed = l->onSmartComponentVisibilityChanging(this, shouldBeVisible) && allowed;
    });
    if (!allowed)
        return;
    juce::Component::setVisible(shouldBeVisible);
    // Passes on isShowing(), not the argument: a component made visible under a hidden parent is
    // still not on screen, and listeners are told so.
    NotifyVisibility(isShowing());
    // JUCE calls visibilityChanged() on the component whose own flag changed, not on its children,
    // so they are told here.
    for (auto& entry : children)
        entry.child->visibilityChanged();
}

void SmartComponent::NotifyVisibility(bool showing)
{
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentVisibilityChanged(this, showing); });
    // A hidden child does not appear or disappear with its parent, so the walk skips it and what
    // lies below it.
    for (auto& entry : children)
        if (entry.child->isVisible())
            entry.child->NotifyVisibility(showing);
}

void SmartComponent::OpenComponent(const std::string&)
{
    // The qualified call uses this class's version even if a derived class overrides setVisible.
    // The text argument is ignored and exists to match the slot's signature. The signal goes out
    // after each call, whatever the listeners answered.
    SmartComponent::setVisible(true);
    isVisibleSignal();
}

void SmartComponent::CloseComponent(const std::string&)
{
    SmartComponent::setVisible(false);
    isNotVisibleSignal();
}

void SmartComponent::OpenOrClose(int value)
{
    if (value > 0)
        OpenComponent({});
    else
        CloseComponent({});
}

void SmartComponent::CloseOrOpen(int value)
{
    if (value > 0)
        CloseComponent({});
    else
        OpenComponent({});
}

void SmartComponent::SetUrl(const std::string& newUrl)
{
    url = newUrl;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

// ---- painting ---------------------------------------------------------------

void SmartComponent::paint(juce::Graphics& g)
{
    // JUCE paints a parent before its children, so the parent's flags are up to date here and the
    // state passes down one level at a time during a single paint run.
    if (const auto* parent = dynamic_cast<const SmartComponent*>(getParentComponent()))
        ancestorInSnapshotMode = parent->snapshotMode || parent->ancestorInSnapshotMode;
    if (snapshotMode) {
        // Without an OpenGL frame to take it first (software painting, or no OpenGL
        // widget shown), the snapshot is taken here.
        if (snapshotRefreshPending || !cachedSnapshot.isValid()) {
            // RefreshOpenGLSnapshot takes a picture only while this flag is set, so it must also
            // be raised when the image is merely missing.
            snapshotRefreshPending = true;
            SmartComponent::RefreshOpenGLSnapshot();
        }
        if (cachedSnapshot.isValid())
            g.drawImage(cachedSnapshot, 0, 0, getWidth(), getHeight(), 0, 0, cachedSnapshot.getWidth(),
                cachedSnapshot.getHeight());
        return;
    }
    // The ancestor's snapshot already contains this component; drawing it again would paint it
    // twice.
    if (ancestorInSnapshotMode)
        return;
    // Outside snapshot mode the picture would go stale, so it is dropped and its memory released.
    cachedSnapshot = {};
    PaintSmartComponent(g);
}

void SmartComponent::paintOverChildren(juce::Graphics& g)
{
    // The snapshot was taken with the mode switched off, so it already includes this overlay.
    if (!snapshotMode)
        PaintOverSmartComponent(g);
}

void SmartComponent::CreatePaintBuffer()
{
    // The Graphics object draws into the image, so it must go before the image is replaced. At
    // least one pixel each way is asked for, since an image needs a size above zero. The buffer
    // does not follow later resizes; PaintSmartComponent stretches it to the component.
    paintBufferGraphics.reset();
    paintBuffer = std::make_unique<juce::Image>(juce::Image::ARGB, std::max(1, getWidth()), std::max(1, getHeight()), true);
    paintBufferGraphics = std::make_unique<juce::Graphics>(*paintBuffer);
}

void SmartComponent::DeletePaintBuffer()
{
    paintBufferGraphics.reset();
    paintBuffer.reset();
}

void SmartComponent::SetSnapshotMode(bool on)
{
    snapshotMode = on;
    // Raised on each call, so switching the mode on again asks for a new picture instead of
    // reusing the old one.
    snapshotRefreshPending = true;
    repaint();
}

void SmartComponent::RefreshOpenGLSnapshot()
{
    if (snapshotMode && snapshotRefreshPending) {
        // The mode must be off while the picture is taken. Otherwise paint() would see a pending
        // snapshot and start another one, without end, and the children would draw nothing because
        // an ancestor is in snapshot mode.
        snapshotMode = false;
        cachedSnapshot = CreateSnapshot();
        snapshotMode = true;
        snapshotRefreshPending = false;
        // The picture covers the whole subtree, so the children are not visited. Without a pending
        // snapshot here, the loop below looks for one among the visible children.
        return;
    }
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i)); child && child->isVisible())
            child->RefreshOpenGLSnapshot();
}

namespace {
float MainDisplayScale()
{
    // There may be no primary display; a scale of 1 then keeps snapshots at component size.
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display ? static_cast<float>(display->scale) : 1.0f;
}
} // namespace

juce::Image SmartComponent::CreateSnapshot()
{
    // The image is made in physical pixels: at a display scale of 2, a component of 100 by 50
    // gives 200 by 100.
    juce::Image image = createComponentSnapshot(getLocalBounds(), true, MainDisplayScale());
    // OpenGL content is added separately, which requires a context that is current on the calling
    // thread.
    if (renderHelper && juce::OpenGLContext::getCurrentContext()) RenderOpenGLToImage(*this, image, getLocalBounds());
    return image;
}

void SmartComponent::SnapshotToImage(juce::Image& image, juce::Rectangle<int> area)
{
    // Converts the area from component units to image pixels, rounding outward and clipping to the
    // image. At scale 1.5 the area 1,1 with size 3,3 covers 1.5 to 6 and becomes 1,1 with size
    // 5,5. An area outside the image leaves it untouched.
    const float scale = MainDisplayScale();
    const juce::Rectangle<int> target = (area.toFloat() * scale).getSmallestIntegerContainer().getIntersection(image.getBounds());
    if (target.isEmpty())
        return;
    // Old pixels are wiped first, because translucent parts would otherwise blend with the
    // previous picture.
    image.clear(target);
    juce::Graphics g(image);
    // The clip is in pixels and so must be set before the scale is added. From then on painting
    // uses component units, and pixels outside the area keep their content.
    g.reduceClipRegion(target);
    g.addTransform(juce::AffineTransform::scale(scale));
    paintEntireComponent(g, true);
    if (renderHelper && juce::OpenGLContext::getCurrentContext()) RenderOpenGLToImage(*this, image, area);
}

void SmartComponent::PaintSmartComponent(juce::Graphics& g)
{
    // A paint buffer replaces all the layers below and is stretched to the current size.
    if (paintBuffer) {
        g.drawImage(*paintBuffer, 0, 0, getWidth(), getHeight(), 0, 0, paintBuffer->getWidth(), paintBuffer->getHeight());
        return;
    }
    const bool enabled = isEnabled();
    // A disabled component gets no hover colour. The layers that follow go from back to front:
    // background, image, border, debug marks, text, drawables and foreground.
    const bool hovered = enabled && IsHovered();
    PaintBackground(g, isMouseButtonDown(), hovered, hovered ? hoverColour : kColourNone, backgroundGradient);

    const std::string background = GetBackgroundImagePath();
    const juce::Rectangle<float> area(0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (!background.empty() && NorvakImageManager::IsSvgPath(background)) {
        if (const juce::Drawable* drawable = NorvakImageManager::Instance()->GetDrawable(background)) {
            // Black shows in the text colour; the image manager's drawable is shared,
            // so a copy takes the colour.
            const std::unique_ptr<juce::Drawable> recoloured = drawable->createCopy();
            recoloured->replaceColour(juce::Colours::black, juce::Colour(textColour));
            recoloured->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
        }
    } else if (!background.empty()) {
        // The hover image is optional; if it is absent or invalid the plain one is drawn. Unlike
        // the SVG case, the picture is stretched to the whole area without keeping its
        // proportions.
        juce::Image* image = IsHovered() ? GetImage(ATTR_BG_IMAGE_HOVER) : nullptr;
        if (!image || !image->isValid())
            image = GetImage(ATTR_BG_IMAGE);
        if (image && image->isValid())
            g.drawImage(*image, area, juce::RectanglePlacement::stretchToFit);
    }
    // The thickness is a fraction of the width: 200 wide with relWidth 1 and thickness 0.01 gives
    // 2. The lower limit of 0.1 keeps a border on very small components.
    if (border)
        PaintBorder(g, borderColour, std::max(0.1f, getWidth() * relWidth * borderThickness), OwnArea());
    if ((debugFlags & 1) && title != "RootWindow") {
        g.drawRect(area, 1.0f);
        g.drawText(ToJuceString(title), area, juce::Justification::centred, false);
    }
    PaintText(g);
    // Drawn in list order, so a later drawable covers an earlier one.
    for (auto& drawable : drawables)
        drawable->Paint(g);
    // Lies over this component's own text and drawables but under its child components, which JUCE
    // paints afterwards.
    if (foregroundColour != kColourNone)
        PaintBackground(g, isMouseButtonDown(), IsHovered(), foregroundColour, foregroundGradient);
}

void SmartComponent::PaintOverSmartComponent(juce::Graphics& g)
{
    if (!moverHighlight)
        return;
    // A red fill at about 30 percent opacity (0x4C is 76 of 255) with an opaque red border. It
    // runs after the children are painted, so it covers them too.
    PaintBackground(g, false, false, 0x4CFF0000u, false);
    PaintBorder(g, 0xFFFF0000u, 1.0f, OwnArea());
}

// ---- skin, size and images --------------------------------------------------

void SmartComponent::SetSkin(const std::string& skin)
{
    // The image manager is shared, so the skin changes for its other users as well; the test
    // avoids setting the same skin again. Colours are refreshed either way, because this component
    // may still show those of an earlier skin.
    NorvakImageManager* manager = NorvakImageManager::Instance();
    if (manager->GetSkin() != skin)
        manager->SetSkin(skin);
    RefreshColours();
    repaint();
}

void SmartComponent::RefreshColours()
{
    const std::string skin = NorvakImageManager::Instance()->GetSkin();
    // A skin the description never defined leaves the colours as they are.
    const bool known = AColour::GetInstance()->HasSkin(skin);
    // Only a text colour given by style name is looked up again; one set directly has no style to
    // follow.
    if (known && !textColourStyle.empty())
        SetTextColour(AColour::GetInstance()->GetColour(skin, textColourStyle));
    if (known)
        for (auto& drawable : drawables)
            drawable->RefreshColour(skin);
    // Children are visited even for an unknown skin, since each makes the same test for itself.
    for (auto& entry : children)
        entry.child->RefreshColours();
    repaint();
}

void SmartComponent::SetSize(const std::string&, const std::string& folder)
{
    // Switches the shared manager to another image size folder. The component's own bounds do not
    // change.
    NorvakImageManager* manager = NorvakImageManager::Instance();
    if (manager->GetSize() != folder)
        manager->SetSize(folder);
    repaint();
}

bool SmartComponent::SetImage(const std::string& key, const std::string& path, bool warn)
{
    if (path.empty())
        return false;
    std::string resolved;
    NorvakImageManager* manager = NorvakImageManager::Instance();
    // False means that the path is empty or does not resolve; an image already stored under the
    // key then stays.
    if (!manager->ResolveImagePath(path, resolved, false, warn))
        return false;
    // A known key has its path replaced. A new key is stored only if the manager finds a path for
    // the resolved name, yet the answer is true in both cases, so true does not prove that
    // GetImage will return something.
    for (auto& entry : images)
        if (entry.first == key) {
            entry.second = resolved;
            return true;
        }
    if (!manager->ResolvePath(resolved).empty())
        images.emplace_back(key, resolved);
    return true;
}

juce::Image* SmartComponent::GetImage(const std::string& key)
{
    for (const auto& entry : images)
        if (entry.first == key) {
            // Loads the image on first use or after the manager has dropped it; the second lookup
            // fetches what the reload brought in. The image belongs to the manager, and callers
            // must be ready for null or an invalid image.
            NorvakImageManager* manager = NorvakImageManager::Instance();
            if (!manager->FindImage(entry.second))
                manager->ReloadImage(entry.second);
            return manager->FindImage(entry.second);
        }
    return nullptr;
}

bool SmartComponent::GetImageSize(const std::string& key, int& width, int& height) const
{
    // The size comes from the file behind the stored name, not from a loaded image. An unknown key
    // returns false and leaves width and height as they were.
    for (const auto& entry : images)
        if (entry.first == key)
            return NorvakImageManager::ReadImageFileSize(NorvakImageManager::Instance()->ResolvePath(entry.second), width,
                height);
    return false;
}

bool SmartComponent::SetImageStrip(const std::string& key, const std::string& path, int frameCount)
{
    std::string resolved;
    NorvakImageManager* manager = NorvakImageManager::Instance();
    if (!manager->ResolveImagePath(path, resolved, true, true))
        return false;
    for (const auto& entry : images)
        if (entry.first == key) {
            manager->ReloadImageStrip(entry.second);
            return true;
        }
    manager->ReloadImageStrip(resolved);
    // Frames count from 1, so asking for number frameCount tests whether the last frame is there.
    if (manager->GetImageStrip(resolved, frameCount).isValid()) {
        images.emplace_back(key, resolved);
        return true;
    }
    // One image of stacked frames: written out as frame files for the next call.
    manager->ReloadImage(resolved);
    const juce::Image* whole = manager->FindImage(resolved);
    if (!whole || !whole->isValid() || frameCount <= 0)
        return true;
    // Whole-number division: 640 rows in 64 frames give 10 each, and with 645 rows the last 5 are
    // left out. Fewer rows than frames would give height 0, which is refused below.
    const int frameHeight = whole->getHeight() / frameCount;
    if (frameHeight <= 0) {
        CLog::Log("gui", CLog::eError, "Image strip ", resolved, " is lower than its ", frameCount, " frames");
        return true;
    }
    const std::string file = manager->ResolvePath(resolved);
    const std::string stem = file.substr(0, file.size() - NorvakImageManager::GetFileExtension(file).size());
    juce::PNGImageFormat png;
    for (int i = 1; i <= frameCount; ++i) {
        // Frame i starts at frameHeight * (i - 1), so with a height of 10 frame 3 begins at row
        // 20. The file number is i itself.
        const juce::Image frame = whole->getClippedImage({0, frameHeight * (i - 1), whole->getWidth(), frameHeight});
        const juce::File out(ToJuceString(stem + std::to_string(i) + ".png"));
        // A FileOutputStream appends to a file that exists, so an old frame must be deleted first.
        out.deleteFile();
        juce::FileOutputStream stream(out);
        if (!stream.openedOk() || !png.writeImageToStream(frame, stream))
            CLog::Log("gui", CLog::eError, "Cannot write image strip frame ", out.getFullPathName().toStdString());
    }
    return true;
}

juce::Image SmartComponent::GetImageStrip(const std::string& key, int frame) const
{
    for (const auto& entry : images)
        if (entry.first == key)
            return NorvakImageManager::Instance()->GetImageStrip(entry.second, frame);
    return {};
}

std::string SmartComponent::GetBackgroundImagePath() const
{
    for (const auto& entry : images)
        if (entry.first == ATTR_BG_IMAGE)
            return entry.second;
    return {};
}

void SmartComponent::RemoveBackgroundImage()
{
    // Only the plain image is removed. A hover image may stay in the list but is no longer drawn,
    // because PaintSmartComponent first needs a plain background path.
    for (auto it = images.begin(); it != images.end(); ++it)
        if (it->first == ATTR_BG_IMAGE) {
            images.erase(it);
            return;
        }
}

void SmartComponent::ResizeToImage(const std::string& key)
{
    int w = 0, h = 0;
    if (!GetImageSize(key, w, h))
        return;
    // Fills in only the dimensions that are not set yet: a component 0 by 40 with an image of 120
    // by 80 becomes 120 by 40. An unreadable image size changes nothing.
    setBounds(getX(), getY(), getWidth() > 0 ? getWidth() : w, getHeight() > 0 ? getHeight() : h);
}

IDrawable* SmartComponent::CopyDrawable(const IDrawable* drawable)
{
    if (!drawable)
        return nullptr;
    // The image type is tested before ADrawable, so an image that is also an ADrawable is not
    // copied as a plain one. A SmartComponent is an ADrawable too but is kept out below and ends
    // in the exception. The caller owns the copy.
    if (const auto* image = dynamic_cast<const DrawableImage*>(drawable))
        return new DrawableImage(*image);
    if (const auto* plain = dynamic_cast<const ADrawable*>(drawable)) {
        if (dynamic_cast<const SmartComponent*>(drawable) == nullptr)
            return new ADrawable(*plain);
    }
    if (const auto* line = dynamic_cast<const DrawableLine*>(drawable))
        return new DrawableLine(*line);
    NORVAK_THROW("Can't copy drawable " + drawable->GetName() + ": Unknown drawable type.");
}

std::string SmartComponent::GetDebugDescription(int x, int y) const
{
    // Reads, for example, "Component Gain (x:3,y:4)(w:100,h:20) Parent Main (w:400,h:300)"; the
    // parent part is left out when there is none.
    std::string description = "Component " + title + " (x:" + std::to_string(x) + ",y:" + std::to_string(y) + ")" + "(w:" + std::to_string(getWidth()) + ",h:" + std::to_string(getHeight()) + ")";
    if (const juce::Component* parent = getParentComponent())
        description += " Parent " + parent->getName().toStdString() + " (w:" + std::to_string(parent->getWidth()) + ",h:" + std::to_string(parent->getHeight()) + ")";
    return description;
}

// ---- common attributes ------------------------------------------------------

void SmartComponent::GetSmartComponentAttribute(const rapidxml::xml_node<char>* element, UIBuilderContext& context)
{
    // These values are shared through the context, so the order of the steps matters: a macro must
    // be written before the attribute whose expression may use it is read.
    auto& vars = context.numericConstants;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const auto find = [&](const std::string& name) { return FindAttribute(name, element, style); };
    const auto number = [&](const std::string& name, double fallback) {
        return GetDoubleAttribute(name, element, style, fallback, context);
    };
    const auto flag = [&](const std::string& name, bool fallback) {
        return GetBoolAttribute(name, element, style, fallback, context);
    };
    const auto required = [&](const std::string& name) {
        xml_tools::RequireAttribute(find(name), NORVAK_SOURCE_FILE, __LINE__, name, title);
    };

    // 1. Layout macros from the parent and the previous component.
    if (juce::Component* parent = getParentComponent()) {
        // Taken from the JUCE parent, whether or not it is a SmartComponent. The previous-child
        // macros below need a SmartComponent parent that already holds a child.
        vars[MACRO_PW] = parent->getWidth();
        vars[MACRO_PH] = parent->getHeight();
        auto* smartParent = dynamic_cast<SmartComponent*>(parent);
        if (smartParent && smartParent->GetChildCount() > 0) {
            const SmartComponent* previous = GetPreviousChild(smartParent);
            if (!previous)
                NORVAK_THROW("Error when getting previous component of component " + title);
            vars[MACRO_PXB] = previous->getX();
            vars[MACRO_PXE] = previous->getRight();
            vars[MACRO_PYB] = previous->getY();
            vars[MACRO_PYE] = previous->getBottom();
        }
    }

    // 2. Background image and the reference size.
    double refW = getWidth(), refH = getHeight();
    if (const XmlAttribute* image = find(ATTR_BG_IMAGE)) {
        const std::string written = AttributeText(image);
        const std::string path = SubstituteConstants(written, context.stringConstants);
        if (!SetImage(ATTR_BG_IMAGE, path, true))
            NORVAK_THROW("Can't find background image " + written + " for component " + title);
        ResizeToImage(ATTR_BG_IMAGE);
        // The hover image starts as the plain one; a bg-image-hover attribute replaces it further
        // down.
        SetImage(ATTR_BG_IMAGE_HOVER, path, true);
        // -1 marks an unknown image size. It then becomes the default width and height, which
        // makes the w and h attributes required below.
        int w = -1, h = -1;
        if (NorvakImageManager::IsSvgPath(path)) {
            if (juce::Drawable* drawable = NorvakImageManager::Instance()->GetDrawable(GetBackgroundImagePath())) {
                const auto bounds = drawable->getDrawableBounds();
                w = static_cast<int>(bounds.getWidth());
                h = static_cast<int>(bounds.getHeight());
            }
        } else if (!GetImageSize(ATTR_BG_IMAGE, w, h)) {
            w = h = -1;
        }
        refW = w;
        refH = h;
    }

    // 3. Offsets from the previous component.
    double x = -1, y = -1, defaultW = refW, defaultH = refH;
    const XmlAttribute* offsetX = find(ATTR_OFFSET_X);
    const XmlAttribute* offsetY = find(ATTR_OFFSET_Y);
    // With one offset given, the other axis lines up with the start of the previous component. If
    // that spans x 10 to 60 and y 20 to 50, offset-x 5 gives 65,20 and offset-y 5 gives 10,55.
    if (offsetX)
        x = number(ATTR_OFFSET_X, 0) + vars[MACRO_PXE];
    else if (offsetY)
        x = vars[MACRO_PXB];
    if (offsetY)
        y = number(ATTR_OFFSET_Y, 0) + vars[MACRO_PYE];
    else if (offsetX)
        y = vars[MACRO_PYB];
    if (offsetX || offsetY) {
        // An offset component takes the previous one's size by default, in that example 50 by 30,
        // in place of the image size.
        defaultW = vars[MACRO_PXE] - vars[MACRO_PXB];
        defaultH = vars[MACRO_PYE] - vars[MACRO_PYB];
    }

    // 4.-9. Position and size.
    if (x == -1)
        required(ATTR_X);
    // A written x overrides the one from the offsets, which serves as the fallback here; y works
    // the same way.
    if (find(ATTR_X))
        x = number(ATTR_X, x);
    if (y == -1)
        required(ATTR_Y);
    if (find(ATTR_Y))
        y = number(ATTR_Y, y);
    // Needs the final x and must be set before w is read: in a parent 400 wide with x 65, FILL is
    // 335. It is set anew for the height once w has been read.
    vars[MACRO_FILL] = vars[MACRO_PW] - x;
    if (defaultW == -1)
        required(ATTR_W);
    double width = defaultW, height = defaultH;
    bool scaledWidth = false;
    if (const XmlAttribute* w = find(ATTR_W)) {
        if (AttributeText(w) == ATTR_SCALE)
            scaledWidth = true;
        else
            width = number(ATTR_W, width);
    }
    vars[MACRO_FILL] = vars[MACRO_PH] - y;
    if (defaultH == -1)
        required(ATTR_H);
    const std::string scaleOnly = title + ": '" + ATTR_SCALE + "' is available only when using an image to deduce the size.";
    if (const XmlAttribute* h = find(ATTR_H)) {
        if (AttributeText(h) == ATTR_SCALE) {
            if (!(refW > 0 && refH > 0))
                NORVAK_THROW(scaleOnly);
            if (scaledWidth)
                NORVAK_THROW(title + ": can't use '" + ATTR_SCALE + "' for both w and h.");
            // Keeps the image's proportions: 200 by 100 with width 50 gives height 25. Both scales
            // at once are refused because each dimension would depend on the other.
            height = refH * width / refW;
        } else {
            height = number(ATTR_H, height);
        }
    }
    // Written as a negated test so that NaN is refused too. A default size of 0 passes the -1
    // tests above and is caught here.
    if (!(height > 0))
        NORVAK_THROW("Height is negative or null for component " + title + " (h=" + Fixed(height) + ")");
    if (scaledWidth) {
        if (!(refW > 0 && refH > 0))
            NORVAK_THROW(scaleOnly);
        width = refW * height / refH;
    }
    if (!(width > 0))
        NORVAK_THROW("Width is negative or null for component " + title + " (w=" + Fixed(width) + ")");

    // 10. Flags and bound checks.
    checkBounds = flag(ATTR_CHECK_BOUNDS, true);
    SetShouldSaveBounds(flag(ATTR_SHOULD_SAVE_BOUNDS, true));
    SetRelativeResize(flag(ATTR_IS_RESIZING, true));
    setBufferedToImage(flag(ATTR_SAVE_BUFFER_TO_IMAGE, false));
    setOpaque(flag(ATTR_IS_OPAQUE, false));
    // Runs only if the context asks for it, the component has not opted out and there is a parent.
    // The values are tested before they are cut to whole pixels, so x 350.5 with width 50 fails in
    // a parent 400 wide.
    if (context.checkPositions && checkBounds && getParentComponent()) {
        const juce::Component* parent = getParentComponent();
        const std::string parentName = parent->getName().toStdString();
        if (x < 0)
            NORVAK_THROW("Position X is negative for component " + title + " (x=" + Fixed(x) + ")");
        if (y < 0)
            NORVAK_THROW("Position Y is negative for component " + title + " (y=" + Fixed(y) + ")");
        if (x + width > parent->getWidth())
            NORVAK_THROW("Horizontal Bounds Failure: " + title + " (x:" + Fixed(x) + ",w:" + Fixed(width) + ")" + " Parent : " + parentName + " (w:" + std::to_string(parent->getWidth()) + ")\n");
        if (y + height > parent->getHeight())
            NORVAK_THROW("Vertical Bounds Failure: " + title + " (y:" + Fixed(y) + ",h:" + Fixed(height) + ")" + " Parent : " + parentName + " (h:" + std::to_string(parent->getHeight()) + ")\n");
    }
    // 11. Values beyond the int range cannot be bounds: refused instead of truncated.
    for (const double v : {x, y, width, height})
        if (!(std::fabs(v) < 1.0e9))
            NORVAK_THROW("Bounds out of range for component " + title);
    // Fractions are cut off, so 12.9 becomes 12. A changed size runs resized(), and with it the
    // size signals and listeners.
    setBounds(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height));

    // Mouse, colours and the rest.
    alphaHitTestOff = !flag(ATTR_ALPHA_HIT_TEST, true);
    if (find(ATTR_ALPHA_HIT_TEST_THRESHOLD))
        alphaHitThreshold = static_cast<float>(GetRealAttribute(ATTR_ALPHA_HIT_TEST_THRESHOLD, element, style,
            alphaHitThreshold, context, 0.0, 1.0));
    // With intercept-mouse off, clicks pass through this component, and through its children too
    // unless allow-click-on-children is set.
    if (!flag(ATTR_INTERCEPT_MOUSE, true))
        setInterceptsMouseClicks(false, flag(ATTR_ALLOW_CLICK_ON_CHILDREN, false));
    if (const XmlAttribute* hoverImage = find(ATTR_BG_IMAGE_HOVER)) {
        const std::string written = AttributeText(hoverImage);
        if (!SetImage(ATTR_BG_IMAGE_HOVER, SubstituteConstants(written, context.stringConstants), true))
            NORVAK_THROW("Can't find background image hover " + written + " for component " + title);
    }
    foregroundColour = GetColourAttribute(ATTR_FG_COLOR, element, style, foregroundColour, context.stringConstants);
    hoverColour = GetColourAttribute(ATTR_HOVER_COLOR, element, style, hoverColour, context.stringConstants);
    setRepaintsOnMouseActivity((hoverColour >> 24) != 0);
    backgroundGradient = flag(ATTR_BG_GRADIENT, false);
    foregroundGradient = flag(ATTR_FG_GRADIENT, false);
    if (context.recordUsedComponents)
        for (const std::string* used : {&ATTR_BG_GRADIENT, &ATTR_FG_GRADIENT})
            if (find(*used))
                context.usedNames.insert(*used);
    disableColour = GetColourAttribute(ATTR_DISABLE_COLOR, element, style, disableColour, context.stringConstants);
    setEnabled(!flag(ATTR_DISABLE, false));
    textDisableColour =
        GetColourAttribute(ATTR_TEXT_DISABLE_COLOR, element, style, textDisableColour, context.stringConstants);
    if (const XmlAttribute* link = find(ATTR_URL))
        SetUrl(AttributeText(link));
    if (const XmlAttribute* tip = find(ATTR_TOOLTIP))
        tooltip = AttributeText(tip);
    // Goes through CloseComponent, so listeners are asked and the IsNotVisible signal is emitted
    // during loading already.
    if (flag(ATTR_HIDE, false))
        CloseComponent({});
    if (context.hostedInSlot && flag(ATTR_HIDE_IF_HOSTED, false))
        CloseComponent({});
    if (context.hostedInSlot && flag(ATTR_DISABLE_IF_HOSTED, false))
        setEnabled(false);
    if (flag(ATTR_DROPSHADOW, false)) {
        // JUCE keeps only a pointer to the effect, so the member has to own it as long as it is in
        // use. The shadow is black at about 56 percent opacity (0x90 is 144 of 255), with radius 4
        // and no offset.
        dropShadow = std::make_unique<juce::DropShadowEffect>();
        dropShadow->setShadowProperties(juce::DropShadow(juce::Colour(0x90000000u), 4, {0, 0}));
        setComponentEffect(dropShadow.get());
    }

    // The drawable layer.
    SetParentSize(getWidth(), getHeight());
    GetDrawableAttribute(element, context, true);

    // Graphics drawables.
    if (const XmlNode* graphics = element->first_node(ELEMENT_GRAPHICS.c_str())) {
        // Inside the graphics element the parent is this component. The previous-child macros and
        // FILL have no meaning there and are erased, so that an expression cannot pick up values
        // left from the component's own layout.
        vars[MACRO_PW] = width;
        vars[MACRO_PH] = height;
        for (const std::string* macro : {&MACRO_PXB, &MACRO_PXE, &MACRO_PYB, &MACRO_PYE, &MACRO_FILL})
            vars.erase(*macro);
        for (const XmlNode* child = graphics->first_node(); child; child = child->next_sibling()) {
            const XmlAttribute* titleAttribute = child->first_attribute(ATTR_TITLE.c_str());
            xml_tools::RequireAttribute(titleAttribute, NORVAK_SOURCE_FILE, __LINE__, ATTR_TITLE, title);
            const std::string drawableTitle = SubstituteConstants(AttributeText(titleAttribute), context.stringConstants);
            // Built from the explicit length, so it does not depend on the name ending in a null
            // character.
            const std::string kind(child->name(), child->name_size());
            if (kind == ELEMENT_DRAWABLE) {
                auto drawable = std::make_unique<ADrawable>(drawableTitle);
                drawable->SetParentSize(getWidth(), getHeight());
                drawable->GetDrawableAttribute(child, context, false);
                // The pointer is given up only after the attributes are read, so an exception
                // while reading them still frees the drawable. The line and image branches follow
                // the same order.
                AddDrawable(drawable.release());
            } else if (kind == ELEMENT_LINE) {
                auto drawable = std::make_unique<DrawableLine>(drawableTitle);
                drawable->SetParentSize(getWidth(), getHeight());
                drawable->GetDrawableLineAttribute(child, context);
                AddDrawable(drawable.release());
            } else if (kind == ELEMENT_DRAWABLE_IMAGE) {
                auto drawable = std::make_unique<DrawableImage>(drawableTitle);
                drawable->SetParentSize(getWidth(), getHeight());
                drawable->GetDrawableImageAttribute(child, context);
                AddDrawable(drawable.release());
            } else {
                throw CException("Unknown drawable type : " + kind + " for drawable " + drawableTitle,
                    "Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent::GetSmartComponentAttribute", __LINE__);
            }
        }
    }
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
