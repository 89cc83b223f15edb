// The editor view in our test host under a virtual X display.
#include "Skin/AColour.h"
#include "editor/JucedViewComp.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PointerThroughPeer.h"
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "widgets/frame/ResizableCorner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace Norvak::test {
namespace {

using JuceNorvakLib::DeclarativeUI::SmartComponent;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::ViewRect;

// With no editor open the framework is down, with its run loop: pumping its messages
// then finds none and returns at once (the framework's own step would wait for a run
// loop for ever), whichever test ran before.
TEST(EditorSession, PumpingMessagesWithNoEditorOpenReturns)
{
    ASSERT_EQ(WrapperLib::GuiSession::Users(), 0);
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    std::promise<void> pumped;
    std::future<void> done = pumped.get_future();
    std::thread pump([&] {
        PumpMessages();
        pumped.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "pumping messages without a run loop did not return";
        std::fflush(nullptr);
        std::_Exit(1); // the pumping thread never ends
    }
    pump.join();
}

TEST_F(EditorTest, OnlyTheX11WindowTypeIsSupported)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    const struct {
        const char* type;
        Steinberg::tresult result;
    } cases[] = {
        {"X11EmbedWindowID", kResultOk},
        {"X11EmbedWindowID ", kResultFalse},
        {"X11EmbedWindow", kResultFalse},
        {"x11embedwindowid", kResultFalse},
        {"HWND", kResultFalse},
        {"", kResultFalse},
        {nullptr, kResultFalse},
    };
    for (const auto& c : cases) EXPECT_EQ(view->isPlatformTypeSupported(c.type), c.result) << (c.type ? c.type : "null");
    EXPECT_EQ(view->attached(window.Parent(), "HWND"), kResultFalse);
    EXPECT_EQ(view->attached(nullptr, kX11), kResultFalse);
    EXPECT_FALSE(View().GetViewComponent().isOnDesktop());
}

TEST_F(EditorTest, OpensInTheHostWindowWithTheEditorsSize)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    auto& component = View().GetViewComponent();
    EXPECT_TRUE(component.isOnDesktop());
    EXPECT_EQ(component.getBounds(), juce::Rectangle<int>(0, 0, 400, 300));
    EXPECT_EQ(window.ChildCount(), 1);

    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_TRUE(SameRect(size, {0, 0, 400, 300}));
    ViewRect asked{10, 20, 999, 5};
    ASSERT_EQ(view->checkSizeConstraint(&asked), kResultOk);
    EXPECT_TRUE(SameRect(asked, {10, 20, 410, 320}));
    EXPECT_EQ(view->getSize(nullptr), kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kResultFalse);
    EXPECT_EQ(view->onSize(nullptr), kResultFalse);
    ViewRect other{0, 0, 50, 50};
    EXPECT_EQ(view->onSize(&other), kResultOk);
    EXPECT_EQ(component.getWidth(), 400); // the host cannot resize the editor
    EXPECT_EQ(view->canResize(), kResultFalse);
    // setFrame ran the root's resize: the host was asked for the editor's size.
    ASSERT_FALSE(frame.resizes.empty());
    EXPECT_TRUE(SameRect(frame.resizes.back(), {0, 0, 400, 300}));

    // The panel is on the screen where the description put it (on a loaded machine
    // the screen may hold it only some frames later).
    const juce::Colour panel(0xFF3070C0u);
    loop.RunUntil([&] { return static_cast<bool>(ColourNear(window.PixelAt(100, 150), panel, 6)); }, 10000);
    EXPECT_TRUE(ColourNear(window.PixelAt(100, 150), panel, 6));
}

// The X errors the editor's requests raised, as a host's handler sees them.
struct XErrorsSeen {
    int count = 0;
    int request = 0, code = 0; // the first one's
};
XErrorsSeen xErrors;

