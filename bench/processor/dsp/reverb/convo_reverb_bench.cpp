// The convolution reverb's costs: the audio thread's time per 64-sample block in
// real-time pacing (room 7 at 48 kHz) with the tail worker's CPU share and least
// slack, the rebuild of all rooms per rate, and the memory of impulses and spectra.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/processor/paced_blocks.h"
#include "processor/dsp/reverb/convo_reverb_module.h"

using namespace Norvak::dsp;

namespace {

// Blocks of 64 samples at 48 kHz, each started on its real-time deadline, as an
// audio callback would; the block's processing time is recorded.
void BM_ReverbBlockRealTime(benchmark::State& state)
{
    constexpr int kBlock = 64;
    constexpr double kRate = 48000.0;
    ConvoReverbModule module;
    float dry = 1.0f, wet = 1.0f;
    module.bindParameter(0, &dry, 0);
    module.bindParameter(1, &wet, 1);
    module.requestedRoom = 7;
    module.changeSampleRate(float(kRate));
    module.ready = true;
    std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
    std::uint32_t seed = 1;
    EffectBlockInfo info;
    info.sampleRate = float(kRate), info.numSamples = kBlock;
    runPacedBlocks(
        state, kBlock, kRate,
        [&] {
            for (float& v : in) v = float(int(seed = seed * 1664525u + 1013904223u) >> 8) * (0.25f / 8388608.0f);
        },
        [&] {
            module.process(in.data(), in.data(), outL.data(), outR.data(), info);
            benchmark::DoNotOptimize(outL.data());
        });
    const ThreadedConvolver::Stats s = module.convolver().stats();
    const double audioSeconds = double(s.samplesPushed) / kRate;
    state.counters["late_samples"] = double(s.lateSamples);
    state.counters["least_slack_samples"] = double(s.worstMargin);
    module.convolver().stopWorker();
    state.counters["worker_cpu_pct"] = 100.0 * module.convolver().stats().workerSeconds / audioSeconds;
}
BENCHMARK(BM_ReverbBlockRealTime)->Iterations(6000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// All fourteen rooms prepared for a rate (the set-up thread's work on a rate change).
void BM_RebuildRooms(benchmark::State& state)
{
    ConvoReverbModule module;
    module.requestedRoom = 7;
    const float rate = float(state.range(0));
    for (auto _ : state) module.changeSampleRate(rate);
    std::size_t impulses = 0;
    for (int r = 0; r < kBuiltinRoomCount; ++r)
        if (!module.impulse(r).borrowed(0)) impulses += 2 * sizeof(float) * std::size_t(module.impulse(r).length());
    state.counters["impulses_MB"] = double(impulses) / 1e6;
    state.counters["room7_spectra_MB"] = double(module.convolver().memoryBytes()) / 1e6;
}
BENCHMARK(BM_RebuildRooms)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
