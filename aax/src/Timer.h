// The periodic timer of the VST3 loader. The AAX binding gives a timer on the host's
// user-interface thread; without one, a thread of our own ticks. Tests install a
// factory whose timers they tick themselves.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace Fennick {

class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default; // stops the ticks; no tick runs after it returns
};

using TimerFactory = std::function<std::unique_ptr<PeriodicTimer>(int intervalMs, std::function<void()> tick)>;

// The factory new loaders use (user-interface thread). An empty factory restores the
// default, a thread of its own per timer.
void SetTimerFactory(TimerFactory factory);
std::unique_ptr<PeriodicTimer> MakeTimer(int intervalMs, std::function<void()> tick);

// Timers that tick when their owner says so, on the owner's thread: the AAX binding
// ticks them from the host's periodic wake-up of the instance. One thread only.
class TickedTimers {
public:
    TickedTimers() = default;
    TickedTimers(const TickedTimers&) = delete;
    TickedTimers& operator=(const TickedTimers&) = delete;
    // A factory making timers of this set (the set outlives them).
    TimerFactory Factory();
    void Tick();
    size_t Count() const { return ticks_.size(); }

private:
    class Timer;
    std::vector<Timer*> ticks_;
};

} // namespace Fennick
