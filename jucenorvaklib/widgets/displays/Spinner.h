// A busy indicator: turns the component's drawable text (one glyph, usually) by
// one revolution every "period" seconds while it is shown and spinning. XML:
// "spinner" with "spinning" (default 1) and "period" (required, above 0). Slot:
// "SetSpinning" (int). Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <string>

namespace Norvak::JuceNorvakLib {

class Spinner : public DeclarativeUI::SmartComponent, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kIntervalMs = 20;

    // `period`: seconds per revolution; 0 or less (or not a number) is refused.
    Spinner(const std::string& title, double period);
    ~Spinner() override;

    static Spinner* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void SetSpinning(bool on);
    bool IsSpinning() const { return mSpinning; }
    float GetAngleStep() const { return mAngleStep; }

    void visibilityChanged() override;
    void timerCallback() override;

private:
    bool mSpinning = true;
    float mAngleStep;
};

} // namespace Norvak::JuceNorvakLib
