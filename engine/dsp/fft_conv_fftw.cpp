#include "dsp/fft_conv_fftw.h"

#include "bas/error.h"
#include "dsp/fftw_planner.h"
#include "dsp/simd_kernels.h"

#include <cstring>

namespace kelm {

ConvBlock_FFTW::ConvBlock_FFTW(size_t n, const FftwSetup* s) : ConvBlock(n), setup(s)
{
    float* memory = fftwf_alloc_real(2 * n);
    staging = fftwf_alloc_real(2 * n + 2);
    if (!memory || !staging) {
        fftwf_free(memory);
        fftwf_free(staging);
        staging = nullptr;
        fatalError("badl", "bad_alloc");
        return;
    }
    work.borrow(2 * n, memory);
    simdZero(work.data, work.vectors);
}

ConvBlock_FFTW::~ConvBlock_FFTW()
{
    float* memory = work.data;
    work.release();
    fftwf_free(memory);
    fftwf_free(staging);
}

void ConvBlock_FFTW::load(const SimdVector& samples)
{
    if (!KELM_CHECK(samples.size == N) || !KELM_CHECK(work.size == 2 * N) || !KELM_CHECK(setup != nullptr)) return;
    std::memcpy(work.data, samples.data, N * sizeof(float));
    simdZero(work.data + N, N / 4);
    content = 1;
}

void ConvBlock_FFTW::forward()
{
    fftwf_execute_dft_r2c(setup->forward, work.data, reinterpret_cast<fftwf_complex*>(staging));
    // Bins 0..N interleaved -> real parts of 0..N in work[0, N], imaginary parts of
    // 1..N-1 in work[N+1, 2N) (those of bins 0 and N are zero).
    float* w = work.data;
    for (size_t k = 0; k <= N; ++k) w[k] = staging[2 * k];
    for (size_t k = 1; k < N; ++k) w[N + k] = staging[2 * k + 1];
}

void ConvBlock_FFTW::multiplyAccumulate(const ConvBlock& a_, const ConvBlock& b_, float gain)
{
    const auto& a = static_cast<const ConvBlock_FFTW&>(a_);
    const auto& b = static_cast<const ConvBlock_FFTW&>(b_);
    if (content >= 2 || a.N != N || b.N != N) {
        fatalError("sBDC", "strange bug here, content=%d N=%d a=%d/%d b=%d/%d m=%g", int(content), int(N),
            int(a.content), int(a.N), int(b.content), int(b.N), double(gain));
        return;
    }
    float* w = work.data;
    const float* x = a.work.data;
    const float* y = b.work.data;
    // Bin 0 holds two real values (DC and Nyquist), not a complex number.
    const float dc = w[0] + gain * x[0] * y[0];
    const float nyquist = w[N] + gain * x[N] * y[N];
    simdKernels().complexMac(w, x, y, gain, N);
    w[0] = dc;
    w[N] = nyquist;
    content = 1;
}

void ConvBlock_FFTW::prefetch() const
{
    for (size_t i = 0; i < 2 * N; i += 8) __builtin_prefetch(work.data + i);
}

void ConvBlock_FFTW::clear()
{
    simdZero(work.data, work.vectors);
    content = 0;
}

void ConvBlock_FFTW::inverse()
{
    const float* w = work.data;
    for (size_t k = 0; k <= N; ++k) staging[2 * k] = w[k];
    staging[1] = 0.0f;
    staging[2 * N + 1] = 0.0f;
    for (size_t k = 1; k < N; ++k) staging[2 * k + 1] = w[N + k];
    fftwf_execute_dft_c2r(setup->inverse, reinterpret_cast<fftwf_complex*>(staging), work.data);
    content = 2;
}

void ConvBlock_FFTW::scaleAndSplit(SimdVector& out, SimdVector& tail)
{
    if (!KELM_CHECK(content == 0 || content == 2) || !KELM_CHECK(out.size == N && tail.size == N)) return;
    const float scale = 1.0f / float(2 * N);
    const SimdKernels& k = simdKernels();
    k.addScaled(out.data, work.data, scale, N / 4);
    k.setScaled(tail.data, work.data + N, scale, N / 4);
    content = 1;
}

FFTW_ConvBlockFactory::~FFTW_ConvBlockFactory()
{
    std::lock_guard<std::mutex> planner(fftwPlannerMutex());
    for (auto& s : setups) {
        fftwf_destroy_plan(s->forward);
        fftwf_destroy_plan(s->inverse);
    }
}

std::unique_ptr<ConvBlock> FFTW_ConvBlockFactory::create(size_t n)
{
    // The split spectrum runs four bins per vector step.
    if (!KELM_CHECK(n > 0 && n % 4 == 0 && n <= (size_t(1) << 26))) return nullptr;
    const FftwSetup* setup = nullptr;
    {
        MutexLocker lock(mutex);
        for (auto& s : setups)
            if (s->N == n) setup = s.get();
        if (!setup) {
            auto s = std::make_unique<FftwSetup>();
            s->N = n;
            {
                std::lock_guard<std::mutex> planner(fftwPlannerMutex());
                // Planned on FFTW-allocated memory, so that blocks (allocated the same
                // way) run the plans on their own buffers. Estimated, not measured: a
                // measured plan depends on the machine's load while it was timed, and
                // another plan rounds differently, so offline renders would differ
                // from run to run.
                float* real = fftwf_alloc_real(2 * n);
                fftwf_complex* bins = fftwf_alloc_complex(n + 1);
                if (real && bins) {
                    const int points = int(2 * n);
                    s->forward = fftwf_plan_dft_r2c_1d(points, real, bins, FFTW_ESTIMATE);
                    s->inverse = fftwf_plan_dft_c2r_1d(points, bins, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
                }
                fftwf_free(real);
                fftwf_free(bins);
                if (!s->forward || !s->inverse) {
                    if (s->forward) fftwf_destroy_plan(s->forward);
                    if (s->inverse) fftwf_destroy_plan(s->inverse);
                    fatalError("badl", "bad_alloc");
                    return nullptr;
                }
            }
            setup = s.get();
            setups.push_back(std::move(s));
        }
    }
    auto block = std::make_unique<ConvBlock_FFTW>(n, setup);
    if (block->work.size != 2 * n || !block->staging) return nullptr; // allocation failed (reported)
    return block;
}

} // namespace kelm
