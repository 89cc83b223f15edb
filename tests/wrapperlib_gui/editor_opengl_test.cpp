// The editor's OpenGL path against its software painting, under the virtual
// display (which offers GLX through Mesa unless started with "-extension GLX").
#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"
#include "editor/EditorOpenGL.h"
#include "editor/GlProbe.h"
#include "editor/JucedViewComp.h"
#include "midi/ParamMidiAssignDialog.h"
#include "tests/support/LogCapture.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/frame/TopLevelComponent.h"

// The editor fixture brings Xlib: after the framework's headers.
#include "tests/wrapperlib_gui/EditorFixture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace Norvak::test {
namespace {

using WrapperLib::JucedViewComp;

// OpenGL wherever the display offers it, accelerated or not (the virtual
// display's renderer is software).
class EditorOpenGLTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::On);
    }
    void TearDown() override
    {
        EditorTest::TearDown();
        JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::WhenAccelerated);
    }
    // The editor's pixels at a few points, as the X server holds them, once the
    // first OpenGL frame (when there is a context) is drawn and two readings agree
    // on a picture: on a loaded machine the first frames come late (software OpenGL
    // under a full test run has taken more than 5 s).
    std::vector<juce::Colour> Pixels()
    {
        if (WrapperLib::EditorOpenGL* gl = View().GetRoot()->GetOpenGL())
            EXPECT_TRUE(loop.RunUntil([gl] { return gl->FramesDrawn() > 0; }, 30000)) << "no OpenGL frame drawn";
        const auto read = [this] {
            std::vector<juce::Colour> out;
            for (const auto& p : std::array<juce::Point<int>, 6>{{{5, 5}, {100, 150}, {199, 299}, {201, 10}, {300, 150}, {399, 299}}})
                out.push_back(window.PixelAt(p.x, p.y));
            return out;
        };
        // A window whose first frame has not reached the server yet reads black
        // everywhere: that is no picture yet, however often it repeats.
        const auto shown = [](const std::vector<juce::Colour>& colours) {
            return std::any_of(colours.begin(), colours.end(), [](juce::Colour c) { return c != juce::Colours::black; });
        };
        loop.Run(150);
        std::vector<juce::Colour> last = read();
        for (int attempt = 0; attempt < 300; ++attempt) {
            loop.Run(100);
            std::vector<juce::Colour> now = read();
            if (now == last && shown(now)) break;
            last = std::move(now);
        }
        return last;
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

    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::Off);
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

// By default the editor paints with OpenGL only where the display's renderer is
// hardware accelerated: a software renderer (the probe's answer replaced) leaves
// the editor to its software paint, with one log line, an accelerated one gives
// it OpenGL.
TEST_F(EditorOpenGLTest, PaintsInSoftwareUnlessTheRendererIsAccelerated)
{
    if (!HasOpenGL()) GTEST_SKIP() << "no OpenGL on this display";
    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::WhenAccelerated);
    struct Restore {
        ~Restore() { WrapperLib::SetOpenGLRendererForTesting(std::nullopt); }
    } restore;
    StartWith(kSimpleGui);
    const struct {
        bool accelerated;
        bool openGL;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerated ? "accelerated" : "software renderer");
        WrapperLib::SetOpenGLRendererForTesting(WrapperLib::OpenGLRenderer{c.accelerated, 4});
        LogCapture log({"gui"});
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        EXPECT_EQ(View().GetRoot()->GetOpenGL() != nullptr, c.openGL);
        const auto lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("not hardware accelerated") != std::string::npos; }),
            c.openGL ? 0 : 1);
        // Either way the editor's picture reaches the screen.
        EXPECT_TRUE(ColourNear(Pixels()[1], juce::Colour(0xFF3070C0u), 3));
        Close();
    }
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

// A cached widget whose top differs from its bottom (a flipped texture shows).
const char* const kCachedGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="300">
    <opengl-smartcomponent title="Cached" x="50" y="40" w="200" h="200" bg-color="0xFF3070C0">
      <smartcomponent title="Top" x="0" y="0" w="200" h="60" bg-color="0xFFC03030"/>
    </opengl-smartcomponent>
  </components>
</rootnode>)";

