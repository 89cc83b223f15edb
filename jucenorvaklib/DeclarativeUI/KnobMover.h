// The "knob-mover" action: a short show or hide animation of a panel of knobs and
// faders that leaves the real widgets alone. Fakes are placed over them in a
// container; the fake knobs turn from the middle to the parameter's value ("show") or
// back ("hide") while fake copies of other components fade in or out. Each of the
// nb-step steps lasts time-ms / nb-step milliseconds (at least 1 ms). Signals:
// "AnimationLastStep" (the step before the last) and "AnimationEnded".
//
// A knob is any component that offers IMovableKnob and a parameter binding.
#pragma once

#include "ISmartComponentListener.h"
#include "IViewControlled.h"
#include "Signals.h"
#include "SmartComponent.h"
#include "UIBuilder.h"
#include "UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// What the knob mover reads of a knob or fader widget.
class IMovableKnob {
public:
    enum Style : int { kRotaryKnob = 0,
        kVerticalFader = 1,
        kHorizontalFader = 4 };
    virtual ~IMovableKnob() = default;
    virtual int GetKnobStyle() const = 0;
    virtual bool IsKnobInverted() const = 0;
    // Frames of the widget's "image" strip; 0 for a single image.
    virtual int GetKnobFrameCount() const = 0;
    // The key under which the widget holds its "image".
    virtual std::string GetKnobImageKey() const = 0;
};

class FakeSlider : public SmartComponent {
public:
    FakeSlider(SmartComponent* source, IMovableKnob* knob, IViewControlled* view);
    void PaintSmartComponent(juce::Graphics& g) override;
    // The source's value (inverted for an inverted knob), 0.5 without a source.
    float SourceValue() const;

    float target = 0.0f;
    float start = 1.0f;
    float current = 1.0f;
    juce::Component::SafePointer<SmartComponent> source;
    IMovableKnob* knob;
    IViewControlled* view;
};

class FakeComponent : public SmartComponent {
public:
    explicit FakeComponent(SmartComponent* source);
    void PaintSmartComponent(juce::Graphics& g) override;

    juce::Component::SafePointer<SmartComponent> source;
};

class KnobMover : public ISmartComponentListener, public Slots, public Signals, public juce::Timer {
public:
    static KnobMover* Create(XmlNode* node, const std::string& title, SmartComponent* container, UIBuilder& builder);

    KnobMover(const std::string& title, SmartComponent* container, int timeMs, int nbStep, const std::string& type);
    ~KnobMover() override;

    void GetComponents(XmlNode* node, UIBuilder& builder);
    void StartAnimation();
    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentDeleted(SmartComponent* component) override;
    void timerCallback() override;

    int GetPeriodMs() const { return std::max(1, timeMs / nbStep); }
    const std::vector<std::unique_ptr<FakeSlider>>& GetFakeSliders() const { return knobs; }
    const std::vector<std::unique_ptr<FakeComponent>>& GetFakeComponents() const { return fading; }

private:
    void DropFakes();

    juce::Component::SafePointer<SmartComponent> container;
    int32_t timeMs, nbStep;
    std::string type;
    std::vector<std::unique_ptr<FakeSlider>> knobs;
    std::vector<std::unique_ptr<FakeComponent>> fading;
    int32_t step = 0;
    SignalVoid animationEnded, animationLastStep;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
