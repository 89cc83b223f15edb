// The blur-able container drawn through the blur shaders by a real OpenGL
// context, against its software box blur. Lives with the editor tests, which
// know whether the display offers OpenGL.
#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "editor/GlProbe.h"
#include "tests/support/JuceGui.h"
#include "tests/support/SmartChild.h"
#include "tests/wrapperlib_gui/GlWindow.h"
#include "widgets/frame/BlurableComponent.h"

// Xlib after the framework: its macros would clash.
#include "tests/support/X11HostWindow.h"

#include <cmath>

namespace Norvak::test {
namespace {

using JuceNorvakLib::BlurableComponent;
using JuceNorvakLib::OpenGLRenderHelper;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

const juce::Colour kRed(0xFFC03030u), kBlue(0xFF3070C0u);

// Pixels across an edge from red to blue whose red channel lies strictly between
// 10 % and 90 % of the way: the width of the ramp the blur made of the edge.
int RampWidth(const juce::Image& image, juce::Point<int> from, juce::Point<int> step, int count)
{
    const float low = kBlue.getRed() + 0.1f * (kRed.getRed() - kBlue.getRed());
    const float high = kRed.getRed() - 0.1f * (kRed.getRed() - kBlue.getRed());
    int width = 0;
    for (int i = 0; i < count; ++i) {
        const juce::Point<int> p = from + step * i;
        const float red = image.getPixelAt(p.x, p.y).getRed();
        if (red > low && red < high) ++width;
    }
    return width;
}

class BlurOpenGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        if (WrapperLib::ProbeOpenGLMajorVersion() < 2) GTEST_SKIP() << "no OpenGL on this display";
        X11HostWindow::IgnoreXErrors();
    }
    juce::ScopedJuceInitialiser_GUI gui;
};

// A blue container with a red top-left quarter: blurred along x, y or both, the
// shaders give the software blur's picture (upright), each blurred edge becomes a
// ramp as wide as the blur reaches and an edge along the blur stays sharp.
TEST_F(BlurOpenGLTest, ShadersBlurAsTheSoftwareBlurDoes)
{
    GlWindow gl(160, 120);
    OpenGLRenderHelper helper;
    SmartComponent root("Root");
    root.setSize(120, 60);
    root.setVisible(true);
    root.SetOpenGLRenderHelper(&helper);
    auto* blur = AddSmartChild<BlurableComponent>(root, {20, 10, 80, 40}, "Blur");
    blur->backgroundColour = kBlue.getARGB();
    auto* quarter = AddSmartChild<SmartComponent>(*blur, {0, 0, 40, 20}, "Quarter");
    quarter->backgroundColour = kRed.getARGB();
    helper.SetTarget(&root);
    helper.SetContext(&gl.context);

    struct Case {
        int mode;
        float horizontal, vertical; // expected radius of each pass
    };
    const float size = 7.0f;
    for (const Case c : {Case{1, size + 1, 0}, Case{2, 0, size + 1}, Case{3, size * 0.5f + 1, size + 1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        blur->SetBlur(c.mode, size);
        EXPECT_FLOAT_EQ(blur->HorizontalRadius(), c.horizontal);
        EXPECT_FLOAT_EQ(blur->VerticalRadius(), c.vertical);
        EXPECT_TRUE(root.HasOpenGLContent());
        root.RefreshOpenGLSnapshot(); // the snapshot is taken here, the child hidden
        EXPECT_FALSE(quarter->isVisible());
        const int frames = blur->OpenGLFrames();
        juce::Image screen;
        ASSERT_TRUE(gl.Run([&] { screen = RenderTree(gl.context, helper, root, 120, 60); }));
        ASSERT_TRUE(screen.isValid());
        EXPECT_EQ(blur->OpenGLFrames(), frames + 1);
        const juce::Image gpu = screen.getClippedImage(blur->getBounds()).createCopy();
        const juce::Image& software = blur->GetBlurred();
        ASSERT_EQ(software.getBounds(), gpu.getBounds());

        // Region by region, in bands of 4 x 4 pixels away from the outer border.
        int mismatched = 0;
        for (int y = 2; y + 4 <= 38; y += 4)
            for (int x = 2; x + 4 <= 78; x += 4) {
                const juce::Rectangle<int> r(x, y, 4, 4);
                if (!ColourNear(MeanColour(gpu, r), MeanColour(software, r), 14) && ++mismatched <= 4)
                    ADD_FAILURE() << r.toString() << ": OpenGL " << MeanColour(gpu, r).toDisplayString(true)
                                  << ", software " << MeanColour(software, r).toDisplayString(true);
            }
        // Upright: red stays at the top left, blue at the bottom and the right.
        EXPECT_TRUE(ColourNear(MeanColour(gpu, {2, 2, 8, 4}), kRed, 14));
        EXPECT_TRUE(ColourNear(MeanColour(gpu, {2, 34, 8, 4}), kBlue, 14));
        EXPECT_TRUE(ColourNear(MeanColour(gpu, {68, 2, 8, 4}), kBlue, 14));

        // The edge at x = 40 (along row 4) and the one at y = 20 (along column 8).
        const int across = RampWidth(gpu, {20, 4}, {1, 0}, 40), down = RampWidth(gpu, {8, 1}, {0, 1}, 38);
        const auto expected = [](float radius) { return radius > 0 ? 0.8f * (2 * radius + 1) : 0.0f; };
        EXPECT_NEAR(across, expected(c.horizontal), 3.0f);
        EXPECT_NEAR(down, expected(c.vertical), 3.0f);
        EXPECT_NEAR(RampWidth(software, {20, 4}, {1, 0}, 40), expected(c.horizontal), 3.0f);
        EXPECT_NEAR(RampWidth(software, {8, 1}, {0, 1}, 38), expected(c.vertical), 3.0f);
    }

    // Off: the child is back and the pass draws nothing of the container.
    blur->SetBlur(0, 0.0f);
    EXPECT_TRUE(quarter->isVisible());
    EXPECT_FALSE(root.HasOpenGLContent());
    ASSERT_TRUE(gl.Run([&] {
        root.OpenGLContextClosing();
        helper.ReleaseShaders();
    }));
    helper.SetContext(nullptr);
}

} // namespace
} // namespace Norvak::test
