/*
 * Draws a horizontal time scale that zooms by making the component wider than its visible space
 * and scrolls by shifting it left. The width is kept at visibleWidth times zoom and x between
 * visibleWidth minus that width and 0. UpdateAfterChildrenLoading takes visibleWidth from the
 * first layout, so it has to run before zooming means anything. Drags and slots then go through
 * ApplyZoom and ScrollBy, which share an anchor, and mouse actions report the result through
 * EmitZoom. Painting asks Ticks for the marks inside the clip area.
 */
#include "widgets/curves/TimeRuler.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "Skin/JuceText.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string TimeRuler::ELEMENT = "timeruler";
const std::string TimeRuler::SIGNAL_ZOOM_CHANGED = "ZoomChanged";
const std::string TimeRuler::SIGNAL_AUTO_ZOOM_RESET = "AutoZoomReset";
const std::string TimeRuler::SLOT_AUTO_ZOOM = "AutoZoom";
const std::string TimeRuler::SLOT_NEW_ZOOM = "NewZoom";
const std::string TimeRuler::SLOT_SET_MAX_VALUE = "SetMaxValue";
const std::string TimeRuler::SLOT_SET_MAX_VALUE_INT = "SetMaxValueInt";

namespace {
constexpr const char* kSource = "widgets/TimeRuler";
// Ascending, and each step is a whole multiple of the one before. Ticks relies on both: it takes
// the first step that fits and uses the next as the major step, so stepping by the smaller one
// lands on every major mark.
constexpr float kSteps[] = {0.125f, 0.25f, 0.5f, 1, 5, 10, 20, 100, 500, 1000};
} // namespace

// The caller owns the returned ruler. Until release() a unique_ptr holds it, so an exception from
// a later attribute does not leak it.
TimeRuler* TimeRuler::Create(const rapidxml::xml_node<char>* node, const std::string& name, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const XmlAttribute* maxTime = FindAttribute("max_time", node, style);
    if (!maxTime)
        throw CException("Time Ruler - undefined max time value", kSource, __LINE__);
    if (!FindAttribute("ruler_height", node, style))
        throw CException("Time Ruler - undefined ruler height", kSource, __LINE__);
    const int height = GetIntAttribute("ruler_height", node, style, 0, context);
    const float defaultZoom = static_cast<float>(GetDoubleAttribute("default_zoom", node, style, 1.0, context));
    // The time the ruler spans: 0 draws no scale; the ticks and the zoom limit are cut
    // to int from it, so it must be a finite number.
    const auto span = static_cast<float>(GetRealAttribute("max_time", node, style, 0.0, context, 0.0));
    auto ruler = std::make_unique<TimeRuler>(name, span, height, defaultZoom);
    if (const XmlAttribute* reset = FindAttribute("zoom_reset", node, style)) {
        ruler->zoomResetEnabled = xml_tools::GetAttributeBool(reset, name, context.numericConstants);
        if (const XmlAttribute* automatic = FindAttribute("auto_zoom_reset", node, style))
            ruler->autoZoomReset = xml_tools::GetAttributeBool(automatic, name, context.numericConstants);
    }
    const bool hasFactor = FindAttribute("max-zoom-factor", node, style) != nullptr;
    const bool hasInterval = FindAttribute("min-time-interval", node, style) != nullptr;
    if (hasFactor && hasInterval)
        throw CException("TimeRuler '" + name + "': max-zoom-factor and min-time-interval are mutually exclusive.", kSource,
            __LINE__);
    if (hasFactor) {
        ruler->maxZoomFactor = GetIntAttribute("max-zoom-factor", node, style, 256, context);
        // A non-positive interval stops SetMaxTime from recomputing the explicit factor.
        ruler->minTimeInterval = -1.0f;
    }
    if (hasInterval) {
        ruler->minTimeInterval = static_cast<float>(GetDoubleAttribute("min-time-interval", node, style, -1.0, context));
        // The limit is the zoom at which one interval fills the visible width: a span of 40 with
        // an interval of 0.5 gives 80. Capping at 1e9 keeps the cast to int in range for tiny
        // intervals.
        if (ruler->minTimeInterval > 0.0f)
            ruler->maxZoomFactor = std::max(1, static_cast<int>(std::min(1e9f, ruler->maxTime / ruler->minTimeInterval)));
    }
    return ruler.release();
}

