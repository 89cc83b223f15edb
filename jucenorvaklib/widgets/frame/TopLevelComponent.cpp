/*
 * Builds, opens, resizes and closes the overlays. An overlay and its panel are siblings in the
 * same parent, so hiding or raising one leaves the other as it was, and both have to be handled.
 * Loading comes before opening: UpdateAfterChildrenLoading finds the parent and puts the panel in
 * it, then OpenComponent spreads the panel, centres the overlay and asks for the keyboard focus.
 * Clicks on the panel and on the window's close button arrive through the same listener method,
 * and they and the Escape key end in CloseComponent.
 */
#include "TopLevelComponent.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string ATopLevelComponent::ELEMENT = "toplevel";
const std::string ATopLevelComponent::ATTR_CLOSE_ON_CLICK = "close-on-click";
const std::string ATopLevelComponent::ATTR_CLOSE_ON_ESCAPE = "close-on-escape";
const std::string ATopLevelComponent::ATTR_DARKENING_PARENT = "darkening-parent";
const std::string ATopLevelComponent::ATTR_RESIZE_ON_NEW_RES_ONLY = "resize-on-new-res-only";
const std::string AWindow::ELEMENT = "window";
const std::string AWindow::ATTR_WINDOW_TITLE = "window-title";
const std::string AWindow::ATTR_TITLE_HEIGHT = "title-height";
const std::string AWindow::ATTR_SHOW_CLOSE_BUTTON = "show-close-button";

namespace {

// ReadOverlayFlags fills this by position. All four are bools, so a changed order here would still
// compile and swap the flags silently.
struct OverlayFlags {
    bool closeOnClick, closeOnEscape, darkeningParent, resizeOnNewResOnly;
};

OverlayFlags ReadOverlayFlags(const rapidxml::xml_node<char>* element, DeclarativeUI::UIBuilderContext& context,
    bool darkeningDefault)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const auto flag = [&](const std::string& name, bool fallback) {
        return DeclarativeUI::GetBoolAttribute(name, element, style, fallback, context);
    };
    return {flag(ATopLevelComponent::ATTR_CLOSE_ON_CLICK, false), flag(ATopLevelComponent::ATTR_CLOSE_ON_ESCAPE, false),
        flag(ATopLevelComponent::ATTR_DARKENING_PARENT, darkeningDefault),
        flag(ATopLevelComponent::ATTR_RESIZE_ON_NEW_RES_ONLY, false)};
}

} // namespace

ATopLevelComponent::ATopLevelComponent(const std::string& name, bool closeOnClick_, bool closeOnEscape_,
    bool darkeningParent, bool resizeOnNewResOnly_)
    : OpenGLRenderedSmartComponent(name), ISmartComponentListener(name), panel(name + kPanelSuffix), closeOnClick(closeOnClick_), closeOnEscape(closeOnEscape_), resizeOnNewResOnly(resizeOnNewResOnly_)
{
    // Colours are ARGB: alpha 0x80 is 128 of 255, about half-opaque black, while alpha 0x00 leaves
    // the panel invisible.
    panel.backgroundColour = darkeningParent ? 0x80000000u : 0x00FFFFFFu;
    panel.clickOnMouseDown = true;
    panel.AddSmartComponentListener(this);
}

// The panel is a member and still alive in this body, so the listener goes before either of them
// is destroyed.
ATopLevelComponent::~ATopLevelComponent() { panel.RemoveSmartComponentListener(this); }

ATopLevelComponent* ATopLevelComponent::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const OverlayFlags f = ReadOverlayFlags(element, context, false);
    return new ATopLevelComponent(title, f.closeOnClick, f.closeOnEscape, f.darkeningParent, f.resizeOnNewResOnly);
}

void ATopLevelComponent::AttachToParent()
{
    parent = dynamic_cast<SmartComponent*>(getParentComponent());
    if (!parent)
        throw CException("The parent component of toplevel " + GetTitle() + " should be a smartcomponent",
            "Norvak::JuceNorvakLib::ATopLevelComponent::UpdateAfterChildrenLoading", __LINE__);
    // Added without being shown, and only once, so a second call does not add the panel again.
    if (panel.getParentComponent() != parent)
        parent->addChildComponent(panel);
    panel.InheritOpenGLRenderHelper();
}

