/*
 * Drives one parameter with a periodic function from a JUCE timer. Create collects the parameter
 * ids, GetAttributes checks the element, and the constructor starts the timer, so the generator is
 * already running when Create returns. From then on each timerCallback computes one output, by
 * ValueAt or by the restart branch, and writes it to the first parameter. A second parameter is
 * read again on each tick and sets the period. The fields output and step carry the state from
 * tick to tick.
 */
#include "FunctionGenerator.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "ParameterAttributes.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {

// The index of a name is stored as the type, so the order must match the Type enum: "square" is 0
// and eSquare, "random" is 7 and eRandom.
const char* const kTypes[] = {"square", "linear", "exponential", "sine", "cosine", "pure-sine", "pure-cosine", "random"};
constexpr float kTwoPi = 6.2831853071795864769f;

} // namespace

// Throws on a bad increment, an unknown type or a reversed range. The increment must be below half
// the function time in integer division: for 100, 49 passes with two steps per period and 50 is
// refused.
FunctionGeneratorAttributes FunctionGenerator::GetAttributes(const XmlNode* node, const UIBuilderContext& context)
{
    FunctionGeneratorAttributes a;
    a.incrementTime = ReadIntAttribute("increment-time", xml_tools::GetRequiredAttributeString(node, "increment-time"));
    a.functionTime = ReadIntAttribute("function-time", xml_tools::GetRequiredAttributeString(node, "function-time"));
    // The increment is the timer period and divides the function's period.
    if (a.incrementTime < 1 || a.incrementTime >= a.functionTime / 2)
        NORVAK_THROW("Invalid increment time for this action");
    const std::string type = xml_tools::GetRequiredAttributeString(node, "function-type");
    const auto* found = std::find(std::begin(kTypes), std::end(kTypes), type);
    if (found == std::end(kTypes))
        NORVAK_THROW("Invalid function type : " + type);
    a.type = static_cast<int32_t>(found - std::begin(kTypes));
    if (const XmlAttribute* reverse = node->first_attribute("reverse"))
        a.reverse = xml_tools::GetAttributeBool(reverse, std::string(node->name(), node->name_size()));
    if (const XmlAttribute* maxTime = node->first_attribute("max-time"))
        a.maxTime = ReadIntAttribute(maxTime);
    // max-val is looked at only when min-val is present; alone it has no effect and the range
    // stays 0 to 1.
    if (node->first_attribute("min-val")) {
        xml_tools::GetRequiredAttributeString(node, "max-val");
        a.minValue = static_cast<float>(GetRealAttribute("min-val", node, nullptr, 0.0, context));
        a.maxValue = static_cast<float>(GetRealAttribute("max-val", node, nullptr, 0.0, context));
        if (a.maxValue < a.minValue)
            NORVAK_THROW("Invalid range : min is higher than max");
        // The order check comes first, on the values as written. A range of -0.5 to 0.5 passes it
        // and becomes 0 to 0.5.
        a.minValue = std::max(a.minValue, 0.0f);
        a.maxValue = std::min(a.maxValue, 1.0f);
    }
    return a;
}

// The order of the ids matters: the first parameter is driven, the second sets the period. All
// checks run before the object is made.
FunctionGenerator* FunctionGenerator::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    std::vector<int32_t> ids;
    if (node->first_attribute(ParametersAttributes::MULTI_PARAM.c_str()) || node->first_node(ParametersAttributes::MULTIPLE_PARAMS.c_str()) || node->first_node("array"))
        ids = GetParametersAttributes(node, title, context).paramIds;
    if (ids.size() > 2)
        NORVAK_THROW("Too many parameters attached to this function, only 2 parameters can be used");
    // Without a parameter there is nothing to drive.
    if (ids.empty())
        NORVAK_THROW("Function generator " + title + " has no parameter to drive");
    return new FunctionGenerator(title, context.generator, ids, GetAttributes(node, context));
}

