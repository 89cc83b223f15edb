#include "dsp/fftw_planner.h"

#include <fftw3.h>

#include "platform/Platform.h"

namespace kelm {

std::mutex& fftwPlannerMutex()
{
    static std::mutex* mutex = [] {
        // FFTW keeps one planner for the process (its solvers and what it has
        // learnt), reachable only from its own globals: unloaded with this library,
        // it would leave that planner behind (about 120 kB) each time a host unloads
        // the plug-in, and make a new one on the next load. FFTW stays loaded.
        plat::PinModuleOf(reinterpret_cast<const void*>(&fftwf_plan_dft_1d));
        return new std::mutex; // never destroyed: plans may outlive statics
    }();
    return *mutex;
}

} // namespace kelm