TimeRuler::TimeRuler(const std::string& name, float maxTime_, int rulerHeight_, float defaultZoom_)
    : SmartComponent(name), maxTime(maxTime_), rulerHeight(rulerHeight_), defaultZoom(std::max(1.0f, defaultZoom_))
{
    RegisterSignal(SIGNAL_AUTO_ZOOM_RESET, &autoZoomResetSignal);
    RegisterSignal(SIGNAL_ZOOM_CHANGED, &zoomChanged);
    RegisterSlot<void(double)>(SLOT_AUTO_ZOOM, [this](double value) {
        // The slot receives the visible share of the span, so 0.25 means zoom 4. A usable value
        // also becomes the default that ResetZoom returns to; zero, negative or NaN input falls
        // back to the current default.
        float f = static_cast<float>(1.0 / value);
        if (f > 0.0f && std::isfinite(f))
            defaultZoom = f;
        else
            f = defaultZoom;
        zoom = 1.0f;
        ApplyZoom(f);
        setTopLeftPosition(0, getY());
        ResetAnchor();
    });
    RegisterSlot<void(double, double)>(SLOT_NEW_ZOOM, [this](double visible, double offset) {
        zoom = 1.0f;
        ApplyZoom(static_cast<float>(1.0 / visible));
        setTopLeftPosition(0, getY());
        // Must come before ScrollBy, which adds its shift to anchorX. With a fraction of 0 the
        // anchor then equals the scroll offset, so a later resize keeps the place.
        ResetAnchor();
        ScrollBy(-static_cast<int>(offset * getWidth()));
        repaint();
    });
    RegisterSlot<void(double)>(SLOT_SET_MAX_VALUE, [this](double v) { SetMaxTime(static_cast<float>(v)); });
    RegisterSlot<void(int)>(SLOT_SET_MAX_VALUE_INT, [this](int v) { SetMaxTime(static_cast<float>(v)); });
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
}

void TimeRuler::ResetAnchor()
{
    anchorFraction = 0.0f;
    anchorX = 0;
}

float TimeRuler::ZoomLimit() const
{
    // However far the zoom may go, the ruler's width stays within what an int holds.
    const float byWidth = visibleWidth > 0 ? static_cast<float>(kMaxWidth) / static_cast<float>(visibleWidth) : 1.0f;
    return std::max(1.0f, std::min(static_cast<float>(maxZoomFactor), byWidth));
}

// Multiplies the current zoom, so callers wanting an absolute zoom set it to 1 first. The anchored
// time stays put: with visibleWidth 400, zoom 2, x -200 and a press at 400 inside the ruler, the
// fraction is 0.5 and anchorX 200; a factor of 1.5 gives width 1200 and x = -(600 - 200) = -400,
// again 200 for the pressed spot.
void TimeRuler::ApplyZoom(float factor)
{
    zoom *= factor;
    // Written as a negation so that NaN also ends up as 1.
    if (!(zoom > 1.0f))
        zoom = 1.0f;
    zoom = std::min(zoom, ZoomLimit());
    // Tells ResizeChildren that the new width comes from zooming and must not be taken as a new
    // visible width.
    inLayout = true;
    const int w = static_cast<int>(static_cast<float>(visibleWidth) * zoom);
    setBounds(getX(), getY(), w, getHeight());
    int x = -static_cast<int>(static_cast<float>(w) * anchorFraction - static_cast<float>(anchorX));
    if (x >= 0)
        x = 0;
    if (x < visibleWidth - w)
        x = visibleWidth - w;
    setTopLeftPosition(x, getY());
    inLayout = false;
}

void TimeRuler::ScrollBy(int dx)
{
    int x = std::min(0, getX() + dx);
    x = std::max(x, visibleWidth - getWidth());
    setTopLeftPosition(x, getY());
    // Takes the full dx even when the position stops at an edge, so the anchor keeps following the
    // pointer.
    anchorX += dx;
}

