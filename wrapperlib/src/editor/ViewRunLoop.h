// Drives the framework's GUI from the host's Linux run loop while an editor is
// shown: every file descriptor of the framework's event loop is registered with
// the host (and re-registered when the framework's set changes), so the
// framework's messages and timers run when they are due.
//
// The owner's tick, when asked for at Connect, runs at the frames of the window
// given there (the framework's vertical-blank callback, at the display's refresh
// rate): at a frame when kFrameTickMilliseconds or more passed since the last
// tick, every frame at 60 Hz, every second frame at 100 Hz. Where the framework
// is built with its idle-frames patch (NORVAK_JUCE_LINUX_IDLE_FRAMES is 1,
// cmake/juce-patches), the frames keep that rate only while the window draws and
// for a quarter of a second after, and come 20 a second while it has nothing to
// draw: then every idle frame ticks, and a tick that changes what the window
// shows repaints it, which brings the fast frames back. Without the patch an idle
// window keeps the display's rate, which costs more and changes nothing else.
// The host's timer then only watches, every kWatchMilliseconds, and ticks itself
// when no frame did.
// Without a window the tick is the host's timer of kTimerMilliseconds, as is the
// dispatch of the framework's pending messages while the host refuses a descriptor.
// An idle editor wakes the host for nothing else.
// The host wakes the loop for a descriptor only when data arrive on it. The
// display connection's events may be read off it already by a request that waits
// for the server's answer (the framework's removal of a window waits so, and the
// events that say which area of the editor it uncovered come with the answer):
// they wait in the connection's own queue, with nothing to read on the descriptor.
// So after every descriptor callback, and at every timer and frame, the
// connection's callback runs again: it serves the queued events and returns at
// once when there are none. Every callback catches what it
// throws, logs one line and goes on: nothing crosses into the host. Message thread
// only.
#pragma once

#ifndef NORVAK_JUCE_LINUX_IDLE_FRAMES
#error "NORVAK_JUCE_LINUX_IDLE_FRAMES comes from the framework's build settings (cmake/JuceGui.cmake)"
#endif

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace juce {
class Component;
class VBlankAttachment;
} // namespace juce

namespace Norvak {
namespace WrapperLib {

class ViewRunLoop {
public:
    // The controller's own tick period, on the host's timer.
    static constexpr uint32_t kTimerMilliseconds = 20;
    // The shortest time from one tick to the next at the window's frames.
    static constexpr uint32_t kFrameTickMilliseconds = 12;
    // The host's timer while the frames tick: it ticks when no frame did for
    // half of it.
    static constexpr uint32_t kWatchMilliseconds = 250;

    explicit ViewRunLoop(std::function<void()> tick);
    ~ViewRunLoop();
    ViewRunLoop(const ViewRunLoop&) = delete;
    ViewRunLoop& operator=(const ViewRunLoop&) = delete;

    // Registers with `runLoop` (after unregistering from the previous one), with
    // the owner's tick when `withTick`, at the frames of `window`'s peer when it
    // is on the desktop; false when there is none or it refuses a timer that is
    // needed.
    bool Connect(Steinberg::Linux::IRunLoop* runLoop, bool withTick = true, juce::Component* window = nullptr);
    void Disconnect();
    bool Connected() const { return runLoop_ != nullptr; }
    // The loop's own state, read back. Only the editor's tests read the timer's
    // period, the frames' switch and the tick count (to see which clock ticks an
    // idle or a busy editor); they read what the loop keeps for its work anyway.
    // Whether the timer is registered with the host, and its period (0: none).
    bool Ticking() const { return timerMilliseconds_ != 0; }
    uint32_t TimerMilliseconds() const { return timerMilliseconds_; }
    // Whether the window's frames carry the tick.
    bool TicksAtFrames() const { return frames_ != nullptr; }
    // How many ticks ran since Connect.
    uint64_t Ticks() const { return ticks_; }
    // The descriptors registered with the host.
    const std::vector<int>& RegisteredFds() const { return fds_; }

    // Dispatches the framework's pending messages (at most `limit`); the number run.
    static int DispatchPending(int limit = 256);

private:
    struct FdHandler;
    struct TimerHandler;
    struct FdListener;
    void SyncFds();
    // The display connection's callback, for events already read off its descriptor.
    void ServeQueuedDisplayEvents();
    // Registers, re-registers or unregisters the timer as its work asks; false
    // when the host refuses it.
    bool UpdateTimer();
    // Runs the owner's tick unless one ran less than `sinceMs` ago.
    void TickIfDue(uint32_t sinceMs);
    void Frame();

    std::function<void()> tick_;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    std::unique_ptr<FdHandler> fdHandler_;
    std::unique_ptr<TimerHandler> timerHandler_;
    std::unique_ptr<FdListener> listener_;
    std::vector<int> fds_;
    std::vector<int> displayFds_; // those of fds_ that connect to a display server
    std::unique_ptr<juce::VBlankAttachment> frames_;
    bool tickWanted_ = false;
    bool fdRefused_ = false;
    uint32_t timerMilliseconds_ = 0;
    std::chrono::steady_clock::time_point lastTick_{};
    uint64_t ticks_ = 0;
};

// Runs `fn`, logging what it throws (one line naming `where`); false when it threw.
bool RunGuarded(const char* where, const std::function<void()>& fn) noexcept;

} // namespace WrapperLib
} // namespace Norvak
