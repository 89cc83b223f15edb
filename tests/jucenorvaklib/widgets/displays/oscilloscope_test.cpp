#include "widgets/displays/Oscilloscope.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "ScopeTap.h"

#include "tests/support/widgets/WidgetKit.h"
#include "tests/wrapperlib_gui/GlWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

using namespace Norvak::JuceNorvakLib;
using Norvak::ScopeSource;
using Norvak::ScopeTapRegistry;

namespace {

constexpr int32_t kTap = 700, kFrequencies = 701;

// A scope whose pulls read a clock the test advances.
class ClockedScope : public Oscilloscope {
public:
    using Oscilloscope::Oscilloscope;
    int64_t now = 1'000'000'000;
    void Advance(double seconds) { now += static_cast<int64_t>(seconds * 1e9); }
    size_t PullBufferSize() const { return pullBuffer.size(); }

protected:
    int64_t NowNanoseconds() const override { return now; }
};

struct Scopes : Norvak::test::WidgetKit {
    void SetUp() override
    {
        WidgetKit::SetUp();
        SetFrequencies({0, 0, 0, 0});
    }
    void TearDown() override
    {
        for (const auto handle : handles)
            ScopeTapRegistry::Instance().Unregister(handle);
        WidgetKit::TearDown();
    }
    void SetFrequencies(const std::vector<float>& f)
    {
        // A fresh allocation of exactly the data's size.
        std::vector<uint8_t> bytes(f.size() * 4);
        if (!f.empty())
            std::memcpy(bytes.data(), f.data(), bytes.size());
        parameters.model.data[kFrequencies].swap(bytes);
    }
    void SetHandle(ScopeTapRegistry::Handle handle)
    {
        auto& bytes = parameters.model.data[kTap];
        bytes.resize(sizeof handle);
        std::memcpy(bytes.data(), &handle, sizeof handle);
    }
    std::shared_ptr<ScopeSource> Publish(float rate = 44100.0f)
    {
        auto source = std::make_shared<ScopeSource>(1 << 18, rate);
        handles.push_back(ScopeTapRegistry::Instance().Register(source));
        SetHandle(handles.back());
        return source;
    }
    std::unique_ptr<ClockedScope> Scope(int w = 1000)
    {
        auto scope = std::make_unique<ClockedScope>("scope", &parameters, std::vector<int32_t>{kTap, kFrequencies});
        scope->setSize(w, 200);
        scope->UpdateAfterChildrenLoading();
        return scope;
    }
    // Pushes `seconds` of a sine of `hz`, continuing its phase.
    void Sine(ScopeSource& source, double hz, double seconds, float amplitude = 0.8f)
    {
        const auto n = static_cast<size_t>(seconds * source.SampleRate() + 0.5);
        std::vector<float> block(n);
        for (auto& v : block)
            v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(sampleIndex++) / source.SampleRate()));
        ASSERT_EQ(source.Push(block.data(), n), n);
    }
    std::vector<ScopeTapRegistry::Handle> handles;
    int64_t sampleIndex = 0;
};

} // namespace

TEST_F(Scopes, TriggerLevels)
{
    auto scope = Scope();
    const struct {
        std::vector<float> samples;
        float trigger;
    } cases[] = {
        {{0.0f, 0.0005f, 0.0002f, 0.0001f}, 0.0f}, // silence: level 0 (not the midpoint), never crossed
        {{0.2f, 0.4f, 0.6f, 0.8f, 0.6f, 0.4f}, 1.5f}, // above 0: rising through the middle, 0.5
        {{-0.2f, -0.4f, -0.6f, -0.8f, -0.6f}, 1.5f}, // below 0: falling through -0.5
        {{-0.5f, -0.1f, 0.3f, 0.7f}, 1.25f}, // crossing zero
        {{0.9f, 0.7f, 0.5f, 0.3f}, 0.0f}, // no rising crossing: the trace starts at 0
    };
    for (const auto& c : cases) {
        scope->samples = c.samples;
        EXPECT_FLOAT_EQ(scope->TriggerSearch(), c.trigger) << c.samples.front();
    }
}

TEST_F(Scopes, PeriodFromTheFrequencies)
{
    auto scope = Scope();
    EXPECT_EQ(scope->periodSamples, 882); // 20 ms at 44.1 kHz
    const struct {
        std::vector<float> frequencies;
        float period;
    } cases[] = {
        {{440, 0, 0, 0}, 1.0f / 440},
        {{0, -3, 0, 0}, 1.0f / 440}, // nothing positive: the period stays
        {{220, 440, 0, 0}, 1.0f / 440}, // a period that is a multiple of another goes
        {{10, 0, 0, 0}, 0.08f}, // cut to 80 ms
    };
    for (const auto& c : cases) {
        scope->frequencies = c.frequencies;
        scope->ComputePeriod();
        EXPECT_FLOAT_EQ(scope->period, c.period) << c.frequencies.front();
    }
    EXPECT_EQ(scope->periodSamples, static_cast<int32_t>(std::floor(0.08f * 44100.0f)));
    // Only the frequencies the data holds are read: one value here, of four slots.
    SetFrequencies({440});
    parameters.model.Change(kFrequencies, 0.0f);
    EXPECT_EQ(scope->frequencies, (std::vector<float>{440, 0, 0, 0}));
}