void TimeRuler::SetMaxTime(float t)
{
    maxTime = t;
    if (minTimeInterval > 0.0f) {
        maxZoomFactor = std::max(1, static_cast<int>(std::min(1e9f, t / minTimeInterval)));
        // A factor of 1 only applies the lowered limit: with an interval of 0.5, going from span
        // 40 to 10 cuts the limit from 80 to 20, and a zoom of 50 drops to 20.
        if (static_cast<float>(maxZoomFactor) < zoom)
            ApplyZoom(1.0f);
    }
    repaint();
}

void TimeRuler::ResetZoom()
{
    zoom = 1.0f;
    ApplyZoom(defaultZoom);
    setTopLeftPosition(0, getY());
    ResetAnchor();
}

void TimeRuler::UpdateAfterChildrenLoading()
{
    visibleWidth = lastWidth = getWidth();
    lastHeight = getHeight();
    zoom = 1.0f;
    bandRatio = getHeight() > 0 ? static_cast<float>(rulerHeight) / static_cast<float>(getHeight()) : 1.0f;
    ApplyZoom(defaultZoom);
    setTopLeftPosition(0, getY());
    ResetAnchor();
}

// Separates the ruler's own zoom changes from a resize by the surrounding layout. In the latter
// case the new width is the visible width, and the old zoom is applied again on top of it.
void TimeRuler::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (getHeight() == lastHeight) {
        if (inLayout) {
            lastWidth = getWidth();
            return;
        }
        if (getWidth() == lastWidth)
            return;
    }
    // Scaled before visibleWidth is overwritten, since the old width is the divisor.
    anchorX = visibleWidth > 0 ? getWidth() * anchorX / visibleWidth : 0;
    visibleWidth = lastWidth = getWidth();
    lastHeight = getHeight();
    const float z = zoom;
    zoom = 1.0f;
    ApplyZoom(z);
}

// Sends the visible share and the left offset as fractions, the same pair the NewZoom slot takes.
// Zoom 4, width 1600 and x -400 give 0.25 and 0.25.
void TimeRuler::EmitZoom()
{
    const int w = std::max(1, getWidth());
    zoomChanged(1.0 / zoom, -static_cast<double>(getX()) / w);
}

void TimeRuler::mouseDown(const juce::MouseEvent& e)
{
    const int mx = juce::roundToInt(e.position.x), my = juce::roundToInt(e.position.y);
    if (my >= Band())
        return;
    pressed = true;
    // The anchor pairs a position in the parent's coordinates with a fraction of the ruler's
    // width, which ApplyZoom brings back together after the width changes.
    anchorX = mx + getX();
    anchorFraction = static_cast<float>(mx) / static_cast<float>(std::max(1, getWidth()));
    lastDragX = juce::roundToInt(e.getScreenPosition().x);
    lastDragY = my;
}

void TimeRuler::mouseDrag(const juce::MouseEvent& e)
{
    if (!pressed)
        return;
    // Screen coordinates are needed because scrolling moves the component under the pointer, which
    // would distort a local x. The local y is usable since y never changes here.
    const int screenX = juce::roundToInt(e.getScreenPosition().x);
    const int dx = screenX - lastDragX;
    int dy = juce::roundToInt(e.position.y) - lastDragY;
    lastDragX = screenX;
    bool zoomed = false;
    if (std::abs(dy) < std::abs(dx))
        ScrollBy(dx);
    else {
        if (!zooming) {
            // Until half the band height is covered, lastDragY stays as it was, so small vertical
            // moves add up. Once past it, dy is zeroed so that the zoom does not jump by the
            // distance already travelled.
            if (std::abs(dy) < Band() / 2) {
                EmitZoom();
                return;
            }
            dy = 0;
        }
        // One percent per pixel, growing downwards: 10 pixels down multiply the zoom by 1.1. A
        // factor of zero or below, from 100 pixels up in one event, ends at zoom 1.
        ApplyZoom(1.0f + 0.01f * static_cast<float>(dy));
        zoomed = true;
    }
    lastDragY = juce::roundToInt(e.position.y);
    // Also set after a scroll, so the threshold no longer applies until the button is released.
    zooming = true;
    EmitZoom();
    lastDragWasZoom = zoomed;
}

