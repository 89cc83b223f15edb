/*
 * Shows and edits a row of parameters as bars. Mouse events go through Position, which turns
 * pixels into a bar and a value, to Apply, which runs the current tool and writes through SetBar
 * to both the parameter and the shown value. Changes from the model come back through
 * UpdateViewFromModel, which sets the bar directly or, while the timer runs, sets the target that
 * the bar grows towards. The per-bar vectors share one index with the parameter ids, an equality
 * the constructor enforces.
 */
#include "widgets/displays/Histogram.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Histogram::ELEMENT = "histogram";

// "bars-count" defaults to 16 and has to agree with the number of parameter ids, or the
// constructor throws. "signed" counts as set for the value 1 and no other.
Histogram* Histogram::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    int count = 16;
    if (const XmlAttribute* a = element->first_attribute("bars-count"))
        count = ReadIntAttribute(a);
    bool isSigned = false;
    if (const XmlAttribute* a = element->first_attribute("signed"))
        isSigned = ReadIntAttribute(a) == 1;
    const auto shift = static_cast<float>(GetRealAttribute("shift", element, nullptr, 0.0, context));
    return std::make_unique<Histogram>(title, context.generator, parameters.IdsOrParam(), count, isSigned, shift).release();
}

Histogram::Histogram(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, int barCount, bool signed_, float shift_)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), ids(paramIds), bars(barCount),
      isSigned(signed_), shift(shift_), restValue(signed_ ? 0.5f : 0.0f)
{
    // The other methods index ids, values, targets, snapshot and restricted with the same bar
    // number and no further check, so a mismatch must stop here.
    if (static_cast<int>(paramIds.size()) != barCount)
        throw CException("Histogram: The number of bars is different from the number of parameters", "widgets/Histogram", 33);
    values.assign(static_cast<size_t>(bars), restValue);
    snapshot = values;
    targets = values;
    restricted.assign(static_cast<size_t>(bars), false);
    RegisterSignal("AnimationTriggered", &animationTriggered);
    RegisterSlot<void(int)>("SwitchTool", [this](int t) { SwitchTool(t); });
    RegisterSlot<void(int)>("SwitchRestriction", [this](int m) { SwitchRestriction(m); });
    for (const char* name : {"Reset", "SineHarmonics", "SawtoothHarmonics", "TriangleHarmonics", "SquareHarmonics", "TrianglePhases"}) {
        const std::string spectrum = name;
        // The name is captured by copy, since the local string ends with this pass of the loop
        // while the slot lives on.
        RegisterSlot<void()>(spectrum, [this, spectrum] { LoadSpectrum(spectrum); });
    }
    RegisterSlot<void()>("Animate", [this] { Animate(); });
}

// The top edge gives 1 and the bottom 0; positions outside are pulled to the nearest edge. With 16
// bars on 320 pixels, x = 50 gives 16 * 50 / 320 = bar 2. The right edge itself would give bar 16,
// hence the limit to bars - 1.
std::pair<int, float> Histogram::Position(float x, float y) const
{
    const int W = std::max(1, getWidth()), H = std::max(1, getHeight());
    const int xi = x < 0 ? 0 : std::min(static_cast<int>(x), W);
    const int bar = std::min(bars * xi / W, bars - 1);
    const float yl = std::clamp(y, 0.0f, static_cast<float>(H));
    return {bar, (static_cast<float>(H) - yl) / static_cast<float>(H)};
}

// Locked bars and indices out of range are ignored, so the tools may call this for a whole span
// without checking.
void Histogram::SetBar(int bar, float x)
{
    if (bar < 0 || bar >= bars || restricted[static_cast<size_t>(bar)])
        return;
    // The parameter holds the value turned by shift, the bar the value as drawn. With shift 0.5, x
    // = 0.75 is sent as 0.25 and turned back to 0.75 for the display.
    if (shift != 0.0f)
        x = std::fmod(shift + x, 1.0f);
    SetValueNormalized(ids[static_cast<size_t>(bar)], x, false);
    if (shift != 0.0f) {
        x = std::fmod(shift + x, 1.0f);
        // After the wrap 0 and 1 are the same number. A bar that stood above its rest value is
        // taken to be at the top, so a full bar does not drop to the bottom.
        if (values[static_cast<size_t>(bar)] > restValue && x == 0.0f)
            x = 1.0f;
    }
    values[static_cast<size_t>(bar)] = x;
}

