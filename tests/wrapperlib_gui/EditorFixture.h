// The editor in our test host: a controller brought up with a GUI description of
// the test's own, a real X window as the host's parent window, the host's frame
// and its run loop over poll(). The test thread is the host's user-interface
// thread. Without a display the tests skip.
#pragma once

#include "editor/ControllerEditor.h"
#include "editor/EditorOpenGL.h"
#include "editor/GuiSession.h"
#include "editor/JucedBaseView.h"
#include "editor/JucedViewComp.h"
#include "tests/support/JuceGui.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "widgets/frame/DebugToolbar.h"
#include "widgets/frame/Tooltip.h"

// Xlib after the framework: its macros (KeyPress, Status) would clash.
#include "tests/support/X11HostWindow.h"

#include <fstream>
#include <string>

namespace Norvak::test {

inline bool SameRect(const Steinberg::ViewRect& a, const Steinberg::ViewRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The menu's items as "id:text", "(off)" when disabled, "*" when ticked, headers
// in brackets.
inline std::string MenuText(const juce::PopupMenu& menu)
{
    std::string text;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            text += "[" + item.text.toStdString() + "] ";
        else if (item.itemID != 0)
            text += std::to_string(item.itemID) + ":" + item.text.trim().toStdString() + (item.isEnabled ? "" : "(off)") +
                (item.isTicked ? "*" : "") + " ";
    }
    return text;
}

// The host's window, with the screen's colours as JUCE colours.
class HostWindow : public X11HostWindow {
public:
    using X11HostWindow::X11HostWindow;
    juce::Colour PixelAt(int x, int y) const { return juce::Colour(0xFF000000u | RgbAt(x, y)); }
};

// The editors opened while it lives paint as `use` says; the default after.
class ScopedOpenGLUse {
public:
    explicit ScopedOpenGLUse(WrapperLib::JucedViewComp::OpenGLUse use)
    {
        WrapperLib::JucedViewComp::SetOpenGLUse(use);
    }
    ~ScopedOpenGLUse() { WrapperLib::JucedViewComp::SetOpenGLUse(WrapperLib::JucedViewComp::OpenGLUse::WhenAccelerated); }
    ScopedOpenGLUse(const ScopedOpenGLUse&) = delete;
    ScopedOpenGLUse& operator=(const ScopedOpenGLUse&) = delete;
};

class EditorTest : public ControllerTest {
protected:
    static constexpr const char* kX11 = WrapperLib::JucedBaseView::kPlatformType;

    void SetUp() override
    {
        ControllerTest::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(window.Ok()) << "the host window found no display connection";
        X11HostWindow::IgnoreXErrors();
        WrapperLib::ControllerEditor::Install();
    }
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        Close();
        ControllerTest::TearDown();
        WrapperLib::SetControllerEditorFactory(nullptr);
        WrapperLib::SetPresetDatabaseFactory(nullptr);
        EXPECT_EQ(WrapperLib::GuiSession::Users(), 0);
    }

    // Brings the controller up with `gui` as its GUI description.
    void StartWith(const std::string& gui)
    {
        Start();
        std::ofstream(controller->GuiXml(), std::ios::binary | std::ios::trunc) << gui;
    }
    Steinberg::IPlugView* Open()
    {
        view = controller->createView("editor");
        return view;
    }
    WrapperLib::JucedBaseView& View() { return *static_cast<WrapperLib::JucedBaseView*>(view); }
    // The pointer at `at` in the editor with `mods` held, as the window system reports
    // it through the editor's peer. The framework's record of the buttons held follows,
    // as the window system's own events keep it: an enter or leave it reports while a
    // button is held (a window mapped or unmapped under the display's pointer, which
    // rests elsewhere) then leaves the press alone instead of releasing it there.
    void Mouse(juce::Point<float> at, juce::ModifierKeys mods)
    {
        peerTime += 20;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags(
            mods.withOnlyMouseButtons().getRawFlags());
        View().GetViewComponent().getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, peerTime);
    }
    void Mouse(juce::Point<int> at, juce::ModifierKeys mods) { Mouse(at.toFloat(), mods); }
    // setFrame, attached to the host window, and the run loop until the first paint.
    bool Attach()
    {
        if (!view) return false;
        view->setFrame(&frame);
        if (view->attached(window.Parent(), kX11) != Steinberg::kResultOk) return false;
        const int before = View().ShownCount();
        // The first paint of a process loads the fonts and probes OpenGL: on a
        // loaded machine it takes seconds. With OpenGL the screen holds the editor
        // only once the context's first frame is drawn, which comes later still.
        if (!loop.RunUntil([&] { return View().ShownCount() > before; }, 30000)) return false;
        if (WrapperLib::EditorOpenGL* gl = View().GetRoot() ? View().GetRoot()->GetOpenGL() : nullptr)
            loop.RunUntil([gl] { return gl->FramesDrawn() > 0; }, 10000);
        return true;
    }
    void Close()
    {
        if (!view) return;
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
    }

    HostWindow window;
    vst3_test::RunLoop loop;
    vst3_test::PlugFrame frame{&loop};
    Steinberg::IPlugView* view = nullptr;
    int64_t peerTime = juce::Time::currentTimeMillis();
};

// The first component under `c` (itself included) whose title is `title`, as a T.
template <class T>
T* Find(juce::Component& c, const std::string& title)
{
    if (auto* smart = dynamic_cast<JuceNorvakLib::DeclarativeUI::SmartComponent*>(&c); smart && smart->GetTitle() == title)
        return dynamic_cast<T*>(&c);
    for (juce::Component* child : c.getChildren())
        if (T* found = Find<T>(*child, title))
            return found;
    return nullptr;
}

// A 400 x 300 editor: a panel over the root's background.
inline const char* const kSimpleGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="300">
    <smartcomponent title="Panel" x="0" y="0" w="200" h="300" bg-color="0xFF3070C0"/>
  </components>
</rootnode>)";

} // namespace Norvak::test