// On a display no window manager has run on (the test runner's virtual one; a host's
// checks may run on such a display too), the editor opens, draws
// and closes without an X error reaching the host's handler: the window-manager
// names its windows carry exist by then. (On a display with a window manager they
// exist anyway.)
TEST_F(EditorTest, OpensWithoutXErrorsOnADisplayWithoutAWindowManager)
{
    xErrors = {};
    XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (xErrors.count++ == 0)
            xErrors.request = e->request_code, xErrors.code = e->error_code;
        return 0;
    });
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(Attach());
    loop.Run(200);
    Close(); // the framework's connection is synchronised as it closes
    X11HostWindow::IgnoreXErrors();
    EXPECT_EQ(xErrors.count, 0) << "the first: error " << xErrors.code << " (2 a bad value, 5 a bad atom) of request "
                                << xErrors.request;
}

// A first editor whose description is larger than the screen opens at the largest
// of its sizes that the screen holds.
TEST_F(EditorTest, AFirstEditorFitsTheScreen)
{
    StartWith(R"(<rootnode>
  <resolutions><r name="Fits" path="1x" w="400" h="300"/><r name="Huge" path="2x" w="8000" h="6000"/></resolutions>
  <components x="0" y="0" w="8000" h="6000"/>
</rootnode>)");
    ASSERT_NE(Open(), nullptr);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_TRUE(SameRect(size, {0, 0, 400, 300}));
}

// The well-known "Anti-aliasing" parameter at 0.5 or more switches multisampling
// on, for an editor built before or after the change; lower values change nothing.
TEST_F(EditorTest, AntiAliasingSwitchesMultisamplingOn)
{
    std::string description = ProductDescriptionText();
    description.insert(description.find("<param name=\"Size\""),
        "<param name=\"Anti-aliasing\" processor_instance=\"Brisant\" transmittedtoprocessor=\"0\" "
        "defaultvalnorm=\"0\" savedinstate=\"0\" savedinpreset=\"0\" notsetmodified=\"1\"/>\n");
    Start(description);
    std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << kSimpleGui;
    ASSERT_NE(Open(), nullptr);
    auto* editor = static_cast<WrapperLib::ControllerEditor*>(controller->Editor());
    EXPECT_FALSE(editor->Root()->multisampling);
    const uint32_t id = Id("Anti-aliasing");
    const struct {
        float value;
        bool on;
    } steps[] = {{0.4f, false}, {0.5f, true}, {0.0f, true}};
    for (const auto& step : steps) {
        SetObject(id, step.value);
        loop.Run(10);
        EXPECT_EQ(editor->Root()->multisampling, step.on) << step.value;
    }
    // A rebuilt editor (a new root) takes the current value at once.
    SetObject(id, 0.5f);
    loop.Run(10);
    Close();
    ASSERT_TRUE(editor->LoadGuiDescription());
    EXPECT_TRUE(editor->Root()->multisampling);
}

// Dragging the editor's resizable corner resizes the editor and asks the host's
// frame for the new size.
TEST_F(EditorTest, ResizableCornerAsksTheHostFrameToResize)
{
    StartWith(R"(<rootnode>
  <components x="0" y="0" w="400" h="300">
    <resizablecornercomponent title="Corner" x="380" y="280" w="20" h="20"/>
  </components>
</rootnode>)");
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    auto* corner = Find<SmartComponent>(*View().GetRoot(), "Corner");
    ASSERT_NE(corner, nullptr);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent drag(source, {105.0f, 55.0f}, {}, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, corner, corner, now, {5.0f, 5.0f},
        now, 1, true);
    corner->mouseDown(MouseAt(*corner, 5, 5));
    corner->mouseDrag(drag);
    corner->mouseUp(drag);
    EXPECT_EQ(View().GetRoot()->getBounds().getWidth(), 500);
    EXPECT_EQ(View().GetRoot()->getBounds().getHeight(), 350);
    ASSERT_FALSE(frame.resizes.empty());
    EXPECT_TRUE(SameRect(frame.resizes.back(), {0, 0, 500, 350}));
}

