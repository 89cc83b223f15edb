/*
 * Reads the XML settings of four slider views and turns a parameter value between 0 and 1 into
 * pixels, angles, an image frame or text. In each view ReadViewSettings runs before painting; the
 * bar also needs UpdateAfterChildrenLoading, which turns pixel sizes into fractions, and the text
 * view uses it to finish its editor. Painting takes the value from PaintedValue, while the marker
 * and range methods are handed values and share the same geometry helpers, so a marker lines up
 * with the shape below it. The views follow one bound parameter at a time, picked by
 * paramIdxToPaint. The text view adds a small state machine, idle, armed, editing, in which
 * SetEditing is the common way back to idle.
 */
#include "widgets/sliders/SliderViews.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Skin/AColour.h"
#include "Skin/NorvakImageManager.h"
#include "Skin/TextUtils.h"

#include "Exception.h"
#include "Log.h"
#include "NumberText.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string SoftBar::ELEMENT = "softbar";
const std::string SoftKnob::ELEMENT = "softknob";
const std::string ImageSlider::ELEMENT = "imageslider";
const std::string ImageSlider::ATTR_IMAGE = "image";
const std::string ImageSlider::ATTR_MARKER_IMAGE = "marker-image";

namespace {

constexpr const char* kSource = "widgets/sliders/SliderViews";
constexpr double kFloatMax = std::numeric_limits<float>::max();

bool Visible(juce::Colour c) { return c.getAlpha() > 0; }

juce::Colour Colour(Argb argb) { return juce::Colour(argb); }

// The smallest whole-pixel rectangle around a float one, one pixel wider each side
// for the anti-aliased edges.
juce::Rectangle<int> Around(juce::Rectangle<float> r) { return r.getSmallestIntegerContainer().expanded(1); }

} // namespace

// ---- SoftBar -----------------------------------------------------------------------

void SoftBar::ReadViewSettings(const XmlNode* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const auto whole = [&](const char* name) {
        return GetIntAttribute(name, node, style, 0, context);
    };
    // Reads one axis. An attribute that is absent reads as 0, so an explicit 0 counts as not given
    // and the field keeps its value. The inner size and the margin exclude each other because both
    // end up in the same field.
    const auto side = [&](const char* inner, const char* margin, float& field) {
        const int n = whole(inner), m = whole(margin);
        if (n != 0 && m != 0)
            throw CException(std::string("Can't have both ") + inner + " and " + margin + " for slider " + GetTitle(),
                kSource, __LINE__);
        if (n != 0)
            field = static_cast<float>(n);
        // The component's size is not used yet, so a margin is kept as a negative pixel count. The
        // sign is what tells it apart from an inner size until UpdateAfterChildrenLoading converts
        // both.
        if (m != 0)
            field = -static_cast<float>(m);
    };
    side("inner-width", "margin-width", innerWidth);
    side("inner-height", "margin-height", innerHeight);
    bipolar = GetBoolAttribute("bipolar", node, style, bipolar, context);
    fullPosition = GetBoolAttribute("full-position", node, style, fullPosition, context);
}

void SoftBar::UpdateAfterChildrenLoading()
{
    ISlider::UpdateAfterChildrenLoading();
    // Turns pixels into a fraction of the component, so that the bar scales with later resizes.
    // With a width of 200, an inner width of 150 becomes 0.75; a margin of 20, stored as -20,
    // becomes 180 and then 0.9. The untouched default of 1 passes through as the full size.
    const auto convert = [](float& fraction, int size) {
        if (fraction < 0.0f)
            fraction = static_cast<float>(size) + fraction;
        if (fraction > 1.0f)
            fraction = size > 0 ? fraction / static_cast<float>(size) : 1.0f;
    };
    convert(innerWidth, getWidth());
    convert(innerHeight, getHeight());
}

// Centres the bar, so a margin is the total for both sides: width 200 with fraction 0.9 gives a
// bar 180 wide starting at 10. The fractions must have been converted first, since this multiplies
// them by the current size.
juce::Rectangle<float> SoftBar::BarArea() const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float iw = w * innerWidth, ih = h * innerHeight;
    return {innerWidth == 1.0f ? 0.0f : (w - iw) / 2, innerHeight == 1.0f ? 0.0f : (h - ih) / 2, iw, ih};
}