// The tap parameter carries a registry handle; an unknown one finds no tap, and the
// scope draws nothing but its captions.
TEST_F(Scopes, UnknownHandleMeansNoTap)
{
    auto scope = Scope();
    SetHandle(987654321);
    scope->UpdateViewFromModel(kTap);
    EXPECT_FALSE(scope->HasTap());
    EXPECT_FALSE(scope->isTimerRunning());
    SetHandle(0);
    scope->UpdateViewFromModel(kTap);
    EXPECT_FALSE(scope->HasTap());
    scope->Advance(0.1);
    scope->timerCallback();
    EXPECT_TRUE(scope->samples.empty());
    EXPECT_EQ(scope->display, std::vector<float>(1000, 0.0f));
}

// A 440 Hz sine gives a standing picture: one period from a rising zero crossing,
// the same from one frame to the next.
TEST_F(Scopes, SineStandsStill)
{
    SetFrequencies({440, 0, 0, 0});
    auto source = Publish();
    auto scope = Scope();
    scope->UpdateViewFromModel(kTap);
    scope->UpdateViewFromModel(kFrequencies);
    ASSERT_TRUE(scope->HasTap());
    EXPECT_TRUE(scope->isTimerRunning());
    std::vector<std::vector<float>> frames;
    for (int tick = 0; tick < 12; ++tick) {
        Sine(*source, 440, 0.02);
        scope->Advance(0.02);
        scope->timerCallback();
        if (scope->displayed)
            frames.push_back(scope->display);
    }
    ASSERT_GE(frames.size(), 3u);
    const auto& a = frames[frames.size() - 2];
    const auto& b = frames.back();
    float largest = 0, difference = 0;
    for (size_t j = 0; j < a.size(); ++j) {
        largest = std::max(largest, b[j]);
        difference = std::max(difference, std::abs(a[j] - b[j]));
    }
    EXPECT_LT(difference, 0.01f);
    EXPECT_NEAR(largest, 0.8f, 0.01f);
    EXPECT_NEAR(b[0], 0.0f, 0.02f); // starts on the rising crossing
    EXPECT_NEAR(b[250], 0.8f, 0.02f); // a quarter period later, the crest
    // The trace crosses the crest row a quarter of the way along.
    const juce::Image shot = Snapshot(*scope, 1.0f, "oscilloscope");
    int green = 0;
    for (int y = 15; y <= 25; ++y)
        green = std::max(green, static_cast<int>(shot.getPixelAt(250, y).getGreen()));
    EXPECT_GT(green, 150);
    std::vector<float> copy;
    EXPECT_TRUE(scope->CopyDisplay(copy));
    EXPECT_EQ(copy, b);
}

// Time between pulls is measured in 64 bits: three seconds do not wrap.
TEST_F(Scopes, LongPauseStillPulls)
{
    auto source = Publish();
    auto scope = Scope();
    scope->UpdateViewFromModel(kTap);
    Sine(*source, 100, 0.05);
    scope->Advance(3.0);
    scope->Pull();
    EXPECT_EQ(scope->samples.size(), 2205u);
}

// Hours between two pulls read what the tap holds, no more: the pull buffer stays
// within the tap's capacity (a day's worth of samples was allocated before).
TEST_F(Scopes, PauseOfHoursReadsNoMoreThanTheTapHolds)
{
    auto source = Publish(1000.0f);
    auto scope = Scope();
    scope->UpdateViewFromModel(kTap);
    Sine(*source, 10, 0.5);
    scope->Advance(24 * 3600.0);
    scope->Pull();
    EXPECT_LE(scope->PullBufferSize(), source->Capacity());
    EXPECT_EQ(scope->samples.size(), 500u);
}

// The audio side publishes from its own thread while the message thread draws.
TEST_F(Scopes, PublisherThread)
{
    SetFrequencies({220, 0, 0, 0});
    auto source = Publish();
    auto scope = Scope(300);
    scope->UpdateViewFromModel(kTap);
    scope->UpdateViewFromModel(kFrequencies);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> pushed{0};
    std::thread publisher([&] {
        std::vector<float> block(64);
        int64_t i = 0;
        while (!stop.load()) {
            for (auto& v : block)
                v = static_cast<float>(std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i++) / 44100.0));
            pushed += static_cast<int64_t>(source->Push(block.data(), block.size()));
            std::this_thread::yield();
        }
    });
    for (int tick = 0; tick < 50; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        scope->Advance(0.02);
        scope->timerCallback();
    }
    stop = true;
    publisher.join();
    EXPECT_GT(pushed.load(), 0);
    for (const float v : scope->display)
        EXPECT_LE(std::abs(v), 1.5f);
}