// A uniform resize corner dragged with the pointer through the editor's window:
// its area grows keeping its ratio and the corner follows it. A drag far past any
// screen (the screen's bottom moved out of the way) asks for a width beyond every
// limit: the area then takes the largest width, instead of a width that wrapped
// round to nothing. A picture of the grown area goes to GUI_SHOTS_DIR when set.
TEST_F(EditorTest, ResizableCornerDraggedKeepsItsRatioAndNeverWrapsRound)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    StartWith(R"(<rootnode>
  <components x="0" y="0" w="960" h="600" bg-color="0xFF202020">
    <smartcomponent title="Pane" x="0" y="0" w="800" h="300" bg-color="0xFF3070C0">
      <resizablecornercomponent title="Corner" x="780" y="280" w="20" h="20" mode="uniform"/>
    </smartcomponent>
  </components>
</rootnode>)");
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    juce::Component& editor = View().GetViewComponent();
    auto* pane = Find<SmartComponent>(editor, "Pane");
    auto* corner = Find<JuceNorvakLib::ResizableCornerComponent>(editor, "Corner");
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(corner, nullptr);
    corner->screenBottom = [] { return 5000; };
    const auto drag = [&](juce::Point<float> by) {
        const juce::Point<float> from = editor.getLocalPoint(corner, corner->getLocalBounds().getCentre()).toFloat();
        Mouse(from, {});
        Mouse(from, juce::ModifierKeys::leftButtonModifier);
        Mouse(from + by / 2.0f, juce::ModifierKeys::leftButtonModifier);
        Mouse(from + by, juce::ModifierKeys::leftButtonModifier);
        Mouse(from + by, {});
        loop.Run(30);
    };
    const juce::Colour blue(0xFF3070C0), ground(0xFF202020);
    const auto colourAt = [&](int x, int y) {
        return editor.createComponentSnapshot({x, y, 1, 1}, true, 1.0f).getPixelAt(0, 0);
    };
    EXPECT_TRUE(ColourNear(colourAt(850, 320), ground));
    // Up and to the left: smaller; the height follows the width, which moved more.
    drag({-400.0f, -200.0f});
    EXPECT_EQ(pane->getBounds(), juce::Rectangle<int>(0, 0, 400, 150));
    EXPECT_TRUE(ColourNear(colourAt(600, 100), ground));
    // 480 to the right: 880 wide, and the height follows the ratio 8:3.
    drag({480.0f, 0.0f});
    EXPECT_EQ(pane->getBounds(), juce::Rectangle<int>(0, 0, 880, 330));
    EXPECT_EQ(corner->getBounds().getBottomRight(), pane->getLocalBounds().getBottomRight());
    EXPECT_TRUE(ColourNear(colourAt(850, 320), blue));
    if (const char* out = std::getenv("GUI_SHOTS_DIR"); out && *out) {
        const juce::File file(juce::String(out) + "/resizable-corner@1x.png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(editor.createComponentSnapshot(editor.getLocalBounds()), stream));
    }

    // Down by 1.5e9 pixels with no screen bottom: the height stops at the largest
    // side, and the width the ratio asks for (2.7 times that, past what an int
    // holds) is held at the largest side too.
    corner->screenBottom = [] { return JuceNorvakLib::ResizableCornerComponent::kUnlimited; };
    drag({0.0f, 1.5e9f});
    EXPECT_EQ(pane->getBounds(), juce::Rectangle<int>(0, 0, JuceNorvakLib::ResizableCornerComponent::kUnlimited, JuceNorvakLib::ResizableCornerComponent::kUnlimited));
    EXPECT_EQ(corner->getBounds().getBottomRight(), pane->getLocalBounds().getBottomRight());
}

