// Real-time curve lookups as the note generators make them: a sweep that moves
// forward through the segments (the cached segment helps) and random positions.
#include <benchmark/benchmark.h>

#include <random>

#include "eng/params/interpolated_data.h"

namespace {

// Times curve lookups through the real-time form and through InterpolatedData itself. The shared
// curve has points 2 apart with heights cycling from 0 to 6, so 8 points span 0 to 14. Lookups
// stay inside that span, and the real-time form is filled by assign before the timing starts.
kelm::InterpolatedData curveOf(int points)
{
    std::vector<float> xs, ys;
    for (int i = 0; i < points; ++i) {
        xs.push_back(float(i) * 2.0f);
        ys.push_back(float(i % 7));
    }
    kelm::InterpolatedData c;
    c.setFromXY(xs, ys);
    return c;
}

void BM_RtSweep(benchmark::State& state)
{
    const kelm::InterpolatedData c = curveOf(int(state.range(0)));
    kelm::InterpolatedDataRt rt;
    // Room for 50 points, the larger argument registered below, is reserved before the storage is
    // locked.
    rt.reserve(50);
    rt.lockStorage();
    rt.assign(c);
    const float end = c.positions.back();
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt.value(x, kelm::kCurveHoldEnds));
        // Segments are 2 wide, so about 200 lookups in a row fall in the same one.
        x += 0.01f;
        if (x > end) x = 0.0f;
    }
}
BENCHMARK(BM_RtSweep)->Arg(8)->Arg(50);

void BM_RtRandom(benchmark::State& state)
{
    const kelm::InterpolatedData c = curveOf(int(state.range(0)));
    kelm::InterpolatedDataRt rt;
    rt.assign(c);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> pos(0.0f, c.positions.back());
    std::vector<float> xs(1024);
    for (float& x : xs) x = pos(gen);
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 1024 is a power of two.
        benchmark::DoNotOptimize(rt.value(xs[i++ & 1023], kelm::kCurveHoldEnds));
    }
}
BENCHMARK(BM_RtRandom)->Arg(8)->Arg(50);

void BM_CurveValueAt(benchmark::State& state)
{
    const kelm::InterpolatedData c = curveOf(int(state.range(0)));
    float x = 0.0f;
    const float end = c.positions.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.value(x, kelm::kCurveHoldEnds));
        // Moves to a new segment about every five lookups (2 / 0.37 = 5.4).
        x += 0.37f;
        if (x > end) x = 0.0f;
    }
}
BENCHMARK(BM_CurveValueAt)->Arg(8)->Arg(50);

} // namespace
