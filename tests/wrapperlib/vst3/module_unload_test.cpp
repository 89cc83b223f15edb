// A host may unload the module while its process goes on (a plug-in scanner does so
// after every bundle): nothing of the module may keep running afterwards. Each case
// runs in a child process, so that a fault ends the child and not the test program.
// The child is this program started afresh: a bare fork of a test program whose
// earlier tests left threads running (the log's flush worker) inherits their
// objects without their threads, and its exit would join threads it never had.
#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"
#include "vst2/Vst2Abi.h"

#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fftw3.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace module_unload_test {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr char kChildRunVariable[] = "NORVAK_UNLOAD_CHILD_RUN";
constexpr char kChildModuleVariable[] = "NORVAK_UNLOAD_CHILD_MODULE";

// Starts this program again as a child that runs `run` on `module` (see the
// dispatch at the end of this file) and returns its wait status, or -1.
int RunChild(const std::string& run, const std::string& module)
{
    // Everything the child needs is made before the fork: after it, only exec.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "GTEST_TOTAL_SHARDS" && name != "GTEST_SHARD_INDEX" && name != kChildRunVariable &&
            name != kChildModuleVariable)
            env.push_back(entry);
    }
    env.push_back(std::string(kChildRunVariable) + "=" + run);
    env.push_back(std::string(kChildModuleVariable) + "=" + module);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=-*"; // the child's work is done before main; run no test
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

constexpr int kStillLoaded = 3;

// In a child: loads the module, enters it, starts and stops a component (which
// fills the module's tables) and returns the module's handle; ends the child with
// 2 when any of it fails.
void* LoadAndUseTheModule(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        ::_exit(2);
    auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
    auto factoryOf = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle, "GetPluginFactory"));
    if (!entry || !factoryOf || !entry(handle))
        ::_exit(2);
    IPluginFactory* factory = factoryOf();
    void* obj = nullptr;
    if (factory->createInstance("vroNVASIOsn2Proc", IComponent_iid, &obj) != kResultOk || !obj)
        ::_exit(2);
    auto* component = static_cast<IComponent*>(obj);
    component->initialize(nullptr);
    component->terminate();
    component->release();
    factory->release();
    return handle;
}

// The child's run: load and use the module, leave and unload it, then outlive the
// log's flush interval (200 ms) several times over.
[[noreturn]] void LoadUseAndUnload(const std::string& path)
{
    void* handle = LoadAndUseTheModule(path);
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    if (!exit)
        ::_exit(2);
    exit();
    ::dlclose(handle);
    if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
        ::_exit(kStillLoaded);
    ::usleep(1000 * 1000);
    ::_exit(0);
}

} // namespace

TEST(ModuleUnload, NothingRunsOnAfterTheModuleIsUnloaded)
{
    vst3_test::FixtureBundle bundle; // the module itself stays closed in this process
    const int status = RunChild("unload", bundle.ModulePath());
    ASSERT_NE(status, -1);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kStillLoaded)
        GTEST_SKIP() << "the module stays mapped after dlclose here: nothing to show";
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

namespace {

// The child's run for a host that ends its process with the module still loaded:
// load and use the module, then exit() with neither ModuleExit nor dlclose.
[[noreturn]] void LoadUseAndExit(const std::string& path)
{
    ::alarm(60); // a walk over a destroyed table may loop instead of faulting
    LoadAndUseTheModule(path);
    std::exit(0);
}

} // namespace

