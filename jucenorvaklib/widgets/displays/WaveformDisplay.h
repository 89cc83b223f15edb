// One period of a modulation waveform (sine, triangle, rising saw, falling saw,
// square), chosen and shifted by two parameters named "WaveForm" and "Phase" (the
// titles of the element's parameter entries), for example an LFO's shape and phase.
//
// XML: "waveformdisplay" with the parameter attributes, "wave-color", "centered"
// and "axis-color". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <map>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class WaveformDisplay : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    enum Shape { kSine,
        kTriangle,
        kRisingSaw,
        kFallingSaw,
        kSquare };

    static WaveformDisplay* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    WaveformDisplay(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names);

    void UpdateAfterChildrenLoading() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // One value per pixel column of a width `w`; empty for an unknown shape.
    static std::vector<float> Values(int shape, float phase, bool centered, int w);

    float phase = 0.0f;
    int shape = kSine;
    Argb axisColour = 0xFF000000u;
    Argb waveColour = 0xFF7F0000u;
    bool centered = true;

private:
    std::map<int32_t, std::string> names;
    int referenceHeight = 1;
};

} // namespace Norvak::JuceNorvakLib
