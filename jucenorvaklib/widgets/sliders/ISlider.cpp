/*
 * Turns mouse input into writes of a bound parameter and keeps the painted value in step with the
 * model. The handlers work out a value in slider direction and pass it to SetNormalizedValue,
 * which flips it for reverse, quantises it, writes it and notifies listeners; model changes come
 * in through UpdateViewFromModel. mouseDown records the anchors mouseDrag measures from, and
 * mouseUp closes the gesture and starts ISliderTimerReset, which steps the value to the default.
 * gestureParamId tracks the gesture of a press or an automatic reset, heldGesture that of a wheel
 * step or a double click, and OpenGesture closes both before it begins another.
 */
#include "widgets/sliders/ISlider.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Log.h"
#include "NumberText.h"
#include "xml_tools.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using MappingTools::Mapping;

const std::string ISlider::SIGNAL_VALUE_SCALED_CHANGED = "ValueScaledChanged";
const std::string ISlider::SLOT_SET_PARAM_IDX_TO_PAINT = "SetParamIdxToPaint";

namespace {

constexpr const char* kSource = "widgets/sliders/ISlider";
// Tested with != 0, so either flag alone is enough: a drag with the right button is a fine drag
// even without Ctrl.
constexpr int kISliderFineTuneMask = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::rightButtonModifier;

// The standard lenient conversions: text that is not a number gives 0.
float LenientFloat(const XmlAttribute* attribute)
{
    float value = 0.0f;
    return ParseLeadingNumber(AttributeText(attribute), value) ? value : 0.0f;
}

int32_t LenientInt(const XmlAttribute* attribute)
{
    int32_t value = 0;
    return ParseLeadingNumber(AttributeText(attribute), value) ? value : 0;
}

} // namespace

// ---- settings -------------------------------------------------------------------

void ISlider::ReadSettings(const XmlNode* node, UIBuilderContext& context, ISliderAttribute& settings)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    // An absent attribute keeps the orientation already in settings, whereas an explicit false
    // sets it to vertical.
    if (FindAttribute("horizontal", node, style))
        settings.orientation = GetBoolAttribute("horizontal", node, style, false, context) ? 0 : 1;
    settings.reverse = GetBoolAttribute("reverse", node, style, settings.reverse, context);
    settings.fineTune = GetBoolAttribute("fine-tune", node, style, settings.fineTune, context);
    settings.followMouse = GetBoolAttribute("follow-mouse", node, style, settings.followMouse, context);

    const XmlAttribute* curve = FindAttribute("mapping", node, style);
    const XmlAttribute* minimum = FindAttribute("mapping-min", node, style);
    const XmlAttribute* maximum = FindAttribute("mapping-max", node, style);
    // Any one of the three attributes gives the slider its own mapping, and then both bounds are
    // required; only the curve has a fallback, "linear".
    if (curve || minimum || maximum) {
        if (!minimum)
            throw CException("Attribute (mapping-min) required not defined", kSource, 517);
        if (!maximum)
            throw CException("Attribute (mapping-max) required not defined", kSource, 518);
        settings.hasOwnMapping = true;
        settings.mapping = Mapping(LenientFloat(minimum), LenientFloat(maximum),
            MappingTools::GetPotardMapping(curve ? AttributeText(curve) : "linear"), -1, -1);
    }
    const XmlAttribute* precision = FindAttribute("mapping-precision", node, style);
    const XmlAttribute* finePrecision = FindAttribute("mapping-precision-finetune", node, style);
    settings.mappingPrecision = precision ? LenientInt(precision) : -1;
    settings.mappingPrecisionFineTune = finePrecision ? LenientInt(finePrecision) : -1;
    settings.hasPrecisionOverride = precision || finePrecision;
    settings.automaticResetMs = GetIntAttribute("automatic-reset-ms", node, style, settings.automaticResetMs, context);
    settings.discreteValueOffset = GetIntAttribute("discrete-value-offset", node, style, 0, context);
}

