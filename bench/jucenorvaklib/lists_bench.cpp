// The list widgets: building the popup of a combo box of 128 values (what a click
// does before the menu window opens), and building a selectable list of 200 items
// from its description.
#include "GuiBench.h"
#include "widgets/Combobox.h"
#include "widgets/SCList.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// One discrete parameter of 128 named values.
class DiscreteParameters : public IParameterControllerGenerator {
public:
    // Has a fixed value and ignores writes, so each popup is built from the same state and
    // iterations stay comparable.
    class Controller : public IParameterController {
    public:
        explicit Controller(int32_t id) : IParameterController(id)
        {
            // Index i holds "Value i+1": index 0 is "Value 1" and index 127 is "Value 128". The
            // count must agree with GetNbDiscreteValues, which returns 128.
            for (int i = 0; i < 128; ++i)
                texts.push_back("Value " + std::to_string(i + 1));
        }
        float GetValueNormalized() const override { return 0.5f; }
        ParamData GetData() const override { return {}; }
        std::string GetDataAsString() const override { return {}; }
        bool IsDiscrete() const override { return true; }
        int GetNbDiscreteValues() const override { return 128; }
        float GetDefaultValueNormalized() const override { return 0.0f; }
        int GetProcessorParamIndex() const override { return paramId; }
        std::string GetName() const override { return "Model"; }
        std::string GetDisplayName() const override { return "Model"; }
        // The index is used without a range check, so it has to stay within 0 to 127.
        std::string GetValueText() const override { return texts[static_cast<size_t>(GetDiscreteIndex())]; }
        std::vector<std::string> GetTextArray() const override { return texts; }
        bool IsData() const override { return false; }
        void BeginEdit() override {}
        void EndEdit() override {}
        void SetValueNormalized(float, bool) override {}
        void SetData(ParamData, bool) override {}
        std::vector<std::string> texts;
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled*) override
    {
        return new Controller(id);
    }
    // Changing the id is enough, since the texts and the value are the same for every id.
    void RebindParameterController(IParameterController* controller, int32_t id) override { controller->paramId = id; }
};

void BM_ComboboxPopup128(benchmark::State& state)
{
    StartGui();
    // Declared before the combo box, which is given its address, so that it is destroyed after the
    // box.
    DiscreteParameters parameters;
    Combobox combo("combo", &parameters, 1);
    combo.setSize(160, 24);
    // A main list of 96 values and two submenus of 16.
    std::string order;
    // Gives "0_1_2_" and so on up to "95_": value indices, each followed by an underscore. The two
    // submenu strings below use the same form for 96 to 111 and 112 to 127, so each of the 128
    // values is listed exactly once.
    for (int i = 0; i < 96; ++i)
        order += std::to_string(i) + "_";
    combo.SetDisplayOrder(order);
    std::string first, second;
    for (int i = 96; i < 112; ++i)
        first += std::to_string(i) + "_";
    for (int i = 112; i < 128; ++i)
        second += std::to_string(i) + "_";
    combo.AddSubMenu("More", first);
    combo.AddSubMenu("Even more", second);
    for (auto _ : state) {
        // The menu is built anew and destroyed within each pass, so its release is part of the
        // measured time. It is never shown, which keeps window creation out of the figure.
        juce::PopupMenu menu = combo.BuildPopupMenu();
        benchmark::DoNotOptimize(menu.getNumItems());
    }
}
BENCHMARK(BM_ComboboxPopup128)->Unit(benchmark::kMicrosecond);

const std::string& ListFile()
{
    static const std::string path = [] {
        std::string xml = "<rootnode><components x='0' y='0' w='200' h='4000'>"
                          "<sclist title='L' x='0' y='0' w='200' h='4000' active-color='0xFFE88723'>";
        // Items are 20 high and stacked without gaps: item 1 is at y = 0 and item 200 at y = 3980,
        // ending at 4000, the height of the list. Each title starts with the list's own title,
        // "L".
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
        // The whole editor is built and torn down in each iteration, and both are timed. The very
        // first pass also writes the description file, because ListFile is first called here.
        BuiltGui gui(ListFile());
        auto* list = dynamic_cast<SCList*>(gui.builder.GetComponent("L"));
        // The 200 must match the number of items ListFile writes. Without this check a failed or
        // partial build would be reported as a fast one.
        if (!gui.built || !list || list->GetItemCount() != 200) {
            state.SkipWithError("the list was not built");
            return;
        }
    }
}
BENCHMARK(BM_BuildSCList200)->Unit(benchmark::kMillisecond);

} // namespace
