// The piano object's own cost: render plus the live-control sync of one
// 64-frame stereo block against the real-time half's render alone (a fake that
// writes a constant, so the difference is the piano object's overhead), and one
// light update handed over synchronously with the model computation left out.
#include <benchmark/benchmark.h>

#include <memory>

#include "../../../../tests/engine/eng/params/param_fixture.h"
#include "../../../../tests/support/FakePianoRealtime.h"
#include "eng/runtime/quillon.h"
#include "eng/storage/samples_manager.h"

namespace {

using namespace kelm;

struct NullListener : PianoChangeListener {
    void onPianoChanged() override {}
};

struct Rig {
    std::shared_ptr<InstrumentData> instrument = kelm_test::makeInstrument();
    EngineSettings settings;
    SamplesManager samples;
    NullListener listener;
    std::shared_ptr<test::FakePianoRealtime::Record> record = std::make_shared<test::FakePianoRealtime::Record>();
    Quillon piano{PianoContext{settings, samples, listener}, std::make_unique<test::FakePianoRealtime>(record),
        [](ModelPiano&, const Param&, const SampleSet*) { return true; }};

    MultiRParam sound(float level)
    {
        RParam p = kelm_test::makeParam(instrument);
        p.user.volume = level;
        p.buildChannelMap();
        MultiRParam m;
        m.sets.push_back(p);
        return m;
    }
    ~Rig() { piano.shutdown(); }
};

void BM_PianoRenderAndSync(benchmark::State& state)
{
    Rig rig;
    rig.piano.setParams(rig.sound(0.5f), true);
    SamplesChunk block(2, 64);
    RenderInfo info;
    info.flag = 1;
    LiveControls live;
    AllUserParams user;
    for (auto _ : state) {
        rig.piano.render(block, info, 0);
        benchmark::DoNotOptimize(rig.piano.syncControls(live, user));
        benchmark::DoNotOptimize(block.channel(0)[0]);
    }
}
BENCHMARK(BM_PianoRenderAndSync);

void BM_RealtimeHalfAlone(benchmark::State& state)
{
    auto record = std::make_shared<test::FakePianoRealtime::Record>();
    test::FakePianoRealtime audio(record);
    SamplesChunk block(2, 64);
    RenderInfo info;
    info.flag = 1;
    for (auto _ : state) {
        audio.process(block, info, 0);
        benchmark::DoNotOptimize(block.channel(0)[0]);
    }
}
BENCHMARK(BM_RealtimeHalfAlone);

void BM_PianoLightUpdate(benchmark::State& state)
{
    Rig rig;
    rig.piano.setParams(rig.sound(0.5f), true);
    const MultiRParam a = rig.sound(0.25f);
    const MultiRParam b = rig.sound(0.125f);
    bool flip = false;
    for (auto _ : state) {
        rig.piano.setParams(flip ? a : b, true);
        flip = !flip;
    }
}
BENCHMARK(BM_PianoLightUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
