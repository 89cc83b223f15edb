/*
 * Shows one period of live audio, held steady by a trigger, as a plain path or as glowing bands.
 * The tap parameter names an audio source in a registry; once it is found, a 20 ms timer drops the
 * samples already shown, pulls new ones, finds the trigger point and resamples one period to the
 * width of the screen. The second parameter carries frequencies, from which the period is worked
 * out. The finished trace goes into a copy guarded by a mutex, from which the OpenGL render reads,
 * while ordinary painting uses display itself.
 */
#include "widgets/displays/Oscilloscope.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
using namespace juce::gl;

const std::string Oscilloscope::ELEMENT = "oscilloscope";
const std::string OpenGLOscilloscope::ELEMENT = "opengl_oscilloscope";

namespace {

// The largest zoom of the trace's height.
constexpr double kMaxZoom = 1000.0;

constexpr int kDisplayMs = 20;
constexpr int kInitMs = 100;

} // namespace

// One factory serves both elements; the element's name picks the class. Two ids are required,
// because index 0 is read as the tap and index 1 as the frequencies.
Oscilloscope* Oscilloscope::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const std::vector<int32_t> ids = parameters.IdsOrParam();
    if (ids.size() < 2)
        NORVAK_THROW("[Oscilloscope] " + title + " needs two parameters: the audio tap and the frequencies.");
    std::unique_ptr<Oscilloscope> scope;
    // The string is built from pointer and length, so it does not depend on a terminating zero.
    if (std::string(element->name(), element->name_size()) == OpenGLOscilloscope::ELEMENT)
        scope = std::make_unique<OpenGLOscilloscope>(title, context.generator, ids);
    else
        scope = std::make_unique<Oscilloscope>(title, context.generator, ids);
    // The trace's height times the zoom is cut to pixels.
    scope->zoom = static_cast<float>(GetRealAttribute("zoom", element, nullptr, scope->zoom, context, 0.0, kMaxZoom));
    return scope.release();
}

Oscilloscope::Oscilloscope(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& ids)
    : SmartComponent(title), IViewControlled(generator, ids, this), initTimer(*this, ids.front())
{
    textColour = 0xFFAAAAAAu;
    IParameterController* frequencyParameter = GetParameterController(GetParamIdFromIdx(1));
    if (!frequencyParameter->IsData())
        throw CException("[Oscilloscope] Paremeter used for frequencies data is not a data.", "widgets/Oscilloscope", 30);
    // Four bytes per float. The length is fixed here, and later updates fill no more than this
    // many entries.
    frequencies.assign(frequencyParameter->GetData().size / 4, 0.0f);
}

// Both timers call into this object, so they stop before its members go.
Oscilloscope::~Oscilloscope()
{
    stopTimer();
    initTimer.stopTimer();
}

int64_t Oscilloscope::NowNanoseconds() const
{
    // A steady clock, so a change of the system time cannot make the time between two pulls jump.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tries the tap parameter again at each tick until a tap is there, then stops itself. This covers
// a tap that is registered after the view was built.
void Oscilloscope::InitTimer::timerCallback()
{
    if (mScope.HasTap()) {
        stopTimer();
        return;
    }
    mScope.UpdateViewFromModel(mParamId);
}

void Oscilloscope::UpdateAfterChildrenLoading()
{
    initTimer.startTimer(kInitMs);
    // A starting period of 20 ms, which holds until a positive frequency is known; at 48000 Hz
    // that is 960 samples.
    period = 0.02f;
    periodSamples = static_cast<int32_t>(std::floor(sampleRate * 0.02f));
}

void Oscilloscope::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // One value per pixel column, cleared and published at once, so the render gets a trace of the
    // new width before the next tick fills it.
    display.assign(static_cast<size_t>(std::max(0, getWidth())), 0.0f);
    PublishDisplay();
}

