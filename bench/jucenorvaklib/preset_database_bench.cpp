// The preset database over 10,000 generated presets: the first index, an unchanged
// rerun, the result-list query under typical filters, the full refresh and one step
// through the rows. The tree is written once per run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "kelm-presetgen/preset_gen.h"

using namespace Norvak::JuceNorvakLib;

namespace {

constexpr int kPresetCount = 10000;

class Tree {
public:
    Tree()
    {
        InstallInstrumentVariations();
        std::string pattern = std::string(NORVAK_BINARY_DIR) + "/bench-preset-db-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        folder_ = pattern;
        root_ = folder_ + "/Presets";
        std::filesystem::create_directories(root_);
        ok_ = Norvak::PresetGen::GeneratePresetTree(root_, kPresetCount, folder_ + "/User/plugin.playlist.xml", tree_);
    }
    ~Tree()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    bool Ok() const { return ok_; }
    void DropDatabase()
    {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(root_ + "/db.db3" + suffix, ignored);
    }
    std::unique_ptr<PresetBrowserController> Open()
    {
        PresetBrowserOptions options;
        options.libraryCandidates = {"libsqlite3.so.0"};
        options.playlistFile = folder_ + "/User/plugin.playlist.xml";
        auto c = std::make_unique<PresetBrowserController>(root_ + "/db.db3", nullptr,
            std::vector<std::string>{"Ostinel V2", "Velmora"}, options);
        c->WaitForUpdate();
        return c;
    }

private:
    std::string folder_;
    std::string root_;
    Norvak::PresetGen::GeneratedTree tree_;
    bool ok_ = false;
};

Tree& SharedTree()
{
    static Tree tree;
    return tree;
}

long MaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FirstIndex(benchmark::State& state)
{
    Tree& tree = SharedTree();
    if (!tree.Ok()) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tree.DropDatabase();
        state.ResumeTiming();
        auto c = tree.Open();
        benchmark::DoNotOptimize(c->CountPresets());
    }
    state.counters["presets"] = kPresetCount;
    state.counters["maxRSS_KiB"] = static_cast<double>(MaxRssKiB());
}
BENCHMARK(BM_FirstIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnchangedRerun(benchmark::State& state)
{
    Tree& tree = SharedTree();
    tree.Open(); // indexed once
    for (auto _ : state) {
        auto c = tree.Open();
        benchmark::DoNotOptimize(c->GetLastUpdateStats().inserted);
    }
}
BENCHMARK(BM_UnchangedRerun)->Unit(benchmark::kMillisecond)->Iterations(5);

// A controller with the browser's filter lists, shared by the query benchmarks.
struct Browser {
    std::unique_ptr<PresetBrowserController> controller;
    FilterListModel packs{"Packs Filter", FilterListModel::Kind::Packs, "Packs", "pack", false};
    FilterListModel types{"Types Filter", FilterListModel::Kind::Plain, "Types", "type"};
    FilterListModel characteristics{"Characteristics Filter", FilterListModel::Kind::Characteristics,
        "Characteristics", "characteristic_key"};
    FilterListModel variations{"Variations Filter", FilterListModel::Kind::Plain, "Variations",
        "instrument_variation_key_id"};
    FilterListModel synthVariations{"VariationsBottom Filter", FilterListModel::Kind::Plain, "Variations",
        "instrument_variation_key_id"};
    FilterListModel playlists{"Playlists Filter", FilterListModel::Kind::Playlists, "Playlists", "idx"};

    Browser() : controller(SharedTree().Open())
    {
        controller->SetPanels(&packs, &types, &characteristics, &variations, &synthVariations);
        controller->SetPlaylistsPanel(&playlists);
        controller->RefreshResultList();
    }
};

Browser& SharedBrowser()
{
    static Browser browser;
    return browser;
}

void BM_FilterPresetList(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    b.packs.ClearSelection();
    b.characteristics.ClearSelection();
    std::string search;
    switch (state.range(0)) {
    case 1: b.packs.Select("Gen Factory 1"); break;
    case 2:
        b.characteristics.Select("Ambient");
        b.characteristics.Select("Mellow");
        break;
    case 3: search = "preset 01"; break;
    default: break;
    }
    for (auto _ : state)
        b.controller->filterPresetList(search, false, 2, 1, false, 0, false);
    state.counters["rows"] = static_cast<double>(b.controller->GetResultRows().size());
    b.packs.ClearSelection();
    b.characteristics.ClearSelection();
}
BENCHMARK(BM_FilterPresetList)
    ->ArgName("filter") // 0 none, 1 one pack, 2 two characteristics, 3 search
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[static_cast<std::size_t>(0.95 * static_cast<double>(s.size() - 1))];
    });

void BM_RefreshResultList(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    b.controller->filterPresetList("", false, 2, 1, false, 0, false);
    for (auto _ : state)
        b.controller->RefreshResultList();
    state.counters["rows"] = static_cast<double>(b.controller->GetResultRows().size());
}
BENCHMARK(BM_RefreshResultList)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_StepPreset(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    b.controller->filterPresetList("", false, 2, 1, false, 0, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.controller->StepPreset(1));
    state.counters["maxRSS_KiB"] = static_cast<double>(MaxRssKiB());
}
BENCHMARK(BM_StepPreset)->Unit(benchmark::kMicrosecond);

} // namespace
