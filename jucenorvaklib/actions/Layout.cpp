/*
 * Lines up components along one axis of a parent and keeps their sizes consistent when the parent,
 * an item or an item's visibility changes. ReadLayout turns the XML into the description that
 * Layout, AnimatedLayout and ComponentAnimator work from; InitAfterAllGUILoaded then measures the
 * items and does the first placement. PlaceItems shares a given length among the items, while
 * ResizeLayout stacks the items at their current sizes and fits the parent to them. The flags
 * resizing and placing keep the layout from reacting to its own changes. The animated classes
 * queue moves, which timerCallback advances until all have ended.
 */
#include "Layout.h"

#include "ArithmeticExpression.h"
#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/AnimationClock.h"
#include "Exception.h"
#include "Log.h"
#include "MethodLog.h"
#include "SubstituteConstants.h"
#include "widgets/lists/TabbedGroup.h"
#include "xml_tools.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// Reads a decimal 32-bit integer. Text after the digits is ignored, so "12px" gives 12, while text
// that does not start with a number throws.
int32_t ReadInt(const XmlAttribute* attribute)
{
    const std::string text = AttributeText(attribute);
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // be taken for a range error.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        NORVAK_THROW("invalid stoi argument");
    // long long can hold more than int32_t, so the narrower limits are tested as well as ERANGE.
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        NORVAK_THROW("stoi argument out of range");
    return static_cast<int32_t>(value);
}

// One pair serves the whole layout: each item that gives both time-ms and nb-step overwrites it,
// so the last such item decides.
struct TimedMoves {
    int timeMs = 500;
    int nbStep = 10;
};

