/*
 * Shows texts to the user in three ways: a message window, a notification line and a popup with
 * buttons. The manager owns the first two but places them in its own parent, so it needs a smart
 * component as parent before it can show anything; its own bounds and font serve as the model from
 * which the line is scaled. The parameter-bound manager repeats a request on a timer and shows the
 * answer when it arrives, holding back other texts meanwhile. The popup grows or shrinks with its
 * message and closes before it runs the callback of the clicked button.
 */
#include "MessageManager.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "MethodLog.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string MessageManager::ELEMENT = "messagemanager";
const std::string MessageManager::SLOT_SHOW_MSG_WINDOW = "show-msg-window";
const std::string MessageManager::SLOT_SHOW_MSG_NOTIF = "show-msg-notif";
const std::string MessageManager::ATTR_MULTIPLE_PARAMS = "multiple_params";
const std::string MessagePopup::ELEMENT = "message-popup";
const std::string MessagePopup::TITLE_CHILD = "MessagePopup Title";
const std::string MessagePopup::MESSAGE_CHILD = "MessagePopup Message";
const std::string MessagePopup::BUTTON_CHILD_PREFIX = "MessagePopup Buttons ";

namespace {

// The width of a text in a font, as the framework's typeface measures it.
int TextWidth(const juce::Font& font, const std::string& text)
{
    const juce::String s = ToJuceString(text);
    const auto typeface = font.getTypefacePtr();
    const float raw = typeface ? typeface->getStringWidth(s) : 0.0f;
    // The typeface measures at a font height of 1, and the extra kerning is a share of the height
    // added per character. A raw width of 5 for 10 characters, kerning 0.1 and height 20 give (5 +
    // 1) * 20 = 120 pixels.
    const float width =
        (raw + font.getExtraKerningFactor() * static_cast<float>(s.length())) * font.getHeight() * font.getHorizontalScale();
    return static_cast<int>(std::lround(width));
}

} // namespace

// ---- message manager --------------------------------------------------------------

MessageManager::MessageManager(const std::string& name)
    : SmartComponent(name), ISmartComponentListener(name), messageWindow(name + "_TopLevel", true, false, false, false), notification(name + "_Notif")
{
    // The manager lets clicks pass through its own area, while its children can still receive
    // them.
    setInterceptsMouseClicks(false, true);
    // Clicks on the window's panel arrive here and are handed on to the window by
    // onSmartComponentClicked.
    messageWindow.GetPanel().AddSmartComponentListener(this);
    RegisterSlot<void(const std::string&)>(SLOT_SHOW_MSG_WINDOW, [this](const std::string& s) { ShowMsgWindow(s); });
    // ShowMessage is virtual, so in the parameter-bound form this slot goes through the override,
    // which may hold the text back.
    RegisterSlot<void(const std::string&)>(SLOT_SHOW_MSG_NOTIF, [this](const std::string& s) { ShowMessage(s); });
}

MessageManager::~MessageManager()
{
    messageWindow.GetPanel().RemoveSmartComponentListener(this);
    // The window and the line are members shown in the parent.
    if (auto* p = messageWindow.getParentComponent())
        p->removeChildComponent(&messageWindow);
    if (auto* p = notification.getParentComponent())
        p->removeChildComponent(&notification);
}

MessageManager* MessageManager::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const bool controlled = element->first_attribute(ATTR_MULTIPLE_PARAMS.c_str()) != nullptr || element->first_node(ATTR_MULTIPLE_PARAMS.c_str()) != nullptr;
    std::unique_ptr<MessageManager> manager;
    if (controlled) {
        const auto record = DeclarativeUI::GetParametersAttributes(element, title, context);
        auto controlledManager = std::make_unique<MessageManagerControlled>(title, context.generator, record.paramIds);
        DeclarativeUI::SetViewControlledAttributes(element, title, context, record, *controlledManager, false);
        manager = std::move(controlledManager);
    } else {
        manager = std::make_unique<MessageManager>(title);
    }
    // Its bounds, font, colours and justification are the notification line's template.
    manager->GetSmartComponentAttribute(element, context);
    // The caller takes ownership of the manager.
    return manager.release();
}

