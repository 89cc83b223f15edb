// Cost per sample (one frame of a stereo block) of the insert-effect chain at
// 48 kHz with 256-frame blocks: empty slots, then one effect in slot 0.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/samples_chunk.h"
#include "eng/effects/audio_effect_manager.h"
#include "eng/params/param.h"

using namespace kelm;

namespace {

constexpr uint32_t kFrames = 256;

struct Chain {
    Chain(int32_t type, std::initializer_list<std::pair<int, float>> values)
    {
        param.instrument = &instrument;
        param.render.sampleRate = 48000.0f;
        param.render.internalSampleRate = 48000;
        param.render.outputChannels = 2;
        param.buildChannelMap();
        EffectSlot& s = param.user.effectSlots[0];
        s.type = type;
        s.on = 1;
        for (const auto& [k, v] : values) s.params[size_t(k)] = v;
        context.beginUpdate();
        chain.update(param, perChannel);
        context.commitUpdate();
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t n = 0; n < kFrames; ++n) block.channel(c)[n] = 0.1f * std::sin(0.05f * float(n + c));
        render();
    }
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
