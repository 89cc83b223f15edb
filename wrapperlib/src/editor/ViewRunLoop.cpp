/*
 * Joins the framework's event loop to a host's run loop. Connect registers the descriptors, a
 * timer and, for a window on the desktop, a frame callback; the descriptor handler, the timer
 * handler and Frame are the ways back in, each run under RunGuarded. Timer and frames share the
 * time of the last tick through TickIfDue, so one holds back while the other ticks. Disconnect
 * takes the registrations back and then drops the reference on the run loop.
 */
#include "editor/ViewRunLoop.h"

#include "Log.h"
#include "editor/GuiSession.h"
#include "vst3/LentUnknown.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>

namespace juce {
// The framework's own dispatcher of one round of its run loop (juce_events).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace Norvak {
namespace WrapperLib {

using Steinberg::kResultOk;

// What `fn` did before it threw stays done; only the rest of it is lost.
bool RunGuarded(const char* where, const std::function<void()>& fn) noexcept
{
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        CLog::Log("gui", CLog::eError, "exception caught in ", where, " : ", e.what());
    } catch (...) {
        CLog::Log("gui", CLog::eError, "non std exception caught in ", where);
    }
    return false;
}

namespace {

// Whether `fd` is a connection to a display server: a socket to an X server's
// named local socket (a path or an abstract name) or to its TCP port. The
// framework's own message queue is an unnamed socket pair, whose callback reads
// and must only run when there is something to read.
bool IsDisplayConnection(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A descriptor that is no socket, or has no peer, fails here and counts as no display.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    // An unnamed peer reports only the address family, 2 bytes on Linux, and fails the test. The
    // path /tmp/.X11-unix/X0 reports 2 + 17 + 1 = 20 bytes and passes.
    if (peer.ss_family == AF_UNIX) return length > static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1);
    if (peer.ss_family == AF_INET) {
        const int port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
        // X servers listen for display n on port 6000 + n, so 6010 is display 10 and displays 0 to
        // 99 are accepted.
        return port >= 6000 && port < 6100;
    }
    if (peer.ss_family == AF_INET6) {
        const int port = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
        return port >= 6000 && port < 6100;
    }
    return false;
}

} // namespace

struct ViewRunLoop::FdHandler : Steinberg::Linux::IEventHandler {
    explicit FdHandler(ViewRunLoop& owner) : owner(owner) {}
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override
    {
        RunGuarded("the run loop's descriptor callback", [this, fd] {
            GuiSession::FollowMessageThread();
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
            owner.ServeQueuedDisplayEvents();
        });
    }
    NORVAK_LENT_UNKNOWN(Steinberg::Linux::IEventHandler)
    ViewRunLoop& owner;
};

struct ViewRunLoop::TimerHandler : Steinberg::Linux::ITimerHandler {
    explicit TimerHandler(ViewRunLoop& owner) : owner(owner) {}
    void PLUGIN_API onTimer() override
    {
        RunGuarded("the run loop's timer", [this] {
            GuiSession::FollowMessageThread();
            owner.ServeQueuedDisplayEvents();
            if (owner.fdRefused_) DispatchPending(); // the frames among the messages
            // With frames, a timer call ticks only when the last tick is at least 125 ms old, or
            // 12 ms while a descriptor is refused. Without frames the limit is 0 and every timer
            // call ticks.
            if (!owner.tickWanted_) return;
            // At the frames, the timer ticks only when they stopped.
            if (owner.frames_)
                owner.TickIfDue(owner.fdRefused_ ? kFrameTickMilliseconds : kWatchMilliseconds / 2);
            else
                owner.TickIfDue(0);
        });
    }
    NORVAK_LENT_UNKNOWN(Steinberg::Linux::ITimerHandler)
    ViewRunLoop& owner;
};

struct ViewRunLoop::FdListener : juce::LinuxEventLoopInternal::Listener {
    explicit FdListener(ViewRunLoop& owner) : owner(owner) {}
    void fdCallbacksChanged() override
    {
        RunGuarded("the run loop's descriptor update", [this] { owner.SyncFds(); });
    }
    ViewRunLoop& owner;
};

ViewRunLoop::ViewRunLoop(std::function<void()> tick)
    : tick_(std::move(tick)), fdHandler_(std::make_unique<FdHandler>(*this)),
      timerHandler_(std::make_unique<TimerHandler>(*this)), listener_(std::make_unique<FdListener>(*this))
{
}

ViewRunLoop::~ViewRunLoop()
{
    Disconnect();
}

