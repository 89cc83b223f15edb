// Cost of the string and pedal stage per 64-frame internal block at 48 kHz over
// a full 88-key string set, dampers up (sustain pedal down) and down, with the
// pedal noises playing, for one microphone and for two that hear the strings
// through their diffuser: without the board (network 1) and through it
// (network 2, each microphone's bus one channel wide, as the shipped pianos
// play). The counter "rt_factor" is audio seconds per second of computing.
#include "eng/runtime/string_set_stage.h"

#include "eng/piano/duplex_model.h"
#include "tests/engine/eng/piano/string_set_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace kelm;

constexpr uint32_t kBlock = 64;
constexpr float kRate = 48000.0f;

void BM_StringSetStageBlock(benchmark::State& state)
{
    const bool pedal = state.range(0) != 0;
    const int64_t network = state.range(1);
    kelm_test::Keys keys;
    kelm_test::addKeyboard(keys, 21, 108);
    DuplexModel model;
    computeDuplex(kelm_test::duplexSettings(kRate), keys.keys, model);
    InterleavedSampleData noise;
    noise.sampleRate = kRate;
    noise.channelCount = 1;
    noise.samples.resize(48000);
    for (size_t i = 0; i < noise.samples.size; ++i) noise.samples.data[i] = std::sin(float(i) * 0.37f) * 0.1f;

    RtUpdateContext context;
    HarpAndPedals stage(&context);
    StringSetSettings s;
    s.internalRate = kRate;
    s.blockLength = kBlock;
    s.channels = 2;
    s.outputGains = {1.0f, 1.0f};
    s.outputDelays = {0.0005f, 0.001f};
    s.pedalDownNoise = s.pedalUpNoise = &noise;
    s.pedalDownLevel = s.pedalUpLevel = 0.3f;
    if (network) {
        s.multiMicrophone = true;
        s.microphoneCount = 2;
        s.sparseNetwork = true;
        s.networkTimes = {0.0005f, 0.00057f};
    }
    // Through the board: a one-tap impulse routed from each microphone.
    ImpulseSet routes;
    const float tap = 1.0f;
    if (network == 2) {
        for (uint32_t m = 0; m < 2; ++m) {
            routes.addImpulse(std::make_shared<const SimdVector>(&tap, 1));
            routes.addRoute(m, m, m, 1.0f);
        }
        s.stringsThroughBoard = true;
        s.convolutionRoutes = &routes;
    }
    context.beginUpdate();
    stage.applyModel(s, model, model.noteResonators.size());
    context.commitUpdate();

    SamplesChunk input(1, kBlock), second(1, kBlock), third(1, kBlock), reverb(1, kBlock), output(1, kBlock),
        direct(2, kBlock), microphone(2, kBlock), mix(2, kBlock);
    StringSetBuses buses{&input, &second, &third, &reverb, &output, &direct, &microphone};
    int b = 0;
    for (auto _ : state) {
        context.setAudioThread();
        if (context.fetchUpdate()) stage.adoptPayload(stage.sustainMapped, stage.sustainRest);
        context.releaseUpdate();
        stage.sustainMapped = pedal ? 1.0f : 0.0f;
        stage.beginBlock({&buses, 1});
        for (uint32_t i = 0; i < kBlock; ++i) input.channel(0)[i] = 0.01f * std::sin(0.05f * float(b * kBlock + i));
        stage.process(mix, buses);
        context.clearAudioThread();
        benchmark::DoNotOptimize(mix.samples.data);
        ++b;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(kBlock) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StringSetStageBlock)->ArgNames({"pedal", "network"})->ArgsProduct({{0, 1}, {0, 1, 2}});

} // namespace
