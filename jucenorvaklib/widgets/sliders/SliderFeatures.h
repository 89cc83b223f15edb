// The feature mix-ins of the composable sliders and the composer that joins a view
// and its features into a composite. A composite runs its features' hooks in the
// order of its feature list: painting after the view's body (later features draw
// over earlier ones), mouse hooks until the first that claims the event, custom
// sensitivities until the first answer that is not "none", view updates and
// tooltip parts of all of them.
#pragma once

#include "widgets/sliders/SliderViews.h"

#include "Skin/AColour.h"
#include "widgets/ModulationManagerDest.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// The base of every feature: reaches the composite the feature is part of. Its
// hooks do nothing; a feature replaces those it has.
template <class Feature, class Derived>
class SliderFeature {
public:
    Derived& Self() { return static_cast<Derived&>(*this); }
    const Derived& Self() const { return static_cast<const Derived&>(*this); }

    void Setup(const XmlNode*, const std::string&, DeclarativeUI::UIBuilderContext&) {}
    void FeaturePaint(juce::Graphics&) {}
    bool FeatureMouse(int, const juce::MouseEvent&, int&) { return false; }
    float FeatureSensitivity(const juce::MouseEvent&, int) { return ISlider::kNoCustomSensitivity; }
    void FeatureViewUpdate(int32_t) {}
    std::string FeatureTooltip() { return {}; }
    // True when the feature took the ghost value itself.
    bool FeatureGhostValue(float) { return false; }
    // The dragged position, or kNoDragDelta to leave it to the slider.
    static constexpr float kNoDragDelta = -1.0f;
    float FeatureDragDelta(float, float, int) { return kNoDragDelta; }
};

// Keeps drags between the values of up to two other bound parameters (the bindings
// titled "constrain-upper" and "constrain-lower"), each with a margin.
template <class Derived>
class WithParamConstrainer : public SliderFeature<WithParamConstrainer<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeatureViewUpdate(int32_t paramId);
    float FeatureDragDelta(float start, float delta, int paramId);

    int32_t upperIdx = -1;
    int32_t lowerIdx = -1;
    float upperBound = 1.0f;
    float lowerBound = 0.0f;
    float upperMargin = 0.0f;
    float lowerMargin = 0.0f;

private:
    float Position(int32_t paramId);
};

// The stretch of the value track between the value and the position of the assigned
// hardware control (the ghost), in translucent white over the view.
template <class Derived>
class WithGhost : public SliderFeature<WithGhost<Derived>, Derived> {
public:
    void FeaturePaint(juce::Graphics& g);
    bool FeatureGhostValue(float value);

    const juce::Colour ghostColour{0x3FFFFFFFu};
};

// A grabbable cap (an image or a coloured rectangle, optionally glowing) drawn at
// the value over the view, and a jump of the value to a press outside the cap.
template <class Derived>
class WithFader : public SliderFeature<WithFader<Derived>, Derived> {
public:
    static constexpr const char* kFaderImage = "fader-image";

    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeaturePaint(juce::Graphics& g);
    bool FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId);
    float FeatureSensitivity(const juce::MouseEvent& e, int paramId);
    // The cap at the painted value, in pixels.
    juce::Rectangle<float> CapBounds();

    float faderSize = 0.0f;
    Argb faderColour = 0x00000000u;
    bool glow = false;
    bool jumpToMouse = true;

private:
    float HeightRatio();
};

// A drag sensitivity that follows the slider's value: from "min-sensitivity" at the
// bottom to "max-sensitivity" at the top along a knob curve; a sixteenth of it
// while fine-tuning.
template <class Derived>
class WithMappedSensitivity : public SliderFeature<WithMappedSensitivity<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    float FeatureSensitivity(const juce::MouseEvent& e, int paramId);

    MappingTools::Mapping sensitivityMapping;
};

// A double click goes to a fixed slider position ("custom-reset-value") while the
// slot "UseCustomReset" leaves the feature on.
template <class Derived>
class WithCustomResetValue : public SliderFeature<WithCustomResetValue<Derived>, Derived> {
public:
    static constexpr const char* kSlotUseCustomReset = "UseCustomReset";

    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    bool FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId);

    bool useCustomReset = true;
    float customResetValue = 0.5f;
};

// One zone of a magnetic slider's travel: a detent (one value) or a value range of
// its own, with an optional tooltip template ("{expression}" parts over nval and zval).
struct MagneticZone {
    float from = 0.0f, to = 0.0f;
    float valFrom = 0.0f, valTo = 0.0f;
    std::string tooltip;
};

