/*
 * Implements knobs, faders, bars, draggable texts and icons as one component whose style decides
 * layout, mouse behaviour and painting. Create reads parameters and settings, constructs the
 * slider and then loads its picture. Mouse, text entry and the automatic reset all go through
 * SetGuiValue, which rounds the value and writes it to the controllers, and UpdateViewFromModel
 * brings the result back to the screen. DisplayedValue and SetGuiValue speak in displayed values,
 * mirrored under styleReverse, while controllers hold the unmirrored ones. Each BeginEdit needs
 * its EndEdit, and for that the press and the reset timer keep their own state.
 */
#include "widgets/sliders/Slider.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "widgets/MidiAssignable.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "Log.h"
#include "NumberText.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using MappingTools::Mapping;

const std::string Slider::ELEMENT_KNOB = "knob";
const std::string Slider::ELEMENT_FADER = "fader";
const std::string Slider::SIGNAL_VALUE_SCALED_CHANGED = "ValueScaledChanged";
const std::string Slider::IMAGE = "image";

namespace {

constexpr const char* kSource = "widgets/Slider";
constexpr int kSliderFineTuneMask = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::rightButtonModifier;

// A double truncated toward zero into the int range (not a number gives 0).
int32_t Truncate(double value)
{
    // Converting a double outside the int range is undefined in C++, so the limits are tested
    // before the cast. Infinities go to the matching end.
    if (!std::isfinite(value))
        return value > 0 ? std::numeric_limits<int32_t>::max() : (value < 0 ? std::numeric_limits<int32_t>::min() : 0);
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Widening to double loses nothing and lets the int limits be compared exactly, which float could
// not do.
int32_t Trunc(float value) { return Truncate(static_cast<double>(value)); }

// Constants in the text are replaced before parsing. On failure the fallback is returned, not
// whatever the parser may have left in the variable.
template <class T>
T Lenient(const XmlAttribute* attribute, const UIBuilderContext& context, T fallback = T{})
{
    T value = fallback;
    return ParseLeadingNumber(SubstituteConstants(AttributeText(attribute), context.stringConstants), value) ? value : fallback;
}

// The top byte of the colour is its alpha; callers skip tints that would draw nothing.
bool Visible(Argb colour) { return (colour >> 24) != 0; }

// The pixel of the origin along a length, kept within a range where the
// distances to it stay ints.
int OriginPixel(int length, float origin) { return juce::jlimit(-(1 << 20), 1 << 20, Trunc(static_cast<float>(length) * origin)); }

// Names must match exactly. One that is not in this table gives the rotary knob and a warning in
// the log.
constexpr std::pair<const char*, int32_t> kStyles[] = {{"kVerticalFader", kVerticalFader},
    {"kVerticalBar", kVerticalBar}, {"kVerticalFaderAndBar", kVerticalFaderAndBar},
    {"kHorizontalFader", kHorizontalFader}, {"kHorizontalBar", kHorizontalBar},
    {"kHorizontalFaderAndBar", kHorizontalFaderAndBar}, {"kDraggableText", kDraggableText},
    {"kDraggableIcon", kDraggableIcon}};

} // namespace

// ---- creation ----------------------------------------------------------------------

int32_t Slider::StyleFromName(const std::string& name)
{
    for (const auto& [text, value] : kStyles)
        if (name == text)
            return value;
    CLog::Log("description", CLog::eWarning, "unknown style :", name, ", set it to default value kRotaryKnob");
    return kRotaryKnob;
}

// The style has to be read before the frame count, because a missing count is an error only for a
// rotary knob. An image-nb attribute wins over a number in the file name.
void Slider::ReadSettings(const XmlNode* node, UIBuilderContext& context, SliderSettings& settings)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    settings.image = GetStringAttribute(IMAGE, node, style, "", context);
    if (const XmlAttribute* name = FindAttribute("style", node, style))
        settings.style = StyleFromName(SubstituteConstants(AttributeText(name), context.stringConstants));
    if (const XmlAttribute* count = FindAttribute("image-nb", node, style))
        settings.imageNb = Lenient<int32_t>(count, context);
    else if (!settings.image.empty()) {
        // A file named <stem>_<N>.<ext> holds N frames.
        std::string stem = settings.image;
        const size_t slash = stem.find_last_of('/');
        // A dot counts as the start of the extension only after the last slash, so a dot in a
        // folder name does not cut the path.
        if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && (slash == std::string::npos || dot > slash))
            stem.resize(dot);
        const size_t underscore = stem.find_last_of('_');
        const std::string digits = underscore == std::string::npos ? std::string() : stem.substr(underscore + 1);
        // The whole part after the underscore must be digits: "knob_64.png" gives 64,
        // "knob_big.png" gives none, and an underscore in a folder name fails because the slash
        // follows. At most nine digits keep std::stoi inside the int range.
        const bool whole = !digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos;
        if (whole)
            settings.imageNb = std::stoi(digits);
        else if (settings.style == kRotaryKnob)
            throw CException("Attribute (image-nb) required not defined", kSource, __LINE__);
    }
    if (const XmlAttribute* inner = FindAttribute("inner-width", node, style)) {
        const float w = Lenient<float>(inner, context, 1.0f);
        // A fraction of the widget's thickness; values outside 0..1 or not finite fall back to the
        // full width.
        settings.innerWidth = std::isfinite(w) && w >= 0.0f && w <= 1.0f ? w : 1.0f;
    }
    if (const XmlAttribute* shift = FindAttribute("shift-px", node, style))
        settings.shiftPx = Truncate(Lenient<double>(shift, context));
    settings.styleReverse = GetBoolAttribute("style-reverse", node, style, false, context);
    settings.circular = GetBoolAttribute("circular", node, style, false, context);
    // Fine tuning is on unless switched off, unlike the other flags here.
    settings.fineTune = GetBoolAttribute("fine-tune", node, style, true, context);
    settings.followMouse = GetBoolAttribute("follow-mouse", node, style, false, context);
    settings.showGhost = GetBoolAttribute("show-ghost", node, style, false, context);

    const XmlAttribute* curve = FindAttribute("mapping", node, style);
    const XmlAttribute* minimum = FindAttribute("mapping-min", node, style);
    const XmlAttribute* maximum = FindAttribute("mapping-max", node, style);
    // As soon as one mapping attribute is present both bounds are required; only the curve has a
    // default.
    if (curve || minimum || maximum) {
        if (!minimum)
            throw CException("Attribute (mapping-min) required not defined", kSource, __LINE__);
        if (!maximum)
            throw CException("Attribute (mapping-max) required not defined", kSource, __LINE__);
        settings.mappingGiven = true;
        const std::string curveName = curve ? SubstituteConstants(AttributeText(curve), context.stringConstants) : "linear";
        settings.mapping = Mapping(Lenient<float>(minimum, context), Lenient<float>(maximum, context),
            MappingTools::GetPotardMapping(curveName), -1, -1);
    }
    if (const XmlAttribute* precision = FindAttribute("mapping-precision", node, style))
        settings.mappingPrecision = Lenient<int32_t>(precision, context, -1);
    if (const XmlAttribute* precision = FindAttribute("mapping-precision-finetune", node, style))
        settings.mappingPrecisionFineTune = Lenient<int32_t>(precision, context, -1);
    settings.automaticResetMs = GetIntAttribute("automatic-reset-ms", node, style, -1, context);
    settings.faderCursorSize = GetIntAttribute("fader-cursor-size", node, style, 0, context);
    settings.discreteValueOffset = GetIntAttribute("discrete-value-offset", node, style, 0, context);
    // A value that is not finite would spoil the pixel arithmetic in the paint methods, so it
    // becomes 0.
    const double originValue = GetDoubleAttribute("origin", node, style, 0.0, context);
    settings.origin = std::isfinite(originValue) ? static_cast<float>(originValue) : 0.0f;
    if (const XmlAttribute* crop = FindAttribute("cropping-min", node, style))
        settings.croppingMin = Lenient<int32_t>(crop, context);
    if (const XmlAttribute* crop = FindAttribute("cropping-max", node, style))
        settings.croppingMax = Lenient<int32_t>(crop, context);
}