void SoftBar::PaintSmartComponent(juce::Graphics& g)
{
    const juce::Rectangle<float> bar = BarArea();
    const float mx = bar.getX(), my = bar.getY(), iw = bar.getWidth(), ih = bar.getHeight();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float v = PaintedValue();
    g.setColour(Colour(backgroundColour));
    g.fillRect(bar);
    // The gradient runs from the full foreground colour at the value's end to kColourNone at the
    // bar's start. Its end point moves with the value, so the strongest colour stays at the tip.
    if (foregroundGradient) {
        const juce::Point<float> end = orientation == 0 ? juce::Point<float>(mx + iw * v, my)
                                                        : juce::Point<float>(mx, my + ih - ih * v);
        const juce::Point<float> start = orientation == 0 ? juce::Point<float>(mx, my) : juce::Point<float>(mx, my + ih);
        g.setGradientFill(juce::ColourGradient(Colour(foregroundColour), end, Colour(kColourNone), start, false));
    } else
        g.setColour(Colour(foregroundColour));
    // A bipolar fill grows from the middle, which is also the component's middle because BarArea
    // centres the bar. With a bar 100 wide and a value of 0.75, u is 25 and the fill covers the 25
    // pixels right of centre; at 0.25 it covers the 25 pixels left of it. Vertical bars grow
    // upwards, hence the subtraction from the lower edge.
    juce::Rectangle<float> fill;
    if (orientation != 0) {
        if (!bipolar)
            fill = {mx, my + ih - ih * v, iw, ih * v};
        else {
            const float u = std::fabs(v - 0.5f) * ih;
            fill = v > 0.5f ? juce::Rectangle<float>(mx, h / 2 - u, iw, u) : juce::Rectangle<float>(mx, h / 2, iw, u);
        }
    } else {
        if (!bipolar)
            fill = {mx, my, iw * v, ih};
        else {
            const float u = std::fabs(v - 0.5f) * iw;
            fill = v > 0.5f ? juce::Rectangle<float>(w / 2, my, u, ih) : juce::Rectangle<float>(w / 2 - u, my, u, ih);
        }
    }
    g.fillRect(fill);
    // The lower bound of 0.1 keeps an enabled border visible even where the width times
    // borderThickness comes out as zero.
    const float thickness = border ? std::max(0.1f, OwnWidth() * borderThickness) : 0.0f;
    if (thickness > 0.0f)
        PaintBorder(g, borderColour, thickness, bar);
    // Drawn last so that the MIDI learn tint covers background, fill and border alike.
    const juce::Colour learn = GetMidiLearnColour(GetParamIdFromIdx(paramIdxToPaint));
    if (Visible(learn)) {
        g.setColour(learn);
        g.fillRect(bar);
    }
}

juce::Rectangle<float> SoftBar::GetValueBarBounds(float value, int size)
{
    if (fullPosition)
        return ISlider::GetValueBarBounds(value, size);
    // The travel is shortened by the handle's own size, so the handle stays inside the bar at both
    // ends. With a bar at 10, 100 wide, and a handle of 20, value 0 gives 10 to 30 and value 1
    // gives 90 to 110.
    const juce::Rectangle<float> bar = BarArea();
    const float s = static_cast<float>(size);
    if (orientation == 0)
        return {bar.getX() + (bar.getWidth() - s) * value, bar.getY(), s, bar.getHeight()};
    return {bar.getX(), bar.getY() + (bar.getHeight() - s) * (1.0f - value), bar.getWidth(), s};
}

void SoftBar::PaintValueRange(juce::Graphics& g, float start, float extent, const juce::Colour& colour,
    const juce::Colour& overlay)
{
    // A range may run downwards. Start 0.6 with extent -0.2 becomes start 0.4 with extent 0.2, so
    // the rectangle below never gets a negative size.
    if (extent < 0.0f) {
        start += extent;
        extent = -extent;
    }
    const juce::Rectangle<float> bar = BarArea();
    const float iw = bar.getWidth(), ih = bar.getHeight();
    juce::Rectangle<float> r;
    if (orientation == 0) {
        // Both ends are clamped separately, so a range that passes the end of the bar is cut there
        // instead of being shifted. Start 0.9 with extent 0.3 on a bar 100 wide paints 90 to 100.
        const float a = juce::jlimit(0.0f, iw, start * iw), b = juce::jlimit(0.0f, iw, (start + extent) * iw);
        r = {bar.getX() + a, bar.getY(), b - a, ih};
    } else {
        // Screen y grows downwards, so the higher value gives the top edge. Start 0.4 and extent
        // 0.2 on a bar 100 high give top 40 and bottom 60.
        const float top = juce::jlimit(0.0f, ih, (1.0f - start - extent) * ih);
        const float bottom = juce::jlimit(0.0f, ih, (1.0f - start) * ih);
        r = {bar.getX(), bar.getY() + top, iw, bottom - top};
    }
    g.setColour(colour);
    g.fillRect(r);
    if (Visible(overlay)) {
        g.setColour(overlay);
        g.fillRect(r);
    }
}

juce::Rectangle<float> SoftBar::MarkerLine(float value) const
{
    value = juce::jlimit(0.0f, 1.0f, value);
    const juce::Rectangle<float> bar = BarArea();
    if (orientation == 0)
        return {bar.getX() + bar.getWidth() * value, bar.getY(), 1.0f, bar.getHeight()};
    return {bar.getX(), bar.getY() + (1.0f - value) * bar.getHeight(), bar.getWidth(), 1.0f};
}