bool ViewRunLoop::Connect(Steinberg::Linux::IRunLoop* runLoop, bool withTick, juce::Component* window)
{
    // Starts from a clean state, so connecting to a null run loop leaves the object disconnected.
    Disconnect();
    if (!runLoop) return false;
    runLoop->addRef();
    runLoop_ = runLoop;
    // An empty tick function counts as no tick wanted, so TickIfDue is not reached with nothing to
    // call.
    tickWanted_ = withTick && tick_;
    // A count of zero lets the first tick run whatever the time since lastTick_.
    ticks_ = 0;
    lastTick_ = {};
    if (tickWanted_ && window && window->isOnDesktop())
        frames_ = std::make_unique<juce::VBlankAttachment>(window, [this] { Frame(); });
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*listener_);
    // The frames are attached before this, because UpdateTimer picks the period by whether they
    // exist.
    SyncFds();
    // SyncFds returns early when there are no descriptors and ignores a refused timer, so the
    // timer is settled here, where a refusal fails the connection.
    if (!UpdateTimer()) {
        Disconnect();
        return false;
    }
    return true;
}

void ViewRunLoop::Disconnect()
{
    if (!runLoop_) return;
    // The listener goes first, so no descriptor change can register anything while the rest is
    // taken down.
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*listener_);
    if (!fds_.empty()) runLoop_->unregisterEventHandler(fdHandler_.get());
    fds_.clear();
    displayFds_.clear();
    fdRefused_ = false;
    frames_.reset();
    if (timerMilliseconds_ != 0) runLoop_->unregisterTimer(timerHandler_.get());
    timerMilliseconds_ = 0;
    // Balances the addRef in Connect, and comes last because the unregistering above still goes
    // through the run loop.
    runLoop_->release();
    runLoop_ = nullptr;
}

void ViewRunLoop::SyncFds()
{
    if (!runLoop_) return;
    std::vector<int> wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    // An unchanged set is still registered anew while a descriptor was refused, which gives the
    // host another chance to take it.
    if (wanted == fds_ && !fdRefused_) return;
    // The run loop unregisters a handler with all its descriptors at once.
    if (!fds_.empty()) runLoop_->unregisterEventHandler(fdHandler_.get());
    fds_.clear();
    displayFds_.clear();
    for (int fd : wanted)
        if (runLoop_->registerEventHandler(fdHandler_.get(), fd) == kResultOk) {
            fds_.push_back(fd);
            if (IsDisplayConnection(fd)) displayFds_.push_back(fd);
        }
    // With three descriptors wanted and two taken, this is true, and the timer goes to its 20 ms
    // period to dispatch messages in place of the missing one.
    fdRefused_ = fds_.size() < wanted.size();
    UpdateTimer();
}

bool ViewRunLoop::UpdateTimer()
{
    if (!runLoop_) return false;
    uint32_t wanted = 0;
    // The short period serves a refused descriptor or a tick without frames, the long one only
    // watches over the frames, and with neither need there is no timer.
    if (fdRefused_ || (tickWanted_ && !frames_))
        wanted = kTimerMilliseconds;
    else if (tickWanted_)
        wanted = kWatchMilliseconds;
    if (wanted == timerMilliseconds_) return true;
    if (timerMilliseconds_ != 0) runLoop_->unregisterTimer(timerHandler_.get());
    // Cleared before registering, so that after a refusal the field says there is no timer and a
    // later call tries again.
    timerMilliseconds_ = 0;
    if (wanted == 0) return true;
    if (runLoop_->registerTimer(timerHandler_.get(), wanted) != kResultOk) {
        CLog::Log("gui", CLog::eError, "The host's run loop refused the editor's timer");
        return false;
    }
    timerMilliseconds_ = wanted;
    return true;
}

void ViewRunLoop::ServeQueuedDisplayEvents()
{
    // A copy: a callback may change the descriptors.
    const std::vector<int> displays = displayFds_;
    for (int fd : displays) juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

void ViewRunLoop::TickIfDue(uint32_t sinceMs)
{
    const auto now = std::chrono::steady_clock::now();
    if (ticks_ != 0 && now - lastTick_ < std::chrono::milliseconds(sinceMs)) return;
    // Noted before the tick runs: the time the tick takes counts towards the next gap, and a tick
    // that throws is not repeated at once.
    lastTick_ = now;
    ++ticks_;
    tick_();
}

void ViewRunLoop::Frame()
{
    // A frame that arrives after the run loop was given up does nothing.
    if (!runLoop_ || !tickWanted_) return;
    RunGuarded("the run loop's frame tick", [this] {
        GuiSession::FollowMessageThread();
        ServeQueuedDisplayEvents();
        TickIfDue(kFrameTickMilliseconds);
    });
}

int ViewRunLoop::DispatchPending(int limit)
{
    // The limit keeps messages that post further messages from holding the host's thread; what is
    // left waits for the next call.
    int count = 0;
    while (count < limit && juce::dispatchNextMessageOnSystemQueue(true)) ++count;
    return count;
}

} // namespace WrapperLib
} // namespace Norvak
