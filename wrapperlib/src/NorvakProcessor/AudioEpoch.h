// Lets the message thread free something the audio thread may be reading: the
// audio thread marks each pass through the shared objects (Pass), the message
// thread first unpublishes the object (an atomic store of its replacement or null),
// then WaitForPasses, then frees it. The count is odd while a pass runs; a pass that
// starts after the unpublishing cannot see the old object. One audio thread per
// epoch. The audio side never waits; the message side sleeps in short steps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Norvak::WrapperLib {

class AudioEpoch {
public:
    class Pass {
    public:
        explicit Pass(AudioEpoch& epoch) noexcept
            : count_(epoch.count_)
        {
            count_.fetch_add(1, std::memory_order_seq_cst);
        }
        ~Pass() { count_.fetch_add(1, std::memory_order_release); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        std::atomic<uint64_t>& count_;
    };

    // Returns once no pass that began before the call is still running. Objects the
    // audio thread reads must be loaded with sequentially consistent ordering.
    void WaitForPasses() const
    {
        const uint64_t seen = count_.load(std::memory_order_seq_cst);
        if ((seen & 1u) == 0)
            return;
        while (count_.load(std::memory_order_acquire) == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The same with a bound: false when the pass running at the call is still
    // running after `limit`.
    bool WaitForPasses(std::chrono::microseconds limit) const
    {
        const uint64_t seen = count_.load(std::memory_order_seq_cst);
        if ((seen & 1u) == 0)
            return true;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count_.load(std::memory_order_acquire) == seen) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

private:
    std::atomic<uint64_t> count_{0};
};

} // namespace Norvak::WrapperLib