// Builds the description used by the Create methods. A non-null timed lets items carry timing
// attributes, and unknownSource only changes how an unknown node is reported. Names are resolved
// at once and a miss throws, so the components and the tabbed group must exist before the layout
// is read.
LayoutAttribute ReadLayout(XmlNode* node, UIBuilder& builder, TimedMoves* timed, const char* unknownSource = nullptr)
{
    UIBuilderContext& context = builder.GetContext();
    const std::string nodeName(node->name(), node->name_size());
    const auto flag = [&](const XmlNode* element, const char* name, bool fallback, bool withConstants = true) {
        const XmlAttribute* attribute = element->first_attribute(name);
        if (!attribute)
            return fallback;
        return withConstants ? xml_tools::GetAttributeBool(attribute, nodeName, context.numericConstants)
                             : xml_tools::GetAttributeBool(attribute, nodeName);
    };
    LayoutAttribute a;
    // The description goes back without a component or items. Alive() is then false, and the
    // placement methods return without doing anything.
    if ((context.hostedInSlot || context.hostedByNksHost) && flag(node, "ignore-if-hosted", false))
        return a;
    a.component = builder.GetRoot();
    if (const XmlAttribute* title = node->first_attribute("component")) {
        const std::string name = SubstituteConstants(AttributeText(title), context.stringConstants);
        a.component = builder.GetRoot()->GetChild(name, true);
        if (!a.component)
            NORVAK_THROW("The layout component " + name + " has not been found.");
    }
    if (const XmlAttribute* group = node->first_attribute("tabbed-group")) {
        const std::string name = SubstituteConstants(AttributeText(group), context.stringConstants);
        for (const auto& [title, action] : builder.GetComponentListeners())
            if (title == name)
                a.tabbedGroup = dynamic_cast<TabbedGroup*>(action.get());
        if (!a.tabbedGroup)
            NORVAK_THROW("The layout component " + name + " has not been found.");
    }
    a.horizontal = flag(node, "horizontal", false);
    a.listenComps = flag(node, "listen-comps", true, false);
    // The size is measured once, here, and becomes the fixed extent of the layout. The size
    // methods take -1 to mean that no extent is fixed.
    if (flag(node, "fixed-height", false))
        a.fixedHeight = a.component->getHeight();
    if (flag(node, "fixed-width", false))
        a.fixedWidth = a.component->getWidth();
    a.fitToScreen = flag(node, "fit-to-screen", false);

    for (const AliasEntry& entry : ReplaceNodeGetListOfAliasMap(node, context.numericConstants)) {
        ApplyAliasMap(entry.aliases, context.stringConstants);
        for (XmlNode* child = entry.node->first_node(); child; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element)
                continue;
            const std::string name(child->name(), child->name_size());
            if (name == "group" || name == "replace")
                continue;
            if (name != "smartcomponent") {
                if (unknownSource)
                    throw CException("[ComponentAnimator] Unknown node " + name, unknownSource, __LINE__);
                throw CException("[LAYOUT] Unknown node " + name,
                    timed ? "Norvak::JuceNorvakLib::AnimatedLayout::Create" : "Norvak::JuceNorvakLib::Layout::GetLayoutAttribute", __LINE__);
            }
            const std::string title = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "title"),
                context.stringConstants);
            LayoutItem item;
            item.component = a.component->GetChild(title, true);
            if (!item.component)
                NORVAK_THROW("The layout child component " + title + " has not been found.");
            // fixed-length works in both directions and is looked at first. The width and height
            // spellings count only when it is absent, and only along the layout's own direction:
            // fixed-width in a vertical layout throws. The minimum length below follows the same
            // pattern.
            if (child->first_attribute("fixed-length"))
                item.fixed = flag(child, "fixed-length", false);
            else if (child->first_attribute("fixed-width")) {
                if (!a.horizontal)
                    NORVAK_THROW("Can't have items with fixed-width in a vertical layout. Prefer to use fixed-length instead of fixed-width or fixed-height.");
                item.fixed = flag(child, "fixed-width", false);
            } else if (child->first_attribute("fixed-height")) {
                if (a.horizontal)
                    NORVAK_THROW("Can't have items with fixed-height in an horizontal layout. Prefer to use fixed-length instead of fixed-width or fixed-height.");
                item.fixed = flag(child, "fixed-height", false);
            }
            if (const XmlAttribute* min = child->first_attribute("min-length"))
                item.minLength = ReadInt(min);
            else if (const XmlAttribute* minWidth = child->first_attribute("min-width")) {
                if (!a.horizontal)
                    NORVAK_THROW("Can't have items with min-width in a vertical layout. Prefer to use min-length instead of min-width or min-height.");
                item.minLength = ReadInt(minWidth);
            } else if (const XmlAttribute* minHeight = child->first_attribute("min-height")) {
                if (a.horizontal)
                    NORVAK_THROW("Can't have items with min-height in an horizontal layout. Prefer to use min-length instead of min-width or min-height.");
                item.minLength = ReadInt(minHeight);
            }
            item.keepRatio = flag(child, "keep-ratio", false);
            // PlaceItems derives a keep-ratio length from the cross size, which a fixed or minimum
            // length would contradict.
            if (item.keepRatio && (item.fixed || item.minLength > 0))
                NORVAK_THROW("Layout item  " + title + ": can't have both \"keep-ratio\" and (\"fixed-length\" or \"min-length\")");
            // The length is kept as a float so that repeated scaling does not lose fractions of a
            // pixel. InitAfterAllGUILoaded measures it again before the first placement.
            item.length = static_cast<float>(a.horizontal ? item.component->getWidth() : item.component->getHeight());
            if (timed && child->first_attribute("time-ms") && child->first_attribute("nb-step")) {
                timed->timeMs = ReadInt(child->first_attribute("time-ms"));
                timed->nbStep = ReadInt(child->first_attribute("nb-step"));
                // The period divides by the step count.
                if (timed->nbStep < 1)
                    NORVAK_THROW("Animated layout item " + title + ": nb-step must be at least 1 (got " + std::to_string(timed->nbStep) + ")");
            }
            a.items.push_back(item);
        }
    }
    return a;
}

} // namespace

LayoutAttribute Layout::GetLayoutAttribute(XmlNode* node, UIBuilder& builder, bool)
{
    return ReadLayout(node, builder, nullptr);
}

Layout* Layout::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    return new Layout(title, ReadLayout(node, builder, nullptr));
}

AnimatedLayout* AnimatedLayout::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    TimedMoves timed;
    LayoutAttribute attributes = ReadLayout(node, builder, &timed);
    return new AnimatedLayout(title, std::move(attributes), timed.timeMs, timed.nbStep);
}

Layout::Layout(const std::string& title, LayoutAttribute description)
    : ISmartComponentListener(title), attributes(std::move(description))
{
    for (LayoutItem& item : attributes.items) {
        item.component->SetRelativeResize(false);
        listened.emplace_back(item.component);
    }
    if (attributes.component)
        listened.emplace_back(attributes.component);
    for (auto& component : listened)
        component->AddSmartComponentListener(this);
    RegisterSlot<void()>("resizelayout", [this] { ResizeLayout(attributes.component.getComponent()); });
    // The index is the item's position in attributes.items. It arrives through a signal, so it is
    // checked before use; a bad one is logged and ignored.
    RegisterSlot<void(int)>("resize-end", [this](int index) {
        if (index < 0 || index >= static_cast<int>(attributes.items.size())) {
            CLog::Log("gui", CLog::eWarning, "Layout ", GetListenerTitle(), ": resize-end for item ", index,
                ", which does not exist");
            return;
        }
        ResizeLayout(attributes.items[static_cast<size_t>(index)].component.getComponent());
    });
}