void SoftBar::PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour, const juce::Colour& overlay)
{
    g.setColour(colour.overlaidWith(overlay));
    g.fillRect(MarkerLine(value));
}

// Invalidates just the two thin strips where the marker was and will be, not the whole bar. Both
// calls are needed: without the first the old line would stay on screen.
void SoftBar::RepaintValueChange(float oldValue, float newValue)
{
    repaint(Around(MarkerLine(oldValue)));
    repaint(Around(MarkerLine(newValue)));
}

// ---- SoftKnob ----------------------------------------------------------------------

void SoftKnob::ReadViewSettings(const XmlNode* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    angle = static_cast<float>(GetDoubleAttribute("angle", node, style, angle, context, kFloatMax));
    ringThickness = static_cast<float>(GetDoubleAttribute("ring-thickness", node, style, ringThickness, context, kFloatMax));
    innerRingThickness = static_cast<float>(
        GetDoubleAttribute("inner-ring-thickness", node, style, innerRingThickness, context, kFloatMax));
    bipolar = GetBoolAttribute("bipolar", node, style, false, context);
}

// The halves are integer divisions, so 41 by 60 gives min(30, 20) - 2 = 18. A component under
// about 4 pixels yields zero or less, which PaintArc treats as nothing to draw.
float SoftKnob::Radius() const { return static_cast<float>(std::min(getHeight() / 2, getWidth() / 2) - 2); }

// Maps 0 to -angle, 0.5 to straight up and 1 to +angle. Values outside 0 to 1 stop at the ends,
// which also cuts arcs that run past the scale. The field angle must not be negative, or the
// limits passed to jlimit would be reversed.
float SoftKnob::AngleOf(float value) const { return juce::jlimit(-angle, angle, angle * (2.0f * value - 1.0f)); }

// Scale is the outer radius as a fraction of the knob radius, and thickness is measured in that
// same unit. JUCE wants the hole relative to the outer radius of the segment, hence 1 - thickness
// / scale: scale 1 with thickness 0.4 leaves a hole of 0.6. A negative span is turned round first,
// so callers may pass a signed distance.
void SoftKnob::PaintArc(juce::Graphics& g, float start, float span, juce::Colour colour, float scale, float thickness)
{
    if (scale <= 0.0f)
        return;
    if (span < 0.0f) {
        start += span;
        span = -span;
    }
    const float r = Radius() * scale;
    if (r <= 0.0f)
        return;
    const float from = AngleOf(start), to = AngleOf(start + span);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    juce::Path path;
    path.addPieSegment(w / 2 - r, h / 2 - r, 2 * r, 2 * r, from, to, juce::jlimit(0.0f, 1.0f, 1.0f - thickness / scale));
    if (path.isEmpty() || g.getClipBounds().isEmpty())
        return;
    g.setColour(colour);
    g.fillPath(path);
}

void SoftKnob::PaintSmartComponent(juce::Graphics& g)
{
    const float v = PaintedValue();
    PaintArc(g, 0.0f, 1.0f, Colour(backgroundColour), 1.0f, ringThickness);
    // The bipolar arc starts at the top with a signed span. A value of 0.3 passes -0.2, which
    // PaintArc turns into an arc from 0.3 to 0.5.
    if (bipolar)
        PaintArc(g, 0.5f, v - 0.5f, Colour(foregroundColour), 1.0f, ringThickness);
    else
        PaintArc(g, 0.0f, v, Colour(foregroundColour), 1.0f, ringThickness);
    const juce::Colour learn = GetMidiLearnColour(GetParamIdFromIdx(paramIdxToPaint));
    if (Visible(learn))
        PaintArc(g, 0.0f, 1.0f, learn, 1.0f, ringThickness);
}

juce::Rectangle<float> SoftKnob::GetValueBarBounds(float value, int size)
{
    const float a = AngleOf(value), r = Radius();
    // The angle is measured clockwise from the top, so x uses the sine and y subtracts the cosine.
    // The factor 0.8 is the middle of a ring of the default thickness 0.4, which spans 0.6 to 1;
    // it does not follow ringThickness.
    const float x = static_cast<float>(getWidth()) / 2 + 0.8f * r * std::sin(a);
    const float y = static_cast<float>(getHeight()) / 2 - 0.8f * r * std::cos(a);
    const float half = static_cast<float>(size / 2);
    return {x - half, y - half, static_cast<float>(size), static_cast<float>(size)};
}

void SoftKnob::PaintValueRange(juce::Graphics& g, float start, float extent, const juce::Colour& colour,
    const juce::Colour& overlay)
{
    // Centres the thinner range arc within the main ring. With the defaults s is 1 - (0.4 - 0.133)
    // / 2 = 0.8665, so the arc spans 0.7335 to 0.8665 and its middle is 0.8, the same as the
    // ring's.
    const float s = 1.0f - (ringThickness - innerRingThickness) / 2;
    PaintArc(g, start, extent, colour, s, innerRingThickness);
    if (Visible(overlay))
        PaintArc(g, start, extent, overlay, s, innerRingThickness);
}

