// What the AAX wrapper adds per block: the product's bundle played directly through
// its processor, and through the wrapper's process procedure (context, MIDI
// conversion, parameter transfers, bus binding), at 64 and 512 samples. A note is
// held and one parameter moves every block in both.
#include "tests/aax/AaxDriver.h"
#include "tests/support/Vst3TestHost.h"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace fennick_test;

namespace {

constexpr float kRate = 48000.0f;

void AmbrelDirect(benchmark::State& state)
{
    using namespace vst3_test;
    const auto block = static_cast<int32>(state.range(0));
    Module module(std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    Plugin plugin(module, "vroNVASIOsn2Proc");
    if (!module.Ok() || !plugin.Start(kRate, 4096)) {
        state.SkipWithError("the bundle did not start");
        return;
    }
    Block b(block, kRate);
    b.events.Note(true, 0, 60);
    plugin.processor->process(b.At(0, block));
    int i = 0;
    for (auto _ : state) {
        b.events.Clear();
        b.changes.Clear();
        b.changes.Add(0, 0, (++i % 100) / 100.0);
        plugin.processor->process(b.At(0, block));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void AmbrelThroughFennick(benchmark::State& state)
{
    const auto block = static_cast<int32_t>(state.range(0));
    ManualTimers timers;
    Fennick_Parameters::Options options;
    options.searchFolders = {std::filesystem::path(AMBREL_BUNDLE).parent_path().string()};
    Instance instance(options, kRate);
    if (!instance.Host()) {
        state.SkipWithError("the wrapper refused the bundle");
        return;
    }
    instance.midiIn.Add(0x90, 60, 100, 0);
    instance.Render(block);
    int i = 0;
    for (auto _ : state) {
        instance.Host()->SetParameter(0, (++i % 100) / 100.0);
        instance.Render(block);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

} // namespace

BENCHMARK(AmbrelDirect)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(AmbrelThroughFennick)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