Layout::~Layout() { Unlisten(); }

// Can be called twice: the list is emptied, so the destructor finds nothing left to do after a
// deletion has already stopped the layout.
void Layout::Unlisten()
{
    for (auto& component : listened)
        if (component)
            component->RemoveSmartComponentListener(this);
    listened.clear();
}

// True while the parent and all the items exist. The placement code dereferences them without
// further tests, so its entry points ask this first.
bool Layout::Alive() const
{
    if (!attributes.component)
        return false;
    for (const LayoutItem& item : attributes.items)
        if (!item.component)
            return false;
    return true;
}

int Layout::FindItem(const SmartComponent* component) const
{
    for (size_t i = 0; i < attributes.items.size(); ++i)
        if (attributes.items[i].component.getComponent() == component)
            return static_cast<int>(i);
    return -1;
}

// Distance from the top of the laid-out component to the bottom of the usable desktop area across
// the displays. With the bottom at 1040 and the component at 200 it is 840; it turns negative when
// the component starts below that edge.
int Layout::RoomBelow() const
{
    const int bottom = juce::Desktop::getInstance().getDisplays().getTotalBounds(true).getBottom();
    return bottom - attributes.component->getScreenY();
}

float Layout::GetTotalLengthExact()
{
    // Adds up the stored lengths of the visible items, not their current pixel sizes as
    // GetLayoutHeight and GetLayoutWidth do. The screen limit applies to vertical layouts only.
    float sum = 0;
    for (const LayoutItem& item : attributes.items)
        if (Visible(item.component))
            sum += item.length;
    if (!attributes.horizontal && attributes.fitToScreen)
        sum = std::min(sum, static_cast<float>(RoomBelow()));
    return sum;
}

int Layout::GetTotalLength() { return static_cast<int>(std::lround(GetTotalLengthExact())); }

int Layout::GetLayoutHeight()
{
    if (attributes.fixedHeight != -1)
        return attributes.fixedHeight;
    int height = 0;
    // Across the direction of the layout the tallest item counts, hidden ones included, so showing
    // an item does not change the height. Along it, only visible items add up.
    if (attributes.horizontal) {
        for (const LayoutItem& item : attributes.items)
            height = std::max(height, item.component->getHeight());
        return height;
    }
    for (const LayoutItem& item : attributes.items)
        if (Visible(item.component))
            height += item.component->getHeight();
    // A quarter of the width is the floor of the screen limit, so a component near the bottom edge
    // does not collapse. With items totalling 900, 100 of room and a width of 800, the limit is
    // max(100, 200) and the height becomes 200.
    if (attributes.fitToScreen)
        height = std::min(height, std::max(RoomBelow(), attributes.component->getWidth() / 4));
    return std::max(1, height);
}

int Layout::GetLayoutWidth()
{
    if (attributes.fixedWidth != -1)
        return attributes.fixedWidth;
    int width = 0;
    if (!attributes.horizontal) {
        for (const LayoutItem& item : attributes.items)
            width = std::max(width, item.component->getWidth());
        return width;
    }
    for (const LayoutItem& item : attributes.items)
        if (Visible(item.component))
            width += item.component->getWidth();
    return std::max(1, width);
}

// AnimatedLayout has its own version, which turns a change of position into a timed move.
void Layout::SetItemBounds(SmartComponent* component, int x, int y, int w, int h) { component->setBounds(x, y, w, h); }

void Layout::SetLayoutSize(int w, int h) { attributes.component->setSize(w, h); }

