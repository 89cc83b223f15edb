// The entry point's own cost on the render thread: ';' for 64 frames x 4
// channels against the piano's render of the same block (the stand-in piano,
// so the difference is the entry point's overhead), and '2' on the render thread
// with the settings free and with another thread holding every part of them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../../../tests/support/StandInPiano.h"
#include "bas/error.h"
#include "bas/realtime.h"
#include "eng/presets/presets.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/runtime/kal_request.h"
#include "eng/runtime/ke_plug_engine.h"
#include "entry_bench.h"

namespace {

using namespace kelm;

// The instance is prepared with these two sizes, and the render benchmarks size their buffers by
// them, so both sides must change together.
constexpr int kChannels = 4;
constexpr int kFrames = 64;

KalRequest blank() { return bench::blankRequest(); }

// A started library whose store holds one user preset, and one prepared
// instance with four channels; removed when the program ends.
struct Instance {
    std::string root;
    // As a member it exists before the constructor's body starts the library and makes the
    // instance, and it is destroyed only after the destructor's body has shut both down.
    test::ScopedStandInPiano piano;
    KEPlugEngine* engine = nullptr;

    Instance()
    {
        root = bench::startLibrary("bench-entry");
        // Needs the library started, because it fetches the shared store with current().
        writeUserPreset();
        KalRequest r = blank();
        // Makes the instance and leaves its pointer in r.data. Success is 0 here, whereas the '*'
        // call in startLibrary succeeds with 1 or more.
        if (kal_callback('-', nullptr, &r) != 0) std::abort();
        engine = static_cast<KEPlugEngine*>(r.data.get());
        // The request is blanked between calls so that no field of the last one, such as the
        // instance pointer in r.data, is carried into the next.
        r = blank();
        r.a = 48000;
        r.b = kChannels;
        r.d = kFrames;
        if (kal_callback('/', engine, &r) != 0) std::abort();
        for (int note : {60, 64, 67, 72}) {
            r = blank();
            r.a = note;
            r.value = 0.7f;
            kal_callback('9', engine, &r);
        }
    }
    ~Instance()
    {
        // The instance goes first, then the library, and the folder last, once nothing runs that
        // could still use it.
        kal_callback('.', engine, nullptr);
        kal_callback('+', nullptr, nullptr);
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }

    static void writeUserPreset()
    {
        // The preset is serialised, wrapped and written to the path the store itself gives for
        // that bank and name, then picked up by a scan.
        PresetsManagerSharedData* store = PresetsManagerSharedData::current();
        Preset preset;
        preset.reset(2, kPartWhole);
        preset.params.flags = 0;
        preset.params.instrumentKey = {"grand", "d", "Grand D"};
        std::vector<uint8_t> stream, file;
        std::string error;
        if (!writeSettingsStream(preset, false, stream, error) || !writeFxp("Bench", "Sv6l", stream, file))
            std::abort();
        const FsPath path = store->userBanks().userPresetPath("Bench", "Bench");
        std::filesystem::create_directories(path.parent().toString());
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the rescan reads the folder.
        std::ofstream(path.toString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // Forced, because the file was written without going through the store.
        store->rescan(true);
    }
};

// Built on first use and shared by the benchmarks here. They call it before their loops, so the
// start-up is not timed.
Instance& instance()
{
    static Instance i;
    return i;
}

void BM_RenderCall64x4(benchmark::State& state)
{
    KEPlugEngine* e = instance().engine;
    std::vector<float> buffers(kChannels * kFrames);
    float* channels[kChannels];
    for (int c = 0; c < kChannels; ++c)
        channels[c] = buffers.data() + c * kFrames;
    KalRequest r = blank();
    r.data.set(channels);
    r.a = kFrames;
    r.b = 1;
    for (auto _ : state) {
        kal_callback(';', e, &r);
        benchmark::DoNotOptimize(buffers.data());
    }
}
BENCHMARK(BM_RenderCall64x4);

// The piano's own render of the same block, called directly.
void BM_PianoRenderOnly64x4(benchmark::State& state)
{
    // Called for its effect: it creates the piano that last() then returns.
    instance();
    test::StandInPiano* piano = test::StandInPiano::last();
    SamplesChunk chunk(kChannels, kFrames);
    RenderInfo info;
    info.flag = 1;
    for (auto _ : state) {
        piano->render(chunk, info, 0);
        benchmark::DoNotOptimize(chunk.samples.data);
    }
}
BENCHMARK(BM_PianoRenderOnly64x4);

// With `contended`, a second thread takes all the parts and keeps them until the timing is over.
// `held` tells this thread that the lock is taken, and `done` tells the holder to let go. The
// holder both locks and unlocks, so the parts are released by the thread that took them.
void setOnRenderThread(benchmark::State& state, bool contended)
{
    KEPlugEngine* e = instance().engine;
    std::promise<void> held, done;
    std::thread holder;
    constexpr unsigned kAll = kPartParams | kPartMappings | kPartLive | kPartProgram;
    if (contended) {
        holder = std::thread([&] {
            e->settings().lock(kAll);
            held.set_value();
            done.get_future().wait();
            e->settings().unlock(kAll);
        });
        // Without this wait, the first iterations could run before the lock is taken and be timed
        // as uncontended.
        held.get_future().wait();
    }
    {
        // Marks the thread as real-time for the measured calls only. The scope ends before the
        // join below, which blocks.
        RealTimeThreadScope realTime;
        KalRequest r = blank();
        r.a = 8;
        float v = -10.0f;
        for (auto _ : state) {
            r.value = v;
            // Steps from -10 down to about -30 and starts again, so each call sets a value
            // different from the one before.
            v = v < -30.0f ? -10.0f : v - 0.1f;
            benchmark::DoNotOptimize(kal_callback('2', e, &r));
        }
    }
    if (contended) {
        // The holder must be released before the join, or the join would wait for ever. After it,
        // the settings are free for the next benchmark.
        done.set_value();
        holder.join();
    }
}

void BM_SetParamRenderThread(benchmark::State& state) { setOnRenderThread(state, false); }
BENCHMARK(BM_SetParamRenderThread);

void BM_SetParamRenderThreadContended(benchmark::State& state) { setOnRenderThread(state, true); }
BENCHMARK(BM_SetParamRenderThreadContended);

} // namespace
