/*
 * Draws one period of an audio signal, held steady by a trigger point. One parameter carries the
 * handle of a sample tap and a second one the signal's frequencies, from which ComputePeriod
 * derives the length to show. Once a tap is found, a 20 ms timer pulls new samples, looks for the
 * trigger, resamples one period to the component's width, publishes a copy under a mutex and
 * repaints; until then a 100 ms timer retries the lookup. The message thread works on display,
 * while the OpenGL render reads the shared copy.
 */
#include "widgets/Oscilloscope.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string Oscilloscope::ELEMENT = "oscilloscope";
const std::string OpenGLOscilloscope::ELEMENT = "opengl_oscilloscope";

namespace {

constexpr int kDisplayMs = 20;
constexpr int kInitMs = 100;

} // namespace

Oscilloscope* Oscilloscope::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const std::vector<int32_t> ids = parameters.IdsOrParam();
    if (ids.size() < 2)
        NORVAK_THROW("[Oscilloscope] " + title + " needs two parameters: the audio tap and the frequencies.");
    std::unique_ptr<Oscilloscope> scope;
    if (std::string(element->name(), element->name_size()) == OpenGLOscilloscope::ELEMENT)
        scope = std::make_unique<OpenGLOscilloscope>(title, context.generator, ids);
    else
        scope = std::make_unique<Oscilloscope>(title, context.generator, ids);
    if (const XmlAttribute* zoom = element->first_attribute("zoom"))
        scope->zoom = std::strtof(AttributeText(zoom).c_str(), nullptr);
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
    // Four bytes per frequency, so 64 bytes of data make 16 entries. The length is fixed here, and
    // UpdateViewFromModel clips later data to it.
    frequencies.assign(frequencyParameter->GetData().size / 4, 0.0f);
}

Oscilloscope::~Oscilloscope()
{
    // Both timers call into this object, so they are stopped before its members go.
    stopTimer();
    initTimer.stopTimer();
}

int64_t Oscilloscope::NowNanoseconds() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    period = 0.02f;
    periodSamples = static_cast<int32_t>(std::floor(sampleRate * 0.02f));
}

void Oscilloscope::ResizeChildren()
{
    SmartComponent::ResizeChildren();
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
        // Stops the display timer before the lookup, so it stays off when the handle finds no tap.
        stopTimer();
        // The data holds a handle of the tap registry; anything else finds no tap.
        const ParamData data = GetParameterController(tapId)->GetData();
        ScopeTapRegistry::Handle handle = ScopeTapRegistry::kNoTap;
        if (data.data && data.size >= sizeof handle)
            std::memcpy(&handle, data.data, sizeof handle);
        tap = ScopeTapRegistry::Instance().Find(handle);
        if (tap && tap->SampleRate() > 0.0f) {
            samples.clear();
            sampleRate = tap->SampleRate();
            ComputePeriod();
            searchStart = 0;
            // Two periods and four samples, 1924 for a period of 960, leave a full period after a
            // trigger found within the first one.
            minimumFill = 2 * periodSamples + 4;
        }
        if (tap) {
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
        // The period is worked out at the next Pull, so several changes between two ticks cost one
        // computation.
        frequenciesChanged = true;
    }
}

