// Row and column layouts of the actions section. A "layout" places child components
// of one component (the laid-out component) one after the other along a main axis,
// sizes the laid-out component to what they need and follows their resizes and
// visibility changes; fixed items keep their length, keep-ratio items follow their
// cross size, flexible items share what is left (never below their minimum).
// An "animated-layout" lets the items glide to their new places (their size changes
// at once) and shrinks the laid-out component only when the moves have ended.
//
// The layout holds safe pointers: a component deleted under it ends its work.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <functional>

#include <map>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class TabbedGroup;

struct LayoutItem {
    juce::Component::SafePointer<DeclarativeUI::SmartComponent> component;
    bool fixed = false;
    bool keepRatio = false;
    int32_t minLength = 0;
    float length = 0;
};

struct LayoutAttribute {
    juce::Component::SafePointer<DeclarativeUI::SmartComponent> component;
    std::vector<LayoutItem> items;
    // The tab group whose "ChangeFinishedForComponent" drives "resize-end"; an action
    // of the builder, none without "tabbed-group".
    TabbedGroup* tabbedGroup = nullptr;
    bool horizontal = false;
    bool listenComps = true;
    bool fitToScreen = false;
    int32_t fixedHeight = -1;
    int32_t fixedWidth = -1;
};

class Layout : public DeclarativeUI::ISmartComponentListener, public DeclarativeUI::Slots {
public:
    static LayoutAttribute GetLayoutAttribute(DeclarativeUI::XmlNode* node, DeclarativeUI::UIBuilder& builder,
        bool animated);
    static Layout* Create(DeclarativeUI::XmlNode* node, const std::string& title, DeclarativeUI::UIBuilder& builder);

    Layout(const std::string& title, LayoutAttribute attributes);
    ~Layout() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentResized(DeclarativeUI::SmartComponent* component) override;
    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* component, bool visible) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void InitAfterAllGUILoaded() override;

    virtual void PlaceItems(bool fitCross);
    virtual void ResizeLayout(DeclarativeUI::SmartComponent* component);
    virtual void SetItemBounds(DeclarativeUI::SmartComponent* component, int x, int y, int w, int h);
    virtual void SetLayoutSize(int w, int h);
    virtual int GetLayoutHeight();
    virtual int GetLayoutWidth();

    // The sum of the visible items' lengths (limited to the room below the
    // component for a column fitted to the screen), and that rounded to pixels.
    float GetTotalLengthExact();
    int GetTotalLength();
    const std::vector<LayoutItem>& GetItems() const { return attributes.items; }

protected:
    int Main(const juce::Component* c) const { return attributes.horizontal ? c->getWidth() : c->getHeight(); }
    int Cross(const juce::Component* c) const { return attributes.horizontal ? c->getHeight() : c->getWidth(); }
    static bool Visible(const DeclarativeUI::SmartComponent* c) { return c->visibilityRequested; }
    // False once the laid-out component or an item has gone: the layout then rests.
    bool Alive() const;
    int FindItem(const DeclarativeUI::SmartComponent* component) const;
    int RoomBelow() const;
    void Unlisten();
    // True for hiding a shown component under a tab group: the hide waits for the
    // end of the moves.
    bool RefusesHideDuringMoves(const DeclarativeUI::SmartComponent* component, bool visible) const;

    LayoutAttribute attributes;
    bool initialising = false;
    bool placing = false;
    bool resizing = false;
    std::vector<juce::Component::SafePointer<DeclarativeUI::SmartComponent>> listened;
};

struct ComponentMove {
    int32_t fromX = 0, fromY = 0, toX = 0, toY = 0;
    int32_t stepCount = 0;
    int32_t itemIndex = -1;
    int64_t lastTick = 0;
    double elapsed = 0;
};

class AnimatedLayout : public Layout, public juce::Timer {
public:
    static AnimatedLayout* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    AnimatedLayout(const std::string& title, LayoutAttribute attributes, int timeMs, int nbStep);
    ~AnimatedLayout() override;

    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* component, bool visible) override;
    void ResizeLayout(DeclarativeUI::SmartComponent* component) override;
    void SetItemBounds(DeclarativeUI::SmartComponent* component, int x, int y, int w, int h) override;
    void SetLayoutSize(int w, int h) override;
    void timerCallback() override;

    // The tick period once the moves run, at least 1 ms.
    int GetPeriodMs() const { return std::max(1, timeMs / nbStep); }
    size_t GetMoveCount() const { return moves.size(); }

protected:
    void Tick(ComponentMove& move, int64_t now);
    // Sizes the laid-out component to width x height for its children, then places
    // each item through `place` along the main axis, the visible ones one after
    // another; `method` names the caller in the log.
    void StackItems(int width, int height, const char* method,
        const std::function<void(DeclarativeUI::SmartComponent*, int, int, int, int)>& place);

    int32_t pendingWidth = -1, pendingHeight = -1;
    int32_t timeMs;
    int32_t nbStep;
    std::vector<ComponentMove> moves;
};

// The "component-animator" action: a layout that leaves its items alone until its
// slot "animate", which glides each item to its place in the row or column, or, for
// an item with toggle positions (fractions of the laid-out component's size), from
// its initial to its final position or back. A new "animate" during a move reverses
// it from where the item is.
class ComponentAnimator : public AnimatedLayout {
public:
    struct Toggle {
        float initialX = 0, initialY = 0, finalX = 0, finalY = 0;
    };

    static ComponentAnimator* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    ComponentAnimator(const std::string& title, LayoutAttribute attributes, int timeMs, int nbStep,
        std::map<std::string, Toggle> toggles);

    void PlaceItems(bool) override {}
    void ResizeLayout(DeclarativeUI::SmartComponent*) override {}
    void SetItemBounds(DeclarativeUI::SmartComponent* component, int x, int y, int w, int h) override
    {
        component->setBounds(x, y, w, h);
    }
    int GetLayoutHeight() override { return attributes.component ? attributes.component->getHeight() : 0; }
    int GetLayoutWidth() override { return attributes.component ? attributes.component->getWidth() : 0; }
    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* component, bool visible) override;
    // No start pass: the items follow the laid-out component's size, so sizing that
    // component to the items would feed back on itself.
    void InitAfterAllGUILoaded() override {}

    void AnimateLayout();

private:
    void AnimateItem(DeclarativeUI::SmartComponent* component, int x, int y, int w, int h);

    std::map<std::string, Toggle> toggles;
};

} // namespace Norvak::JuceNorvakLib
