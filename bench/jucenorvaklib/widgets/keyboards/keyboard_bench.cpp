// The on-screen keyboards, the oscilloscope and the cables: painting an 88-key image
// keyboard (a chord of ten keys down) at 1x and 2x, one oscilloscope tick (drain
// 20 ms of a 440 Hz sine, trigger, resample) onto 1,000 pixels, and one 25 ms tick
// of 16 cable ropes (step and path rebuild), alone and as the patch bay's timer runs it;
// the glowing scope's trace geometry and its software drawing.
#include "Resources.h"
#include "ScopeTap.h"
#include "bench/jucenorvaklib/GuiBench.h"
#include "widgets/displays/Oscilloscope.h"
#include "widgets/modular/CableManager.h"
#include "widgets/modular/CableRope.h"

#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <X11/Xlib.h>

namespace {

using Norvak::JuceNorvakLib::DeclarativeUI::IParameterController;
using Norvak::JuceNorvakLib::DeclarativeUI::IViewControlled;
using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;
using Norvak::JuceNorvakLib::DeclarativeUI::UIBuilder;

class FakeBuilder : public UIBuilder {
public:
    // The reference is kept, so the parameters have to be declared before the builder and outlive
    // it.
    FakeBuilder(SmartComponent* root, Norvak::test::FakeParameters& p) : UIBuilder(root, 0), parameters(p) {}
    // Sends each controller request to the fake parameters instead of the base class, which was
    // given 0 for its generator.
    IParameterController* CreateParameterController(int32_t id, void* owner, IViewControlled* view) override
    {
        return parameters.CreateParameterController(id, owner, view);
    }

private:
    Norvak::test::FakeParameters& parameters;
};

void BM_PaintKeyboard88(benchmark::State& state)
{
    StartGui();
    Norvak::Resources::GetInstance()->SetResourcesFolder(NORVAK_GUI_RESOURCES_DIR);
    const std::string file = WriteGuiFile("bench_keyboard.xml",
        "<rootnode><components x='0' y='0' w='728' h='80'><keyboard title='kbd' param='0' x='0' y='0' w='728' h='80'"
        " img-path='bitmap/keys/1x/keyboard' midi-first='21' nb-keys='88'/></components></rootnode>");
    Norvak::test::FakeParameters parameters;
    SmartComponent root("Root");
    root.setSize(728, 80);
    FakeBuilder builder(&root, parameters);
    if (!builder.BuildUI(file, "", false)) {
        state.SkipWithError("the keyboard was not built");
        return;
    }
    // The keyboard starts at MIDI note 21 with parameter 0, so a note's parameter is the note less
    // 21: middle C, note 60, is parameter 39. The chord is set after the build, when the keys are
    // there to follow the change.
    for (const int note : {36, 40, 43, 48, 52, 55, 60, 64, 67, 72})
        parameters.model.Change(note - 21, 0.7f);
    PaintEachIteration(state, root);
}
BENCHMARK(BM_PaintKeyboard88)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// An oscilloscope whose clock stands still until the benchmark moves it. A tick then sees exactly
// the time that belongs to the samples pushed, however fast the loop runs.
class ClockedScope : public Norvak::JuceNorvakLib::Oscilloscope {
public:
    using Oscilloscope::Oscilloscope;
    int64_t now = 0;

protected:
    int64_t NowNanoseconds() const override { return now; }
};

void BM_OscilloscopeTick(benchmark::State& state)
{
    StartGui();
    Norvak::test::FakeParameters parameters;
    // Room for 65,536 samples, about 1.5 seconds at 44,100 Hz, against the 882 that each tick
    // pushes and drains.
    auto source = std::make_shared<Norvak::ScopeSource>(1 << 16, 44100.0f);
    const auto handle = Norvak::ScopeTapRegistry::Instance().Register(source);
    // Parameters carry raw bytes. Parameter 0 holds the handle under which the source was
    // registered, and parameter 1 the frequency as a four-byte float, in the order of the ids {0,
    // 1} given to the scope.
    parameters.model.data[0].resize(sizeof handle);
    std::memcpy(parameters.model.data[0].data(), &handle, sizeof handle);
    const float f = 440.0f;
    parameters.model.data[1].resize(4);
    std::memcpy(parameters.model.data[1].data(), &f, 4);
    ClockedScope scope("scope", &parameters, {0, 1});
    scope.setSize(static_cast<int>(state.range(0)), 200);
    scope.UpdateAfterChildrenLoading();
    // Both parameters were filled before the scope existed, so it is told to read each of them
    // once before the first tick.
    scope.UpdateViewFromModel(0);
    scope.UpdateViewFromModel(1);
    // 20 ms at 44,100 Hz is 882 samples.
    std::vector<float> block(882);
    int64_t i = 0;
    for (auto _ : state) {
        // The sample counter runs on from block to block. A block holds 8.8 periods of the sine,
        // so starting again at 0 each time would put a jump in the wave at every block. Making the
        // sine and pushing it are part of the measured time.
        for (auto& v : block)
            v = 0.8f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i++) / 44100.0));
        source->Push(block.data(), block.size());
        // 20 ms in nanoseconds, the length of the block just pushed; the timer callback is then
        // called directly instead of waiting for the timer.
        scope.now += 20'000'000;
        scope.timerCallback();
    }
    // The timer is stopped before the handle is unregistered, so no later tick looks for a source
    // that is gone.
    scope.stopTimer();
    Norvak::ScopeTapRegistry::Instance().Unregister(handle);
}
BENCHMARK(BM_OscilloscopeTick)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The glowing scope's trace over 1,000 x 200 pixels: the bands the OpenGL pass
// rebuilds each frame, and the software drawing of them at 1x and 2x (the picture
// without OpenGL).
std::vector<float> ScopeSine(size_t width)
{
    // One period of a sine over the whole width, at 0.8 of the range. With a width of 1000 the
    // peak of 0.8 is at j = 250 and the trough of -0.8 at j = 750.
    std::vector<float> values(width);
    for (size_t j = 0; j < width; ++j)
        values[j] = 0.8f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * static_cast<double>(j) / static_cast<double>(width)));
    return values;
}

