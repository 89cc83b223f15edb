/*
 * A bounded ring with many writers and one reader, coordinated through a state number in each
 * cell. A writer claims a position by advancing the tail, fills the cell and publishes it; the
 * reader copies the cell at the head and frees it for the next lap. The push functions differ only
 * in the fill step they hand to the shared claim loop.
 */
#include "bas/report_ring.h"

#include <cstdio>

#include "bas/error.h"

namespace kelm {

namespace {

constinit ReportRing g_ring;

void copyTag(char (&out)[ReportRing::kTagSize], const char* tag) noexcept
{
    // Keeps at most 15 characters and the terminator; a null tag gives an empty one.
    std::size_t i = 0;
    if (tag)
        for (; i + 1 < ReportRing::kTagSize && tag[i]; ++i) out[i] = tag[i];
    out[i] = '\0';
}

void formatText(char (&out)[ReportRing::kTextSize], const char* format, va_list args) noexcept
{
    out[0] = '\0';
    if (format && std::vsnprintf(out, sizeof out, format, args) < 0) out[0] = '\0';
}

} // namespace

// Runs the fill at most once, after a position is won, so a va_list captured by it is read only
// once. Position 70 is cell 6 on lap 1: the cell must show 2 to be claimed, shows 3 once filled,
// and 4 after the pop, which is free for position 134.
template <class Fill>
bool ReportRing::claim(Fill&& fill) noexcept
{
    std::uint64_t position = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position % kCapacity];
        const std::uint64_t free = 2 * (position / kCapacity);
        const std::uint64_t state = cell.state.load(std::memory_order_acquire);
        if (state == free) {
            // Relaxed is enough here because the cell's state, not the tail, carries the entry
            // between threads. A failed exchange reloads the position for the next turn.
            if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                fill(cell.entry);
                // The release pairs with the acquire in pop, so a reader that sees the odd state
                // sees the whole entry.
                cell.state.store(free + 1, std::memory_order_release);
                return true;
            }
        } else if (state < free) {
            // The entry still holds the report of the previous lap: the ring is full.
            dropped_.fetch_add(1, std::memory_order_relaxed);
            droppedTotal_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = tail_.load(std::memory_order_relaxed); // another writer took it
        }
    }
}

bool ReportRing::push(int level, const char* tag, const char* format, va_list args) noexcept
{
    return claim([&](Entry& e) {
        e.level = level;
        e.file = nullptr;
        e.line = 0;
        copyTag(e.tag, tag);
        formatText(e.text, format, args);
    });
}

bool ReportRing::pushInternalError(const char* file, int line, const char* format, va_list args) noexcept
{
    return claim([&](Entry& e) {
        e.level = kReportInternalError;
        // Never null for an internal error, since a null file marks an ordinary report.
        e.file = file ? file : "";
        e.line = line;
        e.tag[0] = '\0';
        formatText(e.text, format, args);
    });
}

bool ReportRing::pushInternalError(const char* file, int line) noexcept
{
    return claim([&](Entry& e) {
        e.level = kReportInternalError;
        e.file = file ? file : "";
        e.line = line;
        e.tag[0] = '\0';
        // Cells are reused, so the text of an earlier report has to be cleared.
        e.text[0] = '\0';
    });
}

bool ReportRing::pop(Entry& out) noexcept
{
    Cell& cell = cells_[head_ % kCapacity];
    const std::uint64_t full = 2 * (head_ / kCapacity) + 1;
    if (cell.state.load(std::memory_order_acquire) != full) return false;
    out = cell.entry;
    // Freed only after the copy is done; from here a writer one lap ahead may overwrite the cell.
    cell.state.store(full + 1, std::memory_order_release);
    ++head_;
    return true;
}

std::uint64_t ReportRing::takeDropped() noexcept
{
    // Reads and clears in one step, so a drop counted meanwhile goes into this result or the next.
    return dropped_.exchange(0, std::memory_order_relaxed);
}

ReportRing& deferredReportRing() noexcept
{
    return g_ring;
}

bool deferReport(int level, const char* tag, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    const bool kept = g_ring.push(level, tag, format, args);
    va_end(args);
    return kept;
}

bool deferInternalError(const char* file, int line, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    const bool kept = g_ring.pushInternalError(file, line, format, args);
    va_end(args);
    return kept;
}

} // namespace kelm
