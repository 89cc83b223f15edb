// The basic curve editor bound to the processor's velocity curve: a point-count
// parameter and one X/Y pair per point (X the incoming velocity, Y the resulting
// one, both 0..1). Every edit writes the whole curve back; every model change moves
// the matching point or rebuilds the point list. The first 128 bound parameters are
// the notes: a played note marks its velocity with a thin line under the curve that
// fades out over 1.2 s.
//
// Parameter list: 128 note ids, the point-count id, then X and Y of each point.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "widgets/curves/BasicCurveEditor.h"

#include <array>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class VelocityCurveEditor : public BasicCurveEditor, public DeclarativeUI::IViewControlled, private juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kNotes = 128;
    static constexpr int kMarkerLife = 20;
    static constexpr int kMarkerMs = 60;

    static VelocityCurveEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    VelocityCurveEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const BasicCurveSettings& settings);
    ~VelocityCurveEditor() override;

    void UpdateViewFromModel(int32_t paramId) override;
    void SendCurveToParams();
    // One tick of the marker fade.
    void FadeMarkers();
    bool IsFading() const { return isTimerRunning(); }

    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;
    void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;

    // The x of note k's marker line, and the curve's height there.
    int MarkerX(int note) const;
    float CurveYAt(int x) const;

    std::vector<int32_t> noteParamIds;
    int32_t pointCountParamId = -1;
    std::vector<int32_t> curveParamIds;
    std::array<int, kNotes> markerTicks{};
    std::array<float, kNotes> markerValues{};

private:
    void timerCallback() override { FadeMarkers(); }
    static const std::vector<int32_t>& Checked(const std::string& name, const std::vector<int32_t>& ids);
};

} // namespace Norvak::JuceNorvakLib
