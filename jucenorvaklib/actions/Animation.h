// The "animation" action: a frame-by-frame animation of one component, played when
// the component is shown or hidden ("show", "hide"). Each of its nb-step steps can
// fade the component's alpha along an easing curve; the steps are time-ms / (nb-step
// - 1) milliseconds apart (at least 1 ms). With "trig-on-signal" the visibility change
// waits for the slot "TrigAnimation". Signals: "AnimationStarted",
// "AnimationLastStep", "AnimationEnded".
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilderContext.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class SmartComponent;

struct AnimationAttributes {
    int32_t timeMs = 0;
    int32_t nbStep = 2;
    std::string type;
    std::string imgPath;
    std::string imgExt = ".png";
    bool reverse = false;
    bool alphaFading = false;
    bool drawAsImage = false;
    float alphaBegin = -1.0f;
    float alphaEnd = -1.0f;
    bool trigOnSignal = false;
    int32_t easing = 0;
};

class Animation : public ISmartComponentListener, public Slots, public Signals, public juce::Timer {
public:
    static AnimationAttributes GetAnimationAttributes(const XmlNode* node, const std::string& title,
        const UIBuilderContext& context);
    static Animation* Create(XmlNode* node, const std::string& title, SmartComponent* component,
        UIBuilderContext& context);

    Animation(const std::string& title, SmartComponent* component, AnimationAttributes attributes);
    ~Animation() override;

    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
    bool onSmartComponentVisibilityChanging(SmartComponent* component, bool visible) override;
    void onSmartComponentResized(SmartComponent* component) override;
    void onSmartComponentDeleted(SmartComponent* component) override;
    // Types "on" and "off": the button's change to that state plays the animation.
    void onSmartComponentStateChanged(SmartComponent* component) override;
    void timerCallback() override;

    // The step period in milliseconds.
    int GetPeriodMs() const;
    int GetCurrentStep() const { return currentStep; }

private:
    bool Start(bool visible);
    void RegisterFrames();

    AnimationAttributes description;
    SmartComponent* component;
    int32_t currentStep = -1;
    bool lastVisibility = false;
    bool pendingVisibility = false;
    bool initialised = false;
    SignalVoid animationStarted, animationEnded, animationLastStep;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