void Oscilloscope::UpdateViewFromModel(int32_t paramId)
{
    const int32_t tapId = GetParamIdFromIdx(0), frequencyId = GetParamIdFromIdx(1);
    if (paramId == -1) {
        UpdateViewFromModel(tapId);
        UpdateViewFromModel(frequencyId);
        return;
    }
    if (paramId == tapId) {
        // Stopped first, so that a tap that is no longer found leaves no pull timer running.
        stopTimer();
        // The data holds a handle of the tap registry; anything else finds no tap.
        const ParamData data = GetParameterController(tapId)->GetData();
        ScopeTapRegistry::Handle handle = ScopeTapRegistry::kNoTap;
        if (data.data && data.size >= sizeof handle)
            std::memcpy(&handle, data.data, sizeof handle);
        tap = ScopeTapRegistry::Instance().Find(handle);
        if (tap && tap->SampleRate() > 0.0f) {
            // Samples of the former tap may have another rate and must not be mixed with the new
            // ones.
            samples.clear();
            sampleRate = tap->SampleRate();
            ComputePeriod();
            searchStart = 0;
            // Two periods and a margin: the trigger may lie well into the first period, and a full
            // period must still follow it.
            minimumFill = 2 * periodSamples + 4;
        }
        if (tap) {
            // The first pull then asks for the time since this moment, not since an earlier tap's
            // last pull.
            lastPullTime = NowNanoseconds();
            startTimer(kDisplayMs);
        }
    } else if (paramId == frequencyId) {
        // Only as many frequencies as the data holds; the rest of the list is unset.
        const ParamData data = GetParameterController(frequencyId)->GetData();
        const size_t held = data.data ? std::min<size_t>(data.size / 4, frequencies.size()) : 0;
        std::fill(frequencies.begin(), frequencies.end(), 0.0f);
        if (held > 0)
            std::memcpy(frequencies.data(), data.data, held * 4);
        // Just a flag: the period is worked out at the next Pull, so several updates between two
        // ticks cost one calculation.
        frequenciesChanged = true;
    }
}

// Derives the display period from the positive frequencies and caps it at kMaxPeriod. With none of
// them the period stays as it was, and just its length in samples is taken again, as the sample
// rate may have changed.
void Oscilloscope::ComputePeriod()
{
    std::vector<double> periods;
    for (const float f : frequencies)
        if (f > 0.0f)
            periods.push_back(1.0 / static_cast<double>(f));
    if (!periods.empty()) {
        std::sort(periods.begin(), periods.end());
        const auto dropMultiples = [&] {
            std::vector<double> kept;
            for (const double p : periods) {
                bool multiple = false;
                // The list is in rising order here, so a multiple always meets the shorter period
                // already kept. A repeated frequency drops out the same way.
                for (const double k : kept)
                    multiple = multiple || std::fmod(p, k) == 0.0;
                if (!multiple)
                    kept.push_back(p);
            }
            periods = kept;
        };
        dropMultiples();
        double P = periods.front();
        while (periods.size() > 1) {
            dropMultiples();
            if (periods.size() < 2)
                break;
            P = periods.front();
            // The distance from P to the nearest multiple of c. P is captured by value, so the
            // sort below works with one fixed P.
            const auto miss = [P](double c) {
                const double r = std::fmod(P, c);
                return std::min(r, c - r);
            };
            std::vector<double> rest(periods.begin() + 1, periods.end());
            std::stable_sort(rest.begin(), rest.end(), [&](double a, double b) {
                const double ma = miss(a), mb = miss(b);
                return ma != mb ? ma > mb : a > b;
            });
            const double c = rest.front();
            // A miss of up to 5 percent of P adds nothing. For P = 4 ms and c = 5 ms the miss is
            // 1, x = (1 - 0.2) * 20 / 5 = 3.2, g = 4, and P becomes 24 ms.
            const double x = (miss(c) - 0.05 * P) * 20.0 / c;
            const double g = x > 0.0 ? std::ceil(x) : 0.0;
            P += g * c;
            periods.front() = P;
            // Each round takes out one period, which is what ends the loop. c was copied from this
            // list, so the search finds it.
            periods.erase(std::find(periods.begin() + 1, periods.end(), c));
        }
        P = periods.front();
        period = static_cast<float>(std::min(P, static_cast<double>(kMaxPeriod)));
    }
    periodSamples = static_cast<int32_t>(std::floor(period * sampleRate));
}

void Oscilloscope::Pull()
{
    // Runs before the tap test and the pull, so the trigger search that follows already works with
    // the new period. The old search start belongs to the former period length and is dropped.
    if (frequenciesChanged) {
        ComputePeriod();
        minimumFill = 2 * periodSamples + 4;
        searchStart = 0;
        frequenciesChanged = false;
    }
    if (!tap)
        return;
    const int64_t now = NowNanoseconds();
    // 64 bits: a 32-bit difference of nanoseconds wraps after about two seconds.
    const int64_t elapsed = now - lastPullTime;
    if (elapsed <= 0)
        return;
    lastPullTime = now;
    // The tap holds no more than its capacity, whatever the pause was (a stalled
    // message thread, hours between pulls): nothing more is read or allocated.
    const double due = static_cast<double>(static_cast<float>(elapsed) * 1e-9f * sampleRate);
    const double most = static_cast<double>(std::min<size_t>(tap->Capacity(), std::numeric_limits<int32_t>::max()));
    // The count follows the elapsed time: 20 ms at 48000 Hz is about 960 samples.
    const auto n = static_cast<int32_t>(std::min(due, most));
    newSampleCount = n;
    if (n <= 0)
        return;
    pullBuffer.resize(static_cast<size_t>(n));
    const size_t got = tap->Pop(pullBuffer.data(), pullBuffer.size());
    // The tap may hand over fewer samples than asked; just those are kept, and the count is
    // corrected to match.
    if (got > 0) {
        samples.insert(samples.end(), pullBuffer.begin(), pullBuffer.begin() + static_cast<std::ptrdiff_t>(got));
        newSampleCount = static_cast<int32_t>(got);
    }
}

