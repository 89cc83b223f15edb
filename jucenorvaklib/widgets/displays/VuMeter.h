// A level meter of one parameter (normally an output the processor writes): a bar
// cut out of a foreground image, or a frame of an image strip, on a decibel-like
// scale, with either a fall back to zero or a held peak marker. It never writes its
// parameter. Message thread only: model updates, the 40 ms timer and painting. The
// timer runs only while the meter moves (or holds a peak): a meter at rest sleeps
// until its parameter changes.
// A strip meter whose peak image is itself a strip of N - 1 frames ("peak-image",
// files <stem>1 .. <stem>N-1) shows the peak as segments: frame k marks the peak
// whose strip frame is k + 1, laid out along the meter from its top (vertical) or
// its left end (horizontal, from frame 1), each as long as its image, the next
// overlapping it by "peak-image-overlap" pixels.
// With reduction="1" it reads a gain (1: nothing taken off) as the reduction below
// 1 on the same scale, its bar hanging from the top (or the right end).
// A colour meter may show its track and a scale: "track-color" fills the bar's
// whole length under the lit part; "scale-marks" (decibels, comma separated, such
// as "0,-12,-24,-48") draws a line of "scale-color" across the bar at each mark;
// "scale-width" (vertical meters) keeps that many pixels at the left for the
// marks' numbers, in the meter's font and text colour.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class VuMeter : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kTickMs = 40;

    static VuMeter* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // The meter position (0..1) of a linear amplitude, piecewise linear in decibels;
    // 0 at and below -70 dB.
    static float VuScale(float x);

    VuMeter(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId,
        bool vertical, bool goBackToZero, int timeToZeroMs, bool showPeak, int timeShowPeakMs);
    ~VuMeter() override;

    void PaintSmartComponent(juce::Graphics& g) override;
    // Reloads the peak segments' images (the image manager gives them at the current size).
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;
    // One step of the meter's motion; true while it moves or holds a peak (a later
    // step may change the picture with the parameter unchanged).
    bool Tick();

    bool vertical = true;
    float target = 0.0f;
    float level = 0.0f;
    float peak = 0.0f;
    float step = 0.0f;
    bool goBackToZero = true;
    int32_t fallTicks = 0;
    int32_t counter = 0;
    bool showPeak = false;
    bool reduction = false;
    int32_t holdTicks = 0;
    int32_t frameCount = 0;
    int32_t currentFrame = 1;
    int32_t peakFrame = -1;
    // One peak segment: its image and its place along the meter, as fractions of
    // the meter's length from the top (vertical) or the left end.
    struct PeakSegment {
        juce::Image image;
        float offset = 0.0f;
        float size = 0.0f;
    };
    std::vector<PeakSegment> peakSegments; // index k: strip frame k + 1
    // Lays out the peak segment strip of `frameCount` - 1 frames loaded as
    // "peak-image", overlapping by `overlap` pixels; false when a frame is missing.
    bool LoadPeakSegments(int overlap);

    Argb trackColour = kColourNone;
    Argb scaleColour = kColourNone;
    std::vector<float> scaleMarks; // decibels
    int scaleWidth = 0;

private:
    // The bar (and peak) in a w x h area at the origin.
    void PaintBar(juce::Graphics& g, int w, int h);
    void PaintScale(juce::Graphics& g, int strip, int w, int h);
    void Step();
    int FrameOf(float v) const;
    float ParamValue();
    float Reading(); // the meter position of the parameter's value
};

} // namespace Norvak::JuceNorvakLib
