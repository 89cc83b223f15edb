// Drives the framework's GUI from the host's Linux run loop while an editor is
// shown: every file descriptor of the framework's event loop is registered with
// the host (and re-registered when the framework's set changes), so the
// framework's messages and timers run when they are due. A timer of
// kTimerMilliseconds runs only where it has work: the owner's tick, when asked
// for at Connect, and the framework's pending messages while the host refuses a
// descriptor. An idle editor wakes the host for nothing else. Every callback
// catches what it throws, logs one line and goes on: nothing crosses into the
// host. Message thread only.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class ViewRunLoop {
public:
    // The controller's own tick period.
    static constexpr uint32_t kTimerMilliseconds = 20;

    explicit ViewRunLoop(std::function<void()> tick);
    ~ViewRunLoop();
    ViewRunLoop(const ViewRunLoop&) = delete;
    ViewRunLoop& operator=(const ViewRunLoop&) = delete;

    // Registers with `runLoop` (after unregistering from the previous one), with
    // the owner's tick when `withTick`; false when there is none or it refuses a
    // timer that is needed.
    bool Connect(Steinberg::Linux::IRunLoop* runLoop, bool withTick = true);
    void Disconnect();
    bool Connected() const { return runLoop_ != nullptr; }
    // Whether the timer is registered with the host.
    bool Ticking() const { return timerRegistered_; }
    // The descriptors registered with the host.
    const std::vector<int>& RegisteredFds() const { return fds_; }

    // Dispatches the framework's pending messages (at most `limit`); the number run.
    static int DispatchPending(int limit = 256);

private:
    struct FdHandler;
    struct TimerHandler;
    struct FdListener;
    void SyncFds();
    // Registers or unregisters the timer as its work asks; false when the host
    // refuses it.
    bool UpdateTimer();

    std::function<void()> tick_;
    Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
    std::unique_ptr<FdHandler> fdHandler_;
    std::unique_ptr<TimerHandler> timerHandler_;
    std::unique_ptr<FdListener> listener_;
    std::vector<int> fds_;
    bool tickWanted_ = false;
    bool fdRefused_ = false;
    bool timerRegistered_ = false;
};

// Runs `fn`, logging what it throws (one line naming `where`); false when it threw.
bool RunGuarded(const char* where, const std::function<void()>& fn) noexcept;

} // namespace WrapperLib
} // namespace Norvak