namespace {

// How lit a pixel is in the trace's colour, over black.
float Lit(juce::Colour c) { return c.getGreen() * c.getFloatAlpha(); }

// Whether each column of `image` (a scope of the full height, showing one period of
// a sine of `amplitude` starting on its rising crossing) is brightest within 3 rows
// of the curve and dark farther than 12 rows from it.
::testing::AssertionResult TraceOnSine(const juce::Image& image, float amplitude)
{
    const int w = image.getWidth(), h = image.getHeight(), half = h / 2;
    for (int x = 8; x < w - 8; x += 4) {
        const float curve = static_cast<float>(half) - half * amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * x / w));
        int brightest = 0;
        for (int y = 1; y < h; ++y)
            if (Lit(image.getPixelAt(x, y)) > Lit(image.getPixelAt(x, brightest)))
                brightest = y;
        if (Lit(image.getPixelAt(x, brightest)) < 150 || std::abs(static_cast<float>(brightest) - curve) > 3)
            return ::testing::AssertionFailure() << "column " << x << ": brightest row " << brightest << " ("
                                                 << Lit(image.getPixelAt(x, brightest)) << "), the curve at " << curve;
        for (int y = 0; y < h; ++y)
            if (std::abs(static_cast<float>(y) - curve) > 12 && Lit(image.getPixelAt(x, y)) > 60)
                return ::testing::AssertionFailure() << "column " << x << ": row " << y << " lit, the curve at " << curve;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// The glowing scope as the GUI XML builds it, fed a 440 Hz sine through its tap:
// without OpenGL its paint draws the trace; with a context attached the OpenGL pass
// draws it from its copy of the display and the paint leaves it out.
TEST_F(Scopes, GlowingTraceDrawnByOpenGLOrInSoftware)
{
    constexpr int w = 240, h = 100;
    SetFrequencies({440, 0, 0, 0});
    auto source = Publish();
    Sine(*source, 440, 0.5);
    auto* scope = dynamic_cast<OpenGLOscilloscope*>(
        Build("<opengl_oscilloscope title='W' x='0' y='0' w='240' h='100'><multiple_params param='700'/>"
              "<multiple_params param='701'/></opengl_oscilloscope>",
            w, h));
    ASSERT_NE(scope, nullptr) << error;
    scope->UpdateViewFromModel(-1);
    ASSERT_TRUE(scope->HasTap());
    // Ticked by hand from here: the pictures below show one frame.
    scope->stopTimer();
    for (int tick = 0; tick < 20 && !scope->displayed; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        scope->timerCallback();
    }
    ASSERT_TRUE(scope->displayed);
    EXPECT_TRUE(scope->HasOpenGLContent());
    EXPECT_FALSE(scope->DrawnByOpenGL());
    EXPECT_TRUE(TraceOnSine(Snapshot(*scope, 1.0f, "opengl_oscilloscope_software"), 0.8f));

    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display: the OpenGL trace needs a window for its context";
    Norvak::test::GlWindow gl(w, h);
    OpenGLRenderHelper helper;
    helper.SetTarget(root.get());
    helper.SetContext(&gl.context);
    root->SetOpenGLRenderHelper(&helper);
    scope->SetOpenGLRenderHelper(&helper);
    EXPECT_TRUE(scope->DrawnByOpenGL());
    juce::Image gpu(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    gpu.clear(gpu.getBounds(), juce::Colours::black);
    bool drawn = false;
    const bool ran = gl.Run([&] {
        drawn = RenderOpenGLToImage(*scope, gpu, scope->getLocalBounds());
        root->OpenGLContextClosing();
        helper.ReleaseShaders();
    });
    const juce::Image painted = Snapshot(*scope, 1.0f, "opengl_oscilloscope_painted");
    scope->SetOpenGLRenderHelper(nullptr);
    root->SetOpenGLRenderHelper(nullptr);
    helper.SetContext(nullptr);
    if (!ran)
        GTEST_SKIP() << "no OpenGL context could be had on this display: the OpenGL trace was not checked";
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(TraceOnSine(gpu, 0.8f));
    float brightest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            brightest = std::max(brightest, Lit(painted.getPixelAt(x, y)));
    EXPECT_LT(brightest, 10.0f); // the paint left the trace to the OpenGL pass
}