// Folds the positive frequencies into one period, capped at kMaxPeriod. With none, the previous
// period stays and only its length in samples is worked out again, as the rate may have changed.
void Oscilloscope::ComputePeriod()
{
    std::vector<double> periods;
    for (const float f : frequencies)
        if (f > 0.0f)
            periods.push_back(1.0 / static_cast<double>(f));
    if (!periods.empty()) {
        std::sort(periods.begin(), periods.end());
        // Compares each period with those already kept, so the order of the list matters: its
        // first entry always stays.
        const auto dropMultiples = [&] {
            std::vector<double> kept;
            for (const double p : periods) {
                bool multiple = false;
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
            // Distance from P to the nearest multiple of c: for P = 11 and c = 4 the remainder is
            // 3, but 12 is only 1 away, so the result is 1.
            const auto miss = [P](double c) {
                const double r = std::fmod(P, c);
                return std::min(r, c - r);
            };
            std::vector<double> rest(periods.begin() + 1, periods.end());
            std::stable_sort(rest.begin(), rest.end(), [&](double a, double b) {
                const double ma = miss(a), mb = miss(b);
                return ma != mb ? ma > mb : a > b;
            });
            // The front is now the period that P misses by most, the longer one on a tie. A miss
            // of up to 5 % of P adds nothing. c is erased either way, so each round shortens the
            // list and the loop ends.
            const double c = rest.front();
            const double x = (miss(c) - 0.05 * P) * 20.0 / c;
            const double g = x > 0.0 ? std::ceil(x) : 0.0;
            P += g * c;
            periods.front() = P;
            periods.erase(std::find(periods.begin() + 1, periods.end(), c));
        }
        P = periods.front();
        period = static_cast<float>(std::min(P, static_cast<double>(kMaxPeriod)));
    }
    periodSamples = static_cast<int32_t>(std::floor(period * sampleRate));
}

void Oscilloscope::Pull()
{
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
    const auto n = static_cast<int32_t>(static_cast<float>(elapsed) * 1e-9f * sampleRate);
    newSampleCount = n;
    if (n <= 0)
        return;
    pullBuffer.resize(static_cast<size_t>(n));
    const size_t got = tap->Pop(pullBuffer.data(), pullBuffer.size());
    if (got > 0) {
        samples.insert(samples.end(), pullBuffer.begin(), pullBuffer.begin() + static_cast<std::ptrdiff_t>(got));
        newSampleCount = static_cast<int32_t>(got);
    }
}

float Oscilloscope::TriggerSearch() const
{
    if (samples.size() < 2)
        return 0.0f;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const float mn = *lo, mx = *hi;
    float level = 0.0f;
    const bool silent = mn >= -0.001f && mx < 0.001f, crossing = mn < -0.001f && mx >= 0.001f;
    if (!silent && !crossing)
        level = mn + (mx - mn) * 0.5f;
    const auto brackets = [&](size_t i) {
        return level >= 0.0f ? samples[i] < level && level <= samples[i + 1] : samples[i] > level && level >= samples[i + 1];
    };
    size_t i = 0;
    for (size_t k = static_cast<size_t>(searchStart); k + 1 < samples.size(); ++k)
        if (brackets(k)) {
            i = k;
            break;
        }
    // i is still 0 when the loop found nothing, so the pair has to be tested again before it is
    // used.
    if (!brackets(i))
        return 0.0f;
    // brackets demands one strict inequality, so the divisor is not 0. Values of -0.2 and 0.6 from
    // index 5 on, with level 0, give 5.25.
    return static_cast<float>(i) + (level - samples[i]) / (samples[i + 1] - samples[i]);
}

void Oscilloscope::Resample()
{
    const size_t W = display.size();
    if (W == 0)
        return;
    const double limit = static_cast<double>(periodSamples) + triggerPosition;
    // Indexes before the buffer and at or past the end of the shown period read as 0, which also
    // keeps the neighbours k - 1 and k + 2 within bounds.
    const auto s = [&](int64_t k) {
        return k < 0 || static_cast<double>(k) >= limit || static_cast<size_t>(k) >= samples.size() ? 0.0f : samples[static_cast<size_t>(k)];
    };
    double x = triggerPosition;
    const double step = static_cast<double>(periodSamples) / static_cast<double>(W);
    for (size_t j = 0; j < W; ++j, x += step) {
        const auto k = static_cast<int64_t>(std::floor(x));
        const float t = static_cast<float>(x - static_cast<double>(k));
        const float ym = s(k - 1), y0 = s(k), y1 = s(k + 1), y2 = s(k + 2);
        // Coefficients of a fifth-degree curve that gives y0 at t = 0 and y1 at t = 1, with slopes
        // (y1 - ym) / 2 and (y2 - y0) / 2 there, so adjacent pieces join without a kink.
        const float c1 = (y1 - ym) / 2.0f, c2 = (ym + y1) / 2.0f - y0, c3 = 4.5f * (y1 - y0) - 1.5f * (y2 - ym);
        const float c4 = 2.5f * (y2 - ym) - 7.5f * (y1 - y0), c5 = 3.0f * (y1 - y0) + ym - y2;
        display[j] = y0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))));
    }
}

