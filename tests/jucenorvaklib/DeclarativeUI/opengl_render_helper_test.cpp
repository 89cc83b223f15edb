// The OpenGL render helper's stacks and image, the arc points, and the component
// tree's OpenGL pass, walked without a context (no OpenGL call is made then).
#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/SmartComponent.h"
#include "tests/support/JuceGui.h"
#include "tests/support/SmartChild.h"

#include <cmath>

namespace Norvak::test {
namespace {

using JuceNorvakLib::OpenGLRenderHelper;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

// Each push keeps a viewport and a scissor as one level. The test follows the scissor as levels
// nest, fall outside each other and are popped again.
TEST(OpenGLRenderHelper, ViewportsNestWithIntersectedScissors)
{
    OpenGLRenderHelper helper;
    helper.PushViewport({0, 0, 400, 300});
    helper.PushViewport({350, 250, 100, 100});
    EXPECT_EQ(helper.TopViewport(), juce::Rectangle<int>(350, 250, 100, 100));
    // The scissor is the new viewport cut by the scissor beneath it: x runs from 350 to 400 and y
    // from 250 to 300, which leaves 50 by 50. The viewport itself stays uncut.
    EXPECT_EQ(helper.TopScissor(), juce::Rectangle<int>(350, 250, 50, 50));
    helper.PushViewport({500, 0, 10, 10}); // outside: an empty scissor
    EXPECT_TRUE(helper.TopScissor().isEmpty());
    helper.PopViewport();
    // Popping the outside level brings back the earlier scissor, so an empty one does not stick.
    EXPECT_EQ(helper.TopScissor(), juce::Rectangle<int>(350, 250, 50, 50));
    helper.PopViewport();
    helper.PopViewport();
    EXPECT_EQ(helper.ViewportDepth(), 0u);
    helper.PopViewport(); // nothing left: no effect
    EXPECT_EQ(helper.ViewportDepth(), 0u);
}

TEST(OpenGLRenderHelper, SnapshotImageFollowsTargetAndScale)
{
    OpenGLRenderHelper helper;
    EXPECT_FALSE(helper.NeedsNewImage()); // no target
    juce::Component target;
    helper.SetTarget(&target);
    EXPECT_FALSE(helper.NeedsNewImage()); // empty target
    target.setSize(200, 100);
    EXPECT_TRUE(helper.NeedsNewImage());
    helper.AllocateImage();
    EXPECT_EQ(helper.GetSnapshotImage().getBounds(), juce::Rectangle<int>(0, 0, 200, 100));
    EXPECT_FALSE(helper.NeedsNewImage());
    // The target is still 200 by 100; the scale alone makes the image stale, and the new one is
    // 400 by 200.
    helper.SetScale(2.0f);
    EXPECT_TRUE(helper.NeedsNewImage());
    helper.AllocateImage();
    EXPECT_EQ(helper.GetSnapshotImage().getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
}

TEST(OpenGLRenderHelper, ArcPoints)
{
    std::vector<juce::Point<float>> points;
    // Four segments need five points, both ends included. Angle 0 points right and y grows
    // downwards, so the quarter turn runs from (15, 20) to (10, 25).
    JuceNorvakLib::AppendArcPoints(points, {10.0f, 20.0f}, 5.0f, 4, 0.0f, juce::MathConstants<float>::halfPi);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_NEAR(points.front().x, 15.0f, 1e-5f);
    EXPECT_NEAR(points.front().y, 20.0f, 1e-5f);
    EXPECT_NEAR(points.back().x, 10.0f, 1e-5f);
    EXPECT_NEAR(points.back().y, 25.0f, 1e-5f);
    for (const auto& p : points) EXPECT_NEAR(p.getDistanceFrom({10.0f, 20.0f}), 5.0f, 1e-4f);
    // Points are appended to what the vector holds, so a size still at 5 shows that the earlier
    // arc is kept too.
    JuceNorvakLib::AppendArcPoints(points, {0, 0}, 1.0f, 4, 1.0f, 1.0f); // from >= to: nothing
    EXPECT_EQ(points.size(), 5u);
}

// Records where the pass reached it.
class GlWidget : public SmartComponent {
public:
    explicit GlWidget(const std::string& title) : SmartComponent(title) { openGLContent = true; }
    void RenderOpenGLContent(juce::Point<int> origin) override
    {
        origins.push_back(origin);
        // The viewport has to be read during the call, as the pass takes it off the stack
        // afterwards. In the pass without a target the stack is empty, so entry 0 is not compared.
        viewports.push_back(GetOpenGLRenderHelper()->TopViewport());
    }
    std::vector<juce::Point<int>> origins;
    std::vector<juce::Rectangle<int>> viewports;
};

TEST(SmartComponentOpenGL, PassGivesEachChildItsBottomUpViewport)
{
    OpenGLRenderHelper helper;
    SmartComponent root("Root");
    root.setSize(400, 300);
    // Only the root is given the helper; the widget two levels down must still find it.
    root.SetOpenGLRenderHelper(&helper);
    auto* panel = AddSmartChild<SmartComponent>(root, {10, 20, 100, 50}, "Panel");
    auto* widget = AddSmartChild<GlWidget>(*panel, {5, 5, 10, 10}, "Widget");
    auto* flat = AddSmartChild<GlWidget>(*panel, {50, 5, 0, 10}, "Flat"); // no width: skipped
    EXPECT_EQ(widget->GetOpenGLRenderHelper(), &helper);
    EXPECT_TRUE(root.HasOpenGLContent());

    root.RenderOpenGL({0, 0}); // no target: origins only
    ASSERT_EQ(widget->origins.size(), 1u);
    // Origins add up from the top left: panel (10, 20) plus widget (5, 5).
    EXPECT_EQ(widget->origins[0], juce::Point<int>(15, 25));

    helper.SetTarget(&root);
    helper.PushViewport({0, 0, 400, 300});
    root.RenderOpenGL({0, 0});
    helper.PopViewport();
    ASSERT_EQ(widget->viewports.size(), 2u);
    // OpenGL counts y from the bottom, so the widget's lower edge is at 300 - 10 - 25 = 265.
    EXPECT_EQ(widget->viewports[1], juce::Rectangle<int>(15, 300 - 10 - 25, 10, 10));
    EXPECT_EQ(flat->viewports.size(), 1u); // reached without a target only
    EXPECT_EQ(helper.ViewportDepth(), 0u);
    // On a display of scale 2 the window pushed and the children's viewports are
    // in its pixels.
    helper.SetScale(2.0f);
    helper.PushViewport({0, 0, 800, 600});
    root.RenderOpenGL({0, 0});
    helper.PopViewport();
    helper.SetScale(1.0f);
    ASSERT_EQ(widget->viewports.size(), 3u);
    // Every number of the unscaled viewport doubles, giving (30, 530, 20, 20).
    EXPECT_EQ(widget->viewports[2], juce::Rectangle<int>(30, 2 * (300 - 10 - 25), 20, 20));

    widget->setVisible(false);
    flat->setVisible(false);
    EXPECT_FALSE(root.HasOpenGLContent());
    root.SetSnapshotMode(true);
    root.RenderOpenGL({0, 0});
    // Snapshot mode does not bring hidden widgets back into the pass.
    EXPECT_EQ(widget->viewports.size(), 3u);
}

} // namespace
} // namespace Norvak::test
