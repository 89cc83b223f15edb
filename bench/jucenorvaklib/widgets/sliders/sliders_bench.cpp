// The composable sliders: painting a panel of 64 of them (bars, knobs, image
// strips and faders) at 1x and 2x, one drag event through a fader knob and through
// a double modulation fader, the creation of one slider of each kind of the panel
// and of every view and composite of the factory's table through the builder.
#include "Resources.h"
#include "Skin/NorvakImageManager.h"
#include "bench/jucenorvaklib/GuiBench.h"
#include "widgets/sliders/ISlider.h"
#include "widgets/sliders/Sliders.h"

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
    // Only a reference is stored; whoever makes a Builder keeps the values alive longer than it.
    Builder(SmartComponent* root, BenchParameters& values_) : UIBuilder(root, 0), values(values_) {}
    // Each param attribute in a description ends up here, so sliders read and write the bench's
    // values and need no real generator.
    IParameterController* CreateParameterController(int32_t id, void* owner, IViewControlled* view) override
    {
        return values.CreateParameterController(id, owner, view);
    }
    BenchParameters& values;
};

// One template for each kind, chosen by its index; %s is filled with the attributes common to all.
// WritePanel's i % 4 depends on there being four, and the drag benchmark on the fader knob being
// last.
const char* const kKinds[] = {
    "<softbar %s bg-color='0xFF202020' fg-color='0xFFE8A33D' margin-width='6' border='1'/>",
    "<softknob %s bg-color='0xFF202020' fg-color='0xFFE8A33D'/>",
    "<imageslider %s image='bitmap/widgets/__SIZE__/knob_64.png'/>",
    "<softknob %s type='fader' fader-size='8' fader-color='0xFFF0F0F0' bg-color='0xFF202020' fg-color='0xFFE8A33D'/>",
};

std::string Element(int kind, int index, int x, int y)
{
    // Sized for the longest text expected, since snprintf would cut a longer one and leave an
    // unclosed element. The index serves as both title and parameter, so slider 5 is "s5" on
    // parameter 5.
    char where[160];
    std::snprintf(where, sizeof where, "title='s%d' param='%d' x='%d' y='%d' w='48' h='48'", index, index, x, y);
    char element[400];
    std::snprintf(element, sizeof element, kKinds[kind], where);
    return element;
}

std::string WritePanel(const std::string& name, int count)
{
    std::string xml = "<rootnode><components x='0' y='0' w='512' h='512'>";
    // Column i % 8 and row i / 8 in cells of 64 pixels: slider 10 is kind 2, an image strip, at x
    // = 128 and y = 64. With 48-pixel sliders, 16 pixels stay free between neighbours.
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
        // Stores the values before the build. The remainder by 17 gives 0 to 16, and so 0 to 1
        // inclusive after the division.
        for (int i = 0; i < count; ++i)
            values.values[i] = static_cast<float>(i % 17) / 16.0f;
        builder.BuildUI(WritePanel("bench_sliders_" + std::to_string(count) + ".xml", count), "", false);
    }
    // Members are constructed in this order and destroyed in reverse, so the builder can refer to
    // the values and the root throughout its life.
    BenchParameters values;
    SmartComponent root{"Root"};
    Builder builder{&root, values};
};

