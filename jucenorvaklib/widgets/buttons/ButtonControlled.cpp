/*
 * Keeps a button and its bound parameter in step in both directions. User actions go through
 * UpdateParamFromState, which picks the on or off value and writes it inside one edit. Parameter
 * changes come in through UpdateViewFromModel, which works out the state and either lights the
 * button or hands over to the fade timer. That path and the timer call Button::SetToggleState by
 * its qualified name, because the override here would write the parameter again. Setup reads the
 * attributes first and syncs the view again once the children are loaded.
 */
#include "ButtonControlled.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "widgets/MidiAssignable.h"
#include "widgets/frame/Tooltip.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <utility>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::IParameterController;
using DeclarativeUI::XmlAttribute;
using DeclarativeUI::XmlNode;

const std::string ButtonControlled::ELEMENT = "buttoncontrolled";
const std::string ButtonControlled::ELEMENT_ICON = "icon-buttoncontrolled";

namespace {

constexpr const char* kSetAttributes = "Norvak::JuceNorvakLib::ButtonControlled::SetButtonControlledAttributes";

// The discrete index of a normalised value among n values.
int IndexOf(float value, int n)
{
    // Without this exit the clamp below would get an upper bound under its lower one, which
    // std::clamp doesn't allow.
    if (n <= 0)
        return 0;
    // With n = 5, 0.5 gives 2.5 and so index 2; 1.0 gives 5, which the clamp brings back to 4.
    return std::clamp(static_cast<int>(static_cast<float>(n) * value), 0, n - 1);
}

} // namespace

// ---- fade -------------------------------------------------------------------------

int ButtonTimerReset::TotalSteps() const { return static_cast<int>(std::ceil(mResetTimeMs * 0.1)); }

// Begins a fade from the current state, replacing one still running. With a reset time of 0 or
// less the button goes off at once and no timer starts.
void ButtonTimerReset::Start()
{
    stopTimer();
    mStepsLeft = TotalSteps();
    // Has to be read before the state is touched: a lit button fades from 1, while one already off
    // gets level 0 at the first tick.
    mStartLevel = mOwner.GetToggleState() ? 1.0f : 0.0f;
    if (mResetTimeMs <= 0) {
        mOwner.Button::SetToggleState(false);
        return;
    }
    mOwner.setAlpha(1.0f);
    startTimer(std::min(mResetTimeMs, 10));
}

// One step of the fade. With a reset time of 100 there are 10 steps: the first tick sets opacity
// 0.9, the fifth 0.5, and the sixth computes 0.4, which switches the button off and restores full
// opacity. The remaining ticks just count down.
void ButtonTimerReset::timerCallback()
{
    // The timer is started anew for each step, since the interval can differ between steps.
    stopTimer();
    const int total = std::max(1, TotalSteps());
    const float level = static_cast<float>(mStepsLeft - 1) * mStartLevel / static_cast<float>(total);
    mOwner.setAlpha(level);
    if (mStepsLeft > 1) {
        const int before = mStepsLeft;
        --mStepsLeft;
        // An interval of 0 or less fires at the next tick.
        startTimer(std::max(1, std::min(mResetTimeMs - 10 * before, 10)));
    }
    // Full opacity has to come back here, or the unlit button would stay as faint as the last step
    // left it.
    if (level < 0.5f) {
        mOwner.Button::SetToggleState(false);
        mOwner.setAlpha(1.0f);
    }
}

// ---- button -------------------------------------------------------------------------

