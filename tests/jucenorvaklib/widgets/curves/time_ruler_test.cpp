#include "widgets/curves/TimeRuler.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using Norvak::test::kLeft;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

struct TimeRulers : Norvak::test::WidgetKit {
    TimeRuler* Ruler(const std::string& attributes = "zoom_reset='1'")
    {
        auto* r = dynamic_cast<TimeRuler*>(
            Build("<timeruler title='W' x='0' y='0' w='400' h='40' max_time='40' ruler_height='20' fg-color='0xFFFFFFFF' " +
                    attributes + "/>",
                400, 100));
        EXPECT_NE(r, nullptr) << error;
        return r;
    }
    static std::string Describe(const std::vector<TimeRuler::Tick>& ticks)
    {
        std::string out;
        for (const auto& t : ticks)
            out += std::to_string(t.x) + (t.label.empty() ? "" : ":" + t.label) + " ";
        return out;
    }
};

struct ZoomRecorder : Slots {
    explicit ZoomRecorder(Signals* source)
    {
        RegisterSlot<void(double, double)>("zoom", [this](double v, double o) { pairs.emplace_back(v, o); });
        SignalConnector(source, this).Connect(TimeRuler::SIGNAL_ZOOM_CHANGED, "zoom");
    }
    std::vector<std::pair<double, double>> pairs;
};

} // namespace

TEST_F(TimeRulers, TicksAndLabelsAtThreeZooms)
{
    TimeRuler* r = Ruler();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Band(), 20);
    // 10 pixels a second and a 60-pixel label: labels every 10 s, ticks between every 5 s.
    EXPECT_EQ(Describe(r->Ticks(0, 400, 60, 10)), "0:0 50 100:10 150 200:20 250 300:30 350 400:40 ");
    // Twice as wide: a label every 5 s, up to the major step past the drawn area.
    r->ApplyZoom(2.0f);
    EXPECT_EQ(r->getWidth(), 800);
    EXPECT_EQ(Describe(r->Ticks(0, 400, 60, 10)), "0:0 100:5 200:10 300:15 400:20 500:25 600:30 ");
    // Eight times: labels each second, ticks each half second, only where drawn.
    r->ApplyZoom(4.0f);
    EXPECT_EQ(Describe(r->Ticks(0, 400, 60, 10)), "0:0 40 80:1 120 160:2 200 240:3 280 320:4 360 400:5 440 480:6 ");
    const struct {
        float t;
        const char* text;
    } labels[] = {{2.5f, "2.50"}, {0.125f, "0.125"}, {3, "3"}};
    for (const auto& l : labels)
        EXPECT_EQ(TimeRuler::Label(l.t), l.text);
    const juce::Image shot = Snapshot(*r, 1.0f, "timeruler");
    EXPECT_GT(Norvak::test::MeanColour(shot, {0, 0, 1, 5}).getBrightness(), 0.9f);

    EXPECT_TRUE(FailsWith("<timeruler title='W' x='0' y='0' w='400' h='40' ruler_height='20'/>",
        "Time Ruler - undefined max time value"));
    EXPECT_TRUE(FailsWith("<timeruler title='W' x='0' y='0' w='400' h='40' max_time='4'/>",
        "Time Ruler - undefined ruler height"));
    EXPECT_TRUE(FailsWith("<timeruler title='W' x='0' y='0' w='400' h='40' max_time='4' ruler_height='20' "
                          "max-zoom-factor='4' min-time-interval='1'/>",
        "TimeRuler 'W': max-zoom-factor and min-time-interval are mutually exclusive."));
}