ParametersAttributes Slider::ReadParameters(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    ParametersAttributes record = GetParametersAttributes(node, title, context);
    // Makes sure the main parameter leads the list: main id 7 with 3, 4 gives 7, 3, 4, and an
    // empty list gives just 7.
    if (record.paramIds.empty() || record.paramIds.front() != record.paramId)
        record.paramIds.insert(record.paramIds.begin(), record.paramId);
    return record;
}

Slider* Slider::Create(const XmlNode* node, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    ParametersAttributes record = ReadParameters(node, title, context);
    SliderSettings settings;
    ReadSettings(node, context, settings);
    auto slider = std::make_unique<Slider>(title, settings, context.generator, record.paramIds);
    // Two or more frames are loaded as a strip and anything less as a single picture. Without an
    // image name nothing is loaded, and the paint methods fall back to plain bars.
    if (settings.imageNb >= 2 && !settings.image.empty()) {
        // The first call may cut a stacked strip into its frame files.
        bool ok = slider->SetImageStrip(IMAGE, settings.image, settings.imageNb);
        if (ok && !slider->GetImageStrip(IMAGE, 1).isValid())
            ok = slider->SetImageStrip(IMAGE, settings.image, settings.imageNb);
        if (!ok)
            throw CException("Can't find image strip " + settings.image + " for slider " + title, kSource, __LINE__);
    } else if (!settings.image.empty()) {
        if (!slider->SetImage(IMAGE, settings.image, true))
            throw CException("Can't find image " + settings.image + " for slider " + title, kSource, __LINE__);
    }
    const XmlAttribute* focusedBg = FindAttribute("focused-bg-color", node, style);
    const XmlAttribute* focusedBorder = FindAttribute("focused-border-color", node, style);
    // The two focus colours count only as a pair; one alone is ignored.
    if (focusedBg && focusedBorder) {
        slider->focusedBgColour = GetColourFromAttribute(focusedBg, context.stringConstants);
        slider->focusedBorderColour = GetColourFromAttribute(focusedBorder, context.stringConstants);
    }
    // Only the presence of the attribute matters, not its text.
    slider->typeValue = FindAttribute("type-value", node, style) != nullptr;
    // Needs the picture loaded above, since a width or height not yet set is taken from it.
    slider->ResizeToImage(IMAGE);
    SetViewControlledAttributes(node, title, context, record, *slider, false);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(slider.get(), slider.get());
    // Ownership passes to the caller here; a throw further up frees the slider through the
    // unique_ptr.
    return slider.release();
}