TEST_F(EditorTest, AttachRemoveAttachLeavesOnePeerAndOneSetOfHandlers)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    const size_t handlers = loop.HandlerCount();
    EXPECT_GT(handlers, 0u);
    EXPECT_EQ(loop.TimerCount(), 1u);

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(View().GetViewComponent().isOnDesktop());
    EXPECT_EQ(loop.HandlerCount(), 0u);
    EXPECT_EQ(loop.TimerCount(), 0u);

    HostWindow second;
    ASSERT_EQ(view->attached(second.Parent(), kX11), kResultOk);
    ASSERT_EQ(view->attached(window.Parent(), kX11), kResultOk);
    loop.Run(50);
    EXPECT_EQ(loop.HandlerCount(), handlers);
    EXPECT_EQ(loop.TimerCount(), 1u);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 1);
    EXPECT_EQ(window.ChildCount(), 1);
    EXPECT_EQ(second.ChildCount(), 0);

    Close();
    EXPECT_EQ(loop.HandlerCount(), 0u);
    EXPECT_EQ(loop.TimerCount(), 0u);
    EXPECT_EQ(controller->Editor() ? static_cast<WrapperLib::ControllerEditor*>(controller->Editor())->View() : nullptr,
        nullptr);
}

// A host whose application context offers its run loop as well: the controller
// ticks on a timer of its own there.
class RunLoopHostApplication : public TestHostApplication {
public:
    explicit RunLoopHostApplication(vst3_test::RunLoop& loop) : loop(loop) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop_iid)) {
            *obj = static_cast<Steinberg::Linux::IRunLoop*>(&loop);
            return kResultOk;
        }
        return TestHostApplication::queryInterface(iid, obj);
    }
    vst3_test::RunLoop& loop;
};

// A host's run loop that takes no file descriptor.
class DescriptorRefusingRunLoop : public vst3_test::RunLoop {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*,
        Steinberg::Linux::FileDescriptor) override
    {
        return kResultFalse;
    }
};

// The view's timer wakes the host only for work of its own: watching the window's
// frames tick the controller while the controller has no timer of its own, the
// framework's messages while the host refuses their descriptors. Otherwise the
// descriptors alone drive the editor, and a controller ticking on its own is not
// ticked a second time.
TEST_F(EditorTest, ViewTimerRunsOnlyForWorkOfItsOwn)
{
    StartWith(kSimpleGui);
    ASSERT_FALSE(controller->TicksOnItsOwn());
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    EXPECT_TRUE(View().GetRunLoop().TicksAtFrames());
    EXPECT_EQ(View().GetRunLoop().TimerMilliseconds(), WrapperLib::ViewRunLoop::kWatchMilliseconds);
    EXPECT_EQ(loop.TimerCount(), 1u);
    Close();
    Stop(controller);

    RunLoopHostApplication context(loop);
    controller = Make(ProductDescriptionText());
    ASSERT_EQ(controller->initialize(&context), kResultOk);
    std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << kSimpleGui;
    ASSERT_TRUE(controller->TicksOnItsOwn());
    ASSERT_EQ(loop.TimerCount(), 1u);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach()) << "nothing painted through the descriptors";
    EXPECT_FALSE(View().GetRunLoop().Ticking());
    EXPECT_FALSE(View().GetRunLoop().TicksAtFrames());
    EXPECT_EQ(loop.TimerCount(), 1u) << "the controller is ticked twice";
    Close();

    // The same editor on a run loop that refuses the descriptors: its timer
    // carries the framework's messages, and the editor still paints.
    DescriptorRefusingRunLoop refusing;
    vst3_test::PlugFrame refusingFrame{&refusing};
    ASSERT_NE(Open(), nullptr);
    view->setFrame(&refusingFrame);
    ASSERT_EQ(view->attached(window.Parent(), kX11), kResultOk);
    EXPECT_EQ(View().GetRunLoop().TimerMilliseconds(), WrapperLib::ViewRunLoop::kTimerMilliseconds);
    EXPECT_EQ(refusing.TimerCount(), 1u);
    const int before = View().ShownCount();
    EXPECT_TRUE(refusing.RunUntil([&] { return View().ShownCount() > before; }, 30000)) << "the editor never painted";
    Close();
    controller->terminate();
    controller.reset();
}

