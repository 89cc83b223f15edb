// The framework's GUI inside a host: started by the first user on the host's
// user-interface thread (which becomes the framework's message thread) and shut
// down with the last one. Users are the controllers' editors and their open views.
// Message thread only.
#pragma once

namespace Norvak {
namespace WrapperLib {

class GuiSession {
public:
    // Counts a user, starting the GUI for the first. False, counting nothing, when
    // there is no X display to show an editor on.
    static bool Acquire();
    // Uncounts a user; after the last one the editor's process-wide objects go and
    // the GUI shuts down.
    static void Release();
    static int Users();
    // Makes the framework's message thread the controllers' one (MessageThread)
    // when the calling thread is that and the framework still names another: a host
    // may drive the editor from another thread than the one that started the GUI.
    static void FollowMessageThread();
};

// Holds one GuiSession use for its lifetime (when Acquire succeeded).
class GuiSessionUse {
public:
    GuiSessionUse() : held_(GuiSession::Acquire()) {}
    ~GuiSessionUse()
    {
        if (held_) GuiSession::Release();
    }
    GuiSessionUse(const GuiSessionUse&) = delete;
    GuiSessionUse& operator=(const GuiSessionUse&) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

} // namespace WrapperLib
} // namespace Norvak
