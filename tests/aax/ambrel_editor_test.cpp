// The product's own editor through the wrapper's GUI bridge, under a display: the
// bundle's editor is attached to the AAX container's X window, draws there while
// the host's periodic wake-ups drive its run loop, reports its size, and leaves no
// window, descriptor or timer behind when the container is deleted.
#include "tests/aax/AaxDriver.h"
#include "tests/support/X11HostWindow.h"

#include "FakeHostVST3.h"
#include "WrapperGUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#ifdef AMBREL_BUNDLE

using namespace fennick_test;
namespace fs = std::filesystem;

namespace {

// The colours of a 10 x 10 grid over the window's top-left `width` x `height`.
std::set<uint32_t> GridColours(const Norvak::test::X11HostWindow& window, int width, int height)
{
    std::set<uint32_t> colours;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            colours.insert(window.RgbAt((2 * x + 1) * width / 20, (2 * y + 1) * height / 20));
    return colours;
}

struct Container : IViewContainer {
    explicit Container(void* window) : native(window) {}
    int32_t Type() const override { return kViewTypeX11; }
    void* NativeView() const override { return native; }
    Result SetViewSize(const ViewSize& s) override
    {
        size = s;
        return kSuccess;
    }
    void* native;
    ViewSize size{0.0f, 0.0f};
};

// The host's periodic wake-ups (every 10 ms) until `done` or 5 s.
bool WakeUntil(EffectGUI& gui, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        gui.TimerWakeup();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST(AmbrelEditor, DrawsInTheContainerWindowAndLeavesNothingBehind)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    Norvak::test::X11HostWindow::IgnoreXErrors();
    Norvak::test::X11HostWindow window(1280, 1000);
    ASSERT_TRUE(window.Ok());
    Fennick_Parameters::Options options;
    options.extension = "vst3";
    options.searchFolders = {fs::path(AMBREL_BUNDLE).parent_path().string()};
    Instance instance(options);
    ASSERT_NE(instance.Host(), nullptr);
    auto* host = static_cast<CFakeHostVST3*>(instance.Host());

    Container container(window.Parent());
    std::unique_ptr<EffectGUI> gui(CWrapperGUI::Create());
    gui->SetEffectParameters(instance.parameters.get());
    gui->SetViewContainer(&container);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        gui->CreateViewContainer();
        ASSERT_TRUE(host->HasView());
        // The editor's display connection and timer are served by the wake-ups.
        EXPECT_GT(host->RunLoop().HandlerCount() + host->RunLoop().TimerCount(), 0u);
        EXPECT_EQ(window.ChildCount(), 1);
        ViewSize size;
        EXPECT_EQ(gui->GetViewSize(size), kSuccess);
        EXPECT_GE(size.horizontal, 400.0f);
        EXPECT_GE(size.vertical, 300.0f);
        // The window comes to show the editor's drawing over its upper half (bars and
        // panels), none of the host window's black (the first frames may cover part
        // of it); the lower part holds black keys.
        const int width = static_cast<int>(size.horizontal), height = static_cast<int>(size.vertical) / 2;
        EXPECT_TRUE(WakeUntil(*gui, [&] {
            const std::set<uint32_t> colours = GridColours(window, width, height);
            return colours.size() >= 3 && colours.count(0x000000) == 0;
        }));

        // The instance plays while its editor is open.
        instance.midiIn.Add(0x90, 69, 100, 0);
        float peak = 0.0f;
        for (int block = 0; block < 8; ++block) {
            instance.Render(512);
            for (int i = 0; i < 512; ++i)
                peak = std::max(peak, std::abs(instance.out[0][i]));
        }
        EXPECT_GT(peak, 1e-3f);
        instance.midiIn.Add(0x80, 69, 0, 0);
        instance.Render(512);

        gui->DeleteViewContainer();
        EXPECT_FALSE(host->HasView());
        EXPECT_EQ(host->RunLoop().HandlerCount(), 0u);
        EXPECT_EQ(host->RunLoop().TimerCount(), 0u);
        EXPECT_EQ(window.ChildCount(), 0);
    }
}

#endif
