#include "widgets/displays/VuMeter.h"

#include "Skin/NorvakImageManager.h"

#include "tests/support/TempDir.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;

namespace {

struct Meters : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    VuMeter* Meter(const std::string& attributes, int w = 20, int h = 100)
    {
        auto* m = dynamic_cast<VuMeter*>(Build("<vumeter title='W' param='5' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' " + attributes + "/>", w, h));
        EXPECT_NE(m, nullptr) << error;
        return m;
    }
    static juce::Colour FrameColour(int frame)
    {
        return juce::Colour::fromHSV(static_cast<float>(frame) / 13.0f, 1.0f, 1.0f, 1.0f);
    }
    // A strip of stacked 20 x 10 frames, each in its own colour.
    void WriteStrip(const std::string& relative, int frames)
    {
        WriteScratchPng(relative, Norvak::test::FrameStrip(frames, 20, 10, FrameColour));
    }
};

} // namespace

TEST(VuScale, DecibelPoints)
{
    const struct {
        double db;
        float position;
    } points[] = {{0, 1.0f}, {-6, 0.85f}, {-20, 0.5f}, {-30, 0.3f}, {-40, 0.15f}, {-50, 0.075f}, {-60, 0.05f}, {-71, 0.0f}};
    for (const auto& p : points)
        EXPECT_NEAR(VuMeter::VuScale(static_cast<float>(std::pow(10.0, p.db / 20))), p.position, 2e-3f) << p.db << " dB";
    EXPECT_EQ(VuMeter::VuScale(0.0003f), 0.0f);
}

TEST_F(Meters, FallsBackToZeroOrHoldsThePeak)
{
    VuMeter* m = Meter("");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->goBackToZero);
    EXPECT_EQ(m->fallTicks, 10);
    EXPECT_TRUE(m->isTimerRunning());
    parameters.model.values[5] = 1.0f;
    m->UpdateViewFromModel(5);
    EXPECT_NEAR(m->level, 0.9f, 1e-6f);
    parameters.model.values[5] = 0.0f;
    int ticks = 1;
    while (m->level > 0.0f && ticks < 50) {
        m->Tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 10); // 400 ms at 40 ms a tick
    EXPECT_EQ(m->counter, -1);

    // "show-peak" present switches the fall back off, whatever its value.
    VuMeter* held = Meter("show-peak='0'");
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->goBackToZero);
    EXPECT_TRUE(FailsWith("<vumeter title='W' param='5' x='0' y='0' w='9' h='9' show-peak='1' go-back-to-zero='1'/>",
        "vumeter: go-back-to-zero and show-peak are exclusive."));
    VuMeter* peak = Meter("show-peak='1' go-back-to-zero='0' time-show-peak='120' time-to-zero='200'");
    ASSERT_NE(peak, nullptr);
    parameters.model.values[5] = 1.0f;
    peak->UpdateViewFromModel(5);
    EXPECT_FLOAT_EQ(peak->peak, 1.0f);
    parameters.model.values[5] = 0.0f;
    peak->UpdateViewFromModel(5);
    EXPECT_FLOAT_EQ(peak->peak, 1.0f); // held
    EXPECT_FLOAT_EQ(peak->level, 0.0f);
    peak->Tick();
    EXPECT_NEAR(peak->peak, 0.8f, 1e-6f); // then falling toward the bar
    for (int i = 0; i < 5; ++i)
        peak->Tick();
    EXPECT_NEAR(peak->peak, 0.0f, 1e-6f);
}

// The meter's whole numbers (times, widths, frame counts) are refused with the
// attribute named when no int holds them or they are no number at all, as the
// stored GUI elements give them.
TEST_F(Meters, NumbersNoIntHoldsAreRefused)
{
    EXPECT_TRUE(StoredFailsWith("gui-vumeter-scale-width-below-int.xml",
        "attribute scale-width is not a whole number in range: 0-9999999999"));
    EXPECT_TRUE(StoredFailsWith("gui-vumeter-time-to-zero-nan.xml", "attribute time-to-zero is not a whole number in range: 0/0"));
    for (const char* attribute : {"time-to-zero", "time-show-peak", "scale-width", "image-nb"})
        for (const char* value : {"-1/0", "3000000000", "-2147483649"}) {
            const std::string given = std::string(attribute) == "time-show-peak" ? "show-peak='1' " : "";
            EXPECT_TRUE(FailsWith("<vumeter title='W' param='5' x='0' y='0' w='20' h='100' " +
                    given + attribute + "='" + value + "'/>",
                std::string("attribute ") + attribute + " is not a whole number in range: " + value))
                << attribute << "=" << value;
        }
}

