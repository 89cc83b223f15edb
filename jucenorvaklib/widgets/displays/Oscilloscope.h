// Oscilloscopes: the signal of an audio tap shown as a standing wave. The first
// bound parameter is a data parameter holding the handle of a tap in the
// process-wide tap registry (8 bytes); the second lists frequencies (32-bit
// floats, for example the notes being played) from which the display period is
// derived. Every 20 ms the scope drains the tap, finds a trigger crossing, and
// resamples one period onto the component's width.
//
// XML: "oscilloscope" and "opengl_oscilloscope" with two parameters and "zoom".
// Message thread, except the OpenGL trace, which reads a copy of the display.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "ScopeTap.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Oscilloscope : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr float kMaxPeriod = 0.08f;

    // Polls the tap parameter every 100 ms until it delivers a tap.
    class InitTimer : public juce::Timer {
    public:
        InitTimer(Oscilloscope& scope, int32_t paramId) : mScope(scope), mParamId(paramId) {}
        ~InitTimer() override { stopTimer(); }
        void timerCallback() override;

    private:
        Oscilloscope& mScope;
        int32_t mParamId;
    };

    static Oscilloscope* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    Oscilloscope(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);
    ~Oscilloscope() override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void timerCallback() override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // The steps of a tick, open to tests.
    void Pull();
    float TriggerSearch() const;
    void ComputePeriod();
    void Resample();
    // The display values as the OpenGL pass sees them: a copy handed over under a
    // lock that the render side only tries; false when it was busy.
    bool CopyDisplay(std::vector<float>& out) const;

    bool HasTap() const { return tap != nullptr; }
    InitTimer& GetInitTimer() { return initTimer; }

    std::vector<float> display;
    float zoom = 1.0f;
    float sampleRate = 44100.0f;
    float period = 0.02f;
    int32_t periodSamples = 882;
    std::vector<float> frequencies;
    bool frequenciesChanged = false;
    float triggerPosition = 0.0f;
    uint64_t searchStart = 0;
    int64_t lastPullTime = 0;
    int32_t newSampleCount = 0;
    int32_t minimumFill = 2 * 882 + 4;
    std::vector<float> samples;
    bool displayed = false;

protected:
    // The clock of the pulls, in nanoseconds.
    virtual int64_t NowNanoseconds() const;
    void PublishDisplay();

    std::shared_ptr<ScopeSource> tap;
    InitTimer initTimer;
    std::vector<float> pullBuffer;
    mutable std::mutex sharedMutex;
    std::vector<float> sharedDisplay;
};

// The same scope drawn as a glowing trace: six bands of quads whose alpha runs from
// an outer edge to an inner one, around the line through the display values. With
// an OpenGL context attached, the paint draws only the base layer and the OpenGL
// pass draws the trace from its copy of the display (taken with a try-lock, so the
// render thread never waits; a busy copy keeps the last one). Without one, the
// paint draws the same bands with paths.
class OpenGLOscilloscope : public Oscilloscope {
public:
    static const std::string ELEMENT;
    static constexpr juce::uint32 kTraceColour = 0xFF46FFC6u;

    // Quads between two point lists of equal length (x right, y up from the
    // bottom), the outer edge at outerAlpha and the inner one at innerAlpha.
    struct TraceBand {
        std::vector<juce::Point<float>> outer, inner;
        float outerAlpha, innerAlpha;
    };

    OpenGLOscilloscope(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds);

    // The bands of the trace of `values` over width x height, in drawing order: the
    // envelope above and below (0.3 of the half height beyond the extremes of each
    // window of width / 15 columns), the bands 0.1 of the half height above and
    // below the line, and the glow `glow` units to either side along the normal.
    // None when fewer than 3 columns have a value.
    static std::vector<TraceBand> TraceBands(const std::vector<float>& values, int width, int height, float zoom, float glow);

    void PaintSmartComponent(juce::Graphics& g) override;
    void RenderOpenGLContent(juce::Point<int> origin) override;

    // Whether the OpenGL pass draws the trace (a context is attached).
    bool DrawnByOpenGL() const;

private:
    // 3.4 units times the display scale and the drawing ratio, at least 1.
    float GlowWidth() const;
    void DrawTrace(juce::Graphics& g, const std::vector<float>& values);
    std::vector<float> renderCopy;
};

} // namespace Norvak::JuceNorvakLib