void ATopLevelComponent::UpdateAfterChildrenLoading()
{
    AttachToParent();
    // Hidden until opened.
    SmartComponent::setVisible(false);
    // The ratio is taken from the loaded size, e.g. 400 x 300 gives 0.75. Without a width it stays
    // 0, which ResizeChildren reads as "no ratio to keep".
    if (resizeOnNewResOnly && getWidth() > 0)
        aspectRatio = static_cast<float>(getHeight()) / static_cast<float>(getWidth());
}

void ATopLevelComponent::ResizeChildren()
{
    // The height follows the width but never exceeds the parent's: at ratio 0.75 a width of 600
    // asks for 450, and a parent 420 high cuts it to 420.
    if (resizeOnNewResOnly && aspectRatio != 0.0f) {
        int height = static_cast<int>(static_cast<float>(getWidth()) * aspectRatio);
        if (parent)
            height = std::min(height, parent->getHeight());
        if (height != getHeight()) {
            // setBounds comes back here through resized().
            setBounds(getX(), getY(), getWidth(), height);
            // The nested call has already laid out the children. It ended there because the same
            // width gives the same height again, so no further setBounds was needed.
            return;
        }
    }
    OpenGLRenderedSmartComponent::ResizeChildren();
    // Open: centred again, the panel over the whole parent.
    if (isVisible() && panel.isVisible())
        OpenComponent({});
}

// Also run by ResizeChildren on an open overlay, so each step must stand being repeated.
void ATopLevelComponent::OpenComponent(const std::string&)
{
    if (parent) {
        panel.setBounds(panel.getX(), panel.getY(), parent->getWidth(), parent->getHeight());
        panel.setVisible(true);
        // Each half is rounded down by itself: a 401 x 300 overlay in an 800 x 600 parent lands at
        // 400 - 200 = 200 and 300 - 150 = 150. An overlay larger than its parent gets a negative
        // position.
        setTopLeftPosition(parent->getWidth() / 2 - getWidth() / 2, parent->getHeight() / 2 - getHeight() / 2);
    }
    SmartComponent::OpenComponent({});
    // The order matters: the panel is raised over its siblings first, then the overlay over the
    // panel. The other way round the panel would cover the overlay and take its clicks.
    panel.toFront(false);
    toFront(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    // JUCE expects a component to be on screen when it grabs the focus. Without the focus, Escape
    // may not reach keyPressed.
    if (isShowing())
        grabKeyboardFocus();
}

void ATopLevelComponent::CloseComponent(const std::string&)
{
    // The panel is not a child of the overlay, so it would stay over the parent if only the
    // overlay were hidden.
    panel.setVisible(false);
    SmartComponent::CloseComponent({});
}

bool ATopLevelComponent::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape counts only without Shift, Ctrl or Alt. Any other key returns false, so JUCE goes on
    // offering it to the parents.
    if (closeOnEscape && key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown()) {
        CloseComponent({});
        return true;
    }
    return false;
}

void ATopLevelComponent::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (component != &panel)
        return;
    NORVAK_METHOD_LOG("gui", CLog::eInfo, "Norvak::JuceNorvakLib::ATopLevelComponent::onSmartComponentClicked",
        "Click on transparent panel ", GetTitle());
    // Without the flag the click is logged and goes no further.
    if (closeOnClick)
        CloseComponent({});
}

// ---- window -----------------------------------------------------------------------

AWindow::AWindow(const std::string& name, const std::string& title, int titleHeight_, bool showCloseButton_,
    bool closeOnClick, bool closeOnEscape, bool darkeningParent, bool resizeOnNewResOnly)
    : ATopLevelComponent(name, closeOnClick, closeOnEscape, darkeningParent, resizeOnNewResOnly), windowTitle(title), titleHeight(titleHeight_), showCloseButton(showCloseButton_)
{
    auto button = std::make_unique<Button>(name + "_Close", false);
    // At least 40 pixels a side: a title height of 26 gives max(16, 40) = 40, one of 60 gives 50.
    const int side = std::max(titleHeight - 10, 40);
    button->setSize(side, side);
    // A font that cannot be had is logged and the window is still built; the button keeps the font
    // it had.
    try {
        button->SetFont(AFont::GetInstance()->GetFont(kProductFontName));
    } catch (const std::exception& error) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::AWindow::AWindow", error.what());
    }
    button->SetText(ICON_CLOSE);
    button->SetTextColour(AColour::GetInstance()->GetColour("window-title-text"));
    button->backgroundColour = AColour::GetInstance()->GetColour("window-title-bg");
    button->UpdateAfterChildrenLoading();
    button->setVisible(showCloseButton);
    addChildComponent(button.get());
    button->AddSmartComponentListener(this);
    closeButton = button.get();
    // The child list takes over ownership here; closeButton stays as a plain pointer and must not
    // be deleted.
    AddChild(button.release());
    backgroundColour = AColour::GetInstance()->GetColour("window-bg");
}

