/*
 * Runs a row of child sliders as one step editor. Create reads the settings, the constructor
 * checks them against the parameter list, and UpdateAfterChildrenLoading collects the children;
 * until then the slider list is empty and the mouse and painting code has no steps to work on. A
 * press or drag on a child is converted to the sequencer's coordinates, ApplyTool writes values
 * into the sliders, then ReadModel and ApplyStepLooks refresh the cached parameters and the
 * sliders' colours and widths. A model change takes the same refresh path without the tool.
 */
#include "widgets/sliders/StepSequencer.h"

#include "widgets/sliders/Slider.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/ALookAndFeel.h"

#include "Exception.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string StepSequencer::ELEMENT = "step-sequencer";

namespace {

// The leading decimal integer / real of a text (0 when it starts with none).
int64_t LeadingInt(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

// Values come from the element or its predefined style, and optional ones fall back to a default.
// The caller owns the returned object; a missing required attribute or a refusal by the
// constructor ends in an exception.
StepSequencer* StepSequencer::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const auto flag = [&](const char* name, bool fallback) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        return a ? xml_tools::GetAttributeBool(a, title) : fallback;
    };
    const auto colour = [&](const char* name, Argb fallback) {
        return GetColourAttribute(name, element, style, fallback, context.stringConstants);
    };
    StepSequencerSettings s;
    const auto count = [&](const char* name) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        if (!a)
            NORVAK_THROW(title + ": Attribute (" + name + ") required not defined");
        // Only the leading digits count: "16 steps" gives 16 and "abc" gives 0. A "max-step" of 0
        // is then refused by the constructor, while a "min-step" of 0 is valid.
        return LeadingInt(AttributeText(a));
    };
    s.steps = count("max-step");
    s.minimumLength = count("min-step");
    s.accentColour = colour("accent-color", s.accentColour);
    s.currentColour = colour("current-color", s.currentColour);
    // Falls back to the current-step colour, so that one has to be read first.
    s.axisColour = colour("axis-color", s.currentColour);
    s.link = flag("link", true);
    s.accent = flag("accent", true);
    s.glowOnAxis = flag("glow-on-axis", false);
    s.drawGradient = flag("draw-gradient", true);
    // Without the gradient the alpha is never used for painting, so the attribute isn't looked at.
    if (s.drawGradient)
        s.gradientAlpha = static_cast<float>(GetRealAttribute("gradient-alpha", element, style, s.gradientAlpha, context, 0.0, 1.0));
    return std::make_unique<StepSequencer>(title, s, context.generator, parameters.IdsOrParam()).release();
}

StepSequencer::StepSequencer(const std::string& title, const StepSequencerSettings& settings,
    IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), StepSequencerSettings(settings), ids(paramIds)
{
    if (steps < 2)
        NORVAK_THROW("Invalid number of steps, must be at least 2");
    if (minimumLength < 0)
        NORVAK_THROW("Invalid minimum number of steps, must not be negative");
    // Converted only after the checks above, because a negative count would turn into a huge
    // unsigned number.
    const auto n = static_cast<size_t>(steps);
    linkStart = 2;
    // Accents follow the ties, or take their place when there are none. With 16 steps, ties and
    // accents, the ties sit at 2 to 17, the accents at 18 to 33, and 34 parameters are needed.
    // Without ties the accents start at 2 and 18 are enough.
    accentStart = link ? 2 + n : 2;
    const size_t needed = 2 + (link ? n : 0) + (accent ? n : 0);
    // Must come before the first ParamValue call, which indexes ids without a check of its own.
    if (ids.size() < needed)
        NORVAK_THROW("Sequencer of " + std::to_string(n) + " steps needs " + std::to_string(needed) +
            " parameters, " + std::to_string(ids.size()) + " given");
    // Both lists get n entries even when their feature is off. The zeros then read as "no tie" and
    // "no accent".
    linkValues.assign(n, 0.0f);
    accentValues.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        if (link)
            linkValues[i] = ParamValue(linkStart + i);
        if (accent)
            accentValues[i] = ParamValue(accentStart + i);
    }
    currentStep = static_cast<size_t>(std::min<int64_t>(GetParameterController(ids[currentPosition])->GetDiscreteIndex(), steps - 1));
    activeLength = std::min<int64_t>(GetParameterController(ids[lengthPosition])->GetDiscreteIndex(), steps);
    RegisterSlot<void(int)>("SelectCurrentTool", [this](int t) { SelectCurrentTool(t); });
    RegisterSlot<void()>("EraseAll", [this] { EraseAll(); });
    RegisterSlot<void()>("Randomize", [this] { Randomize(); });
}