// A span that is no finite number cannot be cut to the ticks' pixels or the zoom
// limit: the stored rulers are refused, as is one whose span is negative.
TEST_F(TimeRulers, SpanThatIsNoFiniteNumberIsRefused)
{
    EXPECT_TRUE(StoredFailsWith("gui-timeruler-max-time-minus-inf.xml", "Unknown character in expression -inf"));
    EXPECT_TRUE(StoredFailsWith("gui-timeruler-max-time-nan.xml", "Unknown character in expression nan"));
    EXPECT_TRUE(FailsWith("<timeruler title='W' x='0' y='0' w='200' h='40' max_time='0-4' ruler_height='10' "
                          "min-time-interval='1'/>",
        "attribute max_time is not a number in range: 0-4"));
}

// However large the zoom limit, the ruler stays narrower than 2^24 pixels.
TEST_F(TimeRulers, ZoomIsLimitedToWhatTheWidthCanHold)
{
    for (const char* attributes : {"max-zoom-factor='100000000'", "min-time-interval='0.0000000001'"}) {
        TimeRuler* r = Ruler(attributes);
        ASSERT_NE(r, nullptr);
        r->ApplyZoom(1e9f);
        EXPECT_GT(r->getWidth(), 400) << attributes;
        EXPECT_LE(r->getWidth(), TimeRuler::kMaxWidth) << attributes;
        EXPECT_EQ(r->getX(), 0);
    }
    TimeRuler* r = Ruler("max-zoom-factor='4'");
    r->ApplyZoom(10.0f);
    EXPECT_EQ(r->getWidth(), 1600);
}

TEST_F(TimeRulers, DragsZoomAndScrollAndAnotherRulerFollows)
{
    TimeRuler* r = Ruler();
    ASSERT_NE(r, nullptr);
    ZoomRecorder recorder(r);
    Show();
    // Inside the dead zone (half the band) only the state is told.
    Inject(200, 5, kLeft, 1000);
    Inject(200, 12, kLeft);
    EXPECT_EQ(r->zoom, 1.0f);
    ASSERT_EQ(recorder.pairs.size(), 1u);
    // Past it the first step zooms by nothing, then 1 % a pixel around the press.
    Inject(200, 17, kLeft);
    Inject(200, 27, kLeft);
    EXPECT_FLOAT_EQ(r->zoom, 1.1f);
    EXPECT_EQ(r->getWidth(), 440);
    EXPECT_EQ(r->getX(), -20);
    // Sideways it scrolls, never past the start.
    Inject(210, 27, kLeft);
    EXPECT_EQ(r->getX(), -10);
    Inject(260, 28, kLeft);
    EXPECT_EQ(r->getX(), 0);
    Inject(230, 28, kLeft);
    EXPECT_EQ(r->getX(), -30);
    Inject(230, 28, {});
    ASSERT_FALSE(recorder.pairs.empty());
    const auto [visible, offset] = recorder.pairs.back();
    EXPECT_NEAR(visible, 1 / 1.1, 1e-6);
    EXPECT_NEAR(offset, 30.0 / 440.0, 1e-6);

    // A second ruler given the pair shows the same.
    TimeRuler other("Other", 40, 20, 1);
    other.setBounds(0, 50, 400, 40);
    other.UpdateAfterChildrenLoading();
    Signals source;
    SignalDoubleDouble newZoom;
    source.RegisterSignal("z", &newZoom);
    ASSERT_TRUE(SignalConnector(&source, &other).Connect("z", TimeRuler::SLOT_NEW_ZOOM));
    newZoom(visible, offset);
    EXPECT_EQ(other.getWidth(), 440);
    EXPECT_NEAR(other.getX(), -30, 1);

    // A press below the band does nothing; a double click resets the zoom.
    Inject(200, 30, kLeft, 1000);
    Inject(200, 38, kLeft);
    EXPECT_EQ(r->getX(), -30);
    Inject(200, 38, {});
    Inject(100, 5, kLeft, 1000);
    Inject(100, 5, {});
    Inject(100, 5, kLeft);
    Inject(100, 5, {});
    EXPECT_EQ(r->zoom, 1.0f);
    EXPECT_EQ(r->getWidth(), 400);
    EXPECT_EQ(recorder.pairs.back(), (std::pair<double, double>{1.0, 0.0}));
}
