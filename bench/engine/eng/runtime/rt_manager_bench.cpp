// Costs of the real-time manager with synthetic voices (a constant level each),
// internal blocks of 64 frames at 48 kHz, one host block of 64 frames per
// iteration: an idle block, 88 key rows without voices, the cost per voice, taking
// and applying 512 queued events, and a payload switch.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/ManagerRig.h"

namespace {

using testsupport::ManagerRig;

void render(ManagerRig& rig, std::vector<float>& out)
{
    rig.manager.process(out.data(), 2, 64, {});
}

// Nothing has sounded for more than half a second.
void BM_IdleBlock(benchmark::State& state)
{
    ManagerRig rig;
    rig.apply();
    std::vector<float> out(128);
    render(rig, out);
    for (auto _ : state) {
        render(rig, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_IdleBlock);

// The full path with 88 rows and no voice (kept out of idle by a pedal event).
void BM_RowsWithoutVoices(benchmark::State& state)
{
    ManagerRig rig;
    rig.apply();
    std::vector<float> out(128);
    for (auto _ : state) {
        rig.manager.pushEvent(ManagerRig::event(kelm::EngineEvent::kSoftPedal, 0, 0.0f, 0));
        render(rig, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RowsWithoutVoices);

// A block with `voices` sounding voices spread over the keys; divide by the count
// for the cost per voice (the voices themselves cost next to nothing).
void BM_VoicesPerBlock(benchmark::State& state)
{
    const int voices = int(state.range(0));
    ManagerRig rig;
    rig.config.voicesPerKey = 8;
    rig.apply();
    std::vector<float> out(128);
    for (int v = 0; v < voices; ++v) rig.manager.pushEvent(ManagerRig::noteOn(21 + v % 88, 0.1f + 0.002f * float(v)));
    render(rig, out);
    for (auto _ : state) {
        render(rig, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = double(rig.pool.activeCount());
    state.counters["per_voice_ns"] =
        benchmark::Counter(double(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoicesPerBlock)->Arg(16)->Arg(64)->Arg(256)->Arg(400);

// 512 pedal and controller events queued, taken, sorted and applied in one block.
void BM_Drain512Events(benchmark::State& state)
{
    ManagerRig rig;
    rig.apply();
    std::vector<float> out(128);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 512; ++i)
            rig.manager.pushEvent(ManagerRig::event(kelm::EngineEvent::kSustainPedal, 0, float(i % 2), (i * 37) % 64));
        state.ResumeTiming();
        render(rig, out);
    }
}
BENCHMARK(BM_Drain512Events);

// A block that adopts a new configuration with new key rows (same key count).
void BM_PayloadSwitch(benchmark::State& state)
{
    ManagerRig rig;
    rig.apply();
    std::vector<float> out(128);
    for (int v = 0; v < 16; ++v) rig.manager.pushEvent(ManagerRig::noteOn(40 + v, 0.5f));
    render(rig, out);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& k : rig.keySettings) k.shortestDamping = 0.05f + 0.001f * float(++n % 7);
        rig.apply();
        state.ResumeTiming();
        render(rig, out);
    }
}
BENCHMARK(BM_PayloadSwitch);

} // namespace
