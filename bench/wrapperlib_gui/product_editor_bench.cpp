// ambrel's own editor in a host: opening it (createView, which builds the
// description, to the first frame on the screen) with the memory the open editor
// holds and the process's whole resident memory while it is open, the first open
// of a process (in a new process each, with OpenGL and in software), what an idle
// open editor costs the host against a closed one, building the description
// alone, and painting the whole editor at 1x and 2x in software; beside them what
// the framework's own OpenGL surface and window cost on the same display.
// Needs a display (run under xvfb-run).
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "editor/ControllerEditor.h"
#include "editor/EditorOpenGL.h"
#include "editor/GuiSession.h"
#include "editor/JucedBaseView.h"
#include "editor/JucedViewComp.h"
#include "editor/ViewRunLoop.h"
#include "tests/support/Vst3TestHost.h"
#include "vst3/BaseController.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <juce_opengl/juce_opengl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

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
    // Opens the view to its first frame; `created` (when given) is set to the time
    // createView returned.
    JucedBaseView* Open(BaseController& controller, std::chrono::steady_clock::time_point* created = nullptr)
    {
        auto* view = static_cast<JucedBaseView*>(controller.createView("editor"));
        if (created) *created = std::chrono::steady_clock::now();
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

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first open of a process runs in a process of its own, started again from
// this program: it opens once, writes its milliseconds and the resident KiB the
// open added to the file NORVAK_BENCH_FIRST_OPEN names; NORVAK_BENCH_FIRST_OPEN_GL
// at 1 paints with OpenGL, at 0 in software, at "auto" as the editor chooses by
// default (OpenGL where the renderer is accelerated). At "bare" it opens a bare
// OpenGL surface of the framework instead of the editor (what the display's
// OpenGL costs by itself).
constexpr const char* kFirstOpenOut = "NORVAK_BENCH_FIRST_OPEN";
constexpr const char* kFirstOpenGl = "NORVAK_BENCH_FIRST_OPEN_GL";
constexpr const char* kFirstOpenChild = "BM_ProductEditorFirstOpenInChild";
constexpr const char* kBare = "bare";
constexpr const char* kAuto = "auto";

// A component that only clears its OpenGL surface, in the host's window.
class BareSurface : public juce::Component, private juce::OpenGLRenderer {
public:
    explicit BareSurface(::Window parent)
    {
        setOpaque(true);
        setBounds(0, 0, 960, 600);
        addToDesktop(0, reinterpret_cast<void*>(parent));
        setVisible(true);
        context.setRenderer(this);
        context.setComponentPaintingEnabled(false);
        context.attachTo(*this);
    }
    ~BareSurface() override { context.detach(); }
    std::atomic<int> frames{0};

private:
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override
    {
        juce::gl::glClearColor(0, 0, 0, 1);
        juce::gl::glClear(juce::gl::GL_COLOR_BUFFER_BIT);
        ++frames;
    }
    void openGLContextClosing() override {}
    juce::OpenGLContext context;
};

void BareOpenInChild(Host& host, double& ms, long& openKiB)
{
    GuiSessionUse gui;
    ViewRunLoop events(nullptr);
    events.Connect(&host.loop);
    const long before = ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    BareSurface surface(host.parent);
    if (host.loop.RunUntil([&] { return surface.frames.load() > 0; }, 10000)) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        openKiB = ResidentKiB() - before;
    }
}

void FirstOpenInChild(benchmark::State& state)
{
    const char* gl = std::getenv(kFirstOpenGl);
    const bool bare = gl && std::string(gl) == kBare;
    const std::string mode = gl ? gl : kAuto;
    JucedViewComp::SetOpenGLUse(mode == kAuto ? JucedViewComp::OpenGLUse::WhenAccelerated
            : mode == "0"                     ? JucedViewComp::OpenGLUse::Off
                                              : JucedViewComp::OpenGLUse::On);
    Host host;
    double ms = -1, createMs = -1, cpuMs = -1;
    long openKiB = 0;
    for (auto _ : state) {
        if (!host.Ok()) continue;
        if (bare) {
            BareOpenInChild(host, ms, openKiB);
            continue;
        }
        BaseController* controller = host.NewController();
        const long before = ResidentKiB();
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point created;
        JucedBaseView* view = host.Open(*controller, &created);
        const auto end = std::chrono::steady_clock::now();
        if (view && view->IsGuiLoaded()) {
            ms = std::chrono::duration<double, std::milli>(end - start).count();
            createMs = std::chrono::duration<double, std::milli>(created - start).count();
            cpuMs = 1000.0 * (CpuSeconds() - cpu);
            openKiB = ResidentKiB() - before;
        }
        if (view) Host::Close(view);
        Host::Release(controller);
    }
    std::ofstream(std::getenv(kFirstOpenOut)) << ms << ' ' << openKiB << ' ' << createMs << ' ' << cpuMs << '\n';
}
const bool firstOpenChildRegistered = std::getenv(kFirstOpenOut) &&
    benchmark::RegisterBenchmark(kFirstOpenChild, FirstOpenInChild)->Iterations(1) != nullptr;

