/*
 * Checks that a viewer puts one named child into a scrolling viewport, sizes that child to what is
 * visible in it, and keeps its other children in front. The fixture builds the viewer from XML
 * with the attributes under test; the child's bounds and the pixels of a snapshot then show the
 * result. Changes to the grandchildren must refit the scrolled component immediately, while a
 * resize of the viewer must not.
 */
#include "widgets/frame/InstrumentViewer.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <string>

using namespace Norvak::JuceNorvakLib;
using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;

namespace {

struct InstrumentViewers : Norvak::test::WidgetKit {
    // A 100 x 80 viewer onto "Inst" (300 x 300, grey) with two red children shown
    // and a third hidden, beside a child of its own.
    InstrumentViewer* Viewer(const std::string& attributes)
    {
        // Inst is larger than the viewer in both directions, so there is something to scroll. C is
        // the lowest child, with its bottom edge at 210, and being hidden it must not count until
        // it is shown.
        auto* v = dynamic_cast<InstrumentViewer*>(Build("<instrument-viewer title='W' x='0' y='0' w='100' h='80' " + attributes + ">"
                                                                                                                                  "<smartcomponent title='Inst' x='0' y='0' w='300' h='300' check-bounds='0' bg-color='0xFF404040'>"
                                                                                                                                  "<smartcomponent title='A' x='0' y='0' w='100' h='50' bg-color='0xFFFF0000'/>"
                                                                                                                                  "<smartcomponent title='B' x='120' y='40' w='30' h='30' bg-color='0xFFFF0000'/>"
                                                                                                                                  "<smartcomponent title='C' x='0' y='200' w='10' h='10' hide='1'/>"
                                                                                                                                  "</smartcomponent>"
                                                                                                                                  "<smartcomponent title='Own' x='0' y='0' w='10' h='10' bg-color='0xFF00FF00'/>"
                                                                                                                                  "</instrument-viewer>",
            100, 80));
        EXPECT_NE(v, nullptr) << error;
        return v;
    }
};

} // namespace

TEST_F(InstrumentViewers, ShowsTheAttachedComponentSizedToItsVisibleChildren)
{
    InstrumentViewer* v = Viewer("attached_comp='Inst'");
    ASSERT_NE(v, nullptr);
    SmartComponent* inst = v->GetAttachedComponent();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->GetTitle(), "Inst");
    EXPECT_EQ(v->GetViewport().getViewedComponent(), inst);
    EXPECT_EQ(v->GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 100, 80));
    // JUCE paints children in index order, so index 0 is the one furthest back.
    EXPECT_EQ(v->getIndexOfChildComponent(&v->GetViewport()), 0); // behind the viewer's own child
    // A reaches (100, 50) and B reaches (120 + 30, 40 + 30), so the fit gives 150 x 70 in place of
    // the declared 300 x 300.
    EXPECT_EQ(inst->getBounds(), juce::Rectangle<int>(0, 0, 150, 70));

    // Scrolled 50 pixels right, B shows at x 70; the viewer's own child stays in front.
    v->GetViewport().setViewPosition(50, 0);
    const juce::Image shot = Snapshot(*v, 1.0f, "instrument-viewer");
    // With the view 50 to the right, x 75 is 125 inside Inst and so within B. The next point, x
    // 60, is 110 inside Inst, in the grey gap between A and B. The last lies on Own, which does
    // not scroll.
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(75, 50), juce::Colour(0xFFFF0000)));
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(60, 20), juce::Colour(0xFF404040)));
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(5, 5), juce::Colour(0xFF00FF00)));

    // Showing C grows the scrollable area at once; a resize of the viewer only
    // resizes the viewport.
    inst->GetChild("C")->setVisible(true);
    // The x of -50 is the scroll offset, which the refit must keep; the height is now C's 200 +
    // 10.
    EXPECT_EQ(inst->getBounds(), juce::Rectangle<int>(-50, 0, 150, 210)); // scrolled
    // B now ends at 120 + 60, so the width grows to 180 while C still sets the height.
    inst->GetChild("B")->setSize(60, 30);
    EXPECT_EQ(inst->getBounds(), juce::Rectangle<int>(-50, 0, 180, 210));
    v->setSize(120, 90);
    EXPECT_EQ(v->GetViewport().getBounds(), juce::Rectangle<int>(0, 0, 120, 90));
    EXPECT_EQ(inst->getBounds().getWidth(), 180);
    EXPECT_EQ(inst->getBounds().getHeight(), 210);
}

TEST_F(InstrumentViewers, KeepsTheSizeOrShowsNothing)
{
    InstrumentViewer* v = Viewer("attached_comp='Inst' fit-instrument='0'");
    ASSERT_NE(v, nullptr);
    SmartComponent* inst = v->GetAttachedComponent();
    ASSERT_NE(inst, nullptr);
    // Showing C would set the height to 210 if fitting were on; here the declared size has to
    // survive.
    inst->GetChild("C")->setVisible(true);
    EXPECT_EQ(inst->getBounds(), juce::Rectangle<int>(0, 0, 300, 300));

    // A name that is no child: the viewer shows its children, no viewport.
    v = Viewer("attached_comp='Nothing'");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetAttachedComponent(), nullptr);
    EXPECT_EQ(v->GetViewport().getParentComponent(), nullptr);
    // Inst and Own both remain direct children, since nothing was moved into a viewport.
    EXPECT_EQ(v->getNumChildComponents(), 2);
}