// Fits the parent to its items. The component passed in supplies the size across the layout, so an
// item that was made wider passes its width on to a vertical layout; the size along the layout
// comes from the items.
void Layout::ResizeLayout(SmartComponent* component)
{
    if (!component || !Alive())
        return;
    // While this is set, onSmartComponentResized ignores the items' size changes and does not
    // correct the parent's size a second time.
    resizing = true;
    SmartComponent* laidOut = attributes.component;
    int width, height;
    if (attributes.horizontal) {
        width = GetLayoutWidth();
        height = component->getHeight();
    } else {
        height = GetLayoutHeight();
        width = component->getWidth();
    }
    laidOut->SetParentSize(width, height);
    const int W = laidOut->getWidth(), H = laidOut->getHeight();
    int offset = 0;
    // Hidden items are positioned too but do not advance the offset. Heights of 30, 40 (hidden)
    // and 50 give offsets 0, 30 and 30.
    for (LayoutItem& item : attributes.items) {
        SmartComponent* c = item.component;
        const juce::Rectangle<int> bounds = attributes.horizontal ? juce::Rectangle<int>(offset, 0, c->getWidth(), H)
                                                                  : juce::Rectangle<int>(0, offset, W, c->getHeight());
        laidOut->SetChildRelativeBounds(c, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        SetItemBounds(c, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        if (Visible(c)) {
            offset += Main(c);
            CLog::Log("gui", CLog::eInfo, attributes.horizontal ? "update width of layout " : "update height of layout ",
                offset, " by adding component ", c->GetTitle());
        }
    }
    SetLayoutSize(width, height);
    resizing = false;
}

// Shares the parent's current length among the items. Fixed items keep their size, keep-ratio
// items follow the cross size, and the others absorb the difference in proportion to their
// lengths. With fitCross the items also take the parent's cross size; without it they keep their
// own.
void Layout::PlaceItems(bool fitCross)
{
    if (!Alive())
        return;
    placing = true;
    SmartComponent* laidOut = attributes.component;
    const int M = Main(laidOut), C = Cross(laidOut);
    // Positive when the items are too long for the parent, negative when there is room to spare.
    float excess = GetTotalLengthExact() - static_cast<float>(M);
    float flexible = 0;
    for (LayoutItem& item : attributes.items) {
        if (item.keepRatio) {
            const int K = Cross(item.component);
            if (K != C) {
                // An item 80 long and 40 across, in a parent 60 across, becomes 80 * 60 / 40 = 120
                // long, and the 40 gained is added to the excess the flexible items must absorb.
                // The replacement of 0 by 1 keeps the division defined for an empty component.
                const float length = item.length * static_cast<float>(C != 0 ? C : 1) / static_cast<float>(K != 0 ? K : 1);
                if (Visible(item.component))
                    excess += length - item.length;
                item.length = length;
            }
        } else if (!item.fixed && Visible(item.component)) {
            flexible += item.length;
        }
    }
    // Example: a fixed item of 100 and flexible ones of 200 and 100 in a parent of 340. The excess
    // is 60 and flexible is 300, so target is 240 and the flexible items shrink to 160 and 80. A
    // negative excess makes target grow instead.
    const float target = std::max(0.0f, flexible - std::min(flexible, excess));
    // Hidden items are scaled along with the visible ones, so they keep their proportion for when
    // they are shown. The floor of 1 for target keeps the lengths from reaching zero, from which
    // no later scaling could bring them back.
    for (LayoutItem& item : attributes.items)
        if (!item.fixed && !item.keepRatio)
            item.length = item.length * (target >= 1 ? target : 1) / (flexible >= 1 ? flexible : 1);
    int position = 0;
    // carry hands the rounding error of one item on to the next, so errors do not add up. Three
    // lengths of 10.4 become 10, then 11 (10.4 + 0.4), then 10 (10.4 - 0.2): 31 pixels for 31.2.
    double placed = 0, carry = 0;
    for (LayoutItem& item : attributes.items) {
        SmartComponent* c = item.component;
        int size;
        if (item.fixed)
            size = Main(c);
        else if (item.keepRatio)
            size = static_cast<int>(item.length);
        else
            size = std::max(item.minLength, static_cast<int>(std::lround(item.length + carry)));
        const int cross = fitCross ? C : Cross(c);
        const juce::Rectangle<int> bounds = attributes.horizontal ? juce::Rectangle<int>(position, 0, size, cross)
                                                                  : juce::Rectangle<int>(0, position, cross, size);
        laidOut->SetChildRelativeBounds(c, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        SetItemBounds(c, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        // A fixed item reports its real size back, so placed and position advance equally and it
        // leaves no error in carry.
        if (item.fixed)
            item.length = static_cast<float>(Main(c));
        if (Visible(c)) {
            placed += item.length;
            // The position advances by the size the component really took, not the one requested.
            // An item of length 30 held at a minimum of 50 thus leaves a carry of -20, which is
            // taken from the next flexible item.
            position += Main(c);
            carry = placed - position;
        }
    }
    placing = false;
}

// Handles two cases. When the parent was resized, its new length is shared among the items; when
// an item was resized, the parent or the other items adapt to it.
void Layout::onSmartComponentResized(SmartComponent* component)
{
    if (!attributes.listenComps || !Alive())
        return;
    SmartComponent* laidOut = attributes.component;
    if (component == laidOut) {
        PlaceItems(true);
        // With a fixed extent the new size becomes the fixed one, so later calls to ResizeLayout
        // keep it.
        if (attributes.horizontal && attributes.fixedWidth != -1)
            attributes.fixedWidth = laidOut->getWidth();
        else if (!attributes.horizontal && attributes.fixedHeight != -1)
            attributes.fixedHeight = laidOut->getHeight();
        else if (!resizing) {
            // Without a fixed extent the parent is set back to the total of its items, which can
            // differ from the size it was given. That change arrives here again; the flag lets it
            // place the items but stops it from resizing the parent once more.
            resizing = true;
            const int total = GetTotalLength();
            if (attributes.horizontal)
                laidOut->setSize(total, laidOut->getHeight());
            else
                laidOut->setSize(laidOut->getWidth(), total);
            resizing = false;
        }
        return;
    }
    const int index = FindItem(component);
    // A size change made by PlaceItems or ResizeLayout must not be taken for a change from
    // outside, or each placement would start another.
    if (index < 0 || placing || resizing)
        return;
    LayoutItem& item = attributes.items[static_cast<size_t>(index)];
    const bool fixedMain = attributes.horizontal ? attributes.fixedWidth != -1 : attributes.fixedHeight != -1;
    if (!fixedMain) {
        item.length = static_cast<float>(Main(component));
    } else {
        float sum = 0;
        for (const LayoutItem& each : attributes.items)
            sum += each.length;
        // Leaves at least 1 for the other items, so their proportions survive. The inner max keeps
        // the upper bound from falling below the lower one, which std::clamp requires.
        const float wanted = std::clamp(static_cast<float>(Main(component)), 0.0f, std::max(0.0f, sum - 1.0f));
        const float former = item.length;
        const float d = wanted - former;
        const float rest = sum - former;
        // The others give up the change in proportion to their lengths, so the sum stays the same.
        // With lengths 100, 100 and 200, setting the first to 160 gives d = 60 and rest = 300; the
        // others become 80 and 160, and the total is still 400.
        for (LayoutItem& each : attributes.items)
            if (&each != &item && rest != 0)
                each.length -= each.length * d / rest;
        item.length += d;
        // The items keep their cross sizes here, because only the division along the layout has
        // changed.
        PlaceItems(false);
    }
    ResizeLayout(component);
}

bool Layout::onSmartComponentVisibilityChanging(SmartComponent* component, bool)
{
    // With a tabbed group nothing is done yet: the group's signal calls the resize-end slot later,
    // and the layout is adjusted then.
    if (attributes.listenComps && !attributes.tabbedGroup)
        onSmartComponentResized(component);
    return true;
}

bool Layout::RefusesHideDuringMoves(const SmartComponent* component, bool visible) const
{
    // With a tab group the page being left stays until the moves end.
    return attributes.tabbedGroup && !visible && component->isVisible();
}

void Layout::onSmartComponentDeleted(SmartComponent* component)
{
    if (component == attributes.component.getComponent())
        return;
    // The layout stops: its items and its component are forgotten.
    Unlisten();
    // From here on Alive() is false, so slots and resize events that still arrive have no effect.
    attributes.items.clear();
    attributes.component = nullptr;
}

// Does the first placement. The order matters: the lengths are measured first, then the parent is
// sized from their total, and ResizeLayout stacks the items last.
void Layout::InitAfterAllGUILoaded()
{
    // Makes AnimatedLayout set positions and sizes directly, so the interface opens in its final
    // state without moves. It is cleared before the throw below as well.
    initialising = true;
    if (attributes.tabbedGroup) {
        SignalConnector connector(attributes.tabbedGroup, this);
        if (!connector.Connect("ChangeFinishedForComponent", "resize-end")) {
            initialising = false;
            NORVAK_THROW("Cannot connect signal ChangeFinishedForComponent from " + attributes.tabbedGroup->GetListenerTitle() + " to slot resize-end from " + GetListenerTitle());
        }
    }
    for (LayoutItem& item : attributes.items)
        if (item.component)
            item.length = static_cast<float>(Main(item.component));
    if (Alive()) {
        SmartComponent* laidOut = attributes.component;
        const int total = GetTotalLength();
        if (attributes.horizontal)
            laidOut->setSize(total, laidOut->getHeight());
        else
            laidOut->setSize(laidOut->getWidth(), total);
        ResizeLayout(laidOut);
    }
    initialising = false;
}

// ---- animated layout ------------------------------------------------------------

AnimatedLayout::AnimatedLayout(const std::string& title, LayoutAttribute description, int time, int steps)
    : Layout(title, std::move(description)), timeMs(time), nbStep(std::max(1, steps))
{
}

// The timer is stopped first so that no callback is left to run on the moves. The base destructor
// then unregisters the listeners.
AnimatedLayout::~AnimatedLayout()
{
    stopTimer();
    moves.clear();
}

bool AnimatedLayout::onSmartComponentVisibilityChanging(SmartComponent* component, bool visible)
{
    if (!attributes.listenComps)
        return true;
    // Refusing the hide keeps the page on screen while the moves run; timerCallback applies the
    // requested visibility when they have ended.
    if (attributes.tabbedGroup)
        return !RefusesHideDuringMoves(component, visible);
    ResizeLayout(component);
    return true;
}

// Takes no size from the component passed in, unlike the base version: across the layout the
// parent keeps the size it has.
void AnimatedLayout::ResizeLayout(SmartComponent*)
{
    if (!Alive())
        return;
    SmartComponent* laidOut = attributes.component;
    int width = laidOut->getWidth(), height = laidOut->getHeight();
    if (attributes.horizontal)
        width = GetLayoutWidth();
    else
        height = GetLayoutHeight();
    StackItems(width, height, "Norvak::JuceNorvakLib::AnimatedLayout::ResizeLayout",
        [this](SmartComponent* c, int x, int y, int w, int h) { SetItemBounds(c, x, y, w, h); });
}

// Stacks the items and hands each target rectangle to place, which decides how the item gets
// there: SetItemBounds for a layout, AnimateItem for the animator. Items keep their own size and
// their position across the layout.
void AnimatedLayout::StackItems(int width, int height, const char* method,
    const std::function<void(SmartComponent*, int, int, int, int)>& place)
{
    SmartComponent* laidOut = attributes.component;
    laidOut->SetParentSize(width, height);
    int running = 0;
    for (LayoutItem& item : attributes.items) {
        SmartComponent* c = item.component;
        if (attributes.horizontal)
            laidOut->SetChildRelativeBounds(c, running, c->getY(), c->getWidth(), c->getHeight());
        else
            laidOut->SetChildRelativeBounds(c, c->getX(), running, c->getWidth(), c->getHeight());
        if (Visible(c) && c->GetTitle() == "toolbarfile")
            running += Main(c);
    }
    SetLayoutSize(width, height);
    // Each item starts where the visible items before it end: with heights of 40 and 60, the
    // second goes to 40 and a third would go to 100.
    int offset = 0;
    for (LayoutItem& item : attributes.items) {
        SmartComponent* c = item.component;
        if (attributes.horizontal)
            place(c, offset, c->getY(), c->getWidth(), c->getHeight());
        else
            place(c, c->getX(), offset, c->getWidth(), c->getHeight());
        if (Visible(c)) {
            offset += Main(c);
            NORVAK_METHOD_LOG("gui", CLog::eError, method,
                attributes.horizontal ? "update width of layout " : "update height of layout ", offset,
                " by adding component ", c->GetTitle());
        }
    }
}

void AnimatedLayout::SetLayoutSize(int w, int h)
{
    SmartComponent* laidOut = attributes.component;
    if (!laidOut)
        return;
    // Growing takes effect at once, but if either side shrinks, the whole new size waits until
    // Tick ends a move. Shrinking straight away would clip items that are still on their way.
    // Going from 300 x 200 to 300 x 150 waits; going to 300 x 250 does not.
    if (!initialising && (w < laidOut->getWidth() || h < laidOut->getHeight())) {
        pendingWidth = w;
        pendingHeight = h;
        return;
    }
    laidOut->setSize(w, h);
}

void AnimatedLayout::SetItemBounds(SmartComponent* component, int x, int y, int w, int h)
{
    // An item already in place gets no move, so an unchanged layout does not start the timer.
    if (component->getBounds() == juce::Rectangle<int>(x, y, w, h))
        return;
    // Moves refer to an item by index, not by pointer, so a move can outlive its component. The
    // first item with the same title is taken.
    int index = -1;
    for (size_t i = 0; i < attributes.items.size(); ++i)
        if (attributes.items[i].component && attributes.items[i].component->GetTitle() == component->GetTitle()) {
            index = static_cast<int>(i);
            break;
        }
    // Only a visible item is animated, and only its position: the size is set at once. Hidden
    // items and the first placement go straight to their final bounds.
    if (index >= 0 && component->isVisible() && !initialising) {
        component->setSize(w, h);
        ComponentMove move;
        move.fromX = component->getX();
        move.fromY = component->getY();
        move.toX = x;
        move.toY = y;
        move.itemIndex = index;
        moves.push_back(move);
        stopTimer();
        // The short interval makes the first tick come almost immediately.
        startTimer(1);
        return;
    }
    component->setBounds(x, y, w, h);
}

// Advances one move to the given time. stepCount -1 marks a move as ended; ended moves stay in the
// vector until timerCallback clears it, so the indexes of the others do not shift during the loop.
void AnimatedLayout::Tick(ComponentMove& move, int64_t now)
{
    if (move.stepCount == -1)
        return;
    if (move.fromX == move.toX && move.fromY == move.toY) {
        move = ComponentMove{-1, -1, -1, -1, -1, -1, 0, 0};
        return;
    }
    move.elapsed += static_cast<double>((now - move.lastTick) / 1000000);
    move.lastTick = now;
    // A duration of zero or less gives 1, so the item jumps to its target in one tick.
    const double fraction = timeMs > 0 ? move.elapsed / timeMs : 1.0;
    // Interpolates and then stops at the target, whichever way the move goes. From 100 to 20 in
    // 500 ms, 125 ms gives 100 - 80 * 0.25 = 80; at 600 ms the formula gives 4, and the limit
    // holds it at 20.
    const auto along = [fraction](int from, int to) {
        const int value = static_cast<int>(from + (to - from) * fraction);
        return from <= to ? std::min(value, to) : std::max(value, to);
    };
    const int x = along(move.fromX, move.toX), y = along(move.fromY, move.toY);
    // The items may have been cleared by a deletion while the move was running, so both the index
    // and the pointer are checked.
    if (move.itemIndex >= 0 && move.itemIndex < static_cast<int>(attributes.items.size()))
        if (SmartComponent* c = attributes.items[static_cast<size_t>(move.itemIndex)].component) {
            c->setTopLeftPosition(x, y);
            c->repaint();
        }
    // The move ends on the first tick past the duration. That tick has already drawn the item at
    // its target, because the position above is limited to it.
    if (move.elapsed <= timeMs) {
        ++move.stepCount;
        return;
    }
    move = ComponentMove{-1, -1, -1, -1, -1, -1, 0, 0};
    // The resize may place the items again and add moves: `move` is not used after it.
    if (pendingWidth != -1 && pendingHeight != -1 && attributes.component) {
        // The pending size is copied and reset before setSize, since the resize can call
        // SetLayoutSize, which may store a new pending size that must not be lost.
        const int w = pendingWidth, h = pendingHeight;
        pendingWidth = pendingHeight = -1;
        attributes.component->setSize(w, h);
    }
}

// Ticks all the moves with one common time, so items that started together stay in step. When none
// is running any more it clears them, stops the timer and applies the visibility held back
// meanwhile.
void AnimatedLayout::timerCallback()
{
    if (moves.empty())
        return;
    const int64_t now = AnimationClockNow();
    bool running = false;
    // By index: a tick may add moves, which moves the vector.
    for (size_t i = 0; i < moves.size(); ++i) {
        // A lastTick of 0 marks a move that has not started. Its clock begins now, so the first
        // tick adds no elapsed time and the item does not jump ahead.
        if (moves[i].lastTick == 0)
            moves[i].lastTick = now;
        Tick(moves[i], now);
        running = running || moves[i].stepCount != -1;
    }
    if (running) {
        if (!isTimerRunning())
            startTimer(GetPeriodMs());
        return;
    }
    moves.clear();
    stopTimer();
    // Carries out the hides that onSmartComponentVisibilityChanging refused during the moves.
    // Naming juce::Component calls JUCE's own setVisible and goes past any override in
    // SmartComponent.
    for (LayoutItem& item : attributes.items)
        if (SmartComponent* c = item.component)
            c->juce::Component::setVisible(c->visibilityRequested);
}

// ---- component animator ---------------------------------------------------------

bool ComponentAnimator::onSmartComponentVisibilityChanging(SmartComponent* component, bool visible)
{
    // Only decides whether a hide must wait. Unlike in AnimatedLayout, a visibility change never
    // moves the items here; that is left to the animate slot.
    return !(attributes.listenComps && RefusesHideDuringMoves(component, visible));
}

ComponentAnimator* ComponentAnimator::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    TimedMoves timed;
    LayoutAttribute attributes = ReadLayout(node, builder, &timed, "Norvak::JuceNorvakLib::ComponentAnimator::Create");
    const auto& constants = builder.GetContext().numericConstants;
    const auto expression = [&](const XmlNode* child, const char* name) {
        // A missing position attribute counts as 0, the left or top edge of the parent.
        const XmlAttribute* attribute = child->first_attribute(name);
        return attribute ? static_cast<float>(ArithmeticExpression::evaluate(AttributeText(attribute), constants)) : 0.0f;
    };
    std::map<std::string, Toggle> toggles;
    for (XmlNode* child = node->first_node("smartcomponent"); child; child = child->next_sibling("smartcomponent")) {
        // A child without both timing attributes gets no toggle, and AnimateItem then sends it to
        // its stacked position.
        if (!child->first_attribute("title") || !child->first_attribute("time-ms") || !child->first_attribute("nb-step"))
            continue;
        const std::string name = SubstituteConstants(AttributeText(child->first_attribute("title")),
            builder.GetContext().stringConstants);
        for (const LayoutItem& item : attributes.items)
            if (item.component && item.component->GetTitle() == name) {
                toggles[name] = Toggle{expression(child, "initial-pos-x"), expression(child, "initial-pos-y"),
                    expression(child, "final-pos-x"), expression(child, "final-pos-y")};
                break;
            }
    }
    return new ComponentAnimator(title, std::move(attributes), timed.timeMs, timed.nbStep, std::move(toggles));
}

ComponentAnimator::ComponentAnimator(const std::string& title, LayoutAttribute description, int time, int steps,
    std::map<std::string, Toggle> toggleTable)
    : AnimatedLayout(title, std::move(description), time, steps), toggles(std::move(toggleTable))
{
    // Reverses the setting the Layout constructor has just made on the same items, so this loop
    // must run after it.
    for (LayoutItem& item : attributes.items)
        item.component->SetRelativeResize(true);
    RegisterSlot<void()>("animate", [this] { AnimateLayout(); });
}

void ComponentAnimator::AnimateLayout()
{
    if (!Alive())
        return;
    const SmartComponent* laidOut = attributes.component;
    StackItems(laidOut->getWidth(), laidOut->getHeight(), "Norvak::JuceNorvakLib::ComponentAnimator::AnimateLayout",
        [this](SmartComponent* c, int x, int y, int w, int h) { AnimateItem(c, x, y, w, h); });
}

// Starts or reverses the move of one item. An item with a toggle travels between its two positions
// and ignores x and y; one without goes to the stacked position passed in.
void ComponentAnimator::AnimateItem(SmartComponent* c, int x, int y, int w, int h)
{
    int index = -1;
    for (size_t i = 0; i < attributes.items.size(); ++i)
        if (attributes.items[i].component && attributes.items[i].component->GetTitle() == c->GetTitle()) {
            index = static_cast<int>(i);
            break;
        }
    c->setSize(w, h);
    // A second request during a move turns it around where it is. With a duration of 500, an item
    // 125 into a move from 0 to 100 stands at 25; after the swap it goes from 100 to 0 with 375
    // elapsed, which is again 25.
    for (ComponentMove& move : moves)
        if (move.itemIndex == index && move.stepCount != -1) {
            std::swap(move.fromX, move.toX);
            std::swap(move.fromY, move.toY);
            move.elapsed = timeMs - move.elapsed;
            return;
        }
    juce::Point<int> from = c->getPosition(), to{x, y};
    if (const auto toggle = toggles.find(c->GetTitle()); toggle != toggles.end()) {
        SmartComponent* laidOut = attributes.component;
        // Toggle positions are fractions of the parent's size, so they follow it when it is
        // resized: 0.25 in a parent 800 wide is 200.
        const float W = static_cast<float>(laidOut->getWidth()), H = static_cast<float>(laidOut->getHeight());
        const float ix = W * toggle->second.initialX, iy = H * toggle->second.initialY;
        const float fx = W * toggle->second.finalX, fy = H * toggle->second.finalY;
        // Ten pixels of tolerance on both axes absorb rounding and small shifts, so with an
        // initial x of 200, anything from 190 to 210 matches. An item anywhere else is treated as
        // being at its final position and is sent back.
        const bool atInitial = ix - 10 <= c->getX() && c->getX() <= ix + 10 && iy - 10 <= c->getY() && c->getY() <= iy + 10;
        from = atInitial ? juce::Point<int>(static_cast<int>(ix), static_cast<int>(iy))
                         : juce::Point<int>(static_cast<int>(fx), static_cast<int>(fy));
        to = atInitial ? juce::Point<int>(static_cast<int>(fx), static_cast<int>(fy))
                       : juce::Point<int>(static_cast<int>(ix), static_cast<int>(iy));
    }
    // Already at the target: no move is queued and the timer is left alone.
    if (c->getPosition() == to)
        return;
    ComponentMove move;
    move.fromX = from.x;
    move.fromY = from.y;
    move.toX = to.x;
    move.toY = to.y;
    move.itemIndex = index;
    moves.push_back(move);
    stopTimer();
    startTimer(1);
}

} // namespace Norvak::JuceNorvakLib
