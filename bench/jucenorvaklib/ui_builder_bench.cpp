// Building an editor of 500 components from its description, and painting that tree
// at 1x and 2x.
#include "GuiBench.h"

#include <string>

namespace {

using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;
using Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder;

// 50 panels of 9 labels each (500 components with the panels and the root's
// headers), drawn with fills, borders, rounded corners and text.
const std::string& GuiFile()
{
    // The lambda runs once, when the static is initialised, so the description is written on the
    // first call and later calls return the stored path.
    static const std::string path = [] {
        std::string xml = "<rootnode><constants><double name='CELL' value='24'/></constants>"
                          "<predefined-styles><predefined-style title='cell' bg-color='0xFF2A2A2A' border-color='0xFF555555'"
                          " rounded-corners-size='4' text-color='0xFFE0E0E0' fontsize='11'/></predefined-styles>"
                          "<components x='0' y='0' w='1200' h='800'>";
        // Ten panels a row in cells of 120 x 160, which fills the 1200 x 800 root. Panel 23 stands
        // at x = 3 * 120 = 360 and y = 2 * 160 = 320.
        for (int p = 0; p < 50; ++p) {
            xml += "<smartcomponent title='panel" + std::to_string(p) + "' x='" + std::to_string((p % 10) * 120) + "' y='" + std::to_string((p / 10) * 160) + "' w='112' h='152' bg-color='0xFF1A1A1A'>";
            // Three labels a row inside each panel: label 5 is at x = 2 * 36 + 4 = 76 and y = 1 *
            // 48 + 4 = 52. The height is given as the constant CELL and the look as a predefined
            // style, so the build has to resolve both for 450 labels.
            for (int c = 0; c < 9; ++c)
                xml += "<label title='cell" + std::to_string(p) + "_" + std::to_string(c) + "' x='" + std::to_string((c % 3) * 36 + 4) + "' y='" + std::to_string((c / 3) * 48 + 4) + "' w='32' h='CELL' predefined-style='cell' text='" + std::to_string(c) + "'/>";
            xml += "</smartcomponent>";
        }
        xml += "</components></rootnode>";
        return WriteGuiFile("bench_gui.xml", xml);
    }();
    return path;
}

void BM_BuildUI500(benchmark::State& state)
{
    StartGui();
    for (auto _ : state) {
        // A new root for each build, so components do not pile up from one iteration to the next.
        SmartComponent root("RootWindow");
        UIBuilder builder(&root, 0);
        benchmark::DoNotOptimize(builder.BuildUI(GuiFile(), "", false));
    }
}
BENCHMARK(BM_BuildUI500)->Unit(benchmark::kMillisecond);

void BM_Paint500(benchmark::State& state)
{
    StartGui();
    // Built once before the loop, which leaves the painting alone to be measured.
    BuiltGui editor(GuiFile());
    PaintEachIteration(state, editor.root);
}
BENCHMARK(BM_Paint500)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