void Histogram::UpdateViewFromModel(int32_t paramId)
{
    // -1 stands for a refresh of the whole row; an id that is not in the list is ignored below.
    if (paramId == -1) {
        for (const int32_t id : ids)
            UpdateViewFromModel(id);
        return;
    }
    const auto it = std::find(ids.begin(), ids.end(), paramId);
    if (it == ids.end())
        return;
    const auto i = static_cast<size_t>(it - ids.begin());
    float v = GetParameterController(paramId)->GetValueNormalized();
    if (shift != 0.0f) {
        v = std::fmod(shift + v, 1.0f);
        if (values[i] > restValue && v == 0.0f)
            v = 1.0f;
    }
    if (!isTimerRunning()) {
        values[i] = v;
    } else {
        // During the animation the new value becomes the target and the growth starts over from
        // step 0. Writing values instead would be undone by the next tick, which computes them
        // from targets.
        targets[i] = v;
        animationStep = 0;
    }
    repaint();
}

void Histogram::mouseDown(const juce::MouseEvent& event)
{
    pressed = true;
    // The anchor for the line and reset tools. It must be set before Apply, which reads it.
    std::tie(startBar, startValue) = Position(event.position.x, event.position.y);
    Apply(event);
}

void Histogram::mouseDrag(const juce::MouseEvent& event)
{
    // Tells the scale tool that this is a move; on the press itself dragged is still false and the
    // tool takes its snapshot.
    dragged = true;
    if (pressed)
        Apply(event);
}

void Histogram::mouseUp(const juce::MouseEvent&)
{
    pressed = false;
    dragged = false;
    startBar = -1;
    currentBar = -1;
}

void Histogram::Apply(const juce::MouseEvent& event)
{
    int t = tool;
    // The modifiers are read at each event, so the tool can change in the middle of a drag. The
    // right button wins over shift, and shift over alt.
    if (t == kByModifiers)
        t = event.mods.isRightButtonDown() ? kReset : event.mods.isShiftDown() ? kLine
            : event.mods.isAltDown()                                           ? kScale
                                                                               : kDraw;
    std::tie(currentBar, currentValue) = Position(event.position.x, event.position.y);
    if (currentBar == previousBar && currentValue == previousValue)
        return;
    previousBar = currentBar;
    previousValue = currentValue;
    // Orders the two ends by bar, so that dragging to the left works like dragging to the right.
    const bool startIsLow = startBar <= currentBar;
    const int lo = startIsLow ? startBar : currentBar, hi = startIsLow ? currentBar : startBar;
    const float vlo = startIsLow ? startValue : currentValue, vhi = startIsLow ? currentValue : startValue;
    switch (t) {
    case kDraw:
        SetBar(currentBar, currentValue);
        break;
    case kLine:
        // One bar has no slope and would divide by zero; vhi is then the pointer's current value.
        // Otherwise bars 2 to 6 from 0.2 to 1.0 give bar 4 the value 0.2 + 2 * 0.8 / 4 = 0.6.
        if (lo == hi)
            SetBar(hi, vhi);
        else
            for (int a = lo; a <= hi; ++a)
                SetBar(a, vlo + static_cast<float>(a - lo) * (vhi - vlo) / static_cast<float>(hi - lo));
        break;
    case kReset:
        for (int a = std::max(0, lo); a <= hi; ++a)
            SetBar(a, restValue);
        break;
    case kScale: {
        const float y = event.position.y;
        if (dragged) {
            const float e = (lastY - y) / static_cast<float>(std::max(1, getHeight()));
            lastY = y;
            for (int a = 0; a < bars; ++a) {
                float& s = snapshot[static_cast<size_t>(a)];
                // Bars at rest are left out, so scaling does not lift them.
                if (s == restValue)
                    continue;
                // The factor builds up in the unclamped snapshot. On a height of 200, moving up 20
                // pixels gives e = 0.1: 0.95 becomes 1.045 and is shown as 1, and moving down
                // again starts from 1.045.
                s *= 1.0f + e;
                SetBar(a, std::clamp(s, 0.0f, 1.0f));
            }
        } else {
            lastY = y;
            if (pressed)
                snapshot = values;
        }
        break;
    }
    default:
        break;
    }
    repaint();
}

// Sets which harmonics are locked; the bar values stay as they are. Mode 1 locks the even ones,
// mode 2 the odd ones, mode 3 leaves 1, 2, 4, 8 and so on free, mode 4 leaves 3, 6, 12, 24;
// another mode frees the whole row.
void Histogram::SwitchRestriction(int mode)
{
    const auto powerOfTwo = [](int h) { return h > 0 && (h & (h - 1)) == 0; };
    for (int i = 0; i < bars; ++i) {
        const int h = i + 1;
        bool r = false;
        switch (mode) {
        case 1: r = h % 2 == 0; break;
        case 2: r = h % 2 == 1; break;
        case 3: r = !powerOfTwo(h); break;
        case 4: r = !(h % 3 == 0 && powerOfTwo(h / 3)); break;
        default: break;
        }
        restricted[static_cast<size_t>(i)] = r;
    }
    repaint();
}

