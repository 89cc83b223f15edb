// The transfer curve of a distortion stage, y = tanh(d x) for x from -1 at the left
// edge to +1 at the right, whose drive d follows one parameter through an 11-point
// table (1.0 at 0 up to 6.0 at 1). The curve (in "fg-color") runs over four panels
// (in "bg-color") that leave a cross of axes between them; the cross and the stroke
// are 3 pixels wide times the editor's drawing ratio. It takes no mouse input.
//
// XML: "distortion-screen" with the parameter attributes. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <array>
#include <string>

namespace Norvak::JuceNorvakLib {

class DistortionScreen : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr std::array<float, 11> kDrives{1.0f, 1.2f, 1.5f, 1.8f, 2.1f, 2.6f, 3.0f, 3.7f, 4.5f, 5.45f, 6.0f};

    static DistortionScreen* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    DistortionScreen(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        int32_t paramId);

    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // The drive of a normalised value, interpolated in the table.
    static float Drive(float v);
    // The curve of a w x h screen with the cross `gap` wide.
    static juce::Path Curve(int w, int h, float gap, float drive);

    int32_t paramId;
    float gap = 3.0f;
    float value = 0.0f;
};

} // namespace Norvak::JuceNorvakLib
