/*
 * Checks the sample values of each wave shape and then the widget that draws them. The first test
 * calls the static value function directly; the second sends shape and phase through the model and
 * looks for the curve and the axis in a snapshot.
 */
#include "widgets/displays/WaveformDisplay.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Norvak::JuceNorvakLib;

TEST(WaveformShapes, OnePeriodAtFourColumns)
{
    using V = std::vector<float>;
    // Four columns sample the period at 0, 1/4, 1/2 and 3/4. Clearing centered shifts a shape by
    // half a period, two columns here. For the rising saw this is not the same as negating it,
    // which would give 0, -0.5, 1, 0.5, the falling saw.
    const struct {
        int shape;
        bool centered;
        V values;
    } cases[] = {
        {WaveformDisplay::kSine, true, {0, 1, 0, -1}},
        {WaveformDisplay::kSine, false, {0, -1, 0, 1}}, // inverted
        {WaveformDisplay::kTriangle, true, {-1, 0, 1, 0}},
        {WaveformDisplay::kTriangle, false, {1, 0, -1, 0}}, // half a period later
        {WaveformDisplay::kRisingSaw, true, {0, 0.5f, -1, -0.5f}},
        {WaveformDisplay::kRisingSaw, false, {-1, -0.5f, 0, 0.5f}},
        {WaveformDisplay::kFallingSaw, true, {0, -0.5f, 1, 0.5f}},
        {WaveformDisplay::kSquare, true, {1, 1, -1, -1}},
        {WaveformDisplay::kSquare, false, {-1, -1, 1, 1}},
        {5, true, {}},
    };
    for (const auto& c : cases) {
        const V got = WaveformDisplay::Values(c.shape, 0.0f, c.centered, 4);
        // An unknown shape such as 5 gives an empty list; sizes must match before the loop indexes
        // the expected values.
        ASSERT_EQ(got.size(), c.values.size()) << c.shape;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.values[i], 1e-6f) << c.shape << " " << c.centered << " " << i;
    }
    // A quarter period of phase moves the sine's crest to the first column.
    EXPECT_NEAR(WaveformDisplay::Values(WaveformDisplay::kSine, 0.25f, true, 4)[0], 1.0f, 1e-6f);
}

namespace {

struct WaveformDisplays : Norvak::test::WidgetKit {};

} // namespace

TEST_F(WaveformDisplays, ParametersChooseShapeAndPhase)
{
    auto* d = dynamic_cast<WaveformDisplay*>(Build("<waveformdisplay title='W' x='0' y='0' w='100' h='60' wave-color='0xFFFF0000' axis-color='0xFF00FF00'><multiple_params param='900' title='WaveForm'/><multiple_params param='901' title='Phase'/></waveformdisplay>", 100, 60));
    ASSERT_NE(d, nullptr) << error;
    const struct {
        float value;
        int shape;
    } shapes[] = {{1.0f, WaveformDisplay::kSquare}, {0.74f, WaveformDisplay::kRisingSaw}, {0.0f, WaveformDisplay::kSine}};
    // The sine comes last on purpose of the snapshot below, which needs that shape still selected.
    for (const auto& s : shapes) {
        parameters.model.Change(900, s.value);
        EXPECT_EQ(d->shape, s.shape) << s.value;
    }
    parameters.model.Change(901, 0.25f);
    EXPECT_FLOAT_EQ(d->phase, 0.25f);
    // The value 1 of a sine a quarter period early, at the left edge, is drawn at
    // y = trunc(v e + e) + 5 with e = (60 - 10) / 2: the row 55.
    const juce::Image shot = Snapshot(*d, 1.0f, "waveformdisplay");
    // For v = 1 the row is trunc(25 + 25) + 5 = 55, near the bottom, while -1 would land on row 5.
    EXPECT_GT(shot.getPixelAt(2, 55).getRed(), 150);
    EXPECT_GT(shot.getPixelAt(50, 1).getGreen(), 150); // the centre axis

    Norvak::test::FakeParameters p;
    // Two parameters with only one title are refused by the constructor.
    EXPECT_THROW(WaveformDisplay("X", &p, {1, 2}, {"WaveForm"}), std::runtime_error);
}
