// A round dial that reads its parameter as a phase: the hand points at value x 2pi,
// clockwise from twelve o'clock, and a trail of fading wedges shows the last 16
// positions. XML: "liveclock" with the parameter attributes. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <deque>
#include <string>

namespace Norvak::JuceNorvakLib {

class LiveClock : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr size_t kHistory = 16;

    LiveClock(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    static LiveClock* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // Newest first, radians.
    const std::deque<float>& GetAngleHistory() const { return mAngleHistory; }

private:
    std::deque<float> mAngleHistory;
};

} // namespace Norvak::JuceNorvakLib
