// A legacy knob or fader ("double_knob", "double_fader") that edits two parameters:
// the element's first parameter normally, the second one while Shift or the right
// mouse button is held at the press, until the release. A double click resets both.
// Without Ctrl a drag always takes 250 pixels for the range; with Ctrl the slider's
// own rule applies (fine-tuning, follow-mouse). Message thread only.
#pragma once

#include "widgets/sliders/Slider.h"

namespace Norvak::JuceNorvakLib {

class DoubleSlider : public Slider {
public:
    static const std::string ELEMENT_KNOB, ELEMENT_FADER;

    static DoubleSlider* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    using Slider::Slider;

    // Binding i becomes the edited one (an index without a binding keeps the current).
    void SelectParam(int index);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void PaintSmartComponent(juce::Graphics& g) override { Slider::PaintSmartComponent(g); }
    float GetDragSensitivity(const juce::MouseEvent& e) override;

private:
    // Whether the press began an edit that the release must end.
    bool editOpen = false;
};

} // namespace Norvak::JuceNorvakLib