// At process exit every library's static objects go before any library's unload
// functions run: the module's release of its tables must not touch them then.
TEST(ModuleUnload, AProcessEndingWithTheModuleLoadedExitsCleanly)
{
    vst3_test::FixtureBundle bundle;
    const int status = RunChild("exit", bundle.ModulePath());
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

namespace {

namespace vst2 = Norvak::WrapperLib::vst2;

constexpr int kLoadFailed = 2;
constexpr int kSilent = 3;
constexpr int kHeapGrew = 4;
constexpr double kHeapSlack = 256 * 1024; // bytes two rounds may add (allocator noise)

float Peak(const std::vector<float>& v)
{
    float peak = 0.0f;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// Plays an A4 for 40 blocks on a component of the module's factory; the left
// channel's peak, or -1 when the component does not start.
float PlayA4(IPluginFactory& factory)
{
    void* obj = nullptr;
    float peak = -1.0f;
    if (factory.createInstance("vroNVASIOsn2Proc", IComponent_iid, &obj) != kResultOk || !obj)
        return peak;
    auto* component = static_cast<IComponent*>(obj);
    IAudioProcessor* processor = nullptr;
    component->queryInterface(IAudioProcessor_iid, reinterpret_cast<void**>(&processor));
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    if (processor && component->initialize(nullptr) == kResultOk && processor->setupProcessing(setup) == kResultOk &&
        component->setActive(true) == kResultOk) {
        processor->setProcessing(true);
        vst3_test::Block block(512);
        Event on{};
        on.type = Event::kNoteOnEvent;
        on.noteOn.pitch = 69;
        on.noteOn.velocity = 0.8f;
        block.events.addEvent(on);
        peak = 0.0f;
        for (int i = 0; i < 40; ++i) {
            processor->process(block.At(0, 512));
            block.events.Clear();
            peak = std::max(peak, Peak(block.left));
        }
        processor->setProcessing(false);
        component->setActive(false);
    }
    component->terminate();
    if (processor)
        processor->release();
    component->release();
    return peak;
}

// One host's whole use of the module as a VST3: entry, factory, a component that
// plays an A4 for 40 blocks, exit, unload. 0, or why not.
int PlayAsVst3(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return kLoadFailed;
    auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    auto factoryOf = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle, "GetPluginFactory"));
    if (!entry || !exit || !factoryOf || !entry(handle))
        return kLoadFailed;
    IPluginFactory* factory = factoryOf();
    const float peak = PlayA4(*factory);
    factory->release();
    exit();
    ::dlclose(handle);
    return peak > 1e-4f ? 0 : kSilent;
}

vst2::IntPtr Vst2Host(vst2::Effect*, int32_t opcode, int32_t, vst2::IntPtr, void*, float)
{
    return opcode == vst2::host::kVersion ? 2400 : 0;
}

// The same as a VST2 host: no module entry, the effect opened, resumed, played and
// closed, the module unloaded.
int PlayAsVst2(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto main = handle ? reinterpret_cast<vst2::Effect* (*)(vst2::HostCallback)>(::dlsym(handle, "VSTPluginMain")) : nullptr;
    vst2::Effect* e = main ? main(&Vst2Host) : nullptr;
    if (!e)
        return kLoadFailed;
    auto call = [e](int32_t opcode, vst2::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return e->dispatcher(e, opcode, 0, value, ptr, opt);
    };
    call(vst2::request::kOpen);
    call(vst2::request::kSetSampleRate, 0, nullptr, 48000.0f);
    call(vst2::request::kSetBlockSize, 512);
    call(vst2::request::kMainsChanged, 1);
    vst2::MidiEvent on{};
    on.type = vst2::kMidiEventType;
    on.byteSize = sizeof on;
    on.midiData[0] = 0x90;
    on.midiData[1] = 69;
    on.midiData[2] = 100;
    std::vector<unsigned char> storage(sizeof(vst2::Events) + sizeof(void*), 0);
    auto* list = reinterpret_cast<vst2::Events*>(storage.data());
    list->numEvents = 1;
    list->events[0] = reinterpret_cast<vst2::Event*>(&on);
    call(vst2::request::kProcessEvents, 0, list);
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    float peak = 0.0f;
    for (int i = 0; i < 40; ++i) {
        e->processReplacing(e, nullptr, channels, 512);
        peak = std::max(peak, Peak(left));
    }
    call(vst2::request::kMainsChanged, 0);
    call(vst2::request::kClose);
    ::dlclose(handle);
    return peak > 1e-4f ? 0 : kSilent;
}

// The child's run: three rounds of loading, playing and unloading the module as a
// VST3 and as a VST2. The heap in use after the first round is the mark: rounds two
// and three must not add to it (what the module made is freed when it goes). The
// heap in use counts the allocator's arenas and the large blocks it maps alone.
[[noreturn]] void PlayRounds(const std::string& path)
{
    std::vector<size_t> inUse;
    for (int round = 0; round < 3; ++round) {
        for (int result : {PlayAsVst3(path), PlayAsVst2(path)})
            if (result != 0)
                ::_exit(result);
        const struct mallinfo2 heap = ::mallinfo2();
        inUse.push_back(heap.uordblks + heap.hblkhd);
    }
    const double grown = static_cast<double>(inUse[2]) - static_cast<double>(inUse[0]);
    std::fprintf(stderr, "heap in use after each round: %zu %zu %zu\n", inUse[0], inUse[1], inUse[2]);
    ::_exit(grown < kHeapSlack ? 0 : kHeapGrew);
}

} // namespace

// The product bundle, copied, so that the copy the test program keeps mapped stays
// out of the child's rounds.
TEST(ModuleUnload, TheBundleLoadsPlaysAndUnloadsAgainAndLeavesNothing)
{
#if !defined(AMBREL_BUNDLE)
    GTEST_SKIP() << "the product bundle is not built";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps the heap figures this measures";
#endif
    Norvak::test::TempDir dir;
    const std::string bundle = dir / "ambrel.vst3";
    std::filesystem::copy(AMBREL_BUNDLE, bundle, std::filesystem::copy_options::recursive);
    const int status = RunChild("rounds", bundle + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), kLoadFailed) << "a round could not load the module";
    EXPECT_NE(WEXITSTATUS(status), kSilent) << "a round played nothing";
    EXPECT_NE(WEXITSTATUS(status), kHeapGrew) << "each round left memory behind";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