Slider::Slider(const std::string& title, const SliderSettings& s, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), frameCount(s.imageNb), style(s.style), styleReverse(s.styleReverse), circular(s.circular), faderCursorSize(s.faderCursorSize), fineTuneEnabled(s.fineTune), followMouse(s.followMouse), discreteValueOffset(s.discreteValueOffset), origin(s.origin), croppingMin(s.croppingMin), croppingMax(s.croppingMax), showGhost(s.showGhost), innerWidth(s.innerWidth), shiftPx(s.shiftPx), valueScaledChanged(std::make_unique<SignalDoubleDouble>())
{
    clickOnMouseDown = true;
    // The editor exists only for this style, so the other methods test the pointer before they use
    // it.
    if (style == kDraggableText) {
        setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        textEditor = std::make_unique<juce::TextEditor>("SliderTextEditor");
        // Accepts at most six characters, limited to digits, the minus sign and the point.
        textEditor->setInputRestrictions(6, "-0.123456789");
        textEditor->setSelectAllWhenFocused(true);
        textEditor->setColour(juce::TextEditor::textColourId, juce::Colour(0xFFFF0000));
        textEditor->setColour(juce::TextEditor::highlightColourId, juce::Colour(0xFFFF9900).withAlpha(0.4f));
        textEditor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        // Added without being made visible; OpenTextEditor shows it.
        addChildComponent(*textEditor);
    }
    IParameterController* controller = GetParameterController(-1);
    // A count above 0 is what the other methods take as the sign of a discrete parameter. The
    // offset shifts a displayed index, so it is refused for a continuous one.
    if (controller->IsDiscrete())
        discreteCount = static_cast<float>(controller->GetNbDiscreteValues());
    else if (discreteValueOffset != 0)
        throw CException("The slider attribute discrete-value-offset can be used only for discrete parameters.", kSource,
            __LINE__);
    mapping = controller->GetMapping();
    mGuiOldValueNormalized = DisplayedValue();
    Slider::UpdateViewFromModel(controller->paramId);
    RegisterSignal(SIGNAL_VALUE_SCALED_CHANGED, valueScaledChanged.get());
    // The order matters: the controller's mapping is the base, a mapping from the XML replaces it,
    // and an explicit precision then overrides whichever is in place. Without a fine-tune
    // precision of its own, fine mode uses the normal one.
    if (s.mappingGiven)
        mapping = s.mapping;
    if (s.mappingPrecision != -1) {
        mapping.precision = s.mappingPrecision;
        mapping.fineTunePrecision = s.mappingPrecisionFineTune != -1 ? s.mappingPrecisionFineTune : s.mappingPrecision;
    }
    if (s.automaticResetMs != -1)
        resetTimer.resetMs = s.automaticResetMs;
}

Slider::~Slider()
{
    // The timer's callback works on this slider, so it is stopped before the members go.
    resetTimer.stopTimer();
    if (textEditor) {
        textEditor->removeListener(this);
        if (isCurrentlyModal(false))
            exitModalState(0);
    }
    valueScaledChanged.reset();
}

// ---- values ------------------------------------------------------------------------

int Slider::DiscreteIndex(float v, float n)
{
    // Cuts 0..1 into n equal parts. With n = 5, 0.25 gives 1, 0.5 gives 2, and 1.0 gives 5,
    // limited to 4. The normalised positions i / (n - 1) map back to i, so a value written by
    // SetGuiValue keeps its index.
    const int count = static_cast<int>(n);
    if (count < 1)
        return 0;
    return juce::jlimit(0, count - 1, Trunc(n * v));
}

float Slider::HeightRatio() const
{
    // Scales pixel settings such as the cursor size to the current height, relative to the one
    // stored after loading. Without a stored height the factor is 1.
    return referenceHeight > 0 ? static_cast<float>(getHeight()) / static_cast<float>(referenceHeight) : 1.0f;
}

// With styleReverse a stored 0.2 is shown as 0.8. SetGuiValue mirrors back, so passing this result
// to it does not flip the value.
float Slider::DisplayedValue()
{
    const float v = GetParameterController(-1)->GetValueNormalized();
    return styleReverse ? 1.0f - v : v;
}

bool Slider::IsVertical() const
{
    return style == kVerticalFader || style == kVerticalBar || style == kVerticalFaderAndBar;
}

// Rotary knobs, draggable texts and icons belong to neither group, and mouseDrag then measures
// along y.
bool Slider::IsHorizontal() const
{
    return style == kHorizontalFader || style == kHorizontalBar || style == kHorizontalFaderAndBar;
}

bool Slider::IsInLearnMode()
{
    // A probe, when one is set, answers alone and the MIDI facet is not asked.
    if (learnModeProbe)
        return learnModeProbe();
    const MidiAssignable* facet = GetParameterController(-1)->GetMidiAssignable();
    return facet && facet->IsInAssignmentMode();
}

// After a true result the callers fill or mask their own shape with the brush as it stands, so no
// colour may be set between this call and that drawing.
bool Slider::PaintLearnOverlay(juce::Graphics& g)
{
    const MidiAssignable* facet = GetParameterController(-1)->GetMidiAssignable();
    return facet && facet->PaintMidiLearnOverlay(g);
}

// Takes a displayed value, mirrors it back, rounds it to a discrete step or to the display
// precision, and writes it to the controllers. The signal and the two value callbacks come after
// the write, whereas discreteParameterValueChanged comes before it. It opens no gesture; that is
// up to the caller.
void Slider::SetGuiValue(float v)
{
    // A value that is not a number is refused before anything is formatted or set.
    if (!std::isfinite(v)) {
        CLog::Log("gui", CLog::eError, "[Slider] ", GetTitle(), ": value not finite, kept");
        return;
    }
    float p = styleReverse ? 1.0f - v : v;
    if (discreteCount > 0.0f) {
        // With 5 steps, 0.65 gives index 3 and is written as 3 / 4 = 0.75. A parameter with a
        // single step is written as 0, which avoids dividing by zero.
        const int i = DiscreteIndex(p, discreteCount);
        discreteParameterValueChanged(i);
        p = discreteCount <= 1.0f ? 0.0f : static_cast<float>(i) / (discreteCount - 1.0f);
    } else if (mapping.precision != -1) {
        float t = 0.0f;
        // Rounding happens on the plain value in the form the user reads, with the precision that
        // fineTuneActive selects. If it fails, the parameter is left as it was.
        if (!mapping.RoundThroughText(mapping.NormalizedToPlain(p), fineTuneActive, t)) {
            CLog::Log("gui", CLog::eError, "[Slider] ", GetTitle(), ": value does not round to its display precision, kept");
            return;
        }
        // Puts back the remainder stored at the press, so a normal drag moves in display steps
        // without losing a finer setting: with a remainder of 0.3, a value rounded to 12 is set as
        // 12.3.
        if (!fineTuneActive && fineTuneRemainder != 0.0f)
            t += fineTuneRemainder;
        p = mapping.PlainToNormalized(t);
    }
    const int32_t id = GetParameterController(-1)->paramId;
    SetValueNormalizedToAll(p, true);
    (*valueScaledChanged)(static_cast<double>(id), static_cast<double>(mapping.NormalizedToPlain(p)));
    parameterValueChanged(p);
    parameterValueChangedWithParamId(id, p);
}

