// Cost of the resonator-bank kernels per mode and sample, free and driven.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bas/cpu.h"
#include "bas/env.h"
#include "dsp/simd_kernels.h"
#include "eng/piano/synth_generator_impl_sse.h"

using namespace kelm;

namespace {

// An even number, so the kernel that takes two frames per step has no odd frame left at the end.
constexpr uint32_t kFrames = 128;

// 0 scalar, 1 scalar two frames per step, 2 four lanes, 3 eight lanes, 4 eight
// lanes with the free kernel's sums fused, 5 the free kernel on sixteen lanes.
std::unique_ptr<SGenImpl_Base> makeKernel(int kind)
{
    if (kind == 0) return std::make_unique<SGenImpl_FPU_std>();
    if (kind == 1) return std::make_unique<SGenImpl_FPU_fast>();
    auto k = std::make_unique<SGenImpl_SSE>();
    // Kinds 2 to 5 are one class with switches that build on each other: kind 4 has AVX and fused
    // sums on, and kind 5 has both of these and the sixteen lanes.
    k->setUseAvx(kind >= 3);
    k->useFma = kind >= 4;
    k->useAvx512 = kind == 5;
    return k;
}

void runKernel(benchmark::State& st, int kind, bool driven)
{
    // Comes first so that the feature queries below see its result.
    initCpu();
    if ((kind == 3 && !simdAvxEnabled()) || (kind == 4 && !simdFmaEnabled()) ||
        (kind == 5 && !simdAvx512Enabled())) {
        // SkipWithError only marks the run as skipped. The return is needed to keep the kernel
        // from executing instructions that the processor lacks.
        st.SkipWithError(kind == 3 ? "no AVX" : kind == 4 ? "no FMA"
                                                          : "no AVX-512");
        return;
    }
    const uint32_t modes = uint32_t(st.range(0));
    Arena arena(1 << 20);
    auto k = makeKernel(kind);
    k->resize(modes, driven ? 1 : 0, arena);
    // Undamped modes (r = 1: B = 0, K = 2 - 2 cos w) stay bounded however long the
    // benchmark runs.
    for (uint32_t i = 0; i < modes; ++i) {
        // The angle w runs from 0.01 to just under 2.51, short of pi, so K stays between about
        // 0.0001 and 3.61, inside the range 0 to 4 where an undamped mode is stable.
        const float c = std::cos(0.01f + 2.5f * float(i) / float(modes));
        // Modes lie in groups of four, eight floats to a group: four B values, then four K values.
        // Mode 6 is lane 2 of group 1, so its B is at 10 and its K at 14.
        const uint32_t s = 8 * (i / 4) + i % 4;
        k->coeffs[s] = 0.0f;
        k->coeffs[s + 4] = 2.0f - 2.0f * c;
        k->gains[s] = driven ? 1e-3f : 0.0f;
        // The free kernels have no input, so without a starting state they would only compute
        // zeros.
        k->state[s] = 0.01f;
    }
    // Must follow the loop above, which writes the arrays in groups of four lanes, and the choice
    // of lanes in makeKernel.
    k->relayout(true, true, true);
    // The four extra floats are zero frames in front of the input, which starts at in + 4 and so
    // remains 16-byte aligned.
    alignas(32) float in[kFrames + 4] = {};
    alignas(32) float out[kFrames];
    for (uint32_t n = 0; n < kFrames; ++n) in[4 + n] = std::sin(0.1f * float(n));
    for (auto _ : st) {
        if (driven)
            k->runDriven(in + 4, out, kFrames);
        else
            k->runFree(out, kFrames);
        benchmark::DoNotOptimize(out);
    }
    // One iteration is modes x frames of work: 512 modes over 128 frames are 65536 mode samples,
    // so 6.55 us shows as 0.1 ns.
    st.counters["per_mode_sample"] = benchmark::Counter(double(modes) * kFrames,
        benchmark::Counter::kIsIterationInvariantRate |
            benchmark::Counter::kInvert);
}

void BM_FreeScalar(benchmark::State& s) { runKernel(s, 0, false); }
void BM_FreeScalarTwoFrames(benchmark::State& s) { runKernel(s, 1, false); }
void BM_FreeSse(benchmark::State& s) { runKernel(s, 2, false); }
void BM_FreeAvx(benchmark::State& s) { runKernel(s, 3, false); }
void BM_FreeFma(benchmark::State& s) { runKernel(s, 4, false); }
void BM_FreeAvx512(benchmark::State& s) { runKernel(s, 5, false); }
void BM_DrivenScalar(benchmark::State& s) { runKernel(s, 0, true); }
void BM_DrivenScalarTwoFrames(benchmark::State& s) { runKernel(s, 1, true); }
void BM_DrivenSse(benchmark::State& s) { runKernel(s, 2, true); }
void BM_DrivenAvx(benchmark::State& s) { runKernel(s, 3, true); }

} // namespace

BENCHMARK(BM_FreeScalar)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_FreeScalarTwoFrames)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_FreeSse)->Arg(64)->Arg(136)->Arg(512)->Arg(2048);
// 136 modes: a last pair of groups half used, none beyond it.
BENCHMARK(BM_FreeAvx)->Arg(64)->Arg(136)->Arg(512)->Arg(2048);
BENCHMARK(BM_FreeFma)->Arg(64)->Arg(136)->Arg(512)->Arg(2048);
// 136 is 8 x 16 + 8, so the sixteen-lane kernel ends on a half-filled step.
BENCHMARK(BM_FreeAvx512)->Arg(64)->Arg(136)->Arg(512)->Arg(2048);
BENCHMARK(BM_DrivenScalar)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_DrivenScalarTwoFrames)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_DrivenSse)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_DrivenAvx)->Arg(64)->Arg(512)->Arg(2048);
