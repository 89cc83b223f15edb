// Draws a curve kept in a data parameter ("Curve": N floats in [-1, 1] spread over
// the width). Optional parameters by name: "Quantization" (drawn in steps),
// "Remanence" (32 traces of recent positions along the curve), "Tracking" (a head
// lighting the curve with a fading trail) and "Active" (hides the curve).
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class CurveSmallView : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr int kTraces = 32;

    static CurveSmallView* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    CurveSmallView(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names, Argb colour);

    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;

    bool IsCurveParamDataValid();
    void UpdateRemanence();
    void UpdateQuantization();
    void UpdateTracking();

    // The curve's value at index i (0 outside the data), its y, and the index drawn
    // for i with the current steps.
    float CurveValue(int i);
    float YOf(float value) const;
    int QuantisedIndex(int i) const;
    static int StepsForIndex(int index);

    const juce::Path& GetCurvePath() const { return curvePath; }
    const std::vector<juce::Path>& GetTracePaths() const { return tracePaths; }

    juce::Path curvePath;
    std::vector<juce::Path> tracePaths;
    juce::Path traceDots;
    int pointCount = 0;
    float halfSpan = 0;
    int traceLength = 0;
    int quantizationSteps = 0;
    std::vector<int> trackingAges;
    int trackingDirection = 0;
    int trackingPosition = 0;
    int initialHeight = 0;
    Argb colour;
    Argb highlightColour;
    juce::ColourGradient trackingGradient;
    bool active = true;
    int32_t curveParamId = -1, remanenceParamId = -1, quantizationParamId = -1, trackingParamId = -1, activeParamId = -1;

protected:
    // The curve's bytes, valid after IsCurveParamDataValid.
    const float* CurveData();
    float YAtIndex(int index);
};

} // namespace Norvak::JuceNorvakLib