void Oscilloscope::timerCallback()
{
    // The samples shown at an earlier tick go now, before new ones arrive: the period plus the
    // trigger offset or, if larger, the count of the last pull. With 480, 12 and 1000 that is
    // 1000.
    if (displayed) {
        const auto drop = static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(periodSamples) + static_cast<int64_t>(triggerPosition), newSampleCount));
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(drop, samples.size())));
        displayed = false;
    }
    Pull();
    // This return and the next leave displayed false, so the samples stay and the buffer grows
    // until it is long enough.
    if (static_cast<int64_t>(samples.size()) <= minimumFill)
        return;
    triggerPosition = TriggerSearch();
    if (static_cast<double>(samples.size()) < static_cast<double>(periodSamples) + triggerPosition)
        return;
    if (newSampleCount <= periodSamples || periodSamples <= 0) {
        searchStart = 0;
    } else {
        const double p = periodSamples, n = newSampleCount;
        // Where the same phase will lie once the next tick has dropped n samples: with p = 480, n
        // = 1000 and the trigger at 12.6, three periods on less 1000 is 452.6, so the search
        // starts at 452.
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

bool Oscilloscope::CopyDisplay(std::vector<float>& out) const
{
    std::unique_lock<std::mutex> lock(sharedMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    // On failure out is left untouched, which is what lets the caller keep its last copy.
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
    for (int j = 0; j + 1 < W && static_cast<size_t>(j) < display.size(); ++j)
        trace.lineTo(static_cast<float>(j), static_cast<float>(H - static_cast<int>(static_cast<float>(H) * display[static_cast<size_t>(j)] * zoom)));
    g.setColour(juce::Colour(0xFF21DD98));
    g.strokePath(trace, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// ---- OpenGLOscilloscope ------------------------------------------------------------

void OpenGLOscilloscope::RenderOpenGLContent(juce::Point<int>)
{
    // The render never waits for the message thread: a busy copy keeps the last one.
    CopyDisplay(renderCopy);
}

void OpenGLOscilloscope::PaintSmartComponent(juce::Graphics& g)
{
    // Calls SmartComponent's painting and not Oscilloscope's, so the rate and period texts and the
    // plain trace are not drawn.
    SmartComponent::PaintSmartComponent(g);
    DrawTrace(g, display);
}

void OpenGLOscilloscope::DrawTrace(juce::Graphics& g, const std::vector<float>& values)
{
    const int W = getWidth(), h = getHeight();
    if (W < 3 || values.size() < static_cast<size_t>(W))
        return;
    const float H = static_cast<float>(h / 2);
    const juce::Colour colour(0xFF46FFC6);
    // y grows downwards here: the trace of a value v lies at H - H v zoom.
    const auto y = [&](int i) { return H - H * values[static_cast<size_t>(i)] * zoom; };
    juce::Path line;
    line.startNewSubPath(0.0f, H);
    for (int i = 1; i < W - 1; ++i)
        line.lineTo(static_cast<float>(i), y(i));
    const float e = 3.4f;
    g.setColour(colour.withAlpha(0.2f));
    // Wide and faint first, narrow and opaque last, so the bright core stays on top: 20, 6.8 and
    // 1.5 pixels for H = 100.
    g.strokePath(line, juce::PathStrokeType(0.2f * H));
    g.setColour(colour.withAlpha(0.5f));
    g.strokePath(line, juce::PathStrokeType(2.0f * e));
    g.setColour(colour);
    g.strokePath(line, juce::PathStrokeType(1.5f));
}

} // namespace Norvak::JuceNorvakLib