juce::Path SoftKnob::MakePointerPath(float value) const
{
    const float r = Radius();
    juce::Path p;
    // The triangle is built around the origin pointing up, with its tip on the inner edge of the
    // ring: at thickness 0.4 the tip is 0.6 of the radius above the centre. It must be rotated
    // before it is moved to the component's middle, otherwise it would swing around the top left
    // corner.
    p.addTriangle(-0.125f * r, -0.35f * r, 0.0f, (ringThickness - 1.0f) * r, 0.125f * r, -0.35f * r);
    p.applyTransform(juce::AffineTransform::rotation(AngleOf(value))
                         .translated(static_cast<float>(getWidth()) / 2, static_cast<float>(getHeight()) / 2));
    return p;
}

void SoftKnob::PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour, const juce::Colour& overlay)
{
    g.setColour(colour.overlaidWith(overlay));
    g.fillPath(MakePointerPath(value));
}

void SoftKnob::RepaintValueChange(float oldValue, float newValue)
{
    // The bounding box of the rotated triangle is enough, as old and new pointer are invalidated
    // separately.
    repaint(Around(MakePointerPath(oldValue).getBounds()));
    repaint(Around(MakePointerPath(newValue).getBounds()));
}

// ---- ImageSlider -------------------------------------------------------------------

int ImageSlider::FrameFor(float value, int count)
{
    if (count <= 0)
        return 1;
    // Splits the value range into equal steps. With 64 frames, 0.5 gives 32 and so frame 33; 1.0
    // gives 64, which the clamp brings back to 63 so that the last frame is 64. Negative values
    // end on frame 1.
    const int k = static_cast<int>(static_cast<float>(count) * value);
    return juce::jlimit(0, count - 1, k) + 1;
}

// Takes the part after the last underscore of the bare file name, or the whole name when there is
// none, so "64.png" also gives 64. Text that is not an integer returns kNoFrameCount, while a
// number too large for 32 bits throws std::out_of_range.
int ImageSlider::FrameCountFromFileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    const size_t underscore = name.find_last_of('_');
    const std::string tail = underscore == std::string::npos ? name : name.substr(underscore + 1);
    if (!IsInteger(tail))
        return kNoFrameCount;
    long long count = 0;
    if (!ParseLeadingNumber(tail, count) || count > std::numeric_limits<int32_t>::max() || count < std::numeric_limits<int32_t>::min())
        throw std::out_of_range("stoi");
    return static_cast<int>(count);
}

int32_t ImageSlider::ReadFrameCount(const std::string& attribute, const std::string& path, const XmlNode* node,
    const XmlNode* style, UIBuilderContext& context)
{
    int32_t count = 0;
    // An explicit attribute wins over the file name, whose number is then not looked at.
    if (FindAttribute(attribute, node, style))
        count = GetIntAttribute(attribute, node, style, 0, context);
    else {
        const int fromName = FrameCountFromFileName(path);
        if (fromName == kNoFrameCount)
            throw CException(GetTitle() + ": Attribute (" + attribute + ") required not defined", kSource, __LINE__);
        count = fromName;
    }
    // A strip needs at least one frame, and no more frames than the image has rows.
    if (count < 1)
        throw CException("(" + GetTitle() + ") ImageSlider: " + attribute + " " + std::to_string(count) + " is below 1 for image " + path,
            kSource, __LINE__);
    // The height check is skipped when the image fails to load; a strip that cannot be set is
    // reported by ReadViewSettings instead.
    const juce::Image whole = NorvakImageManager::Instance()->LoadImage(path);
    if (whole.isValid() && count > whole.getHeight())
        throw CException("(" + GetTitle() + ") ImageSlider: " + attribute + " " + std::to_string(count) + " is above the height " + std::to_string(whole.getHeight()) + " of image " + path,
            kSource, __LINE__);
    return count;
}

