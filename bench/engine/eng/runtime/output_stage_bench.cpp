// Cost of the output stages per 64-frame internal block: the clavinet equaliser,
// the mixer (plain, and four microphones delayed onto two outputs), the output
// gain, the upsampler (1:1 and 3:2) and the peak limiter; and of the metronome
// per 64-frame host block. The counter "rt_factor" is audio seconds per second
// of computing.
#include "eng/runtime/metronome.h"
#include "eng/runtime/output_stage.h"

#include "dsp/samples_chunk.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace kelm;

constexpr uint32_t kBlock = 64;

// Holds the whole output chain with its buffers. The constructor acts for both sides of the
// parameter hand-over, so block() can run at once without any further set-up. The buffer lengths
// differ: mix and mixed hold 64 frames at the internal rate, final holds 64 * up / down, for
// example 96 for 3:2.
struct OutputRig {
    OutputRig(bool microphoneMode, uint32_t up, uint32_t down)
        : mixer(&context), limiter(&context), upsampler(&context), clavinet(&context), mix(4, kBlock),
          mixed(2, kBlock), final(2, kBlock * up / down)
    {
        MixerSettings ms;
        ms.outputChannels = 2;
        ms.microphoneCount = 4;
        ms.microphoneMode = microphoneMode;
        ms.maxBlockLength = kBlock;
        // Float arithmetic from left to right: 3:2 gives 48000 * 2 / 3 = 32000 Hz, where an
        // integer down / up would give 0.
        ms.internalRate = internalRate = 48000.0f * down / up;
        // Without microphone mode the list stays empty, although the count remains 4.
        if (microphoneMode)
            for (int m = 0; m < 4; ++m)
                ms.microphones.push_back({{-3.0f * m, -2.0f * m}, {0.001f * m, 0.002f * m}, {}});
        LimiterSettings ls;
        ls.hostRate = 48000.0f;
        ls.order = 2;
        context.beginUpdate();
        mixer.applyModel(ms);
        limiter.applyModel(ls);
        upsampler.applyModel(kBlock, up, down, 2);
        clavinet.applyModel(9, 4, internalRate);
        context.commitUpdate();
        // The same thread now takes the audio side's part: the objects adopt their new settings
        // only after a successful fetch, and between marking and clearing the audio thread.
        context.setAudioThread();
        if (context.fetchUpdate()) {
            mixer.adoptPayload();
            limiter.adoptPayload();
            upsampler.adoptPayload();
            clavinet.adoptPayload();
        }
        context.releaseUpdate();
        context.clearAudioThread();
        gain.setLevel(-3.0f, internalRate, false);
    }

    // b numbers the blocks, so the sines carry on in phase from one call to the next; channel c
    // runs at c + 1 times the lowest frequency.
    void block(int b)
    {
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t i = 0; i < kBlock; ++i) mix.channel(c)[i] = 2.0f * std::sin(0.01f * float(b * kBlock + i) * (c + 1));
        clavinet.process(mix);
        mixer.process(mix, mixed);
        gain.apply(mixed);
        // At 1:1 the limiter works directly on mixed and final is not written; otherwise it runs
        // after the upsampler, on the longer block at the host rate.
        if (upsampler.isIdentity()) {
            limiter.process(mixed);
        } else {
            upsampler.process(mixed, final);
            limiter.process(final);
        }
    }

    // Declared before the objects that are given its address, so it is constructed first and
    // destroyed last.
    RtUpdateContext context;
    Mixer mixer;
    PeakLimiter limiter;
    Upsampler upsampler;
    ClavinetEqualizer clavinet;
    OutputGain gain;
    SamplesChunk mix, mixed, final;
    float internalRate = 48000.0f;
};

void BM_OutputStageBlock(benchmark::State& state)
{
    const bool microphones = state.range(0) != 0;
    const uint32_t up = uint32_t(state.range(1)), down = uint32_t(state.range(2));
    OutputRig rig(microphones, up, down);
    int b = 0;
    for (auto _ : state) {
        rig.block(b++);
        benchmark::DoNotOptimize(rig.final.samples.data);
    }
    // One block stands for 64 / internalRate seconds of audio, 2 ms at 32 kHz; the rate flag
    // divides the sum by the measured time.
    state.counters["rt_factor"] =
        benchmark::Counter(double(kBlock) / rig.internalRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
// The ratios keep 64 * L / M whole: 64, 96 and 128 frames.
BENCHMARK(BM_OutputStageBlock)
    ->ArgNames({"mics", "L", "M"})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({1, 3, 2})
    ->Args({1, 2, 1});

void BM_MetronomeBlock(benchmark::State& state)
{
    RtUpdateContext context;
    MetronomeTicToc met(&context);
    context.beginUpdate();
    met.applyModel({true, 0.0f, 48000.0f, true});
    context.commitUpdate();
    context.setAudioThread();
    if (context.fetchUpdate()) met.adoptPayload();
    context.releaseUpdate();
    context.clearAudioThread();
    Transport clock;
    clock.tempo = 600.0; // a click every 0.1 s
    SamplesChunk out(2, kBlock);
    for (auto _ : state) {
        // The clock is handed over before the block and advanced by 64 frames after it, so 0.1 s
        // passes every 75 blocks.
        met.transport = clock;
        met.process(out);
        clock.advance(kBlock / 48000.0);
        benchmark::DoNotOptimize(out.samples.data);
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(kBlock) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MetronomeBlock);

} // namespace
