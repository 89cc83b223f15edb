// The base of every composable continuous control. It binds the widget to one or
// more parameters (the first is the primary one), reads the settings every slider
// element shares and turns mouse gestures into normalised values: sensitivity,
// fine-tune, follow-mouse, reverse and quantisation to the display precision of a
// value mapping. Every press is bracketed in a host edit gesture (BeginEdit ..
// EndEdit); a wheel notch and a double click's reset to the default open one that
// is held a while after them (HeldGesture), and an automatic reset can bring the
// value back after release. It draws nothing itself: views draw through the
// view hooks, features change its behaviour through the feature hooks.
//
// "Slider direction" is the value as the slider shows it: 1 - v when "reverse" is
// set. Drawing, drags and features work in slider direction, parameter writes in
// parameter direction. Message thread only; painting and mouse handling never throw.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/HeldGesture.h"

#include "math/mapping/PotardMappingUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

using XmlNode = DeclarativeUI::XmlNode;

// The settings a slider element shares; the defaults are those of an element
// without any of them.
struct ISliderAttribute {
    int32_t orientation = 1; // 0 horizontal, 1 vertical
    MappingTools::Mapping mapping;
    int32_t mappingPrecision = -1;
    int32_t mappingPrecisionFineTune = -1;
    int32_t automaticResetMs = -1;
    bool hasOwnMapping = false;
    bool hasPrecisionOverride = false;
    int32_t discreteValueOffset = 0;
    bool fineTune = true;
    bool followMouse = false;
    bool reverse = false;
};

class ISlider;

// Brings the value back to the default in straight steps of at most 10 ms after the
// mouse is released.
class ISliderTimerReset : public juce::Timer {
public:
    explicit ISliderTimerReset(ISlider* owner_) : owner(owner_) {}
    ~ISliderTimerReset() override { stopTimer(); }

    void Start();
    // Stops a reset under way, closing its host gesture.
    void Stop();
    void timerCallback() override;
    // The number of steps of a reset: ceil(resetMs / 10), in single precision.
    int StepCount() const;

    ISlider* owner;
    int32_t resetMs = 0;
    int32_t stepsLeft = 0;
    float startValue = 0.0f;
};

class ISlider : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public ISliderAttribute {
public:
    static const std::string SIGNAL_VALUE_SCALED_CHANGED, SLOT_SET_PARAM_IDX_TO_PAINT;
    // Sentinel of GetCustomSensitivity: no custom sensitivity.
    static constexpr float kNoCustomSensitivity = 1000.0f;
    // Drag sensitivities per pixel: ordinary, fine-tune.
    static constexpr float kSensitivity = 0.004f;
    static constexpr float kFineSensitivity = 0.00025f;
    // Wheel steps of a continuous parameter, normalised: ordinary, fine.
    static constexpr float kWheelStep = 0.01f;
    static constexpr float kFineWheelStep = 0.001f;
    // Mouse gesture kinds of HandleFeatureMouse.
    enum MouseKind { kMouseDown = 0,
        kMouseUp = 1,
        kMouseDrag = 2,
        kMouseDoubleClick = 3,
        // After the press's host gesture opened, on the parameter the press edits.
        kMousePressed = 4 };

    ISlider(const std::string& title, const ISliderAttribute& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int>& paramIds);
    ~ISlider() override;

