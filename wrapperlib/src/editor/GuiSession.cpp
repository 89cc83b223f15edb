#include "editor/GuiSession.h"

#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/NorvakImageManager.h"
#include "vst3/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Xlib after the framework: its macros would clash.
#include <X11/Xlib.h>

#include <cstdlib>
#include <iterator>

namespace Norvak {
namespace WrapperLib {

namespace {
int users = 0;

bool HasDisplayName()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The window-manager names the framework looks up once, when it opens its display,
// without making them, and then puts on every window it creates (the protocols
// property) or reads from it (the state). A display no window manager has run on
// (a virtual one a host or its checks run on) knows none of them: each window the
// editor made then sent requests that name no atom, whose X errors go to the
// host's handler, and Xlib's default one ends the host. Every client may make them
// (Xlib's own XSetWMProtocols does). The connection stays open until the
// framework has opened its own, so that the server does not reset in between.
class WindowManagerNames {
public:
    WindowManagerNames() : display_(XOpenDisplay(nullptr))
    {
        if (!display_) return;
        char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_TAKE_FOCUS"),
            const_cast<char*>("WM_DELETE_WINDOW"), const_cast<char*>("_NET_WM_PING"),
            const_cast<char*>("WM_CHANGE_STATE"), const_cast<char*>("WM_STATE")};
        Atom atoms[std::size(names)] = {};
        XInternAtoms(display_, names, static_cast<int>(std::size(names)), False, atoms);
        XSync(display_, False);
    }
    ~WindowManagerNames()
    {
        if (display_) XCloseDisplay(display_);
    }
    WindowManagerNames(const WindowManagerNames&) = delete;
    WindowManagerNames& operator=(const WindowManagerNames&) = delete;

private:
    Display* display_;
};
} // namespace

bool GuiSession::Acquire()
{
    if (users > 0) {
        ++users;
        return true;
    }
    if (!HasDisplayName()) return false;
    const WindowManagerNames names;
    juce::initialiseJuce_GUI();
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) {
        juce::shutdownJuce_GUI();
        return false;
    }
    CLog::Log("gui", CLog::eNotice, "JUCE INITIALIZE GUI");
    JuceNorvakLib::ALookAndFeel::GetInstance()->InstallAsDefault();
    users = 1;
    return true;
}

void GuiSession::Release()
{
    if (users <= 0) return;
    FollowMessageThread(); // the GUI ends on the thread that ends it
    if (--users > 0) return;
    // A fade still running (a tooltip's, say) holds a window on the desktop: it
    // goes now, while the display is still open.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    JuceNorvakLib::NorvakImageManager::Kill();
    JuceNorvakLib::AFont::Kill();
    JuceNorvakLib::AColour::Kill();
    // The desktop may still point at a look-and-feel that is about to go.
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
    JuceNorvakLib::ALookAndFeel::Kill();
    CLog::Log("gui", CLog::eNotice, "JUCE SHUTDOWN GUI");
    juce::shutdownJuce_GUI();
}

int GuiSession::Users()
{
    return users;
}

void GuiSession::FollowMessageThread()
{
    if (users <= 0 || !MessageThread::Instance().IsMessageThread()) return;
    juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager && !manager->isThisTheMessageThread()) manager->setCurrentThreadAsMessageThread();
}

} // namespace WrapperLib
} // namespace Norvak
