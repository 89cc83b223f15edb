// Cost per sample of the parametric equalizer and of the diffuser.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "dsp/spatap.h"

using namespace kelm;

namespace {

// Block length for the buffers and for the per-sample counters, which must agree.
constexpr uint32_t kFrames = 128;

void fillSignal(SamplesChunk& c)
{
    // The channel number shifts the phase, so the channels do not carry identical signals.
    for (uint32_t ch = 0; ch < c.channels; ++ch)
        for (uint32_t n = 0; n < c.frames; ++n) c.channel(ch)[n] = 0.1f * std::sin(0.05f * float(n + ch));
}

// range(0) sections on one channel, settled (no band moving).
void BM_Equalizer(benchmark::State& st)
{
    ParametricEqualizer::BandList list;
    // The first value cycles through 1 to 8 so that ten sections stay in that range: k = 9 gives
    // 2, with 2000 as the second value.
    for (int k = 0; k < st.range(0); ++k) list.bands.push_back({1 + k % 8, 200.0f * float(k + 1), 3.0f, 1.0f});
    ParametricEqualizer eq;
    eq.setup({&list, 1}, 48000.0f, 1);
    SamplesChunk block(1, kFrames);
    fillSignal(block);
    // One block runs before the timed loop, so first-call work is left out.
    eq.process(block);
    for (auto _ : st) {
        eq.process(block);
        benchmark::DoNotOptimize(block.samples.data);
    }
    st.counters["per_sample"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A glide in progress: every 8 frames the sections are redesigned.
void BM_EqualizerGliding(benchmark::State& st)
{
    ParametricEqualizer::BandList a, b;
    for (int k = 0; k < 4; ++k) {
        a.bands.push_back({1 + k, 300.0f * float(k + 1), 0.0f, 1.0f});
        b.bands.push_back({1 + k, 330.0f * float(k + 1), 6.0f, 2.0f});
    }
    SamplesChunk block(1, kFrames);
    fillSignal(block);
    for (auto _ : st) {
        // A new pair is set up each time with the clock stopped, so each timed block starts from
        // the moment the state of e1 is taken over.
        st.PauseTiming();
        ParametricEqualizer e1, e2;
        e1.setup({&a, 1}, 48000.0f, 1);
        e2.setup({&b, 1}, 48000.0f, 1);
        e2.takeStateFrom(e1, true);
        st.ResumeTiming();
        e2.process(block);
        benchmark::DoNotOptimize(block.samples.data);
    }
    st.counters["per_sample"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Per sample and channel of a stereo diffuser.
void BM_Spatap(benchmark::State& st, const char* quality)
{
    SpatapParam p(quality);
    p.channels = 2;
    Spatap s;
    s.build(p);
    SamplesChunk block(2, kFrames);
    fillSignal(block);
    for (auto _ : st) {
        // Input and output are the same chunk, so this measures processing in place.
        s.process(block, block);
        benchmark::DoNotOptimize(block.samples.data);
    }
    // Both channels count, so the time is divided by 256 per block rather than 128.
    st.counters["per_channel_sample"] = benchmark::Counter(
        2.0 * kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_Equalizer)->Arg(1)->Arg(4)->Arg(10);
BENCHMARK(BM_EqualizerGliding);
// The first argument after the function names the case in the report; the string is what reaches
// SpatapParam.
BENCHMARK_CAPTURE(BM_Spatap, default, "default");
BENCHMARK_CAPTURE(BM_Spatap, ultra, "ultra");
