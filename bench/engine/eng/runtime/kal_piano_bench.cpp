// The engine's own piano played through the entry point alone, at 48 kHz in
// 64-frame blocks, as the host's audio thread calls it: sixty seconds of dense
// pedalled chords (about forty sounding notes) and of a pedalled glissando over
// the 88 keys, on one core (argument 0), with two or four render-ahead threads
// (2, 4) and with three key-job workers (30). The counters give the speed
// against real time, the time per block and the processor time the process
// spent per second of audio (all its threads; 1 = one core busy). Also
// the cost of making an instance ('-' and '/') and the memory it holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bas/error.h"
#include "eng/runtime/engine_library.h"
#include "eng/runtime/kal_request.h"
#include "eng/runtime/ke_plug_engine.h"
#include "eng/runtime/quillon.h"
#include "entry_bench.h"

#ifdef NORVAK_BANKS_DIR

namespace {

using namespace kelm;

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kSeconds = 60;

KalRequest blank() { return bench::blankRequest(); }

// The library started once for the program with the concert grand's bank, in
// a scratch user folder below the build tree; the engine's own piano.
struct Library {
    std::string root;
    std::vector<uint8_t> bank;

    Library()
    {
        root = bench::startLibrary("bench-piano");
        std::ifstream in(std::string(NORVAK_BANKS_DIR) + "/concert-grand.svl", std::ios::binary);
        bank.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        KalRequest r = blank();
        r.data.set(bank.data());
        r.a = int32_t(bank.size());
        if (bank.empty() || kal_callback(',', nullptr, &r) != 0) std::abort();
    }
    ~Library()
    {
        kal_callback('+', nullptr, nullptr);
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

Library& library()
{
    static Library l;
    return l;
}

// '-' then '/' at 48 kHz, stereo, 64-frame blocks; the multicore setting first.
KEPlugEngine* makeInstance(int multicore)
{
    library();
    // The engine's own piano, whatever another benchmark installed.
    const PianoFactory previous = setPianoFactory(&makeQuillon);
    KalRequest r = blank();
    if (kal_callback('-', nullptr, &r) != 0) std::abort();
    setPianoFactory(previous);
    auto* e = static_cast<KEPlugEngine*>(r.data.get());
    r = blank();
    r.a = PlugEngine::kMulticoreIndex;
    r.value = float(multicore);
    kal_callback('2', e, &r);
    r = blank();
    r.a = kRate;
    r.b = 2;
    r.d = kBlock;
    if (kal_callback('/', e, &r) != 0) std::abort();
    return e;
}

void event(KEPlugEngine* e, int op, int a, float value)
{
    KalRequest r = blank();
    r.a = a;
    r.value = value;
    kal_callback(op, e, &r);
}

// What the host sends before one block; `frame` is the block's first frame.
using Score = void (*)(KEPlugEngine* e, int frame);

// Chords of five notes every 0.4 s, moving over five octaves, with the pedal
// changed every 3.2 s: about forty notes sound at once.
void denseChords(KEPlugEngine* e, int frame)
{
    constexpr int step = kRate * 2 / 5 / kBlock * kBlock;
    if (frame % step != 0) return;
    const int n = frame / step;
    if (n % 8 == 0) {
        event(e, '2', 0, 0.0f);
        event(e, '2', 0, 1.0f);
    }
    static const int shape[5] = {0, 4, 7, 12, 16};
    const auto root = [](int i) { return 36 + (i * 7) % 36; };
    for (int k : shape) {
        if (n > 0) event(e, ':', root(n - 1) + k, 0.0f);
        event(e, '9', root(n) + k, 0.5f + 0.05f * float(n % 6));
    }
}

// A pedalled sweep over the 88 keys up and down, 30 keys a second, the pedal
// changed at each turn.
void glissando(KEPlugEngine* e, int frame)
{
    constexpr int step = kRate / 30 / kBlock * kBlock; // frames per key
    if (frame % step != 0) return;
    const int n = frame / step;
    const int turn = n / 87, pos = n % 87;
    const int key = turn % 2 == 0 ? 21 + pos : 108 - pos;
    if (pos == 0) {
        event(e, '2', 0, 0.0f);
        event(e, '2', 0, 1.0f);
    }
    event(e, '9', key, 0.6f);
    event(e, ':', key, 0.0f);
}

void play(benchmark::State& state, Score score)
{
    KEPlugEngine* e = makeInstance(int(state.range(0)));
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    KalRequest r = blank();
    r.data.set(channels);
    r.a = kBlock;
    r.b = 1;
    constexpr int total = kSeconds * kRate / kBlock * kBlock;
    double seconds = 0.0, cpu = 0.0;
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (int frame = 0; frame < total; frame += kBlock) {
            score(e, frame);
            kal_callback(';', e, &r);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpuSeconds() - c0;
        benchmark::DoNotOptimize(left.data());
        event(e, '8', 0, 0.0f);
    }
    state.counters["x_realtime"] = double(kSeconds) / seconds;
    state.counters["us_per_block"] = seconds * 1e6 / double(total / kBlock);
    state.counters["cpu_per_audio_s"] = cpu / double(kSeconds);
    kal_callback('.', e, nullptr);
}

void BM_DenseChordsPedalled(benchmark::State& state) { play(state, denseChords); }
void BM_GlissandoPedalled(benchmark::State& state) { play(state, glissando); }

BENCHMARK(BM_DenseChordsPedalled)->Arg(0)->Arg(2)->Arg(4)->Arg(21)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_GlissandoPedalled)->Arg(0)->Arg(2)->Arg(4)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// '-' and '/' (the model built at 48 kHz), then '.'; the counter is the heap an
// instance holds once set up.
void BM_MakeInstance(benchmark::State& state)
{
    library();
    double heap = 0.0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        KEPlugEngine* e = makeInstance(0);
        const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        heap = double(after - before) / (1024.0 * 1024.0);
        state.PauseTiming();
        kal_callback('.', e, nullptr);
        state.ResumeTiming();
    }
    state.counters["instance_MiB"] = heap;
}
BENCHMARK(BM_MakeInstance)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif // NORVAK_BANKS_DIR
