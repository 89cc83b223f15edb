// The effects chain's time per 64-sample block at 48 kHz with every stage on and
// reverb room 7, blocks started on their real-time deadlines as an audio callback
// would; mean and 99.9th percentile of the block time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/processor/paced_blocks.h"
#include "processor/effects_chain.h"

using Norvak::Processor::Piano::PianoEffectsProcessor;

namespace {

void BM_EffectsChainBlock(benchmark::State& state)
{
    constexpr int kBlock = 64;
    constexpr double kRate = 48000.0;
    PianoEffectsProcessor chain;
    chain.SetSampleRate(float(kRate));
    chain.Reset();
    chain.SetParam(104, 0.7f); // reverb wet
    chain.SetParam(105, 7.0f); // room
    for (int index : {78, 83, 103, 109}) chain.SetParam(index, 0.0f); // no stage bypassed
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    std::uint32_t seed = 1;
    auto noise = [&] {
        for (int i = 0; i < kBlock; ++i) {
            inL[i] = float(int(seed = seed * 1664525u + 1013904223u) >> 8) * (0.25f / 8388608.0f);
            inR[i] = -inL[i];
        }
    };
    // Until room 7 is built and faded in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((chain.crossFade() < 1.0f || chain.rebuildPending()) && std::chrono::steady_clock::now() < until) {
        noise();
        chain.Process(inL.data(), inR.data(), outL.data(), outR.data(), kBlock, false);
        if (chain.crossFade() == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runPacedBlocks(state, kBlock, kRate, noise, [&] {
        chain.Process(inL.data(), inR.data(), outL.data(), outR.data(), kBlock, false);
        benchmark::DoNotOptimize(outL.data());
    });
    state.counters["faded_in"] = chain.crossFade();
}
BENCHMARK(BM_EffectsChainBlock)->Iterations(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
