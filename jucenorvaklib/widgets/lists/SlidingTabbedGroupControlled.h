// A parameter-controlled tabbed group that slides the new page in over "time-ms"
// (in 50 ms steps, eased by "easing"), vertically or with "horizontal-sliding"
// sideways; "circular-order" takes the shorter way round. A new value during a
// slide retargets it from the page being slid in. XML (actions):
// "sliding_tabbed_group" with a "default" child naming the parameter. Message
// thread only.
#pragma once

#include "TabbedGroupControlled.h"

#include <juce_events/juce_events.h>

#include <string>

namespace Norvak::JuceNorvakLib {

class SlidingTabbedGroupControlled : public TabbedGroupControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kTimerIntervalMs = 50;

    SlidingTabbedGroupControlled(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);
    ~SlidingTabbedGroupControlled() override;

    static TabbedGroup* Create(DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    void SetActive(int index, bool byClick) override;
    void ReadAttributes(DeclarativeUI::XmlNode* element, const std::string& name,
        DeclarativeUI::UIBuilder& builder) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;

    int GetSteps() const { return nbSteps; }
    int GetShownIndex() const { return shownIndex; }
    int GetTargetIndex() const { return targetIndex; }
    bool IsBackwards() const { return backwards; }

private:
    DeclarativeUI::SmartComponent* PageAt(int index) const;
    // Blurs a page that is a blurable component by `speed` (the eased distance slid
    // in the last step); 0 switches its blur off.
    void Blur(DeclarativeUI::SmartComponent* page, float speed);

    int timeMs = 0;
    int nbSteps = 1;
    int easing = 0;
    int shownIndex = 0;
    int targetIndex = 0;
    int step = 0;
    float lastEasedPosition = 0.0f;
    bool backwards = true;
    bool initialised = false;
    bool circularOrder = false;
    bool horizontalSliding = false;
};

} // namespace Norvak::JuceNorvakLib