void ImageSlider::ReadViewSettings(const XmlNode* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    const std::string path = GetRequiredStringAttribute(ATTR_IMAGE, node, style, context, GetTitle());
    frameCount = ReadFrameCount("image-nb", path, node, style, context);
    // A strip of stacked frames is cut into frame files by the first call.
    const auto enter = [this](const std::string& key, const std::string& file, int count) {
        if (!SetImageStrip(key, file, count))
            return false;
        // When frame 1 is still not available after a successful first call, the strip is set a
        // second time. True means that SetImageStrip succeeded; frame 1 is not tested again, and
        // PaintImageFrame draws nothing for an invalid image.
        if (!GetImageStrip(key, 1).isValid() && !SetImageStrip(key, file, count))
            return false;
        return true;
    };
    if (!enter(ATTR_IMAGE, path, frameCount))
        throw CException("Can't find image strip " + path + " for slider " + GetTitle(), kSource, __LINE__);
    const std::string markerPath = GetStringAttribute(ATTR_MARKER_IMAGE, node, style, "", context);
    if (!markerPath.empty()) {
        markerFrameCount = ReadFrameCount("marker-image-nb", markerPath, node, style, context);
        if (!enter(ATTR_MARKER_IMAGE, markerPath, markerFrameCount))
            throw CException("Can't find marker image strip " + markerPath + " for slider " + GetTitle(), kSource,
                __LINE__);
        markerX = GetIntAttribute("marker-x", node, style, 0, context);
        markerY = GetIntAttribute("marker-y", node, style, 0, context);
        int w = 0, h = 0;
        const std::string extension = NorvakImageManager::GetFileExtension(markerPath);
        // Puts a 1 between the marker path and its extension to name the first frame's file. That
        // file's size becomes the default marker size, and 0 by 0 is the default when it cannot be
        // resolved or read. Explicit marker-w and marker-h values override it.
        const std::string first = markerPath.substr(0, markerPath.size() - extension.size()) + "1" + extension;
        const std::string resolved = NorvakImageManager::Instance()->ResolvePath(first);
        if (resolved.empty() || !NorvakImageManager::ReadImageFileSize(resolved, w, h))
            w = h = 0;
        markerW = GetIntAttribute("marker-w", node, style, w, context);
        markerH = GetIntAttribute("marker-h", node, style, h, context);
    }
}

// Repaints only when the picture changes. With 10 frames, moving from 0.41 to 0.44 stays on frame
// 5 and costs no paint.
void ImageSlider::RefreshFrame()
{
    const int frame = FrameFor(PaintedValue(), frameCount);
    if (frame != currentFrame) {
        currentFrame = frame;
        repaint();
    }
}

void ImageSlider::UpdateViewFromModel(int32_t paramId)
{
    if (paramId != GetParamIdFromIdx(paramIdxToPaint))
        return;
    // The base class goes first so that the frame is chosen after its update for the new value.
    ISlider::UpdateViewFromModel(paramId);
    RefreshFrame();
}

void ImageSlider::SetParamIdxToPaint(int bindingIndex)
{
    ISlider::SetParamIdxToPaint(bindingIndex);
    RefreshFrame();
}