// Destroying an attached view (no removed first) unregisters everything; the
// leak checker sees the twenty cycles.
TEST_F(EditorTest, TwentyOpenCloseCycles)
{
    StartWith(kSimpleGui);
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(Open(), nullptr) << i;
        ASSERT_TRUE(Attach()) << i;
        if (i % 2) {
            view->release();
            view = nullptr;
        } else {
            Close();
        }
        EXPECT_EQ(loop.HandlerCount(), 0u) << i;
        EXPECT_EQ(loop.TimerCount(), 0u) << i;
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0) << i;
    }
}

TEST_F(EditorTest, KeyReachesTheFocusedTextFieldOnce)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    juce::TextEditor field;
    field.setBounds(220, 10, 150, 24);
    View().GetRoot()->addAndMakeVisible(field);
    ASSERT_TRUE(Attach());
    field.grabKeyboardFocus();
    ASSERT_TRUE(field.hasKeyboardFocus(false));

    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultOk);
    EXPECT_EQ(field.getText(), "a");
    EXPECT_EQ(view->onKeyUp('a', 0, 0), kResultFalse);

    field.giveAwayKeyboardFocus();
    EXPECT_EQ(view->onKeyDown('b', 0, 0), kResultFalse);
    EXPECT_EQ(field.getText(), "a");
    View().GetRoot()->removeChildComponent(&field);
}

TEST_F(EditorTest, BrokenGuiFileShowsTheOverlayAndTheHostGoesOn)
{
    LogCapture log({"gui", "description"});
    StartWith(R"(<rootnode><components x="0" y="0" w="300" h="200"><no-such-widget title="X"/></components></rootnode>)");
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(View().IsGuiLoaded());
    ASSERT_TRUE(Attach());
    int xmlErrors = 0;
    for (const auto& line : log.Lines())
        if (line.find("[XML]") != std::string::npos && line.find("rror") != std::string::npos) ++xmlErrors;
    EXPECT_EQ(xmlErrors, 1);
    EXPECT_EQ(View().GetViewComponent().getBounds(), juce::Rectangle<int>(0, 0, 300, 200));
    loop.Run(100);

    // Translucent red over the root's background, composited on the window.
    juce::Image expected(juce::Image::RGB, 1, 1, true);
    {
        juce::Graphics g(expected);
        g.fillAll(juce::Colours::black);
        g.fillAll(juce::Colour(WrapperLib::JucedViewComp::kBackground));
        g.fillAll(juce::Colour(WrapperLib::JucedBaseView::kFailureOverlay));
    }
    EXPECT_TRUE(ColourNear(window.PixelAt(150, 100), expected.getPixelAt(0, 0), 8));
    loop.Run(50);
    Close();
    // The host goes on: a good description opens afterwards.
    std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << kSimpleGui;
    auto* editor = static_cast<WrapperLib::ControllerEditor*>(controller->Editor());
    ASSERT_TRUE(editor->LoadGuiDescription());
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(View().IsGuiLoaded());
    ASSERT_TRUE(Attach());
}

