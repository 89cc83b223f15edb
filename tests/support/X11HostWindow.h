// A host's top-level X window for tests that embed an editor: mapped on its own
// display connection, with the X windows under it and the colours the server
// composes on the screen, and a user's pointer over it (the server's test
// extension: a program that moves it links Xtst). X errors pass, as a host lets
// them (the default handler would end the process). Without a connection it
// reports no windows and black, so the test's own checks fail instead of the
// process.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Xlib's name of a key event would rename the framework's key class in every
// file compiled after this one (the test programs compile files in batches).
#undef KeyPress

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace Norvak::test {

class X11HostWindow {
public:
    // At (x, y) on the screen (no window manager moves it there).
    explicit X11HostWindow(int width = 800, int height = 600, int x = 0, int y = 0)
    {
        // A virtual display that many test programs share at once can refuse a
        // connection for a moment: ask again for up to two seconds.
        for (int attempt = 0; attempt < 20 && !display; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            display = XOpenDisplay(nullptr);
        }
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~X11HostWindow()
    {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    X11HostWindow(const X11HostWindow&) = delete;
    X11HostWindow& operator=(const X11HostWindow&) = delete;

    static void IgnoreXErrors()
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    bool Ok() const { return display != nullptr; }
    void* Parent() const { return reinterpret_cast<void*>(window); }
    // The X windows directly under this one.
    int ChildCount() const
    {
        if (!display) return 0;
        XSync(display, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, window, &root, &parent, &children, &count);
        if (children) XFree(children);
        return static_cast<int>(count);
    }
    // 0xRRGGBB on the screen at (x, y) of the window, as the server holds it (read
    // from the root window, where every child window is composed).
    uint32_t RgbAt(int x, int y) const
    {
        if (!display) return 0;
        XSync(display, False);
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XImage* image = XGetImage(display, DefaultRootWindow(display), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return static_cast<uint32_t>(pixel & 0xFFFFFF);
    }

    // The colours of the `width` x `height` rectangle at (x, y) of the window, row by
    // row, as RgbAt reads them; empty when the server gives none.
    std::vector<uint32_t> Pixels(int x, int y, int width, int height) const
    {
        std::vector<uint32_t> pixels;
        if (!display) return pixels;
        XSync(display, False);
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XImage* image = XGetImage(display, DefaultRootWindow(display), rootX, rootY, static_cast<unsigned>(width),
            static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return pixels;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        XDestroyImage(image);
        return pixels;
    }

    // Whether the display offers the test extension that moves the pointer.
    bool HasPointer() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display && XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    // The pointer to (x, y) of the window.
    void PointerTo(int x, int y) const
    {
        if (!display) return;
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
        XSync(display, False);
    }
    // A button of the pointer (1 the left, 3 the right) pressed or let go.
    void Button(unsigned button, bool down) const
    {
        if (!display) return;
        XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr;
    ::Window window = 0;
};

} // namespace Norvak::test
