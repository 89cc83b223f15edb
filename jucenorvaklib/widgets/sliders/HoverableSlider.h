// A legacy knob ("hoverable_knob") that shows a second image strip ("hover-image")
// while the mouse is over it and takes clicks only inside a circle. Away from the
// mouse the normal frame is drawn scaled by its width over the hover frame's width,
// centred, so a larger hover strip can show a grown knob. "hit-radius" scales the
// squared radius of the hit circle. Message thread only.
#pragma once

#include "widgets/sliders/Slider.h"

namespace Norvak::JuceNorvakLib {

class HoverableSlider : public Slider {
public:
    static const std::string ELEMENT, HOVER_IMAGE;

    static HoverableSlider* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    using Slider::Slider;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // The image attribute painted now: IMAGE or HOVER_IMAGE.
    std::string imageAttribute = IMAGE;
    float hitRadius = 1.0f;
};

} // namespace Norvak::JuceNorvakLib
