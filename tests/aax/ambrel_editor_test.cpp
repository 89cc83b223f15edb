// The product's own editor through the wrapper's GUI bridge, under a display: the
// bundle's editor is attached to the AAX container's X window, draws there while
// the host's periodic wake-ups drive its run loop, asks the container for its size,
// follows parameter changes, and leaves no window, descriptor or timer behind when
// the container is deleted.
#include "tests/aax/AaxDriver.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/X11HostWindow.h"

#include "FakeHostVST3.h"
#include "WrapperGUI.h"

#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#ifdef AMBREL_BUNDLE

using namespace fennick_test;
namespace fs = std::filesystem;

namespace {

// The editor's colours (ambrel_gui.xml): the top bar and the window under the pages,
// a panel, and the highlighted entry of an open menu.
constexpr uint32_t kTopBar = 0x2A2F37, kWindow = 0x15181C, kPanel = 0x1F2329, kMenuHighlight = 0xE9A23B;
constexpr int kTopBarHeight = 52;

// The colours of a 10 x 10 grid over the window's top-left `width` x `height`.
std::set<uint32_t> GridColours(const Norvak::test::X11HostWindow& window, int width, int height)
{
    std::set<uint32_t> colours;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            colours.insert(window.RgbAt((2 * x + 1) * width / 20, (2 * y + 1) * height / 20));
    return colours;
}

// Each channel within 2.
bool Near(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

// What the X server shows of a rectangle of the window, 0xRRGGBB a pixel, row by
// row (read from the root window, where the editor's window is composed).
struct Snapshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // The pixels of the rectangle that are not `rgb` (each channel within 2).
    int CountOther(int x0, int y0, int w, int h, uint32_t rgb) const
    {
        int other = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                other += !Near(At(x, y), rgb);
        return other;
    }
    int CountDifferent(const Snapshot& other, int x0, int y0, int w, int h) const
    {
        int different = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                different += At(x, y) != other.At(x, y);
        return different;
    }
};

Snapshot Take(const Norvak::test::X11HostWindow& window, int x, int y, int width, int height)
{
    Snapshot shot;
    XSync(window.display, False);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(
        window.display, window.window, DefaultRootWindow(window.display), x, y, &rootX, &rootY, &child);
    XImage* image = XGetImage(window.display, DefaultRootWindow(window.display), rootX, rootY,
        static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = width;
    shot.height = height;
    shot.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            shot.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return shot;
}

// The window's top-left `width` x `height`.
Snapshot Take(const Norvak::test::X11HostWindow& window, int width, int height)
{
    return Take(window, 0, 0, width, height);
}

bool WritePng(const Snapshot& shot, const fs::path& file)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(shot.pixels.size() * 3);
    for (uint32_t p : shot.pixels)
        for (int shift : {16, 8, 0})
            rgb.push_back(static_cast<uint8_t>(p >> shift));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(shot.width);
    image.height = static_cast<png_uint_32>(shot.height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The AAX host's view container: an X window of the host that takes the size the
// editor asks for, as a host resizes its plug-in window.
struct Container : IViewContainer {
    explicit Container(Norvak::test::X11HostWindow& w) : window(w) {}
    int32_t Type() const override { return kViewTypeX11; }
    void* NativeView() const override { return window.Parent(); }
    Result SetViewSize(const ViewSize& s) override
    {
        size = s;
        ++requests;
        XResizeWindow(window.display, window.window, static_cast<unsigned>(s.horizontal),
            static_cast<unsigned>(s.vertical));
        XSync(window.display, False);
        return kSuccess;
    }
    Norvak::test::X11HostWindow& window;
    ViewSize size{0.0f, 0.0f};
    int requests = 0;
};

class AmbrelEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        Norvak::test::X11HostWindow::IgnoreXErrors();
        window = std::make_unique<Norvak::test::X11HostWindow>(1280, 1000);
        ASSERT_TRUE(window->Ok());
        Fennick_Parameters::Options options;
        options.extension = "vst3";
        options.searchFolders = {fs::path(AMBREL_BUNDLE).parent_path().string()};
        instance = std::make_unique<Instance>(options);
        ASSERT_NE(instance->Host(), nullptr);
        host = static_cast<CFakeHostVST3*>(instance->Host());
        container = std::make_unique<Container>(*window);
        gui.reset(CWrapperGUI::Create());
        gui->SetEffectParameters(instance->parameters.get());
        gui->SetViewContainer(container.get());
    }
    void TearDown() override
    {
        if (gui)
            gui->DeleteViewContainer();
    }

    // The host's periodic wake-ups (every 10 ms) until `done` or 5 s.
    // The deadline only guards against a hang: under AddressSanitizer, with the
    // software rasteriser drawing the OpenGL frames on a busy machine, a first
    // picture can take tens of seconds.
    bool WakeUntil(const std::function<bool()>& done, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            gui->TimerWakeup();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Wake-ups until the editor's upper half shows its drawing (bars and panels,
    // none of the host window's black; the first frames may cover part of it).
    bool WakeUntilDrawn(int width, int height)
    {
        return WakeUntil([&] {
            const std::set<uint32_t> colours = GridColours(*window, width, height / 2);
            return colours.size() >= 3 && colours.count(0x000000) == 0;
        });
    }
    // Whether the display offers the test extension that the pointer's clicks take.
    bool HasTestExtension() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(window->display, &event, &error, &major, &minor);
    }
    // The editor opened in the container and drawn at 100 %.
    void OpenDrawn()
    {
        gui->CreateViewContainer();
        ASSERT_TRUE(host->HasView());
        ASSERT_TRUE(WakeUntilDrawn(960, 600));
    }
    // Wake-ups for about `ms` milliseconds.
    void Wake(int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            gui->TimerWakeup();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The pointer to (x, y) of the host window, and a left click there, through the
    // server's test extension, as a user's hand does.
    void PointerTo(int x, int y)
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(
            window->display, window->window, DefaultRootWindow(window->display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(window->display, -1, rootX, rootY, CurrentTime);
        XSync(window->display, False);
        Wake(30);
    }
    void ClickAt(int x, int y)
    {
        PointerTo(x, y);
        XTestFakeButtonEvent(window->display, 1, True, CurrentTime);
        XSync(window->display, False);
        Wake(30);
        XTestFakeButtonEvent(window->display, 1, False, CurrentTime);
        XSync(window->display, False);
        Wake(30);
    }
    // The AAX identifier of the plug-in's parameter `name`.
    std::string ParameterId(const std::string& name)
    {
        for (int32_t i = 0; i < host->GetParameterCount(); ++i) {
            std::string n;
            float value = 0.0f;
            bool automatable = false;
            if (host->GetParameterInfo(i, n, value, automatable) && n == name)
                return std::to_string(i);
        }
        return "";
    }

    // The editor's preferences (its size) and preset database stay in this test's own folders.
    TempFolder user;
    ScopedEnv config{"XDG_CONFIG_HOME", user / "config"};
    ScopedEnv data{"XDG_DATA_HOME", user / "data"};
    std::unique_ptr<Norvak::test::X11HostWindow> window;
    std::unique_ptr<Instance> instance;
    CFakeHostVST3* host = nullptr;
    std::unique_ptr<Container> container;
    std::unique_ptr<EffectGUI> gui;
};

} // namespace

TEST_F(AmbrelEditor, DrawsInTheContainerWindowAndLeavesNothingBehind)
{
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const int requestsBefore = container->requests;
        // The controller's own tick stays registered while no editor is open.
        const size_t handlersBefore = host->RunLoop().HandlerCount(), timersBefore = host->RunLoop().TimerCount();
        gui->CreateViewContainer();
        ASSERT_TRUE(host->HasView());
        // The editor's display connection is served by the wake-ups.
        EXPECT_GT(host->RunLoop().HandlerCount(), handlersBefore);
        EXPECT_EQ(window->ChildCount(), 1);
        ViewSize size;
        EXPECT_EQ(gui->GetViewSize(size), kSuccess);
        EXPECT_GE(size.horizontal, 400.0f);
        EXPECT_GE(size.vertical, 300.0f);
        // The editor asked the container for its size through the frame.
        EXPECT_GT(container->requests, requestsBefore);
        EXPECT_EQ(container->size.horizontal, size.horizontal);
        EXPECT_EQ(container->size.vertical, size.vertical);
        const int width = static_cast<int>(size.horizontal), height = static_cast<int>(size.vertical);
        EXPECT_TRUE(WakeUntilDrawn(width, height));

        // The instance plays while its editor is open.
        instance->midiIn.Add(0x90, 69, 100, 0);
        float peak = 0.0f;
        for (int block = 0; block < 8; ++block) {
            instance->Render(512);
            for (int i = 0; i < 512; ++i)
                peak = std::max(peak, std::abs(instance->out[0][i]));
        }
        EXPECT_GT(peak, 1e-3f);
        instance->midiIn.Add(0x80, 69, 0, 0);
        instance->Render(512);

        gui->DeleteViewContainer();
        EXPECT_FALSE(host->HasView());
        EXPECT_EQ(host->RunLoop().HandlerCount(), handlersBefore);
        EXPECT_EQ(host->RunLoop().TimerCount(), timersBefore);
        EXPECT_EQ(window->ChildCount(), 0);
    }
}

// What the container window shows, written to the build tree as a picture: the
// main page under the top bar, in the editor's own colours.
TEST_F(AmbrelEditor, ContainerWindowShowsTheMainPage)
{
    gui->CreateViewContainer();
    ASSERT_TRUE(host->HasView());
    ViewSize size;
    gui->GetViewSize(size);
    const int width = static_cast<int>(size.horizontal), height = static_cast<int>(size.vertical);
    ASSERT_EQ(width, 960);
    ASSERT_EQ(height, 600);
    ASSERT_TRUE(WakeUntilDrawn(width, height));
    // Strips of the top bar between its widgets: left of the logo, between the
    // instrument name and the tabs, under the tabs.
    struct Region {
        const char* what;
        int x, y, w, h;
        uint32_t rgb;
    };
    const Region regions[] = {
        {"top bar, left edge", 0, 0, 10, kTopBarHeight, kTopBar},
        {"top bar, before the tabs", 204, 2, 8, 48, kTopBar},
        {"top bar, under the tabs", 214, 44, 370, 6, kTopBar},
        {"top bar, above the tabs", 214, 0, 370, 6, kTopBar},
    };
    Snapshot shot;
    // Wake-ups until every strip has its colour (the first frames may still be
    // on their way to the screen).
    const bool drawn = WakeUntil([&] {
        shot = Take(*window, width, height);
        if (shot.pixels.empty())
            return false;
        for (const Region& r : regions)
            if (shot.CountOther(r.x, r.y, r.w, r.h, r.rgb) != 0)
                return false;
        return true;
    });
    ASSERT_FALSE(shot.pixels.empty());
    const fs::path file = fs::path(FENNICK_SHOTS_DIR) / "ambrel-editor-in-aax-container.png";
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(WritePng(shot, file)) << file;
    for (const Region& r : regions)
        EXPECT_EQ(shot.CountOther(r.x, r.y, r.w, r.h, r.rgb), 0) << r.what << " (see " << file << ")";
    EXPECT_TRUE(drawn);
    // The main page: drawn on the editor's window colour, not black, and with more
    // than the background (its panels and controls).
    const int page = shot.CountOther(0, kTopBarHeight, width, height - kTopBarHeight, kWindow);
    EXPECT_GT(page, width * (height - kTopBarHeight) / 4);
    EXPECT_GT(shot.CountOther(0, kTopBarHeight, width, height - kTopBarHeight, 0x000000),
        width * (height - kTopBarHeight) / 4 * 3);
    std::set<uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
    EXPECT_GT(colours.size(), 20u);
}

// A value the AAX host sets reaches the editor's knob once the host's wake-ups
// have run the editor's event loop.
TEST_F(AmbrelEditor, HostParameterChangeShowsAfterWakeUps)
{
    const std::string id = ParameterId("Master Volume");
    ASSERT_FALSE(id.empty());
    gui->CreateViewContainer();
    ASSERT_TRUE(host->HasView());
    ASSERT_TRUE(WakeUntilDrawn(960, 600));
    // The master knob and its value text in the top bar.
    const int x = 818, y = 6, w = 104, h = 40;
    Snapshot before;
    // Settled: two reads in a row the same.
    ASSERT_TRUE(WakeUntil([&] {
        Snapshot now = Take(*window, 960, kTopBarHeight);
        const bool same = !before.pixels.empty() && now.CountDifferent(before, x, y, w, h) == 0;
        before = std::move(now);
        return same;
    }));
    double value = 0.0;
    ASSERT_EQ(instance->parameters->GetParameterNormalizedValue(id, value), kSuccess);
    const double wanted = value > 0.5 ? 0.1 : 0.9;
    ASSERT_EQ(instance->parameters->SetParameterNormalizedValue(id, wanted), kSuccess);
    EXPECT_TRUE(WakeUntil([&] { return Take(*window, 960, kTopBarHeight).CountDifferent(before, x, y, w, h) > 50; }));
}

// The editor's own size choice, picked with the pointer (the Settings page, the
// size menu's second entry, "150%"): the editor asks the container for its new
// size through its frame, GetViewSize reports it, and the editor's window follows.
// The screen (1280 x 1024) is narrower than 150 % (1440 x 900): the editor takes
// the largest size that fits it in the same proportions, 1280 x 800.
TEST_F(AmbrelEditor, SizeChoiceInTheEditorReachesTheContainer)
{
    if (!HasTestExtension())
        GTEST_SKIP() << "the display has no test extension";
    ASSERT_NO_FATAL_FAILURE(OpenDrawn());
    const int requests = container->requests;
    ASSERT_EQ(container->size.horizontal, 960.0f);
    const int screenWidth = DisplayWidth(window->display, DefaultScreen(window->display));
    const int screenHeight = DisplayHeight(window->display, DefaultScreen(window->display));
    const double fit = std::min({1.0, screenWidth / 1440.0, screenHeight / 900.0});
    const int width = static_cast<int>(1440 * fit), height = static_cast<int>(900 * fit);
    // A point of the top bar at that size (below the master meter) that lies
    // beyond the editor's 960 pixels at 100 %.
    constexpr int kRightX = 1220, kRightY = 65;
    // Right of the editor the screen is not the host's window yet.
    EXPECT_FALSE(Near(window->RgbAt(kRightX, kRightY), kTopBar));

    // The Settings tab; its page shows the size box in the "Editor" panel.
    ClickAt(478, 27);
    const int boxX = 730, boxY = 410, boxW = 164, boxH = 22;
    ASSERT_TRUE(WakeUntil([&] {
        const Snapshot shot = Take(*window, 960, 600);
        return shot.CountOther(11, 400, 3, 40, kPanel) == 0 && shot.CountOther(boxX, boxY, boxW, boxH, kTopBar) < boxW * boxH / 3;
    })) << "the Settings page did not show";
    // The box opens its menu below it. On a loaded machine the first click can come
    // before the freshly shown page takes the pointer; it is given again, ten seconds
    // apart, while no menu shows.
    const auto menuShows = [&] {
        const Snapshot shot = Take(*window, 960, 600);
        const int area = (boxW - 16) * 6;
        return shot.CountOther(boxX + 8, boxY + boxH + 6, boxW - 16, 6, kTopBar) < area / 4 ||
            shot.CountOther(boxX + 8, boxY + boxH + 6, boxW - 16, 6, kMenuHighlight) < area / 4;
    };
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        ClickAt(boxX + boxW / 2, boxY + boxH / 2);
        opened = WakeUntil(menuShows, 10);
    }
    ASSERT_TRUE(opened) << "the size menu did not open";
    // The entries, found by the highlight that follows the pointer down the menu:
    // each is the lit run of rows, at the menu's left edge, around the pointer.
    std::vector<std::pair<int, int>> entries; // first and last row of each
    const int pointerX = boxX + 30, probeX = boxX + 5, top = boxY + boxH, rows = 160;
    for (int y = top + 2; y < top + rows && entries.size() < 2; y += 3) {
        PointerTo(pointerX, y);
        const Snapshot column = Take(*window, probeX, top, 1, rows);
        if (column.pixels.empty() || !Near(column.At(0, y - top), kMenuHighlight))
            continue;
        int first = y - top, last = y - top;
        while (first > 0 && Near(column.At(0, first - 1), kMenuHighlight))
            --first;
        while (last + 1 < rows && Near(column.At(0, last + 1), kMenuHighlight))
            ++last;
        if (entries.empty() || entries.back().second < top + first)
            entries.push_back({top + first, top + last});
    }
    ASSERT_GE(entries.size(), 2u) << "no menu entries found under the size box";
    ClickAt(pointerX, (entries[1].first + entries[1].second) / 2);

