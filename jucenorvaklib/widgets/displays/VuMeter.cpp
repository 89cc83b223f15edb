/*
 * Shows a parameter's level as a bar or as one frame of an image strip, with either a timed fall
 * back to zero or a peak marker that holds and then sinks. A model update and the timer both go
 * through Tick, which runs Step once and reports whether more ticks are needed. Step moves level,
 * peak and their frame numbers, which the paint only reads. The timer stops when nothing moves any
 * more, and the next model update that changes something starts it again. Scale marks use the same
 * curve as the level, so the two line up.
 */
#include "widgets/displays/VuMeter.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "Skin/NorvakImageManager.h"

#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string VuMeter::ELEMENT = "vumeter";

namespace {

constexpr const char* kSource = "widgets/VuMeter";
const std::string kForeground = "fg-image";
const std::string kPeakImage = "peak-image";

} // namespace

// Maps a linear amplitude to a bar position with one straight line in decibels per range. The
// pieces meet at their limits: -20 dB gives 0.5, -30 dB 0.3, -40 dB 0.15, -50 dB 0.075, -60 dB
// 0.05 and -70 dB 0. A new slope therefore needs a new offset, or the bar jumps at the limit.
// Zero, negative and NaN input gives 0; input above 1 gives more than 1, which is why the users of
// the result clamp it.
float VuMeter::VuScale(float x)
{
    if (x > 0.1f)
        return 0.5f * std::log10(x) + 1.0f;
    if (x > 0.031622775f)
        return 0.4f * std::log10(x) + 0.9f;
    if (x > 0.01f)
        return 0.3f * std::log10(x) + 0.75f;
    if (x > 0.0031622776f)
        return 0.15f * std::log10(x) + 0.45f;
    if (x > 0.001f)
        return 0.05f * std::log10(x) + 0.2f;
    if (x > 0.00031622776f)
        return 0.1f * std::log10(x) + 0.35f;
    return 0.0f;
}