bool ImageSlider::hitTest(int x, int y)
{
    if (alphaHitTestOff)
        return true;
    // currentFrame is 0 until a frame has been chosen, so frame 1 is used for the test until then.
    // Without a usable image or size the whole rectangle accepts the mouse.
    const juce::Image frame = GetImageStrip(ATTR_IMAGE, std::max(1, currentFrame));
    if (!frame.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return true;
    // Scales the mouse position to image pixels: a frame 100 wide shown 50 wide maps x 10 to pixel
    // 20. A pixel counts as hit from alpha 64 of 255, about a quarter opaque, so clear corners let
    // clicks through.
    const int px = static_cast<int>(std::floor(static_cast<double>(frame.getWidth()) / getWidth() * x));
    const int py = static_cast<int>(std::floor(static_cast<double>(frame.getHeight()) / getHeight() * y));
    return frame.getPixelAt(px, py).getAlpha() > 63;
}

void ImageSlider::PaintImageFrame(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
    juce::Colour learnColour)
{
    if (!image.isValid())
        return;
    const juce::RectanglePlacement stretch(juce::RectanglePlacement::stretchToFit);
    // Passing true to drawImage uses the image's alpha as a mask for the current colour, so a tint
    // follows the shape of the picture instead of filling its rectangle.
    const auto tint = [&](juce::Colour colour) {
        g.setColour(colour);
        g.drawImage(image, area, stretch, true);
    };
    // The plain image must come first, since each tint is laid over what is already there. It is
    // drawn with the opacity of the colour the caller set, which is why both callers set one
    // beforehand.
    g.drawImage(image, area, stretch, false);
    if (Visible(learnColour))
        tint(learnColour);
    if (isEnabled() && isMouseOver(true) && Visible(Colour(hoverColour)))
        tint(Colour(hoverColour));
    if (Visible(Colour(foregroundColour)))
        tint(Colour(foregroundColour));
    if (!isEnabled() && Visible(Colour(disableColour)))
        tint(Colour(disableColour));
}

void ImageSlider::PaintSmartComponent(juce::Graphics& g)
{
    if (frameCount < 1)
        return;
    if (currentFrame < 1)
        currentFrame = FrameFor(PaintedValue(), frameCount);
    // JUCE draws images with the current colour's opacity, so an opaque colour is needed for the
    // frame to appear at full strength.
    g.setColour(juce::Colours::white);
    PaintImageFrame(g, GetImageStrip(ATTR_IMAGE, currentFrame), getLocalBounds().toFloat(),
        GetMidiLearnColour(GetParamIdFromIdx(paramIdxToPaint)));
}

juce::Rectangle<int> ImageSlider::GetMarkerBounds() const
{
    // Marker coordinates belong to the size at load. Both axes scale by the height ratio alone:
    // loaded at 100 and now 150 high, a markerX of 10 becomes 15.
    const double k = heightAtLoad > 0 ? static_cast<double>(getHeight()) / heightAtLoad : 1.0;
    return {static_cast<int>(markerX * k), static_cast<int>(markerY * k), static_cast<int>(markerW * k),
        static_cast<int>(markerH * k)};
}

void ImageSlider::PaintValueMarker(juce::Graphics& g, float value, const juce::Colour& colour,
    const juce::Colour& overlay)
{
    if (markerFrameCount <= 0)
        return;
    // The marker image takes its opacity from this colour, while the overlay is passed on as the
    // tint.
    g.setColour(colour);
    PaintImageFrame(g, GetImageStrip(ATTR_MARKER_IMAGE, FrameFor(value, markerFrameCount)),
        GetMarkerBounds().toFloat(), overlay);
}

// ---- TextSlider --------------------------------------------------------------------

const std::string TextSlider::ELEMENT = "textslider";
const std::string TextSlider::SLOT_DISPLAY_MAPPING = "DisplayMapping";

namespace {

// More decimals than a float holds only pad with zeros; a bound keeps a huge
// precision from building a huge text.
constexpr int kMaxDecimals = 20;

std::string Fixed(double x, int decimals)
{
    // The largest float has 39 digits before the point; with a sign, the point and 20 decimals
    // that makes 61 characters, which fits along with the closing zero. Raising kMaxDecimals means
    // enlarging this buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, kMaxDecimals), x);
    return text;
}

// A text made only of the characters of a typed number (case aside).
bool IsNumberText(const std::string& text)
{
    // Filtering drops foreign characters, so the text is unchanged only when it had none. "-6"
    // passes and "6 dB" fails. The form is not checked: an empty text or "1-2" passes too.
    const juce::String t = ToJuceString(text);
    return t.retainCharacters(TextSlider::kNumberCharacters).equalsIgnoreCase(t);
}

} // namespace

TextSlider::~TextSlider()
{
    // The modal state and the listener are released here because the editor member is destroyed
    // after this body, when it must no longer call back into this object.
    if (isCurrentlyModal(false))
        exitModalState(0);
    if (editor)
        editor->removeListener(this);
}

void TextSlider::ReadViewSettings(const XmlNode* node, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(node, context);
    displayMapping = GetBoolAttribute("display-mapping", node, style, displayMapping, context);
    // Unit and adaptive precision are read only when mapping is on at load. If the slot turns
    // mapping on later, they still hold the values they had.
    if (displayMapping) {
        displayUnit = GetBoolAttribute("display-unit", node, style, displayUnit, context);
        adaptPrecision = GetBoolAttribute("adapt-precision", node, style, adaptPrecision, context);
    }
    precisionDisplayed = GetIntAttribute("precision-displayed", node, style, precisionDisplayed, context);
    RegisterSlot<void(int)>(SLOT_DISPLAY_MAPPING, [this](int on) {
        displayMapping = on > 0;
        UpdateViewFromModel(GetParamIdFromIdx(paramIdxToPaint));
    });
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    // Detaches an editor left from an earlier call before it is replaced, so the old one neither
    // stays a child nor keeps this listener.
    if (editor) {
        editor->removeListener(this);
        removeChildComponent(editor.get());
    }
    try {
        editor = std::make_unique<juce::TextEditor>(juce::String(), 0);
    } catch (const std::bad_alloc&) {
        throw CException("Unable to create text editor for textslider : " + GetTitle(), kSource, __LINE__);
    }
    editor->addListener(this);
    addChildComponent(editor.get());
    // Brings the new editor into the idle state, hidden and without focus. It needs the editor to
    // exist, so it has to come after its creation.
    SetEditing(false);
}

void TextSlider::UpdateAfterChildrenLoading()
{
    ISlider::UpdateAfterChildrenLoading();
    // The editor takes ownership of the filter through the second argument, so it is not deleted
    // here.
    editor->setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaxTypedCharacters, kNumberCharacters),
        true);
    const juce::Colour text(textColour);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(kColourNone));
    editor->setColour(juce::TextEditor::textColourId, text);
    // Selected text is shown inverted: the text colour becomes the highlight and the background
    // colour, set below, becomes the selected letters.
    editor->setColour(juce::TextEditor::highlightColourId, text);
    editor->setColour(juce::TextEditor::outlineColourId, text);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, text);
    editor->setColour(juce::CaretComponent::caretColourId, text);
    editor->setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(backgroundColour));
    editor->setFont(GetFont());
    ClassifyItems();
}

