// What the editor benchmarks share: the framework started once for the process,
// description files written below the build tree, an editor built from one, and the
// paint of a tree at the scale the benchmark's argument names.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Log.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Starts the framework, quiet but for errors. It stays up until the process ends:
// shutting it down from a static destructor would run after its own statics are gone.
inline void StartGui()
{
    static const bool started = [] {
        Norvak::CLog::GetInstance()->Levels().Set("gui", Norvak::CLog::eError);
        juce::initialiseJuce_GUI();
        return true;
    }();
    (void)started;
}

// Writes `xml` to bench-tmp/<name> below the build tree; answers the file's path.
inline std::string WriteGuiFile(const std::string& name, const std::string& xml)
{
    const std::string folder = NORVAK_BINARY_DIR "/bench-tmp";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + name;
    std::ofstream(file) << xml;
    return file;
}

// An editor built from a description file with the plain builder.
struct BuiltGui {
    explicit BuiltGui(const std::string& file) : built(builder.BuildUI(file, "", false)) {}
    Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent root{"RootWindow"};
    Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder builder{&root, 0};
    bool built;
};

// Paints `root` whole on each iteration, at the benchmark's argument as the scale.
inline void PaintEachIteration(benchmark::State& state, juce::Component& root)
{
    const float scale = static_cast<float>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(root.createComponentSnapshot(root.getLocalBounds(), true, scale));
}

namespace norvak_bench {

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Parameters that hold a value or a data block each (a data parameter is one that
// holds bytes).
class BenchParameters : public IParameterControllerGenerator {
public:
    class Controller : public IParameterController {
    public:
        Controller(BenchParameters& owner_, int32_t id) : IParameterController(id), owner(owner_) {}
        float GetValueNormalized() const override { return owner.values[paramId]; }
        ParamData GetData() const override
        {
            const auto& d = owner.data[paramId];
            return {d.empty() ? nullptr : d.data(), static_cast<uint32_t>(d.size())};
        }
        std::string GetDataAsString() const override { return {}; }
        bool IsDiscrete() const override { return false; }
        int GetNbDiscreteValues() const override { return 0; }
        float GetDefaultValueNormalized() const override { return 0.5f; }
        int GetProcessorParamIndex() const override { return paramId; }
        std::string GetName() const override { return "P"; }
        std::string GetDisplayName() const override { return "P"; }
        std::string GetValueText() const override { return {}; }
        std::vector<std::string> GetTextArray() const override { return {}; }
        bool IsData() const override { return owner.data.count(paramId) > 0; }
        void BeginEdit() override {}
        void EndEdit() override {}
        void SetValueNormalized(float value, bool) override { owner.values[paramId] = value; }
        void SetData(ParamData value, bool) override
        {
            const auto* bytes = static_cast<const uint8_t*>(value.data);
            owner.data[paramId].assign(bytes, bytes + value.size);
        }
        BenchParameters& owner;
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled*) override
    {
        return new Controller(*this, id);
    }
    void RebindParameterController(IParameterController* c, int32_t id) override { c->paramId = id; }
    std::map<int32_t, float> values;
    std::map<int32_t, std::vector<uint8_t>> data;
};

} // namespace norvak_bench

using norvak_bench::BenchParameters;
