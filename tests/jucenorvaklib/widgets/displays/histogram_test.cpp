/*
 * Drives a histogram of eight bars with synthetic mouse events, named spectra and hand-made timer
 * ticks. Results are read on both sides: the parameters in the model that the bars are bound to,
 * and the widget's own values. Within a test the steps build on each other, as each tool works on
 * the bars the previous one left.
 */
#include "widgets/displays/Histogram.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;

namespace {

struct Histograms : Norvak::test::WidgetKit {
    // Eight bars over 80 x 100 pixels, bound to parameters 800 to 807.
    Histogram* Bars(const std::string& extra = {})
    {
        std::string xml = "<histogram title='W' x='0' y='0' w='80' h='100' bars-count='8' bg-color='0xFF000000' fg-color='0xFFFFFFFF' " + extra + ">";
        for (int i = 0; i < 8; ++i)
            xml += "<multiple_params param='" + std::to_string(800 + i) + "'/>";
        auto* h = dynamic_cast<Histogram*>(Build(xml + "</histogram>", 80, 100));
        // ASSERT_NE cannot be used in a function that returns a value, so a failed build still
        // returns null and the callers must check it.
        EXPECT_NE(h, nullptr) << error;
        parameters.model.calls.clear();
        return h;
    }
    float Value(int bar) { return parameters.model.values[800 + bar]; }
};

} // namespace

TEST_F(Histograms, PositionsAndTools)
{
    Histogram* h = Bars();
    ASSERT_NE(h, nullptr);
    // Bars are 10 pixels wide, so x = 80 would be bar 8 and is cut to 7; the value is 1 - 50 /
    // 100.
    EXPECT_EQ(h->Position(80, 50), std::make_pair(7, 0.5f)); // the right edge: the last bar
    EXPECT_EQ(h->Position(-4, -10), std::make_pair(0, 1.0f)); // above: 1
    EXPECT_EQ(h->Position(15, 130).second, 0.0f); // below: 0
    // Draw.
    h->mouseDown(MouseAt(*h, 25, 25));
    h->mouseUp(MouseAt(*h, 25, 25));
    // x = 25 falls in bar 2, and y = 25 is a quarter down from the top.
    EXPECT_FLOAT_EQ(Value(2), 0.75f);
    // A line over odd harmonics only: restriction 1 locks the even ones.
    h->SwitchRestriction(1);
    h->SwitchTool(Histogram::kLine);
    h->mouseDown(MouseAt(*h, 5, 100));
    h->mouseDrag(MouseAt(*h, 65, 30));
    h->mouseUp(MouseAt(*h, 65, 30));
    EXPECT_FLOAT_EQ(Value(0), 0.0f);
    EXPECT_FLOAT_EQ(Value(1), 0.0f); // harmonic 2: locked
    // The line runs from bar 0 at 0 to bar 6 at 0.7, so bar 2 lies 2/6 of the way and loses its
    // 0.75.
    EXPECT_FLOAT_EQ(Value(2), 0.7f * 2 / 6);
    EXPECT_FLOAT_EQ(Value(3), 0.0f); // harmonic 4: locked
    EXPECT_FLOAT_EQ(Value(6), 0.7f);
    // Scale, chosen by the alt key: bars at rest stay there.
    h->SwitchRestriction(0);
    h->SwitchTool(Histogram::kByModifiers);
    const juce::ModifierKeys alt(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    h->mouseDown(MouseAt(*h, 40, 50, alt));
    h->mouseDrag(MouseAt(*h, 40, 40, alt));
    h->mouseUp(MouseAt(*h, 40, 40, alt));
    // Dragging up 10 of 100 pixels adds 0.1 to a factor of 1. The press was on bar 4, yet bar 6 is
    // scaled too.
    EXPECT_FLOAT_EQ(Value(6), 0.7f * 1.1f);
    EXPECT_FLOAT_EQ(Value(0), 0.0f);
    EXPECT_FLOAT_EQ(h->values[1], 0.0f);
}

TEST_F(Histograms, SignedSpectraAndAnimation)
{
    Histogram* h = Bars("signed='1'");
    ASSERT_NE(h, nullptr);
    EXPECT_FLOAT_EQ(h->values[0], 0.5f); // the rest value of a signed histogram
    const juce::Image rest = Snapshot(*h, 1.0f, "histogram-signed");
    EXPECT_EQ(rest.getPixelAt(40, 50).getARGB(), 0xFFFFFFFFu); // the base line in the middle
    h->LoadSpectrum("SawtoothHarmonics");
    // Bar 3 is harmonic 4, which has amplitude 1/4 in a sawtooth.
    EXPECT_FLOAT_EQ(Value(3), 0.25f);
    h->LoadSpectrum("Reset");
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(Value(i), 0.0f);
    h->LoadSpectrum("SquareHarmonics");
    int triggered = 0;
    h->animationTriggered.connect([&] { ++triggered; });
    h->Animate();
    h->Animate(); // ignored while running
    EXPECT_EQ(triggered, 1);
    // The ticks are made by hand; the limit of 12 keeps an animation that never stops from hanging
    // the test.
    for (int tick = 0; tick < 12 && h->isTimerRunning(); ++tick)
        h->timerCallback();
    EXPECT_FALSE(h->isTimerRunning());
    // The animation ends on the loaded spectrum: harmonic 3 of a square wave is 1/3.
    EXPECT_FLOAT_EQ(h->values[2], 1.0f / 3);

    EXPECT_TRUE(FailsWith("<histogram title='W' x='0' y='0' w='9' h='9' bars-count='3' param='800'/>",
        "Histogram: The number of bars is different from the number of parameters"));
}
