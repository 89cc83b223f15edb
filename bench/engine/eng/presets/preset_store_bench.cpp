// The preset store's folder scans with thousands of user presets, and preset
// insertion into a long list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bas/error.h"
#include "eng/presets/presets.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/presets/user_folders.h"

namespace {

using namespace kelm;

constexpr int kBanks = 50;
constexpr int kPresetsPerBank = 100; // 5000 user presets in all

// A scratch data folder under the build tree for the user folders, filled once
// with the user presets and removed when the program ends.
struct PresetFolders {
    std::string root;

    PresetFolders()
    {
        std::string pattern = std::string(NORVAK_BINARY_DIR) + "/bench-presets-XXXXXX";
        root = ::mkdtemp(pattern.data()) ? pattern : std::string();
        ::setenv("XDG_DATA_HOME", (root + "/user").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root + "/common").c_str(), 1);
        setHostIdentity("Maker", "Piano", "");
    }
    ~PresetFolders()
    {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }

    void fill(const UserBankList& banks)
    {
        Preset preset;
        preset.reset(2, kPartWhole);
        preset.params.flags = 0;
        preset.params.instrumentKey = {"grand", "d", "Grand D"};
        for (int b = 0; b < kBanks; ++b)
            for (int p = 0; p < kPresetsPerBank; ++p) {
                const std::string bank = "Bank " + std::to_string(b);
                const std::string name = "Preset " + std::to_string(p);
                preset.params.volume = float(p) * 0.01f;
                std::vector<uint8_t> stream, file;
                std::string error;
                if (!writeSettingsStream(preset, false, stream, error) || !writeFxp(name, "Sv6l", stream, file))
                    std::abort();
                const FsPath path = banks.userPresetPath(bank, name);
                std::filesystem::create_directories(path.parent().toString());
                std::ofstream(path.toString(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            }
    }
};

PresetsManagerSharedData* filledStore()
{
    static PresetFolders folders;
    static PresetsManagerSharedData* store = [] {
        PresetsManagerSharedData* s = PresetsManagerSharedData::singleton();
        s->initialise();
        folders.fill(s->userBanks());
        s->rescan(true);
        return s;
    }();
    return store;
}

size_t userPresetCount(const PresetsManagerSharedData& store)
{
    size_t n = 0;
    for (const auto& p : store.presets())
        n += p->kind == 2;
    return n;
}

// Everything read again: the user folders changed.
void BM_RescanFromScratch5000(benchmark::State& state)
{
    PresetsManagerSharedData* store = filledStore();
    for (auto _ : state)
        store->onFoldersChanged();
    if (userPresetCount(*store) != size_t(kBanks * kPresetsPerBank))
        state.SkipWithError("user presets missing");
    state.counters["presets"] = double(userPresetCount(*store));
}
BENCHMARK(BM_RescanFromScratch5000)->Unit(benchmark::kMillisecond);

// A forced rescan of folders where nothing changed: listing only.
void BM_RescanUnchanged5000(benchmark::State& state)
{
    PresetsManagerSharedData* store = filledStore();
    for (auto _ : state)
        store->rescan(true);
    state.counters["presets"] = double(userPresetCount(*store));
}
BENCHMARK(BM_RescanUnchanged5000)->Unit(benchmark::kMillisecond);

// Adding n presets of distinct names, then replacing each once: the
// replacement test is an index lookup, so the cost per preset stays flat.
void BM_PresetListAddAndReplace(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        PresetList list;
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < n; ++i) {
                auto p = std::make_unique<Preset>();
                p->reset(2, kPartWhole);
                p->setNames("Preset " + std::to_string(i), "Bank", 0);
                list.add(std::move(p));
            }
        benchmark::DoNotOptimize(list.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_PresetListAddAndReplace)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);

} // namespace
