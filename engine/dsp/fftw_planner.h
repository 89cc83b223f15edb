// FFTW's planner is not re-entrant: every plan of the process is created and
// destroyed under this one mutex (never on the audio thread).
#pragma once

#include <mutex>

namespace kelm {

std::mutex& fftwPlannerMutex();

} // namespace kelm
