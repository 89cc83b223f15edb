/*
 * Converts between positions in a rectangle and pairs of normalized parameter values, once for a
 * pad that paints its own pin and once for a pin that is a component of its own. Pointer events
 * become notified writes, and the view is then refreshed from the controllers through
 * UpdateViewFromModel, so what is shown comes from the model. Screen Y grows downwards while the
 * parameter grows upwards, so each control inverts that axis in both directions. The dragging flag
 * pairs the opening and closing of the edit gestures. In the pin it also decides whether a change
 * glides, driven by a timer that calls back into GlideStep.
 */
#include "widgets/sliders/XYPads.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string VocalFilterComponentXY::ELEMENT = "vocalfilter";
const std::string XYParameterPin::ELEMENT = "xyparameterpin";

namespace {

// The ids of the element, X first and Y second; fewer than two would leave the Y
// binding missing.
std::vector<int32_t> TwoAxisIds(const XmlNode* node, const std::string& name, UIBuilderContext& context,
    const char* source)
{
    const std::vector<int32_t> ids = GetParametersAttributes(node, name, context).IdsOrParam();
    // Only the lower bound is checked. Further ids still reach the base class, but reading,
    // writing and gestures here use the first two.
    if (ids.size() < 2)
        throw CException(name + " needs two parameters (X and Y), " + std::to_string(ids.size()) + " given", source,
            __LINE__);
    return ids;
}

int64_t SteadyNanoseconds()
{
    // The steady clock does not follow changes of the system time, so a glide cannot jump or stall
    // with them. Only differences between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A decimal integer as std::stoi reads it, with the errors' texts fixed.
int32_t ReadInteger(const std::string& text)
{
    // The exception types stay those of std::stoi, so handlers for them still match; only the
    // library's own wording is replaced. Parsing stops at the first character that is no digit, so
    // "250ms" gives 250.
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

// Opens (or closes) the host's edit gesture on both axes: a drag is one gesture per
// parameter, from the press to the release.
void EditBothAxes(IViewControlled& view, const std::vector<int32_t>& ids, bool begin)
{
    // The loop relies on at least two ids, which TwoAxisIds ensures for controls made by Create.
    // Calls with true and false must balance; the callers see to that with their dragging flags.
    for (size_t i = 0; i < 2; ++i) {
        IParameterController* controller = view.GetParameterController(ids[i]);
        if (begin)
            controller->BeginEdit();
        else
            controller->EndEdit();
    }
}

} // namespace

// ---- the pad -------------------------------------------------------------------

VocalFilterComponentXY* VocalFilterComponentXY::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    // The ids are checked before anything is allocated, so a refused element leaves nothing to
    // free.
    const std::vector<int32_t> ids = TwoAxisIds(node, name, context, "Norvak::JuceNorvakLib::VocalFilterComponentXY::Create");
    return new VocalFilterComponentXY(name, ids, context.generator);
}

VocalFilterComponentXY::VocalFilterComponentXY(const std::string& name, const std::vector<int32_t>& ids,
    IParameterControllerGenerator* generator)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids)
{
}

float VocalFilterComponentXY::Scale() const
{
    // The casts avoid an integer division: loaded at a height of 200 and now 300 high, the pad has
    // scale 1.5 and its 24 pixel pin is drawn 36 wide. Without a height at load there is nothing
    // to divide by, and the scale is 1.
    return heightAtLoad > 0 ? static_cast<float>(getHeight()) / static_cast<float>(heightAtLoad) : 1.0f;
}

void VocalFilterComponentXY::UpdateAfterChildrenLoading()
{
    // This height is the reference for Scale() and the sizes below are the one for ResizeChildren.
    // A repeated load starts both afresh.
    heightAtLoad = getHeight();
    childSizes.clear();
    const double W = getWidth(), H = getHeight();
    if (W > 0 && H > 0)
        for (juce::Component* child : getChildren())
            childSizes.push_back({child, child->getWidth() / W, child->getHeight() / H});
}

// The id is ignored because both axes are read together, which is why other methods can call this
// with -1 as a plain refresh.
void VocalFilterComponentXY::UpdateViewFromModel(int32_t)
{
    // Hidden, the pad does not repaint; it reads the values when it is painted again
    // (a page shown again repaints its children without telling them).
    if (!isShowing()) {
        valuesStale = true;
        return;
    }
    ReadValues();
    repaint();
}