FunctionGenerator::FunctionGenerator(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, const FunctionGeneratorAttributes& a)
    : IViewControlled(generator, paramIds, nullptr), ISmartComponentListener(title), incrementTime(a.incrementTime),
      period(a.functionTime), maxTime(a.maxTime), reverse(a.reverse), minValue(a.minValue), maxValue(a.maxValue),
      activeType(a.type), configuredType(a.type), params(paramIds)
{
    // Must come before stepsPerPeriod is computed, as it replaces the configured function time.
    if (params.size() == 2)
        ReadPeriod();
    output = reverse ? maxValue : minValue;
    stepsPerPeriod = period / incrementTime;
    activeType = configuredType;
    // Comes last because the callback uses the fields set above. The interval is in milliseconds.
    startTimer(incrementTime);
}

// Stops the timer while the object is still whole, so no callback meets destroyed fields.
FunctionGenerator::~FunctionGenerator() { stopTimer(); }

// A higher parameter value means a shorter period. With increment 20 and max time 10000, a value
// of 0.5 gives 20 + 9980 * 0.5 = 5010, which is 250 steps.
void FunctionGenerator::ReadPeriod()
{
    const float q = GetParameterController(params[1])->GetValueNormalized();
    period = static_cast<int32_t>(static_cast<float>(incrementTime) + static_cast<float>(maxTime - incrementTime) * (1.0f - q));
}

float FunctionGenerator::ValueAt(int n, int steps) const
{
    const float m = minValue, M = maxValue;
    // x is the place in the period, 0 to 1. The test avoids a division by zero when the period is
    // shorter than one increment.
    const float x = steps > 0 ? static_cast<float>(n) / static_cast<float>(steps) : 0.0f;
    switch (activeType) {
    case eSquare:
        // Any output other than the exact minimum goes to the minimum, including one left over
        // from another curve.
        return output == m ? M : m;
    case eLinear:
        return reverse ? M - (M - m) * x : m + (M - m) * x;
    case eExponential: {
        // At x = 1 e is about 0.007, so the curve ends just short of its target: 0.993 for a range
        // of 0 to 1.
        const float e = std::exp(-5.0f * x);
        return std::clamp(reverse ? m + (M - m) * e : m + (M - m) * (1.0f - e), m, M);
    }
    case eSine:
        // Swings around the middle of the range: for 0.2 to 0.8, x = 0.25 gives (0.6 + 1.0) / 2 =
        // 0.8.
        return ((M - m) * std::sin(kTwoPi * x) + (M + m)) / 2.0f;
    case eCosine:
        return ((M - m) * std::cos(kTwoPi * x) + (M + m)) / 2.0f;
    case ePureSine:
        // Has no offset, so the second half of the period is negative and is written as 0 by the
        // clamp in timerCallback.
        return (M - m) * std::sin(kTwoPi * x);
    case ePureCosine:
        return (M - m) * std::cos(kTwoPi * x);
    case eRandom:
        return m + (M - m) * juce::Random::getSystemRandom().nextFloat();
    default:
        return output;
    }
}

void FunctionGenerator::timerCallback()
{
    if (params.size() == 2) {
        ReadPeriod();
        stepsPerPeriod = period / incrementTime;
        // One step or less cannot show a curve, so the output alternates as a square until the
        // period grows again. That is why configuredType is kept apart from activeType.
        activeType = stepsPerPeriod > 1 ? configuredType : eSquare;
    }
    // Greater-than also catches a period that has just shrunk below the current step. This tick
    // takes the place of step 0, so the next one continues with step 1.
    if (step > stepsPerPeriod) {
        step = 0;
        const float m = minValue, M = maxValue;
        switch (activeType) {
        case eSquare:
            output = output == m ? M : m;
            break;
        case eSine:
            // Sine and cosine restart at their values for x = 0, the middle and the maximum.
            output = (m + M) / 2.0f;
            break;
        case eCosine:
            output = M;
            break;
        default:
            output = reverse ? M : m;
            break;
        }
    } else {
        output = ValueAt(step, stepsPerPeriod);
    }
    ++step;
    // A parameter's normalised value never leaves [0, 1].
    GetParameterController(params[0])->SetValueNormalized(std::clamp(output, 0.0f, 1.0f), true);
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