// Zones of the travel where the value sticks to a detent or runs through a range
// of its own; outside them the value follows the travel.
template <class Derived>
class WithMagnetism : public SliderFeature<WithMagnetism<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    float FeatureDragDelta(float start, float delta, int paramId);
    std::string FeatureTooltip() { return GetZoneTooltip(); }

    float PositionToValue(float x) const;
    const MagneticZone* FindZone(float v) const;
    std::string GetZoneTooltip();

    std::vector<MagneticZone> zones;
};

// Covers the control with a flat colour while its parameter sits exactly at its
// default and nobody works on it.
template <class Derived>
class WithHideOnDefaultValue : public SliderFeature<WithHideOnDefaultValue<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeaturePaint(juce::Graphics& g);
    bool IsHidden();

    Argb hidingColour = 0xFF555555u;
};

// The background's alpha grows with the value's distance from an origin.
template <class Derived>
class WithVaryingColor : public SliderFeature<WithVaryingColor<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeatureViewUpdate(int32_t paramId);

    float alphaOrigin = 0.5f;
    float minAlpha = 0.5f;
    float maxAlpha = 1.0f;
    float maxDistance = 1.0f;
};

// A second parameter on the same slider (the binding titled "secondary"): a press
// with Shift or the right button edits it with the ordinary gestures. Either the
// view shows it in place of the primary value while it is edited, or
// ("show-both-params") it keeps a marker of its own beside the primary value.
template <class Derived>
class WithSecondaryParam : public SliderFeature<WithSecondaryParam<Derived>, Derived> {
public:
    // Shift or the right button at the press picks the secondary parameter.
    static constexpr int kSecondaryMask = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::rightButtonModifier;

    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeaturePaint(juce::Graphics& g);
    bool FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId);
    float FeatureSensitivity(const juce::MouseEvent& e, int paramId);
    void FeatureViewUpdate(int32_t paramId);
    std::string FeatureTooltip();
    // The secondary value in slider direction.
    float SecondaryValue();

    int32_t secondaryIdx = 0;
    Argb secondaryColour = 0xFFFFFFFFu;
    bool showBothParams = false;
    bool hideSecondaryTooltip = false;
    bool editingSecondary = false;
    float lastSecondaryValue = -1.0f;
};

// Makes the slider a modulation destination: a second, bipolar binding ("mod-amount",
// amount = (v - 0.5) x 2) that the modulation manager points at the selected
// source. While active the range the source moves the value over is drawn, the
// gestures go to the amount unless the base modifiers say otherwise, and
// "HasModulation" tells whether an amount is set. Inactive, it does nothing.
template <class Derived>
class WithModulationDisplay : public ModulationManagerDest,
                              public SliderFeature<WithModulationDisplay<Derived>, Derived> {
public:
    static constexpr const char* kSignalHasModulation = "HasModulation";
    // A drag of this many pixels crosses the amount's whole range.
    static constexpr float kAmountSensitivity = 1.0f / 375.0f;

    int GetModulationAmountIdx() override { return modAmountIdx; }
    float GetZeroModulationValue() override { return 0.5f; }
    void SetModulationActive(bool on) override;

    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeaturePaint(juce::Graphics& g);
    bool FeatureMouse(int kind, const juce::MouseEvent& e, int& paramId);
    float FeatureSensitivity(const juce::MouseEvent& e, int paramId);
    void FeatureViewUpdate(int32_t paramId);
    std::string FeatureTooltip();
    // The amount's id, or -1.
    int32_t AmountId() const;
    // 1 while active with an amount set, else 0.
    void EmitHasModulation();

    Argb modColour = 0xFFE88723u;
    int32_t modAmountIdx = 0;
    bool modulationActive = false;
    int32_t amountClickMask = 0;
    int32_t baseClickMask = juce::ModifierKeys::shiftModifier;
    bool modReverse = false;
    DeclarativeUI::SignalInt hasModulationSignal;
};

// A third value shown as a marker: the parameter bound under the title "feedback".
// It only shows; no gesture goes to it.
template <class Derived>
class WithFeedback : public SliderFeature<WithFeedback<Derived>, Derived> {
public:
    void Setup(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void FeaturePaint(juce::Graphics& g);
    void FeatureViewUpdate(int32_t paramId);
    float FeedbackValue();

    Argb feedbackColour = 0xFFFF0000u;
    int32_t feedbackIdx = 0;
    float lastFeedbackValue = -1.0f;
    bool feedbackReverse = false;
};

template <class Derived, class View, template <class> class... Features>
class SliderComposer : public View, public Features<Derived>... {
public:
    using View::View;

