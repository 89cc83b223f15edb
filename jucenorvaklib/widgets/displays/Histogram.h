// A bar editor bound to one parameter per bar, made for harmonic spectra (bar i is
// harmonic i + 1). Tools: draw, line, reset, scale, or chosen by the modifier keys;
// restrictions lock families of harmonics; slots load preset spectra and play a
// short grow-in animation.
//
// XML: "histogram" with one parameter per bar, "bars-count", "signed" and "shift".
// Signal "AnimationTriggered"; slots "SwitchTool", "SwitchRestriction", "Reset",
// "SineHarmonics", "SawtoothHarmonics", "TriangleHarmonics", "SquareHarmonics",
// "TrianglePhases" and "Animate". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Histogram : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    enum Tool { kDraw,
        kLine,
        kReset,
        kScale,
        kByModifiers };

    static Histogram* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    Histogram(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int barCount, bool isSigned, float shift);
    ~Histogram() override { stopTimer(); }

    void UpdateViewFromModel(int32_t paramId) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void timerCallback() override;

    void SwitchTool(int t) { tool = t; }
    void SwitchRestriction(int mode);
    void LoadSpectrum(const std::string& name);
    void Animate();
    void SetBar(int bar, float x);
    // The bar and value of a position in pixels.
    std::pair<int, float> Position(float x, float y) const;

    std::vector<float> values;
    std::vector<float> snapshot;
    std::vector<bool> restricted;
    std::vector<float> targets;
    int animationStep = 0;
    DeclarativeUI::SignalVoid animationTriggered;

private:
    void Apply(const juce::MouseEvent& event);

    std::vector<int32_t> ids;
    int bars;
    bool isSigned;
    float shift;
    bool pressed = false;
    bool dragged = false;
    int startBar = -1;
    float startValue = 0.0f;
    int currentBar = -1;
    float currentValue = 0.0f;
    int previousBar = -1;
    float previousValue = -1.0f;
    float lastY = 0.0f;
    int tool = kDraw;
    float restValue;
};

} // namespace Norvak::JuceNorvakLib