// Puts the window and the line into the current parent. It runs both on hierarchy changes and
// after loading, so a parent that is already attached, or is no smart component, makes it return
// early.
void MessageManager::Attach()
{
    auto* newParent = dynamic_cast<SmartComponent*>(getParentComponent());
    if (!newParent || newParent == parent)
        return;
    // `fontRatio` is font height divided by parent width. Rescaling it keeps the height in pixels
    // across a change of parent: 0.02 in a parent 1000 wide is 20 pixels, and in one 500 wide it
    // becomes 0.04, again 20 pixels.
    if (parent && newParent->getWidth() > 0)
        fontRatio = fontRatio * static_cast<float>(parent->getWidth()) / static_cast<float>(newParent->getWidth());
    parent = newParent;
    messageWindow.setVisible(true);
    parent->addChildComponent(messageWindow);
    parent->addChildComponent(notification);
    messageWindow.UpdateAfterChildrenLoading();
    // The window has been made visible and set up above; it waits closed until ShowMsgWindow opens
    // it.
    messageWindow.CloseComponent({});
}

void MessageManager::parentHierarchyChanged()
{
    SmartComponent::parentHierarchyChanged();
    Attach();
}

void MessageManager::UpdateAfterChildrenLoading()
{
    // Checked before Attach, which would return silently and leave the manager unable to show
    // anything.
    if (!dynamic_cast<SmartComponent*>(getParentComponent()))
        throw CException("The parent component of toplevel " + GetTitle() + " should be a smartcomponent",
            "Norvak::JuceNorvakLib::MessageManager::UpdateAfterChildrenLoading", __LINE__);
    Attach();
    messageWindow.setAlwaysOnTop(true);
    notification.setAlwaysOnTop(true);
    notification.backgroundColour = backgroundColour;
    notification.SetTextColour(textColour);
    notification.justification = justification;
    notification.SetFont(GetFont());
    // Fixes the ratio at load time, before later resizes of the parent: a 16 pixel font in a
    // parent 800 wide gives 0.02.
    if (parent && parent->getWidth() > 0)
        fontRatio = GetFont().getHeight() / static_cast<float>(parent->getWidth());
}

void MessageManager::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    messageWindow.onSmartComponentClicked(component, event);
}

// Both displays receive the text whichever of them is shown; one that already has it is not
// repainted.
void MessageManager::SetMessageText(const std::string& text)
{
    if (messageWindow.text != text) {
        messageWindow.SetText(text);
        messageWindow.repaint();
    }
    if (notification.text != text) {
        notification.SetText(text);
        notification.repaint();
    }
}

void MessageManager::ShowMsgWindow(const std::string& text)
{
    if (!parent)
        return;
    SetMessageText(text);
    // The text width plus a margin of 40, but never wider than the parent: a text of 200 asks for
    // 240 and gets 220 in a parent 220 wide.
    const int width = std::min(TextWidth(notification.GetFont(), text) + 40, parent->getWidth());
    const int height = static_cast<int>(GetFont().getHeight()) + 46;
    messageWindow.setSize(width, height);
    messageWindow.GetPanel().backgroundColour = 0x80000000u;
    messageWindow.OpenComponent({});
}

void MessageManager::ShowMessage(const std::string& text)
{
    if (!parent)
        return;
    SetMessageText(text);
    const juce::Font own = GetFont();
    // Font and bounds follow the parent's width. With a ratio of 0.02 and a parent 1200 wide the
    // height is 24; against an own font of 16 the scale is 1.5, so own bounds of (100, 10, 200,
    // 20) become (150, 15, 300, 30).
    const float height = static_cast<float>(parent->getWidth()) * fontRatio;
    notification.SetFont(own.withHeight(height));
    const float scale = own.getHeight() > 0.0f ? height / own.getHeight() : 1.0f;
    notification.setBounds(static_cast<int>(getX() * scale), static_cast<int>(getY() * scale),
        static_cast<int>(getWidth() * scale), static_cast<int>(getHeight() * scale));
    notification.setVisible(true);
}

// ---- parameter-bound manager -------------------------------------------------------

MessageManagerControlled::MessageManagerControlled(const std::string& name,
    DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds)
    : MessageManager(name), IViewControlled(generator, paramIds, this)
{
}

MessageManagerControlled::~MessageManagerControlled() { stopTimer(); }