ButtonControlled::ButtonControlled(const std::string& title, bool isToggle,
    DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : Button(title, isToggle), IViewControlled(generator, paramId, this), mTimerReset(*this)
{
}

// Binds the button to several parameters; the rest of the class reads its value through
// GetParameterController(-1) and writes with SetValueNormalizedToAll.
ButtonControlled::ButtonControlled(const std::string& title, bool isToggle,
    DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds)
    : Button(title, isToggle), IViewControlled(generator, paramIds, this), mTimerReset(*this)
{
}

// The timer holds a reference to this button, so it is stopped before the object starts to come
// apart.
ButtonControlled::~ButtonControlled() { mTimerReset.stopTimer(); }

// The toggle attributes are read before construction because the constructor needs isToggle. The
// unique_ptr frees the button if a bad attribute makes SetupFromXML throw; on success the caller
// gets the raw pointer.
ButtonControlled* ButtonControlled::Create(const XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const DeclarativeUI::ParametersAttributes parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    auto button = std::make_unique<ButtonControlled>(title, toggle.isToggle, context.generator, parameters.paramId);
    button->SetupFromXML(element, title, toggle, parameters, context);
    return button.release();
}

void ButtonControlled::SetupFromXML(const XmlNode* element, const std::string& title, const ToggleAttributes& toggle,
    const DeclarativeUI::ParametersAttributes& parameters, DeclarativeUI::UIBuilderContext& context)
{
    SetToggleAttributes(toggle);
    // Subclasses pass their own elements through here, so an element with another name, such as
    // "confirmationbutton", gets no icon attributes.
    if (std::string(element->name(), element->name_size()) == ELEMENT_ICON)
        SetIconAttributes(GetIconAttribute(element, context));
    SetButtonControlledAttributes(element, title, context);
    DeclarativeUI::SetViewControlledAttributes(element, title, context, parameters, *this, true);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(this, this);
}

// Returns the normalised value for one state, from the plain attribute, from the discrete index,
// or defaultValue when neither is present. Giving both, using an index on a non-discrete parameter
// or an index not below the number of values throws CException.
float ButtonControlled::ReadStateValue(const XmlNode* element, const XmlNode* style, const std::string& title, bool on,
    float defaultValue, DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const std::string plain = on ? "state-on-value" : "state-off-value";
    const std::string discrete = on ? "state-on-discrete-value" : "state-off-discrete-value";
    const bool hasPlain = FindAttribute(plain, element, style) != nullptr;
    const bool hasDiscrete = FindAttribute(discrete, element, style) != nullptr;
    if (hasPlain && hasDiscrete)
        throw CException("buttoncontrolled " + title + ": " + plain + " and " + discrete + " are exclusive.", kSetAttributes,
            __LINE__);
    if (hasPlain)
        return static_cast<float>(GetDoubleAttribute(plain, element, style, defaultValue, context));
    if (!hasDiscrete)
        return defaultValue;
    IParameterController* controller = GetParameterController(-1);
    if (!controller->IsDiscrete())
        throw CException("buttoncontrolled " + title + ": can't use " + discrete + " with non-discrete parameter" + (on ? "." : " ") + controller->GetName(),
            kSetAttributes, __LINE__);
    const int k = GetIntAttribute(discrete, element, style, 0, context);
    const int n = controller->GetNbDiscreteValues();
    if (k >= n)
        throw CException("buttoncontrolled " + title + ": using " + discrete + "=\"" + std::to_string(k) + "\" but param has " + std::to_string(n) + " discrete values.",
            kSetAttributes, __LINE__);
    // Index 2 of 5 values becomes 2 / 4 = 0.5, which IndexOf maps back to 2. A single value has to
    // be handled apart, as n - 1 would be a zero divisor.
    return n == 1 ? 0.0f : static_cast<float>(k) / static_cast<float>(n - 1);
}

void ButtonControlled::SetButtonControlledAttributes(const XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    mInvert = GetBoolAttribute("invert", element, style, false, context);
    // Needs mInvert, hence the order. On a newly built button this sync still sees the default on
    // value 1.0 and a reset time of 0, so an off parameter causes no fade;
    // UpdateAfterChildrenLoading repeats it with the values read below.
    UpdateViewFromModel(-1);
    if (const XmlAttribute* reset = FindAttribute("automatic-reset-ms", element, style)) {
        // Text without digits makes ParseDecimalInt throw, which ends the creation of the button.
        mTimerReset.SetResetTime(ParseDecimalInt(AttributeText(reset)));
        if (context.recordUsedComponents)
            context.usedNames.insert(title + "_automatic-reset-ms");
    }
    // The present members serve as defaults, so a missing attribute leaves 1.0 for on and 0.0 for
    // off.
    mStateOnValue = ReadStateValue(element, style, title, true, mStateOnValue, context);
    mStateOffValue = ReadStateValue(element, style, title, false, mStateOffValue, context);
    mMidiOnly = GetBoolAttribute("midi-only", element, style, false, context);
}

void ButtonControlled::SetToggleState(bool state)
{
    Button::SetToggleState(state);
    UpdateParamFromState();
}

// Writes the value of the current toggle state. With "invert" the two values swap: at the
// defaults, a lit button writes 0 and an unlit one 1.
void ButtonControlled::UpdateParamFromState()
{
    float target = mToggleState ? mStateOnValue : mStateOffValue;
    if (mInvert)
        target = mToggleState ? mStateOffValue : mStateOnValue;
    IParameterController* controller = GetParameterController(-1);
    const float current = std::clamp(controller->GetValueNormalized(), 0.0f, 1.0f);
    // Nothing to write means no edit and no notification, so repeated calls for the same state, as
    // from SetToggleState and then mouseUp, do no harm.
    if (target == current)
        return;
    // A midi-only button leaves the parameter as it is and goes straight to the notification
    // below.
    if (!mMidiOnly) {
        controller->BeginEdit();
        SetValueNormalizedToAll(target, true);
        controller->EndEdit();
    }
    parameterValueChangedWithParamId(controller->paramId, mToggleState ? mStateOnValue : mStateOffValue);
}

void ButtonControlled::UpdateViewFromModel(int32_t)
{
    IParameterController* controller = GetParameterController(-1);
    const float value = std::clamp(controller->GetValueNormalized(), 0.0f, 1.0f);
    bool on = false;
    if (controller->IsDiscrete()) {
        const int n = controller->GetNbDiscreteValues();
        // Indices are compared rather than floats, so a value that falls in the same step as the
        // on value also lights the button.
        on = IndexOf(mStateOnValue, n) == IndexOf(value, n);
    } else {
        // A continuous parameter counts as on above 0; mStateOnValue isn't consulted.
        on = value > 0.0f;
    }
    if (mInvert)
        on = !on;
    // Comes before the switch below, while mToggleState still holds the old state; afterwards the
    // change could no longer be detected.
    if (on != mToggleState)
        parameterValueChanged(value);
    if (on) {
        Button::SetToggleState(true);
        // A fade left running would switch the lit button off again at a later tick.
        mTimerReset.stopTimer();
    } else {
        mTimerReset.Start();
    }
}

void ButtonControlled::UpdateAfterChildrenLoading()
{
    Button::UpdateAfterChildrenLoading();
    UpdateViewFromModel(-1);
}

bool ButtonControlled::TakePressForLearn(const juce::MouseEvent& event)
{
    // Only a binding with a learn facet hears of presses: a right one, or any in a
    // learn mode.
    DeclarativeUI::IParameterController* controller = GetBindingCount() ? GetParameterController(-1) : nullptr;
    const DeclarativeUI::MidiAssignable* learn = controller ? controller->GetMidiAssignable() : nullptr;
    const bool right = event.mods.isRightButtonDown();
    // Assigned on every call, so a flag left over from an earlier press can't affect this one.
    mPressTaken = learn && (right || learn->IsInAssignmentMode()) && controller->OnParamClicked(right);
    return mPressTaken;
}

void ButtonControlled::mouseDown(const juce::MouseEvent& event)
{
    if (IsEffectivelyDisabled())
        return;
    if (TakePressForLearn(event))
        return;
    Button::mouseDown(event);
    if (clickOnMouseDown)
        UpdateParamFromState();
}

void ButtonControlled::mouseUp(const juce::MouseEvent& event)
{
    if (IsEffectivelyDisabled() || std::exchange(mPressTaken, false))
        return;
    Button::mouseUp(event);
    // A toggle that triggers on press was already written in mouseDown. The other kinds write
    // here, after Button::mouseUp has dealt with the state.
    if (!(clickOnMouseDown && mIsToggle))
        UpdateParamFromState();
}

} // namespace Norvak::JuceNorvakLib