    // Fills `settings` from a slider element (its predefined style as fallback).
    static void ReadSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context, ISliderAttribute& settings);
    static int ReadMouseModifiersAttribute(const std::string& attributeName, const XmlNode* node,
        const XmlNode* styleNode, int defaultMask, const DeclarativeUI::UIBuilderContext& context);
    // The modifier mask of words joined by "+": shift 1, ctrl/cmd 2, alt 4, left 16,
    // right 32, middle 64; another word throws.
    static int ParseMouseModifiers(const std::string& text);

    // Framework overrides.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    // One notch of the wheel moves the primary parameter one step (one item of a
    // discrete parameter, else kWheelStep, kFineWheelStep with Ctrl or Shift), as
    // one host gesture; disabled or in an assignment mode the wheel goes on up.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics&) override {}

    // Value operations; each answers the value set, in parameter direction.
    virtual float SetNormalizedValue(const float& value, int paramId, bool useOwnMapping, bool fine);
    virtual float SetValue(const float& value, int paramId);
    virtual float SetValueFromEvent(const float& value);
    virtual void SetParamIdxToPaint(int bindingIndex);
    // View hooks.
    virtual juce::Rectangle<float> GetValueBarBounds(float value, int thickness);
    virtual void PaintValueRange(juce::Graphics&, float start, float extent, const juce::Colour& colour,
        const juce::Colour& overlay)
    {
    }
    virtual void PaintValueMarker(juce::Graphics&, float value, const juce::Colour& colour,
        const juce::Colour& overlay)
    {
    }
    virtual void RepaintValueChange(float oldValue, float newValue) { repaint(); }
    virtual void ReadViewSettings(const XmlNode* node, DeclarativeUI::UIBuilderContext& context) {}
    // The features' set-up of a composite, after the view's settings.
    virtual void SetupFeatures(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context)
    {
    }
    // Whether the standard tooltip text shows (composites keep it; plain views do not).
    virtual void SetShowStandardTooltip(bool on) {}
    // Feature hooks.
    virtual bool HandleFeatureMouse(int kind, const juce::MouseEvent& e, int& paramId) { return false; }
    virtual float GetCustomSensitivity(const juce::MouseEvent& e, int paramId) { return kNoCustomSensitivity; }
    virtual float ApplyDragDelta(float start, float delta, int paramId) { return start + delta; }

    // The parameter facet.
    void UpdateViewFromModel(int32_t paramId) override;
    void SetGhostValue(int32_t paramId, float value) override { ghostValue = value; }
    std::string GetValueString(int32_t paramId) override;
    void OnParamIdChanging(int bindingIndex) override;
    void OnParamIdChanged(int bindingIndex, int32_t newParamId) override;

    // The parameter's normalised value in slider direction.
    float GetParamValue(int paramId);
    float GetDragSensitivity(const juce::MouseEvent& e, int paramId);
    std::string FormatParamValue(float plainValue);
    // The id of the primary (or forced) binding.
    int PrimaryParamId();
    // The value the view draws, in slider direction, clamped to 0..1.
    float PaintedValue();
    // Opens the host gesture of a parameter, closing the one open; closes it.
    void OpenGesture(int32_t paramId);
    void CloseGesture();

    // Until the MIDI-learn facet is bound, nothing is in an assignment mode; whoever
    // binds it answers here whether the binding of a parameter id is.
    std::function<bool(int paramId)> assignmentModeProbe;
    // The overlay colour of the learn state of a parameter's binding; transparent
    // until the MIDI-learn facet is bound.
    std::function<juce::Colour(int paramId)> learnColourProbe;
    bool IsInAssignmentMode(int paramId) const { return assignmentModeProbe && assignmentModeProbe(paramId); }
    juce::Colour GetMidiLearnColour(int paramId) const
    {
        return learnColourProbe ? learnColourProbe(paramId) : juce::Colours::transparentWhite;
    }

    // The titles of the bindings (empty for the element's own parameter), for the
    // features that find a binding by its title.
    std::vector<std::string> bindingTitles;

    float mGuiOldValueNormalized = 0.0f;
    int32_t editedParamId = -1;
    // The parameter whose host gesture the press opened; -1 when none is open.
    int32_t gestureParamId = -1;
    float dragStartSensitivity = 0.0f;
    float dragStartPosition = 0.0f;
    bool dragReanchored = false;
    float ghostValue = -1.0f;
    float fineRemainder = 0.0f;
    ISliderTimerReset timerReset{this};
    // The gesture of a wheel step or a reset, held open a while after it.
    HeldGesture heldGesture;
    int paramIdxToPaint = 0;
    float paintedValue = -1.0f;
    int32_t heightAtLoad = 0;

protected:
    const MappingTools::Mapping& MappingFor(DeclarativeUI::IParameterController* controller, bool useOwnMapping,
        MappingTools::Mapping& scratch) const;
    float AxisScreenPosition(const juce::MouseEvent& e) const;
    float CurrentParamValueInParamDirection(int paramId);

    std::unique_ptr<DeclarativeUI::SignalDoubleDouble> valueScaledChanged;
};

} // namespace Norvak::JuceNorvakLib