    void PaintSmartComponent(juce::Graphics& g) override
    {
        View::PaintSmartComponent(g);
        (Features<Derived>::FeaturePaint(g), ...);
    }
    void SetupFeatures(const XmlNode* node, const std::string& title, DeclarativeUI::UIBuilderContext& context) override
    {
        (Features<Derived>::Setup(node, title, context), ...);
    }
    void SetShowStandardTooltip(bool on) override { showStandardTooltip = on; }
    void SetGhostValue(int32_t paramId, float value) override
    {
        if (!(Features<Derived>::FeatureGhostValue(value) || ...))
            View::SetGhostValue(paramId, value);
    }
    bool HandleFeatureMouse(int kind, const juce::MouseEvent& e, int& paramId) override
    {
        if ((Features<Derived>::FeatureMouse(kind, e, paramId) || ...))
            return true;
        return View::HandleFeatureMouse(kind, e, paramId);
    }
    float GetCustomSensitivity(const juce::MouseEvent& e, int paramId) override
    {
        float answer = ISlider::kNoCustomSensitivity;
        ((answer = Features<Derived>::FeatureSensitivity(e, paramId), answer != ISlider::kNoCustomSensitivity) || ...);
        return answer;
    }
    float ApplyDragDelta(float start, float delta, int paramId) override
    {
        float answer = -1.0f; // none: the slider's own
        ((answer = Features<Derived>::FeatureDragDelta(start, delta, paramId), answer != -1.0f) || ...);
        return answer != -1.0f ? answer : View::ApplyDragDelta(start, delta, paramId);
    }
    void UpdateViewFromModel(int32_t paramId) override
    {
        View::UpdateViewFromModel(paramId);
        (Features<Derived>::FeatureViewUpdate(paramId), ...);
    }
    std::string GetTooltipText() override
    {
        std::string text = showStandardTooltip ? View::GetTooltipText() : std::string();
        const auto add = [&text](const std::string& part) {
            if (part.empty())
                return;
            if (!text.empty())
                text += ", ";
            text += part;
        };
        (add(Features<Derived>::FeatureTooltip()), ...);
        return text;
    }

