/*
 * Builds a fixed-size strip with a component mover and, while a listener is set, two buttons that
 * report to it. SetListener makes and removes the buttons, and the destructor goes through it too,
 * so each button is unregistered from the listener before it is destroyed.
 */
#include "DebugToolbar.h"

#include "Skin/AColour.h"

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

DebugToolbar::DebugToolbar() : SmartComponent("Debug Toolbar")
{
    backgroundColour = AColour::Instance()->GetColour("bg-darkblue");
    setSize(kWidth, kHeight);
    mover = std::make_unique<DeclarativeUI::SmartComponentMover>("Component Mover");
    addAndMakeVisible(*mover);
}

DebugToolbar::~DebugToolbar()
{
    SetListener(nullptr);
}

void DebugToolbar::SetListener(DeclarativeUI::ISmartComponentListener* newListener)
{
    // Has to run before listener is replaced, because the buttons are registered with the old one.
    if (listener) {
        for (auto& button : buttons) {
            button->RemoveSmartComponentListener(listener);
            removeChildComponent(button.get());
        }
        buttons.clear();
    }
    listener = newListener;
    if (listener) {
        AddButton("Save");
        AddButton("Rebuild");
    }
}

void DebugToolbar::AddButton(const std::string& text)
{
    auto button = std::make_unique<Button>(text + "_Button", false);
    AColour* colours = AColour::Instance();
    Button::ToggleAttributes toggle;
    toggle.isToggle = false;
    toggle.textColourHover = colours->GetColour("popupmenu-active-text");
    button->SetToggleAttributes(toggle);
    button->SetText(text);
    button->backgroundColour = colours->GetColour("popupmenu-bg");
    button->hoverColour = colours->GetColour("popupmenu-active-bg");
    // The top byte is the alpha: a fully transparent hover colour shows nothing, so it needs no
    // repaint.
    button->setRepaintsOnMouseActivity((button->hoverColour >> 24) != 0);
    button->SetTextColour(colours->GetColour("popupmenu-text"));
    // The size counts the buttons made before this one: x is 550 for the first and 550 + 102 = 652
    // for the second, which leaves a gap of 2 pixels.
    button->setBounds(kFirstButtonX + kButtonStep * static_cast<int>(buttons.size()), 0, kButtonWidth, getHeight());
    button->AddSmartComponentListener(listener);
    addAndMakeVisible(*button);
    button->UpdateAfterChildrenLoading();
    buttons.push_back(std::move(button));
}

} // namespace Norvak::JuceNorvakLib
