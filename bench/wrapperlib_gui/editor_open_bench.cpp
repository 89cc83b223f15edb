// Opening the editor of a 500-component GUI description in a host: createView
// (which builds the description) to the first frame on the screen, and the
// memory the open editor holds. Needs a display (run under xvfb-run); the host's
// parent window and run loop are those of the tests.
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "editor/ControllerEditor.h"
#include "editor/JucedBaseView.h"
#include "tests/support/Vst3TestHost.h"
#include "vst3/BaseController.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Norvak::WrapperLib;
namespace fs = std::filesystem;

// 500 components: 25 rows of 20 cells, each with a colour and a label.
std::string Document()
{
    // The grid just fits the 1000 by 750 area: cell 499 lies at x 950, y 720 and ends at 998 and
    // 748.
    std::string text = "<rootnode><components x=\"0\" y=\"0\" w=\"1000\" h=\"750\">\n";
    for (int i = 0; i < 500; ++i) {
        const int x = (i % 20) * 50, y = (i / 20) * 30;
        char colour[16];
        // The unsigned product wraps, and its low 24 bits give each cell a scattered but
        // repeatable colour: cell 1 gets 0xFF3779B1. The text takes ten characters and a
        // terminator, which fits the buffer.
        std::snprintf(colour, sizeof colour, "0xFF%06X", (i * 2654435761u) & 0xFFFFFF);
        text += "<label title=\"Cell " + std::to_string(i) + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
            "\" w=\"48\" h=\"28\" bg-color=\"" + colour + "\" text=\"" + std::to_string(i) + "\"/>\n";
    }
    return text + "</components></rootnode>\n";
}

// The second field of statm is the resident page count. With 4096-byte pages, 1000 pages give 4000
// KiB. If the file cannot be read the result is 0.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_EditorOpen500Components(benchmark::State& state)
{
    const char* display = std::getenv("DISPLAY");
    Display* x = display && *display ? XOpenDisplay(nullptr) : nullptr;
    if (!x) {
        state.SkipWithError("no display");
        return;
    }
    // Xlib's default handler ends the process on a protocol error. This one ignores such errors,
    // and it applies to the whole process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1000, 750, 0, 0, 0);
    XMapWindow(x, parent);
    // Waits until the server has handled the window's creation and mapping, so the parent exists
    // before a view attaches to it.
    XSync(x, False);
    const fs::path folder = fs::temp_directory_path() / ("norvak-bench-editor-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder / "ambrel.xml", fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the description is complete on
    // disk before any controller starts.
    std::ofstream(folder / "ambrel_gui.xml") << Document();
    Norvak::Resources::GetInstance()->SetResourcesFolder(folder.string());
    ControllerEditor::Install();
    vst3_test::RunLoop loop;
    vst3_test::PlugFrame frame(&loop);
    long openKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* controller = new BaseController("ambrel");
        controller->initialize(nullptr);
        // Taken after the controller is initialized, so neither the time nor the memory figure
        // includes its start-up.
        const long before = ResidentKiB();
        state.ResumeTiming();
        auto* view = static_cast<JucedBaseView*>(controller->createView("editor"));
        if (!view) {
            state.SkipWithError("no view");
            controller->terminate();
            controller->release();
            // Leaves the loop without returning, so the clean-up below still runs.
            break;
        }
        view->setFrame(&frame);
        view->attached(reinterpret_cast<void*>(parent), JucedBaseView::kPlatformType);
        // The wait is part of the measured time, because the opening ends with the first frame
        // shown and not when attached returns.
        loop.RunUntil([&] { return view->ShownCount() > 0; }, 10000);
        state.PauseTiming();
        // Read while the view is still open; later passes overwrite it, so the counter shows the
        // last one.
        openKiB = ResidentKiB() - before;
        view->removed();
        view->release();
        controller->terminate();
        controller->release();
        // Emptied only after the controller is gone, so the next pass starts from fresh tables as
        // the first did.
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
        state.ResumeTiming();
    }
    state.counters["open_KiB"] = static_cast<double>(openKiB);
    SetControllerEditorFactory(nullptr);
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_EditorOpen500Components)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
