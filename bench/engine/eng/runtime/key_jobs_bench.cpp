// Cost of spreading a block's voices over threads: one 64-frame internal block of
// 88 synthetic key rows with n sine voices, for the multicore settings 0 (the
// audio thread alone), 1 (one render-ahead thread) and 21 (two key-job workers and
// one render-ahead thread). The per-voice counter is the block time divided by the
// voices; the 0-voice case is the cost of the rows alone.
#include "eng/runtime/key_jobs.h"
#include "tests/support/SyntheticRows.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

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

// The hand-off alone: blocks of 64 rows of a fixed small computation (about a
// microsecond each) handed to a pool of 0, 1 or 3 workers and added up in order
// on the calling thread, back to back as an offline render runs them. The rows'
// work is the same for every pool, so the differences are what the hand-off
// costs or gains.
void BM_PoolHandOff(benchmark::State& state)
{
    constexpr std::uint32_t kRows = 64, kFrames = 64;
    struct Rows {
        std::vector<float> out = std::vector<float>(kRows * kFrames, 1.0f);
        void renderRow(std::uint32_t row, std::uint32_t) noexcept
        {
            float* o = out.data() + row * kFrames;
            for (int pass = 0; pass < 24; ++pass)
                for (std::uint32_t i = 0; i < kFrames; ++i) o[i] = o[i] * 0.999f + 0.001f * float(i);
        }
    };
    kelm::KeyJobPool pool(static_cast<int>(state.range(0)));
    Rows work;
    std::array<std::uint32_t, kRows> rows{};
    for (std::uint32_t i = 0; i < kRows; ++i) rows[i] = i;
    float sum = 0.0f;
    for (auto _ : state) {
        pool.renderRowsInOrder(rows.data(), kRows, work, nullptr, nullptr, nullptr,
            [&](std::uint32_t i) { sum += work.out[rows[i] * kFrames]; });
        benchmark::DoNotOptimize(sum);
    }
    pool.drain();
}

BENCHMARK(BM_PoolHandOff)->ArgName("workers")->Arg(0)->Arg(1)->Arg(3)->UseRealTime();

} // namespace
