// The editor's OpenGL path against its software painting, under the virtual
// display (which offers GLX through Mesa unless started with "-extension GLX").
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "vst3/editor/EditorOpenGL.h"
#include "vst3/editor/GlProbe.h"
#include "vst3/editor/JucedViewComp.h"

#include <array>

namespace Norvak::test {
namespace {

using WrapperLib::JucedViewComp;

class EditorOpenGLTest : public EditorTest {
protected:
    void TearDown() override
    {
        EditorTest::TearDown();
        JucedViewComp::SetOpenGLAllowed(true);
    }
    // The editor's pixels at a few points, as the X server holds them.
    std::vector<juce::Colour> Pixels()
    {
        loop.Run(150);
        std::vector<juce::Colour> out;
        for (const auto& p : std::array<juce::Point<int>, 6>{{{5, 5}, {100, 150}, {199, 299}, {201, 10}, {300, 150}, {399, 299}}})
            out.push_back(window.PixelAt(p.x, p.y));
        return out;
    }
    bool HasOpenGL() const { return WrapperLib::ProbeOpenGLMajorVersion() >= 2; }
};

TEST_F(EditorOpenGLTest, OpenGLAndSoftwarePaintTheSame)
{
    StartWith(kSimpleGui);
    LogCapture log({"gui"});
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    EXPECT_EQ(View().GetRoot()->GetOpenGL() != nullptr, HasOpenGL());
    const auto first = Pixels();
    int reports = 0;
    for (const auto& line : log.Lines())
        if (line.find("Found OpenGl version : ") != std::string::npos || line.find("paints in software") != std::string::npos)
            ++reports;
    EXPECT_EQ(reports, 1);
    Close();

    JucedViewComp::SetOpenGLAllowed(false);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    EXPECT_EQ(View().GetRoot()->GetOpenGL(), nullptr);
    const auto software = Pixels();
    ASSERT_EQ(first.size(), software.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(ColourNear(first[i], software[i], 3)) << "point " << i;
    // And the picture is the editor's: the panel, then the root's background.
    EXPECT_TRUE(ColourNear(software[1], juce::Colour(0xFF3070C0u), 3));
    EXPECT_TRUE(ColourNear(software[4], juce::Colour(0xFF272727u), 3));
}

// "SetOpenGLRendering" 1 skips frames with the context attached, 0 draws again;
// repaints in a burst are drawn at most once per minimum frame gap.
TEST_F(EditorOpenGLTest, RenderingSwitchAndFrameGap)
{
    if (!HasOpenGL()) GTEST_SKIP() << "no OpenGL on this display";
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    JucedViewComp& root = *View().GetRoot();
    WrapperLib::EditorOpenGL& gl = *root.GetOpenGL();
    ASSERT_TRUE(loop.RunUntil([&] { return gl.FramesDrawn() > 0; }));

    JuceNorvakLib::DeclarativeUI::SignalSlotEntry slot;
    ASSERT_TRUE(root.GetSlot(JucedViewComp::SLOT_SET_OPENGL_RENDERING, slot));
    const auto set = boost::any_cast<std::function<void(int)>>(slot.value);
    set(1);
    loop.Run(100); // frames already asked for are drawn or skipped
    const int drawn = gl.FramesDrawn(), skipped = gl.FramesSkipped();
    root.repaint();
    ASSERT_TRUE(loop.RunUntil([&] { return gl.FramesSkipped() > skipped; }));
    EXPECT_EQ(gl.FramesDrawn(), drawn);
    EXPECT_NE(root.GetOpenGL(), nullptr);
    set(0);
    root.repaint();
    ASSERT_TRUE(loop.RunUntil([&] { return gl.FramesDrawn() > drawn; }));

    // Toggling while frames are drawn on the render thread.
    for (int i = 0; i < 40; ++i) {
        set(i % 2);
        root.repaint();
        loop.RunOnce(2);
    }
    set(0);

    const int requested = gl.FramesRequested();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
        root.repaint(0, 0, 10, 10);
        loop.RunOnce(1);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(gl.FramesRequested() - requested, elapsed / WrapperLib::EditorOpenGL::kMinimumFrameGap + 1);
    EXPECT_GE(gl.FramesRequested() - requested, 2);
}

} // namespace
} // namespace Norvak::test
