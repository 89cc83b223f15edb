/*
 * Exercises a parameter-driven status bar, a corner that resizes its parent and a browser widget
 * that shows a link, each constructed directly instead of from XML. Outside influences are
 * replaced: parameter changes come from a fake model, timer ticks and mouse events are direct
 * calls, and the screen's bottom edge and the opening of a web page are functions set by the test.
 * The results can then be checked at once, without waiting or depending on the display.
 */
#include "widgets/frame/ResizableCorner.h"
#include "widgets/frame/StatusBar.h"
#include "widgets/frame/WebBrowser.h"

#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using DeclarativeUI::IParameterController;
using DeclarativeUI::IViewControlled;
using DeclarativeUI::SmartComponent;
using Norvak::test::MouseAt;

namespace {

// Parameters whose data text is set by the test.
struct TextParameters : Norvak::test::FakeParameters {
    // Holds a reference to the test's text, not a copy, so a text set later is what the next
    // parameter change reads. The TextParameters object must therefore outlive its controllers.
    struct Data : Controller {
        Data(Model& m, int32_t id, IViewControlled* v, const std::string& t) : Controller(m, id, v), text(t) {}
        std::string GetDataAsString() const override { return text; }
        const std::string& text;
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        return new Data(model, id, view, text);
    }
    std::string text;
};

// A drag from the corner's (5, 5) by (dx, dy).
juce::MouseEvent DragBy(juce::Component& corner, float dx, float dy)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The press position stays at (5, 5) while the current one moves by (dx, dy), so the drag
    // distance is exactly the offset asked for. The final true marks the mouse as dragged.
    return juce::MouseEvent(source, {5.0f + dx, 5.0f + dy}, {}, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &corner, &corner, now, {5.0f, 5.0f},
        now, 1, true);
}

} // namespace

TEST(StatusBars, BarFollowsTheParameter)
{
    TextParameters parameters;
    StatusBar bar("Status", &parameters, 3);
    bar.setSize(200, 20);
    // Even a value of 0 creates the bar. In a 200 x 20 widget it leaves one pixel free at the top,
    // the bottom and the right, hence 199 x 18 at (0, 1).
    parameters.model.Change(3, 0.0f);
    ASSERT_NE(bar.GetProgressBar(), nullptr);
    EXPECT_EQ(bar.GetProgressBar()->getBounds(), juce::Rectangle<int>(0, 1, 199, 18));
    juce::ProgressBar* first = bar.GetProgressBar();
    // A change of value alone keeps the same bar and only moves its progress.
    parameters.model.Change(3, 0.5f);
    EXPECT_EQ(bar.GetProgressBar(), first);
    EXPECT_DOUBLE_EQ(bar.GetProgress(), 0.5);
    parameters.text = "Loading samples";
    parameters.model.Change(3, 0.6f);
    ASSERT_NE(bar.GetProgressBar(), nullptr);
    EXPECT_NE(bar.GetProgressBar(), first); // a new bar shows the text
    {
        // The bar hands its text to the look and feel when it paints, so a recording one,
        // triggered by a snapshot, shows what would be drawn. It must be unset before the block
        // ends, because the recorder is destroyed there.
        struct TextRecorder : juce::LookAndFeel_V4 {
            void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int, int, double, const juce::String& text) override
            {
                texts.push_back(text.toStdString());
            }
            std::vector<std::string> texts;
        } recorder;
        bar.setLookAndFeel(&recorder);
        bar.createComponentSnapshot(bar.getLocalBounds());
        bar.setLookAndFeel(nullptr);
        EXPECT_EQ(recorder.texts, std::vector<std::string>{"Loading samples"});
    }
    parameters.text.clear();
    // Reaching 1 leaves the full bar up for a one-second timer; the callback then removes the bar
    // and stops the timer.
    parameters.model.Change(3, 1.0f);
    EXPECT_TRUE(bar.isTimerRunning());
    EXPECT_EQ(bar.getTimerInterval(), 1000);
    ASSERT_NE(bar.GetProgressBar(), nullptr);
    bar.timerCallback();
    EXPECT_EQ(bar.GetProgressBar(), nullptr);
    EXPECT_FALSE(bar.isTimerRunning());
    // A 1 without a bar only waits; the wait finds nothing.
    parameters.model.Change(3, 1.0f);
    bar.timerCallback();
    EXPECT_EQ(bar.GetProgressBar(), nullptr);
}

