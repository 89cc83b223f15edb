/*
 * Holds the process-wide piano factory pointer in one atomic, so it is read and swapped without a
 * mutex.
 */
#include "eng/runtime/piano_object.h"

#include <atomic>

namespace kelm {

namespace {
std::atomic<PianoFactory> g_factory{nullptr};
} // namespace

PianoFactory pianoFactory() { return g_factory.load(std::memory_order_acquire); }

PianoFactory setPianoFactory(PianoFactory factory) { return g_factory.exchange(factory, std::memory_order_acq_rel); }

} // namespace kelm