std::string Slider::GetValueString(int32_t)
{
    // The index is taken from the unmirrored value and shifted for display: index 2 with offset 1
    // reads "3". The sum is made in 64 bits so that a large offset cannot overflow.
    if (discreteCount > 0.0f)
        return std::to_string(static_cast<int64_t>(DiscreteIndex(styleReverse ? 1.0f - DisplayedValue() : DisplayedValue(), discreteCount)) + discreteValueOffset);
    const float x = mapping.NormalizedToPlain(GetParameterController(-1)->GetValueNormalized());
    // The second argument is true when the value leaves a non-zero remainder at the display
    // precision.
    return mapping.FormatValue(x, mapping.RoundToDisplayPrecision(x) != 0.0f);
}

void Slider::UpdateViewFromModel(int32_t)
{
    const float v = DisplayedValue();
    // Frames count from 1: with 64 frames, 0.5 shows frame 33, and 1.0 would give index 64, which
    // is limited to the last frame. A strip repaints only when the frame changes.
    if (style != kDraggableText && frameCount > 0) {
        const int f = juce::jlimit(0, frameCount - 1, Trunc(static_cast<float>(frameCount) * v));
        if (f + 1 != currentFrame) {
            currentFrame = f + 1;
            repaint();
        }
        return;
    }
    currentFrame = 1;
    // The label comes from the parameter's own texts, indexed by the unmirrored value. An index
    // beyond the list keeps the old label.
    if (style == kDraggableText && discreteCount > 0.0f) {
        const std::vector<std::string> texts = GetParameterController(-1)->GetTextArray();
        const size_t index = static_cast<size_t>(DiscreteIndex(styleReverse ? 1.0f - v : v, discreteCount));
        if (index < texts.size() && texts[index] != text)
            SetText(texts[index]);
    }
    // Without a strip, the cursor, bar or text depends on the exact value, so each update
    // repaints.
    repaint();
}

void Slider::SetGhostValue(int32_t, float g)
{
    if (!showGhost)
        return;
    ghostValue = g;
    // Written as a negated test so that a value that is not a number counts as hidden too, just
    // like a negative one.
    if (!(g >= 0.0f) || style == kDraggableText) {
        repaint(); // a hidden ghost goes at once
        return;
    }
    if (frameCount > 0) {
        // The same value-to-frame rule as in UpdateViewFromModel, so equal values show the same
        // frame.
        const int f = std::max(0, std::min(Trunc(static_cast<float>(frameCount) * g), frameCount - 1));
        if (f + 1 != ghostFrame)
            ghostFrame = f + 1;
    } else
        ghostFrame = 1;
    repaint();
}

// ---- mouse -------------------------------------------------------------------------

float Slider::GetDragSensitivity(const juce::MouseEvent& e)
{
    // Returns how many pixels make up the full range and, as a side effect, sets fineTuneActive,
    // which SetGuiValue reads for its rounding. A drag therefore has to call this first.
    fineTuneActive = false;
    // One pixel of movement is one pixel of the widget's length here, and the fine mode is out of
    // reach. The minimum of 1 avoids a division by zero in mouseDrag.
    if (followMouse && style != kDraggableText && style != kDraggableIcon)
        return static_cast<float>(std::max(1, IsHorizontal() ? getWidth() : getHeight()));
    if (fineTuneEnabled && (e.mods.getRawFlags() & kSliderFineTuneMask) != 0) {
        fineTuneActive = true;
        return kFinePixelsPerRange;
    }
    // A stepped vertical fader needs twice its height for the full range.
    if (discreteCount > 0.0f && style == kVerticalFader)
        return 2.0f * static_cast<float>(std::max(1, getHeight()));
    return kPixelsPerRange;
}

void Slider::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // Ends a running reset, and with it the reset's own gesture, before this press opens a new
    // one.
    resetTimer.Stop();
    IParameterController* controller = GetParameterController(-1);
    controller->BeginEdit();
    // Set before the learn-mode return below, so mouseUp closes the gesture in that case too.
    gestureOpen = true;
    // Keeps the part of the value that the display precision does not show; SetGuiValue adds it
    // back during a normal drag.
    fineTuneRemainder = mapping.RoundToDisplayPrecision(mapping.NormalizedToPlain(DisplayedValue()));
    controller->OnParamClicked(e.mods.isRightButtonDown());
    if (IsInLearnMode())
        return;
    const float w = static_cast<float>(std::max(1, getWidth())), h = static_cast<float>(std::max(1, getHeight()));
    const bool vertical = IsVertical() || style == kDraggableIcon;
    if (vertical || IsHorizontal()) {
        // The pressed point as a displayed value: at height 200, y = 50 gives 0.75.
        const float target = vertical ? juce::jlimit(0.0f, 1.0f, 1.0f - e.position.y / h) : juce::jlimit(0.0f, 1.0f, e.position.x / w);
        if (!jumpOnlyOutsideCursor)
            SetGuiValue(target);
        else {
            // Presses on the cursor do not make it jump. With a cursor of 20 pixels on a length of
            // 200, the value jumps only when the press is more than 0.05 away. With a cursor size
            // of 0 it does not jump at all.
            const float c = HeightRatio() * static_cast<float>(faderCursorSize);
            const float length = vertical ? h : w;
            if (c > 0.0f && std::fabs(target - DisplayedValue()) > c * 0.5f / length)
                SetGuiValue(target);
        }
    }
    // Taken after a possible jump, because the drag adds its offset to this value.
    mGuiOldValueNormalized = DisplayedValue();
    SmartComponent::mouseDown(e);
}

