// Cost of the effect blocks of the piano effects chain per 64-sample stereo block
// at 48 kHz, with settled controls and with controls moving every block.
#include "dsp/compressor.h"
#include "dsp/delay.h"
#include "dsp/equalizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Norvak::dsp;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

// The same 64 samples are fed to every block, so the signal restarts at each block boundary: the
// right channel ends near cos(1.89) = -0.31 and jumps back to 1.
struct Signal {
    std::vector<float> l, r, outL, outR;
    Signal()
        : l(kBlock), r(kBlock), outL(kBlock), outR(kBlock)
    {
        for (int i = 0; i < kBlock; ++i) l[i] = std::sin(0.05f * i), r[i] = std::cos(0.03f * i);
    }
};

// moving: one control changes every block, so the coefficient work runs.
template <class Module>
void runBlocks(benchmark::State& state, Module& m, int movingSlot)
{
    Signal s;
    const EffectBlockInfo info{120.0f, kRate, kBlock, 0};
    const bool moving = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        // Pre-increment makes the sequence 1, 0, 1, 0, so no two successive blocks see the same
        // value and each one is a full-range change.
        if (moving) m.params.set(movingSlot, float(++n % 2));
        m.process(s.l.data(), s.r.data(), s.outL.data(), s.outR.data(), info);
        benchmark::DoNotOptimize(s.outL.data());
    }
    // Items are stereo frames, not single samples, so items per second divided by 48000 gives the
    // real-time factor.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Equalizer(benchmark::State& state)
{
    EqualizerModule eq;
    for (int i = 0; i < EqualizerModule::kSlots; ++i) eq.params[i] = 0.7f;
    eq.setSampleRate(kRate);
    runBlocks(state, eq, EqualizerModule::P2Gain);
}
BENCHMARK(BM_Equalizer)->Arg(0)->Arg(1);

void BM_Delay(benchmark::State& state)
{
    DelayModule d;
    // Values go by slot index. A longer list than kSlots would not compile, but if kSlots grows,
    // the added slots silently start at 0.
    const float values[DelayModule::kSlots] = {0.3f, 0, 0.6f, 0.4f, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0.5f};
    for (int i = 0; i < DelayModule::kSlots; ++i) d.params[i] = values[i];
    // This benchmark hands the delay its rate only through the block info in runBlocks.
    d.reset();
    runBlocks(state, d, DelayModule::Feedback1);
}
BENCHMARK(BM_Delay)->Arg(0)->Arg(1);

void BM_Compressor(benchmark::State& state)
{
    CompressorModule c;
    const float values[CompressorModule::kSlots] = {0.5f, 0.4f, 0.2f, 0.3f, 0.6f, 0.7f, 0};
    for (int i = 0; i < CompressorModule::kSlots; ++i) c.params[i] = values[i];
    c.setSampleRate(kRate);
    // With arg 0 the ratio slot keeps its 0.4 or whichever value the table gives it; with arg 1 it
    // swings between 1 and 0.
    runBlocks(state, c, CompressorModule::Ratio);
}
BENCHMARK(BM_Compressor)->Arg(0)->Arg(1);

} // namespace