// A cached widget reaches the screen through its texture with the picture the
// software painting gives; unchanged, it is neither painted again nor uploaded; a
// small repaint refreshes that area alone and uploads once.
TEST_F(EditorOpenGLTest, CachedWidgetShowsTheSoftwarePictureAndRepaintsOnlyWhatChanged)
{
    if (!HasOpenGL()) GTEST_SKIP() << "no OpenGL on this display";
    using JuceNorvakLib::DeclarativeUI::OpenGLRenderedSmartComponent;
    StartWith(kCachedGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    auto* cached = Find<OpenGLRenderedSmartComponent>(*View().GetRoot(), "Cached");
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return cached->Uploads() > 0; }));
    ASSERT_NE(cached->GetCache(), nullptr);
    const std::array<juce::Point<int>, 5> points{{{100, 60}, {240, 90}, {100, 200}, {20, 20}, {300, 270}}};
    auto sample = [&] {
        loop.Run(150);
        // On a loaded machine the screen may still be black from before the first frame.
        loop.RunUntil([&] { return window.PixelAt(points[0].x, points[0].y) != juce::Colour(0xFF000000u); }, 10000);
        std::vector<juce::Colour> out;
        for (const auto& p : points) out.push_back(window.PixelAt(p.x, p.y));
        return out;
    };
    const auto gl = sample();
    EXPECT_TRUE(ColourNear(gl[0], juce::Colour(0xFFC03030u), 3));
    EXPECT_TRUE(ColourNear(gl[2], juce::Colour(0xFF3070C0u), 3));

    // Frames for other reasons leave the snapshot and the texture alone.
    const int full = cached->GetCache()->FullSnapshots(), areas = cached->GetCache()->AreaUpdates();
    const int uploads = cached->Uploads();
    EXPECT_EQ(full, 1);
    WrapperLib::EditorOpenGL& renderer = *View().GetRoot()->GetOpenGL();
    for (int i = 0; i < 3; ++i) {
        const int drawn = renderer.FramesDrawn();
        View().GetRoot()->repaint(300, 0, 50, 50);
        ASSERT_TRUE(loop.RunUntil([&] { return renderer.FramesDrawn() > drawn; }));
    }
    EXPECT_EQ(cached->GetCache()->FullSnapshots(), full);
    EXPECT_EQ(cached->GetCache()->AreaUpdates(), areas);
    EXPECT_EQ(cached->Uploads(), uploads);

    cached->repaint(10, 10, 20, 20);
    ASSERT_TRUE(loop.RunUntil([&] { return cached->Uploads() > uploads; }));
    loop.Run(100);
    EXPECT_EQ(cached->Uploads(), uploads + 1);
    EXPECT_EQ(cached->GetCache()->AreaUpdates(), areas + 1);
    EXPECT_EQ(cached->GetCache()->FullSnapshots(), full);
    Close();

    // Painted in software, the widget looks the same.
    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::Off);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    ASSERT_EQ(View().GetRoot()->GetOpenGL(), nullptr);
    const auto software = sample();
    for (size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(ColourNear(gl[i], software[i], 3)) << "point " << i;
}

// Counts the OpenGL pass's calls by whether the render thread held the message
// thread's lock (the component tree is the message thread's).
class LockProbe : public JuceNorvakLib::DeclarativeUI::SmartComponent {
public:
    LockProbe() : SmartComponent("LockProbe") { openGLContent = true; }
    void RenderOpenGLContent(juce::Point<int>) override
    {
        const bool locked = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
        (locked ? underLock : unlocked).fetch_add(1);
    }
    std::atomic<int> underLock{0}, unlocked{0};
};

// The render thread walks the tree only while the message thread is held, even
// as the message thread adds and removes children between frames.
TEST_F(EditorOpenGLTest, TheOpenGLPassWalksTheTreeOnlyUnderTheMessageThreadsLock)
{
    if (!HasOpenGL()) GTEST_SKIP() << "no OpenGL on this display";
    StartWith(kCachedGui);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Attach());
    JucedViewComp& root = *View().GetRoot();
    LockProbe probe;
    probe.setBounds(300, 200, 40, 40);
    root.addAndMakeVisible(probe);
    probe.InheritOpenGLRenderHelper();
    std::vector<std::unique_ptr<juce::Component>> churn;
    for (int i = 0; i < 60; ++i) {
        if (i % 3 == 2) {
            churn.clear();
        } else {
            churn.push_back(std::make_unique<juce::Component>());
            root.addAndMakeVisible(*churn.back());
        }
        root.repaint();
        loop.RunOnce(2);
    }
    churn.clear();
    ASSERT_TRUE(loop.RunUntil([&] { return probe.underLock.load() + probe.unlocked.load() > 0; }));
    EXPECT_EQ(probe.unlocked.load(), 0);
    root.removeChildComponent(&probe);
    loop.Run(50);
}

