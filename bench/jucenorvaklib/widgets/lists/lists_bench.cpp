// The list widgets: building the popup of a combo box of 128 values (what a click
// does before the menu window opens), and building a selectable list of 200 items
// from its description.
#include "bench/jucenorvaklib/GuiBench.h"
#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "widgets/lists/Combobox.h"
#include "widgets/lists/SCList.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Parameter 1: discrete, 128 named values, at its middle.
void MakeDiscreteParameter(Norvak::test::FakeParameters& parameters)
{
    parameters.model.values[1] = 0.5f;
    parameters.model.items[1] = 128;
    // The texts are appended, so this is meant for freshly made parameters: a second call would
    // leave 256 texts for 128 items. Index 0 reads "Value 1" and index 127 "Value 128".
    for (int i = 0; i < 128; ++i)
        parameters.model.texts[1].push_back("Value " + std::to_string(i + 1));
}

void BM_ComboboxPopup128(benchmark::State& state)
{
    StartGui();
    Norvak::test::FakeParameters parameters;
    MakeDiscreteParameter(parameters);
    Combobox combo("combo", &parameters, 1);
    combo.setSize(160, 24);
    // A main list of 96 values and two submenus of 16.
    std::string order;
    // The order is a list of value indices, each followed by an underscore, the last one too:
    // "0_1_2_" and so on up to "95_".
    for (int i = 0; i < 96; ++i)
        order += std::to_string(i) + "_";
    combo.SetDisplayOrder(order);
    // The submenus take indices 96 to 111 and 112 to 127, so together with the main list each of
    // the 128 values appears exactly once.
    std::string first, second;
    for (int i = 96; i < 112; ++i)
        first += std::to_string(i) + "_";
    for (int i = 112; i < 128; ++i)
        second += std::to_string(i) + "_";
    combo.AddSubMenu("More", first);
    combo.AddSubMenu("Even more", second);
    for (auto _ : state) {
        // The menu is built and dropped without being shown, so no window is part of the time.
        juce::PopupMenu menu = combo.BuildPopupMenu();
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_ComboboxPopup128)->Unit(benchmark::kMicrosecond);

const std::string& ListFile()
{
    // Written once, when the static is initialised; later calls only return the path.
    static const std::string path = [] {
        std::string xml = "<rootnode><components x='0' y='0' w='200' h='4000'>"
                          "<sclist title='L' x='0' y='0' w='200' h='4000' active-color='0xFFE88723'>";
        // Items count from 1 and carry the list's title "L" as a prefix, as in "L_Item_1". Each is
        // 20 high, so item 200 starts at 199 * 20 = 3980 and ends at the list's height of 4000.
        for (int i = 1; i <= 200; ++i)
            xml += "<smartcomponent title='L_Item_" + std::to_string(i) + "' x='0' y='" + std::to_string((i - 1) * 20) + "' w='200' h='20' text='Item " + std::to_string(i) + "'/>";
        xml += "</sclist></components></rootnode>";
        return WriteGuiFile("bench_sclist.xml", xml);
    }();
    return path;
}

void BM_BuildSCList200(benchmark::State& state)
{
    StartGui();
    for (auto _ : state) {
        // The whole tree is made and destroyed within the iteration, so the time includes taking
        // it down.
        BuiltGui gui(ListFile());
        auto* list = dynamic_cast<SCList*>(gui.builder.GetComponent("L"));
        // The null test has to come before the item count is asked for. Checking the count also
        // stops a list that lost some of its items from passing for a fast build.
        if (!gui.built || !list || list->GetItemCount() != 200) {
            state.SkipWithError("the list was not built");
            return;
        }
    }
}
BENCHMARK(BM_BuildSCList200)->Unit(benchmark::kMillisecond);

} // namespace
