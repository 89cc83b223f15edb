// Cost of a preset on the edit controller's side with the product's own description:
// a preset file read and applied to every preset parameter (a load from the editor),
// and the controller's state gathered and written as an archive (a host save).
#include "Params/ContentLoader.h"
#include "Params/PresetManager.h"
#include "Preset/PresetArchive.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Norvak::WrapperLib;
using Norvak::JuceNorvakLib::PresetData;
using Norvak::JuceNorvakLib::PresetDataId;

namespace {

// Builds everything once, outside the timed loops. manager holds on to modifier, so modifier is
// declared first: it is constructed before manager and destroyed after it.
struct Rig {
    Rig()
    {
        // Clears the process-wide tables, since a Rig built earlier in the same run has already
        // filled them.
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
        ContentLoader loader(0, {});
        loader.mPath = NORVAK_PRODUCT_DESCRIPTION;
        loader.SetResourceRoots({std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path().string()});
        if (loader.ReadContent() != 0)
            throw std::runtime_error("cannot read the product description: " + loader.LastError());
        modifier.recordCalls = false;
        modifier.BuildSlot(0);
        folder = std::string(NORVAK_BINARY_DIR) + "/bench-presets";
        manager.SetRoot(folder);
        PresetData preset;
        preset.id = PresetDataId("Bench", "Preset", "Keys", "Me");
        preset.id.instrumentId = 28;
        // The benchmark reads this file back from disk, so a failed save stops the run here.
        // Nothing in this code catches the exception.
        if (!manager.Save(preset, 0, 0))
            throw std::runtime_error("cannot save the bench preset");
        // Has to name the file that Save has just written under the same root, because the read
        // loop opens this path directly.
        path = preset.id.GetFilePath(folder + "/Ostinel V2");
    }
    Norvak::test::FakeController modifier;
    PresetManager manager{modifier, nullptr};
    std::string folder;
    std::string path;
};

// The file is read again into an empty PresetData on every pass, so disk access and parsing count
// towards the time as well as Load.
void BM_ReadAndApplyPreset(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        PresetData preset;
        PresetData::ReadPresetFile(rig.path, preset, true, false);
        benchmark::DoNotOptimize(rig.manager.Load(preset, 0));
    }
    state.counters["values"] = static_cast<double>(rig.manager.GetCurrent().preset.values.size());
}
BENCHMARK(BM_ReadAndApplyPreset)->Unit(benchmark::kMicrosecond);

// Gathering the state and serializing it are both timed. Each pass starts with a new stream, so
// the text does not grow from one to the next.
void BM_ControllerStateToArchive(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        std::ostringstream out;
        Norvak::JuceNorvakLib::SerializePresetData(out, rig.manager.GetControllerState());
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_ControllerStateToArchive)->Unit(benchmark::kMicrosecond);

} // namespace