constexpr int kPlanFailed = 5;

// The child's run for a host that transforms with FFTW itself: FFTW loaded by the
// host, the module played as a VST3, left and unloaded, then the host plans and
// runs a transform of its own.
[[noreturn]] void PlanAfterTheModuleWent(const std::string& path)
{
    ::alarm(60);
    void* fftw = ::dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    auto plan = fftw ? reinterpret_cast<decltype(&fftwf_plan_dft_1d)>(::dlsym(fftw, "fftwf_plan_dft_1d")) : nullptr;
    auto execute = fftw ? reinterpret_cast<decltype(&fftwf_execute)>(::dlsym(fftw, "fftwf_execute")) : nullptr;
    auto destroy = fftw ? reinterpret_cast<decltype(&fftwf_destroy_plan)>(::dlsym(fftw, "fftwf_destroy_plan")) : nullptr;
    if (!plan || !execute || !destroy)
        ::_exit(kLoadFailed);
    if (const int played = PlayAsVst3(path); played != 0)
        ::_exit(played);
    fftwf_complex data[64] = {};
    data[0][0] = 1.0f;
    fftwf_plan transform = plan(64, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    if (!transform)
        ::_exit(kPlanFailed);
    execute(transform);
    destroy(transform);
    ::_exit(data[63][0] == 1.0f ? 0 : kPlanFailed);
}

} // namespace

// The module's processor makes FFTW's planner safe for threads, which hooks the
// planner to FFTW's threads library: a host that uses FFTW itself still plans once
// the module that brought that library in is gone.
TEST(ModuleUnload, AHostThatUsesFftwItselfPlansAfterTheModuleIsUnloaded)
{
#if !defined(AMBREL_BUNDLE)
    GTEST_SKIP() << "the product bundle is not built";
#else
    const int status = RunChild("fftw", std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so");
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), kLoadFailed) << "the child could not load FFTW or the module";
    EXPECT_NE(WEXITSTATUS(status), kPlanFailed) << "the host's own transform failed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

// A host that keeps the module in a global object and lets the process's exit end
// it: the object's destructor leaves the module and unloads it. It is made before
// the module is loaded, so it dies after every static object the module made.
struct HeldModule {
    void* handle = nullptr;
    ~HeldModule()
    {
        if (!handle)
            return;
        if (auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit")))
            exit();
        ::dlclose(handle);
    }
};

// The child's run: load the module into the global, play on it, return from main.
[[noreturn]] void LoadPlayAndLeaveToTheGlobal(const std::string& path)
{
    ::alarm(60); // a walk over a destroyed table may loop instead of faulting
    static HeldModule held;
    held.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = held.handle ? reinterpret_cast<bool (*)(void*)>(::dlsym(held.handle, "ModuleEntry")) : nullptr;
    auto factoryOf = held.handle ? reinterpret_cast<IPluginFactory* (*)()>(::dlsym(held.handle, "GetPluginFactory")) : nullptr;
    if (!entry || !factoryOf || !entry(held.handle))
        ::_exit(kLoadFailed);
    IPluginFactory* factory = factoryOf();
    const float peak = PlayA4(*factory);
    factory->release();
    if (peak < 0.0f)
        ::_exit(kLoadFailed);
    std::exit(0); // what returning from main does
}

} // namespace

// The module's exit called from a host's global destructor, after exit() has
// destroyed the module's own static objects: it ends the process cleanly.
TEST(ModuleUnload, AModuleLeftInAHostsGlobalEndsWithTheProcess)
{
    vst3_test::FixtureBundle bundle;
    const int status = RunChild("global", bundle.ModulePath());
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), kLoadFailed) << "the child could not load and play the module";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// In a child started by RunChild: do its run before any test's set-up, then end.
[[maybe_unused]] const bool kChildRan = [] {
    const char* run = std::getenv(kChildRunVariable);
    const char* module = std::getenv(kChildModuleVariable);
    if (!run || !module)
        return false;
    if (std::strcmp(run, "unload") == 0)
        LoadUseAndUnload(module);
    if (std::strcmp(run, "exit") == 0)
        LoadUseAndExit(module);
    if (std::strcmp(run, "rounds") == 0)
        PlayRounds(module);
    if (std::strcmp(run, "fftw") == 0)
        PlanAfterTheModuleWent(module);
    if (std::strcmp(run, "global") == 0)
        LoadPlayAndLeaveToTheGlobal(module);
    ::_exit(126);
}();

} // namespace

} // namespace module_unload_test