VuMeter* VuMeter::Create(const rapidxml::xml_node<char>* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes record = GetParametersAttributes(element, title, context);
    const bool horizontal = GetBoolAttribute("horizontal", element, style, false, context);
    const bool peakGiven = FindAttribute("show-peak", element, style) != nullptr;
    const bool showPeak = GetBoolAttribute("show-peak", element, style, false, context);
    // "show-peak" present, whatever its value, switches the fall back off.
    const bool goBack = GetBoolAttribute("go-back-to-zero", element, style, !peakGiven, context);
    // This tests for the presence of the attribute, so even a false "show-peak" conflicts with an
    // explicit true "go-back-to-zero".
    if (peakGiven && goBack)
        throw CException("vumeter: go-back-to-zero and show-peak are exclusive.", kSource, __LINE__);
    const int timeToZero = GetIntAttribute("time-to-zero", element, style, 400, context);
    const int timeShowPeak = peakGiven ? GetIntAttribute("time-show-peak", element, style, 400, context) : 400;
    auto meter = std::make_unique<VuMeter>(title, context.generator, record.paramId, !horizontal, goBack, timeToZero,
        showPeak, timeShowPeak);
    meter->reduction = GetBoolAttribute("reduction", element, style, false, context);
    meter->trackColour = GetColourAttribute("track-color", element, style, kColourNone, context.stringConstants);
    meter->scaleColour = GetColourAttribute("scale-color", element, style, kColourNone, context.stringConstants);
    meter->scaleWidth = std::max(0, GetIntAttribute("scale-width", element, style, 0, context, 4096));
    if (const XmlAttribute* marks = FindAttribute("scale-marks", element, style)) {
        const std::string text = AttributeText(marks);
        // The <= makes the loop visit an empty last item, so an empty attribute or a trailing
        // comma is refused. For "-20, -6" the items are "-20" and " -6"; strtod skips leading
        // blanks and the inner loop trailing ones. After the last item, at is one past the size
        // and the loop ends.
        for (size_t at = 0; at <= text.size();) {
            const size_t comma = std::min(text.find(',', at), text.size());
            const std::string item = text.substr(at, comma - at);
            char* end = nullptr;
            const double db = std::strtod(item.c_str(), &end);
            while (end && (*end == ' ' || *end == '\t'))
                ++end;
            if (item.empty() || end == item.c_str() || !end || *end != '\0' || !std::isfinite(db) || db > 0.0 || db < -70.0)
                throw CException("Bad scale mark \"" + item + "\" for vumeter " + title + " (decibels, -70 to 0).", kSource,
                    __LINE__);
            meter->scaleMarks.push_back(static_cast<float>(db));
            at = comma + 1;
        }
    }
    const std::string path = GetStringAttribute(kForeground, element, style, "", context);
    meter->frameCount = GetIntAttribute("image-nb", element, style, path.empty() ? 0 : 1, context);
    if (!path.empty()) {
        if (meter->frameCount > 1) {
            bool ok = meter->SetImageStrip(kForeground, path, meter->frameCount);
            // Frame numbers start at 1. If the strip was accepted but its first frame isn't valid,
            // it is set a second time and that result decides.
            if (ok && !meter->GetImageStrip(kForeground, 1).isValid())
                ok = meter->SetImageStrip(kForeground, path, meter->frameCount);
            if (!ok)
                throw CException("Can't find image strip " + path + " for vumeter " + title, kSource, __LINE__);
        } else if (!meter->SetImage(kForeground, path, true))
            throw CException("Can't find image " + path + " for vumeter " + title, kSource, __LINE__);
    }
    std::string peakPath = GetStringAttribute(kPeakImage, element, style, "", context);
    // Without a peak image of its own the meter derives one from the foreground path. For a strip
    // the frame count goes in front of the extension: with 12 frames and the extension ".png",
    // "vu.png" becomes "vu12.png".
    if (peakPath.empty() && !path.empty()) {
        peakPath = path;
        if (meter->frameCount > 1) {
            const std::string extension = NorvakImageManager::GetFileExtension(path);
            peakPath = path.substr(0, path.size() - extension.size()) + std::to_string(meter->frameCount) + extension;
        }
    }
    if (!peakPath.empty()) {
        const int overlap = GetIntAttribute("peak-image-overlap", element, style, 0, context);
        // A single image is tried first and then a strip. The strip has one image fewer than the
        // foreground because the lowest frame never carries a peak.
        if (meter->SetImage(kPeakImage, peakPath, false))
            meter->peakSegments.clear();
        else if (meter->frameCount <= 1 || !meter->SetImageStrip(kPeakImage, peakPath, meter->frameCount - 1) ||
            !meter->LoadPeakSegments(overlap))
            throw CException("Can't find image " + peakPath + " for vumeter " + title, kSource, __LINE__);
    }
    return meter.release();
}

// Places the peak images end to end along the meter and stores each place as a fraction of the
// total length, so it holds at any size. Three images 12 pixels long with an overlap of 2 start at
// 0, 10 and 20 in a total of 32, giving offsets 0, 0.3125 and 0.625 and a size of 0.375 each. On
// failure peakSegments is left as it was.
bool VuMeter::LoadPeakSegments(int overlap)
{
    const int count = frameCount - 1;
    std::vector<PeakSegment> segments(static_cast<size_t>(std::max(0, count)));
    // The highest frame at the meter's high end: first from the top, last from the left.
    float at = 0.0f;
    for (int i = 0; i < count; ++i) {
        const int frame = vertical ? count - i : i + 1;
        // Entries are stored by frame number whatever the direction of travel, so that peakFrame
        // can index them directly.
        PeakSegment& segment = segments[static_cast<size_t>(frame - 1)];
        segment.image = GetImageStrip(kPeakImage, frame);
        if (!segment.image.isValid())
            return false;
        segment.offset = at;
        segment.size = static_cast<float>(vertical ? segment.image.getHeight() : segment.image.getWidth());
        at += segment.size - (i + 1 < count ? static_cast<float>(overlap) : 0.0f);
    }
    // Guards the divisions below; the total is not positive when there are no images or the
    // overlap uses up their length.
    if (!(at > 0.0f))
        return false;
    for (PeakSegment& segment : segments) {
        segment.offset /= at;
        segment.size /= at;
    }
    peakSegments = std::move(segments);
    return true;
}