// The children hold this object as their listener, so it has to sign off before it goes. Sliders
// reported as deleted have already left the list.
StepSequencer::~StepSequencer()
{
    for (SmartComponent* slider : sliders)
        slider->RemoveSmartComponentListener(this);
}

// Takes a position in the parameter list, not a parameter id. Tie and accent positions are only
// known to exist when link or accent is set.
float StepSequencer::ParamValue(size_t position) { return GetParameterController(ids[position])->GetValueNormalized(); }

// ---- children -----------------------------------------------------------------------

void StepSequencer::UpdateAfterChildrenLoading()
{
    sliders.clear();
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* child = dynamic_cast<SmartComponent*>(getChildComponent(i)))
            sliders.push_back(child);
    // Both the declared child count and the number of SmartComponent children must equal the
    // steps. The list is emptied before throwing, so no half-accepted row stays behind.
    if (GetChildCount() != static_cast<size_t>(steps) || sliders.size() != static_cast<size_t>(steps)) {
        sliders.clear();
        NORVAK_THROW("Incompatible number of steps and sliders in sequencer");
    }
    // Taken from the first slider before ApplyStepLooks overwrites any foreground colour; these
    // become the normal colours of the whole row. front() exists because there are at least two
    // steps.
    stepBackground = sliders.front()->backgroundColour;
    stepColour = sliders.front()->foregroundColour;
    disabledStepColour = sliders.front()->disableColour;
    sliderWidths.clear();
    for (SmartComponent* child : sliders) {
        child->AddSmartComponentListener(this);
        if (auto* slider = dynamic_cast<Slider*>(child))
            slider->draggedBySelector = true;
        // The untied width, kept so that a step can shrink back when its tie is switched off.
        sliderWidths.push_back(child->getWidth());
    }
}

void StepSequencer::onSmartComponentDeleted(SmartComponent* slider)
{
    sliders.erase(std::remove(sliders.begin(), sliders.end(), slider), sliders.end());
}

// The widths found after the base class has run replace the stored untied widths, and
// ApplyStepLooks then widens the tied steps again. Without ties no widths are changed, so there is
// nothing to redo.
void StepSequencer::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (!link || sliders.empty())
        return;
    sliderWidths.clear();
    for (SmartComponent* child : sliders)
        sliderWidths.push_back(child->getWidth());
    ApplyStepLooks();
}

// ---- model --------------------------------------------------------------------------

void StepSequencer::ReadModel()
{
    const auto n = static_cast<size_t>(steps);
    for (size_t i = 0; i < n; ++i) {
        if (link)
            linkValues[i] = ParamValue(linkStart + i);
        if (accent)
            accentValues[i] = ParamValue(accentStart + i);
    }
    // With 16 steps a value of 0.5 gives 8, and 1.0 gives 16, which is held to the last index, 15.
    const float current = ParamValue(currentPosition) * static_cast<float>(n);
    // Values below 1, negatives and NaN all end at step 0. The cap at 1e9 keeps the conversion
    // from float to integer in range.
    currentStep = current >= 1.0f ? std::min(static_cast<size_t>(std::min(current, 1e9f)), n - 1) : 0;
    // A minimum above the number of steps could give more active steps than there are.
    const double length = std::round(static_cast<double>(ParamValue(lengthPosition)) * static_cast<double>(steps - minimumLength) +
        static_cast<double>(minimumLength));
    // With 16 steps and a minimum of 4, a value of 0.5 gives 0.5 * 12 + 4 = 10 active steps. NaN
    // is caught first because clamp would let it through to the integer cast.
    activeLength = std::isnan(length) ? 0 : static_cast<int64_t>(std::clamp(length, 0.0, static_cast<double>(steps)));
}

int StepSequencer::Left(size_t step) const { return sliders[step]->getX(); }

void StepSequencer::ApplyStepLooks()
{
    for (size_t i = 0; i < sliders.size(); ++i) {
        SmartComponent* slider = sliders[i];
        // The current step's colour wins over the accent, and the accent over the normal colour.
        slider->foregroundColour = i == currentStep ? currentColour : accent && accentValues[i] > 0.0f ? accentColour
                                                                                                       : stepColour;
        // A tied step reaches to the next one's left edge: with edges at 30 and 42 it becomes 12
        // wide, whatever its own width. The last step has no neighbour and is left alone.
        if (link && i + 1 < sliders.size() && i < sliderWidths.size())
            slider->SetWidth(linkValues[i] > 0.0f ? Left(i + 1) - Left(i) : sliderWidths[i]);
        slider->repaint();
    }
}