void BM_GlowingTraceBands(benchmark::State& state)
{
    // One value for each of the 1000 pixels. No component is created, since TraceBands is a static
    // function that works on the values alone.
    const std::vector<float> values = ScopeSine(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(Norvak::JuceNorvakLib::OpenGLOscilloscope::TraceBands(values, 1000, 200, 1.0f, 3.4f));
}
BENCHMARK(BM_GlowingTraceBands)->Unit(benchmark::kMicrosecond);

void BM_PaintGlowingTrace(benchmark::State& state)
{
    StartGui();
    Norvak::test::FakeParameters parameters;
    // Four zero bytes, a frequency of 0. No source is registered here: the trace to paint is put
    // straight into display, one value per pixel of width.
    parameters.model.data[1].resize(4);
    Norvak::JuceNorvakLib::OpenGLOscilloscope scope("scope", &parameters, {0, 1});
    scope.setSize(1000, 200);
    scope.display = ScopeSine(1000);
    PaintEachIteration(state, scope);
}
BENCHMARK(BM_PaintGlowingTrace)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CableTick16(benchmark::State& state)
{
    StartGui();
    // Declared before the ropes, so it outlives them; all 16 are created with this one object.
    Norvak::JuceNorvakLib::CablePhysics physics;
    std::vector<std::unique_ptr<Norvak::JuceNorvakLib::CableRope>> ropes;
    // The ropes all differ: rope 0 gets 0 and 400 as its horizontal positions, rope 15 gets 300
    // and 175.
    for (int i = 0; i < 16; ++i)
        ropes.push_back(std::make_unique<Norvak::JuceNorvakLib::CableRope>("cable", physics, 20.0 * i, 0.0, 400.0 - 15.0 * i, 50.0));
    int now = 0;
    // A first step at time 0 gives each rope its starting point, so the first timed step covers 25
    // ms like the ones after it.
    for (auto& rope : ropes)
        rope->Step(now);
    for (auto _ : state) {
        now += 25;
        // The pointer moves 5 units a tick and starts again after 80 ticks: at 25 ms it is at 5,
        // at 2000 ms back at 0.
        physics.pointerX = (now / 5) % 400;
        physics.pointerY = 60;
        for (auto& rope : ropes) {
            rope->Step(now);
            // The path is rebuilt only when the points have moved, so ropes that have come to rest
            // cost just their step.
            if (rope->style.HasMoved(rope->points))
                rope->style.RebuildPath(rope->points);
        }
    }
}
BENCHMARK(BM_CableTick16)->Unit(benchmark::kMicrosecond);

// One timer tick of a patch bay with 16 patched inputs, on screen (its cables are
// stepped only while it shows).
void BM_CableManagerTick16(benchmark::State& state)
{
    StartGui();
    Norvak::test::FakeParameters parameters;
    std::string xml = "<rootnode><components x='0' y='0' w='600' h='400'><cablemanager title='bay' x='0' y='0' w='600' h='400'"
                      " nb-inputs='16' nb-outputs='17' none-index='0'>";
    // Index 0 is "none", which matches none-index in the description, and out1 to out16 follow,
    // which makes the 17 outputs.
    std::vector<std::string> targets{"none"};
    for (int i = 1; i <= 16; ++i)
        targets.push_back("out" + std::to_string(i));
    for (int i = 1; i <= 16; ++i) {
        // A value is the chosen item's index divided by 16, the last index. Input 1 has 16 / 16
        // and so chooses index 16, "out16"; input 16 has 1 / 16 and chooses "out1". No input is
        // left on "none", so there are 16 cables, and they cross.
        parameters.model.items[i] = 17;
        parameters.model.texts[i] = targets;
        parameters.model.values[i] = static_cast<float>(17 - i) / 16.0f;
        xml += "<multiple_params param='" + std::to_string(i) + "'/><cableinput title='bay In " + std::to_string(i) + "' param='" + std::to_string(i) + "' x='10' y='" + std::to_string(20 * i) + "' w='12' h='12'/>";
    }
    // Outputs count from 1 and targets from 0, hence j - 1: output 1 is "none" and output 17 is
    // "out16".
    for (int j = 1; j <= 17; ++j)
        xml += "<cableoutput title='bay Out " + std::to_string(j) + "' out-target='" + targets[static_cast<size_t>(j - 1)] + "' x='560' y='" + std::to_string(20 * j) + "' w='12' h='12' cable-color='0xFF40A0D0'/>";
    xml += "</cablemanager></components></rootnode>";
    const std::string file = WriteGuiFile("bench_cables.xml", xml);
    SmartComponent root("Root");
    root.setSize(600, 400);
    FakeBuilder builder(&root, parameters);
    if (!builder.BuildUI(file, "", false)) {
        state.SkipWithError("the patch bay was not built");
        return;
    }
    auto* bay = dynamic_cast<Norvak::JuceNorvakLib::CableManager*>(builder.GetComponent("bay"));
    // Xlib's default handler ends the process on an X error. This one ignores errors, and it is
    // set for the whole process before the window is opened.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root.addToDesktop(0);
    root.setVisible(true);
    // isShowing needs a visible chain of parents up to a real window, which is why the root goes
    // on the desktop first. Without it the ticks would skip the cables and measure nothing.
    if (!bay || !bay->isShowing()) {
        state.SkipWithError("the patch bay is not on screen (no display?)");
        return;
    }
    // The bay's own timer is stopped, so the cables move only by the ticks made here, with this
    // clock.
    bay->stopTimer();
    int now = 0;
    // The first tick sets the starting time, with the pointer outside the bay.
    bay->Tick(now, {-40, -40}, false);
    for (auto _ : state) {
        now += 25;
        // The pointer crosses the bay at half its height, 5 pixels a tick, and starts again after
        // 120 ticks.
        bay->Tick(now, {(now / 5) % 600, 200}, false);
    }
    root.removeFromDesktop();
}
BENCHMARK(BM_CableManagerTick16)->Unit(benchmark::kMicrosecond);

} // namespace