void Slider::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (draggedBySelector || IsInLearnMode()) {
        SmartComponent::mouseDrag(e);
        return;
    }
    const float s = GetDragSensitivity(e);
    // Upward movement raises the value, so y is negated; horizontal styles use x.
    const int d = IsHorizontal() ? juce::roundToInt(e.position.x - e.mouseDownPosition.x)
                                 : -juce::roundToInt(e.position.y - e.mouseDownPosition.y);
    double value = static_cast<double>(mGuiOldValueNormalized) + static_cast<double>(d) / static_cast<double>(s);
    // Wraps round instead of stopping: 1.2 becomes 0.2 and -0.3 becomes 0.7. Exactly 1.0 stays
    // 1.0, so the upper end can still be reached.
    if (circular) {
        if (value > 1.0)
            value = std::fmod(value, 1.0);
        else if (value < 0.0)
            value = 1.0 - std::fmod(-value, 1.0);
    }
    SetGuiValue(juce::jlimit(0.0f, 1.0f, static_cast<float>(value)));
    // The text is built only when this log channel is on, since a drag comes here for each mouse
    // move.
    if (CLog::IsEnabled("gui_event", CLog::eNotice)) {
        std::ostringstream line;
        line << "Slider::MouseDrag mGuiOldValueNormalized=" << mGuiOldValueNormalized
             << " - mParamFloatValue=" << DisplayedValue() << "\n[LOG] ## sensitivity = " << s
             << "\n[LOG] ## mouseDiff = " << static_cast<float>(d) / s << "\n[LOG] ## offset = " << d;
        CLog::Log("gui_event", CLog::eNotice, line.str());
    }
    SmartComponent::mouseDrag(e);
}

void Slider::mouseUp(const juce::MouseEvent& e)
{
    // The gesture closes even when the knob was disabled during the press.
    if (gestureOpen)
        GetParameterController(-1)->EndEdit();
    // Cleared before the enabled test, so a later release or double click does not take the
    // finished gesture for an open one.
    gestureOpen = false;
    if (!isEnabled())
        return;
    SmartComponent::mouseUp(e);
    // Comes after EndEdit because the reset opens a gesture of its own, and the two must not
    // overlap.
    resetTimer.Start();
}

void Slider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!isEnabled() || IsInLearnMode())
        return;
    IParameterController* controller = GetParameterController(-1);
    const bool resettable = controller->IsResetable();
    // A draggable text opens its editor unless it is resettable and has no type-value attribute.
    // The other styles reset, or do nothing when the parameter cannot be reset.
    if (style != kDraggableText || (resettable && !typeValue)) {
        if (resettable) {
            // The double click comes after the second release: the reset is a host
            // gesture of its own unless a press's is still open.
            const bool own = !gestureOpen;
            if (own)
                controller->BeginEdit();
            // With Ctrl the value stays but loses its hidden digits: with remainder and fine mode
            // cleared, SetGuiValue rounds it to the normal display precision.
            if (e.mods.isCtrlDown()) {
                fineTuneActive = false;
                fineTuneRemainder = 0.0f;
                SetGuiValue(DisplayedValue());
            } else {
                // The default itself, without a fine-tune remainder on top.
                fineTuneRemainder = 0.0f;
                const float d = controller->GetDefaultValueNormalized();
                // Mirrored here because SetGuiValue mirrors again, so the stored value is the
                // default.
                SetGuiValue(styleReverse ? 1.0f - d : d);
            }
            if (own)
                controller->EndEdit();
        }
    } else
        OpenTextEditor();
    SmartComponent::mouseDoubleClick(e);
}

bool Slider::hitTest(int x, int y)
{
    // Only knobs and vertical faders follow the outline of their picture; the other styles take
    // presses on their whole rectangle.
    if (alphaHitTestOff || (style != kRotaryKnob && style != kVerticalFader))
        return true;
    const juce::Image frame = frameCount > 0 ? GetImageStrip(IMAGE, currentFrame) : juce::Image();
    if (!frame.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return true;
    // Scales the widget pixel to the frame: a 50 pixel wide widget showing a 100 pixel frame maps
    // x = 10 to 20.
    const int px = Trunc(static_cast<float>(frame.getWidth()) / static_cast<float>(getWidth()) * static_cast<float>(x));
    const int py = Trunc(static_cast<float>(frame.getHeight()) / static_cast<float>(getHeight()) * static_cast<float>(y));
    if (px < 0 || py < 0 || px >= frame.getWidth() || py >= frame.getHeight())
        return false;
    // Pixels below about a quarter opacity do not count as part of the slider, so the mouse
    // reaches what lies behind.
    return frame.getPixelAt(px, py).getAlpha() >= 64;
}

// ---- text entry --------------------------------------------------------------------

void Slider::OpenTextEditor()
{
    if (!textEditor)
        return;
    if (focusedBgColour != kColourNone)
        textEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(focusedBgColour));
    // Filled without a change notification, with the same text the slider shows.
    textEditor->setText(ToJuceString(GetValueString(-1)), false);
    // The editor has to be visible before it can take the keyboard focus.
    textEditor->setVisible(true);
    // Closing does not remove the listener. JUCE keeps a listener once per list, so adding it at
    // each opening does not double the callbacks.
    textEditor->addListener(this);
    // While modal, presses outside arrive at inputAttemptWhenModal, which closes the editor.
    enterModalState(false);
    textEditor->grabKeyboardFocus();
    textEditor->setCaretVisible(true);
}

void Slider::CloseTextEditor()
{
    // Return, Escape, lost focus and outside presses all lead here, and hiding the editor can
    // itself take the focus away. A call with the editor already hidden therefore returns at once.
    if (!textEditor || !textEditor->isVisible())
        return;
    if (focusedBgColour != kColourNone)
        textEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(backgroundColour));
    if (isCurrentlyModal(false))
        exitModalState(0);
    textEditor->setVisible(false);
    textEditor->setCaretVisible(false);
}

