/*
 * Puts a question between the press and its effect. The popup is looked up once the whole GUI is
 * loaded; a press then fills and opens it and returns without switching anything. Its "Ok"
 * callback later replays the press and the release through ButtonControlled, which writes the
 * parameter.
 */
#include "ConfirmationButton.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/frame/MessageManager.h"

#include <memory>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

const std::string ConfirmationButton::ELEMENT = "confirmationbutton";
const std::string ConfirmationButton::POPUP_TITLE = "MessagePopup";

ConfirmationButton::ConfirmationButton(const std::string& title, bool isToggle,
    DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : ButtonControlled(title, isToggle, generator, paramId)
{
}

ConfirmationButton* ConfirmationButton::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    auto button = std::make_unique<ConfirmationButton>(title, toggle.isToggle, context.generator, parameters.paramId);
    button->SetupFromXML(element, title, toggle, parameters, context);
    // Set after SetupFromXML, so that the attributes applied there can't override it.
    button->clickOnMouseDown = true;
    if (const XmlAttribute* info = FindAttribute("info-text", element, GetPredefinedStyleNode(element, context)))
        button->mInfoText = AttributeText(info);
    return button.release();
}

void ConfirmationButton::InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root)
{
    ButtonControlled::InitAfterAllGUILoaded(root);
    // A null root, a missing component and one of another type all end in null and thus in the
    // exception below. The pointer doesn't own the popup.
    mMessagePopup = root ? dynamic_cast<MessagePopup*>(root->GetChild(POPUP_TITLE, true)) : nullptr;
    if (!mMessagePopup)
        throw std::runtime_error("Mandatory component " + POPUP_TITLE + " not found");
}

// TakePressForLearn stands last in the test, so a press on a disabled button never reaches the
// controller.
void ConfirmationButton::mouseDown(const juce::MouseEvent& event)
{
    // A press MIDI learn takes asks nothing.
    if (IsEffectivelyDisabled() || !mMessagePopup || TakePressForLearn(event))
        return;
    MessagePopup& popup = *mMessagePopup;
    // Done before the texts and buttons are set, so that it can't undo them.
    popup.Reset();
    if (DeclarativeUI::SmartComponent* title = popup.GetTitleButton())
        title->SetText("Warning");
    if (DeclarativeUI::SmartComponent* message = popup.GetMessage()) {
        message->multiline = true;
        message->SetText(mInfoText);
        popup.FitToMessage(mInfoText);
    }
    // The popup may outlive the button: a callback after its deletion does nothing.
    juce::Component::SafePointer<ConfirmationButton> self(this);
    // The event is captured by copy because the callback runs after this method has returned. The
    // qualified calls matter: a plain mouseDown would come back here and open the popup again.
    // They also repeat the disabled and learn checks at the time of "Ok". The pointer is tested
    // again between them in case the press led to the button's deletion.
    popup.SetButton(0, "Ok", [self, event] {
        if (ConfirmationButton* button = self.getComponent()) {
            button->ButtonControlled::mouseDown(event);
            if (self.getComponent())
                button->ButtonControlled::mouseUp(event);
        }
    });
    popup.SetButton(1, "Cancel", [] {});
    popup.OpenComponent("");
}

// ButtonControlled::mouseUp, which normally clears mPressTaken, isn't called here, so the flag is
// cleared by hand.
void ConfirmationButton::mouseUp(const juce::MouseEvent&)
{
    // The release switches nothing: only the popup's "Ok" presses and releases.
    mPressTaken = false;
}

} // namespace Norvak::JuceNorvakLib
