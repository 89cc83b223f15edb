// Cost of the plug-in as a host runs it: process() of one 512-sample block at 48 kHz
// with 16 notes sounding (struck again every second) (the whole path: the component, the slot mixer, Brisant and the
// engine), the same block through Brisant's handler alone (Brisant and the engine,
// without the component and the exchange), and the time from the factory to the
// first block of a new instance. Each runs on the product's bundle and on a copy of
// it whose engine is the sine stand-in of the processor tests (argument 1), which
// leaves the component's and Brisant's own share.
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/ProcessorLoading.h"
#include "tests/support/Vst3TestHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <memory>
#include <string>

using namespace vst3_test;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr int64_t kRestrikeBlocks = 94; // about a second at 48 kHz
constexpr char kProcessorCid[] = "vroNVASIOsn2Proc";

// The product's bundle, or its copy with the stand-in engine.
std::string BundleBinaries(bool standIn)
{
    namespace fs = std::filesystem;
    const std::string product = std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux";
#ifdef NORVAK_FAKE_ENGINE
    if (standIn) {
        static const std::string copy = [] {
            const fs::path root = fs::path(AMBREL_BENCH_DIR) / "standin.vst3";
            fs::remove_all(root);
            fs::create_directories(root);
            fs::copy(AMBREL_BUNDLE, root, fs::copy_options::recursive);
            const fs::path binaries = root / "Contents/x86_64-linux";
            fs::copy_file(NORVAK_FAKE_ENGINE, binaries / "kaldera64.so", fs::copy_options::overwrite_existing);
            return binaries.string();
        }();
        return copy;
    }
#endif
    return standIn ? std::string() : product;
}

Module& BundleModule(bool standIn)
{
    static Module product(BundleBinaries(false) + "/ambrel.so");
    static Module copy(BundleBinaries(true) + "/ambrel.so");
    return standIn ? copy : product;
}

// A started instance of the bundle's processor; `started` false when it did not start.
struct Instance : Plugin {
    explicit Instance(bool standIn) : Plugin(BundleModule(standIn), kProcessorCid) { started = Start(kRate, kBlock); }
    bool started = false;
};

void AmbrelProcess512With16Notes(benchmark::State& state)
{
    Instance instance(state.range(0) != 0);
    if (!instance.started) {
        state.SkipWithError("the bundle's processor did not start");
        return;
    }
    // The 16 notes are struck again every second of audio, so that they keep
    // sounding however long the run (a struck piano note decays to silence).
    Block block(kBlock, kRate);
    float peak = 0.0f;
    int64_t blocks = 0;
    for (auto _ : state) {
        block.events.Clear();
        if (blocks++ % kRestrikeBlocks == 0)
            for (int16 n = 0; n < 16; ++n)
                block.events.Note(true, n * 8, static_cast<int16>(48 + n * 2));
        benchmark::DoNotOptimize(instance.processor->process(block.At(0, kBlock)));
        peak = std::max(peak, std::fabs(block.left[kBlock / 2]));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["peak"] = peak; // 0 would mean the slots did not run
}
BENCHMARK(AmbrelProcess512With16Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BrisantHandler512With16Notes(benchmark::State& state)
{
    using namespace Norvak::WrapperLib;
    using namespace Norvak::Processor;
    DynamicLibrary library;
    std::unique_ptr<IProcessorFactory> factory(
        LoadProcessorFactory(library, BundleBinaries(state.range(0) != 0) + "/Brisant.so"));
    if (!factory) {
        state.SkipWithError("Brisant did not load");
        return;
    }
    auto handler = std::make_unique<PlugInHandler>("Brisant", factory.get());
    float rate = static_cast<float>(kRate);
    if (!handler->Init(false) || !handler->SetUpProcessing(&rate)) {
        state.SkipWithError("Brisant did not start");
        return;
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    MIDIPacket notes[16];
    for (uint32_t n = 0; n < 16; ++n)
        notes[n] = {PackMidi(kMidiNoteOn, 48 + n * 2, 100), static_cast<int32_t>(n * 8), 3};
    ProcessData_V3 data;
    data.mOutputs = outputs;
    data.mNumOutputs = 2;
    data.mNumSamples = kBlock;
    data.mTimeInfoV3.mSampleRate = rate;
    data.mMidiEvents = notes;
    int64_t blocks = 0;
    for (auto _ : state) {
        data.mNumMidiEvents = blocks++ % kRestrikeBlocks == 0 ? 16 : 0;
        benchmark::DoNotOptimize(handler->Process(&data));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    handler->Terminate();
    handler.reset();
    factory.reset();
}
BENCHMARK(BrisantHandler512With16Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A new instance: factory, creation, initialize, set-up and its first block.
void FactoryToFirstBlock(benchmark::State& state)
{
    Block block(kBlock, kRate);
    for (auto _ : state) {
        Instance instance(state.range(0) != 0);
        if (!instance.started) {
            state.SkipWithError("the bundle's processor did not start");
            return;
        }
        benchmark::DoNotOptimize(instance.processor->process(block.At(0, kBlock)));
    }
}
BENCHMARK(FactoryToFirstBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
