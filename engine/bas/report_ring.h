// The deferred report ring: where reports raised on a real-time thread wait until
// a control thread hands them to the report hook.
//
// A fixed number of entries, preallocated with the ring. Each holds the report's
// level, its tag (for an internal error, the source path and line, turned into
// the "path:line" tag only when the entry is delivered) and a text formatted into
// the entry's own buffer and cut to kTextSize - 1 characters. Any number of
// threads may push at once: a push claims an entry with one compare-and-swap and
// never allocates, locks, waits or calls the hook. A push into a full ring is
// dropped and counted. One thread at a time pops, oldest entry first
// (drainDeferredReports in bas/error.h serialises the control side and delivers).
//
// The process-wide ring is constant-initialised: it exists before any code runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kelm {

class ReportRing {
public:
    static constexpr std::size_t kCapacity = 64;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kTextSize = 512;

    struct Entry {
        int level = 0;
        // For internal errors: the source path (static storage) and line; the tag
        // is then empty. Otherwise null.
        const char* file = nullptr;
        int line = 0;
        char tag[kTagSize] = {};
        char text[kTextSize] = {};
    };

    constexpr ReportRing() = default;
    ReportRing(const ReportRing&) = delete;
    ReportRing& operator=(const ReportRing&) = delete;

    // Formats the report into a free entry with the printf rules. False when the
    // ring was full (the report is counted as dropped).
    bool push(int level, const char* tag, const char* format, va_list args) noexcept;
    // An internal error of `file` (a path with static storage) at `line`, with or
    // without a text.
    bool pushInternalError(const char* file, int line, const char* format, va_list args) noexcept;
    bool pushInternalError(const char* file, int line) noexcept;

    // Consumer side, one thread at a time: copies the oldest complete entry into
    // `out` and frees it. False when there is none (an entry still being written
    // waits for the next pop, so the order is kept).
    bool pop(Entry& out) noexcept;

    // Reports dropped since the last call, and since the ring was made.
    std::uint64_t takeDropped() noexcept;
    std::uint64_t droppedTotal() const noexcept { return droppedTotal_.load(std::memory_order_relaxed); }

private:
    // An entry's state counts its uses: 2L when it is free for lap L of the ring,
    // 2L + 1 when lap L's report is in it.
    struct Cell {
        std::atomic<std::uint64_t> state{0};
        Entry entry;
    };

    template <class Fill>
    bool claim(Fill&& fill) noexcept;

    std::array<Cell, kCapacity> cells_{};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    alignas(64) std::uint64_t head_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> droppedTotal_{0};
};

// The process-wide ring that the report functions of bas/error.h use.
ReportRing& deferredReportRing() noexcept;

// Leave a report in the process-wide ring whatever the calling thread's mark: for
// code that runs on the audio side by contract. False when the ring was full.
bool deferReport(int level, const char* tag, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
bool deferInternalError(const char* file, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

} // namespace kelm
