// ambrel's own editor in a host: opening it (createView, which builds the
// description, to the first frame on the screen) with the memory the open editor
// holds and the process's whole resident memory while it is open, building the
// description alone, and painting the whole editor at 1x and 2x in software.
// Needs a display (run under xvfb-run).
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "tests/support/Vst3TestHost.h"
#include "vst3/BaseController.h"
#include "vst3/editor/ControllerEditor.h"
#include "vst3/editor/JucedBaseView.h"
#include "vst3/editor/JucedViewComp.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#ifdef NORVAK_GUI_RESOURCES_DIR

namespace {

using namespace Norvak::WrapperLib;
namespace fs = std::filesystem;

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The host's side: a display, a mapped parent window, the run loop and the frame,
// and the product's resources in a scratch folder.
class Host {
public:
    Host()
    {
        const char* name = std::getenv("DISPLAY");
        display = name && *name ? XOpenDisplay(nullptr) : nullptr;
        if (!display) return;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 960, 600, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
        root = fs::temp_directory_path() / ("norvak-bench-product-" + std::to_string(::getpid()));
        fs::create_directories(root);
        ControllerEditor::Install();
    }
    ~Host()
    {
        if (!display) return;
        SetControllerEditorFactory(nullptr);
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    bool Ok() const { return display != nullptr; }

    // A folder of its own for each controller: a description path is read once per
    // process.
    BaseController* NewController()
    {
        static int runs = 0;
        const fs::path folder = root / std::to_string(runs++);
        fs::copy(NORVAK_GUI_RESOURCES_DIR, folder, fs::copy_options::recursive);
        fs::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder / "ambrel.xml", fs::copy_options::overwrite_existing);
        Norvak::Resources::GetInstance()->SetResourcesFolder(folder.string());
        auto* controller = new BaseController("ambrel");
        controller->initialize(nullptr);
        return controller;
    }
    static void Release(BaseController* controller)
    {
        controller->terminate();
        controller->release();
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
    }
    JucedBaseView* Open(BaseController& controller)
    {
        auto* view = static_cast<JucedBaseView*>(controller.createView("editor"));
        if (!view) return nullptr;
        view->setFrame(&frame);
        view->attached(reinterpret_cast<void*>(parent), JucedBaseView::kPlatformType);
        loop.RunUntil([&] { return view->ShownCount() > 0; }, 10000);
        return view;
    }
    static void Close(JucedBaseView* view)
    {
        view->removed();
        view->release();
    }

    Display* display = nullptr;
    ::Window parent = 0;
    fs::path root;
    vst3_test::RunLoop loop;
    vst3_test::PlugFrame frame{&loop};
};

void BM_ProductEditorOpen(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    long openKiB = 0, residentKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BaseController* controller = host.NewController();
        const long before = ResidentKiB();
        state.ResumeTiming();
        JucedBaseView* view = host.Open(*controller);
        state.PauseTiming();
        if (!view || !view->IsGuiLoaded()) {
            state.SkipWithError("the editor did not open");
            if (view) Host::Close(view);
            Host::Release(controller);
            break;
        }
        residentKiB = ResidentKiB();
        openKiB = residentKiB - before;
        Host::Close(view);
        Host::Release(controller);
        state.ResumeTiming();
    }
    state.counters["open_KiB"] = static_cast<double>(openKiB);
    state.counters["resident_KiB"] = static_cast<double>(residentKiB);
}
BENCHMARK(BM_ProductEditorOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// The description read and built into a new root (the editor's rebuild).
void BM_ProductBuildUI(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    BaseController* controller = host.NewController();
    JucedBaseView* view = host.Open(*controller);
    auto* editor = static_cast<ControllerEditor*>(controller->Editor());
    for (auto _ : state)
        if (!editor->LoadGuiDescription()) {
            state.SkipWithError("the description did not build");
            break;
        }
    if (view) Host::Close(view);
    Host::Release(controller);
}
BENCHMARK(BM_ProductBuildUI)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole editor painted in software at the given scale (1 or 2).
void BM_ProductPaint(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    JucedViewComp::SetOpenGLAllowed(false);
    BaseController* controller = host.NewController();
    JucedBaseView* view = host.Open(*controller);
    const float scale = static_cast<float>(state.range(0));
    if (view) {
        auto& component = view->GetViewComponent();
        for (auto _ : state)
            benchmark::DoNotOptimize(component.createComponentSnapshot(component.getLocalBounds(), true, scale));
        Host::Close(view);
    } else {
        state.SkipWithError("the editor did not open");
    }
    Host::Release(controller);
    JucedViewComp::SetOpenGLAllowed(true);
}
BENCHMARK(BM_ProductPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

#endif
