// The periodic timer of the VST3 loader. The AAX binding gives a timer on the host's
// user-interface thread; without one, a thread of our own ticks. Tests install a
// factory whose timers they tick themselves.
#pragma once

#include <functional>
#include <memory>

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

} // namespace Fennick
