// Preset files: the identity scan a preset list runs over a whole presets tree, and
// one whole read of a preset file with its normalisation.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Preset/PresetData.h"
#include "bench/jucenorvaklib/TypicalPreset.h"

using namespace Norvak::JuceNorvakLib;

namespace {

// This count both fixes how many files are written and is the number a scan must read back to
// pass.
constexpr int kPresetCount = 5000;

// A presets tree of kPresetCount user presets in 50 packs, made once per run.
class Tree {
public:
    Tree()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer that is
        // then the real folder name. If it fails, root_ stays empty and the destructor has nothing
        // to remove.
        std::string pattern = std::string(NORVAK_BINARY_DIR) + "/bench-preset-files-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        root_ = pattern;
        for (int i = 0; i < kPresetCount; ++i) {
            // The remainder spreads the presets evenly, 5000 / 50 = 100 to a pack: presets 0, 50
            // and 100 all go to "Pack 0".
            const PresetData p = TypicalPreset("Pack " + std::to_string(i % 50), i);
            paths_.push_back(p.id.GetFilePath(root_));
            PresetData::WritePresetFile(paths_.back(), p);
        }
    }
    ~Tree()
    {
        // Passing an error code selects the overload of remove_all that reports a failure instead
        // of throwing out of the destructor.
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::string root_;
    std::vector<std::string> paths_;
};

const Tree& SharedTree()
{
    // Built on the first call and destroyed at program exit, so the benchmarks here share one
    // tree. Callers fetch it before their timed loop, which keeps the 5000 writes out of the
    // measurement.
    static Tree tree;
    return tree;
}

void BM_ScanIdentitiesOf5000Presets(benchmark::State& state)
{
    const auto& paths = SharedTree().Paths();
    for (auto _ : state) {
        // Counting the successes keeps a failed read, which may return early, from passing for a
        // fast scan.
        int read = 0;
        for (const auto& path : paths) {
            PresetDataId id;
            read += PresetData::ReadPresetIdFromFile(path, id) ? 1 : 0;
        }
        if (read != kPresetCount)
            state.SkipWithError("a preset did not read");
    }
    state.SetItemsProcessed(state.iterations() * kPresetCount);
}
BENCHMARK(BM_ScanIdentitiesOf5000Presets)->Unit(benchmark::kMillisecond);

void BM_ReadWholePresetFile(benchmark::State& state)
{
    const std::string& path = SharedTree().Paths().front();
    for (auto _ : state) {
        // A fresh object for each read, so no values remain from the previous iteration.
        PresetData p;
        if (!PresetData::ReadPresetFile(path, p, true, false))
            state.SkipWithError("the preset did not read");
        benchmark::DoNotOptimize(p.values.size());
    }
}
BENCHMARK(BM_ReadWholePresetFile);

void BM_SavePresetFile(benchmark::State& state)
{
    const auto& paths = SharedTree().Paths();
    // Same arguments as preset 0 of the tree, whose path is paths.front(), so the save overwrites
    // that file with the same preset and the other benchmarks can still read it.
    const PresetData p = TypicalPreset("Pack 0", 0);
    for (auto _ : state)
        if (!PresetData::WritePresetFile(paths.front(), p))
            state.SkipWithError("the preset did not save");
}
BENCHMARK(BM_SavePresetFile)->Unit(benchmark::kMicrosecond);

} // namespace
