// The preset widgets' own costs: the "Pack" menu of a preset loader over a database
// of 10,000 generated presets, and the listing of a local preset folder of 500
// files (done again each time the local preset popup opens).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "GuiBench.h"
#include "Preset/Widgets/PresetPopupMenu.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "actions/LocalPresetManager.h"
#include "kelm-presetgen/preset_gen.h"

using namespace Norvak::JuceNorvakLib;

namespace {

constexpr int kPresetCount = 10000;
constexpr int kLocalPresetCount = 500;

class MenuManager : public IPresetManager {};

std::string ScratchFolder(const char* stem)
{
    // The returned name is the pattern after mkdtemp has filled in its X characters. An empty
    // string means that no folder was made, and callers test for that before they build paths from
    // it.
    std::string pattern = std::string(NORVAK_BINARY_DIR) + "/" + stem + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

struct MenuDatabase {
    MenuDatabase()
    {
        // The constructor goes through its steps in order and returns at the first that fails.
        // Because ok is set on the last line, an early return leaves it false and the benchmark
        // skips. A folder already made is still removed by the destructor.
        InstallInstrumentVariations();
        folder = ScratchFolder("bench-preset-menu");
        if (folder.empty())
            return;
        const std::string root = folder + "/Presets";
        std::filesystem::create_directories(root);
        Norvak::PresetGen::GeneratedTree tree;
        if (!Norvak::PresetGen::GeneratePresetTree(root, kPresetCount, "", tree))
            return;
        PresetBrowserOptions options;
        options.libraryCandidates = {"libsqlite3.so.0"};
        auto controller = std::make_unique<PresetBrowserController>(root + "/db.db3", nullptr,
            std::vector<std::string>{"Ostinel V2", "Velmora"}, options);
        // Waiting here keeps the update of 10,000 presets out of the timed loop; the controller is
        // handed over only afterwards, and the manager then owns it.
        controller->WaitForUpdate();
        manager.SetPresetBrowserController(std::move(controller));
        ok = true;
    }
    ~MenuDatabase()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    MenuManager manager;
    bool ok = false;
};

void BM_PackMenu(benchmark::State& state)
{
    StartGui();
    // Static, so the tree and its database are made on the first call and reused for both modes
    // and for repeated calls. StartGui runs before it.
    static MenuDatabase database;
    if (!database.ok) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    // The benchmark's argument is passed on as the menu's mode, 2 or 0.
    PresetPopupMenu menu(&database.manager, static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        juce::PopupMenu built = menu.BuildMenu(PresetPopupMenu::kPackMenu);
        benchmark::DoNotOptimize(built.getNumItems());
    }
    state.counters["presets"] = kPresetCount;
    // Read after the loop, so it describes the last menu built and costs no measured time.
    state.counters["entries"] = static_cast<double>(menu.GetEntries().size());
}
// Modes: 2 every preset, 0 singles with the parts of multis.
BENCHMARK(BM_PackMenu)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// Satisfies the generator that LocalPresetManager takes, without any parameter behind it: each
// request for a controller gets null, and rebinding does nothing.
class NoParameters : public DeclarativeUI::IParameterControllerGenerator {
public:
    DeclarativeUI::IParameterController* CreateParameterController(int32_t, void*, DeclarativeUI::IViewControlled*) override
    {
        return nullptr;
    }
    void RebindParameterController(DeclarativeUI::IParameterController*, int32_t) override {}
};

void BM_LocalPresetListing(benchmark::State& state)
{
    const std::string base = ScratchFolder("bench-local-presets");
    if (base.empty()) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    // The manager below is given only the base folder and the name "Block", so the files have to
    // lie where it looks for that name.
    const std::string folder = base + "/resources/Block/";
    std::filesystem::create_directories(folder + "Factory");
    std::filesystem::create_directories(folder + "User/Sub");
    for (int i = 0; i < kLocalPresetCount; ++i) {
        // Out of each five files one goes to Factory, one to User/Sub and three to User: 0 is a
        // factory file, 1 lies in the subfolder, 2, 3 and 4 are plain user files. For 500 files
        // that makes 100, 100 and 300.
        const std::string group = i % 5 == 0 ? "Factory/" : (i % 5 == 1 ? "User/Sub/" : "User/");
        // The stream is a temporary, so the file is flushed and closed at the end of the statement
        // and 500 files don't stay open together.
        std::ofstream(folder + group + "preset " + std::to_string(i) + ".xml") << "<rootnode/>";
    }
    NoParameters generator;
    LocalPresetManager manager("bench", &generator, {1});
    // The extension and the subfolder setting come before the folder, so they already hold when
    // the folder is set.
    manager.SetExtension("xml");
    manager.SetShowSubfolders(true);
    manager.SetPresetFolder(base, "Block");
    for (auto _ : state) {
        manager.RefreshPresetLists();
        benchmark::DoNotOptimize(manager.GetUserEntries().size());
    }
    state.counters["files"] = kLocalPresetCount;
    state.counters["entries"] =
        static_cast<double>(manager.GetFactoryEntries().size() + manager.GetUserEntries().size());
    // The scratch folder is removed after the counters are read, and a failure to remove it is
    // ignored rather than thrown.
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}
BENCHMARK(BM_LocalPresetListing)->Unit(benchmark::kMicrosecond);

} // namespace