// Starts asking about the parameter of `view`, or with null clears the line and ends the requests.
// Repeated calls for the same parameter change nothing, so an answer already received is kept.
void MessageManagerControlled::ShowParameter(DeclarativeUI::IViewControlled* view)
{
    if (!view) {
        lastRequested = -1;
        pendingMessage.clear();
        MessageManager::ShowMessage({});
        stopTimer();
        return;
    }
    const int number = view->GetProcessorParamIndex(view->GetTooltipParamId());
    if (number == lastRequested)
        return;
    lastRequested = number;
    // This placeholder is not empty and does not end in "@", so ShowMessage drops other texts
    // until an answer replaces it.
    pendingMessage = kWaiting;
    pendingLabel = view->GetTooltipName(-1);
    // The timer is not stopped by an answer; it repeats the request until the pointer leaves or
    // the manager is destroyed.
    startTimer(kRequestPeriodMs);
}

void MessageManagerControlled::timerCallback()
{
    // The first bound parameter carries the request. The parameter's number is sent as it is, not
    // scaled to 0..1; a negative id means there is nothing to send to.
    const int32_t request = GetParamIdFromIdx(0);
    if (request >= 0)
        SetValueNormalized(request, static_cast<float>(lastRequested), false);
}

// The second bound parameter carries the answer. Notices are ignored while nothing is hovered, or
// when fewer than two parameters are bound.
void MessageManagerControlled::UpdateViewFromModel(int32_t paramId)
{
    if (lastRequested == -1 || GetBindingCount() < 2 || paramId != GetParamIdFromIdx(1))
        return;
    DeclarativeUI::IParameterController* answer = GetParameterController(paramId);
    pendingMessage = answer ? answer->GetDataAsString() : std::string();
    // An answer ending in "@" is incomplete: it is kept, and ShowMessage joins the next text to
    // it. An empty answer shows nothing and lets other texts through again.
    if (pendingMessage.empty() || pendingMessage.back() == '@')
        return;
    MessageManager::ShowMessage(pendingLabel + " : " + pendingMessage);
}

// Decides between three cases: complete a waiting answer, drop the text because a parameter is
// hovered, or show it as it is. The "@" case must be tested first, since such an answer would also
// match the second test.
void MessageManagerControlled::ShowMessage(const std::string& text)
{
    if (!pendingMessage.empty() && pendingMessage.back() == '@') {
        // "Gain@" with the text "dB" becomes "Gain, dB"; an empty text leaves blanks in place of
        // the mark. The mark is then gone, so the next text is dropped while the hover lasts.
        pendingMessage.back() = text.empty() ? ' ' : ',';
        pendingMessage += " " + text;
        MessageManager::ShowMessage(pendingMessage);
        return;
    }
    if (lastRequested != -1 && !pendingMessage.empty())
        return;
    MessageManager::ShowMessage(text);
}

// ---- message popup ------------------------------------------------------------------

MessagePopup::MessagePopup(const std::string& name, bool darkeningParent)
    : ATopLevelComponent(name, true, false, darkeningParent, true)
{
}

MessagePopup::~MessagePopup()
{
    // The components are null if loading never got as far as the buttons.
    for (auto& entry : buttons)
        if (entry.component)
            entry.component->RemoveSmartComponentListener(this);
}

MessagePopup* MessagePopup::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    return new MessagePopup(title, DeclarativeUI::GetBoolAttribute(ATTR_DARKENING_PARENT, element, style, true, context));
}

void MessagePopup::UpdateAfterChildrenLoading()
{
    ATopLevelComponent::UpdateAfterChildrenLoading();
    titleButton = dynamic_cast<Button*>(GetChild(TITLE_CHILD, true, 0));
    message = GetChild(MESSAGE_CHILD, true, 0);
    if (!titleButton || !message)
        throw CException("Missing mandatory button in MessagePopup",
            "Norvak::JuceNorvakLib::MessagePopup::UpdateAfterChildrenLoading", __LINE__);
    // The height of everything but the message, from which FitToMessage rebuilds the popup's
    // height: 260 with a message of 60 gives 200.
    restHeight = getHeight() - message->getHeight();
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Titles count from 1, while the array and SetButton count from 0.
        auto* button = dynamic_cast<Button*>(GetChild(BUTTON_CHILD_PREFIX + std::to_string(i + 1), true, 0));
        if (!button)
            throw CException("Missing mandatory button in MessagePopup",
                "Norvak::JuceNorvakLib::MessagePopup::UpdateAfterChildrenLoading", __LINE__);
        buttons[i].component = button;
        button->AddSmartComponentListener(this);
    }
    // Must come last, as Reset uses the title, the message and the three buttons without checking
    // them.
    Reset();
}

