#include "vst3/PumpedRunLoop.h"

#include <poll.h>

#include <algorithm>

using namespace Steinberg;

namespace Norvak {
namespace WrapperLib {

tresult PLUGIN_API PumpedRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    handlers_.push_back({handler, fd});
    return kResultOk;
}

tresult PLUGIN_API PumpedRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    const size_t before = handlers_.size();
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.handler == handler; }),
        handlers_.end());
    return handlers_.size() < before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PumpedRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    const std::chrono::milliseconds interval(milliseconds);
    timers_.push_back({handler, interval, Clock::now() + interval});
    return kResultOk;
}

tresult PLUGIN_API PumpedRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    const size_t before = timers_.size();
    timers_.erase(
        std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; }), timers_.end());
    return timers_.size() < before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PumpedRunLoop::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

bool PumpedRunLoop::Registered(const Handler& h) const
{
    return std::any_of(
        handlers_.begin(), handlers_.end(), [&](const Handler& x) { return x.handler == h.handler && x.fd == h.fd; });
}

void PumpedRunLoop::Pump()
{
    // Copies: a handler or timer may change the lists while it is called.
    const std::vector<Handler> handlers = handlers_;
    std::vector<pollfd> fds;
    fds.reserve(handlers.size());
    for (const Handler& h : handlers)
        fds.push_back({h.fd, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
        for (size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && Registered(handlers[i]))
                handlers[i].handler->onFDIsSet(handlers[i].fd);

    const std::vector<Timer> timers = timers_;
    for (const Timer& t : timers) {
        const auto now = Clock::now();
        if (now < t.next)
            continue;
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& x) { return x.handler == t.handler; });
        if (it == timers_.end())
            continue;
        it->next = now + it->interval;
        t.handler->onTimer();
    }
}

} // namespace WrapperLib
} // namespace Norvak
