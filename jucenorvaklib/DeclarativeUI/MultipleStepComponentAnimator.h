// The "ms-component-animator" action: each listed component runs through a sequence
// of steps, each moving and resizing it from an initial to a final rectangle (given
// as fractions of a root component's size) with its own duration and easing. The
// sequence runs forwards or backwards, driven by the slots "animate" (int) and
// "animateVoid", or by a position parameter (forwards from 0.5 up); a disable
// parameter above 0 makes every run jump to its end. Ticks come every 40 ms and read
// the animation clock; "mscompanim_isrunning" gives 1 on every tick and 0 at the end.
#pragma once

#include "ISmartComponentListener.h"
#include "IViewControlled.h"
#include "Signals.h"
#include "UIBuilder.h"
#include "UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct AnimationStep {
    float ix = 0, iy = 0, iw = 0, ih = 0;
    float fx = 0, fy = 0, fw = 0, fh = 0;
    float timeMs = 0;
    int32_t easing = 0;
    bool drawAsImage = true;
    bool toFront = false;
};

struct StepRun {
    int32_t step = -1;
    int32_t direction = 1;
    float from[4] = {-1, -1, -1, -1};
    float to[4] = {-1, -1, -1, -1};
    float timeMs = 0;
    int32_t easing = 0;
    int64_t lastTick = 0;
    double elapsed = 0;
    bool active = false;
};

class MultipleStepComponentAnimator : public DeclarativeUI::ISmartComponentListener,
                                      public DeclarativeUI::Slots,
                                      public DeclarativeUI::Signals,
                                      public juce::Timer {
public:
    static constexpr int kTickMs = 40;

    static MultipleStepComponentAnimator* Create(DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilder& builder);

    MultipleStepComponentAnimator(const std::string& title, DeclarativeUI::SmartComponent* root,
        DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds,
        int disableIndex, int positionIndex);
    ~MultipleStepComponentAnimator() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void InitAfterAllGUILoaded() override;
    void timerCallback() override;

    void AddStep(DeclarativeUI::SmartComponent* component, const AnimationStep& step);
    void SetInitStep(DeclarativeUI::SmartComponent* component, int step) { initSteps[component] = step; }
    void Animate(int direction);
    // A change of one of the bound parameters.
    void ParameterChanged(int32_t paramId);
    bool IsDisabled() const { return disabled; }

private:
    class Binding;

    void StartComponent(DeclarativeUI::SmartComponent* c, int direction);
    void NextStep(DeclarativeUI::SmartComponent* c, int direction, int current);
    void Place(DeclarativeUI::SmartComponent* c, int x, int y, int w, int h);
    void PlaceAtRectangle(DeclarativeUI::SmartComponent* c, const AnimationStep& step, bool final);

    DeclarativeUI::SmartComponent* root;
    std::unique_ptr<Binding> binding;
    int32_t disableParam = -1;
    int32_t positionParam = -1;
    bool disabled = false;
    bool firstUpdatePending = true;
    bool direction = false;
    std::vector<DeclarativeUI::SmartComponent*> order;
    std::map<DeclarativeUI::SmartComponent*, std::vector<AnimationStep>> steps;
    std::map<DeclarativeUI::SmartComponent*, int> initSteps;
    std::map<DeclarativeUI::SmartComponent*, StepRun> runs;
    DeclarativeUI::SignalInt isRunning, directionSignal;
};

} // namespace Norvak::JuceNorvakLib