AWindow::~AWindow()
{
    if (closeButton)
        closeButton->RemoveSmartComponentListener(this);
}

AWindow* AWindow::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    const std::string windowTitle =
        DeclarativeUI::GetRequiredStringAttribute(ATTR_WINDOW_TITLE, element, style, context, title);
    const int height = DeclarativeUI::GetIntAttribute(ATTR_TITLE_HEIGHT, element, style, kDefaultTitleHeight, context);
    const bool showClose = DeclarativeUI::GetBoolAttribute(ATTR_SHOW_CLOSE_BUTTON, element, style, true, context);
    const OverlayFlags f = ReadOverlayFlags(element, context, false);
    return new AWindow(title, windowTitle, height, showClose, f.closeOnClick, f.closeOnEscape, f.darkeningParent,
        f.resizeOnNewResOnly);
}

void AWindow::UpdateAfterChildrenLoading()
{
    ATopLevelComponent::UpdateAfterChildrenLoading();
    closeButton->setVisible(showCloseButton);
    const juce::Font windowFont = GetFont();
    const float factor = windowFont.getTypefacePtr() ? windowFont.getTypefacePtr()->getHeightToPointsFactor() : 1.0f;
    // Gives the button's own typeface the window font's size in points: a height of 20 with a
    // factor of 0.8 makes 16 points. Without a typeface the factor is 1.
    closeButton->SetFont(closeButton->GetFont().withPointHeight(windowFont.getHeight() * factor));
    closeButton->alphaHitTestOff = true;
    // Centres the button on the bar's height. Title 60 and side 50 give a margin of 5, also kept
    // at the right edge; title 26 and side 40 give -7, so the button reaches past the bar equally
    // above and below.
    const int margin = (titleHeight - closeButton->getHeight()) / 2;
    const int x = getWidth() - closeButton->getWidth() - margin;
    closeButton->setTopLeftPosition(x, margin);
    ResizeDrawables();
    SetChildRelativeBounds(closeButton, x, margin, closeButton->getWidth(), closeButton->getHeight());
    // PaintSmartComponent scales the bar by this share: 26 of 260 is 0.1, so a window grown to 390
    // gets a bar of 39.
    if (getHeight() > 0)
        titleRatio = static_cast<float>(titleHeight) / static_cast<float>(getHeight());
}

void AWindow::PaintSmartComponent(juce::Graphics& g)
{
    ATopLevelComponent::PaintSmartComponent(g);
    const float w = static_cast<float>(getWidth());
    const float barHeight = static_cast<float>(getHeight()) * titleRatio;
    AColour* colours = AColour::GetInstance();
    g.setColour(juce::Colour(colours->GetColour("window-title-bg")));
    g.fillRect(0.0f, 0.0f, w, barHeight);
    g.setColour(juce::Colour(colours->GetColour("window-title-text-inactive")));
    // The line lies just under the bar, 16 pixels in from each side: in a window 300 wide it runs
    // from 16 to 284.
    g.fillRect(16.0f, barHeight, w - 32.0f, 1.0f);
    g.setColour(juce::Colour(colours->GetColour("window-title-text")));
    g.setFont(GetFont());
    g.drawText(ToJuceString(windowTitle), 0, 0, getWidth(), static_cast<int>(barHeight),
        juce::Justification::centred, false);
}

void AWindow::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // The button closes the window whatever closeOnClick says; other senders go to the base, which
    // reacts to the panel alone.
    if (component == closeButton) {
        CloseComponent({});
        return;
    }
    ATopLevelComponent::onSmartComponentClicked(component, event);
}

} // namespace Norvak::JuceNorvakLib
