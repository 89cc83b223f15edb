/*
 * Turns typing into search signals: a commit signals at once, while each key press restarts a
 * countdown that signals when it ends, so keys typed faster than the delay give one delayed
 * signal.
 */
#include "PresetBrowser/gui/SmartSearchBar.h"

#include "DeclarativeUI/IntAttribute.h"
#include "PresetBrowser/PresetBrowserTexts.h"

#include <cstdlib>

namespace Norvak::JuceNorvakLib {

SmartSearchBar::SmartSearchBar(const std::string& title, const TextBoxAttributes& attributes)
    : TextBox(title, attributes)
{
    RegisterSignal(std::string(BrowserTexts::kSearchChanged), &mSearchChanged);
    editor.addKeyListener(this);
    SetInputRestrictions(kMaxLength, kLimitedCharacters);
}

SmartSearchBar::~SmartSearchBar()
{
    stopTimer();
    // The editor is inherited and outlives this class's part, so it must not keep a pointer to
    // this listener.
    editor.removeKeyListener(this);
}

SmartSearchBar* SmartSearchBar::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    TextBoxAttributes attributes = GetTextBoxAttribute(element, context);
    attributes.editable = true;
    auto* bar = new SmartSearchBar(title, attributes);
    if (const DeclarativeUI::XmlAttribute* delay = element->first_attribute("refresh-delay"))
        bar->SetRefreshDelay(DeclarativeUI::ReadIntAttribute(delay));
    return bar;
}

// The committed text replaces the box's own notification of its listeners.
void SmartSearchBar::OnTextChanged() { mSearchChanged(); }

bool SmartSearchBar::keyPressed(const juce::KeyPress& key, juce::Component*) { return keyPressed(key); }

bool SmartSearchBar::keyPressed(const juce::KeyPress&)
{
    stopTimer();
    // A delay of 0 or less becomes 1 ms.
    startTimer(std::max(1, mRefreshDelayMs));
    // False leaves the key unconsumed, so the editor still gets it.
    return false;
}

void SmartSearchBar::timerCallback()
{
    // A timer repeats until stopped; this makes it one signal per countdown.
    stopTimer();
    mSearchChanged();
}

} // namespace Norvak::JuceNorvakLib