// Work that throws on the message thread, reached from the host's run loop, is
// logged once and the host goes on.
TEST_F(EditorTest, ThrowInARunLoopCallbackStaysInThePlugin)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    LogCapture log({"gui"});
    WrapperLib::MessageThread::Instance().Post([] { throw std::runtime_error("widget fault"); });
    struct Throwing : juce::Timer {
        void timerCallback() override
        {
            stopTimer();
            throw std::logic_error("timer fault");
        }
    } timer;
    timer.startTimer(1);
    const auto lines = [&] {
        int n = 0;
        for (const auto& line : log.Lines())
            if (line.find("exception caught in the run loop") != std::string::npos) ++n;
        return n;
    };
    // A throw out of the framework's timers holds its frames back (it sends them
    // again 300 ms later): the posted work then runs at the run loop's watching timer.
    EXPECT_NO_THROW(loop.RunUntil([&] { return lines() >= 2; }, 2000));
    loop.Run(100);
    EXPECT_EQ(lines(), 2);
    EXPECT_TRUE(log.Contains("widget fault"));
    EXPECT_TRUE(log.Contains("timer fault"));
    const int before = View().ShownCount();
    View().GetRoot()->repaint();
    EXPECT_TRUE(loop.RunUntil([&] { return View().ShownCount() > before; }));
}

// A description that lists the debug toolbar: the editor grows by the toolbar's
// 30 pixels with the root below it; its buttons light their text under the pointer,
// and "Rebuild" builds a new root 100 ms later.
TEST_F(EditorTest, DebugToolbarSitsAboveTheRootAndRebuilds)
{
    StartWith(R"(<rootnode><sharedcomponents><debugtoolbar/></sharedcomponents>
      <components x="0" y="0" w="800" h="300"/></rootnode>)");
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(View().IsDebugToolbarShown());
    ASSERT_TRUE(Attach());
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_TRUE(SameRect(size, {0, 0, 800, 330}));
    ViewRect asked{0, 0, 1, 1};
    ASSERT_EQ(view->checkSizeConstraint(&asked), kResultOk);
    EXPECT_TRUE(SameRect(asked, {0, 0, 800, 330}));
    EXPECT_EQ(View().GetRoot()->getBounds(), juce::Rectangle<int>(0, 30, 800, 300));

    auto& toolbar = static_cast<JuceNorvakLib::DebugToolbar&>(View().GetDebugToolbar());
    ASSERT_EQ(toolbar.GetButtonCount(), 2u);
    EXPECT_EQ(toolbar.GetButton(0)->GetTitle(), "Save_Button");
    EXPECT_EQ(toolbar.GetButton(0)->getX(), 550);
    EXPECT_EQ(toolbar.GetButton(1)->GetTitle(), "Rebuild_Button");
    EXPECT_EQ(toolbar.GetButton(1)->getX(), 652);
    EXPECT_EQ(toolbar.getWidth(), 800); // as wide as the view

    JuceNorvakLib::AColour& colours = *JuceNorvakLib::AColour::Instance();
    JuceNorvakLib::Button& save = *toolbar.GetButton(0);
    JuceNorvakLib::Button& rebuild = *toolbar.GetButton(1);
    EXPECT_EQ(save.textColour, colours.GetColour("popupmenu-text"));
    PointAtThroughPeer(save, false);
    EXPECT_EQ(save.textColour, colours.GetColour("popupmenu-active-text"));
    PointAtThroughPeer(rebuild, false);
    EXPECT_EQ(save.textColour, colours.GetColour("popupmenu-text"));

    LogCapture log({"gui"});
    ClickThroughPeer(save);
    EXPECT_TRUE(log.Contains("Could not save the current component's position since no current component is set"));

    WrapperLib::JucedViewComp* before = View().GetRoot();
    ClickThroughPeer(rebuild);
    EXPECT_EQ(View().GetRoot(), before); // not inside the click
    ASSERT_TRUE(loop.RunUntil([&] { return View().GetRoot() != before; }, 2000));
    EXPECT_TRUE(View().IsGuiLoaded());
    EXPECT_EQ(View().GetRoot()->getParentComponent(), &View().GetViewComponent());
    ASSERT_TRUE(loop.RunUntil([&] { return View().ShownCount() > 0; }));
}

