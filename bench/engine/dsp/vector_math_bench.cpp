// Nanoseconds per sample of the vector-math kernels on each implementation
// (counter "per_sample"; AVX falls back to SSE on processors without it).
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/simd_vector.h"
#include "dsp/vector_math.h"

namespace {

// Times the exponential, cosine and sine-cosine kernels at a chosen SIMD level, and a block peak
// on its own. Each kernel benchmark turns its argument into a SimdLevel and prepares input and
// output arrays before the loop, so the timing holds the kernel call alone. The reporting step
// divides by the shared array length, so a kernel loop must process exactly kSamples values per
// iteration.
constexpr size_t kSamples = 4096;

std::vector<float> inputs(float lo, float hi)
{
    std::vector<float> v(kSamples);
    // Dividing by kSamples leaves hi itself out: from -20 to 20 the last value is about 19.99.
    for (size_t i = 0; i < kSamples; ++i) v[i] = lo + (hi - lo) * float(i) / float(kSamples);
    return v;
}

// Must follow the timed loop, when iterations() is final: 1,000 iterations count as 4,096,000
// samples.
void report(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
    // Printed as time per sample (e.g. "1.5ns").
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * kSamples,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Exp(benchmark::State& state)
{
    const auto level = kelm::SimdLevel(state.range(0));
    const std::vector<float> x = inputs(-20.0f, 20.0f);
    std::vector<float> y(kSamples);
    for (auto _ : state) {
        kelm::vecExp(y.data(), x.data(), kSamples, level);
        benchmark::DoNotOptimize(y.data());
        // Makes the compiler assume y's memory is read here, so the kernel's stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_Cos(benchmark::State& state)
{
    const auto level = kelm::SimdLevel(state.range(0));
    const std::vector<float> x = inputs(-50.0f, 50.0f);
    std::vector<float> y(kSamples);
    for (auto _ : state) {
        kelm::vecCos(y.data(), x.data(), kSamples, level);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_SinCos(benchmark::State& state)
{
    const auto level = kelm::SimdLevel(state.range(0));
    const std::vector<float> x = inputs(-50.0f, 50.0f);
    std::vector<float> s(kSamples), c(kSamples);
    for (auto _ : state) {
        kelm::vecSinCos(s.data(), c.data(), x.data(), kSamples, level);
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void levels(benchmark::internal::Benchmark* b)
{
    b->ArgName("level"); // 0 scalar, 1 SSE, 2 AVX
    for (int level : {0, 1, 2}) b->Arg(level);
}

} // namespace

BENCHMARK(BM_Exp)->Apply(levels);
BENCHMARK(BM_Cos)->Apply(levels);
BENCHMARK(BM_SinCos)->Apply(levels);

namespace {

// Nanoseconds per call of the stages' block peak on a 64-frame block.
void BM_PeakOrInfinity(benchmark::State& state)
{
    std::vector<float> x(64);
    // The cast comes before the subtraction because size_t would wrap below zero; values cycle
    // from -0.006 to 0.006.
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * float(int(i % 13) - 6);
    for (auto _ : state) {
        float p = kelm::simdPeakOrInfinity(x.data(), x.size());
        benchmark::DoNotOptimize(p);
    }
}

BENCHMARK(BM_PeakOrInfinity);

} // namespace
