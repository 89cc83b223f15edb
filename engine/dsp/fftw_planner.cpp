#include "dsp/fftw_planner.h"

namespace kelm {

std::mutex& fftwPlannerMutex()
{
    static std::mutex* mutex = new std::mutex; // never destroyed: plans may outlive statics
    return *mutex;
}

} // namespace kelm