// A meter's timer runs only while the meter moves or holds its peak: at rest it
// stops, a new level starts it again, a value that changes nothing leaves it
// asleep, and a level that falls back runs it until the bar and the peak are down.
TEST_F(Meters, TimerRunsOnlyWhileTheMeterMoves)
{
    for (const char* attributes : {"", "show-peak='1' go-back-to-zero='0' time-show-peak='120' time-to-zero='200'"}) {
        SCOPED_TRACE(attributes);
        VuMeter* m = Meter(attributes);
        ASSERT_NE(m, nullptr);
        parameters.model.values[5] = 0.0f;
        m->timerCallback();
        EXPECT_FALSE(m->isTimerRunning()) << "silent from the start";
        m->UpdateViewFromModel(5);
        EXPECT_FALSE(m->isTimerRunning()) << "woken by the same silence";
        parameters.model.values[5] = 1.0f;
        m->UpdateViewFromModel(5);
        EXPECT_TRUE(m->isTimerRunning());
        parameters.model.values[5] = 0.0f;
        m->UpdateViewFromModel(5);
        int ticks = 0;
        for (; m->isTimerRunning() && ticks < 100; ++ticks)
            m->timerCallback();
        EXPECT_LE(ticks, 12) << "400 ms of fall at 40 ms a tick, then one tick at rest";
        EXPECT_EQ(m->level, 0.0f);
        EXPECT_EQ(m->peak, 0.0f);
    }
}

// A reduction meter reads a gain as what it takes off: at 0.5 (-6 dB) the bar hangs
// 15 % of the way down from the top (or in from the right end); at 1 nothing is lit.
TEST_F(Meters, ReductionHangsFromTheTop)
{
    parameters.model.values[5] = 0.5f;
    VuMeter* down = Meter("go-back-to-zero='0' reduction='1' bg-color='0xFFFF0000'");
    ASSERT_NE(down, nullptr);
    down->UpdateViewFromModel(5);
    EXPECT_NEAR(down->level, 0.15f, 2e-3f);
    const juce::Image tall = Snapshot(*down, 1.0f, "vumeter_reduction");
    EXPECT_TRUE(ColourNear(MeanColour(tall, {0, 0, 20, 14}), juce::Colours::red));
    EXPECT_EQ(MeanColour(tall, {0, 16, 20, 84}).getAlpha(), 0);
    parameters.model.values[5] = 1.0f;
    down->UpdateViewFromModel(5);
    EXPECT_EQ(down->level, 0.0f);

    parameters.model.values[5] = 0.5f;
    VuMeter* across = Meter("go-back-to-zero='0' reduction='1' horizontal='1' bg-color='0xFFFF0000'", 100, 20);
    ASSERT_NE(across, nullptr);
    across->UpdateViewFromModel(5);
    const juce::Image wide = Snapshot(*across, 1.0f, "vumeter_reduction_h");
    EXPECT_TRUE(ColourNear(MeanColour(wide, {86, 0, 14, 20}), juce::Colours::red));
    EXPECT_EQ(MeanColour(wide, {0, 0, 84, 20}).getAlpha(), 0);
}