// "Reset" matches none of the names below and so writes 0 to the whole row. The values do not pass
// through SetBar, so locked bars change too.
void Histogram::LoadSpectrum(const std::string& name)
{
    for (int i = 0; i < bars; ++i) {
        const int h = i + 1;
        const auto fh = static_cast<float>(h);
        float v = 0.0f;
        if (name == "SineHarmonics")
            v = h == 1 ? 1.0f : 0.0f;
        else if (name == "SawtoothHarmonics")
            v = 1.0f / fh;
        else if (name == "TriangleHarmonics")
            v = h % 2 == 0 ? 0.0f : 1.0f / (fh * fh);
        else if (name == "SquareHarmonics")
            v = h % 2 == 0 ? 0.0f : 1.0f / fh;
        else if (name == "TrianglePhases")
            v = h % 4 == 3 ? 0.5f : 0.0f;
        values[static_cast<size_t>(i)] = v;
    }
    for (int i = 0; i < bars; ++i)
        SetValueNormalized(ids[static_cast<size_t>(i)], values[static_cast<size_t>(i)], true);
    repaint();
}

void Histogram::Animate()
{
    // A second start would take the half-grown bars as targets and lose the real ones.
    if (isTimerRunning())
        return;
    targets = values;
    values.assign(static_cast<size_t>(bars), restValue);
    animationStep = 0;
    startTimer(50);
    animationTriggered();
    repaint();
}

void Histogram::timerCallback()
{
    const float t = static_cast<float>(animationStep) * 0.1f;
    // An ease-in and ease-out curve: both halves meet at 0.5 for t = 0.5, and b reaches 1 at step
    // 10.
    const float b = t < 0.5f ? 8.0f * t * t * t * t : 1.0f - 8.0f * std::pow(t - 1.0f, 4.0f);
    bool all = true;
    if (values.empty()) {
        values = targets;
        stopTimer();
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            const float g = targets[i];
            if (!isSigned || g >= 0.5f) {
                // The limit at g makes a signed bar arrive early: for g = 0.8 it is reached once b
                // passes 0.375, at step 5. An unsigned bar needs b = 1.
                values[i] = std::min(b * g + restValue, g);
                all = all && values[i] >= g;
            } else {
                values[i] = std::max(restValue - (1.0f - g) * b, g);
                all = all && values[i] <= g;
            }
        }
        if (all) {
            values = targets;
            stopTimer();
        }
    }
    ++animationStep;
    repaint();
}

void Histogram::PaintSmartComponent(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const juce::Colour F(foregroundColour), B(backgroundColour);
    g.setColour(B);
    g.fillAll();
    if (bars < 1)
        return;
    const float w = static_cast<float>(W) / static_cast<float>(bars) - 2.0f;
    const int barWidth = static_cast<int>(w);
    for (int i = 0; i < bars; ++i) {
        // Rounds from the fractional pitch so that errors do not add up. With W = 330 and 16 bars
        // the pitch is 20.625, so bar 3 starts at 62 and is 18 wide.
        const int x = static_cast<int>(std::lround(static_cast<float>(i) * (w + 2.0f)));
        const float v = values[static_cast<size_t>(i)];
        int start = 0, height = 0;
        if (isSigned && v >= 0.5f) {
            // For v = 0.75 and H = 200, t is -50: the bar starts at 51 and is 50 high, ending at
            // the middle line.
            const int t = static_cast<int>((v - 1.0f) * static_cast<float>(H));
            start = 1 - t;
            height = t + H / 2;
        } else if (isSigned) {
            start = H / 2;
            height = static_cast<int>((0.5f - v) * static_cast<float>(H));
        } else {
            const int f = static_cast<int>((1.0f - v) * static_cast<float>(H));
            start = f < 1 ? 0 : f;
            height = H - start;
        }
        g.setColour(F.withAlpha(0.1f));
        g.fillRect(x + 1, 0, barWidth, H);
        if (height != 0) {
            g.setColour(restricted[static_cast<size_t>(i)] ? F.withAlpha(0.5f) : F);
            g.fillRect(x + 1, start, barWidth, height);
        }
    }
    g.setColour(F);
    if (W > 0)
        g.fillRect(0, restValue != 0.5f ? H - 1 : static_cast<int>(static_cast<float>(H) * 0.5f), W, 1);
}

} // namespace Norvak::JuceNorvakLib
