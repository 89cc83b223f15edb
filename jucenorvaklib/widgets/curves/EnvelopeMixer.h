// Five points, each an X/Y parameter pair in [0, 1], inside a square field drawn
// turned by 45 degrees, joined in order by four segments. A dragged point writes
// its pair (and, with "compute-coeff", four bilinear mixing weights); slots
// highlight segments. Parameters: X0, Y0 .. X4, Y4, then the four weights.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <array>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class EnvelopeMixer : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr float kHitDistance2 = 0.013f;

    static EnvelopeMixer* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    EnvelopeMixer(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, bool computeCoefficients);

    juce::Point<float> ToModel(juce::Point<float> mouse) const;
    juce::Point<int> ToScreen(juce::Point<float> model) const;
    void WritePoint(int k, float x, float y);

    void UpdateViewFromModel(int32_t paramId) override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::vector<std::string> imagePaths;
    std::vector<int32_t> paramIds;
    int precision = -1, normalPrecision = -1, finePrecision = -5;
    juce::Point<float> pressPosition, dragStart;
    std::array<juce::Point<float>, 5> points;
    std::array<bool, 4> highlightedSegments{};
    Argb lineColour = 0, highlightLineColour = 0;
    int selectedPoint = -1;
    float zoomX = 1.16f, zoomY = 1.16f, offsetX = -0.08f, offsetY = -0.08f;
    float imageWidthRatio = 0, imageHeightRatio = 0;
    bool computeCoefficients;

private:
    bool Disabled() const;
    DeclarativeUI::IParameterController* At(size_t i) { return GetParameterController(paramIds[i]); }
};

} // namespace Norvak::JuceNorvakLib