void VocalFilterComponentXY::ReadValues()
{
    padX = GetParameterController(paramIds[0])->GetValueNormalized();
    // A parameter value of 0.25 becomes padY 0.75, three quarters of the way down.
    padY = 1.0f - GetParameterController(paramIds[1])->GetValueNormalized();
    valuesStale = false;
}

void VocalFilterComponentXY::visibilityChanged()
{
    SmartComponent::visibilityChanged();
    // On becoming visible this reads and repaints; on being hidden it only marks the values stale,
    // since isShowing() is then false.
    UpdateViewFromModel(-1);
}

void VocalFilterComponentXY::ResizeChildren()
{
    const double W = getWidth(), H = getHeight();
    // Sizes come from the fractions taken at load, not from the previous size, so rounding errors
    // do not build up over many resizes. Adding 0.5 rounds to the nearest pixel: a quarter of 210
    // is 52.5 and becomes 53. A child deleted meanwhile has a null SafePointer and is skipped.
    // Positions are not touched here.
    for (const ChildSize& entry : childSizes)
        if (entry.child)
            entry.child->setSize(static_cast<int>(entry.fw * W + 0.5), static_cast<int>(entry.fh * H + 0.5));
    ResizeDrawables();
    UpdateViewFromModel(-1);
}

void VocalFilterComponentXY::PaintSmartComponent(juce::Graphics& g)
{
    // Must come before the geometry below, which is computed from padX and padY.
    if (valuesStale)
        ReadValues();
    // The pad's whole look: its "fg-color" is the ring's and the pin's, not a fill.
    const float s = Scale(), d = kPinDiameter * s, r = d / 2.0f;
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float cx = static_cast<float>(getWidth() / 2), cy = static_cast<float>(getHeight() / 2);
    // The pin's centre runs from r to W - r, so the pin is never cut off at the edge. With W 200,
    // d 24 and padX 1 it lies at 176 + 12 = 188.
    const float px = (W - d) * padX + r, py = (H - d) * padY + r;
    // The ring passes through the pin's centre. On a 200 by 200 pad with padX 1 and padY 0.5 the
    // pin is at (188, 100), the centre at (100, 100), and R is 88.
    const float R = std::hypot(px - cx, py - cy);
    const juce::Colour colour(foregroundColour);
    // The pin at the centre: a ring of radius 0, nothing to draw.
    if (R > 0.0f) {
        const juce::Rectangle<float> ring(cx - R, cy - R, 2.0f * R, 2.0f * R);
        g.setColour(colour);
        g.drawEllipse(ring, 2.0f * s);
        g.setColour(colour.withMultipliedAlpha(0.2f));
        g.fillEllipse(ring);
    }
    // Painted last so that the pin covers the ring and its faint filling.
    g.setColour(colour.withMultipliedAlpha(0.8f));
    g.fillEllipse(px - r, py - r, d, d);
}

void VocalFilterComponentXY::ResetToDefault(bool notify)
{
    IViewControlled::ResetToDefault(notify);
    // Only direct children are visited, and those that are not bound to parameters fail the cast
    // and are left alone.
    for (juce::Component* child : getChildren())
        if (auto* view = dynamic_cast<IViewControlled*>(child))
            view->ResetToDefault(notify);
}

void VocalFilterComponentXY::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // A second button pressed during a drag comes through here again; the flag keeps the gesture
    // from being opened twice, as mouseUp closes it once.
    if (!dragging)
        EditBothAxes(*this, paramIds, true);
    dragging = true;
    // The controller hears of the press first: MIDI learn or its menu may take it.
    pressTaken = GetParameterController(paramIds[0])->OnParamClicked(e.mods.isRightButtonDown());
    SmartComponent::mouseDown(e);
}

