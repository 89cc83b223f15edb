// Cost of one block of the keys' lines to the microphones: 88 one-line delays
// of 64 frames, each tapped once per microphone at 0.5-8 ms, into one sum.
// Per row: the input written from a block of its own, the taps into a clear
// chunk of the row's, that chunk added to the sum (BM_KeyLinesThroughRowChunks);
// or the input added into the line's slot and the taps added straight into the
// sum (BM_KeyLinesIntoTheSum). Argument: the microphones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/multichannel_delay.h"
#include "dsp/samples_chunk.h"

using namespace kelm;

namespace {

constexpr uint32_t kKeys = 88, kFrames = 64;
constexpr float kRate = 48000.0f;

struct KeyLines {
    std::vector<MultichannelDelay> lines = std::vector<MultichannelDelay>(kKeys);
    SamplesChunk input{1, kFrames}, row, sum;

    explicit KeyLines(uint32_t microphones) : row(microphones, kFrames), sum(microphones, kFrames)
    {
        for (uint32_t k = 0; k < kKeys; ++k) {
            std::vector<float> delays(microphones);
            for (uint32_t m = 0; m < microphones; ++m)
                delays[m] = 0.0005f + 0.0075f * float((k * 7 + m * 13) % kKeys) / float(kKeys);
            lines[k].setDelays(kFrames, delays, kRate);
        }
        for (uint32_t i = 0; i < kFrames; ++i) input.channel(0)[i] = std::sin(0.03f * float(i));
        // Past the suppressors' first corrections.
        for (int b = 0; b < 8; ++b)
            for (MultichannelDelay& line : lines) {
                line.write(input);
                line.process(row, false);
            }
    }
};

void setCounters(benchmark::State& st)
{
    st.counters["per_key_block"] =
        benchmark::Counter(double(kKeys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KeyLinesThroughRowChunks(benchmark::State& st)
{
    KeyLines k(uint32_t(st.range(0)));
    for (auto _ : st) {
        k.sum.clear();
        for (MultichannelDelay& line : k.lines) {
            k.row.clear();
            line.write(k.input);
            line.process(k.row, true);
            for (uint32_t c = 0; c < k.sum.channels; ++c)
                for (uint32_t i = 0; i < kFrames; ++i) k.sum.channel(c)[i] += k.row.channel(c)[i];
        }
        benchmark::DoNotOptimize(k.sum.channel(0));
    }
    setCounters(st);
}

void BM_KeyLinesIntoTheSum(benchmark::State& st)
{
    KeyLines k(uint32_t(st.range(0)));
    const float* in = k.input.channel(0);
    for (auto _ : st) {
        k.sum.clear();
        for (MultichannelDelay& line : k.lines) {
            float* slot = line.writeInPlace();
            for (uint32_t i = 0; i < kFrames; ++i) slot[i] += in[i];
            line.addQuiet(k.sum);
        }
        benchmark::DoNotOptimize(k.sum.channel(0));
    }
    setCounters(st);
}

} // namespace

BENCHMARK(BM_KeyLinesThroughRowChunks)->Arg(2)->Arg(4);
BENCHMARK(BM_KeyLinesIntoTheSum)->Arg(2)->Arg(4);
