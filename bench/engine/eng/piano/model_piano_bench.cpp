// Model precomputation of the 88-key grand fixture: the stretch solve alone,
// the first update (everything), a light update (one curve the partial tables
// read), a copy for the audio side, and the model's size.
#include <benchmark/benchmark.h>

#include "../../../../tests/engine/eng/piano/piano_fixture.h"
#include "eng/piano/model_piano.h"

namespace {

size_t modelBytes(const kelm::ModelPiano& m)
{
    size_t bytes = sizeof(m) + m.notes.capacity() * sizeof(kelm::NoteModel);
    for (const kelm::NoteModel& n : m.notes) {
        const kelm::PartialTable& t = n.fdp.table;
        for (const kelm::FloatMatrix* x : {&t.frequencies, &t.decays, &t.amplitudes, &t.phases})
            bytes += x->data.capacity() * sizeof(float);
        bytes += (n.epTrans.energies.capacity() + n.userProfileLevels.capacity() +
                     n.partialProfileLevels.capacity() + n.profileEqualizerGains.capacity()) *
            sizeof(float);
        for (const std::vector<float>* v : {&n.modeRatiosA, &n.modeLevels1A, &n.modeLevels2A, &n.modeExtraA,
                 &n.modeRatiosB, &n.modeLevels1B, &n.modeLevels2B, &n.modeExtraB, &n.modeCurve1, &n.modeCurve2,
                 &n.softPedalProfile, &n.hammerShiftProfile, &n.outputLayerWeights, &n.pairValues})
            bytes += v->capacity() * sizeof(float);
        bytes += n.equalizerBands.bands.capacity() * sizeof(kelm::ParametricEqualizer::Band);
    }
    return bytes;
}

// The fixture grand's instrument and sound, with a model updated once.
struct UpdatedGrand {
    std::shared_ptr<kelm::InstrumentData> inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    kelm::ModelPiano model;
    UpdatedGrand() { model.update(param); }
};

void BM_StretchSolve(benchmark::State& state)
{
    const std::vector<double> b = kelm_test::grandInharmonicityTable();
    std::vector<double> x;
    double residual = 0.0;
    for (auto _ : state) {
        kelm::solveStretchSystem(b, 1.0f, 2.0f, 440.0f, x, residual);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_StretchSolve)->Unit(benchmark::kMillisecond);

void BM_FirstUpdate(benchmark::State& state)
{
    UpdatedGrand g;
    size_t bytes = 0;
    for (auto _ : state) {
        kelm::ModelPiano model;
        benchmark::DoNotOptimize(model.update(g.param));
        bytes = modelBytes(model);
    }
    state.counters["model_bytes"] = double(bytes);
}
BENCHMARK(BM_FirstUpdate)->Unit(benchmark::kMillisecond);

// The first update without the solve: the partial tables and the rest.
void BM_PartialTablesOnly(benchmark::State& state)
{
    UpdatedGrand g;
    for (auto _ : state)
        for (kelm::NoteModel& n : g.model.notes) benchmark::DoNotOptimize(n.fdp.compute(n));
}
BENCHMARK(BM_PartialTablesOnly)->Unit(benchmark::kMillisecond);

void BM_LightUpdate(benchmark::State& state)
{
    UpdatedGrand g;
    float extra = 1.0f;
    for (auto _ : state) {
        kelm_test::constant(g.inst->curve40, extra); // extra decay: every partial table
        extra = extra == 1.0f ? 2.0f : 1.0f;
        benchmark::DoNotOptimize(g.model.update(g.param));
    }
}
BENCHMARK(BM_LightUpdate)->Unit(benchmark::kMillisecond);

// A light update that reaches only the per-key plain values: the user
// equaliser moves the extra mode levels and every key's slope.
void BM_EqualizerUpdate(benchmark::State& state)
{
    UpdatedGrand g;
    g.inst->voiceValues.modeRatiosA.setConstantVector({1.0f, 2.5f, 4.2f});
    g.inst->voiceValues.modeLevels1A.setConstantVector({-6.0f, -12.0f, -18.0f});
    g.inst->voiceValues.modeLevels2A.setConstantVector({-6.0f, -12.0f, -18.0f});
    g.inst->voiceValues.modeExtraA.setConstantVector({0.0f, 0.0f, 0.0f});
    g.param.user.equalizerOn = 1;
    g.param.setup(0, 1);
    g.model.update(g.param);
    float top = 3.0f;
    for (auto _ : state) {
        g.param.user.equalizer.setLine(20.0f, 0.0f, 20000.0f, top);
        g.param.setup(0, 1);
        top = top == 3.0f ? -3.0f : 3.0f;
        benchmark::DoNotOptimize(g.model.update(g.param));
    }
}
BENCHMARK(BM_EqualizerUpdate)->Unit(benchmark::kMillisecond);

void BM_UnchangedUpdate(benchmark::State& state)
{
    UpdatedGrand g;
    for (auto _ : state) benchmark::DoNotOptimize(g.model.update(g.param));
}
BENCHMARK(BM_UnchangedUpdate)->Unit(benchmark::kMillisecond);

void BM_Clone(benchmark::State& state)
{
    UpdatedGrand g;
    for (auto _ : state) benchmark::DoNotOptimize(g.model.clone());
}
BENCHMARK(BM_Clone)->Unit(benchmark::kMicrosecond);

} // namespace
