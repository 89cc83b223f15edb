// The feature mix-ins of the composable sliders and the composer that joins a view
// and its features into a composite. A composite runs its features' hooks in the
// order of its feature list: painting after the view's body (later features draw
// over earlier ones), mouse hooks until the first that claims the event, custom
// sensitivities until the first answer that is not "none", view updates and
// tooltip parts of all of them.
#pragma once

#include "widgets/sliders/SliderViews.h"

#include "Skin/AColour.h"

#include <string>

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

class FaderISlider : public SliderComposer<FaderISlider, ISlider, WithFader>, public Fader {
public:
    using SliderComposer::SliderComposer;
};
class FaderSoftBar : public SliderComposer<FaderSoftBar, SoftBar, WithFader>, public Fader {
public:
    using SliderComposer::SliderComposer;
};
class FaderSoftKnob : public SliderComposer<FaderSoftKnob, SoftKnob, WithFader>, public Fader {
public:
    using SliderComposer::SliderComposer;
};
class FaderImageSlider : public SliderComposer<FaderImageSlider, ImageSlider, WithFader>, public Fader {
public:
    using SliderComposer::SliderComposer;
};

extern template class WithFader<FaderISlider>;
extern template class WithFader<FaderSoftBar>;
extern template class WithFader<FaderSoftKnob>;
extern template class WithFader<FaderImageSlider>;

} // namespace Norvak::JuceNorvakLib