// A missing or empty attribute gives defaultMask; an unknown word in the text throws from
// ParseMouseModifiers.
int ISlider::ReadMouseModifiersAttribute(const std::string& attributeName, const XmlNode* node,
    const XmlNode* styleNode, int defaultMask, const UIBuilderContext& context)
{
    const std::string text = GetStringAttribute(attributeName, node, styleNode, "", context);
    return text.empty() ? defaultMask : ParseMouseModifiers(text);
}

int ISlider::ParseMouseModifiers(const std::string& text)
{
    static const std::pair<const char*, int> kWords[] = {{"shift", juce::ModifierKeys::shiftModifier},
        {"ctrl", juce::ModifierKeys::ctrlModifier}, {"cmd", juce::ModifierKeys::ctrlModifier},
        {"alt", juce::ModifierKeys::altModifier}, {"left", juce::ModifierKeys::leftButtonModifier},
        {"right", juce::ModifierKeys::rightButtonModifier}, {"middle", juce::ModifierKeys::middleButtonModifier}};
    int mask = 0;
    size_t start = 0;
    while (start <= text.size()) {
        // With no further "+", find gives npos and min cuts it to the text's size, so start ends
        // up past the size and the loop stops. "ctrl+left" yields 2 | 16 = 18. Empty words are
        // skipped, so "shift+" is just 1, but words must match exactly, case and spaces included.
        const size_t end = std::min(text.find('+', start), text.size());
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        bool known = false;
        for (const auto& [name, value] : kWords)
            if (word == name) {
                mask |= value;
                known = true;
            }
        if (!known)
            throw CException("unknown mouse modifier '" + word + "'", kSource, 569);
    }
    return mask;
}

// ---- construction ------------------------------------------------------------------

ISlider::ISlider(const std::string& title, const ISliderAttribute& settings, IParameterControllerGenerator* generator,
    const std::vector<int>& paramIds)
    : SmartComponent(title), IViewControlled(generator, std::vector<int32_t>(paramIds.begin(), paramIds.end()), this), ISliderAttribute(settings), valueScaledChanged(std::make_unique<SignalDoubleDouble>())
{
    clickOnMouseDown = true;
    IParameterController* primary = GetParameterController(GetParamIdFromIdx(0));
    // Without its own mapping the slider keeps a copy of the primary parameter's, so code that
    // uses the member mapping works in both cases.
    if (!hasOwnMapping)
        mapping = primary->GetMapping();
    mGuiOldValueNormalized = GetParamValue(primary->paramId);
    fineRemainder = mapping.RoundToDisplayPrecision(mapping.NormalizedToPlain(mGuiOldValueNormalized));
    // paintedValue starts at -1, outside the normalised range, so this first update stores the
    // real value.
    ISlider::UpdateViewFromModel(primary->paramId);
    // The registry gets a raw pointer; valueScaledChanged stays the owner.
    RegisterSignal(SIGNAL_VALUE_SCALED_CHANGED, valueScaledChanged.get());
    RegisterSlot<void(int)>(SLOT_SET_PARAM_IDX_TO_PAINT, [this](int index) { SetParamIdxToPaint(index); });
    if (mappingPrecision != -1) {
        mapping.precision = mappingPrecision;
        // Without a fine precision of their own, fine moves round like ordinary ones.
        mapping.fineTunePrecision = mappingPrecisionFineTune != -1 ? mappingPrecisionFineTune : mappingPrecision;
    }
    // Without the attribute resetMs stays 0, and ISliderTimerReset::Start then returns before it
    // starts a timer or opens a gesture.
    if (automaticResetMs != -1)
        timerReset.resetMs = automaticResetMs;
}

ISlider::~ISlider()
{
    // SetNormalizedValue dereferences this signal, so the closing steps after this line must not
    // set a value.
    valueScaledChanged.reset();
    // A gesture open when the editor closes is closed for the host.
    timerReset.Stop();
    CloseGesture();
    heldGesture.Close();
}

