/*
 * Writes and reads the X11 transient-for hint through a display connection that lasts for one
 * call. The owner's native window may be nested inside other windows, so the hint names its
 * outermost ancestor below the root, found by climbing the window tree; the floating window is
 * used as it is.
 */
#include "FloatingWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Norvak::JuceNorvakLib {

namespace {

// A connection of our own: the hint is a property on the server.
struct Connection {
    Connection() : display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display* display;
};

Window TopLevelOf(Display* display, Window window)
{
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // XQueryTree reports failure with zero; the climb then settles for the last window it
        // reached.
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        // Xlib allocates the child list, which must be freed although just the parent is used.
        if (children)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

} // namespace

bool KeepAbove(juce::Component& floating, juce::Component* owner)
{
    juce::ComponentPeer* peer = floating.getPeer();
    juce::Component* top = owner ? owner->getTopLevelComponent() : nullptr;
    juce::ComponentPeer* ownerPeer = top ? top->getPeer() : nullptr;
    // Equal peers mean that `floating` is drawn inside the owner's own window, which cannot be
    // transient for itself.
    if (!peer || !ownerPeer || peer == ownerPeer)
        return false;
    Connection connection;
    if (!connection.display)
        return false;
    const auto window = reinterpret_cast<Window>(peer->getNativeHandle());
    const Window ownerTop = TopLevelOf(connection.display, reinterpret_cast<Window>(ownerPeer->getNativeHandle()));
    XSetTransientForHint(connection.display, window, ownerTop);
    XFlush(connection.display);
    return true;
}

unsigned long TransientOwnerOf(juce::Component& floating)
{
    juce::ComponentPeer* peer = floating.getPeer();
    Connection connection;
    if (!peer || !connection.display)
        return 0;
    Window owner = 0;
    if (!XGetTransientForHint(connection.display, reinterpret_cast<Window>(peer->getNativeHandle()), &owner))
        return 0;
    return owner;
}

} // namespace Norvak::JuceNorvakLib