void TextSlider::ClassifyItems()
{
    // Resets first, so that a continuous parameter, an empty list or one item that is not a number
    // leaves the fields at "not numeric".
    itemOrder = 0;
    itemsNumeric = false;
    IParameterController* ctrl = GetParameterController(GetParamIdFromIdx(paramIdxToPaint));
    const std::vector<std::string> items = ctrl ? ctrl->GetTextArray() : std::vector<std::string>();
    if (!ctrl || !ctrl->IsDiscrete() || items.empty())
        return;
    for (const std::string& item : items)
        if (!IsNumberText(item))
            return;
    itemsNumeric = true;
    // Order is strict, so a repeated number clears both flags. Items 1, 2, 4 give 1, items 4, 2, 1
    // give 2, and 1, 1, 2 give 0. A single item leaves both flags set and counts as ascending.
    bool ascending = true, descending = true;
    for (size_t i = 1; i < items.size(); ++i) {
        const float before = ToJuceString(items[i - 1]).getFloatValue(), now = ToJuceString(items[i]).getFloatValue();
        ascending = ascending && now > before;
        descending = descending && now < before;
    }
    itemOrder = ascending ? 1 : descending ? 2
                                           : 0;
}

int TextSlider::DecimalsFor(float x) const
{
    int p = precisionDisplayed;
    if (adaptPrecision) {
        const float a = std::fabs(x);
        // Keeps the number of digits about constant. With precision 3, 5.5 gets 3 decimals, 42
        // gets 2, 440 gets 1 and 12000 none. The final maximum catches small precisions, such as 1
        // - 2 = -1.
        p = a < 10.0f ? p : a < 100.0f ? p - 1
            : a < 1000.0f              ? p - 2
                                       : 0;
    }
    return std::max(p, 0);
}

std::string TextSlider::ValueText()
{
    const int32_t id = GetParamIdFromIdx(paramIdxToPaint);
    IParameterController* ctrl = GetParameterController(id);
    // With mapping off the parameter's own value is shown, with the fixed precision and neither
    // item text nor unit.
    if (!displayMapping)
        return Fixed(GetParamValue(id), precisionDisplayed);
    if (ctrl->IsDiscrete()) {
        const std::vector<std::string> items = ctrl->GetTextArray();
        const int i = ctrl->GetDiscreteIndex();
        // An index outside the item list shows an empty text.
        return i >= 0 && static_cast<size_t>(i) < items.size() ? items[static_cast<size_t>(i)] : std::string();
    }
    const MappingTools::Mapping m = ctrl->GetMapping();
    const float x = m.NormalizedToPlain(GetParamValue(id));
    std::string text = Fixed(x, DecimalsFor(x));
    if (displayUnit)
        text += " " + ctrl->GetUnit();
    return text;
}

void TextSlider::UpdateViewFromModel(int32_t paramId)
{
    if (paramId != GetParamIdFromIdx(paramIdxToPaint))
        return;
    ISlider::UpdateViewFromModel(paramId);
    SetText(ValueText());
    repaint();
}

void TextSlider::SetParamIdxToPaint(int bindingIndex)
{
    ISlider::SetParamIdxToPaint(bindingIndex);
    // The items belong to the painted parameter, so they are classified again after the base class
    // has switched to it and before the text is rebuilt.
    ClassifyItems();
    UpdateViewFromModel(GetParamIdFromIdx(paramIdxToPaint));
}

bool TextSlider::HandleFeatureMouse(int kind, const juce::MouseEvent&, int&)
{
    if (kind != kMouseDown)
        return false;
    juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
    // A further press while armed, with the focus still on the slider or its editor, must not
    // clear what has been typed.
    if (armed && focused && (focused == this || isParentOf(focused)))
        return false;
    editor->clear();
    setWantsKeyboardFocus(true);
    grabKeyboardFocus();
    armed = true;
    // Entering the modal state makes a click elsewhere arrive at inputAttemptWhenModal, which
    // closes the editor. The test avoids entering twice when the slider is already the modal
    // component.
    if (juce::Component::getCurrentlyModalComponent() != this)
        enterModalState(false);
    repaint();
    return false;
}

// Handles keys between arming and editing, while the slider itself has the focus. Number
// characters, Escape and plain Return go to the hidden editor, whose callbacks do the rest:
// inserted text opens it, Escape disarms, and Return does nothing as nothing is being edited.
// Another key disarms and returns false, so it stays available to others.
bool TextSlider::keyPressed(const juce::KeyPress& key)
{
    if (!armed || editing)
        return false;
    const juce::String typed = juce::String::charToString(key.getTextCharacter()).retainCharacters(kNumberCharacters);
    const bool plainReturn = key.getKeyCode() == juce::KeyPress::returnKey && !key.getModifiers().isAnyModifierKeyDown();
    if (typed.isEmpty() && key.getKeyCode() != juce::KeyPress::escapeKey && !plainReturn) {
        SetEditing(false);
        return false;
    }
    return editor->keyPressed(key);
}

