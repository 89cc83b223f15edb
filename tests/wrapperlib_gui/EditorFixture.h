// The editor in our test host: a controller brought up with a GUI description of
// the test's own, a real X window as the host's parent window, the host's frame
// and its run loop over poll(). The test thread is the host's user-interface
// thread. Without a display the tests skip.
#pragma once

#include "DeclarativeUI/DebugToolbar.h"
#include "tests/support/JuceGui.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "vst3/editor/ControllerEditor.h"
#include "vst3/editor/GuiSession.h"
#include "vst3/editor/JucedBaseView.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <string>

namespace Norvak::test {

// A top-level X window of the host, mapped, on its own display connection.
class HostWindow {
public:
    HostWindow(int width = 800, int height = 600)
    {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow()
    {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    void* Parent() const { return reinterpret_cast<void*>(window); }
    // The X windows directly under this one.
    int ChildCount() const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, window, &root, &parent, &children, &count);
        if (children) XFree(children);
        return static_cast<int>(count);
    }
    // The colour on the screen at (x, y) of the window, as the server holds it
    // (read from the root window, where every child window is composed).
    juce::Colour PixelAt(int x, int y) const
    {
        XSync(display, False);
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XImage* image = XGetImage(display, DefaultRootWindow(display), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
        if (!image) return juce::Colour();
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xFF), static_cast<juce::uint8>((pixel >> 8) & 0xFF),
            static_cast<juce::uint8>(pixel & 0xFF));
    }

    Display* display = nullptr;
    ::Window window = 0;
};

// The editor's host lets X errors pass, as a host does (the framework leaves them
// to it); the default handler would end the process.
inline void IgnoreXErrors()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

class EditorTest : public ControllerTest {
protected:
    static constexpr const char* kX11 = WrapperLib::JucedBaseView::kPlatformType;

    void SetUp() override
    {
        ControllerTest::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        IgnoreXErrors();
        WrapperLib::ControllerEditor::Install();
    }
    void TearDown() override
    {
        Close();
        ControllerTest::TearDown();
        WrapperLib::SetControllerEditorFactory(nullptr);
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
    // setFrame, attached to the host window, and the run loop until the first paint.
    bool Attach()
    {
        if (!view) return false;
        view->setFrame(&frame);
        if (view->attached(window.Parent(), kX11) != Steinberg::kResultOk) return false;
        const int before = View().ShownCount();
        return loop.RunUntil([&] { return View().ShownCount() > before; });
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
};

// A 400 x 300 editor: a panel over the root's background.
inline const char* const kSimpleGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="300">
    <smartcomponent title="Panel" x="0" y="0" w="200" h="300" bg-color="0xFF3070C0"/>
  </components>
</rootnode>)";

} // namespace Norvak::test