void VocalFilterComponentXY::mouseDrag(const juce::MouseEvent& e)
{
    // A press taken by the controller keeps its gesture open until the release but moves nothing.
    if (!dragging || pressTaken || !isEnabled())
        return;
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // The radius is the geometric mean of the half sides. A 200 by 200 pad gets 100; a 400 by 100
    // pad gets sqrt(200 * 50) = 100 too, twice its half height.
    const float a = W / 2.0f, b = H / 2.0f, limit = std::sqrt(a * b);
    float x = e.position.x, y = e.position.y;
    const float distance = std::hypot(x - a, y - b);
    // Pulls the point back along the line to the centre, keeping its direction. On a 200 by 200
    // pad the pointer at (300, 100) is 200 away, so x becomes 100 + 200 * 100 / 200 = 200 and y
    // stays 100. The distance is above zero here, so the division is defined.
    if (distance > limit) {
        x = a + (x - a) * limit / distance;
        y = b + (y - b) * limit / distance;
    }
    // On an oblong pad the circle reaches past the shorter sides: the values stop at
    // the edges.
    if (W > 0 && H > 0) {
        padX = juce::jlimit(0.0f, 1.0f, x / W);
        padY = juce::jlimit(0.0f, 1.0f, y / H);
    }
    // Notified writes: the pad refreshes from the values it wrote.
    SetValueNormalized(paramIds[0], padX, true);
    SetValueNormalized(paramIds[1], 1.0f - padY, true);
    SmartComponent::mouseDrag(e);
}

void VocalFilterComponentXY::mouseUp(const juce::MouseEvent& e)
{
    // Not conditional on isEnabled(): a pad disabled during a drag must still close the gesture it
    // opened. A release whose press was refused closes nothing.
    if (dragging)
        EditBothAxes(*this, paramIds, false);
    dragging = pressTaken = false;
    SmartComponent::mouseUp(e);
}

// ---- the pin -------------------------------------------------------------------

void XYParameterPinTimer::timerCallback() { pin.GlideStep(); }

XYParameterPin* XYParameterPin::Create(const rapidxml::xml_node<char>* node, const std::string& name,
    UIBuilderContext& context)
{
    const std::vector<int32_t> ids = TwoAxisIds(node, name, context, "Norvak::JuceNorvakLib::XYParameterPin::Create");
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    // Held by a unique_ptr because reading the time can throw; the pin is then freed. Ownership
    // passes to the caller only at the release.
    auto pin = std::make_unique<XYParameterPin>(name, ids, context.generator);
    // Without the attribute timeMs stays 0 and the pin jumps to each new place.
    if (const XmlAttribute* time = FindAttribute("time-ms", node, style)) {
        const int32_t ms = ReadInteger(AttributeText(time));
        // A negative time would never end the glide and drive the pin away from its target.
        if (ms < 0)
            throw CException(name + ": time-ms must not be negative (" + std::to_string(ms) + ")",
                "Norvak::JuceNorvakLib::XYParameterPin::Create", __LINE__);
        pin->SetGlideTime(ms);
    }
    return pin.release();
}

XYParameterPin::XYParameterPin(const std::string& name, const std::vector<int32_t>& ids,
    IParameterControllerGenerator* generator)
    : SmartComponent(name), IViewControlled(generator, ids, this), paramIds(ids)
{
    // A component under construction normally has no parent yet, so this tends to give null;
    // PlaceFromModel looks again.
    parentArea = dynamic_cast<SmartComponent*>(getParentComponent());
}

// Destroying the timer member stops it, so no tick reaches a pin that is gone.
XYParameterPin::~XYParameterPin() = default;

void XYParameterPin::SetGlideTime(int32_t ms)
{
    timeMs = ms;
    // Created for any time, 0 included. Replacing an earlier timer destroys it, which stops a
    // glide in progress.
    timer = std::make_unique<XYParameterPinTimer>(*this);
}

void XYParameterPin::mouseEnter(const juce::MouseEvent&) { repaint(); }

void XYParameterPin::mouseExit(const juce::MouseEvent&) { repaint(); }

void XYParameterPin::PixelToValues(int x, int y)
{
    if (!parentArea)
        return;
    // The top left corner can move over the parent's size less the pin's own. In a parent of 220
    // by 220 a pin of 20 by 20 has a span of 200, so the pixel (50, 50) gives xValue 0.25 and
    // yValue 0.75.
    const int spanX = parentArea->getWidth() - getWidth(), spanY = parentArea->getHeight() - getHeight();
    if (spanX > 0)
        xValue = juce::jlimit(0.0f, 1.0f, static_cast<float>(x) / static_cast<float>(spanX));
    if (spanY > 0)
        yValue = 1.0f - juce::jlimit(0.0f, 1.0f, static_cast<float>(y) / static_cast<float>(spanY));
}

