/*
 * Makes the periodic timers: MakeTimer uses the installed factory, or starts a thread per timer
 * when there is none. Timers from a TickedTimers factory join its list on construction, leave it
 * on destruction and run only when Tick is called.
 */
#include "Timer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Fennick {

namespace {

class ThreadTimer : public PeriodicTimer {
public:
    ThreadTimer(int intervalMs, std::function<void()> tick) : tick_(std::move(tick))
    {
        thread_ = std::thread([this, intervalMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_; }))
                    break;
                // The lock is dropped during the tick, so the destructor can set stop_ meanwhile.
                // The next wait starts after the tick, so its duration adds to the interval.
                lock.unlock();
                tick_();
                lock.lock();
            }
        });
    }
    ~ThreadTimer() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // Waits for a running tick to finish, so a timer must not be destroyed from its own tick.
        thread_.join();
    }

private:
    std::function<void()> tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

TimerFactory& Factory()
{
    static TimerFactory factory;
    return factory;
}

} // namespace

void SetTimerFactory(TimerFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<PeriodicTimer> MakeTimer(int intervalMs, std::function<void()> tick)
{
    if (Factory())
        return Factory()(intervalMs, std::move(tick));
    return std::make_unique<ThreadTimer>(intervalMs, std::move(tick));
}

class TickedTimers::Timer : public PeriodicTimer {
public:
    Timer(TickedTimers* owner, std::function<void()> tick) : owner_(owner), tick_(std::move(tick)) { owner_->ticks_.push_back(this); }
    ~Timer() override { owner_->ticks_.erase(std::find(owner_->ticks_.begin(), owner_->ticks_.end(), this)); }
    void Tick() { tick_(); }

private:
    TickedTimers* owner_;
    std::function<void()> tick_;
};

TimerFactory TickedTimers::Factory()
{
    return [this](int, std::function<void()> tick) -> std::unique_ptr<PeriodicTimer> {
        return std::make_unique<Timer>(this, std::move(tick));
    };
}

void TickedTimers::Tick()
{
    // A tick may end a timer (the loader goes): walk a copy.
    const std::vector<Timer*> now = ticks_;
    // Pointers in the copy may be dead, so each is looked up in the live list before use; timers
    // made during the walk wait for the next call.
    for (Timer* t : now)
        if (std::find(ticks_.begin(), ticks_.end(), t) != ticks_.end())
            t->Tick();
}

} // namespace Fennick
