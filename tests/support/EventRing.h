// A fixed ring of engine events for the test stand-ins of the piano: any thread
// pushes without blocking (false when full), one consumer pops. Never allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "eng/params/engine_event.h"

namespace kelm::test {

template <std::size_t Size>
class EventRing {
public:
    bool push(const EngineEvent& event)
    {
        std::uint64_t t = tail_.load();
        do {
            if (t - head_.load(std::memory_order_acquire) >= Size) return false;
        } while (!tail_.compare_exchange_weak(t, t + 1));
        Slot& s = slots_[t % Size];
        s.event = event;
        s.ready.store(true, std::memory_order_release);
        return true;
    }

    // The oldest event, if one is ready.
    bool pop(EngineEvent& event)
    {
        Slot& s = slots_[head_.load(std::memory_order_relaxed) % Size];
        if (!s.ready.load(std::memory_order_acquire)) return false;
        event = s.event;
        s.ready.store(false, std::memory_order_release);
        head_.fetch_add(1, std::memory_order_release);
        return true;
    }

private:
    struct Slot {
        EngineEvent event;
        std::atomic<bool> ready{false};
    };
    std::array<Slot, Size> slots_{};
    std::atomic<std::uint64_t> head_{0}, tail_{0};
};

} // namespace kelm::test
