// The cabinet of the 88-key grand with a cabinet (one soundboard layer, one
// ray layer with its optimizer): reading the inputs and building the per-note
// cabinet sets with the soundboard cache cold (computed) and hot (a hit), in a
// new cabinet (the optimizer searches) and again in the same one (nothing is
// recomputed).
#include <benchmark/benchmark.h>

#include "../../../../tests/engine/eng/piano/cabinet_fixture.h"
#include "eng/soundboard/cabinet_inputs.h"
#include "eng/soundboard/impulse_cache.h"

namespace {

struct GrandCabinet {
    GrandCabinet() { kelm::SoundboardIRCache::acquire(); }
    ~GrandCabinet() { kelm::SoundboardIRCache::release(); }
    std::shared_ptr<kelm::InstrumentData> inst = kelm_test::grandWithCabinet();
    kelm::RParam param = kelm_test::makeCabinetParam(inst);
    bool build(kelm::PolyCabinet& cab) const
    {
        kelm::PolyCabinet::Inputs in;
        return kelm::readCabinetInputs(param, nullptr, 1.0f, in) && cab.build(in);
    }
};

void BM_ModelCabinetCacheCold(benchmark::State& state)
{
    GrandCabinet g;
    for (auto _ : state) {
        kelm::SoundboardIRCache::instance()->clear();
        kelm::PolyCabinet cab;
        if (!g.build(cab)) state.SkipWithError("build refused");
        benchmark::DoNotOptimize(cab.impulses.routes.data());
    }
}
BENCHMARK(BM_ModelCabinetCacheCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelCabinetCacheHot(benchmark::State& state)
{
    GrandCabinet g;
    kelm::PolyCabinet warm;
    g.build(warm);
    for (auto _ : state) {
        kelm::PolyCabinet cab;
        if (!g.build(cab)) state.SkipWithError("build refused");
        benchmark::DoNotOptimize(cab.impulses.routes.data());
    }
}
BENCHMARK(BM_ModelCabinetCacheHot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelCabinetUnchanged(benchmark::State& state)
{
    GrandCabinet g;
    kelm::PolyCabinet cab;
    g.build(cab);
    for (auto _ : state) {
        if (!g.build(cab)) state.SkipWithError("build refused");
        benchmark::DoNotOptimize(cab.impulses.routes.data());
    }
}
BENCHMARK(BM_ModelCabinetUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
