/*
 * Checks how a zoomable area resizes and scrolls its attached content, how its viewport reports
 * the visible area, and how OpenGL calls get through to a widget nested in that content. The
 * gesture tests call the mouse handlers directly with made-up events, then read the content's
 * bounds or the view position. The fixture's Build must run first in each of its tests, since it
 * creates both the zoomable and its content. The listener and missing-child cases need no fixture
 * and make their own objects.
 */
#include "widgets/frame/ZoomableComponent.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "Exception.h"
#include "tests/support/JuceGui.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::SmartComponent;
using Norvak::test::MouseAt;

namespace {

// A zoomable area of 400 x 200 showing a content child of the same size.
struct Zoomable : ::testing::Test {
    // The attached name has to match the content's title, and UpdateAfterChildrenLoading has to
    // come last: it looks the child up by that name and throws when there is none. The content
    // joins both JUCE's component tree and the SmartComponent child list. A second call replaces
    // the zoomable and repoints content, so pointers taken from the earlier build must not be used
    // again.
    void Build(bool buttonCombos)
    {
        ZoomableComponent::Options options;
        options.attached = "Content";
        options.buttonCombos = buttonCombos;
        zoomable = std::make_unique<ZoomableComponent>("Zoom", options);
        zoomable->setSize(400, 200);
        content = new SmartComponent("Content");
        content->setBounds(0, 0, 400, 200);
        zoomable->addAndMakeVisible(content);
        zoomable->AddChild(content);
        zoomable->UpdateAfterChildrenLoading();
    }
    std::unique_ptr<ZoomableComponent> zoomable;
    SmartComponent* content = nullptr;
};

// Counts what the OpenGL pass and the context news bring it.
class GlWidget : public SmartComponent {
public:
    explicit GlWidget(const std::string& title) : SmartComponent(title) { openGLContent = true; }
    void RenderOpenGLContent(juce::Point<int> origin) override
    {
        origins.push_back(origin);
        // The helper may be unset and its stack empty, so the top viewport is read only when one
        // has been pushed. A pass without a pushed viewport still records its origin.
        if (OpenGLRenderHelper* helper = GetOpenGLRenderHelper(); helper && helper->ViewportDepth() > 0)
            viewports.push_back(helper->TopViewport());
    }
    void NewOpenGLContextCreated() override { ++created; }
    void OpenGLContextClosing() override { ++closing; }
    std::vector<juce::Point<int>> origins;
    std::vector<juce::Rectangle<int>> viewports;
    int created = 0, closing = 0;
};

const juce::ModifierKeys kCtrlDrag(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

} // namespace

TEST_F(Zoomable, CtrlDragZoomsAroundTheMouseAndRestoresTheCursor)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    Build(true);
    EXPECT_EQ(zoomable->GetViewport().getViewedComponent(), content);
    // The screen position is taken before any zoom, because MouseAt works relative to the content,
    // which the zoom moves and widens.
    const auto down = MouseAt(*content, 100, 50, kCtrlDrag);
    const juce::Point<int> start = down.getScreenPosition();
    zoomable->mouseDown(down);
    EXPECT_TRUE(zoomable->IsDragZooming());
    // One zoomable height down doubles the width around x = 100.
    zoomable->mouseDrag(MouseAt(*content, 100, 250, kCtrlDrag));
    // The point at x = 100 lands at 200 in the doubled content, so a left edge of -100 keeps it
    // 100 pixels into the view.
    EXPECT_EQ(content->getWidth(), 800);
    EXPECT_EQ(content->getX(), -100);
    EXPECT_EQ(content->getHeight(), 200);
    zoomable->mouseUp(MouseAt(*content, 100, 250, kCtrlDrag));
    EXPECT_FALSE(zoomable->IsDragZooming());
    // The pointer is back where the zoom began.
    EXPECT_LE(juce::Desktop::getMousePosition().getDistanceFrom(start), 1);

