// Cost of the listener's head filter per 64-frame stereo block at 48 kHz: both
// ears shelved (the head output mode), and passing through its click
// suppressors only (any other mode). The counter "rt_factor" is audio seconds
// per second of computing.
#include "eng/piano/head_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/interleaved_sample_data.h"

namespace {

using namespace kelm;

constexpr uint32_t kBlock = 64;

void BM_HeadFilterBlock(benchmark::State& state)
{
    RtUpdateContext context;
    HeadFilter filter(&context);
    HeadFilterSettings s;
    s.headMode = state.range(0) != 0;
    s.sampleRate = 48000.0f;
    s.cabinetWidth = s.cabinetLength = 2.0f;
    s.mic0x = -1.0f, s.mic0y = 1.0f, s.mic1x = 0.0f, s.mic1y = 1.0f;
    s.levelScale = 3.0f;
    s.shelfScale = 6.0f;
    s.shelfFrequency = 3000.0f;
    context.beginUpdate();
    filter.update(s, false);
    context.commitUpdate();
    context.setAudioThread();
    if (context.fetchUpdate()) filter.beginBlock();
    context.releaseUpdate();
    context.clearAudioThread();

    std::vector<float> storage(2 * kBlock);
    InterleavedSampleData block;
    block.sampleRate = 48000.0f;
    block.channelCount = 2;
    block.samples.borrow(storage.size(), storage.data());
    int b = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 2 * kBlock; ++i) storage[i] = 0.5f * std::sin(0.01f * float(b * 2 * kBlock + i));
        filter.process(block);
        benchmark::DoNotOptimize(storage.data());
        ++b;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(kBlock) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HeadFilterBlock)->ArgName("head_mode")->Arg(1)->Arg(0);

} // namespace
