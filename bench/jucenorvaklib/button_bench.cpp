// Painting a panel of 40 toggle buttons (half of them on) at 1x and 2x.
#include "DeclarativeUI/UIBuilder.h"
#include "Log.h"
#include "widgets/Button.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Norvak::JuceNorvakLib::Button;
using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;
using Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder;

// Eight rows of five buttons, each with a text, a border, rounded corners and state
// colours for background, border and text.
const std::string& ButtonPanelFile()
{
    // The static initialiser runs once, on the first call, so both scales and each rerun of the
    // benchmark paint from the same written file.
    static const std::string path = [] {
        const std::string folder = NORVAK_BINARY_DIR "/bench-tmp";
        std::filesystem::create_directories(folder);
        std::string xml = "<rootnode><predefined-styles><predefined-style title='step' bg-color='0xFF2A2A2A'"
                          " bg-active-color='0xFFE88723' border='1' border-thickness='0.04' border-color='0xFF555555'"
                          " border-active-color='0xFFFFFFFF' rounded-corners='1' rounded-corners-size='4'"
                          " text-color='0xFFE0E0E0' text-color-active='0xFF101010' fontsize='12' hover-color='0x00FFFFFF'/>"
                          "</predefined-styles><components x='0' y='0' w='400' h='320'>";
        // Column is i % 5 and row is i / 5, in cells of 80 by 40. For i = 7 that is column 2, row
        // 1, so x = 164 and y = 44. The 72 by 32 button leaves a gap of 8 in its cell, and 5
        // columns by 8 rows fill the 400 by 320 panel exactly.
        for (int i = 0; i < 40; ++i)
            xml += "<button title='b" + std::to_string(i) + "' x='" + std::to_string((i % 5) * 80 + 4) + "' y='" + std::to_string((i / 5) * 40 + 4) + "' w='72' h='32' predefined-style='step' text='Step " + std::to_string(i + 1) + "'/>";
        xml += "</components></rootnode>";
        const std::string file = folder + "/bench_buttons.xml";
        // The temporary stream closes at the end of this statement, so the text has left its
        // buffer before the path is handed to the builder.
        std::ofstream(file) << xml;
        return file;
    }();
    return path;
}

struct Juce {
    Juce()
    {
        Norvak::CLog::GetInstance()->Levels().Set("gui", Norvak::CLog::eError);
        juce::initialiseJuce_GUI();
    }
};

void BM_PaintButtonPanel(benchmark::State& state)
{
    // Static because the benchmark library calls this function several times; the framework must
    // start once, and before the first component is made.
    static Juce juce;
    SmartComponent root("RootWindow");
    UIBuilder builder(&root, 0);
    if (!builder.BuildUI(ButtonPanelFile(), "", false)) {
        state.SkipWithError("the panel was not built");
        return;
    }
    // Steps by two, so b0, b2 up to b38 are on: 20 of the 40. This makes both the normal and the
    // active colours part of each paint.
    for (int i = 0; i < 40; i += 2)
        if (auto* button = dynamic_cast<Button*>(builder.GetComponent("b" + std::to_string(i))))
            button->SetToggleState(true);
    const float scale = static_cast<float>(state.range(0));
    // Building and toggling lie outside the loop, so only the rendering into a new image is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(root.createComponentSnapshot(root.getLocalBounds(), true, scale));
}
BENCHMARK(BM_PaintButtonPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
