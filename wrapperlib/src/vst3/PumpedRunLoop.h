// A Linux run loop lent to an editor by a host that has none of its own to lend
// (an AAX host, a VST2 host): the host's periodic wake-up on its user-interface
// thread calls Pump, which serves the descriptors that are readable and the timers
// that are due, without waiting.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class PumpedRunLoop : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(
        Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(
        Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Owned by the host side; the editor holds it only while its frame is set.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Calls the handlers of readable descriptors, then the due timers; handlers may
    // register and unregister while they are called.
    void Pump();

    size_t HandlerCount() const { return handlers_.size(); }
    size_t TimerCount() const { return timers_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Handler {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    bool Registered(const Handler& h) const;

    std::vector<Handler> handlers_;
    std::vector<Timer> timers_;
};

} // namespace WrapperLib
} // namespace Norvak
