#include "processor/dsp/convolution/complex_fft.h"

#include <fftw3.h>

#include <mutex>

#include "dsp/fftw_planner.h"
#include "platform/Platform.h"

namespace Norvak::dsp {

namespace {

constexpr int kSizes = 15; // 2 .. 32768

struct Plans {
    fftwf_plan plan[kSizes][2] = {};
    bool ok = false;
    // The plans go with the library: a host may unload it and load it again.
    ~Plans()
    {
        std::lock_guard<std::mutex> planner(kelm::fftwPlannerMutex());
        for (auto& pair : plan)
            for (fftwf_plan& p : pair)
                if (p) fftwf_destroy_plan(p);
    }
};

Plans& plans()
{
    static Plans p;
    return p;
}

int sizeIndex(int n)
{
    int index = 0;
    while ((2 << index) < n) ++index;
    return (2 << index) == n && index < kSizes ? index : -1;
}

void execute(float* data, int n, int direction)
{
    const int index = sizeIndex(n);
    if (index < 0) return;
    fftwf_plan plan = plans().plan[index][direction];
    if (!plan) return;
    auto* c = reinterpret_cast<fftwf_complex*>(data);
    fftwf_execute_dft(plan, c, c);
}

} // namespace

bool ComplexFft::init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Plans& p = plans();
        std::lock_guard<std::mutex> planner(kelm::fftwPlannerMutex());
        // The planner's lock hooks point into FFTW's threads library, which stays
        // loaded as FFTW does: a host that plans with FFTW itself would otherwise
        // call into a library gone with this plug-in.
        plat::PinModuleOf(reinterpret_cast<const void*>(&fftwf_make_planner_thread_safe));
        fftwf_make_planner_thread_safe();
        auto* scratch = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kMaxSize));
        p.ok = scratch != nullptr;
        for (int i = 0; p.ok && i < kSizes; ++i) {
            const int n = 2 << i;
            // Buffered algorithms allocate their buffers while they execute, which the
            // audio thread must not; FFTW 3.3's SIMD plan of 4096 points does too.
            const unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING | (n == 4096 ? FFTW_NO_SIMD : 0u);
            p.plan[i][0] = fftwf_plan_dft_1d(n, scratch, scratch, FFTW_FORWARD, flags);
            p.plan[i][1] = fftwf_plan_dft_1d(n, scratch, scratch, FFTW_BACKWARD, flags);
            p.ok = p.plan[i][0] && p.plan[i][1];
        }
        fftwf_free(scratch);
    });
    return plans().ok;
}

void ComplexFft::forward(float* data, int n) { execute(data, n, 0); }
void ComplexFft::inverse(float* data, int n) { execute(data, n, 1); }

} // namespace Norvak::dsp