void VuMeter::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // Only the images are fetched again, after the base class has resized; the offsets and sizes
    // are fractions and stay valid.
    for (size_t k = 0; k < peakSegments.size(); ++k)
        peakSegments[k].image = GetImageStrip(kPeakImage, static_cast<int>(k) + 1);
}

VuMeter::VuMeter(const std::string& title, IParameterControllerGenerator* generator, int32_t paramId, bool vertical_,
    bool goBackToZero_, int timeToZeroMs, bool showPeak_, int timeShowPeakMs)
    : SmartComponent(title), IViewControlled(generator, paramId, this), vertical(vertical_), goBackToZero(goBackToZero_), fallTicks(timeToZeroMs / kTickMs), showPeak(showPeak_), holdTicks(timeShowPeakMs / kTickMs)
{
    // Without either mode no timer runs, and the meter moves only on model updates. The tick
    // counts above are whole ticks, with any remainder of the times dropped.
    if (goBackToZero || showPeak)
        startTimer(kTickMs);
}

VuMeter::~VuMeter() { stopTimer(); }

float VuMeter::ParamValue() { return GetParameterController(-1)->GetValueNormalized(); }

float VuMeter::Reading()
{
    const float v = VuScale(ParamValue());
    // With reduction a parameter at full scale reads as 0, and the bar grows as the parameter
    // drops.
    return reduction ? 1.0f - v : v;
}

int VuMeter::FrameOf(float v) const
{
    const int n = frameCount < 1 ? 0 : frameCount;
    // With 12 frames, 0.5 gives index 6; 1.0 would give 12 and is held at 11. With no frames the
    // result is 0.
    return std::max(0, std::min(static_cast<int>(static_cast<float>(n) * v), n - 1));
}

void VuMeter::UpdateViewFromModel(int32_t)
{
    if (showPeak)
        target = Reading();
    if (Tick() && (goBackToZero || showPeak) && !isTimerRunning())
        startTimer(kTickMs);
}

void VuMeter::timerCallback()
{
    if (!Tick())
        stopTimer();
}

// A counter of 0 or more keeps the timer alive through the hold, when no value changes but the
// marker still has to sink later.
bool VuMeter::Tick()
{
    const float oldLevel = level, oldPeak = peak;
    const int32_t oldFrame = currentFrame, oldPeakFrame = peakFrame;
    Step();
    return level != oldLevel || peak != oldPeak || currentFrame != oldFrame || peakFrame != oldPeakFrame || counter >= 0;
}

void VuMeter::Step()
{
    const float old = level;
    const float oldPeak = peak;
    const int oldPeakFrame = peakFrame;
    if (showPeak)
        level = old > target ? old + (target - old) * 0.2f : target;
    if (frameCount > 1) {
        // currentFrame counts from 1, as GetImageStrip does, while FrameOf counts from 0.
        if (currentFrame != FrameOf(level) + 1) {
            currentFrame = FrameOf(level) + 1;
            repaint();
        }
    } else if (level != old)
        repaint();
    if (showPeak) {
        // A new peak restarts the countdown: the hold ticks come first, then the fall ticks.
        // peakFrame is one below the peak's index, so -1 means the lowest frame, which shows no
        // marker.
        if (level > peak) {
            peak = juce::jlimit(0.0f, 1.0f, level);
            peakFrame = FrameOf(peak) - 1;
            counter = holdTicks + fallTicks;
        }
        // Dividing what is left by the ticks that are left makes the marker meet the level at the
        // end of the fall, even if the level moves meanwhile. With 4 fall ticks the divisors are
        // 4, 4, 3, 2, 1 as the counter runs from 5 down to 1. Without fall ticks the marker drops
        // in one step.
        if (counter >= 0)
            step = fallTicks < 1 ? peak - level : (peak - level) / static_cast<float>(std::min(counter, fallTicks));
    }
    --counter;
    const float d = Reading();
    if (goBackToZero) {
        // A reading above the level restarts the fall, and its first step is taken in the same
        // tick. With 20 fall ticks a reading of 0.8 sets a step of 0.04 and leaves the level at
        // 0.76. A lower reading has no effect until the level has sunk below it.
        if (d > level) {
            level = d;
            counter = fallTicks;
            step = d / static_cast<float>(std::max(fallTicks, 1));
        }
        if (counter >= 0) {
            level -= step;
            if (level < 0.0f) {
                level = 0.0f;
                counter = -1;
            }
        }
    } else
        level = d;
    if (level != old)
        repaint();
    // Above fallTicks the marker is still in its hold; below 0 there is no countdown.
    if (!showPeak || counter > fallTicks || counter < 0)
        return;
    peak -= step;
    if (peak <= 0.0f) {
        peak = 0.0f;
        counter = -1;
    } else if (counter == 0) {
        // Keeps the countdown at its last tick, so from here on the marker closes the whole
        // distance to a sinking level on each tick, until it reaches 0.
        counter = 1;
        step = (peak - level) / static_cast<float>(std::max(fallTicks, 1));
    }
    if (frameCount > 1) {
        peakFrame = FrameOf(peak) - 1;
        if (peakFrame != oldPeakFrame)
            repaint();
    } else if (peak != oldPeak)
        repaint();
}