// The id is ignored: any change rereads all the cached parameters.
void StepSequencer::UpdateViewFromModel(int32_t)
{
    ReadModel();
    ApplyStepLooks();
    repaint();
}

// ---- tools --------------------------------------------------------------------------

void StepSequencer::SelectCurrentTool(int t)
{
    if (t < Draw || t > Reset)
        return;
    // tool is what the mouse applies now and may be switched for one right-button gesture;
    // selectedTool remembers the choice to return to.
    tool = selectedTool = static_cast<SequencerTool>(t);
}

// Steps out of range, and children that aren't a Slider, are skipped silently.
void StepSequencer::SetStep(size_t step, float value)
{
    if (step >= sliders.size())
        return;
    if (auto* slider = dynamic_cast<Slider*>(sliders[step]))
        slider->SetGuiValue(value);
}

void StepSequencer::EraseAll()
{
    for (size_t i = 0; i < sliders.size(); ++i)
        SetStep(i, 0.5f);
}

void StepSequencer::Randomize()
{
    for (size_t i = 0; i < sliders.size(); ++i)
        SetStep(i, juce::Random::getSystemRandom().nextFloat());
}

// Compares against left edges only, so a gap, or the widened part of a tied bar, belongs to the
// step on its left. With edges at 0, 10 and 20, x = 12 gives step 1 and x = 50 the last step, 2.
size_t StepSequencer::StepAt(float x) const
{
    for (size_t i = 0; i + 1 < sliders.size(); ++i)
        if (x < static_cast<float>(Left(i + 1)))
            return i;
    return sliders.empty() ? 0 : sliders.size() - 1;
}

// The top is 1 and the bottom 0: at height 200, y = 50 gives 0.75. The height is taken as at least
// 1 to avoid dividing by zero.
float StepSequencer::ValueAt(float y) const
{
    const auto h = static_cast<float>(std::max(1, getHeight()));
    return std::clamp((h - y) / h, 0.0f, 1.0f);
}

// Expects currentDragStep to be set already, and for Line also pressStep and pressValue.
void StepSequencer::ApplyTool(float x, float y)
{
    if (x < 0.0f)
        return;
    currentDragValue = ValueAt(y);
    switch (tool) {
    case Draw: SetStep(currentDragStep, currentDragValue); break;
    case Reset: SetStep(currentDragStep, 0.5f); break;
    case Line: {
        // The ends are put in left-to-right order, so dragging leftwards works and the unsigned b
        // - a can't wrap.
        const bool pressFirst = pressStep <= currentDragStep;
        const size_t a = pressFirst ? pressStep : currentDragStep, b = pressFirst ? currentDragStep : pressStep;
        const float va = pressFirst ? pressValue : currentDragValue, vb = pressFirst ? currentDragValue : pressValue;
        // Both ends on one step would divide by zero below.
        if (a == b) {
            SetStep(a, currentDragValue);
            break;
        }
        // Straight interpolation with both ends included. From step 2 at 0.2 to step 6 at 1.0,
        // step 4 gets 0.2 + 2 * 0.8 / 4 = 0.6.
        for (size_t i = a; i <= b; ++i)
            SetStep(i, va + static_cast<float>(i - a) * (vb - va) / static_cast<float>(b - a));
        break;
    }
    }
}

// ---- the sliders' mouse -------------------------------------------------------------

void StepSequencer::onSmartComponentMouseDown(SmartComponent* slider, const juce::MouseEvent& event)
{
    // The event is relative to the slider, so its position is added to get the sequencer's
    // coordinates.
    const float x = event.position.x + static_cast<float>(slider->getX());
    const float y = event.position.y + static_cast<float>(slider->getY());
    if (x < 0.0f || y < 0.0f || sliders.empty())
        return;
    // The right button turns drawing into resetting until it is released; the Line tool isn't
    // affected.
    if (event.mods.isRightButtonDown() && tool == Draw)
        tool = Reset;
    // Both must be set before ApplyTool, which reads them. A press starts with the two ends of a
    // line on the same step.
    pressStep = currentDragStep = std::min(sliders.size() - 1, StepAt(x));
    const auto h = static_cast<float>(std::max(1, getHeight()));
    pressValue = (h - y) / h;
    ApplyTool(x, y);
    ReadModel();
    ApplyStepLooks();
    repaint();
}