// A host's about request (IEditController2): answered yes while a view with an
// about panel is open, also when it only asks whether there is an about box; only a
// real request opens the panel. Without a view nothing can open: answered no.
TEST_F(EditorTest, TheHostsAboutRequestOpensTheAboutPanel)
{
    StartWith(R"(<rootnode><components x="0" y="0" w="400" h="300">
        <aboutpanel title="AboutPanel" x="100" y="50" w="200" h="200">
          <smartcomponent title="AboutPanel_Name" x="0" y="0" w="200" h="20" text="Ostinel"/>
        </aboutpanel></components></rootnode>)");
    Steinberg::Vst::IEditController2* about = nullptr;
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IEditController2_iid, reinterpret_cast<void**>(&about)), kResultOk);
    ASSERT_NE(about, nullptr);
    // No view: nothing to open, and the host hears so.
    EXPECT_EQ(about->openAboutBox(true), kResultFalse);
    EXPECT_EQ(about->openAboutBox(false), kResultFalse);

    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    SmartComponent* panel = View().GetEditor()->Builder()->GetComponent("AboutPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(about->openAboutBox(true), kResultOk);
    EXPECT_FALSE(panel->isVisible()) << "only checking opens nothing";
    EXPECT_EQ(about->openAboutBox(false), kResultOk);
    EXPECT_TRUE(panel->isVisible());
    about->release();
}

class EditorWithoutDisplay : public ControllerTest {};

TEST_F(EditorWithoutDisplay, CreateViewAnswersNoneWithOneLine)
{
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    WrapperLib::ControllerEditor::Install();
    Start();
    LogCapture log({"gui", "internal"});
    EXPECT_EQ(controller->createView("editor"), nullptr);
    EXPECT_EQ(controller->createView("editor"), nullptr);
    int lines = 0;
    for (const auto& line : log.Lines())
        if (line.find("ERROR") != std::string::npos || line.find("rror") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 2); // one a call
    EXPECT_EQ(WrapperLib::GuiSession::Users(), 0);
    Stop(controller);
    WrapperLib::SetControllerEditorFactory(nullptr);
    WrapperLib::SetPresetDatabaseFactory(nullptr);
}

} // namespace
// A popup menu over the editor that closes (its item picked, or dismissed, which
// closes it the same way: the framework removes its window from a message of its
// own and waits for the display server's answer) leaves no picture of itself on the
// editor: the editor paints the area the menu uncovered within a few rounds of the
// host's run loop, with nothing else happening on the display (no pointer moving,
// nothing else drawn). The events that name the uncovered area came with the
// server's answer and wait in the display connection's queue, with nothing on its
// descriptor: served only by the descriptor, the menu's picture stayed for all of
// the 100 rounds (2 s).
TEST_F(EditorTest, AClosedPopupMenuLeavesNoPictureOnTheEditor)
{
    StartWith(kSimpleGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    const juce::Colour panel(0xFF3070C0u);
    const auto onPanel = [&] { return static_cast<bool>(ColourNear(window.PixelAt(100, 150), panel, 6)); };
    ASSERT_TRUE(loop.RunUntil(onPanel, 10000));
    loop.Run(300); // the editor's frames slow down: nothing draws any more
    const int windows = juce::Desktop::getInstance().getNumComponents();
    juce::PopupMenu menu;
    for (int i = 1; i <= 6; ++i) menu.addItem(i, "Item " + juce::String(i));
    const auto origin = View().GetViewComponent().getScreenPosition();
    bool closed = false;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({origin.x + 90, origin.y + 110, 1, 1}),
        [&](int) { closed = true; });
    ASSERT_TRUE(loop.RunUntil([&] { return !onPanel(); }, 10000)) << "the menu never showed over the editor";
    loop.Run(300);
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(loop.RunUntil([&] { return closed && juce::Desktop::getInstance().getNumComponents() == windows; }, 5000))
        << "the menu's window stayed";
    int rounds = 0;
    for (; rounds < 100 && !onPanel(); ++rounds) loop.RunOnce(20);
    EXPECT_LE(rounds, 5) << "the area stayed as the menu left it";
}

} // namespace Norvak::test
