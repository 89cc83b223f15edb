// The preset database over 10,000 generated presets: the first index, an unchanged
// rerun, the result-list query under typical filters, the full refresh and one step
// through the rows. The tree is written once per run.
#include <algorithm>
#include <memory>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "GeneratedPresetTree.h"
#include "tests/jucenorvaklib/PresetBrowser/FilterPanels.h"

using namespace Norvak::JuceNorvakLib;

namespace {

constexpr int kPresetCount = 10000;

GeneratedPresetTree& SharedTree()
{
    // Only the files are prepared here; each benchmark opens the database itself, and so decides
    // whether indexing is timed.
    static GeneratedPresetTree tree("preset-db", kPresetCount, {"Ostinel V2", "Velmora"});
    return tree;
}

// A peak for the whole process, so the value can only stay or rise from one benchmark to the next.
long MaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FirstIndex(benchmark::State& state)
{
    GeneratedPresetTree& tree = SharedTree();
    if (!tree.Ok()) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    for (auto _ : state) {
        // Dropping the database is kept out of the time, but each pass has to start without one or
        // it would measure an unchanged rerun. The controller of the previous pass is already
        // destroyed at this point.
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
    GeneratedPresetTree& tree = SharedTree();
    // Brings the database up to date before timing, so the benchmark also holds when it is run on
    // its own.
    tree.Open(); // indexed once
    for (auto _ : state) {
        auto c = tree.Open();
        benchmark::DoNotOptimize(c->GetLastUpdateStats().inserted);
    }
}
BENCHMARK(BM_UnchangedRerun)->Unit(benchmark::kMillisecond)->Iterations(5);

// A controller with the browser's filter lists, shared by the query benchmarks.
struct Browser : Norvak::test::FilterPanels {
    std::unique_ptr<PresetBrowserController> controller;

    // The controller is opened before the panels are attached to it. As a member it is destroyed
    // before the FilterPanels base, so the panels outlive it.
    Browser() : controller(SharedTree().Open()) { AttachTo(*controller); }
};

Browser& SharedBrowser()
{
    // One browser serves all query benchmarks, so selections and results carry over from one to
    // the next unless they are reset.
    static Browser browser;
    return browser;
}

void BM_FilterPresetList(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    // Starts from no selection, whatever ran before on the shared browser.
    b.packs.ClearSelection();
    b.characteristics.ClearSelection();
    std::string search;
    // The argument picks the filter; 0 falls to the default and leaves both selections and the
    // search text empty.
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
    // Needed by the benchmarks below, which query with an empty search text but do not clear the
    // panels themselves.
    b.packs.ClearSelection();
    b.characteristics.ClearSelection();
}
BENCHMARK(BM_FilterPresetList)
    ->ArgName("filter") // 0 none, 1 one pack, 2 two characteristics, 3 search
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
        // Sorts a copy, as the samples arrive const.
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        // The index is rounded down: with nine repetitions 0.95 * 8 = 7.6 gives index 7, the
        // second largest time.
        return s[static_cast<std::size_t>(0.95 * static_cast<double>(s.size() - 1))];
    });

void BM_RefreshResultList(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    // Runs an unfiltered query first, so that the refresh does not work on the search left by an
    // earlier benchmark.
    b.controller->filterPresetList("", false, 2, 1, false, 0, false);
    for (auto _ : state)
        b.controller->RefreshResultList();
    state.counters["rows"] = static_cast<double>(b.controller->GetResultRows().size());
}
BENCHMARK(BM_RefreshResultList)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_StepPreset(benchmark::State& state)
{
    Browser& b = SharedBrowser();
    // Untimed set-up: the steps then go through the unfiltered list, each continuing on the same
    // shared controller.
    b.controller->filterPresetList("", false, 2, 1, false, 0, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.controller->StepPreset(1));
    state.counters["maxRSS_KiB"] = static_cast<double>(MaxRssKiB());
}
BENCHMARK(BM_StepPreset)->Unit(benchmark::kMicrosecond);

} // namespace