void TextSlider::textEditorTextChanged(juce::TextEditor&)
{
    // The notification can arrive after the key press, when the slider may have been disarmed
    // already; later changes while editing need no further setup.
    if (!armed || editing)
        return;
    editor->setBoundsInset(juce::BorderSize<int>());
    const juce::Font shown = GetFont();
    // Limits the font to the editor's height plus 2: a height of 14 with a font of 20 gives 16.
    editor->applyFontToAllText(
        shown.withHeight(std::min(static_cast<float>(editor->getHeight()) + 2.0f, shown.getHeight())));
    SetEditing(true);
}

bool TextSlider::Commit()
{
    const float x = editor->getText().getFloatValue();
    IParameterController* ctrl = GetParameterController(PrimaryParamId());
    float value = 0.0f;
    if (ctrl->IsDiscrete()) {
        const std::vector<std::string> items = ctrl->GetTextArray();
        const int count = ctrl->GetNbDiscreteValues();
        int index = -1;
        if (itemsNumeric && !items.empty()) {
            const int last = static_cast<int>(items.size()) - 1;
            for (int i = 0; i <= last && index < 0; ++i) {
                const float item = ToJuceString(items[static_cast<size_t>(i)]).getFloatValue();
                // An ascending list takes the first item at or above the typed number, a
                // descending one the first at or below it. Typing 3 gives 4 in 1, 2, 4, 8, which
                // is index 2, and 2 in 8, 4, 2, 1. An unordered list needs an exact match.
                if ((itemOrder == 1 && item >= x) || (itemOrder == 2 && item <= x) || (itemOrder == 0 && item == x))
                    index = i;
            }
            if (index < 0) {
                if (itemOrder == 0)
                    return false; // no item equals the typed number
                // The number lies beyond the end of an ordered list, so the last item is taken: 9
                // in 1, 2, 4, 8 gives 8.
                index = last;
            }
        } else
            index = std::max(0, static_cast<int>(x));
        // Spreads the indices evenly over 0 to 1, so index 2 of 4 values gives 2 / 3. The test
        // avoids dividing by zero when there is a single value.
        value = count > 1 ? static_cast<float>(index) / static_cast<float>(count - 1) : 0.0f;
    } else
        value = mapping.PlainToNormalized(x);
    SetValueFromEvent(value);
    return true;
}

void TextSlider::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // When Commit finds no matching item the editor stays open, so the number can be corrected.
    if (editing && Commit())
        SetEditing(false);
}

void TextSlider::SetEditing(bool on)
{
    // The flag changes before the editor does, because hiding the editor or moving the focus can
    // lead to textEditorFocusLost, which calls this method again. Closing a second time ends in
    // the same state.
    editing = on;
    textDisplay = !on;
    editor->setWantsKeyboardFocus(on);
    editor->setVisible(on);
    editor->setInterceptsMouseClicks(on, on);
    editor->setCaretVisible(on);
    if (on) {
        // The slider gives up the focus so that further keys reach the editor directly and not
        // keyPressed.
        setWantsKeyboardFocus(false);
        editor->grabKeyboardFocus();
    } else {
        // Clearing drops the typed text, so leaving without Return commits nothing and the next
        // press starts empty.
        editor->clear();
        if (isCurrentlyModal(false))
            exitModalState(0);
        armed = false;
    }
    repaint();
}

void TextSlider::PaintSmartComponent(juce::Graphics& g)
{
    // Unlike the other three views, this one keeps the base painting and adds its marks on top.
    SmartComponent::PaintSmartComponent(g);
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // The corner brackets show that the slider is armed and waits for a number; they go once the
    // editor opens. Each arm is 15 percent of the height, so 3 pixels at a height of 20.
    if (armed && !editing && cornerFlags == 0) {
        const float d = 0.15f * h;
        g.setColour(juce::Colour(textColour));
        const auto bracket = [&g](float x0, float y0, float x1, float y1, float x2, float y2) {
            g.drawLine(x0, y0, x1, y1, 1.0f);
            g.drawLine(x1, y1, x2, y2, 1.0f);
        };
        bracket(0, d, 0, 0, d, 0);
        bracket(w - d, 0, w, 0, w, d);
        bracket(w, h - d, w, h, w - d, h);
        bracket(d, h, 0, h, 0, h - d);
    }
    const juce::Colour learn = GetMidiLearnColour(GetParamIdFromIdx(paramIdxToPaint));
    if (Visible(learn)) {
        g.setColour(learn);
        g.fillRect(0.0f, 0.0f, w, h);
    }
    if (!isEnabled() && Visible(Colour(disableColour))) {
        g.setColour(Colour(disableColour));
        g.fillRect(0.0f, 0.0f, w, h);
    }
}

} // namespace Norvak::JuceNorvakLib
