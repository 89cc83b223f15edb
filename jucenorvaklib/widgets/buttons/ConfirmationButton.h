// A parameter-bound button for actions that need a confirmation: a press opens the
// editor's message popup (the component titled "MessagePopup") with "info-text"
// and "Ok" / "Cancel"; only "Ok" performs the button's press and release, which
// write the parameter. XML: "confirmationbutton", as "buttoncontrolled" plus
// "info-text"; it always triggers on press. A press MIDI learn takes (a right one,
// or any in a learn mode) goes to the controller and asks nothing. Message thread
// only.
#pragma once

#include "ButtonControlled.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class MessagePopup;

class ConfirmationButton : public ButtonControlled {
public:
    static const std::string ELEMENT, POPUP_TITLE;

    ConfirmationButton(const std::string& title, bool isToggle, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);

    static ConfirmationButton* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    // Finds the popup; without one the GUI is refused (std::runtime_error).
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    const std::string& GetInfoText() const { return mInfoText; }

private:
    MessagePopup* mMessagePopup = nullptr;
    std::string mInfoText;
};

} // namespace Norvak::JuceNorvakLib
