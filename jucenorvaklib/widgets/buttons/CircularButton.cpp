/*
 * Steps a discrete parameter by a fixed number of values per click, and uses the toggle state
 * purely to show that the button is held. A press is first offered to the controller; if it is
 * taken, the matching release is swallowed too. Otherwise the press lights the button, the release
 * darkens it, and one of the two calls StepValue, depending on clickOnMouseDown.
 */
#include "CircularButton.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Log.h"
#include "widgets/frame/Tooltip.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Norvak::JuceNorvakLib {

const std::string CircularButton::ELEMENT = "circularbutton";

CircularButton::CircularButton(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
    int32_t paramId, int step)
    : Button(title, false), IViewControlled(generator, paramId, this), mStep(step)
{
}

// The unique_ptr frees the half-built button when an image can't be set or "step" isn't a number;
// on success the caller gets the raw pointer.
CircularButton* CircularButton::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto parameters = DeclarativeUI::GetParametersAttributes(element, title, context);
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    const DeclarativeUI::XmlAttribute* stepAttribute = element->first_attribute("step");
    const int step = stepAttribute ? ParseDecimalInt(DeclarativeUI::AttributeText(stepAttribute)) : 1;
    auto button = std::make_unique<CircularButton>(title, context.generator, parameters.paramId, step);
    const std::pair<const std::string*, const std::string*> images[] = {{&IMG_ON, &toggle.imageOn},
        {&IMG_OFF, &toggle.imageOff}, {&IMG_HOVER_ON, &toggle.imageHoverOn}, {&IMG_HOVER_OFF, &toggle.imageHoverOff}};
    // An empty path means that the image wasn't given and is skipped; a path that is given but
    // can't be loaded stops the creation.
    for (const auto& [key, path] : images)
        if (!path->empty() && !button->SetImage(*key, *path, true))
            throw CException("Can't find image for circularbutton " + title,
                "Norvak::JuceNorvakLib::CircularButton::Create", __LINE__);
    button->ResizeToImage(IMG_ON);
    button->clickOnMouseDown = toggle.triggerOnMouseDown;
    button->mHasToggleTextColours = true;
    button->mTextColourOn = toggle.textColourOn;
    DeclarativeUI::SetViewControlledAttributes(element, title, context, parameters, *button, true);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(button.get(), button.get());
    return button.release();
}

void CircularButton::StepValue()
{
    DeclarativeUI::IParameterController* controller = GetParameterController(-1);
    const int n = controller->GetNbDiscreteValues();
    if (n < 1) {
        CLog::Log("param", CLog::eError, "Parameter is not discrete for circular button");
        return;
    }
    const float value = std::clamp(controller->GetValueNormalized(), 0.0f, 1.0f);
    // The clamp matters at the top: with 4 values, 1.0 gives 4 and has to become index 3.
    const int index = std::clamp(static_cast<int>(static_cast<float>(n) * value), 0, n - 1);
    float next = 0.0f;
    // With one value there is nothing to step to and n - 1 would be a zero divisor, so next stays
    // 0.
    if (n > 1) {
        int j = (index + mStep) % n;
        // In C++ the remainder keeps the sign of the dividend. With n = 4, index 0 and step -1 it
        // is -1, which becomes 3 and so value 1.0; index 3 and step 1 gives 0.
        if (j < 0)
            j += n;
        next = static_cast<float>(j) / static_cast<float>(n - 1);
    }
    controller->BeginEdit();
    SetValueNormalizedToAll(next, true);
    controller->EndEdit();
    parameterValueChangedWithParamId(controller->paramId, next);
}

void CircularButton::mouseDown(const juce::MouseEvent& event)
{
    if (IsEffectivelyDisabled())
        return;
    // The controller hears of the press first; MIDI learn, a mapping or the learn
    // menu may take it, and then the value stays.
    mPressTaken = GetParameterController(-1)->OnParamClicked(event.mods.isRightButtonDown());
    if (mPressTaken)
        return;
    // Lights the button without touching the parameter, whose value moves in StepValue alone.
    Button::SetToggleState(true);
    if (clickOnMouseDown)
        StepValue();
    // Goes past Button::mouseDown, since the state has already been set above.
    SmartComponent::mouseDown(event);
}

void CircularButton::mouseUp(const juce::MouseEvent& event)
{
    // The exchange reads and clears the flag together, so a taken press cancels one release.
    if (IsEffectivelyDisabled() || std::exchange(mPressTaken, false))
        return;
    Button::SetToggleState(false);
    // The reverse of the test in mouseDown, so a click steps the value once, not twice.
    if (!clickOnMouseDown)
        StepValue();
    SmartComponent::mouseUp(event);
}

} // namespace Norvak::JuceNorvakLib
