/*
 * Adds a second parameter to the ordinary slider by switching the active binding for the length of
 * one press. mouseDown selects the binding before Slider::mouseDown runs, so the base class works
 * on the chosen parameter; mouseUp ends that edit and then goes back to binding 0. Controller
 * index -1 stands for the active binding, so its meaning changes with each SelectParam call.
 */
#include "widgets/sliders/DoubleSlider.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"

#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string DoubleSlider::ELEMENT_KNOB = "double_knob";
const std::string DoubleSlider::ELEMENT_FADER = "double_fader";

namespace {
constexpr const char* kSource = "widgets/DoubleSlider";
}

DoubleSlider* DoubleSlider::Create(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    ParametersAttributes record = ReadParameters(node, title, context);
    SliderSettings settings;
    ReadSettings(node, context, settings);
    // The unique_ptr owns the slider until the final release, so the exceptions below do not leak
    // it.
    auto slider = std::make_unique<DoubleSlider>(title, settings, context.generator, record.paramIds);
    // Every parameter the slider can select is checked now, not in a mouse callback.
    if (settings.discreteValueOffset != 0)
        for (size_t i = 1; i < slider->GetBindingCount(); ++i)
            if (!slider->GetParameterController(slider->GetParamIdFromIdx(static_cast<int>(i)))->IsDiscrete())
                throw CException("The slider attribute discrete-value-offset can be used only for discrete parameters.",
                    kSource, __LINE__);
    if (settings.imageNb >= 2 && !settings.image.empty()) {
        // If the strip was accepted but its frame 1 is not valid, it is set once more, and that
        // second result decides whether creation fails.
        bool ok = slider->SetImageStrip(IMAGE, settings.image, settings.imageNb);
        if (ok && !slider->GetImageStrip(IMAGE, 1).isValid())
            ok = slider->SetImageStrip(IMAGE, settings.image, settings.imageNb);
        if (!ok)
            throw CException("Can't find image strip " + settings.image + " for double slider " + title, kSource, __LINE__);
    } else if (!settings.image.empty() && !slider->SetImage(IMAGE, settings.image, true))
        throw CException("Can't find image " + settings.image + " for double slider " + title, kSource, __LINE__);
    slider->ResizeToImage(IMAGE);
    SetViewControlledAttributes(node, title, context, record, *slider, false);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(slider.get(), slider.get());
    return slider.release();
}

void DoubleSlider::SelectParam(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= GetBindingCount())
        return;
    SwitchParam(index);
    IParameterController* controller = GetParameterController(-1);
    // The count belongs to the parameter, so it has to be refreshed on each switch; -1 marks a
    // continuous one.
    discreteCount = controller->IsDiscrete() ? static_cast<float>(controller->GetNbDiscreteValues()) : -1.0f;
}

void DoubleSlider::mouseDown(const juce::MouseEvent& e)
{
    // The order differs between the branches. A right press reports the click to the parameter
    // active so far and then switches; a Shift press switches first, so the second parameter gets
    // the click.
    if (e.mods.isRightButtonDown()) {
        GetParameterController(-1)->OnParamClicked(true);
        SelectParam(1);
    } else if (e.mods.isShiftDown()) {
        SelectParam(1);
        GetParameterController(-1)->OnParamClicked(e.mods.isRightButtonDown());
    }
    // Remembered here because the slider may be enabled or disabled before the release, and
    // EndEdit must match the state at the press.
    editOpen = isEnabled();
    Slider::mouseDown(e);
}

void DoubleSlider::mouseUp(const juce::MouseEvent&)
{
    // The edit ends for the parameter that began it, before the first comes back.
    if (editOpen)
        GetParameterController(-1)->EndEdit();
    editOpen = false;
    SelectParam(0);
}

void DoubleSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!isEnabled() || IsInLearnMode())
        return;
    // Both parameters go back to their defaults, each inside a host gesture; the
    // press's own is open already.
    IParameterController* pressed = editOpen ? GetParameterController(-1) : nullptr;
    for (size_t i = 0; i < GetBindingCount(); ++i) {
        IParameterController* controller = GetParameterController(GetParamIdFromIdx(static_cast<int>(i)));
        if (!controller)
            continue;
        // Comparing with pressed keeps begin and end paired: a parameter whose edit is still open
        // is neither begun again nor ended here, which is left to mouseUp.
        if (controller != pressed)
            controller->BeginEdit();
        controller->SetValueNormalized(controller->GetDefaultValueNormalized(), true);
        if (controller != pressed)
            controller->EndEdit();
    }
}

float DoubleSlider::GetDragSensitivity(const juce::MouseEvent& e)
{
    if (!e.mods.isCtrlDown()) {
        // Clearing the flag on each step without Ctrl keeps an earlier fine-tuning from carrying
        // over when Ctrl is pressed again.
        fineTuneActive = false;
        return kPixelsPerRange;
    }
    return Slider::GetDragSensitivity(e);
}

} // namespace Norvak::JuceNorvakLib
