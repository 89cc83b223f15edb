// Preset archive: writing one preset, reading one back in full, and the identity scan
// that a preset list runs over every preset archive it shows.
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Preset/PresetArchive.h"
#include "bench/jucenorvaklib/TypicalPreset.h"

using namespace Norvak::JuceNorvakLib;

namespace {

std::string Serialized(const PresetData& p)
{
    std::ostringstream out;
    SerializePresetData(out, p);
    return out.str();
}

void BM_SerializePreset(benchmark::State& state)
{
    // Made ahead of the loop, so that generating the 300 values is not timed.
    const PresetData p = TypicalPreset("Factory", 0);
    for (auto _ : state) {
        // A fresh stream for each pass keeps the output from growing across iterations; creating
        // it is part of the measured time.
        std::ostringstream out;
        SerializePresetData(out, p);
        // The write position gives the compiler a result to keep without copying the text, as
        // str() would.
        benchmark::DoNotOptimize(out.tellp());
    }
}
BENCHMARK(BM_SerializePreset);

void BM_DeserializePreset(benchmark::State& state)
{
    const std::string text = Serialized(TypicalPreset("Factory", 0));
    for (auto _ : state) {
        std::istringstream in(text);
        // Starts empty each time, so no pass profits from entries left by the one before.
        PresetData p;
        DeserializePresetData(p, in);
        benchmark::DoNotOptimize(p.values.size());
    }
    // Lets the library report throughput: iterations times the length of one archive.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeserializePreset);

void BM_IdentityScan5000(benchmark::State& state)
{
    // All archives are held in memory, so the scan measures parsing without disk access.
    std::vector<std::string> archives;
    for (int i = 0; i < 5000; ++i)
        archives.push_back(Serialized(TypicalPreset("Factory", i)));
    for (auto _ : state) {
        std::size_t names = 0;
        for (const auto& text : archives) {
            std::istringstream in(text);
            PresetDataId id;
            ReadPresetIdFromArchive(in, id);
            // Summing the name lengths makes each result count, so no read can be dropped as
            // unused.
            names += id.name.size();
        }
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_IdentityScan5000)->Unit(benchmark::kMillisecond);

} // namespace