void StepSequencer::onSmartComponentMouseDrag(SmartComponent* slider, const juce::MouseEvent& event)
{
    if (sliders.empty())
        return;
    const juce::Point<int> press = event.mouseDownPosition.roundToInt();
    // The press point and the distance moved are rounded separately. Pressed at 10.4 and now at
    // 14.6 on a slider at x = 30, this gives 10 + 4 + 30 = 44.
    const auto x = static_cast<float>(press.x + juce::roundToInt(event.position.x - event.mouseDownPosition.x) + slider->getX());
    const float y = event.position.y + static_cast<float>(slider->getY());
    currentDragStep = std::min(sliders.size() - 1, StepAt(x));
    // JUCE keeps sending the drag to the slider that was pressed, even when the pointer is over
    // another step. Hover is switched off and an exit sent so that it doesn't stay highlighted.
    if (currentDragStep != pressStep) {
        if (auto* view = dynamic_cast<IViewControlled*>(slider))
            view->hoverEnabled = false;
        slider->mouseExit(event);
    }
    ApplyTool(x, y);
    ReadModel();
    ApplyStepLooks();
    repaint();
}

void StepSequencer::onSmartComponentMouseUp(SmartComponent* slider, const juce::MouseEvent& event)
{
    // In JUCE a mouse-up event still reports the button being released, so this ends the temporary
    // Reset.
    if (event.mods.isRightButtonDown())
        tool = selectedTool;
    if (auto* view = dynamic_cast<IViewControlled*>(slider))
        view->hoverEnabled = true;
}

// ---- painting -----------------------------------------------------------------------

void StepSequencer::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const juce::Colour background(stepBackground);
    for (size_t i = 0; i < sliders.size(); ++i) {
        // Shades the steps in groups of four: 0 to 3 in full, 4 to 7 at 60 percent of the alpha, 8
        // to 11 in full again.
        g.setColour((i / 4) % 2 == 0 ? background : background.withMultipliedAlpha(0.6f));
        g.fillRect(sliders[i]->getBounds());
    }
}

void StepSequencer::PaintOverSmartComponent(juce::Graphics& g)
{
    if (!sliders.empty()) {
        // Confines the clip to this block; the disabled overlay further down has to cover the
        // whole component.
        juce::Graphics::ScopedSaveState state(g);
        const int left = sliders.front()->getX(), right = sliders.back()->getRight();
        g.reduceClipRegion(left, 0, right - left, getHeight());
        const auto W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
        // 1. The axis at mid-height.
        juce::Path axis;
        axis.startNewSubPath(0.0f, H * 0.5f);
        axis.lineTo(W, H * 0.5f);
        if (glowOnAxis) {
            ALookAndFeel::GetInstance()->DrawGlowPath(g, axis, 2.0f, 16.0f, juce::Colour(axisColour));
        } else {
            g.setColour(juce::Colour(axisColour));
            g.strokePath(axis, juce::PathStrokeType(2.0f));
        }
        // 2. A trail behind the step being played.
        if (drawGradient && currentStep < sliders.size()) {
            const auto w = static_cast<float>(sliders[currentStep]->getWidth());
            const auto r = static_cast<float>(sliders[currentStep]->getRight());
            // The trail fades in over five step widths and ends at the current step's right edge.
            // With a width of 20 and the edge at 200 it runs from clear at 100 to gradientAlpha at
            // 200.
            g.setGradientFill(juce::ColourGradient(juce::Colour(0x00ffffffu), r - 5.0f * w, 0.0f,
                juce::Colour(axisColour).withAlpha(gradientAlpha), r, 0.0f, false));
            // The first five steps don't have five widths behind them, so their fill starts at 0.
            const float from = currentStep < 5 ? 0.0f : r - 5.0f * w;
            g.fillRect(juce::Rectangle<float>(from, 0.0f, r - from, H));
        }
        // 3. The steps past the active length, greyed.
        if (activeLength != steps && activeLength >= 0 && static_cast<size_t>(activeLength) < sliders.size()) {
            // activeLength is also the index of the first inactive step: with 10 of 16 active, one
            // rectangle covers steps 10 to 15.
            const juce::Rectangle<int> first = sliders[static_cast<size_t>(activeLength)]->getBounds();
            g.setColour(juce::Colour(disabledStepColour));
            g.fillRect(juce::Rectangle<int>(first.getTopLeft(), sliders.back()->getBounds().getBottomRight()));
        }
    }
    SmartComponent::PaintOverSmartComponent(g);
    // Dimmed when either the sequencer or its direct parent is disabled.
    if (!isEnabled() || (getParentComponent() && !getParentComponent()->isEnabled())) {
        g.setColour(juce::Colour(disableColour));
        g.fillRect(getLocalBounds());
    }
}

} // namespace Norvak::JuceNorvakLib
