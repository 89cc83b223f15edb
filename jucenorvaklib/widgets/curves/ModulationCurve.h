// A modulation response curve on the unit square: a quadratic curve from a start
// level at x = 0 to an end level at x = 1, bent by a free control point. The three
// handles are dragged with the mouse (the ends only vertically), one gesture per
// drag. Parameters: start level, control x, control y, end level.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ModulationCurve : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr size_t kParamCount = 4;
    static constexpr float kHitDistance2 = 0.02f;

    static ModulationCurve* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    ModulationCurve(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids);

    void UpdatePoint(int k);
    void UpdateViewFromModel(int32_t paramId) override;
    // The handle at (x, y) in curve units: 1 start, 2 control, 3 end, -1 none.
    int HitTestHandle(float x, float y) const;

    int Px(float x) const;
    int Py(float y) const;
    juce::Point<float> ToCurve(juce::Point<float> mouse) const;

    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::vector<int32_t> paramIds;
    float pressX = 0, pressY = 0;
    float dragStartX = 0, dragStartY = 0;
    float startLevel = 0, controlX = 0, controlY = 0, endLevel = 0;
    int selectedHandle = -1;
    Argb lineColour = 0, arrowColour = 0, backgroundColour = 0;
    static constexpr float xRange = 1.1f, yRange = 1.2f, xMin = -0.055f, xMax = 1.045f, yMin = -0.1f, yMax = 1.1f;

private:
    DeclarativeUI::IParameterController* At(size_t i) { return GetParameterController(paramIds[i]); }
    std::vector<size_t> HandleParams(int handle) const;
    void WriteHandle(float x, float y);
};

} // namespace Norvak::JuceNorvakLib
