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