void Slider::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    const std::string typed = editor.getText().toStdString();
    float p = 0.0f;
    bool ok = false;
    if (discreteCount > 0.0f) {
        int32_t k = 0;
        ok = ParseLeadingNumber(typed, k);
        if (ok) {
            // Undoes the display offset: with 5 steps and offset 1, typing 3 gives index 2 and
            // 0.5. An index below 1 gives 0, and one that is too large is limited in SetGuiValue.
            // The subtraction is done in 64 bits against overflow.
            const int64_t index = static_cast<int64_t>(k) - discreteValueOffset;
            p = index < 1 || discreteCount <= 1.0f ? 0.0f : static_cast<float>(index) / (discreteCount - 1.0f);
        }
    } else {
        float plain = 0.0f;
        ok = ParseLeadingNumber(typed, plain) && std::isfinite(plain);
        if (ok)
            p = mapping.PlainToNormalized(plain);
    }
    if (!ok)
        CLog::Log("gui", CLog::eError, "[Slider] ", GetTitle(), ": typed value '", typed, "' is not a number, ignored");
    else {
        IParameterController* controller = GetParameterController(-1);
        // Typing has no mouse press around it, so the change gets a gesture of its own.
        controller->BeginEdit();
        SetGuiValue(styleReverse ? 1.0f - p : p);
        controller->EndEdit();
    }
    // The editor closes even when the text was not a number; the value then stays as it was.
    CloseTextEditor();
}

void Slider::textEditorEscapeKeyPressed(juce::TextEditor&) { CloseTextEditor(); }

void Slider::textEditorFocusLost(juce::TextEditor&) { CloseTextEditor(); }

void Slider::inputAttemptWhenModal()
{
    if (textEditor && textEditor->isVisible())
        CloseTextEditor();
    else
        SmartComponent::inputAttemptWhenModal();
}

// ---- layout ------------------------------------------------------------------------

void Slider::UpdateAfterChildrenLoading()
{
    if (textEditor && (focusedBgColour != kColourNone || focusedBorderColour != kColourNone)) {
        textEditor->setColour(juce::TextEditor::highlightedTextColourId,
            juce::Colour(focusedBgColour != kColourNone ? focusedBgColour : backgroundColour));
        // Outline, caret and selection share the border colour, while selected text takes the
        // background colour to stand out against it.
        for (const int id : std::initializer_list<int>{juce::TextEditor::outlineColourId,
                 juce::TextEditor::focusedOutlineColourId, juce::CaretComponent::caretColourId,
                 juce::TextEditor::highlightColourId})
            textEditor->setColour(id, juce::Colour(focusedBorderColour));
        textEditor->setColour(juce::TextEditor::textColourId, juce::Colour(textColour));
        textEditor->applyFontToAllText(GetFont());
    }
    // The height after loading becomes the reference from which HeightRatio scales pixel settings
    // on later resizes.
    referenceHeight = getHeight();
}

void Slider::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (!textEditor)
        return;
    textEditor->setBounds(getLocalBounds());
    juce::Font f = GetFont();
    // Shrinks a font too tall for the box: an editor 16 pixels high limits a 24 pixel font to 18.
    // Smaller fonts stay as they are.
    f.setHeight(std::min(f.getHeight(), static_cast<float>(textEditor->getHeight() + 2)));
    textEditor->applyFontToAllText(f);
}

void Slider::ResizeToImage(const std::string& key)
{
    int w = 0, h = 0;
    // Fewer than two frames means the picture was loaded whole, so its size comes from the image
    // and not from a strip frame.
    if (frameCount < 2) {
        if (!GetImageSize(key, w, h))
            return;
    } else {
        const juce::Image frame = GetImageStrip(key, currentFrame);
        if (!frame.isValid())
            return;
        w = frame.getWidth();
        h = frame.getHeight();
    }
    // Keeps a width or height that is already set and fills in only the missing one.
    setBounds(getX(), getY(), getWidth() > 0 ? getWidth() : w, getHeight() > 0 ? getHeight() : h);
}

// ---- painting ----------------------------------------------------------------------

void Slider::PaintSmartComponent(juce::Graphics& g)
{
    // The two combined fader-and-bar styles go to PaintBar, which draws the cursor itself at the
    // end. The default case is the rotary knob.
    switch (style) {
    case kVerticalFader:
    case kHorizontalFader:
        PaintCursor(g, DisplayedValue());
        break;
    case kVerticalBar:
    case kVerticalFaderAndBar:
    case kHorizontalBar:
    case kHorizontalFaderAndBar:
        PaintBar(g);
        break;
    case kDraggableText:
        PaintText(g);
        break;
    case kDraggableIcon:
        PaintIcon(g);
        break;
    default:
        PaintKnobImage(g, IMAGE);
        break;
    }
}

