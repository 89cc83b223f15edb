// The search field of the preset browser: a text box that announces a new search
// text with "SearchChanged" (no argument; the receiver reads the text) at once when
// the box commits its text, and once more `refresh-delay` ms (default 250) after the
// last key press. It takes at most 21 characters of the browser's name characters.
//
// XML "smartsearchbar": the text box attributes ("editable" always on) and
// "refresh-delay". Message thread only.
#pragma once

#include "widgets/text/TextBox.h"

#include <juce_events/juce_events.h>

namespace Norvak::JuceNorvakLib {

class SmartSearchBar : public TextBox, public juce::Timer, public juce::KeyListener {
public:
    static constexpr int kDefaultRefreshDelayMs = 250;
    static constexpr int kMaxLength = 21;

    SmartSearchBar(const std::string& title, const TextBoxAttributes& attributes);
    ~SmartSearchBar() override;
    static SmartSearchBar* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void Clear() { SetText(""); }
    void SetRefreshDelay(int ms) { mRefreshDelayMs = ms; }
    int GetRefreshDelay() const { return mRefreshDelayMs; }

    void OnTextChanged() override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

private:
    int mRefreshDelayMs = kDefaultRefreshDelayMs;
    DeclarativeUI::SignalVoid mSearchChanged;
};

} // namespace Norvak::JuceNorvakLib
