#include "Tooltip.h"

#include "FloatingWindows.h"
#include "Skin/JuceText.h"
#include "widgets/lists/Combobox.h"

#include <cmath>

namespace Norvak::JuceNorvakLib {

bool IsCombobox(const DeclarativeUI::SmartComponent* component)
{
    return dynamic_cast<const Combobox*>(component) != nullptr;
}

using DeclarativeUI::IViewControlled;
using DeclarativeUI::SmartComponent;

// ---- bubble -------------------------------------------------------------------------

Tooltip::Tooltip()
{
    ++liveCount;
    setAlwaysOnTop(true);
    // No drop shadow: the look draws the bubble's outline itself.
    setComponentEffect(nullptr);
    // The pointer goes through to the widgets under it.
    setInterceptsMouseClicks(false, false);
}

Tooltip::~Tooltip()
{
    stopTimer();
    --liveCount;
}

void Tooltip::ShowAt(juce::Component* target, const juce::String& text, std::optional<juce::Point<int>> pointer)
{
    const bool newText = text != shownText || scale != laidOutScale;
    if (newText) {
        shownText = text;
        laidOutScale = scale;
        juce::AttributedString attributed;
        attributed.setJustification(juce::Justification::centred);
        attributed.append(text, juce::Font(14.0f * scale));
        layout.createLayoutWithBalancedLineLengths(attributed, kMaxWidth * scale);
    }
    const bool wasShown = isVisible() && getAlpha() == 1.0f;
    // Shown again before a pending hide came (the pointer went on to another
    // widget): the hide is off.
    expiry = 0;
    // Drawn by the editor itself, over its widgets: the editor paints what lies
    // around the bubble and what it leaves when it hides, and the windows of open
    // menus stay above it. The bubble stays in the editor's root it was given (what
    // the editor shows with OpenGL is the root's picture); otherwise it goes into the
    // target's outermost widget.
    juce::Component* editor = getParentComponent();
    if (target && !(editor && editor->isParentOf(target))) {
        editor = nullptr;
        for (juce::Component* c = target; c; c = c->getParentComponent())
            if (dynamic_cast<SmartComponent*>(c))
                editor = c;
    }
    const bool reparented = editor && getParentComponent() != editor;
    if (reparented) {
        if (isOnDesktop())
            removeFromDesktop();
        editor->addChildComponent(this);
    }
    const juce::Rectangle<int> area = target ? PointedArea(*target, pointer) : pointedArea;
    if (target) {
        setPosition(area, Scaled(kDistance), Scaled(kArrowLength));
        KeepInsideParent(area);
    }
    toFront(false);
    setVisible(true);
    setAlpha(1.0f);
    // A move repaints by itself; the same text at the same place needs nothing.
    if (newText || area != pointedArea || !wasShown || reparented)
        repaint();
    pointedArea = area;
}

juce::Rectangle<int> Tooltip::PointedArea(juce::Component& target, std::optional<juce::Point<int>> pointer)
{
    juce::Rectangle<int> area = target.getLocalBounds();
    if (pointer && area.contains(*pointer)) {
        // The bubble's size: its text and margins, and its distance on each side.
        int width = 0, height = 0;
        getContentSize(width, height);
        width += 2 * Scaled(kDistance);
        height += 2 * Scaled(kDistance);
        // Along the target's longer side, where it is more than twice the bubble, a
        // span of the bubble's size around the pointer, kept inside the target.
        const bool wide = area.getWidth() >= area.getHeight();
        if (wide && area.getWidth() > 2 * width) {
            const int left = juce::jlimit(area.getX(), area.getRight() - width, pointer->x - width / 2);
            area.setHorizontalRange({left, left + width});
        }
        if (!wide && area.getHeight() > 2 * height) {
            const int top = juce::jlimit(area.getY(), area.getBottom() - height, pointer->y - height / 2);
            area.setVerticalRange({top, top + height});
        }
    }
    if (juce::Component* parent = getParentComponent())
        return parent->getLocalArea(&target, area);
    return target.localAreaToGlobal(area);
}

void Tooltip::KeepInsideParent(juce::Rectangle<int> area)
{
    insideShift = 0;
    const juce::Component* parent = getParentComponent();
    // Beside its target (left or right of it) the bubble is centred on it vertically.
    const bool aboveOrBelow = getBottom() <= area.getY() + Scaled(kDistance) || getY() >= area.getBottom() - Scaled(kDistance);
    if (parent == nullptr || !aboveOrBelow || getWidth() > parent->getWidth())
        return;
    const juce::Rectangle<int> room = parent->getLocalBounds();
    if (getRight() > room.getRight())
        insideShift = room.getRight() - getRight();
    else if (getX() < room.getX())
        insideShift = room.getX() - getX();
    if (insideShift == 0)
        return;
    const bool above = getBottom() <= area.getY() + Scaled(kDistance);
    const int d = Scaled(kDistance), arrow = Scaled(kArrowLength);
    // The tip where the framework put it (the middle of the bubble), moved back by
    // the shift, kept within the bubble's body.
    const float x = juce::jlimit(static_cast<float>(d), static_cast<float>(getWidth() - d),
        static_cast<float>(getWidth() / 2 - insideShift));
    shiftedTip = {x, static_cast<float>(above ? getHeight() - d + arrow : d - arrow)};
    setTopLeftPosition(getX() + insideShift, getY());
}

void Tooltip::paint(juce::Graphics& g)
{
    if (insideShift == 0) {
        juce::BubbleComponent::paint(g);
        return;
    }
    const int d = Scaled(kDistance);
    const juce::Rectangle<int> content(d, d, getWidth() - 2 * d, getHeight() - 2 * d);
    getLookAndFeel().drawBubble(g, *this, shiftedTip, content.toFloat());
    g.reduceClipRegion(content);
    g.setOrigin(content.getPosition());
    paintContent(g, content.getWidth(), content.getHeight());
}

void Tooltip::SetScale(float s)
{
    if (s > 0.0f && std::isfinite(s))
        scale = s;
}

void Tooltip::HideAfter(int ms)
{
    expiry = ms > 0 ? clock() + static_cast<uint32_t>(ms) : 0;
    if (!isTimerRunning())
        startTimer(kFadeCheckMs);
}

void Tooltip::mouseDown(const juce::MouseEvent&)
{
    expiry = 0;
    if (!isTimerRunning())
        startTimer(kFadeCheckMs);
}

void Tooltip::getContentSize(int& width, int& height)
{
    const int margin = static_cast<int>(16.0f * scale);
    width = static_cast<int>(layout.getWidth()) + margin;
    height = static_cast<int>(layout.getHeight()) + margin;
}

void Tooltip::paintContent(juce::Graphics& g, int width, int height)
{
    g.setColour(getLookAndFeel().findColour(juce::TooltipWindow::textColourId));
    layout.draw(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
}

void Tooltip::timerCallback()
{
    if (expiry == 0 || clock() <= expiry)
        return;
    stopTimer();
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().fadeOut(this, kFadeOutMs);
    setVisible(false);
}

// ---- text tooltips ----------------------------------------------------------------

TextTooltipManager::TextTooltipManager(std::unique_ptr<Tooltip> bubble)
    : TooltipManager(bubble.get()), ownedBubble(std::move(bubble))
{
}

TextTooltipManager::~TextTooltipManager()
{
    // Before the bubble goes with this object.
    Shutdown();
}

void TextTooltipManager::ShowTooltip(SmartComponent* widget)
{
    if (!widget)
        return;
    if (auto* manager = dynamic_cast<MessageManager*>(display))
        manager->ShowMessage(widget->tooltip);
    else if (auto* bubble = dynamic_cast<Tooltip*>(display))
        bubble->ShowAt(hovered, ToJuceString(widget->tooltip), pointer);
}

// ---- parameter tooltips -----------------------------------------------------------

ParamTooltipManager::~ParamTooltipManager() { Shutdown(); }

void ParamTooltipManager::ShowTooltip(IViewControlled* view)
{
    auto* manager = dynamic_cast<MessageManager*>(display);
    if (manager && view && view->hoverEnabled)
        manager->ShowMessage(view->GetTooltipText());
}

void ParamTooltipManager::ShowParameterOf(SmartComponent* component)
{
    auto* view = dynamic_cast<IViewControlled*>(component);
    if (!view || !view->hoverEnabled)
        return;
    hovered = component;
    ControlledDisplay()->ShowParameter(view);
}

void ParamTooltipManager::onSmartComponentMouseEnter(SmartComponent* component, const juce::MouseEvent& event)
{
    if (ControlledDisplay())
        ShowParameterOf(component);
    else
        ShowNow(component, event);
}

void ParamTooltipManager::onSmartComponentMouseExit(SmartComponent* component, const juce::MouseEvent&)
{
    MessageManagerControlled* controlled = ControlledDisplay();
    if (!controlled) {
        HideTooltip();
        return;
    }
    auto* view = dynamic_cast<IViewControlled*>(component);
    if (component == hovered && view && view->hoverEnabled) {
        hovered = nullptr;
        controlled->ShowParameter(nullptr);
    }
}

void ParamTooltipManager::onSmartComponentMouseDrag(SmartComponent* component, const juce::MouseEvent& event)
{
    if (ControlledDisplay())
        ShowParameterOf(component);
    else
        TooltipManager::onSmartComponentMouseDrag(component, event);
}

void ParamTooltipManager::onSmartComponentMouseMove(SmartComponent* component, const juce::MouseEvent&)
{
    if (ControlledDisplay())
        ShowParameterOf(component);
}

} // namespace Norvak::JuceNorvakLib