void VuMeter::PaintSmartComponent(juce::Graphics& g)
{
    // The numbers' strip grows with the meter, as its font does: at every size of
    // the editor it holds the widest number.
    const float declared = font.getHeightInPoints();
    const float grown = declared > 0.0f ? GetFont().getHeightInPoints() / declared : 1.0f;
    const int strip = vertical ? std::clamp(juce::roundToInt(static_cast<float>(scaleWidth) * grown), 0, getWidth()) : 0;
    const int w = getWidth() - strip, h = getHeight();
    juce::Graphics::ScopedSaveState state(g);
    // The origin moves to the bar's left edge, so the bar is drawn from x = 0 and the scale
    // numbers at negative x. The saved state puts it back on return.
    if (strip > 0)
        g.setOrigin(strip, 0);
    if (trackColour != kColourNone) {
        g.setColour(juce::Colour(trackColour));
        g.fillRect(0, 0, w, h);
    }
    PaintBar(g, w, h);
    // Painted last, so the mark lines lie over the bar.
    PaintScale(g, strip, w, h);
}

void VuMeter::PaintScale(juce::Graphics& g, int strip, int w, int h)
{
    if (scaleMarks.empty())
        return;
    const juce::Font font = GetFont();
    g.setFont(font);
    for (const float db : scaleMarks) {
        // Decibels become an amplitude first: -20 dB is 0.1, which the curve puts at 0.5, or y =
        // 100 in a vertical meter 200 high. The limits below keep the end marks on the last pixel
        // row or column.
        const float v = VuScale(std::pow(10.0f, db / 20.0f));
        const int at = vertical ? std::min(h - 1, static_cast<int>((1.0f - v) * static_cast<float>(h)))
                                : std::min(w - 1, static_cast<int>(v * static_cast<float>(w)));
        if (scaleColour != kColourNone) {
            g.setColour(juce::Colour(scaleColour));
            if (vertical)
                g.fillRect(0, at, w, 1);
            else
                g.fillRect(at, 0, 1, h);
        }
        if (strip <= 0)
            continue;
        // The number stands left of the bar, centred on its line and kept inside.
        const int textHeight = static_cast<int>(std::ceil(font.getHeight()));
        // The inner max keeps the upper bound from dropping below 0 when the text is taller than
        // the meter, as clamp needs ordered bounds.
        const int top = std::clamp(at - textHeight / 2, 0, std::max(0, h - textHeight));
        g.setColour(juce::Colour(textColour));
        g.drawText(juce::String(juce::roundToInt(db)), -strip, top, strip - 2, textHeight,
            juce::Justification::centredRight, false);
    }
}

