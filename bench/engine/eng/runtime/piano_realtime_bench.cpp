// The piano's real-time half over the 88-key concert-grand fixture at 48 kHz in
// 64-frame blocks.
//
// BM_DensePedalledChords: the sustain pedal down and a ten-note chord every
//   quarter second over the keyboard, so that about 40 notes sound (the
//   polyphony limit of the fixture's render settings is 48). One iteration
//   renders one second; rtf is the real-time factor (audio seconds per second of
//   wall time). Arguments: the multicore setting (0: the audio thread alone;
//   30: three key-job workers beside it) and the peak limiter (0 off, 1 on; the
//   rest of the output stage always runs).
// BM_ModelSwitch: what the piano object does for a new model while a chord
//   sounds (note-on lock, model application, unlock) up to the end of the first
//   block rendered with the new model; instance_MiB is the resident memory one
//   piano's real-time half adds with its first model.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/samples_chunk.h"
#include "eng/params/engine_event.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/piano_realtime.h"
#include "tests/support/PlayablePiano.h"

namespace {

constexpr float kRate = kelm_test::kPlayableRate;
constexpr uint32_t kBlock = kelm_test::kPlayableBlock;

kelm::MultiRParam pianoParams(int multicore, bool limiter = false)
{
    kelm::RParam p = kelm_test::playablePianoParam();
    p.render.multicoreRendering = multicore;
    p.user.limiterOn = limiter ? 1 : 0;
    kelm::MultiRParam m;
    m.sets.push_back(p);
    return m;
}

// Null (and the benchmark skipped) when the fixture model could not be built.
kelm::ModelPiano* pianoModel(benchmark::State& state)
{
    kelm::ModelPiano* model = kelm_test::playablePianoModel();
    if (model == nullptr) state.SkipWithError("the fixture model was not built");
    return model;
}

// Resident memory of the process in MiB.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0.0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kib;
            break;
        }
    }
    return kib / 1024.0;
}

void send(kelm::PianoRealtime& piano, int32_t kind, int32_t number, float value)
{
    kelm::EngineEvent e;
    e.kind = kind;
    e.number = number;
    e.value = value;
    piano.pushEvent(e);
}

void BM_DensePedalledChords(benchmark::State& state)
{
    kelm::ModelPiano* model = pianoModel(state);
    if (model == nullptr) return;
    auto piano = kelm::makePianoRealtime();
    if (!piano->applyModel(pianoParams(int(state.range(0)), state.range(1) != 0), {model}, true)) {
        state.SkipWithError("the model was refused");
        return;
    }
    kelm::SamplesChunk chunk(2, kBlock);
    kelm::RenderInfo info;
    send(*piano, kelm::EngineEvent::kSustainPedal, 0, 1.0f);
    const uint32_t blocksPerSecond = uint32_t(kRate) / kBlock;
    uint32_t chord = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < blocksPerSecond; ++b) {
            if (b % (blocksPerSecond / 4) == 0) {
                for (int i = 0; i < 10; ++i)
                    send(*piano, kelm::EngineEvent::kNoteOn, 24 + int((chord * 7 + uint32_t(i) * 6) % 80),
                        0.5f + 0.04f * float(i));
                ++chord;
            }
            piano->process(chunk, info, 0);
        }
        benchmark::DoNotOptimize(chunk.channel(0));
    }
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DensePedalledChords)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({30, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

void BM_ModelSwitch(benchmark::State& state)
{
    kelm::ModelPiano* model = pianoModel(state);
    if (model == nullptr) return;
    // The first run in the process shows what a piano takes; later ones reuse
    // what the allocator kept.
    static double instanceMiB = -1.0;
    const double before = residentMiB();
    auto piano = kelm::makePianoRealtime();
    kelm::MultiRParam params = pianoParams(0);
    piano->applyModel(params, {model}, true);
    if (instanceMiB < 0.0) instanceMiB = residentMiB() - before; // voices, buffers and a model copy
    state.counters["instance_MiB"] = instanceMiB;
    kelm::SamplesChunk chunk(2, kBlock);
    kelm::RenderInfo info;
    float volume = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        for (int note : {48, 52, 55, 60, 64}) send(*piano, kelm::EngineEvent::kNoteOn, note, 0.7f);
        for (int b = 0; b < 20; ++b) piano->process(chunk, info, 0);
        params.sets[0].user.volume = (volume = -volume - 1.0f);
        state.ResumeTiming();
        piano->setNoteOnLock(true);
        piano->applyModel(params, {model}, false);
        piano->setNoteOnLock(false);
        piano->process(chunk, info, 0);
        benchmark::DoNotOptimize(chunk.channel(0));
    }
}
BENCHMARK(BM_ModelSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