// Returns the position in samples, with a fraction, where the signal crosses the trigger level, or
// 0 when nothing is found. Timing to a fraction of a sample keeps the trace from jittering
// sideways between frames.
float Oscilloscope::TriggerSearch() const
{
    if (samples.size() < 2)
        return 0.0f;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const float mn = *lo, mx = *hi;
    float level = 0.0f;
    const bool silent = mn >= -0.001f && mx < 0.001f, crossing = mn < -0.001f && mx >= 0.001f;
    // A signal that stays on one side of zero triggers at its middle: one between 0.2 and 0.6 uses
    // 0.4. Silence and signals that cross zero keep level 0.
    if (!silent && !crossing)
        level = mn + (mx - mn) * 0.5f;
    const auto brackets = [&](size_t i) {
        // A level of 0 or more looks for a rising crossing, a negative one for a falling crossing.
        // One of the two comparisons is strict, so the two samples differ and the division at the
        // end is never by zero.
        return level >= 0.0f ? samples[i] < level && level <= samples[i + 1] : samples[i] > level && level >= samples[i + 1];
    };
    size_t i = 0;
    for (size_t k = static_cast<size_t>(searchStart); k + 1 < samples.size(); ++k)
        if (brackets(k)) {
            i = k;
            break;
        }
    // The search leaves i at 0 when it finds nothing, so the first pair is tested again before it
    // is used.
    if (!brackets(i))
        return 0.0f;
    // With -0.2 at index 10 and 0.6 at index 11 the crossing lies at 10 + 0.2 / 0.8 = 10.25.
    return static_cast<float>(i) + (level - samples[i]) / (samples[i + 1] - samples[i]);
}

// Spreads one period, starting at the trigger, over the columns of the display. With 960 samples
// on 320 columns each step is 3 samples; a short period on a wide screen steps by fractions, which
// the interpolation fills in.
void Oscilloscope::Resample()
{
    const size_t W = display.size();
    if (W == 0)
        return;
    const double limit = static_cast<double>(periodSamples) + triggerPosition;
    const auto s = [&](int64_t k) {
        // Indices before the buffer, past its end or past the shown period read as 0, so the
        // four-point window needs no special case at the edges.
        return k < 0 || static_cast<double>(k) >= limit || static_cast<size_t>(k) >= samples.size() ? 0.0f : samples[static_cast<size_t>(k)];
    };
    double x = triggerPosition;
    const double step = static_cast<double>(periodSamples) / static_cast<double>(W);
    for (size_t j = 0; j < W; ++j, x += step) {
        const auto k = static_cast<int64_t>(std::floor(x));
        const float t = static_cast<float>(x - static_cast<double>(k));
        const float ym = s(k - 1), y0 = s(k), y1 = s(k + 1), y2 = s(k + 2);
        const float c1 = (y1 - ym) / 2.0f, c2 = (ym + y1) / 2.0f - y0, c3 = 4.5f * (y1 - y0) - 1.5f * (y2 - ym);
        const float c4 = 2.5f * (y2 - ym) - 7.5f * (y1 - y0), c5 = 3.0f * (y1 - y0) + ym - y2;
        // A fifth-degree polynomial through y0 at t = 0 and y1 at t = 1. Its slopes there are (y1
        // - ym) / 2 and (y2 - y0) / 2, so neighbouring pieces join without a kink.
        display[j] = y0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))));
    }
}