void ISlider::UpdateAfterChildrenLoading() { heightAtLoad = getHeight(); }

// ---- values ------------------------------------------------------------------------

int ISlider::PrimaryParamId() { return GetParameterController(-1)->paramId; }

float ISlider::GetParamValue(int paramId)
{
    const float v = GetParameterController(paramId)->GetValueNormalized();
    return reverse ? 1.0f - v : v;
}

float ISlider::CurrentParamValueInParamDirection(int paramId)
{
    return GetParameterController(paramId)->GetValueNormalized();
}

// Reads the parameter afresh; paintedValue only serves to detect changes. A value that is not
// finite is drawn as 0.
float ISlider::PaintedValue()
{
    const float v = GetParamValue(GetParamIdFromIdx(paramIdxToPaint));
    return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : 0.0f;
}

// The reference returned points either at the member or at the caller's scratch, so scratch must
// live as long as the reference is used.
const Mapping& ISlider::MappingFor(IParameterController* controller, bool useOwnMapping, Mapping& scratch) const
{
    if (useOwnMapping)
        return mapping;
    scratch = controller->GetMapping();
    return scratch;
}

// Takes value in slider direction but returns it in parameter direction, so a caller that compares
// the two must flip one when reverse is set. A refused value writes nothing, fires no signal and
// returns the parameter's present value.
float ISlider::SetNormalizedValue(const float& value, int paramId, bool useOwnMapping, bool fine)
{
    IParameterController* ctrl = GetParameterController(paramId);
    Mapping scratch;
    const Mapping& m = MappingFor(ctrl, useOwnMapping, scratch);
    // A value that is not a number is refused before anything is formatted or set.
    if (!std::isfinite(value)) {
        CLog::Log("gui", CLog::eError, "[ISlider] ", GetTitle(), ": value not finite, kept");
        return CurrentParamValueInParamDirection(paramId);
    }
    const float h = reverse ? 1.0f - value : value;
    const int n = ctrl->GetNbDiscreteValues();
    float r = h;
    if (n >= 1) {
        // The range is cut into n equal bands: with n = 4, h = 0.6 gives 2.4, item 2, stored as 2
        // / 3. At h = 1 the product is 4, which the clamp brings back to item 3.
        int i = static_cast<int>(static_cast<float>(n) * h);
        i = std::max(0, std::min(i, n - 1));
        discreteParameterValueChanged(i);
        // A single item would divide by zero here, so it is stored as 0.
        r = n == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
    } else if (m.precision != -1) {
        float t = 0.0f;
        // Rounds the plain value to what the display can show, at the fine precision when fine is
        // set. A mapping with precision -1 skips this branch and the value is written unrounded.
        if (!m.RoundThroughText(m.NormalizedToPlain(h), fine, t)) {
            CLog::Log("gui", CLog::eError, "[ISlider] ", GetTitle(), ": value does not round to its display precision, kept");
            return CurrentParamValueInParamDirection(paramId);
        }
        // An ordinary move puts back the remainder recorded at the press, so a value set finely
        // before does not lose its offset. Wheel steps, double clicks and automatic resets zero it
        // first and so land on the rounded value.
        if (!fine && fineRemainder != 0.0f)
            t += fineRemainder;
        r = m.PlainToNormalized(t);
    }
    // The write comes first, then the signal with the plain value under the mapping chosen above,
    // then the callback with the normalised one.
    IViewControlled::SetValueNormalized(paramId, r, true);
    (*valueScaledChanged)(static_cast<double>(paramId), static_cast<double>(m.NormalizedToPlain(r)));
    parameterValueChangedWithParamId(paramId, r);
    return r;
}

float ISlider::SetValue(const float& value, int paramId) { return SetNormalizedValue(value, paramId, hasOwnMapping, false); }

// Passing true for useOwnMapping is valid without mapping attributes too, since the constructor
// copied the primary parameter's mapping into the member.
float ISlider::SetValueFromEvent(const float& value) { return SetNormalizedValue(value, PrimaryParamId(), true, false); }

std::string ISlider::GetValueString(int32_t paramId)
{
    IParameterController* ctrl = GetParameterController(paramId);
    const int n = ctrl->GetNbDiscreteValues();
    if (n < 1) {
        const float v = ctrl->GetValueNormalized();
        const Mapping own = ctrl->GetMapping();
        // Two separate choices: the slider's own range decides the number, while the precision
        // override decides which mapping formats it. The value is read in parameter direction,
        // unlike the discrete case below.
        const float x = (hasOwnMapping ? mapping : own).NormalizedToPlain(v);
        const Mapping& text = hasPrecisionOverride ? mapping : own;
        return text.FormatValue(x, std::fabs(text.RoundToDisplayPrecision(x)) > 0.0f);
    }
    const float v = GetParamValue(paramId);
    // Undoes the storage of SetNormalizedValue: with n = 5, item 2 is stored as 0.5, and 5 * 0.5 =
    // 2.5 cuts back to 2. The min catches v = 1, which would give 5. An offset of 1 then shows
    // "3".
    const int i = std::min(static_cast<int>(static_cast<float>(n) * v), n - 1);
    return std::to_string(discreteValueOffset + std::max(i, 0));
}

std::string ISlider::FormatParamValue(float plainValue)
{
    if (hasPrecisionOverride)
        return mapping.FormatValue(plainValue, false);
    return GetParameterController(-1)->GetMapping().FormatValue(plainValue, false);
}

void ISlider::SetParamIdxToPaint(int bindingIndex)
{
    paramIdxToPaint = bindingIndex;
    const int32_t id = GetParamIdFromIdx(bindingIndex);
    // Taking over the new binding's value makes UpdateViewFromModel compare against the parameter
    // now painted, not the previous one.
    if (id != -1 || GetBindingCount() > 0)
        paintedValue = GetParamValue(id);
    repaint();
}

void ISlider::UpdateViewFromModel(int32_t paramId)
{
    if (paramId != GetParamIdFromIdx(paramIdxToPaint))
        return;
    const float v = GetParamValue(paramId);
    // NaN differs from everything, itself included, so once stored it would defeat the equality
    // test that saves repaints.
    if (std::isnan(v) || v == paintedValue)
        return;
    paintedValue = v;
    repaint();
}

// Runs before the binding moves, so the held gesture ends while its parameter is still the bound
// one.
void ISlider::OnParamIdChanging(int) { heldGesture.Close(); }

void ISlider::OnParamIdChanged(int bindingIndex, int32_t newParamId)
{
    if (bindingIndex != paramIdxToPaint)
        return;
    mapping = GetParameterController(newParamId)->GetMapping();
}

juce::Rectangle<float> ISlider::GetValueBarBounds(float value, int thickness)
{
    // The thickness is taken off the travel, so the bar stays inside the component for values from
    // 0 to 1. Vertically the value is flipped because y grows downwards: height 110, thickness 10
    // and value 0.25 put the top at 75.
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight()), t = static_cast<float>(thickness);
    if (orientation == 0)
        return {(w - t) * value, 0.0f, t, h};
    if (orientation == 1)
        return {0.0f, (h - t) * (1.0f - value), w, t};
    return {};
}

// ---- mouse -------------------------------------------------------------------------

