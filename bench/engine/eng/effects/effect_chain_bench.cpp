// Cost per sample (one frame of a stereo block) of the insert-effect chain at
// 48 kHz with 256-frame blocks: empty slots, then one effect in slot 0.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/samples_chunk.h"
#include "eng/effects/audio_effect_manager.h"
#include "eng/params/param.h"

using namespace kelm;

namespace {

// Measures the insert chain with slot 0 set to a given effect type and parameter values.
// Constructing a Chain fills the parameters, publishes them through the update context and renders
// one block, so the timed loop starts with the update already fetched. The input block is written
// once, in the constructor, and is not refilled between renders. A benchmark that needs another
// state changes the Chain between its construction and the call to run, as the wah and the delay
// do.
constexpr uint32_t kFrames = 256;

struct Chain {
    Chain(int32_t type, std::initializer_list<std::pair<int, float>> values)
    {
        // param and chain keep pointers to members of this same object, so a copied Chain would
        // still point into the one it was copied from.
        param.instrument = &instrument;
        param.render.sampleRate = 48000.0f;
        param.render.internalSampleRate = 48000;
        param.render.outputChannels = 2;
        param.buildChannelMap();
        EffectSlot& s = param.user.effectSlots[0];
        s.type = type;
        s.on = 1;
        // Each key indexes params directly, and numbers left out keep the slot's defaults, as
        // number 4 does for the flanger.
        for (const auto& [k, v] : values) s.params[size_t(k)] = v;
        context.beginUpdate();
        chain.update(param, perChannel);
        context.commitUpdate();
        // Channel 1 runs one sample ahead of channel 0, so the two are not identical.
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t n = 0; n < kFrames; ++n) block.channel(c)[n] = 0.1f * std::sin(0.05f * float(n + c));
        render();
    }
    // Plays the audio thread for one block. A committed update is fetched, beginBlock runs before
    // it is released, and both process calls follow on the same block. The role is given up at the
    // end, and the delay benchmark then publishes a second update from the same thread.
    void render()
    {
        context.setAudioThread();
        context.fetchUpdate();
        chain.beginBlock();
        context.releaseUpdate();
        chain.process(block, renderContext, 0);
        chain.process(block, renderContext, 1);
        context.clearAudioThread();
    }

    InstrumentData instrument;
    RParam param;
    EffectUpdateContext perChannel;
    EffectRenderContext renderContext;
    RtUpdateContext context;
    // Declared after context, whose address it takes, so it is built later and destroyed first.
    AudioEffectManager chain{&context};
    SamplesChunk block{2, kFrames};
};

void run(benchmark::State& st, Chain& chain)
{
    for (auto _ : st) {
        chain.render();
        benchmark::DoNotOptimize(chain.block.samples.data);
    }
    st.counters["per_sample"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EffectChainEmpty(benchmark::State& st)
{
    Chain chain(0, {});
    run(st, chain);
}

void BM_EffectChainTremolo(benchmark::State& st)
{
    Chain chain(1, {{1, 2.5f}, {2, 8.0f}, {3, 0.0f}, {4, 1.0f}, {5, 0.5f}});
    run(st, chain);
}

void BM_EffectChainChorus(benchmark::State& st)
{
    Chain chain(3, {{1, 1.0f}, {2, 1.0f}, {3, 0.3f}, {4, 1.0f}});
    run(st, chain);
}

void BM_EffectChainFlanger(benchmark::State& st)
{
    Chain chain(4, {{1, 0.5f}, {2, 0.15f}, {3, 0.84f}, {5, 1.25f}, {6, 0.5f}});
    run(st, chain);
}

void BM_EffectChainWah(benchmark::State& st)
{
    Chain chain(2, {{1, 1.0f}, {2, 2.0f}, {3, 0.8f}, {4, -15.0f}});
    // The constructor has already rendered one block with the pedal's default; the timed blocks
    // use 0.4.
    chain.renderContext.pedals[0] = 0.4f;
    run(st, chain);
}

// range(0) all-pass stages.
void BM_EffectChainPhaser(benchmark::State& st)
{
    Chain chain(11, {{1, 1.0f}, {2, 0.5f}, {3, 1.0f}, {4, 0.5f}, {5, float(st.range(0))}, {6, 0.6f}});
    run(st, chain);
}

} // namespace

BENCHMARK(BM_EffectChainEmpty);
BENCHMARK(BM_EffectChainTremolo);
BENCHMARK(BM_EffectChainChorus);
BENCHMARK(BM_EffectChainFlanger);
BENCHMARK(BM_EffectChainWah);
BENCHMARK(BM_EffectChainPhaser)->Arg(4)->Arg(40);

namespace {

// Music-like level: the compressor works above its threshold.
void BM_EffectChainCompressor(benchmark::State& st)
{
    Chain chain(9, {{1, 1.0f}, {2, 3.0f}, {3, 6.0f}, {4, -30.0f}, {5, 10.0f}, {6, 400.0f}, {7, 5.0f}});
    run(st, chain);
}

void BM_EffectChainFuzz(benchmark::State& st)
{
    Chain chain(6, {{1, 1.0f}, {2, 0.0f}, {3, 9.0f}});
    run(st, chain);
}

// Feedback delay in the middle of a time change, so both taps are read.
void BM_EffectChainDelay(benchmark::State& st)
{
    Chain chain(7, {{1, 0.5f}, {4, -0.3f}, {5, 160.0f}, {6, 0.5f}});
    // The first block has run with 160 here, so 300 changes a running delay instead of setting its
    // start. The change needs its own update and commit, and the render below fetches it before
    // timing begins.
    chain.param.user.effectSlots[0].params[5] = 300.0f;
    chain.context.beginUpdate();
    chain.chain.update(chain.param, chain.perChannel);
    chain.context.commitUpdate();
    chain.render();
    run(st, chain);
}

void BM_EffectChainEqualizer3(benchmark::State& st)
{
    Chain chain(10, {{1, 70.0f}, {2, -12.0f}, {3, 0.33f}, {4, 2.0f}, {5, 650.0f}, {6, 3.0f}, {7, 1.0f}, {8, 1.0f}, {9, 4000.0f}, {10, 12.0f}, {11, 0.33f}, {12, 3.0f}});
    run(st, chain);
}

} // namespace

BENCHMARK(BM_EffectChainCompressor);
BENCHMARK(BM_EffectChainFuzz);
BENCHMARK(BM_EffectChainDelay);
BENCHMARK(BM_EffectChainEqualizer3);
