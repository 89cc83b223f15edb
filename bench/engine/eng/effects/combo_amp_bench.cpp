// Cost per sample (one frame of a stereo block) of the amplifier in slot 0 of the
// insert-effect chain at 48 kHz with 256-frame blocks, its cabinet on the shared
// convolver (unthreaded: the whole cabinet is convolved in the block).
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/fft_conv_fftw.h"
#include "dsp/samples_chunk.h"
#include "eng/effects/audio_effect_manager.h"
#include "eng/effects/combo_amp_effect.h"
#include "eng/params/param.h"
#include "eng/soundboard/mt_convolver.h"

using namespace kelm;

namespace {

// Sets up a stereo instrument with the amplifier switched on in slot 0, publishes it once through
// the update context, then times whole blocks as the audio thread would run them. The chain and
// the convolver share that context, and the chain reaches the convolver through perChannel. Each
// iteration writes a new input block, so the sines are part of the measured time.
constexpr uint32_t kFrames = 256;

void BM_ComboAmp(benchmark::State& st)
{
    InstrumentData instrument;
    RParam param;
    param.instrument = &instrument;
    param.render.sampleRate = 48000.0f;
    param.render.internalSampleRate = 48000;
    param.render.outputChannels = 2;
    param.buildChannelMap();
    EffectSlot& s = param.user.effectSlots[0];
    s.type = ComboAmpEffect::kType;
    s.on = 1;
    s.params[1] = 0.8f;
    s.params[3] = 12.0f;
    s.params[4] = 0.3f;
    s.params[6] = -0.2f;
    RtUpdateContext context;
    FFTW_ConvBlockFactory factory;
    MTConvolver convolver(&context, factory);
    AudioEffectManager chain(&context);
    EffectUpdateContext perChannel;
    perChannel.convolver = &convolver;
    EffectRenderContext renderContext;
    context.beginUpdate();
    // The convolver's update stays open around chain.update, which receives the convolver, and is
    // committed before the context's own commit.
    convolver.beginUpdate({int32_t(kFrames), 48000.0f, false});
    chain.update(param, perChannel);
    convolver.commitUpdate();
    context.commitUpdate();
    SamplesChunk block(2, kFrames);
    uint64_t at = 0;
    for (auto _ : st) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t n = 0; n < kFrames; ++n) block.channel(c)[n] = 0.3f * std::sin(0.02f * float(at + n) + float(c));
        // Keeps the sine continuous across blocks: the second block starts at phase 0.02 * 256 =
        // 5.12 instead of returning to 0.
        at += kFrames;
        context.setAudioThread();
        context.fetchUpdate();
        convolver.beginBlock();
        chain.beginBlock();
        context.releaseUpdate();
        chain.process(block, renderContext, 0);
        chain.process(block, renderContext, 1);
        context.clearAudioThread();
        benchmark::DoNotOptimize(block.samples.data);
    }
    st.counters["per_sample"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ComboAmp);
