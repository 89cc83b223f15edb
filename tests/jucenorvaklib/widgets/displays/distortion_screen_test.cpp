#include "widgets/displays/DistortionScreen.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Norvak::JuceNorvakLib;

TEST(DistortionDrive, InterpolatesTheTable)
{
    const struct {
        float value, drive;
    } cases[] = {{0.0f, 1.0f}, {0.55f, 2.8f}, {0.95f, 5.725f}, {1.0f, 6.0f}, {1.5f, 6.0f}, {-0.2f, 1.0f}, {0.3f, 1.8f}};
    for (const auto& c : cases)
        EXPECT_NEAR(DistortionScreen::Drive(c.value), c.drive, 1e-5f) << c.value;
}

namespace {

struct DistortionScreens : Norvak::test::WidgetKit {};

} // namespace

TEST_F(DistortionScreens, DrawsTanhOverFourPanels)
{
    auto* d = dynamic_cast<DistortionScreen*>(Build("<distortion-screen title='W' x='0' y='0' w='100' h='100' param='900' bg-color='0xFF404040' fg-color='0xFFFF0000'/>", 100, 100));
    ASSERT_NE(d, nullptr) << error;
    // Drive 1: the curve starts at (1 + tanh 1) (H - g) / 2 + g and ends near
    // (1 - tanh 1) (H - g) / 2 + g.
    const float start = (1.0f + std::tanh(1.0f)) * 97.0f / 2.0f + 3.0f;
    const float end = (1.0f - std::tanh(1.0f - 2.0f / 100.0f * 1.0f)) * 97.0f / 2.0f + 3.0f;
    const juce::Image shot = Snapshot(*d, 1.0f, "distortion-screen");
    EXPECT_GT(shot.getPixelAt(1, static_cast<int>(start)).getRed(), 200);
    EXPECT_GT(shot.getPixelAt(98, static_cast<int>(end)).getRed(), 200);
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(20, 20), juce::Colour(0xFF404040)));
    EXPECT_EQ(shot.getPixelAt(50, 20).getAlpha(), 0); // the vertical axis
    EXPECT_EQ(shot.getPixelAt(20, 50).getAlpha(), 0); // the horizontal one

    // The drive follows the parameter: at 1 the curve is near its top by x = 3/4.
    parameters.model.Change(900, 1.0f);
    EXPECT_FLOAT_EQ(d->value, 1.0f);
    EXPECT_GT(Snapshot(*d, 1.0f).getPixelAt(80, 3).getRed(), 200);

    // The cross and stroke scale with the drawing ratio.
    OpenGLRenderHelper helper;
    helper.SetDrawingRatio(0.5f);
    d->SetOpenGLRenderHelper(&helper);
    d->setSize(120, 100);
    EXPECT_FLOAT_EQ(d->gap, 1.5f);
    d->SetOpenGLRenderHelper(nullptr);
}
