// A step sequencer drawn as a row of vertical sliders, one per step: the sliders
// are the element's children, each bound to its own step value. The sequencer
// takes their mouse and paints values across them (free-hand, as a straight line,
// or back to the centre), greys the steps past the active length, highlights the
// step being played and accented steps, and widens a tied step's bar up to the
// next step.
//
// Parameters, in the element's order (n steps): the active length (steps =
// round(value * (n - min) + min), held to 0..n), the current step (min(int(n *
// value), n - 1)), then with "link" one tie per step and with "accent" one accent
// per step (on when > 0). A list shorter than that is refused at creation, as are
// fewer than two steps and a negative minimum.
//
// XML: "step-sequencer" with the parameter attributes, "max-step" and "min-step"
// (required), the attributes of StepSequencerSettings, and n slider children.
// Slots "SelectCurrentTool" (0 draw, 1 line, 2 reset), "EraseAll" and "Randomize".
// Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct StepSequencerSettings {
    Argb accentColour = 0x00000000u, currentColour = 0x00000000u, axisColour = 0x00000000u;
    bool drawGradient = true;
    float gradientAlpha = 0.3f;
    bool glowOnAxis = false;
    int64_t steps = 0; // "max-step"
    int64_t minimumLength = 0; // "min-step"
    bool link = true, accent = true;
};

class StepSequencer : public DeclarativeUI::SmartComponent,
                      public DeclarativeUI::IViewControlled,
                      public DeclarativeUI::ISmartComponentListener,
                      public StepSequencerSettings {
public:
    static const std::string ELEMENT;
    enum SequencerTool : int32_t { Draw,
        Line,
        Reset };

    static StepSequencer* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // Throws CException for fewer than two steps, a negative minimum or a parameter
    // list shorter than the settings need.
    StepSequencer(const std::string& title, const StepSequencerSettings& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds);
    ~StepSequencer() override;

    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void PaintOverSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentMouseDown(DeclarativeUI::SmartComponent* slider, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent* slider, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* slider, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* slider) override;

    void SelectCurrentTool(int tool);
    void EraseAll();
    void Randomize();

    // The step under x and the value of y, in the sequencer's coordinates.
    size_t StepAt(float x) const;
    float ValueAt(float y) const;
    void ApplyTool(float x, float y);
    void ReadModel();
    void ApplyStepLooks();

    SequencerTool tool = Draw, selectedTool = Draw;
    size_t pressStep = 0, currentDragStep = 0;
    float pressValue = 0.0f, currentDragValue = 0.0f;
    size_t currentStep = 0;
    int64_t activeLength = 0;
    std::vector<float> linkValues, accentValues;
    std::vector<int32_t> sliderWidths;
    Argb stepBackground = kColourNone, stepColour = kColourNone, disabledStepColour = kColourNone;

private:
    float ParamValue(size_t position);
    void SetStep(size_t step, float value);
    int Left(size_t step) const;

    std::vector<int32_t> ids;
    std::vector<DeclarativeUI::SmartComponent*> sliders;
    size_t lengthPosition = 0, currentPosition = 1, linkStart = 2, accentStart = 2;
};

} // namespace Norvak::JuceNorvakLib
