// What the editor benchmarks share: the framework started once for the process,
// description files written below the build tree, an editor built from one, and the
// paint of a tree at the scale the benchmark's argument names.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Log.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <string>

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
