// The composable sliders: painting a panel of 64 of them (bars, knobs, image
// strips and faders) at 1x and 2x, one drag event through a fader knob, and the
// creation of one slider of each kind built so far through the builder.
#include "GuiBench.h"
#include "Resources.h"
#include "Skin/NorvakImageManager.h"
#include "widgets/sliders/ISlider.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Parameters that hold a value each and tell nobody.
class Builder : public UIBuilder {
public:
    // Keeps a reference, so the parameters must outlive the builder.
    Builder(SmartComponent* root, BenchParameters& values_) : UIBuilder(root, 0), values(values_) {}
    // Overriding this sends each element's request for a controller to the bench's own values; the
    // base class was given 0 instead of a generator.
    IParameterController* CreateParameterController(int32_t id, void* owner, IViewControlled* view) override
    {
        return values.CreateParameterController(id, owner, view);
    }
    BenchParameters& values;
};

// The %s takes the title, parameter and bounds written by Element. The order matters: the position
// here is the kind number, and the fader knob at 3 is the one the drag benchmark picks.
const char* const kKinds[] = {
    "<softbar %s bg-color='0xFF202020' fg-color='0xFFE8A33D' margin-width='6' border='1'/>",
    "<softknob %s bg-color='0xFF202020' fg-color='0xFFE8A33D'/>",
    "<imageslider %s image='bitmap/widgets/__SIZE__/knob_64.png'/>",
    "<softknob %s type='fader' fader-size='8' fader-color='0xFFF0F0F0' bg-color='0xFF202020' fg-color='0xFFE8A33D'/>",
};

std::string Element(int kind, int index, int x, int y)
{
    // The common attributes are printed first, then put into the kind's template. Element(3, 3,
    // 192, 0) gives a fader knob with title='s3', param='3' and x='192'. Both buffers must hold
    // their text whole, since snprintf cuts what does not fit and the XML would be broken.
    char where[160];
    std::snprintf(where, sizeof where, "title='s%d' param='%d' x='%d' y='%d' w='48' h='48'", index, index, x, y);
    char element[400];
    std::snprintf(element, sizeof element, kKinds[kind], where);
    return element;
}

std::string WritePanel(const std::string& name, int count)
{
    std::string xml = "<rootnode><components x='0' y='0' w='512' h='512'>";
    // The kinds alternate over a grid of eight 64-pixel cells a row. Slider 13 is kind 1, a plain
    // knob, at x = 5 * 64 = 320 and y = 1 * 64 = 64; 64 sliders fill the 512 x 512 panel.
    for (int i = 0; i < count; ++i)
        xml += Element(i % 4, i, (i % 8) * 64, (i / 8) * 64);
    xml += "</components></rootnode>";
    return WriteGuiFile(name, xml);
}

// The framework, with the editor's resources for the image strips.
void StartGuiWithResources()
{
    StartGui();
    Norvak::Resources::GetInstance()->SetResourcesFolder(NORVAK_GUI_RESOURCES_DIR);
}

struct Panel {
    explicit Panel(int count)
    {
        // Values run from 0 to 1 in steps of 1/16 and start again: slider 16 has 1.0, slider 17
        // has 0. They are set before the build, so the sliders find them on creation.
        for (int i = 0; i < count; ++i)
            values.values[i] = static_cast<float>(i % 17) / 16.0f;
        // The count is part of the file name, so the panels of 4 and of 64 do not overwrite each
        // other's description.
        builder.BuildUI(WritePanel("bench_sliders_" + std::to_string(count) + ".xml", count), "", false);
    }
    // The order of these members matters: the builder refers to the other two, so it is
    // constructed last and destroyed first.
    BenchParameters values;
    SmartComponent root{"Root"};
    Builder builder{&root, values};
};

void BM_PaintSliderPanel(benchmark::State& state)
{
    StartGuiWithResources();
    // The image size is chosen before the panel is built.
    Norvak::JuceNorvakLib::NorvakImageManager::Instance()->SetSize(state.range(0) == 2 ? "2x" : "1x");
    Panel panel(64);
    PaintEachIteration(state, panel.root);
}
BENCHMARK(BM_PaintSliderPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DragFaderKnob(benchmark::State& state)
{
    StartGuiWithResources();
    Panel panel(4);
    // In a panel of four, index 3 is the fader knob.
    auto* knob = dynamic_cast<ISlider*>(panel.builder.GetComponent("s3"));
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&](float y) {
        return juce::MouseEvent(source, {24, y}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, knob, knob, now, {24, 24}, now, 1,
            false);
    };
    knob->mouseDown(event(24));
    float y = 24;
    for (auto _ : state) {
        // The pointer goes up one pixel per event and jumps from 0 back to 48, so no event repeats
        // the position of the one before.
        y = y > 0 ? y - 1 : 48;
        knob->mouseDrag(event(y));
    }
    knob->mouseUp(event(y));
}
BENCHMARK(BM_DragFaderKnob);

void BM_CreateEachSliderKind(benchmark::State& state)
{
    StartGuiWithResources();
    const std::string file = WritePanel("bench_sliders_kinds.xml", 4);
    for (auto _ : state) {
        // Parameters, root and builder are made anew each time, so the time covers creating the
        // four sliders and destroying them; the file was written beforehand.
        BenchParameters values;
        SmartComponent root("Root");
        Builder builder(&root, values);
        benchmark::DoNotOptimize(builder.BuildUI(file, "", false));
    }
}
BENCHMARK(BM_CreateEachSliderKind)->Unit(benchmark::kMicrosecond);

} // namespace