void TimeRuler::mouseUp(const juce::MouseEvent&)
{
    pressed = zooming = false;
}

void TimeRuler::mouseDoubleClick(const juce::MouseEvent&)
{
    if (!zoomResetEnabled)
        return;
    if (autoZoomReset)
        autoZoomResetSignal();
    else
        ResetZoom();
    EmitZoom();
}

// Uses as few decimals as the steps need: 5 gives "5", 0.5 gives "0.50" and 0.125 gives "0.125".
std::string TimeRuler::Label(float t)
{
    char text[16];
    if (t == std::floor(t))
        std::snprintf(text, sizeof text, "%.f", static_cast<double>(t));
    else if (t * 4.0f == std::floor(t * 4.0f))
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(t));
    else
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(t));
    return text;
}

std::vector<TimeRuler::Tick> TimeRuler::Ticks(int left, int right, float labelWidth, float fontHeight) const
{
    std::vector<Tick> ticks;
    if (maxTime <= 0.0f || getWidth() <= 0)
        return ticks;
    (void)fontHeight;
    const int b = Band();
    const int q = b / 4;
    const float pps = static_cast<float>(getWidth()) / maxTime;
    float G = 1.0f, H = 1.0f;
    // Picks the first step G for which a label is narrower than two steps. At 8 pixels per unit
    // and a label width of 50, step 1 gives 16 and fails, step 5 gives 80 and fits, so H is 10. As
    // 50 exceeds the 40 pixels of one step, only multiples of 10 get labels and the rest become
    // short ticks.
    for (size_t i = 0; i < std::size(kSteps); ++i)
        if (labelWidth < 2.0f * kSteps[i] * pps) {
            G = kSteps[i];
            H = i + 1 < std::size(kSteps) ? kSteps[i + 1] : 1000.0f;
            break;
        }
    const bool majorOnly = labelWidth > G * pps;
    const float leftTime = static_cast<float>(left) / pps, rightTime = static_cast<float>(right) / pps;
    // Starts on a major mark at or before the left edge, so that the counted steps meet the
    // multiples of H.
    const float start = std::max(0.0f, std::floor(leftTime / H) * H);
    const float end = std::min(maxTime, (std::floor(rightTime / H) + 1.0f) * H);
    // Steps of G counted, not summed, so that long scales stay on their multiples.
    for (long k = 0;; ++k) {
        const float t = start + static_cast<float>(k) * G;
        if (t > end || k > 100000)
            break;
        const int x = static_cast<int>(t * pps);
        const bool major = std::fmod(t, H) == 0.0f;
        if (majorOnly && !major)
            ticks.push_back({x, static_cast<int>(0.6f * static_cast<float>(q)), {}});
        else
            ticks.push_back({x, q, Label(t)});
    }
    return ticks;
}

void TimeRuler::PaintSmartComponent(juce::Graphics& g)
{
    const int b = Band();
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(0, 0, getWidth(), b);
    if (maxTime == 0.0f)
        return;
    const juce::Font font = GetFont();
    g.setFont(font);
    char text[32];
    // Six decimals of a slightly larger time make the text wider than the tick labels, so L serves
    // as a common box width for them.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(maxTime + 0.25f));
    const float L = std::ceil(font.getStringWidthFloat(ToJuceString(text)));
    const int q = b / 4;
    const int cap = static_cast<int>(1.5f * font.getHeight());
    const juce::Rectangle<int> clip = g.getClipBounds();
    g.setColour(juce::Colour(foregroundColour));
    for (const Tick& t : Ticks(clip.getX(), clip.getRight(), L, font.getHeight())) {
        if (!t.label.empty())
            g.drawFittedText(ToJuceString(t.label), static_cast<int>(static_cast<float>(t.x) - L / 2.0f), q, static_cast<int>(L),
                std::min(b - q, cap), juce::Justification::centred, 1);
        if (t.height > 0)
            g.fillRect(t.x, 0, 1, t.height);
    }
}

} // namespace Norvak::JuceNorvakLib
