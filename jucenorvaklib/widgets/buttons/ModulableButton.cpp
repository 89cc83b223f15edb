/*
 * Routes clicks, model updates and painting of an on/off button by two pieces of state: whether a
 * modulation source is active, and the last index reported by an optional feedback parameter. The
 * constructor checks the parameters behind that state, so later code can address them by binding
 * position. SetModulationActive and feedback updates both end in UpdateEnablement, while the mouse
 * handlers choose between the Mod Amount and the inherited on/off path. A press claimed by the
 * controller is remembered so that its release changes nothing either.
 */
#include "ModulableButton.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "widgets/frame/Tooltip.h"

#include <memory>
#include <utility>

namespace Norvak::JuceNorvakLib {

const std::string ModulableButton::ELEMENT = "modbutton";
const std::string ModulableButton::IMG_ASSIGNED_ON = "img-assigned-on";
const std::string ModulableButton::IMG_ASSIGNED_OFF = "img-assigned-off";

namespace {
constexpr const char* kSource = "widgets/ModulableButton";
}

ModulableButton::ModulableButton(const std::string& title, bool isToggle,
    DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds)
    : ButtonControlled(title, isToggle, generator, paramIds)
{
    RegisterSignal("HasModulation", &mHasModulation);
    // This check must precede the read of paramIds[1] below.
    if (paramIds.size() < 2)
        throw CException("ModulableButton need a param for the on/off value and a param for the modulation.", kSource,
            __LINE__);
    DeclarativeUI::IParameterController* amount = GetParameterController(paramIds[1]);
    if (!amount->IsDiscrete() || amount->GetNbDiscreteValues() != 2)
        throw CException("ModulableButton: Mod Amount must be a On/Off parameter.", kSource, __LINE__);
    if (paramIds.size() >= 3) {
        DeclarativeUI::IParameterController* feedback = GetParameterController(paramIds[2]);
        if (!feedback->IsDiscrete() || feedback->GetNbDiscreteValues() != 4)
            throw CException("ModulableButton: Feedback param must have 4 discrete values: Off, Not Assigned Off, Note Assigned On, and On.",
                kSource, __LINE__);
        // Set after the check has passed; UpdateViewFromModel relies on it before asking for
        // binding 2.
        mHasFeedbackParam = true;
    }
}

ModulableButton* ModulableButton::Create(const DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    using namespace DeclarativeUI;
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    std::vector<int32_t> ids = parameters.paramIds;
    // An element with a single parameter fills paramId instead of the list. That one id still
    // fails the constructor's demand for two.
    if (ids.empty())
        ids.push_back(parameters.paramId);
    const ToggleAttributes toggle = GetToggleAttribute(element, context);
    auto button = std::make_unique<ModulableButton>(title, toggle.isToggle, context.generator, ids);
    button->SetToggleAttributes(toggle);
    SetViewControlledAttributes(element, title, context, parameters, *button, false);
    button->SetButtonControlledAttributes(element, title, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    button->mModColour = GetColourAttribute("mod-color", element, style, button->mModColour, context.stringConstants);
    for (const std::string* key : {&IMG_ASSIGNED_ON, &IMG_ASSIGNED_OFF}) {
        const std::string path = GetStringAttribute(*key, element, style, {}, context);
        if (!path.empty())
            button->SetImage(*key, path, true);
    }
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(button.get(), button.get());
    return button.release();
}

float ModulableButton::ModAmount() { return GetParameterController(ModAmountId())->GetValueNormalized(); }

void ModulableButton::UpdateEnablement()
{
    // Index 0 is also the initial value, so a button without a feedback parameter stays enabled.
    // With index 1 or 2 it is enabled only while modulated, because clicks then go to the Mod
    // Amount.
    setEnabled(mIsModulated || mFeedbackIndex == 0 || mFeedbackIndex == 3);
    repaint();
}

void ModulableButton::SetModulationActive(bool active)
{
    if (active == mIsModulated)
        return;
    // The flag must change before the update below, which emits HasModulation only while it is
    // set. Switching off therefore makes that update silent, and the explicit 0 at the end tells
    // listeners instead.
    mIsModulated = active;
    UpdateViewFromModel(ModAmountId());
    UpdateEnablement();
    if (!mIsModulated)
        mHasModulation(0);
}

void ModulableButton::ToggleModAmount()
{
    DeclarativeUI::IParameterController* controller = GetParameterController(ModAmountId());
    // The write sits between BeginEdit and EndEdit so that one click forms one edit gesture.
    controller->BeginEdit();
    SetValueNormalized(ModAmountId(), ModAmount() > 0.0f ? 0.0f : 1.0f, true);
    controller->EndEdit();
}

void ModulableButton::UpdateViewFromModel(int32_t paramId)
{
    // The binding count is tested first because ModAmountId reads binding 1.
    if (GetBindingCount() >= 2 && paramId == ModAmountId()) {
        if (mIsModulated) {
            mHasModulation(ModAmount() > 0.0f ? 1 : 0);
            repaint();
        }
        return;
    }
    if (mHasFeedbackParam && paramId == GetParamIdFromIdx(2)) {
        const int index = GetParameterController(paramId)->GetDiscreteIndex();
        if (index == mFeedbackIndex)
            return;
        mFeedbackIndex = index;
        UpdateEnablement();
        return;
    }
    ButtonControlled::UpdateViewFromModel(paramId);
}

std::string ModulableButton::GetTooltipText()
{
    std::string text;
    // Index 2 reads as On and index 1 as Off, whatever the button's own value is. With modulation
    // active the ASSIGN remark gives way to the Mod Amount appended below.
    if (mFeedbackIndex == 1 || mFeedbackIndex == 2) {
        text = GetTooltipName(GetParamIdFromIdx(0)) + ": " + (mFeedbackIndex == 2 ? "On" : "Off");
        if (!mIsModulated)
            text += " (Controlled by an ASSIGN source)";
    } else {
        text = IViewControlled::GetTooltipText();
    }
    if (mIsModulated)
        text += ", " + GetTooltipName(ModAmountId()) + ": " + (ModAmount() > 0.0f ? "On" : "Off");
    return text;
}

void ModulableButton::mouseDown(const juce::MouseEvent& event)
{
    if (IsEffectivelyDisabled())
        return;
    // The controller hears of the press first; MIDI learn, a mapping or the learn
    // menu may take it, and then the value stays.
    mPressTaken = GetParameterController(-1)->OnParamClicked(event.mods.isRightButtonDown());
    if (mPressTaken)
        return;
    // While modulated, the event goes straight to SmartComponent, passing over Button's handler
    // and UpdateParamFromState, so this path does not write the on/off parameter.
    if (mIsModulated) {
        if (clickOnMouseDown)
            ToggleModAmount();
        SmartComponent::mouseDown(event);
        return;
    }
    Button::mouseDown(event);
    if (clickOnMouseDown)
        UpdateParamFromState();
}

void ModulableButton::mouseUp(const juce::MouseEvent& event)
{
    // The exchange clears the flag as it reads it, so a claimed press suppresses one release.
    if (IsEffectivelyDisabled() || std::exchange(mPressTaken, false))
        return;
    if (mIsModulated) {
        if (!clickOnMouseDown)
            ToggleModAmount();
        SmartComponent::mouseUp(event);
        return;
    }
    Button::mouseUp(event);
    // A toggle that acts on press has already been written in mouseDown. A momentary button acting
    // on press is written again here, on release, and one acting on release is written here alone.
    if (!(clickOnMouseDown && mIsToggle))
        UpdateParamFromState();
}

void ModulableButton::PaintSmartComponent(juce::Graphics& g)
{
    juce::Image* image = nullptr;
    // Index 0 or 3 falls through to the image of the toggle state.
    if (mFeedbackIndex == 2)
        image = GetImage(IMG_ASSIGNED_ON);
    else if (mFeedbackIndex == 1)
        image = GetImage(IMG_ASSIGNED_OFF);
    else
        image = GetCurrentImage(mToggleState);
    PaintImageLayer(g, image);
    // The modulation colour is painted after the image, hence on top of it. The border is a
    // fraction of the width but at least 0.1: width 40 with a thickness of 0.001 would give 0.04
    // and is raised.
    if (mIsModulated && ModAmount() > 0.0f) {
        PaintBackground(g, isMouseButtonDown(), IsHovered(), mModColour, backgroundGradient);
        if (border)
            PaintBorder(g, borderColour, std::max(OwnWidth() * borderThickness, 0.1f), OwnArea());
    }
}

} // namespace Norvak::JuceNorvakLib
