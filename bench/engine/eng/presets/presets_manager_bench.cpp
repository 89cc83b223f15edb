// Building a per-engine preset view over a store that holds the engine's own
// sub-presets, a few bank presets and 5000 user presets, and the lookups an
// engine instance makes on it while it restores a state.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bas/mutex.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/presets_manager.h"

namespace {

constexpr int kUserPresets = 5000;
constexpr int kInstruments = 20;

// Wraps at kInstruments, so preset 4243 belongs to instrument3, as preset 3 does.
std::string familyOf(int i) { return "instrument" + std::to_string(i % kInstruments); }

// The source lists that the catalog benchmarks copy from: first the factory sub-presets, then 200
// bank presets (ten for each of 20 instruments), then the user presets.
struct StoreLists {
    kelm::PresetList presets;
    kelm::InstrumentList instruments;

    StoreLists()
    {
        for (auto& p : kelm::buildFactorySubPresets()) presets.append(std::move(p));
        for (int i = 0; i < kInstruments; ++i) {
            kelm::InstrumentListEntry e;
            e.key = {familyOf(i), "v", ""};
            e.type = uint32_t(i % 21);
            instruments.push_back(e);
            // The ten names and the bank name repeat for each instrument; these presets differ in
            // instrument key and bank index.
            for (int k = 0; k < 10; ++k) presets.append(make(i, 1, "Bank preset " + std::to_string(k), "Factory"));
        }
        // User presets are dealt out in turn over 40 banks, 125 to each, and over the 20
        // instruments, so a preset's number fixes its bank and its instrument. The lookups below
        // rely on this.
        for (int i = 0; i < kUserPresets; ++i)
            presets.append(make(i, 2, "My sound " + std::to_string(i), "Bank " + std::to_string(i % 40)));
    }

    // `i` picks the instrument and becomes the bank index. Kind 1 is used for the bank presets and
    // 2 for the user presets.
    static std::unique_ptr<kelm::Preset> make(int i, int32_t kind, const std::string& name, const std::string& bank)
    {
        auto p = std::make_unique<kelm::Preset>();
        p->reset(kind, kelm::kPartWhole);
        p->params.flags = 0;
        p->params.instrumentKey = {familyOf(i), "v", ""};
        p->params.equalizer.setPoints({50, 500, 5000, 15000}, {-3, 0, 1, 2}, false);
        p->setNames(name, bank, 0);
        p->matchName = name;
        p->bankIndex = uint32_t(i);
        return p;
    }
};

// Built on the first call and then shared read-only. The benchmarks call it before their loops, so
// the building is not timed.
const StoreLists& lists()
{
    static const StoreLists l;
    return l;
}

void BM_ViewCopy5000UserPresets(benchmark::State& state)
{
    const StoreLists& l = lists();
    for (auto _ : state) {
        // The view is made inside the loop, so its construction and destruction are timed together
        // with the copy.
        kelm::PresetCatalog view;
        view.assign(l.presets, l.instruments, {});
        benchmark::DoNotOptimize(view.presetCount(kelm::kPartWhole));
    }
    state.counters["presets"] = double(l.presets.size());
}
BENCHMARK(BM_ViewCopy5000UserPresets)->Unit(benchmark::kMillisecond);

// An engine instance's set-up: a new view over a store that already holds the
// presets (a forced scan of empty folders, then the copy).
void BM_NewViewOverStore(benchmark::State& state)
{
    // Empty user folders in a scratch folder beside the program (or under
    // $NORVAK_TEST_TMP), so the forced scans read nothing of the user's own.
    const char* base = std::getenv("NORVAK_TEST_TMP");
    std::string pattern = (base && *base ? std::string(base)
                                         : std::filesystem::read_symlink("/proc/self/exe").parent_path().string()) +
        "/presets-bench-XXXXXX";
    // mkdtemp replaces the X's in place and returns a pointer into `pattern`, so `pattern` must
    // live, unchanged, until the folder is removed at the end.
    const char* folder = ::mkdtemp(pattern.data());
    if (!folder) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ::setenv("XDG_DATA_HOME", folder, 1);
    ::setenv("XDG_DATA_DIRS", folder, 1);
    {
        // Created after the environment variables are set, so that the store looks in the scratch
        // folders. It lives through the whole loop, so the store and its presets outlast each
        // short-lived view. The enclosing block ends before the folder is deleted.
        kelm::PresetsManager holder;
        kelm::PresetsManagerSharedData* store = kelm::PresetsManagerSharedData::current();
        {
            // One lock covers all the appends and the refresh, and is released before the first
            // view is made.
            kelm::MutexLocker lock(store->lock());
            for (int i = 0; i < kUserPresets; ++i)
                store->appendPreset(StoreLists::make(i, 2, "My sound " + std::to_string(i), "Bank"));
            store->refresh();
        }
        for (auto _ : state) {
            kelm::PresetsManager view;
            benchmark::DoNotOptimize(view.presetCount(kelm::kPartWhole));
        }
        state.counters["presets"] = double(store->presets().size());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_NewViewOverStore)->Unit(benchmark::kMillisecond);

// The view is filled once before the loop, so only the lookup is timed, with the argument passed
// straight to it.
void BM_DefaultPresets(benchmark::State& state)
{
    kelm::PresetCatalog view;
    view.assign(lists().presets, lists().instruments, {});
    for (auto _ : state) benchmark::DoNotOptimize(view.defaultPresets(size_t(state.range(0))));
}
BENCHMARK(BM_DefaultPresets)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_FindClosestPreset(benchmark::State& state)
{
    kelm::PresetCatalog view;
    view.assign(lists().presets, lists().instruments, {});
    kelm::AllUserParams settings;
    // 4243 % 20 is 3, so the key matches the instrument of the preset that is looked for, and the
    // name exists in the list. It stands near the end of the user presets.
    settings.instrumentKey = {familyOf(3), "v", ""};
    bool exact = false;
    for (auto _ : state) benchmark::DoNotOptimize(view.findClosestPreset("My sound 4243", settings, exact));
}
BENCHMARK(BM_FindClosestPreset)->Unit(benchmark::kMicrosecond);

void BM_FindPreset(benchmark::State& state)
{
    kelm::PresetCatalog view;
    view.assign(lists().presets, lists().instruments, {});
    long index = 0;
    // 4259 % 40 is 19, so this bank and name belong together and the call measures a hit.
    for (auto _ : state)
        benchmark::DoNotOptimize(view.findPreset("Bank 19", "My sound 4259", kelm::kPartWhole, &index));
}
BENCHMARK(BM_FindPreset);

} // namespace
