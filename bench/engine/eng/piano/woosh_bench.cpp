// Cost of the synthesised damper noise per 64-frame block at 48 kHz: while the
// dampers move (the envelope open, the loop read every frame) and while they
// rest (the envelope filters run, nothing is added). The counter "rt_factor"
// is audio seconds per second of computing.
#include "eng/piano/woosh.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/interleaved_sample_data.h"

namespace {

using namespace kelm;

constexpr uint32_t kBlock = 64;

void BM_DamperNoiseBlock(benchmark::State& state)
{
    RtUpdateContext context;
    DamperWooshSynth synth(&context);
    DamperWooshSettings s;
    s.synthesized = true;
    s.level = damperNoiseLevel(0.0f, true, 1.0f);
    s.equalizer = {200.0f, 0.0f, 0.7071f, 5.0f, 2000.0f, 0.0f, 0.7071f, 4.0f};
    s.sampleRate = 48000.0f;
    s.blockLength = kBlock;
    context.beginUpdate();
    synth.update(s);
    context.commitUpdate();
    context.setAudioThread();
    if (context.fetchUpdate()) synth.beginBlock();
    context.releaseUpdate();
    context.clearAudioThread();

    const bool moving = state.range(0) != 0;
    std::vector<float> storage(kBlock);
    InterleavedSampleData block;
    block.sampleRate = 48000.0f;
    block.channelCount = 1;
    block.samples.borrow(storage.size(), storage.data());
    int b = 0;
    for (auto _ : state) {
        // Moving: the pedal goes up and down over 88 dampers once a second.
        const float lift = moving ? 88.0f * float((b / 375) % 2 ? 375 - b % 375 : b % 375) / 375.0f : 40.0f;
        synth.process(block, lift, 88.0f);
        benchmark::DoNotOptimize(storage.data());
        ++b;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(kBlock) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DamperNoiseBlock)->ArgName("moving")->Arg(1)->Arg(0);

} // namespace
