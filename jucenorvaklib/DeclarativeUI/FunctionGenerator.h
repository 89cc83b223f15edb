// The "function-generator" action: a low-frequency oscillator of the editor. Every
// increment time it computes the next value of a periodic function (square, linear,
// exponential, sine, cosine, pure-sine, pure-cosine, random) between a minimum and a
// maximum and writes it to a parameter; a second parameter, when given, sets the
// period (from increment time at 1 to max time at 0). Written values stay in [0, 1].
#pragma once

#include "ISmartComponentListener.h"
#include "IViewControlled.h"
#include "Signals.h"
#include "UIBuilder.h"
#include "UIBuilderUtils.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

struct FunctionGeneratorAttributes {
    int32_t functionTime = 0;
    int32_t incrementTime = 0;
    int32_t maxTime = 10000;
    int32_t type = 0;
    bool reverse = false;
    float minValue = 0.0f;
    float maxValue = 1.0f;
};

class FunctionGenerator : public IViewControlled, public ISmartComponentListener, public Slots, public juce::Timer {
public:
    enum Type : int32_t { eSquare,
        eLinear,
        eExponential,
        eSine,
        eCosine,
        ePureSine,
        ePureCosine,
        eRandom };

    static FunctionGeneratorAttributes GetAttributes(const XmlNode* node, const UIBuilderContext& context);
    static FunctionGenerator* Create(XmlNode* node, const std::string& title, UIBuilder& builder);

    FunctionGenerator(const std::string& title, IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const FunctionGeneratorAttributes& attributes);
    ~FunctionGenerator() override;

    void UpdateViewFromModel(int32_t) override {}
    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
    void timerCallback() override;

    int GetPeriod() const { return period; }
    int GetActiveType() const { return activeType; }
    float GetOutput() const { return output; }

private:
    void ReadPeriod();
    float ValueAt(int n, int steps) const;

    float output = 0.0f;
    int32_t step = 0;
    int32_t incrementTime;
    int32_t period;
    int32_t maxTime;
    bool reverse;
    float minValue, maxValue;
    int32_t stepsPerPeriod = 1;
    int32_t activeType;
    int32_t configuredType;
    std::vector<int32_t> params;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
