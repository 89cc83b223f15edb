// Painting a panel of 40 toggle buttons (half of them on) at 1x and 2x.
#include "bench/jucenorvaklib/GuiBench.h"
#include "widgets/buttons/Button.h"

#include <string>

namespace {

using Norvak::JuceNorvakLib::Button;

// Eight rows of five buttons, each with a text, a border, rounded corners and state
// colours for background, border and text.
const std::string& ButtonPanelFile()
{
    static const std::string path = [] {
        std::string xml = "<rootnode><predefined-styles><predefined-style title='step' bg-color='0xFF2A2A2A'"
                          " bg-active-color='0xFFE88723' border='1' border-thickness='0.04' border-color='0xFF555555'"
                          " border-active-color='0xFFFFFFFF' rounded-corners='1' rounded-corners-size='4'"
                          " text-color='0xFFE0E0E0' text-color-active='0xFF101010' fontsize='12' hover-color='0x00FFFFFF'/>"
                          "</predefined-styles><components x='0' y='0' w='400' h='320'>";
        for (int i = 0; i < 40; ++i)
            xml += "<button title='b" + std::to_string(i) + "' x='" + std::to_string((i % 5) * 80 + 4) + "' y='" + std::to_string((i / 5) * 40 + 4) + "' w='72' h='32' predefined-style='step' text='Step " + std::to_string(i + 1) + "'/>";
        xml += "</components></rootnode>";
        return WriteGuiFile("bench_buttons.xml", xml);
    }();
    return path;
}

void BM_PaintButtonPanel(benchmark::State& state)
{
    StartGui();
    BuiltGui panel(ButtonPanelFile());
    if (!panel.built) {
        state.SkipWithError("the panel was not built");
        return;
    }
    for (int i = 0; i < 40; i += 2)
        if (auto* button = dynamic_cast<Button*>(panel.builder.GetComponent("b" + std::to_string(i))))
            button->SetToggleState(true);
    PaintEachIteration(state, panel.root);
}
BENCHMARK(BM_PaintButtonPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