void XYParameterPin::PlaceFromModel(bool animate)
{
    if (!parentArea)
        parentArea = dynamic_cast<SmartComponent*>(getParentComponent());
    xValue = GetParameterController(paramIds[0])->GetValueNormalized();
    yValue = GetParameterController(paramIds[1])->GetValueNormalized();
    int x = 0, y = 0;
    if (parentArea) {
        const int PW = parentArea->getWidth(), PH = parentArea->getHeight();
        x = static_cast<int>(static_cast<float>(PW - getWidth()) * xValue);
        // The inverse of PixelToValues: with a parent height of 220, a pin height of 20 and yValue
        // 0.75 this is 220 - 150 - 20 = 50.
        y = PH - static_cast<int>(static_cast<float>(PH - getHeight()) * yValue) - getHeight();
    }
    // The first placement always jumps; otherwise the pin would slide in from its initial position
    // when the view opens.
    if (timeMs != 0 && animate && placed != 0)
        StartGlide(x, y);
    else
        setTopLeftPosition(x, y);
    placed = 1;
}

// The pin's own drag places it at once; only changes from outside glide.
void XYParameterPin::UpdateViewFromModel(int32_t) { PlaceFromModel(!dragging); }

// The values are unchanged but their pixels are not, so the pin follows the layout at once instead
// of gliding.
void XYParameterPin::parentSizeChanged() { PlaceFromModel(false); }

void XYParameterPin::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // The pin's own size also sets the free span, so its place is computed again.
    PlaceFromModel(false);
}

void XYParameterPin::StartGlide(int x, int y)
{
    // Starting from the current position lets a change during a glide continue from where the pin
    // is, with the full time again.
    glideFromX = getX();
    glideFromY = getY();
    glideToX = x;
    glideToY = y;
    glideStart = SteadyNanoseconds();
    // timeMs is public and can be set without SetGlideTime, so the timer may not exist yet.
    if (!timer)
        timer = std::make_unique<XYParameterPinTimer>(*this);
    timer->stopTimer();
    timer->startTimer(kTickMs);
}

void XYParameterPin::GlideStep()
{
    const int64_t elapsed = (SteadyNanoseconds() - glideStart) / 1000000;
    // Progress follows the clock, not the number of ticks, so late ticks do not lengthen the
    // glide. With timeMs 200 and 50 ms elapsed t is 0.25, and a glide from 100 to 180 is at 120. A
    // time of 0 ends at once.
    const float t = timeMs > 0 ? static_cast<float>(elapsed) / static_cast<float>(timeMs) : 1.0f;
    if (t >= 1.0f) {
        // The target is set exactly, free of the truncation in the steps before it.
        setTopLeftPosition(glideToX, glideToY);
        if (timer)
            timer->stopTimer();
        return;
    }
    setTopLeftPosition(static_cast<int>(static_cast<float>(glideFromX) * (1.0f - t) + static_cast<float>(glideToX) * t),
        static_cast<int>(static_cast<float>(glideFromY) * (1.0f - t) + static_cast<float>(glideToY) * t));
}

void XYParameterPin::mouseDown(const juce::MouseEvent& e)
{
    // The drag is measured from this position, not from the last one, so clamping and truncation
    // do not add up over the moves.
    pressX = getX();
    pressY = getY();
    if (!dragging)
        EditBothAxes(*this, paramIds, true);
    dragging = true;
    SmartComponent::mouseDown(e);
}

void XYParameterPin::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    const juce::Point<float> offset = e.position - e.mouseDownPosition;
    PixelToValues(pressX + juce::roundToInt(offset.x), pressY + juce::roundToInt(offset.y));
    // Notified writes: the pin places itself from the values it wrote (and so reloads
    // xValue and yValue from the model after the first).
    const float x = xValue, y = yValue;
    SetValueNormalized(paramIds[0], x, true);
    // Taken from the copy: yValue holds the model's earlier Y by now, and writing that would lose
    // the vertical movement.
    SetValueNormalized(paramIds[1], y, true);
    SmartComponent::mouseDrag(e);
}

void XYParameterPin::mouseUp(const juce::MouseEvent& e)
{
    if (dragging)
        EditBothAxes(*this, paramIds, false);
    // Cleared after the gesture is closed; from here on changes glide again.
    dragging = false;
    SmartComponent::mouseUp(e);
}

} // namespace Norvak::JuceNorvakLib