struct FirstOpen {
    double ms = -1;
    long openKiB = 0;
    // Of `ms`: until createView returned (the description built); the processor
    // time the process used (all threads).
    double createMs = -1;
    double cpuMs = -1;
};

// Runs this program again for one first open.
FirstOpen FirstOpenInNewProcess(const std::string& mode)
{
    FirstOpen result;
    const fs::path out = fs::temp_directory_path() / ("norvak-bench-first-open-" + std::to_string(::getpid()));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kFirstOpenOut) + "=" + out.string());
    env.push_back(std::string(kFirstOpenGl) + "=" + mode);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--benchmark_filter=^") + kFirstOpenChild + "/";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream(out) >> result.ms >> result.openKiB >> result.createMs >> result.cpuMs;
    std::error_code ignored;
    fs::remove(out, ignored);
    return result;
}

// The first open of a process as the editor chooses its paint by default (its
// time, the part of it until createView returned, and the processor time it
// took: on a loaded machine the rest is waiting for a core), and the time and
// resident memory the first open adds with OpenGL and in
// software; beside them what a bare OpenGL surface of the framework costs on the
// same display, first in its process (the part of the OpenGL figures that is the
// display's driver).
void BM_ProductEditorFirstOpen(benchmark::State& state)
{
    for (auto _ : state) {
        const FirstOpen chosen = FirstOpenInNewProcess(kAuto);
        const FirstOpen gl = FirstOpenInNewProcess("1");
        const FirstOpen software = FirstOpenInNewProcess("0");
        const FirstOpen bare = FirstOpenInNewProcess(kBare);
        if (chosen.ms < 0 || gl.ms < 0 || software.ms < 0) {
            state.SkipWithError("the editor did not open");
            break;
        }
        state.SetIterationTime(chosen.ms / 1000.0);
        state.counters["open_KiB"] = static_cast<double>(chosen.openKiB);
        state.counters["create_view_ms"] = chosen.createMs;
        state.counters["open_cpu_ms"] = chosen.cpuMs;
        state.counters["openGL_ms"] = gl.ms;
        state.counters["software_ms"] = software.ms;
        state.counters["openGL_open_KiB"] = static_cast<double>(gl.openKiB);
        state.counters["software_open_KiB"] = static_cast<double>(software.openKiB);
        state.counters["openGL_extra_KiB"] = static_cast<double>(gl.openKiB - software.openKiB);
        state.counters["bare_openGL_ms"] = bare.ms;
        state.counters["bare_openGL_KiB"] = static_cast<double>(bare.openKiB);
    }
}
BENCHMARK(BM_ProductEditorFirstOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// How often the process's threads went to sleep and were woken so far (each
// thread's voluntary context switches).
long WakeUps()
{
    long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        constexpr std::string_view kKey = "voluntary_ctxt_switches:";
        while (std::getline(status, line))
            if (line.compare(0, kKey.size(), kKey) == 0) total += std::atol(line.c_str() + kKey.size());
    }
    return total;
}

struct Usage {
    double percentOfCore = 0;
    double wakeUpsPerSecond = 0;
    // The host loop's calls into the plug-in: its timers (ours: the controller's
    // tick) and its descriptors (the framework's: the display and its own timer
    // thread's wake-ups).
    double timerCallsPerSecond = 0;
    double fdCallsPerSecond = 0;
};