void Oscilloscope::timerCallback()
{
    // Comes before Pull because newSampleCount must still be that of the last tick. Samples not
    // yet shown are kept, so a long period can gather over several ticks.
    if (displayed) {
        const auto drop = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(periodSamples) + static_cast<int64_t>(triggerPosition), newSampleCount));
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(drop, samples.size())));
        displayed = false;
    }
    Pull();
    // With too few samples the last trace stays on screen.
    if (static_cast<int64_t>(samples.size()) <= minimumFill)
        return;
    triggerPosition = TriggerSearch();
    if (static_cast<double>(samples.size()) < static_cast<double>(periodSamples) + triggerPosition)
        return;
    // Also keeps a period of zero samples away from the divisions and remainders below.
    if (newSampleCount <= periodSamples || periodSamples <= 0) {
        searchStart = 0;
    } else {
        const double p = periodSamples, n = newSampleCount;
        // Moves the search start to the same phase in the next buffer. With p = 100, n = 250 and a
        // trigger at 30, 250 samples are dropped; the same phase three periods on, 330, is then at
        // 80, and the formula gives 300 - 250 + 30 = 80.
        const auto next = static_cast<int64_t>(std::floor(std::ceil(n / p) * p - n + triggerPosition));
        searchStart = static_cast<uint64_t>(((next % periodSamples) + periodSamples) % periodSamples);
    }
    Resample();
    PublishDisplay();
    repaint();
    displayed = true;
}

void Oscilloscope::PublishDisplay()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedDisplay = display;
}

