// One envelope (optional delay and initial level, attack, peak, decay, sustain,
// release, optional residual level) as five connected handles over a filled area.
// Each handle owns a time (horizontal) and a level (vertical) parameter; a drag
// writes them and the handle follows when the model reports the new values.
// Several editors may be stacked: a status (0 behind, 1 dimmed, 2 highlighted,
// 3 editable) chosen by the "adsrenvelope_status" slot for the matching index.
// Parameters carry their role in their "title": "attack", "peak", "decay",
// "sustain", "release" (required), "delay", "initialPeak", "residualPeak",
// "feedback_current_phase", "feedback_phase_position", "edited_point".
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "widgets/curves/DraggablePoint.h"

#include "math/mapping/PotardMappingUtils.h"

#include <rapidxml.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ADSREnvelope : public DeclarativeUI::SmartComponent,
                     public DeclarativeUI::IViewControlled,
                     public DraggablePoint::Owner {
public:
    static const std::string ELEMENT, SLOT_STATUS, SLOT_LAST_POSITION_ASKED, SIGNAL_SEND_LAST_POSITION;
    enum Role { Attack,
        Peak,
        Decay,
        Sustain,
        Release,
        Delay,
        InitialPeak,
        ResidualPeak,
        Phase,
        PhasePosition,
        EditedPoint,
        kRoles };
    static const std::array<std::string, kRoles> kRoleNames;

    static ADSREnvelope* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    ADSREnvelope(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names);

    void SetStatus(int status);
    void SendLastPointPosition();
    void SetSustainPointImage(const std::string& path) { sustainPointImage = path; }
    void UpdateViewFromModel(int32_t paramId) override;
    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position, const juce::MouseEvent& event) override;
    void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position, const juce::MouseEvent& event) override;
    void PointReleased(DraggablePoint* point, int index, const juce::Point<int>& position) override;

    bool hitTest(int x, int y) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;

    DraggablePoint* GetPoint(int i) const { return points[static_cast<size_t>(i)].get(); }
    juce::Point<int> C(int i) const { return points[static_cast<size_t>(i)]->GetCentre(); }

    int status = 3;
    int envelopeIndex = -1;
    Argb defaultColour = 0x4C6551D0u;
    Argb highlightColour = 0x0000A8FFu;
    bool statusToThickness = false;
    bool usingRates = false;
    bool pointOnHover = false;
    bool displaySustainPoint = false;
    std::string sustainPointImage;
    std::array<int32_t, kRoles> roleParamIds;
    std::array<float, kRoles> roleValues{};
    MappingTools::Mapping timeMapping;
    int referenceHeight = 0;

private:
    float T(float v) const { return timeMapping.NormalizedToPlain(v); }
    void Write(Role role, float value);
    void Emit(Role role, float value);

    std::array<std::unique_ptr<DraggablePoint>, 5> points;
    DeclarativeUI::SignalDouble sendLastPosition;
};

} // namespace Norvak::JuceNorvakLib