float ISlider::GetDragSensitivity(const juce::MouseEvent& e, int paramId)
{
    const float c = GetCustomSensitivity(e, paramId);
    // Only the magnitude marks the sentinel. A feature that returns -1000 keeps the standard
    // sensitivity but reverses the drag, through the sign test at the end.
    if (std::fabs(c) != kNoCustomSensitivity)
        return c;
    // At 0.004 per pixel the full range takes 250 pixels, at the fine 0.00025 it takes 4000.
    float s = kSensitivity;
    // A drag over the whole length covers the whole range: 200 pixels give 0.005 each. This wins
    // over the fine sensitivity, and the max avoids dividing by zero before the component has a
    // size.
    if (followMouse)
        s = 1.0f / static_cast<float>(std::max(1, orientation == 0 ? getWidth() : getHeight()));
    else if (fineTune && (e.mods.getRawFlags() & kISliderFineTuneMask) != 0)
        s = kFineSensitivity;
    return c < 0.0f ? -s : s;
}

float ISlider::AxisScreenPosition(const juce::MouseEvent& e) const
{
    // Screen coordinates keep the anchor valid even if the component itself moves during the drag.
    const juce::Point<float> p = e.getScreenPosition().toFloat();
    return orientation == 0 ? p.x : p.y;
}

void ISlider::OpenGesture(int32_t paramId)
{
    // Both kinds of gesture are ended first, so the new one does not overlap a gesture this slider
    // still has open.
    CloseGesture();
    heldGesture.Close();
    GetParameterController(paramId)->BeginEdit();
    gestureParamId = paramId;
}

void ISlider::CloseGesture()
{
    if (gestureParamId == -1)
        return;
    const int32_t id = gestureParamId;
    // Cleared before EndEdit, so a nested call made from there finds nothing open and each
    // BeginEdit gets one EndEdit. Calling this with no gesture open does nothing.
    gestureParamId = -1;
    GetParameterController(id)->EndEdit();
}

void ISlider::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // A new press takes over from an automatic reset under way, whose gesture is closed here.
    timerReset.Stop();
    int id = PrimaryParamId();
    // id goes by reference: a feature may redirect the press to another parameter by changing it,
    // or return true to take the press over, in which case no gesture is opened here.
    if (HandleFeatureMouse(kMouseDown, e, id)) {
        SmartComponent::mouseDown(e);
        return;
    }
    IParameterController* ctrl = GetParameterController(id);
    OpenGesture(id);
    Mapping scratch;
    const Mapping& m = MappingFor(ctrl, hasOwnMapping, scratch);
    const float v = GetParamValue(id);
    fineRemainder = m.RoundToDisplayPrecision(m.NormalizedToPlain(v));
    ctrl->OnParamClicked(e.mods.isRightButtonDown());
    // Leaves with the gesture open and the drag anchors untouched; mouseDrag also stops early in
    // this mode, and mouseUp closes the gesture.
    if (IsInAssignmentMode(id))
        return;
    // A feature that writes on the press (the fader's jump) does so inside the gesture.
    int pressed = id;
    // The feature gets a copy, so changing the id at this stage does not redirect the press.
    HandleFeatureMouse(kMousePressed, e, pressed);
    editedParamId = id;
    // Read again after the feature ran, so a drag that follows a jump starts from the new value.
    mGuiOldValueNormalized = GetParamValue(id);
    dragStartSensitivity = GetDragSensitivity(e, id);
    dragStartPosition = AxisScreenPosition(e);
    dragReanchored = false;
    SmartComponent::mouseDown(e);
}

void ISlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (IsInAssignmentMode(GetParamIdFromIdx(0))) {
        SmartComponent::mouseDrag(e);
        return;
    }
    int id = PrimaryParamId();
    if (HandleFeatureMouse(kMouseDrag, e, id)) {
        SmartComponent::mouseDrag(e);
        return;
    }
    if (id != editedParamId) {
        // The modifiers moved the drag to another parameter: its own gesture, and the
        // drag goes on from here without a jump.
        if (gestureParamId != -1 && gestureParamId != id)
            OpenGesture(id);
        editedParamId = id;
        mGuiOldValueNormalized = GetParamValue(id);
        dragStartPosition = AxisScreenPosition(e);
        dragReanchored = true;
    }
    const float s = GetDragSensitivity(e, id);
    // Applying a new sensitivity to the whole distance since the press would make the value jump:
    // after 100 pixels at 0.004, switching to 0.00025 would shrink the change from 0.4 to 0.025.
    // From here until the next press the drag therefore works in increments.
    if (s != dragStartSensitivity)
        dragReanchored = true;
    float d = 0.0f, start = 0.0f;
    if (dragReanchored) {
        // Measures from the anchor and the present value. The anchor moves only when the value
        // did, so pixels too few to reach the next rounding step add up instead of being lost.
        const float here = AxisScreenPosition(e);
        d = orientation == 0 ? here - dragStartPosition : dragStartPosition - here;
        start = GetParamValue(id);
    } else {
        // Measures the whole distance from the press against the value at the press, so rounding
        // errors do not pile up over the events. Moving up counts as positive: 50 pixels up at
        // 0.004 take 0.3 to 0.5.
        d = orientation == 0 ? static_cast<float>(juce::roundToInt(e.position.x - e.mouseDownPosition.x))
                             : -static_cast<float>(juce::roundToInt(e.position.y - e.mouseDownPosition.y));
        start = mGuiOldValueNormalized;
    }
    const float v = juce::jlimit(0.0f, 1.0f, ApplyDragDelta(start, s * d, id));
    // Fine-tune drags (the modifiers held) quantise at the fine precision.
    const bool fine = fineTune && (e.mods.getRawFlags() & kISliderFineTuneMask) != 0;
    const float r = SetNormalizedValue(v, id, hasOwnMapping, fine);
    if (CLog::IsEnabled("gui_event", CLog::eNotice)) {
        std::ostringstream line;
        line << "ISlider::MouseDrag mGuiOldValueNormalized=" << mGuiOldValueNormalized
             << " - mParamFloatValue=" << GetParamValue(id) << "\n[LOG] ## sensitivity = " << s
             << "\n[LOG] ## mouseDiff = " << s * d << "\n[LOG] ## offset = " << d;
        CLog::Log("gui_event", CLog::eNotice, line.str());
    }
    // The anchor moves once the value moved, both in slider direction.
    if ((reverse ? 1.0f - r : r) != start)
        dragStartPosition = AxisScreenPosition(e);
    SmartComponent::mouseDrag(e);
}

void ISlider::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled()) {
        CloseGesture(); // disabled during the press
        return;
    }
    int id = PrimaryParamId();
    // A feature that takes the release still has the gesture closed for it, but no automatic reset
    // starts.
    if (HandleFeatureMouse(kMouseUp, e, id)) {
        CloseGesture();
        SmartComponent::mouseUp(e);
        return;
    }
    // The press's gesture ends before Start opens a separate one for the reset.
    CloseGesture();
    editedParamId = -1;
    timerReset.Start();
    SmartComponent::mouseUp(e);
}

void ISlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled() || IsInAssignmentMode(GetParamIdFromIdx(0)))
        return;
    int id = PrimaryParamId();
    if (HandleFeatureMouse(kMouseDoubleClick, e, id)) {
        SmartComponent::mouseDoubleClick(e);
        return;
    }
    IParameterController* ctrl = GetParameterController(id);
    if (ctrl->IsResetable()) {
        fineRemainder = 0.0f;
        float v = 0.0f;
        // With Ctrl the primary parameter's present value is written again. As fineRemainder is
        // now 0, this drops the fine part and leaves the value at display precision.
        if (e.mods.isCtrlDown())
            v = GetParamValue(-1);
        else {
            // The default comes in parameter direction, while SetNormalizedValue expects slider
            // direction.
            v = ctrl->GetDefaultValueNormalized();
            if (reverse)
                v = 1.0f - v;
        }
        // The double click comes after the second release: the reset is a gesture of
        // its own, held open a while for the host to see.
        timerReset.Stop();
        // The release before this event may have started an automatic reset; it is stopped and its
        // gesture closed before heldGesture begins its own.
        CloseGesture();
        heldGesture.Hold(*ctrl);
        SetNormalizedValue(v, id, hasOwnMapping, false);
    }
    SmartComponent::mouseDoubleClick(e);
}

void ISlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int id = PrimaryParamId();
    // Sideways scrolling counts when there is no vertical movement. Only the sign of delta is used
    // later, so a fast notch moves no further than a slow one.
    float delta = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
    if (wheel.isReversed)
        delta = -delta;
    if (!isEnabled() || IsInAssignmentMode(id) || delta == 0.0f) {
        SmartComponent::mouseWheelMove(e, wheel);
        return;
    }
    IParameterController* ctrl = GetParameterController(id);
    const int n = ctrl->GetNbDiscreteValues();
    // The wheel takes Ctrl or Shift as the fine modifier, whereas drags take Ctrl or the right
    // button.
    const bool fine = fineTune && (e.mods.isCtrlDown() || e.mods.isShiftDown());
    // With n = 5 a step is 0.25: from 0.5 to 0.75, where 5 * 0.75 = 3.75 selects item 3, the next
    // one. Fewer than two items would divide by zero, so they use the continuous steps.
    const float step = n >= 2 ? 1.0f / static_cast<float>(n - 1) : fine ? kFineWheelStep
                                                                        : kWheelStep;
    const float v = juce::jlimit(0.0f, 1.0f, GetParamValue(id) + (delta > 0.0f ? step : -step));
    // Steps in quick succession make one gesture, held open a while after the last.
    heldGesture.Hold(*ctrl);
    fineRemainder = 0.0f;
    SetNormalizedValue(v, id, hasOwnMapping, fine);
}

// ---- automatic reset ---------------------------------------------------------------

int ISliderTimerReset::StepCount() const
{
    // Rounds up, so a started 10 ms counts as a step: 250 ms give 25 steps, 255 ms give 26.
    return static_cast<int>(std::ceil(static_cast<float>(resetMs) * 0.1f));
}

void ISliderTimerReset::Start()
{
    if (!owner)
        return;
    stopTimer();
    stepsLeft = StepCount();
    // Kept in slider direction, which SetValueFromEvent expects; timerCallback flips the default
    // to match.
    startValue = owner->GetParamValue(-1);
    if (resetMs <= 0)
        return;
    // The reset is one host gesture of its own and lands exactly on the default.
    owner->fineRemainder = 0.0f;
    owner->OpenGesture(owner->PrimaryParamId());
    startTimer(std::min(resetMs, 10));
}

void ISliderTimerReset::Stop()
{
    // Without a running reset the gesture is left alone, since it may belong to a press.
    if (!isTimerRunning())
        return;
    stopTimer();
    if (owner)
        owner->CloseGesture();
}

void ISliderTimerReset::timerCallback()
{
    if (!owner)
        return;
    // Each tick is a single shot, restarted at the end with its own interval.
    stopTimer();
    // At least 1, because n is the divisor below.
    const int n = std::max(1, StepCount());
    float d = owner->GetParamDefaultValue(owner->GetParamIdFromIdx(0));
    if (owner->reverse)
        d = 1.0f - d;
    // Moves in a straight line from startValue to d. With resetMs = 30, a start of 0.8 and a
    // default of 0.5, the three ticks set 0.7, 0.6 and 0.5; on the last the factor is 0, so the
    // result is d itself.
    owner->SetValueFromEvent(static_cast<float>(stepsLeft - 1) * (startValue - d) / static_cast<float>(n) + d);
    if (stepsLeft < 2) {
        owner->CloseGesture();
        return;
    }
    const int64_t k = stepsLeft;
    --stepsLeft;
    // The interval is held between 1 and 10 ms, and the 64-bit arithmetic keeps 10 * k from
    // overflowing when resetMs is very large.
    startTimer(static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(int64_t{resetMs} - 10 * k, 10))));
}

} // namespace Norvak::JuceNorvakLib