    bool showStandardTooltip = true;
};

// The tag structs of the composite types.
struct Fader {};
struct Ghost {};
struct GhostFader {};
struct MappedSensitivity {};
struct Constrained {};
struct Magnetic {};
struct HiddenAndVarying {};
struct CustomReset {};
struct Double {};
struct Modulation {};
struct ModulationFader {};
struct DoubleAndModulation {};
struct DoubleModulationFader {};

#define NORVAK_SLIDER_COMPOSITE(Name, View, Tag, ...)                         \
    class Name : public SliderComposer<Name, View, __VA_ARGS__>, public Tag { \
    public:                                                                   \
        using SliderComposer::SliderComposer;                                 \
    };

// The composite of the features on each of the five views, named <Tag><View>.
#define NORVAK_SLIDER_COMPOSITES(Tag, ...)                                   \
    NORVAK_SLIDER_COMPOSITE(Tag##ISlider, ISlider, Tag, __VA_ARGS__)         \
    NORVAK_SLIDER_COMPOSITE(Tag##SoftBar, SoftBar, Tag, __VA_ARGS__)         \
    NORVAK_SLIDER_COMPOSITE(Tag##SoftKnob, SoftKnob, Tag, __VA_ARGS__)       \
    NORVAK_SLIDER_COMPOSITE(Tag##ImageSlider, ImageSlider, Tag, __VA_ARGS__) \
    NORVAK_SLIDER_COMPOSITE(Tag##TextSlider, TextSlider, Tag, __VA_ARGS__)

NORVAK_SLIDER_COMPOSITES(Fader, WithFader)
NORVAK_SLIDER_COMPOSITES(Ghost, WithGhost)
NORVAK_SLIDER_COMPOSITES(GhostFader, WithGhost, WithFader)
NORVAK_SLIDER_COMPOSITES(Constrained, WithParamConstrainer)
NORVAK_SLIDER_COMPOSITES(Magnetic, WithMagnetism)
NORVAK_SLIDER_COMPOSITES(HiddenAndVarying, WithHideOnDefaultValue, WithVaryingColor)
NORVAK_SLIDER_COMPOSITES(MappedSensitivity, WithMappedSensitivity)
NORVAK_SLIDER_COMPOSITES(CustomReset, WithCustomResetValue)
NORVAK_SLIDER_COMPOSITES(Double, WithSecondaryParam)
NORVAK_SLIDER_COMPOSITES(Modulation, WithModulationDisplay, WithFeedback)
NORVAK_SLIDER_COMPOSITES(ModulationFader, WithModulationDisplay, WithFeedback, WithFader)
NORVAK_SLIDER_COMPOSITES(DoubleAndModulation, WithModulationDisplay, WithFeedback, WithSecondaryParam)
NORVAK_SLIDER_COMPOSITES(DoubleModulationFader, WithModulationDisplay, WithFeedback, WithFader, WithSecondaryParam)

#undef NORVAK_SLIDER_COMPOSITES
#undef NORVAK_SLIDER_COMPOSITE

extern template class WithFader<FaderISlider>;
extern template class WithFader<FaderSoftBar>;
extern template class WithFader<FaderSoftKnob>;
extern template class WithFader<FaderImageSlider>;
extern template class WithFader<FaderTextSlider>;
extern template class WithGhost<GhostISlider>;
extern template class WithGhost<GhostSoftBar>;
extern template class WithGhost<GhostSoftKnob>;
extern template class WithGhost<GhostImageSlider>;
extern template class WithGhost<GhostTextSlider>;
extern template class WithGhost<GhostFaderISlider>;
extern template class WithGhost<GhostFaderSoftBar>;
extern template class WithGhost<GhostFaderSoftKnob>;
extern template class WithGhost<GhostFaderImageSlider>;
extern template class WithGhost<GhostFaderTextSlider>;
extern template class WithFader<GhostFaderISlider>;
extern template class WithFader<GhostFaderSoftBar>;
extern template class WithFader<GhostFaderSoftKnob>;
extern template class WithFader<GhostFaderImageSlider>;
extern template class WithFader<GhostFaderTextSlider>;
extern template class WithParamConstrainer<ConstrainedISlider>;
extern template class WithParamConstrainer<ConstrainedSoftBar>;
extern template class WithParamConstrainer<ConstrainedSoftKnob>;
extern template class WithParamConstrainer<ConstrainedImageSlider>;
extern template class WithParamConstrainer<ConstrainedTextSlider>;
extern template class WithMagnetism<MagneticISlider>;
extern template class WithMagnetism<MagneticSoftBar>;
extern template class WithMagnetism<MagneticSoftKnob>;
extern template class WithMagnetism<MagneticImageSlider>;
extern template class WithMagnetism<MagneticTextSlider>;
extern template class WithHideOnDefaultValue<HiddenAndVaryingISlider>;
extern template class WithVaryingColor<HiddenAndVaryingISlider>;
extern template class WithHideOnDefaultValue<HiddenAndVaryingSoftBar>;
extern template class WithVaryingColor<HiddenAndVaryingSoftBar>;
extern template class WithHideOnDefaultValue<HiddenAndVaryingSoftKnob>;
extern template class WithVaryingColor<HiddenAndVaryingSoftKnob>;
extern template class WithHideOnDefaultValue<HiddenAndVaryingImageSlider>;
extern template class WithHideOnDefaultValue<HiddenAndVaryingTextSlider>;
extern template class WithVaryingColor<HiddenAndVaryingImageSlider>;
extern template class WithVaryingColor<HiddenAndVaryingTextSlider>;
extern template class WithMappedSensitivity<MappedSensitivityISlider>;
extern template class WithMappedSensitivity<MappedSensitivitySoftBar>;
extern template class WithMappedSensitivity<MappedSensitivitySoftKnob>;
extern template class WithMappedSensitivity<MappedSensitivityImageSlider>;
extern template class WithMappedSensitivity<MappedSensitivityTextSlider>;
extern template class WithCustomResetValue<CustomResetISlider>;
extern template class WithCustomResetValue<CustomResetSoftBar>;
extern template class WithCustomResetValue<CustomResetSoftKnob>;
extern template class WithCustomResetValue<CustomResetImageSlider>;
extern template class WithCustomResetValue<CustomResetTextSlider>;

extern template class WithSecondaryParam<DoubleISlider>;
extern template class WithSecondaryParam<DoubleSoftBar>;
extern template class WithSecondaryParam<DoubleSoftKnob>;
extern template class WithSecondaryParam<DoubleImageSlider>;
extern template class WithSecondaryParam<DoubleTextSlider>;

extern template class WithModulationDisplay<ModulationISlider>;
extern template class WithFeedback<ModulationISlider>;
extern template class WithModulationDisplay<ModulationSoftBar>;
extern template class WithFeedback<ModulationSoftBar>;
extern template class WithModulationDisplay<ModulationSoftKnob>;
extern template class WithFeedback<ModulationSoftKnob>;
extern template class WithModulationDisplay<ModulationImageSlider>;
extern template class WithFeedback<ModulationImageSlider>;
extern template class WithModulationDisplay<ModulationTextSlider>;
extern template class WithFeedback<ModulationTextSlider>;
extern template class WithModulationDisplay<ModulationFaderISlider>;
extern template class WithFeedback<ModulationFaderISlider>;
extern template class WithFader<ModulationFaderISlider>;
extern template class WithModulationDisplay<ModulationFaderSoftBar>;
extern template class WithFeedback<ModulationFaderSoftBar>;
extern template class WithFader<ModulationFaderSoftBar>;
extern template class WithModulationDisplay<ModulationFaderSoftKnob>;
extern template class WithFeedback<ModulationFaderSoftKnob>;
extern template class WithFader<ModulationFaderSoftKnob>;
extern template class WithModulationDisplay<ModulationFaderImageSlider>;
extern template class WithFeedback<ModulationFaderImageSlider>;
extern template class WithFader<ModulationFaderImageSlider>;
extern template class WithModulationDisplay<ModulationFaderTextSlider>;
extern template class WithFeedback<ModulationFaderTextSlider>;
extern template class WithFader<ModulationFaderTextSlider>;
extern template class WithModulationDisplay<DoubleAndModulationISlider>;
extern template class WithFeedback<DoubleAndModulationISlider>;
extern template class WithSecondaryParam<DoubleAndModulationISlider>;
extern template class WithModulationDisplay<DoubleAndModulationSoftBar>;
extern template class WithFeedback<DoubleAndModulationSoftBar>;
extern template class WithSecondaryParam<DoubleAndModulationSoftBar>;
extern template class WithModulationDisplay<DoubleAndModulationSoftKnob>;
extern template class WithFeedback<DoubleAndModulationSoftKnob>;
extern template class WithSecondaryParam<DoubleAndModulationSoftKnob>;
extern template class WithModulationDisplay<DoubleAndModulationImageSlider>;
extern template class WithFeedback<DoubleAndModulationImageSlider>;
extern template class WithSecondaryParam<DoubleAndModulationImageSlider>;
extern template class WithModulationDisplay<DoubleAndModulationTextSlider>;
extern template class WithFeedback<DoubleAndModulationTextSlider>;
extern template class WithSecondaryParam<DoubleAndModulationTextSlider>;
extern template class WithModulationDisplay<DoubleModulationFaderISlider>;
extern template class WithFeedback<DoubleModulationFaderISlider>;
extern template class WithFader<DoubleModulationFaderISlider>;
extern template class WithSecondaryParam<DoubleModulationFaderISlider>;
extern template class WithModulationDisplay<DoubleModulationFaderSoftBar>;
extern template class WithFeedback<DoubleModulationFaderSoftBar>;
extern template class WithFader<DoubleModulationFaderSoftBar>;
extern template class WithSecondaryParam<DoubleModulationFaderSoftBar>;
extern template class WithModulationDisplay<DoubleModulationFaderSoftKnob>;
extern template class WithFeedback<DoubleModulationFaderSoftKnob>;
extern template class WithFader<DoubleModulationFaderSoftKnob>;
extern template class WithSecondaryParam<DoubleModulationFaderSoftKnob>;
extern template class WithModulationDisplay<DoubleModulationFaderImageSlider>;
extern template class WithFeedback<DoubleModulationFaderImageSlider>;
extern template class WithFader<DoubleModulationFaderImageSlider>;
extern template class WithSecondaryParam<DoubleModulationFaderImageSlider>;
extern template class WithModulationDisplay<DoubleModulationFaderTextSlider>;
extern template class WithFeedback<DoubleModulationFaderTextSlider>;
extern template class WithFader<DoubleModulationFaderTextSlider>;
extern template class WithSecondaryParam<DoubleModulationFaderTextSlider>;

} // namespace Norvak::JuceNorvakLib
