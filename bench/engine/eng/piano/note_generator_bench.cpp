// Cost of whole notes of the concert-grand fixture: one note per sample at C2,
// C4 and C6 (with its mode count), the longest note start, and how many notes
// one core keeps up with at 48 kHz for 64- and 256-frame blocks, and the set-up
// of a whole pool of notes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "../../../../tests/engine/eng/piano/piano_fixture.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/model_piano.h"
#include "eng/piano/note_generator.h"

using namespace kelm;

namespace {

constexpr float kRate = 48000.0f;

// The fixture with the bank run in blocks of `block` frames.
const ModelPiano& grand(uint32_t block)
{
    static std::map<uint32_t, std::unique_ptr<ModelPiano>> models;
    auto& model = models[block];
    if (!model) {
        auto inst = kelm_test::makePianoInstrument();
        ModelPiano m;
        m.update(kelm_test::makePianoParam(inst));
        model = m.clone();
        model->shared.bankBlockLength = int32_t(block);
    }
    return *model;
}

const NoteModel* key(uint32_t midi, uint32_t block = 64)
{
    for (const NoteModel& n : grand(block).notes)
        if (n.note == midi) return &n;
    return nullptr;
}

void strike(NoteGenerator& g, const NoteModel& m, XorShift128& random, float velocity)
{
    g.clearPending();
    g.request = NoteRequest{};
    g.request.model = &m;
    g.request.random = &random;
    g.request.velocity = velocity;
    g.locking = true;
    g.prepareNote();
    g.startNote();
}

struct Io {
    SamplesChunk s, k, b;
    explicit Io(uint32_t n) : s(1, n), k(1, n), b(1, n) {}
};

// range(0): MIDI note. The note is struck again every second.
void BM_NoteRender(benchmark::State& st)
{
    const uint32_t block = 64;
    NoteGeneratorPool pool(1, block);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    const NoteModel* m = key(uint32_t(st.range(0)));
    strike(g, *m, random, 0.7f);
    const uint32_t modes = g.bankModes();
    Io io(block);
    for (auto _ : st) {
        if (g.finished || g.framesRendered >= uint32_t(kRate)) {
            st.PauseTiming();
            strike(g, *m, random, 0.7f);
            st.ResumeTiming();
        }
        g.render(io.s, io.k, io.b, false, 0);
        benchmark::DoNotOptimize(io.s.samples.data);
    }
    g.clearPending();
    st.counters["modes"] = double(modes);
    st.counters["per_sample"] =
        benchmark::Counter(double(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One strike per iteration over the whole keyboard; worst_us is the longest.
void BM_StartNote(benchmark::State& st)
{
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    uint32_t midi = 21;
    double worst = 0.0;
    for (auto _ : st) {
        const NoteModel* m = key(midi);
        midi = midi == 108 ? 21 : midi + 1;
        const auto t0 = std::chrono::steady_clock::now();
        strike(g, *m, random, 0.9f);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
    }
    g.clearPending();
    st.counters["worst_us"] = worst;
}

// range(0): block frames. Sixteen notes over the keyboard, each struck again
// after two seconds; notes_per_core = notes x audio seconds / CPU seconds.
void BM_NotesPerCore(benchmark::State& st)
{
    const uint32_t block = uint32_t(st.range(0));
    const uint32_t count = 16;
    NoteGeneratorPool pool(count, block);
    std::vector<NoteGenerator*> notes;
    std::vector<const NoteModel*> models;
    XorShift128 random;
    for (uint32_t i = 0; i < count; ++i) {
        notes.push_back(pool.acquire());
        models.push_back(key(24 + i * 5, block));
        strike(*notes.back(), *models.back(), random, 0.4f + 0.035f * float(i));
        // Spread the notes' ages.
        notes.back()->framesRendered = i * uint32_t(kRate) / 8;
    }
    Io io(block);
    for (auto _ : st) {
        for (uint32_t i = 0; i < count; ++i) {
            NoteGenerator& g = *notes[i];
            if (g.finished || g.framesRendered >= 2 * uint32_t(kRate)) strike(g, *models[i], random, 0.7f);
            g.render(io.s, io.k, io.b, false, 0);
        }
        benchmark::DoNotOptimize(io.s.samples.data);
    }
    for (NoteGenerator* g : notes) g->clearPending();
    st.counters["notes_per_core"] =
        benchmark::Counter(double(count) * block / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// A piano's full set of notes made and set up, as at its start; destroying it
// is left out.
void BM_PoolSetUp(benchmark::State& st)
{
    std::unique_ptr<NoteGeneratorPool> pool;
    for (auto _ : st) {
        pool = std::make_unique<NoteGeneratorPool>(NoteGeneratorPool::kNotes, SynthGenerator::kMaxBlock);
        benchmark::DoNotOptimize(pool->notes.data());
        st.PauseTiming();
        pool.reset();
        st.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_PoolSetUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteRender)->Arg(36)->Arg(60)->Arg(84);
BENCHMARK(BM_StartNote);
BENCHMARK(BM_NotesPerCore)->Arg(64)->Arg(256);