// The share of a core the process uses (all its threads) while the host's run
// loop runs for `ms` milliseconds, and how often its threads wake. The loop sleeps
// until a descriptor or timer wants it, as a host's does (the tests' Run wakes
// every 10 ms to check its end).
Usage Measure(vst3_test::RunLoop& loop, int ms)
{
    const double cpu = CpuSeconds();
    const long wakeUps = WakeUps();
    const size_t timerCalls = loop.TimerCalls(), fdCalls = loop.FdCalls();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    for (auto now = start; now < end; now = std::chrono::steady_clock::now())
        loop.RunOnce(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {100.0 * (CpuSeconds() - cpu) / wall, static_cast<double>(WakeUps() - wakeUps) / wall,
        static_cast<double>(loop.TimerCalls() - timerCalls) / wall, static_cast<double>(loop.FdCalls() - fdCalls) / wall};
}

void SetUsageCounters(benchmark::State& state, const Usage& open, const Usage& closed)
{
    state.counters["open_pct_core"] = open.percentOfCore;
    state.counters["closed_pct_core"] = closed.percentOfCore;
    state.counters["idle_cost_pct_core"] = open.percentOfCore - closed.percentOfCore;
    state.counters["open_wakeups_per_s"] = open.wakeUpsPerSecond;
    state.counters["closed_wakeups_per_s"] = closed.wakeUpsPerSecond;
    state.counters["open_timer_calls_per_s"] = open.timerCallsPerSecond;
    state.counters["open_fd_calls_per_s"] = open.fdCallsPerSecond;
    state.counters["closed_timer_calls_per_s"] = closed.timerCallsPerSecond;
}

// The framework's own empty window, the editor's size, on the host's window, measured
// idle; the caller drives the framework's descriptors from the host's run loop, as
// the editor's are.
Usage MeasureFrameworkWindow(Host& host, int settleMs, int measureMs)
{
    juce::Component window;
    window.setOpaque(true);
    window.setBounds(0, 0, 960, 600);
    window.addToDesktop(0, reinterpret_cast<void*>(host.parent));
    window.setVisible(true);
    host.loop.Run(settleMs);
    return Measure(host.loop, measureMs);
}

// How long an idle measure runs: 3 s, or the milliseconds NORVAK_BENCH_IDLE_MS
// gives (room for a profiler to attach).
int IdleMeasureMs()
{
    const char* ms = std::getenv("NORVAK_BENCH_IDLE_MS");
    const int value = ms ? std::atoi(ms) : 0;
    return value > 0 ? value : 3000;
}

// What an open editor that nothing changes costs the host, against the same
// host with the editor closed: the process's processor time over the idle measure of the
// host's run loop, with OpenGL (1, accelerated or not) or in software (0). In the
// same run the framework's own empty window is measured the same way first:
// "over_framework_pct_core" is what the editor costs beyond it.
void BM_ProductEditorIdle(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    JucedViewComp::SetOpenGLUse(state.range(0) != 0 ? JucedViewComp::OpenGLUse::On : JucedViewComp::OpenGLUse::Off);
    constexpr int kSettleMs = 1000;
    const int measureMs = IdleMeasureMs();
    for (auto _ : state) {
        Usage framework;
        {
            GuiSessionUse gui;
            ViewRunLoop events(nullptr);
            events.Connect(&host.loop);
            framework = MeasureFrameworkWindow(host, kSettleMs, measureMs);
        }
        BaseController* controller = host.NewController();
        JucedBaseView* view = host.Open(*controller);
        if (!view || !view->IsGuiLoaded()) {
            state.SkipWithError("the editor did not open");
            if (view) Host::Close(view);
            Host::Release(controller);
            break;
        }
        host.loop.Run(kSettleMs);
        // Frames asked for and drawn by the OpenGL surface while idle.
        EditorOpenGL* gl = view->GetRoot() ? view->GetRoot()->GetOpenGL() : nullptr;
        const int requested = gl ? gl->FramesRequested() : 0, drawn = gl ? gl->FramesDrawn() : 0;
        const Usage open = Measure(host.loop, measureMs);
        if (gl) {
            state.counters["frames_requested"] = gl->FramesRequested() - requested;
            state.counters["frames_drawn"] = gl->FramesDrawn() - drawn;
        }
        Host::Close(view);
        host.loop.Run(kSettleMs);
        const Usage closed = Measure(host.loop, measureMs);
        Host::Release(controller);
        state.SetIterationTime(measureMs / 1000.0);
        SetUsageCounters(state, open, closed);
        state.counters["framework_window_pct_core"] = framework.percentOfCore;
        state.counters["over_framework_pct_core"] = open.percentOfCore - framework.percentOfCore;
        state.counters["framework_wakeups_per_s"] = framework.wakeUpsPerSecond;
        state.counters["framework_fd_calls_per_s"] = framework.fdCallsPerSecond;
    }
    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::WhenAccelerated);
}
BENCHMARK(BM_ProductEditorIdle)->ArgName("gl")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// What the framework's own window costs the host while idle, against no window:
// an empty component on the host's window, the framework's descriptors driven by
// the host's run loop as the editor's are, measured as BM_ProductEditorIdle
// measures the editor (the part of the editor's idle cost that is the framework's).
void BM_FrameworkWindowIdle(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    constexpr int kSettleMs = 1000;
    const int measureMs = IdleMeasureMs();
    GuiSessionUse gui;
    ViewRunLoop events(nullptr);
    events.Connect(&host.loop);
    for (auto _ : state) {
        const Usage open = MeasureFrameworkWindow(host, kSettleMs, measureMs);
        host.loop.Run(kSettleMs);
        const Usage closed = Measure(host.loop, measureMs);
        state.SetIterationTime(measureMs / 1000.0);
        SetUsageCounters(state, open, closed);
    }
}
BENCHMARK(BM_FrameworkWindowIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Later opens (the average of 5 after one open), as the editor chooses its paint.
void BM_ProductEditorOpen(benchmark::State& state)
{
    Host host;
    if (!host.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    long openKiB = 0, residentKiB = 0;
    {
        BaseController* controller = host.NewController();
        if (JucedBaseView* view = host.Open(*controller)) Host::Close(view);
        Host::Release(controller);
    }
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
    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::Off);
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
    JucedViewComp::SetOpenGLUse(JucedViewComp::OpenGLUse::WhenAccelerated);
}
BENCHMARK(BM_ProductPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

#endif