void BM_PaintSliderPanel(benchmark::State& state)
{
    StartGuiWithResources();
    // Picks the set of images to match the paint scale, before any slider of the panel is created.
    Norvak::JuceNorvakLib::NorvakImageManager::Instance()->SetSize(state.range(0) == 2 ? "2x" : "1x");
    Panel panel(64);
    PaintEachIteration(state, panel.root);
}
BENCHMARK(BM_PaintSliderPanel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DragFaderKnob(benchmark::State& state)
{
    StartGuiWithResources();
    Panel panel(4);
    // "s3" is the fourth slider of the panel, the fader knob.
    auto* knob = dynamic_cast<ISlider*>(panel.builder.GetComponent("s3"));
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The press point stays at the knob's centre, 24 of 48, while y varies, so each event is a
    // vertical drag from the same press.
    const auto event = [&](float y) {
        return juce::MouseEvent(source, {24, y}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, knob, knob, now, {24, 24}, now, 1,
            false);
    };
    knob->mouseDown(event(24));
    float y = 24;
    for (auto _ : state) {
        // From 24 up to 0, then from 48 up again: each drag differs from the one before by at
        // least a pixel.
        y = y > 0 ? y - 1 : 48;
        knob->mouseDrag(event(y));
    }
    knob->mouseUp(event(y));
}
BENCHMARK(BM_DragFaderKnob);

// One drag event through a double modulation fader bar: its feature hooks in order,
// the drag, the write and the repaint request.
void BM_DragDoubleModFader(benchmark::State& state)
{
    StartGuiWithResources();
    BenchParameters values;
    SmartComponent root("Root");
    Builder builder(&root, values);
    // Parameter 1 is the fader's own; the three children add parameters 2, 3 and 4, and their
    // titles say which part each one plays. The file is written before the loop.
    const std::string file = WriteGuiFile("bench_doublemodfader.xml",
        "<rootnode><components x='0' y='0' w='64' h='128'><softbar title='s' param='1' type='doublemodfader' x='0' "
        "y='0' w='24' h='96' bg-color='0xFF202020' fg-color='0xFFE8A33D' fader-size='10' fader-color='0xFFF0F0F0' "
        "feedback-color='0xFFFF4040'><multiple_params param='2' title='mod-amount'/><multiple_params param='3' "
        "title='secondary'/><multiple_params param='4' title='feedback'/></softbar></components></rootnode>");
    if (!builder.BuildUI(file, "", false)) {
        state.SkipWithError("the double modulation fader does not build");
        return;
    }
    auto* fader = dynamic_cast<ISlider*>(builder.GetComponent("s"));
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The press point is the middle of the bar, 12 of 24 across and 48 of 96 down, and the left
    // button is held during the whole gesture.
    const auto event = [&](float y) {
        return juce::MouseEvent(source, {12, y}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
            0.0f, 0.0f, 0.0f, fader, fader, now, {12, 48}, now, 1, false);
    };
    // The press comes before the loop and the release after it, so what is timed is a drag within
    // one long gesture.
    fader->mouseDown(event(48));
    float y = 48;
    for (auto _ : state) {
        // The pointer travels the height of the bar, from 96 up to 0, then jumps back to the
        // bottom.
        y = y > 0 ? y - 1 : 96;
        fader->mouseDrag(event(y));
    }
    fader->mouseUp(event(y));
}
BENCHMARK(BM_DragDoubleModFader);

// Every (view, type) of the factory's table built once: 5 plain views and 65
// composites.
void BM_CreateEveryComposite(benchmark::State& state)
{
    StartGuiWithResources();
    std::string xml = "<rootnode><components x='0' y='0' w='640' h='640'>";
    int index = 0;
    // The panel is written from the table itself, so a new entry is measured without a change
    // here.
    for (const auto& entry : SliderCreatorTable()) {
        char element[700];
        // Each slider takes four parameters in a row, its own and one for each child, so no two
        // sliders share any: slider 23 has 92 to 95 and stands at x = 3 * 64 = 192, y = 2 * 64 =
        // 128. The extra image attribute goes to image sliders alone; the view is turned into a
        // std::string so that the text is compared, not the pointer.
        std::snprintf(element, sizeof element,
            "<slider title='c%d' param='%d' x='%d' y='%d' w='48' h='48' view='%s' type='%s' fader-size='10'%s>"
            "<multiple_params param='%d' title='constrain-upper'/><multiple_params param='%d' title='secondary'/>"
            "<multiple_params param='%d' title='mod-amount'/></slider>",
            index, 4 * index, (index % 10) * 64, (index / 10) * 64, entry.view, entry.type,
            std::string(entry.view) == "imageslider" ? " image='bitmap/widgets/__SIZE__/knob_64.png'" : "",
            4 * index + 1, 4 * index + 2, 4 * index + 3);
        xml += element;
        ++index;
    }
    // The closing tags are added for the file, which is written once; the loop measures reading
    // and building it.
    const std::string file = WriteGuiFile("bench_sliders_composites.xml", xml + "</components></rootnode>");
    for (auto _ : state) {
        BenchParameters values;
        SmartComponent root("Root");
        Builder builder(&root, values);
        // One failed slider makes the run useless, so it ends here; the counter after the loop is
        // still set.
        if (!builder.BuildUI(file, "", false)) {
            state.SkipWithError("a composite does not build");
            break;
        }
    }
    // After the loop over the table, index equals the number of entries, so the counter shows how
    // many sliders one iteration builds.
    state.counters["sliders"] = static_cast<double>(index);
}
BENCHMARK(BM_CreateEveryComposite)->Unit(benchmark::kMillisecond);

void BM_CreateEachSliderKind(benchmark::State& state)
{
    StartGuiWithResources();
    // Four sliders give one of each kind, as the kind is i % 4.
    const std::string file = WritePanel("bench_sliders_kinds.xml", 4);
    for (auto _ : state) {
        // All three objects are local to the iteration, so their destruction is in the time as
        // well, and no component is left in the root for the next build.
        BenchParameters values;
        SmartComponent root("Root");
        Builder builder(&root, values);
        benchmark::DoNotOptimize(builder.BuildUI(file, "", false));
    }
}
BENCHMARK(BM_CreateEachSliderKind)->Unit(benchmark::kMicrosecond);

} // namespace