// One overlay of each kind over the editor: a darkening panel, a window, a
// message popup and the MIDI assignment dialog.
const char* const kOverlaysGui = R"(<rootnode>
  <sharedcomponents><dialog_midi_assign/></sharedcomponents>
  <components x="0" y="0" w="400" h="300">
    <smartcomponent title="Panel" x="0" y="0" w="200" h="300" bg-color="0xFF3070C0"/>
    <smartcomponent title="Anchor" x="40" y="40" w="20" h="20" bg-color="0xFF808080"/>
    <toplevel title="Overlay" x="0" y="0" w="160" h="100" darkening-parent="1" bg-color="0x80C03030">
      <smartcomponent title="OverlayTop" x="0" y="0" w="160" h="30" bg-color="0xFF30B040"/>
    </toplevel>
    <window title="Win" x="0" y="0" w="220" h="160" window-title="Settings" bg-color="0xFF505050"/>
    <message-popup title="Popup" x="0" y="0" w="300" h="150" darkening-parent="1" bg-color="0xFF606060">
      <button monostable="1" title="MessagePopup Title" x="0" y="0" w="300" h="30"/>
      <smartcomponent title="MessagePopup Message" x="10" y="40" w="280" h="40"/>
      <button monostable="1" title="MessagePopup Buttons 1" x="200" y="110" w="80" h="30" bg-color="0xFF30B040"/>
      <button monostable="1" title="MessagePopup Buttons 2" x="110" y="110" w="80" h="30"/>
      <button monostable="1" title="MessagePopup Buttons 3" x="20" y="110" w="80" h="30"/>
    </message-popup>
  </components>
</rootnode>)";

// Each overlay, opened in the editor, shows the same picture through its cached
// texture (OpenGL) as painted in software.
TEST_F(EditorOpenGLTest, OverlaysOfEachKindShowTheSamePictureWithAndWithoutOpenGL)
{
    if (!HasOpenGL()) GTEST_SKIP() << "no OpenGL on this display";
    using JuceNorvakLib::ATopLevelComponent;
    using JuceNorvakLib::MessagePopup;
    using JuceNorvakLib::ParamMidiAssignDialog;
    using JuceNorvakLib::DeclarativeUI::OpenGLRenderedSmartComponent;
    const char* const kinds[] = {"panel", "window", "popup", "dialog"};
    constexpr int kKinds = 4;
    ParamMidiAssignDialog* shownDialog = nullptr;
    // Opens the overlay of a kind; the components drawn as cached textures.
    const auto open = [&](int kind) -> std::vector<OpenGLRenderedSmartComponent*> {
        JucedViewComp& root = *View().GetRoot();
        switch (kind) {
        case 0: {
            auto* overlay = Find<ATopLevelComponent>(root, "Overlay");
            if (!overlay) return {};
            overlay->OpenComponent({});
            return {overlay, &overlay->GetPanel()};
        }
        case 1: {
            auto* window = Find<ATopLevelComponent>(root, "Win");
            if (!window) return {};
            window->OpenComponent({});
            return {window};
        }
        case 2: {
            auto* popup = Find<MessagePopup>(root, "Popup");
            if (!popup) return {};
            popup->SetMessage("Save the changes?");
            popup->SetButton(0, "Save", [] {});
            popup->OpenComponent({});
            return {popup, &popup->GetPanel()};
        }
        default: {
            auto* anchor = Find<JuceNorvakLib::DeclarativeUI::SmartComponent>(root, "Anchor");
            ParamMidiAssignDialog* dialog = nullptr;
            for (juce::Component* c = anchor; c && !dialog; c = c->getParentComponent())
                dialog = dynamic_cast<ParamMidiAssignDialog*>(c->findChildWithID(ParamMidiAssignDialog::kName));
            if (!dialog) return {};
            shownDialog = dialog;
            dialog->ShowFor(static_cast<int32_t>(Id("Tuning")), anchor);
            return {dialog};
        }
        }
    };
    const auto close = [&](int kind) {
        JucedViewComp& root = *View().GetRoot();
        if (kind == 0) Find<ATopLevelComponent>(root, "Overlay")->CloseComponent({});
        if (kind == 1) Find<ATopLevelComponent>(root, "Win")->CloseComponent({});
        if (kind == 2) Find<MessagePopup>(root, "Popup")->CloseComponent({});
        if (kind == 3 && shownDialog) shownDialog->setVisible(false);
        loop.Run(100);
    };
    // The editor's pixels on a grid of 20 x 20 pixel steps, once two readings
    // agree (a loaded machine may take longer than a frame or two to settle).
    const auto grid = [&] {
        std::vector<juce::Colour> previous, out;
        for (int reading = 0; reading < 20; ++reading) {
            loop.Run(150);
            out.clear();
            for (int y = 5; y < 300; y += 20)
                for (int x = 5; x < 400; x += 20) out.push_back(window.PixelAt(x, y));
            if (out == previous) break;
            previous = out;
        }
        return out;
    };
    const auto shoot = [&](bool openGL) {
        std::array<std::vector<juce::Colour>, kKinds> shots;
        JucedViewComp::SetOpenGLUse(openGL ? JucedViewComp::OpenGLUse::On : JucedViewComp::OpenGLUse::Off);
        EXPECT_NE(Open(), nullptr);
        EXPECT_TRUE(Attach());
        EXPECT_EQ(View().GetRoot()->GetOpenGL() != nullptr, openGL);
        for (int kind = 0; kind < kKinds; ++kind) {
            SCOPED_TRACE(kinds[kind]);
            const auto drawn = open(kind);
            EXPECT_FALSE(drawn.empty());
            for (OpenGLRenderedSmartComponent* c : drawn) {
                EXPECT_TRUE(c->isVisible());
                if (openGL) {
                    // Reaches the screen as its texture.
                    EXPECT_TRUE(loop.RunUntil([&] { return c->Uploads() > 0; })) << c->GetTitle();
                    EXPECT_NE(c->GetCache(), nullptr) << c->GetTitle();
                }
            }
            shots[static_cast<size_t>(kind)] = grid();
            close(kind);
        }
        Close();
        return shots;
    };

    StartWith(kOverlaysGui);
    const auto gl = shoot(true);
    const auto software = shoot(false);
    for (int kind = 0; kind < kKinds; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        const auto& a = gl[static_cast<size_t>(kind)];
        const auto& b = software[static_cast<size_t>(kind)];
        ASSERT_EQ(a.size(), b.size());
        int mismatched = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (!ColourNear(a[i], b[i], 6) && ++mismatched <= 5)
                ADD_FAILURE() << "at (" << 5 + 20 * (i % 20) << ", " << 5 + 20 * (i / 20)
                              << "): OpenGL " << a[i].toDisplayString(true) << ", software "
                              << b[i].toDisplayString(true);
    }
    // The darkening panel and the overlay where they should be: (5, 5) is the
    // blue panel at half brightness, the overlay's top green, its half-transparent
    // red over the darkened editor below.
    const auto& panel = gl[0];
    EXPECT_TRUE(ColourNear(panel[0], juce::Colour(0xFF183860u), 4)) << panel[0].toDisplayString(true);
    EXPECT_TRUE(ColourNear(panel[static_cast<size_t>(5 * 20 + 10)], juce::Colour(0xFF30B040u), 4));
    const juce::Colour below = software[0][static_cast<size_t>(8 * 20 + 10)];
    const juce::Colour halfRed = juce::Colour(0xFF272727u).interpolatedWith(juce::Colours::black, 0.5f).overlaidWith(juce::Colour(0x80C03030u));
    EXPECT_TRUE(ColourNear(below, halfRed, 4)) << below.toDisplayString(true);
}