// Gives up at once if the lock is taken: it returns false and leaves out untouched, so the caller
// can go on with its last copy.
bool Oscilloscope::CopyDisplay(std::vector<float>& out) const
{
    std::unique_lock<std::mutex> lock(sharedMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    out = sharedDisplay;
    return true;
}

void Oscilloscope::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    g.setColour(juce::Colour(textColour));
    g.drawText("Sample rate : " + juce::String(sampleRate, 6) + " Hz", juce::Rectangle<int>(10, 10, 300, 30),
        juce::Justification::topLeft);
    g.drawText("Period : " + juce::String(period, 6) + " s", juce::Rectangle<int>(10, 40, 300, 30),
        juce::Justification::topLeft);
    const int H = getHeight() / 2, W = std::max(1, getWidth());
    juce::Path trace;
    trace.startNewSubPath(0.0f, static_cast<float>(H));
    // Positive samples go up: with H = 100 and zoom 1, a value of 0.5 lands at y = 50. The second
    // bound covers a display shorter than the width.
    for (int j = 0; j + 1 < W && static_cast<size_t>(j) < display.size(); ++j)
        trace.lineTo(static_cast<float>(j), static_cast<float>(H - static_cast<int>(static_cast<float>(H) * display[static_cast<size_t>(j)] * zoom)));
    g.setColour(juce::Colour(0xFF21DD98));
    g.strokePath(trace, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// ---- OpenGLOscilloscope ------------------------------------------------------------

OpenGLOscilloscope::OpenGLOscilloscope(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds)
    : Oscilloscope(title, generator, paramIds)
{
    openGLContent = true;
}

// Builds three pairs of bands round the trace in coordinates where y grows upwards. Outer and
// inner lists of a band have equal length, and point k of one belongs to point k of the other;
// code that adds a point to one must add it to its partner.
std::vector<OpenGLOscilloscope::TraceBand> OpenGLOscilloscope::TraceBands(const std::vector<float>& values, int width,
    int height, float zoom, float glow)
{
    using Point = juce::Point<float>;
    const int W = std::min(width, static_cast<int>(values.size()));
    if (W < 3)
        return {};
    const float H = static_cast<float>(height / 2), band = 0.1f * H, reach = 0.3f * H;
    const auto y = [&](int i) { return H * values[static_cast<size_t>(i)] * zoom + H; };
    std::vector<Point> line{{0, H}}, above{{0, H + glow}}, below{{0, H - glow}}, bandAbove{{0, H + band}},
        bandBelow{{0, H - band}}, top{{0, H + reach}}, bottom{{0, H - reach}}, middle{{0, H}};
    // The envelope follows the extremes of windows of K columns; narrower than 15
    // columns there are no windows, only its two ends.
    const int K = W / 15;
    float lowest = H, highest = H;
    for (int i = 1; i <= W - 2; ++i) {
        // The normal is square to the step (1, dy): for dy = 0.75 the length is 1.25 and the
        // normal (-0.6, 0.8). That keeps the glow equally wide on steep parts. The loop ends at W
        // - 2 because y(i + 1) is read.
        const float yi = y(i), dy = y(i + 1) - yi, length = std::sqrt(dy * dy + 1.0f);
        const Point p(static_cast<float>(i), yi), normal(-dy / length, 1.0f / length);
        line.push_back(p);
        above.push_back(p + normal * glow);
        below.push_back(p - normal * glow);
        bandAbove.push_back({p.x, yi + band});
        bandBelow.push_back({p.x, yi - band});
        lowest = std::min(lowest, yi);
        highest = std::max(highest, yi);
        // For W = 300, K is 20 and the first window closes at i = 19, with its point at column 9.
        // The K > 0 test comes first, since the remainder by zero is undefined.
        if (K > 0 && i % K == K - 1) {
            const int x = i - K / 2;
            top.push_back({static_cast<float>(x), highest + reach});
            bottom.push_back({static_cast<float>(x), lowest - reach});
            middle.push_back({static_cast<float>(x), y(x)});
            // The next window starts from this column's height, so neighbouring windows share a
            // point.
            lowest = highest = yi;
        }
    }
    const auto last = static_cast<float>(W - 1);
    top.push_back({last, highest + reach});
    bottom.push_back({last, lowest - reach});
    middle.push_back({last, (highest + lowest) / 2.0f});
    // Faint bands come first and the glow last, so drawing them in order puts the bright line on
    // top.
    return {{top, middle, 0.0f, 0.08f}, {bottom, middle, 0.0f, 0.08f}, {bandAbove, line, 0.0f, 0.2f},
        {bandBelow, line, 0.0f, 0.2f}, {above, line, 0.05f, 1.0f}, {below, line, 0.05f, 1.0f}};
}

// The helper and its context may be missing, and a context may exist without being attached; in
// those cases the ordinary paint has to draw the trace.
bool OpenGLOscilloscope::DrawnByOpenGL() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    return helper && helper->GetContext() && helper->GetContext()->isAttached();
}

float OpenGLOscilloscope::GlowWidth() const
{
    const OpenGLRenderHelper* helper = GetOpenGLRenderHelper();
    const float scale = helper ? helper->GetScale() : 1.0f, ratio = helper ? helper->GetDrawingRatio() : 1.0f;
    return std::max(1.0f, 3.4f * scale * ratio);
}

void OpenGLOscilloscope::RenderOpenGLContent(juce::Point<int>)
{
    // The render never waits for the message thread: a busy copy keeps the last one.
    CopyDisplay(renderCopy);
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    if (OpenGLRenderHelper* helper = GetOpenGLRenderHelper())
        helper->GetShader(0); // fixed function
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit per pixel with the origin at the bottom left, the same coordinates that TraceBands
    // produces.
    glOrtho(0, w, 0, h, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const juce::Colour colour(kTraceColour);
    for (const TraceBand& band : TraceBands(renderCopy, w, h, zoom, GlowWidth()))
        DrawQuadBand(band.outer, colour.withAlpha(band.outerAlpha), band.inner, colour.withAlpha(band.innerAlpha));
}

// Goes straight to the base component's paint, so the texts and the plain trace of Oscilloscope
// are left out. The bands are drawn here just when OpenGL does not draw them.
void OpenGLOscilloscope::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    if (!DrawnByOpenGL())
        DrawTrace(g, display);
}

void OpenGLOscilloscope::DrawTrace(juce::Graphics& g, const std::vector<float>& values)
{
    // Each band's alpha ramp in a few strips of one alpha each; y flipped to grow
    // downwards.
    constexpr int kStrips = 4;
    const float h = static_cast<float>(getHeight());
    const juce::Colour colour(kTraceColour);
    for (const TraceBand& band : TraceBands(values, getWidth(), getHeight(), zoom, GlowWidth())) {
        const size_t n = band.outer.size();
        if (n < 2 || band.inner.size() != n)
            continue;
        const auto at = [&](size_t k, float t) {
            const juce::Point<float> p = band.outer[k] + (band.inner[k] - band.outer[k]) * t;
            // The bands count y from the bottom while Graphics counts from the top, hence the
            // flip.
            return juce::Point<float>(p.x, h - p.y);
        };
        for (int s = 0; s < kStrips; ++s) {
            const float from = static_cast<float>(s) / kStrips, to = static_cast<float>(s + 1) / kStrips;
            juce::Path strip;
            strip.startNewSubPath(at(0, from));
            for (size_t k = 1; k < n; ++k)
                strip.lineTo(at(k, from));
            // Goes out along one edge and back along the other to close the strip. The decrement
            // sits in the test so that the unsigned index can reach 0 and stop.
            for (size_t k = n; k-- > 0;)
                strip.lineTo(at(k, to));
            strip.closeSubPath();
            // Each strip takes the alpha at its middle: for the glow, from 0.05 to 1, the
            // outermost strip gets 0.05 + 0.95 * 0.125, about 0.17.
            const float mid = (static_cast<float>(s) + 0.5f) / kStrips;
            g.setColour(colour.withAlpha(band.outerAlpha + (band.innerAlpha - band.outerAlpha) * mid));
            g.fillPath(strip);
        }
    }
}

} // namespace Norvak::JuceNorvakLib