    ASSERT_TRUE(WakeUntil([&] { return container->size.horizontal != 960.0f; })) << "no resize request reached the container";
    EXPECT_GT(container->requests, requests);
    EXPECT_EQ(container->size.horizontal, static_cast<float>(width));
    EXPECT_EQ(container->size.vertical, static_cast<float>(height));
    ViewSize size;
    EXPECT_EQ(gui->GetViewSize(size), kSuccess);
    EXPECT_EQ(size.horizontal, static_cast<float>(width));
    EXPECT_EQ(size.vertical, static_cast<float>(height));
    // The editor's window under the container has the new size, and the top bar is
    // drawn across it.
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(window->display, window->window, &root, &parent, &children, &count);
    ASSERT_EQ(count, 1u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(window->display, children[0], &attributes);
    XFree(children);
    EXPECT_EQ(attributes.width, width);
    EXPECT_EQ(attributes.height, height);
    EXPECT_TRUE(WakeUntil([&] { return Near(window->RgbAt(kRightX, kRightY), kTopBar); }))
        << std::hex << window->RgbAt(kRightX, kRightY);
}

// The keyboard along the main page with the processor playing. The pointer's click
// on a key sounds its note; a note of the host's MIDI draws its key down.
TEST_F(AmbrelEditor, KeyboardPlaysAndShowsNotes)
{
    if (!HasTestExtension())
        GTEST_SKIP() << "the display has no test extension";
    ASSERT_NO_FATAL_FAILURE(OpenDrawn());
    // The keys span x 16..944 and y 470..584 of the editor (main.xml): 52 white keys
    // from A0, the black ones in their upper part.
    constexpr float kWhite = 928.0f / 52.0f;
    const auto whiteKeyX = [&](int whiteIndex) { return 16 + static_cast<int>((static_cast<float>(whiteIndex) + 0.5f) * kWhite); };
    const int c6 = whiteKeyX(37), a1 = whiteKeyX(7), keyLowY = 566;
    // Blocks of the host's audio, the editor woken after each; the output's peak.
    constexpr int32_t kBlock = 512;
    const auto play = [&](int blocks, const std::function<bool()>& until = {}) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            instance->Render(kBlock);
            for (int channel = 0; channel < 2; ++channel)
                for (int32_t i = 0; i < kBlock; ++i)
                    peak = std::max(peak, std::fabs(instance->out[static_cast<size_t>(channel)][static_cast<size_t>(i)]));
            gui->TimerWakeup();
            if (until && until())
                break;
        }
        return peak;
    };

    PointerTo(1200, 900); // outside the editor: no tooltip over what is read
    EXPECT_LT(play(100), 1e-5f) << "sound before any note";

    // A click held on C6, low on the key.
    PointerTo(c6, keyLowY);
    XTestFakeButtonEvent(window->display, 1, True, CurrentTime);
    XSync(window->display, False);
    const float clicked = play(100);
    XTestFakeButtonEvent(window->display, 1, False, CurrentTime);
    XSync(window->display, False);
    EXPECT_GT(clicked, 1e-3f) << "the clicked key made no sound";
    // The pointer away from the editor; the note fades.
    PointerTo(1200, 900);
    play(400);

    // A1 from the host's MIDI: its key goes down.
    const auto keyRegion = [&] { return Take(*window, a1 - 5, keyLowY - 8, 10, 16); };
    const Snapshot up = keyRegion();
    instance->midiIn.Add(0x90, 33, 110, 0);
    bool keyDown = false;
    const float played = play(400, [&] {
        keyDown = keyDown || keyRegion().CountDifferent(up, 0, 0, 10, 16) > 80;
        return keyDown;
    });
    EXPECT_GT(played, 1e-3f);
    EXPECT_TRUE(keyDown) << "the host's note drew no key down";
    instance->midiIn.Add(0x80, 33, 0, 0);
    play(4);
}

#endif