// The window's frames (the framework's vertical-blank callback, which carries the
// controller's tick) slow down while the window has nothing to draw, and a repaint
// brings the display's rate back at once: a painted area in software, a frame of
// the root's image with OpenGL (which the window's own painting never sees).
TEST_F(EditorOpenGLTest, IdleWindowSlowsItsFramesAndARepaintBringsThemBack)
{
    StartWith(kSimpleGui);
    for (const bool openGL : {false, true}) {
        if (openGL && !HasOpenGL()) continue;
        SCOPED_TRACE(openGL ? "OpenGL" : "software");
        JucedViewComp::SetOpenGLUse(openGL ? JucedViewComp::OpenGLUse::On : JucedViewComp::OpenGLUse::Off);
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        ASSERT_EQ(View().GetRoot()->GetOpenGL() != nullptr, openGL);
        {
            // The frames' times: a busy machine may hold the message thread back and
            // so leave frames out, but no two frames come closer than the timer's
            // period, so the rate is read from the shortest gap between two of them.
            std::vector<double> times;
            juce::VBlankAttachment counter(&View().GetViewComponent(),
                [&] { times.push_back(juce::Time::getMillisecondCounterHiRes()); });
            const auto framesIn = [&](int ms) {
                const size_t before = times.size();
                loop.Run(ms);
                return static_cast<int>(times.size() - before);
            };
            const auto shortestGapIn = [&](int ms) {
                const size_t before = times.size();
                loop.Run(ms);
                double gap = 1e9;
                for (size_t i = before + 1; i < times.size(); ++i) gap = std::min(gap, times[i] - times[i - 1]);
                return gap;
            };
            framesIn(1000); // the first paints, and the fast frames after them
            // The virtual display gives no refresh rate: 100 frames a second (10 ms
            // apart) while the window draws, 20 (50 ms apart) while it is idle where
            // the framework has the idle-frames patch, 100 where it has not.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
#if NORVAK_JUCE_LINUX_IDLE_FRAMES
                EXPECT_LE(framesIn(1000), 30) << "the idle window's frames run at the display's rate";
#else
                EXPECT_LT(shortestGapIn(1000), 30.0) << "the unpatched framework's idle window slowed its frames";
#endif
                View().GetRoot()->repaint(0, 0, 10, 10);
                EXPECT_LT(shortestGapIn(200), 30.0) << "a repaint leaves the frames at the idle rate";
                framesIn(400);
            }
        }
        Close();
    }
}

} // namespace
} // namespace Norvak::test
