// The manager over the note voices with its string and microphone stages, at
// 48 kHz in 64-frame blocks: the sustain pedal down and a ten-note chord every
// quarter second over the keyboard, so that about 40 notes sound. One
// iteration renders one second; rtf is the real-time factor (audio seconds per
// second of wall time) and cpu the processor time of all the process's threads
// per second of audio (1: one core busy).
//
// Arguments: the multicore setting (0: the audio thread alone; 2 and 4: two or
// four render-ahead threads; 30: three key-job workers beside it) and how much
// of the sound path runs:
//   0  the keys and the output stage (no string set);
//   1  the string set and pedal stage, one microphone;
//   2  four microphones with their key lines and cabinet reverbs;
//   3  the same with a convolution route per microphone channel;
//   4  and a tremolo in the first effect slot and the room reverb (an
//      algorithmic room) after them.
// The difference between neighbouring levels is the cost of one joined stage.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "eng/params/engine_event.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"
#include "tests/support/StrungPiano.h"

namespace {

constexpr float kRate = kelm_test::kPlayableRate;
constexpr uint32_t kBlock = kelm_test::kPlayableBlock;

// The fixture model without resonators: the manager then runs no string set.
const kelm::ModelPiano* unstrungModel()
{
    static const std::unique_ptr<kelm::ModelPiano> model = []() -> std::unique_ptr<kelm::ModelPiano> {
        if (kelm_test::strungModel() == nullptr) return nullptr;
        auto m = kelm_test::strungModel()->clone();
        m->duplex.clear();
        return m;
    }();
    return model.get();
}

const kelm::ModelPiano* modelFor(int64_t level)
{
    switch (level) {
    case 0: return unstrungModel();
    case 1: return kelm_test::strungModel();
    case 2: return kelm_test::mikedModel(false);
    default: return kelm_test::mikedModel(true);
    }
}

void send(kelm::MidiManager& manager, int32_t kind, int32_t number, float value)
{
    manager.pushEvent(kelm::EventQueue::makeEvent(kind, 0, number, value, 0));
}

void BM_StrungPianoChords(benchmark::State& state)
{
    const kelm::ModelPiano* model = modelFor(state.range(1));
    if (model == nullptr) {
        state.SkipWithError("the fixture model was not built");
        return;
    }
    kelm::NoteVoices voices(64);
    kelm::MidiManager manager(voices.pool());
    voices.attach(&manager);
    kelm::MultiRParam params;
    params.sets.push_back(kelm_test::playablePianoParam());
    params.sets.front().render.multicoreRendering = int(state.range(0));
    if (state.range(1) >= 4) kelm_test::addRoomAndTremolo(params.sets.front());
    if (!manager.applyModel(params, {const_cast<kelm::ModelPiano*>(model)}, true)) {
        state.SkipWithError("the model was refused");
        return;
    }
    std::vector<float> out(2 * kBlock);
    send(manager, kelm::EngineEvent::kSustainPedal, 64, 1.0f);
    const uint32_t blocksPerSecond = uint32_t(kRate) / kBlock;
    uint32_t chord = 0;
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        for (uint32_t b = 0; b < blocksPerSecond; ++b) {
            if (b % (blocksPerSecond / 4) == 0) {
                for (int i = 0; i < 10; ++i) {
                    const int note = 24 + int((chord * 7 + uint32_t(i) * 6) % 80);
                    send(manager, kelm::EngineEvent::kNoteOn, note, 0.5f + 0.04f * float(i));
                    send(manager, kelm::EngineEvent::kNoteOff, note, 0.5f);
                }
                ++chord;
            }
            manager.process(out.data(), 2, kBlock, kelm::BlockInfo{});
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["voices"] = double(voices.pool().activeCount());
    state.counters["cpu"] = (cpuSeconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_StrungPianoChords)
    ->ArgsProduct({{0, 30}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
// Render-ahead threads on the keys with the string set.
BENCHMARK(BM_StrungPianoChords)
    ->ArgsProduct({{2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace
