// The manager's block with its key rows rendered on the key-job pool chosen by the
// multicore setting (0: the audio thread alone; 1: render-ahead only, so still
// alone; 21: two workers beside it): synthetic voices spread over the 88 keys,
// 64-frame blocks at 48 kHz. per_voice_ns is the block's cost over the voices.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/ManagerRig.h"

namespace {

using testsupport::ManagerRig;

void BM_MulticoreVoices(benchmark::State& state)
{
    const int voices = int(state.range(0));
    ManagerRig rig;
    rig.config.voicesPerKey = 8;
    rig.config.multicore = int(state.range(1));
    rig.config.processors = 8;
    rig.apply();
    std::vector<float> out(128);
    for (int v = 0; v < voices; ++v) rig.manager.pushEvent(ManagerRig::noteOn(21 + v % 88, 0.1f + 0.002f * float(v)));
    rig.manager.process(out.data(), 2, 64, {});
    for (auto _ : state) {
        rig.manager.process(out.data(), 2, 64, {});
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = double(rig.pool.activeCount());
    state.counters["slots"] = double(static_cast<const kelm::MidiManager::Data*>(rig.manager.payload(0))->workerSlots);
    state.counters["per_voice_ns"] =
        benchmark::Counter(double(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MulticoreVoices)->ArgsProduct({{16, 64, 256, 400}, {0, 1, 21}})->UseRealTime();

} // namespace
