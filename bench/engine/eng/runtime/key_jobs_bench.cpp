// Cost of spreading a block's voices over threads: one 64-frame internal block of
// 88 synthetic key rows with n sine voices, for the multicore settings 0 (the
// audio thread alone), 1 (one render-ahead thread) and 21 (two key-job workers and
// one render-ahead thread). The per-voice counter is the block time divided by the
// voices; the 0-voice case is the cost of the rows alone.
#include "tests/support/SyntheticRows.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

void renderBlocks(benchmark::State& state)
{
    const int setting = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    synth::RowSet rows(88, voices, 1 << 30);
    synth::Renderer renderer(rows);
    if (!renderer.apply(setting)) {
        state.SkipWithError("configuration refused");
        return;
    }
    std::array<float, synth::kBlock> block{};
    for (int i = 0; i < 16; ++i) renderer.renderBlock(block);
    for (auto _ : state) {
        renderer.renderBlock(block);
        benchmark::DoNotOptimize(block.data());
    }
    if (voices > 0) state.counters["per_voice"] = benchmark::Counter(static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(renderBlocks)->ArgNames({"multicore", "voices"})->ArgsProduct({{0, 1, 21}, {0, 16, 64, 256, 400}})->UseRealTime();

} // namespace