TEST(ResizableCorners, ResizesItsParentWithinTheLimits)
{
    // Each case starts from a 400 x 300 parent. The uniform drag widens it by 200 to 600, and the
    // 4:3 ratio makes the height 450. The minimums case asks for 100 x 0 and is raised to 300 x
    // 250. A screen bottom of 310 cuts the wanted height of 400 to 310.
    const struct {
        const char* name;
        bool uniform, vertical;
        int minWidth, minHeight, maxHeight, screenBottom;
        juce::Point<float> drag;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"free", false, false, 0, 0, ResizableCornerComponent::kUnlimited, 5000, {100, 50}, {0, 0, 500, 350}},
        {"vertical ignores x", false, true, 0, 0, ResizableCornerComponent::kUnlimited, 5000, {100, 50},
            {0, 0, 400, 350}},
        {"uniform keeps the ratio", true, false, 0, 0, ResizableCornerComponent::kUnlimited, 5000, {200, 0},
            {0, 0, 600, 450}},
        {"minimums", false, false, 300, 250, ResizableCornerComponent::kUnlimited, 5000, {-300, -300},
            {0, 0, 300, 250}},
        {"max height", false, false, 0, 0, 320, 5000, {0, 100}, {0, 0, 400, 320}},
        {"screen bottom", false, false, 0, 0, ResizableCornerComponent::kUnlimited, 310, {0, 100}, {0, 0, 400, 310}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartComponent editor("Editor");
        editor.setSize(400, 300);
        ResizableCornerComponent corner("Corner", c.uniform, c.vertical, c.minWidth, c.minHeight, c.maxHeight);
        corner.setBounds(380, 280, 20, 20);
        editor.addAndMakeVisible(corner);
        // Called once the corner has its parent and the parent its initial size, as the limits are
        // later scaled from that size.
        corner.UpdateAfterChildrenLoading();
        corner.screenBottom = [&c] { return c.screenBottom; };
        // The press has to come before the drag: it is the start from which the resize is
        // measured.
        corner.mouseDown(MouseAt(corner, 5, 5));
        corner.mouseDrag(DragBy(corner, c.drag.x, c.drag.y));
        EXPECT_EQ(editor.getBounds(), c.expected);
        // The corner stays in the corner.
        EXPECT_EQ(corner.getBounds().getBottomRight(), editor.getLocalBounds().getBottomRight());
        corner.mouseUp(MouseAt(corner, 5, 5));
        editor.removeChildComponent(&corner);
    }
}

TEST(ResizableCorners, LimitsScaleWithTheParentWidth)
{
    SmartComponent editor("Editor");
    editor.setSize(400, 300);
    ResizableCornerComponent corner("Corner", false, false, 400, 200, 1000);
    editor.addAndMakeVisible(corner);
    corner.UpdateAfterChildrenLoading();
    corner.screenBottom = [] { return 5000; };
    // Doubling the parent from 400 to 800 wide doubles each limit: 400 to 800, 200 to 400 and 1000
    // to 2000. They are read after a press on the corner.
    editor.setSize(800, 600);
    corner.mouseDown(MouseAt(corner, 1, 1));
    EXPECT_EQ(corner.GetLimits().mMinWidth, 800);
    EXPECT_EQ(corner.GetLimits().mMinHeight, 400);
    EXPECT_EQ(corner.GetLimits().mMaxHeight, 2000);
    editor.removeChildComponent(&corner);
}

TEST(WebBrowsers, ShowTheirTextAndOpenTheLinkInTheUsersBrowser)
{
    WebBrowser browser("Web");
    browser.setSize(300, 200);
    EXPECT_EQ(browser.text, "Loading...");
    EXPECT_EQ(browser.backgroundColour, 0xffffffffu);
    browser.SetUrl("https://example.org/help");
    // Hiding leaves the widget without a link; showing it again provides one labelled with the
    // current address.
    browser.setVisible(false);
    EXPECT_EQ(browser.GetLink(), nullptr);
    browser.setVisible(true);
    ASSERT_NE(browser.GetLink(), nullptr);
    EXPECT_EQ(browser.GetLink()->getButtonText(), "https://example.org/help");

    std::vector<std::string> announced, opened;
    DeclarativeUI::SignalSlotEntry entry;
    ASSERT_TRUE(browser.GetSignal(WebBrowser::SIGNAL_NEW_URL, entry));
    // The entry holds a pointer to the signal in a boost::any, and any_cast throws if the type is
    // not exactly this one.
    boost::any_cast<DeclarativeUI::SignalString*>(entry.value)->connect([&](const std::string& url) { announced.push_back(url); });
    // Stands in for the user's browser, so no page is opened; returning true reports success.
    browser.openInBrowser = [&](const juce::URL& url) {
        opened.push_back(url.toString(false).toStdString());
        return true;
    };
    // Capturing starts before the click, since the line to be found is logged during it.
    Norvak::test::LogCapture log({"gui"});
    struct Clicker : juce::HyperlinkButton {
        static void Click(juce::HyperlinkButton& link) { static_cast<Clicker&>(link).clicked(); }
    };
    Clicker::Click(*browser.GetLink());
    EXPECT_EQ(announced, std::vector<std::string>{"https://example.org/help"});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
    EXPECT_TRUE(log.Contains("[WebBrowser] Trying to load url https://example.org/help"));
}