void Slider::PaintKnobImage(juce::Graphics& g, const std::string& imageKey)
{
    const int w = getWidth(), h = getHeight();
    const float v = DisplayedValue();
    // An invalid image here leads to the bar drawn at the end of the method.
    const juce::Image frame = frameCount > 0 ? GetImageStrip(imageKey, currentFrame) : juce::Image();
    if (frame.isValid()) {
        // With mask set, the image's alpha shapes the current colour, so the tints below cover the
        // knob and not its transparent surroundings.
        const auto draw = [&](const juce::Image& image, bool mask) {
            g.drawImage(image, 0, 0, w, h, 0, 0, image.getWidth(), image.getHeight(), mask);
        };
        // JUCE applies the current opacity to images, so it is set before the first draw and
        // lowered for the ghost.
        g.setOpacity(1.0f);
        draw(frame, false);
        if (PaintLearnOverlay(g))
            draw(frame, true);
        if (showGhost && ghostValue >= 0.0f) {
            const juce::Image ghost = GetImageStrip(imageKey, ghostFrame);
            if (ghost.isValid()) {
                g.setOpacity(0.5f);
                draw(ghost, false);
            }
        }
        if (isEnabled() && IsHovered() && Visible(hoverColour)) {
            g.setColour(juce::Colour(hoverColour));
            draw(frame, true);
        }
        g.setColour(juce::Colour(foregroundColour));
        draw(frame, true);
        if (!isEnabled() && Visible(disableColour)) {
            g.setColour(juce::Colour(disableColour));
            draw(frame, true);
        }
        return;
    }
    // No strip: a bar between the value and the origin.
    const int e = Trunc((1.0f - v) * static_cast<float>(h)), o = OriginPixel(h, origin);
    const juce::Rectangle<int> area(0, std::min(e, o), w, std::max(std::abs(o - e), 1));
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(area);
    if (foregroundColour != kColourNone) {
        // Fades from the foreground colour at the value to transparent at the origin, whichever of
        // the two is higher.
        if (backgroundGradient)
            g.setGradientFill(juce::ColourGradient(juce::Colour(foregroundColour), 0.0f, static_cast<float>(e),
                juce::Colours::transparentWhite, 0.0f, static_cast<float>(o), false));
        else
            g.setColour(juce::Colour(foregroundColour));
        g.fillRect(area);
    }
    if (border)
        PaintBorder(g, borderColour, std::max(0.1f, OwnWidth() * borderThickness), OwnArea());
}

void Slider::PaintBar(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float v = DisplayedValue();
    const bool vertical = IsVertical();
    const int cross = vertical ? w : h;
    // Thickness across the bar, rounded up and then centred: 21 pixels at 0.5 give 11, starting at
    // 5.
    const int t = innerWidth < 1.0f ? static_cast<int>(std::ceil(static_cast<float>(cross) * innerWidth)) : cross;
    const int b = (cross - t) / 2;
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(vertical ? juce::Rectangle<int>(b, 0, t, h) : juce::Rectangle<int>(0, b, w, t));
    const int l = Trunc(static_cast<float>(h) * v), gLen = Trunc(static_cast<float>(w) * v);
    const int o = OriginPixel(w, origin);
    const bool plainBar = style == kVerticalBar || style == kHorizontalBar;
    // The combined styles use the picture for their cursor, so only the plain bars stretch it as a
    // filling.
    juce::Image* image = plainBar ? GetImage(IMAGE) : nullptr;
    if (image && image->isValid()) {
        const juce::Rectangle<int> stretch = vertical ? juce::Rectangle<int>(b, h - l, t, l) : juce::Rectangle<int>(0, b, gLen, t);
        g.setOpacity(1.0f);
        g.drawImage(*image, stretch.getX(), stretch.getY(), stretch.getWidth(), stretch.getHeight(), 0, 0,
            image->getWidth(), image->getHeight());
        if (PaintLearnOverlay(g))
            g.drawImage(*image, stretch.getX(), stretch.getY(), w, h, 0, 0, image->getWidth(), image->getHeight(), true);
    } else {
        // A vertical bar grows from the bottom, a horizontal one from the origin: at width 200 and
        // origin 0.5, the value 0.25 fills from 50 to 100.
        const juce::Rectangle<int> filled = vertical ? juce::Rectangle<int>(b, h - l, t, l)
                                                     : juce::Rectangle<int>(std::min(gLen, o), b, std::abs(gLen - o), t);
        g.setColour(juce::Colour(foregroundColour));
        g.fillRect(filled);
        if (PaintLearnOverlay(g))
            g.fillRect(filled);
        if (plainBar && showGhost && ghostValue >= 0.0f && ghostValue != v) {
            g.setColour(juce::Colour(foregroundColour).withAlpha(0.5f).contrasting(0.1f));
            if (vertical) {
                const int gy = h - Trunc(static_cast<float>(h) * ghostValue);
                // With height 100 and value 0.7 the bar starts at 30. A ghost of 0.4 covers 60 to
                // 100 on top of it, while a ghost of 0.9 covers just the missing part from 10 to
                // 30.
                const int top = h - l;
                g.fillRect(top < gy ? juce::Rectangle<int>(b, gy, t, h - gy) : juce::Rectangle<int>(b, gy, t, top - gy));
            } else {
                const int gx = Trunc(static_cast<float>(w) * ghostValue);
                const int lh = std::abs(gLen - o);
                g.fillRect(gx < lh ? juce::Rectangle<int>(0, b, gx, t) : juce::Rectangle<int>(lh, b, gx - lh, t));
            }
        }
    }
    if (!plainBar)
        PaintCursor(g, v);
}

