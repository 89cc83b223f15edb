// Telling the user something. The message manager (one per editor, a shared
// component of the GUI description) owns a centred message window and a
// notification line; widgets and actions show texts in them through the slots
// "show-msg-window" and "show-msg-notif", and the tooltip managers use the
// notification line for hover texts. Its parameter-bound form asks the engine,
// through a request and an answer parameter, for a message about the hovered
// parameter. The message popup is a question box with a title, a message and up to
// three buttons with their callbacks. Message thread only.
#pragma once

#include "TopLevelComponent.h"

#include "DeclarativeUI/IViewControlled.h"

#include <array>
#include <functional>
#include <string>

namespace Norvak::JuceNorvakLib {

class MessageManager : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT, SLOT_SHOW_MSG_WINDOW, SLOT_SHOW_MSG_NOTIF, ATTR_MULTIPLE_PARAMS;
    static constexpr const char* kTitle = "Message Manager";

    explicit MessageManager(const std::string& name);
    ~MessageManager() override;

    // A plain manager, or the parameter-bound one when the element has
    // "multiple_params" children or attribute.
    static MessageManager* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void parentHierarchyChanged() override;
    void UpdateAfterChildrenLoading() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

    void ShowMsgWindow(const std::string& text);
    virtual void ShowMessage(const std::string& text);

    ATopLevelComponent& GetMessageWindow() { return messageWindow; }
    DeclarativeUI::SmartComponent& GetNotification() { return notification; }

protected:
    void SetMessageText(const std::string& text);
    void Attach();

    ATopLevelComponent messageWindow;
    DeclarativeUI::SmartComponent notification;
    DeclarativeUI::SmartComponent* parent = nullptr;
    float fontRatio = 0.0f;
};

class MessageManagerControlled : public MessageManager, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static constexpr const char* kWaiting = "waitingforengine";
    static constexpr int kRequestPeriodMs = 20;

    MessageManagerControlled(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);
    ~MessageManagerControlled() override;

    // The view under the pointer, or null when it leaves.
    void ShowParameter(DeclarativeUI::IViewControlled* view);
    void ShowMessage(const std::string& text) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    int GetRequestedNumber() const { return lastRequested; }
    const std::string& GetPendingMessage() const { return pendingMessage; }

private:
    std::string pendingLabel;
    std::string pendingMessage;
    int lastRequested = -1;
};

class MessagePopup : public ATopLevelComponent {
public:
    static const std::string ELEMENT, TITLE_CHILD, MESSAGE_CHILD, BUTTON_CHILD_PREFIX;
    using Callback = std::function<void()>;

    MessagePopup(const std::string& name, bool darkeningParent);
    ~MessagePopup() override;

    static MessagePopup* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

    void Reset();
    // The title's text alone, with no glyph before it.
    void SetTitle(const std::string& text);
    void SetMessage(const std::string& text);
    // Index 0 to 2; any other index is logged and ignored.
    void SetButton(int index, const std::string& text, Callback callback);
    void FitToMessage(const std::string& text);

    Button* GetTitleButton() const { return titleButton; }
    DeclarativeUI::SmartComponent* GetMessage() const { return message; }
    Button* GetButton(int index) const
    {
        return index >= 0 && index < 3 ? buttons[static_cast<size_t>(index)].component : nullptr;
    }

private:
    struct ButtonEntry {
        Button* component = nullptr;
        Callback callback;
    };
    Button* titleButton = nullptr;
    DeclarativeUI::SmartComponent* message = nullptr;
    std::array<ButtonEntry, 3> buttons;
    bool fitting = false;
    int restHeight = 0;
};

} // namespace Norvak::JuceNorvakLib