void MessagePopup::Reset()
{
    titleButton->SetText("Info");
    titleButton->SetIconText(ICON_E90E);
    message->multiline = true;
    message->SetText({});
    FitToMessage({});
    SetButton(0, "Ok", [] {});
    SetButton(1, {}, [] {});
    SetButton(2, {}, [] {});
    // SetButton opens the button it sets, so the two unused ones have to be closed after the calls
    // above.
    for (size_t i = 1; i < buttons.size(); ++i)
        buttons[i].component->CloseComponent({});
}

void MessagePopup::SetTitle(const std::string& text)
{
    titleButton->SetText(text);
    titleButton->SetIconText({});
}

void MessagePopup::SetButton(int index, const std::string& text, Callback callback)
{
    if (index < 0 || index > 2) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::MessagePopup::SetButton",
            "Button index out of range: ", index);
        return;
    }
    // Before loading there is no component, and the text and callback are discarded.
    ButtonEntry& entry = buttons[static_cast<size_t>(index)];
    if (!entry.component)
        return;
    entry.component->SetText(text);
    entry.component->OpenComponent({});
    entry.callback = std::move(callback);
}

void MessagePopup::SetMessage(const std::string& text)
{
    message->multiline = true;
    message->SetText(text);
    FitToMessage(text);
}

// Lays the text out at the message's present width, then sets the heights of message and popup to
// suit. The buttons keep their distance from the bottom edge, and the relative bounds are renewed
// so that later resizes start from the new shape.
void MessagePopup::FitToMessage(const std::string& text)
{
    if (!message)
        return;
    // Makes ResizeChildren return at once during the setSize below; otherwise it would rescale the
    // children and measure `restHeight` halfway through the change.
    fitting = true;
    juce::GlyphArrangement glyphs;
    const juce::Font font = message->GetFont();
    glyphs.addJustifiedText(font, ToJuceString(text), 0.0f, 0.0f,
        static_cast<float>(message->getWidth()), juce::Justification(message->justification));
    const float textHeight = glyphs.getBoundingBox(0, -1, true).getHeight();
    // The text gets extra room of 15% of the remaining height: with 200 remaining and a text of
    // 40, the message is 70 high and the popup 270.
    const int messageHeight = static_cast<int>(static_cast<float>(restHeight) * 0.15f + textHeight);
    message->SetHeight(messageHeight);
    // The font used for the measurement is set again after the height change, so the text matches
    // its computed layout.
    message->SetFont(font);
    // Taken before the popup changes size: a button at 210 in a height of 260 is 50 from the
    // bottom, and moves to 220 when the height becomes 270.
    std::array<int, 3> distances{};
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].component)
            distances[i] = getHeight() - buttons[i].component->getY();
    setSize(getWidth(), restHeight + messageHeight);
    if (auto* smartParent = dynamic_cast<SmartComponent*>(getParentComponent()))
        smartParent->SetChildRelativeBounds(this, getX(), getY(), getWidth(), getHeight());
    ResizeDrawables();
    SetChildRelativeBounds(message, message->getX(), message->getY(), message->getWidth(), message->getHeight());
    for (size_t i = 0; i < buttons.size(); ++i)
        if (SmartComponent* button = buttons[i].component) {
            button->setTopLeftPosition(button->getX(), getHeight() - distances[i]);
            SetChildRelativeBounds(button, button->getX(), button->getY(), button->getWidth(), button->getHeight());
        }
    if (getWidth() > 0)
        aspectRatio = static_cast<float>(getHeight()) / static_cast<float>(getWidth());
    fitting = false;
    repaint();
}

void MessagePopup::ResizeChildren()
{
    if (fitting)
        return;
    ATopLevelComponent::ResizeChildren();
    // An ordinary resize can change the message and the rest alike, so the remainder is measured
    // anew for the next fit.
    restHeight = getHeight() - (message ? message->getHeight() : 0);
}

void MessagePopup::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    for (auto& entry : buttons)
        if (entry.component && entry.component == component) {
            // A copy: the callback may set the buttons again. The popup closes first,
            // so a callback that asks something new leaves it open.
            const Callback callback = entry.callback;
            CloseComponent({});
            if (callback)
                callback();
            return;
        }
    // Clicks on something other than the three buttons are left to the base class.
    ATopLevelComponent::onSmartComponentClicked(component, event);
}

} // namespace Norvak::JuceNorvakLib