void Slider::PaintCursor(juce::Graphics& g, float v)
{
    // A moving cursor needs a single picture. With a strip, or without a usable image, the whole
    // widget is painted by PaintKnobImage.
    juce::Image* image = frameCount <= 0 ? GetImage(IMAGE) : nullptr;
    if (!image || !image->isValid() || image->getWidth() <= 0 || image->getHeight() <= 0) {
        PaintKnobImage(g, IMAGE);
        return;
    }
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float iw = static_cast<float>(image->getWidth()), ih = static_cast<float>(image->getHeight());
    juce::Rectangle<float> area, ghostArea;
    const bool ghost = showGhost && ghostValue >= 0.0f && ghostValue != v;
    if (IsHorizontal()) {
        // The cursor fills the height and keeps its proportions, and its travel is what remains of
        // the width. A 20 by 40 picture in a 200 by 20 widget is 10 wide and sits at x = 95 for
        // 0.5.
        const float d = iw * h / ih;
        area = {(w - d) * v, 0.0f, d, h};
        ghostArea = {(w - d) * ghostValue, 0.0f, d, h};
    } else {
        const float d = ih * w / iw;
        float y = (1.0f - v) * (h - d);
        float left = 0.0f, width = w;
        if (shiftPx != 0) {
            // Gives up some width so the cursor can slide sideways as it travels: to the right
            // with a rising value for a positive shift, to the left for a negative one.
            const float s = std::fabs(static_cast<float>(shiftPx) * HeightRatio());
            width = w - s;
            left = shiftPx > 0 ? s * v : s * (1.0f - v);
        }
        const float r = HeightRatio();
        const float a = r * static_cast<float>(croppingMin), b = r * static_cast<float>(croppingMax);
        // Stretches the travel from 0..h - d to -a..h - d + b, so the cursor may pass the top by a
        // and the bottom by b. The test for h - d keeps the division valid when the cursor is as
        // tall as the widget.
        if ((a != 0.0f || b != 0.0f) && h - d != 0.0f)
            y = y * (1.0f + (a + b) / (h - d)) - a;
        area = {left, y, width, d};
        ghostArea = {left, (h - d) * (1.0f - ghostValue), width, d};
    }
    const auto draw = [&](const juce::Rectangle<float>& r, bool mask) {
        g.drawImage(*image, r, juce::RectanglePlacement::stretchToFit, mask);
    };
    g.setOpacity(1.0f);
    draw(area, false);
    if (PaintLearnOverlay(g))
        draw(area, true);
    if (ghost) {
        g.setOpacity(0.5f);
        draw(ghostArea, false);
    }
    if (isEnabled() && IsHovered() && Visible(hoverColour)) {
        g.setColour(juce::Colour(hoverColour));
        draw(area, true);
    }
}

void Slider::PaintText(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    PaintBackground(g, false, false, backgroundColour, backgroundGradient);
    g.setColour(juce::Colour(textColour));
    g.setFont(GetFont());
    const juce::Justification justify(justification);
    // A discrete parameter shows the label stored by UpdateViewFromModel, a continuous one is
    // formatted anew at each paint.
    if (discreteCount > 0.0f)
        g.drawText(ToJuceString(text), 0, 0, w, h, justify, true);
    else
        g.drawFittedText(ToJuceString(GetValueString(-1)), 0, 0, w, h, justify, 1);
    if (PaintLearnOverlay(g))
        g.fillRect(0, 0, w, h);
    if (!isEnabled() && Visible(disableColour)) {
        g.setColour(juce::Colour(disableColour));
        g.fillRect(0, 0, w, h);
    }
}

void Slider::PaintIcon(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Font font = GetFont();
    const float f = font.getHeight();
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0, 0, w, h);
    const float v = DisplayedValue();
    const int e = Trunc((1.0f - v) * static_cast<float>(h)), o = OriginPixel(h, origin);
    if (foregroundColour != kColourNone) {
        int left = 0, width = w;
        if (innerWidth < 1.0f) {
            width = static_cast<int>(std::ceil(static_cast<float>(w) * innerWidth));
            left = width / 2;
        }
        g.setColour(juce::Colour(foregroundColour));
        g.fillRect(left, std::min(e, o), width, std::max(std::abs(o - e), 1));
    }
    g.setColour(juce::Colour(textColour));
    g.setFont(font);
    // Centres the text line on the value: with height 100, value 0.75 and a 12 pixel font, the
    // value lies at 25 and the text starts at 19.
    g.drawText(ToJuceString(text), 0, e - Trunc(f * 0.5f), std::min(w, h), Trunc(f),
        juce::Justification(justification), false);
}

// ---- automatic reset ---------------------------------------------------------------

void SliderTimerReset::Start()
{
    // A time of 0 or less means no automatic reset.
    if (!owner || resetMs <= 0)
        return;
    stopTimer();
    // One step for each 10 ms, rounded up: 500 ms gives 50 steps.
    stepsLeft = static_cast<int32_t>(std::ceil(static_cast<double>(resetMs) * 0.1));
    startValue = owner->DisplayedValue();
    // The reset is one host gesture of its own and lands exactly on the default.
    owner->fineTuneRemainder = 0.0f;
    owner->GetParameterController(-1)->BeginEdit();
    startTimer(std::min(resetMs, 10));
}

void SliderTimerReset::Stop()
{
    // A running timer is the sign that Start opened a gesture, so EndEdit is called only then and
    // the pair stays balanced.
    if (!isTimerRunning())
        return;
    stopTimer();
    stepsLeft = 0;
    if (owner)
        owner->GetParameterController(-1)->EndEdit();
}

void SliderTimerReset::timerCallback()
{
    if (!owner || stepsLeft <= 0) {
        Stop();
        return;
    }
    const int32_t k = stepsLeft;
    const int32_t steps = static_cast<int32_t>(std::ceil(static_cast<double>(resetMs) * 0.1));
    const float def = owner->GetParamDefaultValue(-1);
    // The default is mirrored because startValue is a displayed value and SetGuiValue expects one.
    const float d = owner->styleReverse ? 1.0f - def : def;
    // A straight line from the start to the default. From 1 to 0.5 in 50 steps, the first call (k
    // = 50) gives 0.99, and the last (k = 1) drops the second term and gives the default itself.
    const float value = d + static_cast<float>(k - 1) * (startValue - d) / static_cast<float>(steps);
    owner->SetGuiValue(value);
    if (k >= 2) {
        // Waits 10 ms between most steps and less at the beginning to absorb a total that is not a
        // multiple of 10: for 505 ms the first waits are 1, 5 and then 10. The minimum of 1 covers
        // results of 0 or below.
        const int64_t delay = std::min<int64_t>(static_cast<int64_t>(resetMs) - 10 * static_cast<int64_t>(k), 10);
        stepsLeft = k - 1;
        startTimer(static_cast<int>(std::max<int64_t>(delay, 1)));
    } else
        Stop();
}

} // namespace Norvak::JuceNorvakLib