// At 0.1 (-20 dB) the bar lights half the height; a strip shows the frame of the level.
TEST_F(Meters, LightsTheLevel)
{
    parameters.model.values[5] = 0.1f;
    VuMeter* m = Meter("go-back-to-zero='0' bg-color='0xFFFF0000'");
    ASSERT_NE(m, nullptr);
    m->UpdateViewFromModel(5);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*m, scale, "vumeter");
        EXPECT_TRUE(ColourNear(MeanColour(shot, juce::Rectangle<int>(0, 51, 20, 48) * scale), juce::Colours::red));
        EXPECT_EQ(MeanColour(shot, juce::Rectangle<int>(0, 0, 20, 49) * scale).getAlpha(), 0);
    }
    EXPECT_TRUE(FailsWith("<vumeter title='W' param='5' x='0' y='0' w='9' h='9' fg-image='img/none.png'/>",
        "Can't find image img/none.png for vumeter W"));

    WriteStrip("img/meter.png", 12);
    for (const auto& [value, frame] : {std::pair{1.0f, 12}, std::pair{0.2f, 8}, std::pair{0.0f, 1}}) {
        parameters.model.values[5] = value;
        VuMeter* strip = Meter("go-back-to-zero='0' fg-image='img/meter.png' image-nb='12'", 20, 10);
        ASSERT_NE(strip, nullptr) << error;
        strip->UpdateViewFromModel(5);
        strip->Tick(); // the frame follows the level a tick later
        EXPECT_EQ(strip->currentFrame, frame) << value;
        const juce::Image shot = Snapshot(*strip, 1.0f, "vumeter_strip_" + std::to_string(frame));
        EXPECT_TRUE(ColourNear(MeanColour(shot, {2, 2, 16, 6}), FrameColour(frame))) << value;
        // Without a "peak-image" the peak image is the strip's last frame.
        ASSERT_NE(strip->GetImage("peak-image"), nullptr);
        EXPECT_TRUE(ColourNear(strip->GetImage("peak-image")->getPixelAt(5, 5), FrameColour(12)));
    }
}

// A strip meter whose "peak-image" is a strip of one frame fewer shows the peak as
// that frame's segment, once the bar has fallen below it. The segments lie along
// the meter in the length of their images, the highest at the top, each overlapping
// the one before by "peak-image-overlap" pixels: 30, 20 and 10 pixels overlapping by
// 5 make 50, so frame 3 covers the top 60 % and frame 1 the bottom 20 %.
TEST_F(Meters, ShowsThePeakAsASegmentOfItsPeakStrip)
{
    WriteStrip("img/meter.png", 4);
    const juce::Colour segmentColours[] = {juce::Colours::white, juce::Colours::grey, juce::Colours::black};
    for (int k = 1; k <= 3; ++k) {
        juce::Image segment(juce::Image::ARGB, 20, 10 * k, true);
        segment.clear(segment.getBounds(), segmentColours[k - 1]);
        WriteScratchPng("img/peak" + std::to_string(k) + ".png", segment);
    }
    const struct {
        float value; // the peak's value
        int frame; // the segment shown
        juce::Rectangle<int> inside, outside; // of the segment, in the 20 x 100 meter
    } cases[] = {
        {1.0f, 3, {2, 2, 16, 55}, {2, 64, 16, 32}},
        {0.025f, 1, {2, 82, 16, 16}, {2, 2, 16, 74}},
    };
    for (const auto& c : cases) {
        parameters.model.values[5] = 0.0f;
        VuMeter* m = Meter("show-peak='1' go-back-to-zero='0' fg-image='img/meter.png' image-nb='4' "
                           "peak-image='img/peak.png' peak-image-overlap='5'");
        ASSERT_NE(m, nullptr) << error;
        ASSERT_EQ(m->peakSegments.size(), 3u);
        const std::pair<float, float> places[] = {{0.8f, 0.2f}, {0.5f, 0.4f}, {0.0f, 0.6f}};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(m->peakSegments[k].offset, places[k].first) << k;
            EXPECT_FLOAT_EQ(m->peakSegments[k].size, places[k].second) << k;
        }
        parameters.model.values[5] = c.value;
        m->UpdateViewFromModel(5);
        parameters.model.values[5] = 0.0f;
        m->UpdateViewFromModel(5);
        m->Tick(); // the bar is down, the peak held
        ASSERT_EQ(m->peakFrame, c.frame - 1) << c.value;
        const juce::Image shot = Snapshot(*m, 1.0f, "vumeter_peak_segment_" + std::to_string(c.frame));
        EXPECT_TRUE(ColourNear(MeanColour(shot, c.inside), segmentColours[c.frame - 1])) << c.value;
        EXPECT_TRUE(ColourNear(MeanColour(shot, c.outside), FrameColour(1))) << c.value;
    }
    // Neither a peak image nor a strip of it: refused.
    EXPECT_TRUE(FailsWith("<vumeter title='W' param='5' x='0' y='0' w='20' h='100' show-peak='1' "
                          "fg-image='img/meter.png' image-nb='4' peak-image='img/none.png'/>",
        "Can't find image img/none.png for vumeter W"));
}
