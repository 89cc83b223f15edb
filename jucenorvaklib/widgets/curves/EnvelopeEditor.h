// A fixed-shape envelope of six points (start level, three timed stages, a sustain
// of fixed width and a release) as a glowing line over a translucent fill. Five
// points are handles; each writes a time and a level (the first only a level),
// one gesture per drag. Parameters: level 0, time 1, level 1, time 2, level 2,
// time 3, level 3, time 4, level 5, alternative time 4, time-4 selector.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <array>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class EnvelopeEditor : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr size_t kParamCount = 11;
    static constexpr float kHitDistance2 = 0.01f;

    static EnvelopeEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    EnvelopeEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids);

    void UpdatePoint(int k);
    void UpdateViewFromModel(int32_t paramId) override;
    // The handle nearest (x, y) in envelope units: 1..5 (P0, P1, P2, P3, P5), -1 none.
    int HitTestHandle(float x, float y) const;
    // A handle's place in envelope units (1..5).
    juce::Point<float> Handle(int k) const;

    int Px(float x) const;
    int Py(float y) const;
    juce::Point<float> ToEnvelope(juce::Point<float> mouse) const;

    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::vector<int32_t> paramIds;
    int precision = -1;
    int precisionNormal = -1;
    int precisionFine = -5;
    float dragStartX = 0, dragStartY = 0, dragStartTime = 0, dragStartLevel = 0;
    float time1 = 0, time2 = 0, time3 = 0, time4 = 0;
    int time4Selector = 0;
    // P0.x, P0.y, P1.x, P1.y, P2.x, P2.y, P3.x, P3.y, P4.x, P5.x, P5.y
    std::array<float, 11> points{};
    float sustainWidth = 0.2f;
    Argb lineColour = 0;
    bool y5Locked = false;
    int selectedPoint = -1;
    int pointSize = 0;
    static constexpr float xRange = 4.29f, yRange = 1.06f, xMin = -0.05f, xMax = 4.24f, yMin = -0.03f, yMax = 1.03f;

private:
    float Value(size_t i) { return GetParameterController(paramIds[i])->GetValueNormalized(); }
    // The parameters a handle writes: (time, level); -1 where it has none.
    static std::pair<int, int> HandleParams(int k);
    void Recompute();
};

} // namespace Norvak::JuceNorvakLib
