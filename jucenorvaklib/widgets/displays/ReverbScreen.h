// The reverb's room drawn as a box in oblique perspective: its size follows the
// first bound parameter (half the widget at 0, all of it at 1) and the opacity of
// its fill the second (clear at 0, half opaque at 1). It reports a click to its
// listeners at mouse down.
//
// XML: "reverb-screen" with two parameters (size, amount) and "color" (0xff808080,
// on the element or its predefined style): the outline, and the fill with its
// alpha replaced. Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ReverbScreen : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    static ReverbScreen* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // Refuses fewer than two parameters.
    ReverbScreen(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, Argb colour);

    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // The box of a w x h widget at `size` (0..1): front face, back face and the four
    // edges joining their corners.
    static juce::Path Box(int w, int h, float size);

    float size = 0.0f;
    float amount = 0.0f;
    Argb colour;

private:
    void ReadValues();

    std::vector<int32_t> paramIds;
};

} // namespace Norvak::JuceNorvakLib