    // Zooming out stops at the zoomable's width; Ctrl+double-click restores.
    zoomable->Zoom(ZoomableComponent::kHorizontal, 0.1, {0, 0});
    // A factor of 0.1 would turn 800 into 80, below the 400 floor.
    EXPECT_EQ(content->getWidth(), 400);
    zoomable->Zoom(ZoomableComponent::kVertical, 3.0, {0, 0});
    EXPECT_EQ(content->getHeight(), 600);
    // The middle row, 100 of 200, becomes 300 of 600; at y = -200 it still shows 100 pixels down.
    EXPECT_EQ(content->getY(), -200);
    zoomable->mouseDoubleClick(MouseAt(*content, 5, 5, kCtrlDrag));
    EXPECT_EQ(content->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
}

TEST_F(Zoomable, PlainDragScrollsWithModifiersAndAlwaysZoomsWithout)
{
    Build(true);
    zoomable->Zoom(ZoomableComponent::kHorizontal, 2.0, {0, 0});
    ASSERT_EQ(content->getWidth(), 800);
    zoomable->mouseDown(MouseAt(*content, 200, 50));
    EXPECT_FALSE(zoomable->IsDragZooming());
    zoomable->mouseDrag(MouseAt(*content, 150, 80));
    EXPECT_EQ(content->getWidth(), 800);
    // Moving 50 pixels left scrolls the view by 50. The 30 pixels down change nothing in the
    // width, as a plain drag does not zoom here.
    EXPECT_EQ(zoomable->GetViewport().getViewPositionX(), 50);
    zoomable->mouseUp(MouseAt(*content, 150, 80));

    Build(false);
    zoomable->mouseDown(MouseAt(*content, 0, 0));
    EXPECT_TRUE(zoomable->IsDragZooming());
    zoomable->mouseDrag(MouseAt(*content, 40, 100));
    // Dragging 100 pixels down is half the zoomable's height, which adds half the width: 400 * 1.5
    // = 600. Growth is linear in the distance.
    EXPECT_EQ(content->getWidth(), 600);
    // The press was at x = 0, so the left edge stays put and the 40 pixels sideways do not scroll.
    EXPECT_EQ(zoomable->GetViewport().getViewPositionX(), 0);
    zoomable->mouseUp(MouseAt(*content, 40, 100));
}

TEST(ZoomableLoading, NeedsItsAttachedChild)
{
    ZoomableComponent::Options options;
    options.attached = "Missing";
    ZoomableComponent zoomable("Zoom", options);
    try {
        zoomable.UpdateAfterChildrenLoading();
        FAIL() << "no error";
    } catch (const Norvak::CException& e) {
        // The message must name both the zoomable and the child it could not find.
        EXPECT_NE(std::string(e.what()).find("ZoomableComponent Zoom : undefined attached_comp Missing"),
            std::string::npos);
    }
}

// Scrolling tells every listener the new visible area; a listener that does not
// override the notification keeps the empty default.
TEST(NorvakViewportTest, TellsListenersOfTheVisibleArea)
{
    // Declared ahead of the viewport, so both listeners outlive it.
    struct Recorder : NorvakViewport::IListener {
        void OnVisibleAreaChanged(const juce::Rectangle<int>& area) override { areas.push_back(area); }
        std::vector<juce::Rectangle<int>> areas;
    } recorder;
    struct Quiet : NorvakViewport::IListener {
    } quiet;
    NorvakViewport viewport("Viewport");
    juce::Component content;
    content.setSize(400, 300);
    // Passing false leaves ownership here: the content is on the stack and the viewport must not
    // delete it.
    viewport.setViewedComponent(&content, false);
    viewport.setSize(100, 100);
    // Without scroll bars the visible area keeps the full 100 x 100.
    viewport.setScrollBarsShown(false, false);
    viewport.AddListener(&quiet);
    viewport.AddListener(&recorder);
    viewport.setViewPosition(120, 50);
    ASSERT_FALSE(recorder.areas.empty());
    EXPECT_EQ(recorder.areas.back(), juce::Rectangle<int>(120, 50, 100, 100));
    viewport.RemoveListener(&recorder);
    viewport.setViewPosition(0, 0);
    // The last recorded area is unchanged, which shows that the move to (0, 0) did not reach the
    // removed listener.
    EXPECT_EQ(recorder.areas.back(), juce::Rectangle<int>(120, 50, 100, 100));
}

// The content lives in the viewport, not in the child list: the OpenGL pass and the
// context news still reach a widget inside it, at its place in the zoomable area.
TEST_F(Zoomable, OpenGLPassReachesTheAttachedContent)
{
    Build(true);
    OpenGLRenderHelper helper;
    auto* widget = new GlWidget("Knob");
    widget->setBounds(10, 20, 30, 40);
    content->addAndMakeVisible(widget);
    content->AddChild(widget);
    for (SmartComponent* c : {static_cast<SmartComponent*>(zoomable.get()), content, static_cast<SmartComponent*>(widget)})
        c->SetOpenGLRenderHelper(&helper);
    // Only the nested widget sets the flag, so the zoomable must look through its content to
    // answer true.
    EXPECT_TRUE(zoomable->HasOpenGLContent());
    zoomable->NewOpenGLContextCreated();
    zoomable->OpenGLContextClosing();
    EXPECT_EQ(widget->created, 1);
    EXPECT_EQ(widget->closing, 1);

    zoomable->RenderOpenGL({5, 5});
    ASSERT_EQ(widget->origins.size(), 1u);
    // The pass origin (5, 5) plus the widget's position (10, 20) gives (15, 25), as the content
    // sits at (0, 0).
    EXPECT_EQ(widget->origins[0], juce::Point<int>(15, 25));
    // Bottom-up viewports of the helper's target.
    helper.SetTarget(zoomable.get());
    helper.PushViewport({0, 0, 400, 200});
    zoomable->RenderOpenGL({0, 0});
    helper.PopViewport();
    // One entry after two passes: the first ran with no viewport pushed.
    ASSERT_EQ(widget->viewports.size(), 1u);
    // Counted from the bottom, the widget's lower edge is at 200 - 20 - 40 = 140.
    EXPECT_EQ(widget->viewports[0], juce::Rectangle<int>(10, 200 - 20 - 40, 30, 40));
    EXPECT_EQ(helper.ViewportDepth(), 0u);
}