void VuMeter::PaintBar(juce::Graphics& g, int w, int h)
{
    const float l = juce::jlimit(0.0f, 1.0f, level), p = juce::jlimit(0.0f, 1.0f, peak);
    juce::Rectangle<int> lit;
    if (frameCount > 1)
        lit = {0, 0, w, h};
    else if (vertical) {
        // A level of 0.75 in a height of 200 gives a = 50: the lit part covers y 50 to 200, or 0
        // to 150 with reduction, where the bar hangs from the top.
        const int a = static_cast<int>((1.0f - l) * static_cast<float>(h));
        lit = reduction ? juce::Rectangle<int>(0, 0, w, h - a) : juce::Rectangle<int>(0, a, w, h - a);
    } else {
        const int a = static_cast<int>(static_cast<float>(w) * l);
        lit = reduction ? juce::Rectangle<int>(w - a, 0, a, h) : juce::Rectangle<int>(0, 0, a, h);
    }
    // Cuts the matching part out of the image, so the bar uncovers the picture instead of
    // squeezing it. In a 20 x 200 meter with a 40 x 400 image, the area at y 50, 150 high, takes
    // the source rows from 100, 300 high. The source stays at least one pixel wide and high.
    const auto drawPart = [&](const juce::Image& image, juce::Rectangle<int> area) {
        const int sx = area.getX() * image.getWidth() / std::max(1, w), sy = area.getY() * image.getHeight() / std::max(1, h);
        const int sw = std::max(1, area.getWidth() * image.getWidth() / std::max(1, w));
        const int sh = std::max(1, area.getHeight() * image.getHeight() / std::max(1, h));
        g.drawImage(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), sx, sy, sw, sh);
    };
    juce::Image foreground;
    if (frameCount > 1)
        foreground = GetImageStrip(kForeground, currentFrame);
    else if (const juce::Image* image = GetImage(kForeground))
        foreground = *image;
    if (foreground.isValid()) {
        SmartComponent::PaintSmartComponent(g);
        // Images are drawn with the opacity of the current context, which the painting before may
        // have changed.
        g.setOpacity(1.0f);
        if (frameCount > 1)
            g.drawImage(foreground, juce::Rectangle<int>(0, 0, w, h).toFloat());
        else if (!lit.isEmpty())
            drawPart(foreground, lit);
    } else {
        g.setColour(juce::Colour(backgroundColour));
        g.fillRect(lit);
    }
    if (!showPeak || !(p > l))
        return;
    if (!peakSegments.empty()) {
        const int d = peakFrame;
        // The peak's own foreground frame is d + 2. Once the level shows that frame or a higher
        // one, the marker is left out.
        if (d < 0 || currentFrame >= d + 2 || d >= static_cast<int>(peakSegments.size()))
            return;
        const PeakSegment& segment = peakSegments[static_cast<size_t>(d)];
        const juce::Rectangle<int> place = vertical
            ? juce::Rectangle<int>(0, static_cast<int>(static_cast<float>(h) * segment.offset), w,
                  static_cast<int>(std::ceil(static_cast<float>(h) * segment.size)))
            : juce::Rectangle<int>(static_cast<int>(static_cast<float>(w) * segment.offset), 0,
                  static_cast<int>(std::ceil(static_cast<float>(w) * segment.size)), h);
        g.setOpacity(1.0f);
        g.drawImage(segment.image, place.toFloat());
        return;
    }
    juce::Rectangle<int> marker;
    if (frameCount > 1) {
        if (currentFrame >= peakFrame + 2 || peakFrame < 0)
            return;
        // Each frame above the lowest gets an equal share of the length. With 11 frames, peakFrame
        // 4 gives k = 5 and e = 0.1, so in a vertical meter 200 high the marker starts at y = 100
        // and is 20 high.
        const float k = static_cast<float>(peakFrame + 1), e = 1.0f / static_cast<float>(frameCount - 1);
        marker = vertical ? juce::Rectangle<int>(0, static_cast<int>(std::ceil((1.0f - k * e) * h)), w, static_cast<int>(std::ceil(e * h)))
                          : juce::Rectangle<int>(static_cast<int>(std::ceil(k * e * w)), 0, static_cast<int>(std::ceil(e * w)), h);
    } else
        marker = vertical ? juce::Rectangle<int>(0, static_cast<int>((1.0f - p) * static_cast<float>(h)) + w / 2, w, w / 2)
                          : juce::Rectangle<int>(static_cast<int>(static_cast<float>(w) * p) - h / 2, 0, h / 2, h);
    if (const juce::Image* peakImage = GetImage(kPeakImage); peakImage && peakImage->isValid())
        drawPart(*peakImage, marker);
    else {
        g.setColour(juce::Colour(backgroundColour));
        g.fillRect(marker);
    }
}

} // namespace Norvak::JuceNorvakLib
