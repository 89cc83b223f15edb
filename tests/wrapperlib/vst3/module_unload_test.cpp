// A host may unload the module while its process goes on (a plug-in scanner does so
// after every bundle): nothing of the module may keep running afterwards. Run in a
// child process, so that a fault ends the child and not the test program.
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kStillLoaded = 3;

// The child's run: load, start and stop a component, unload, then outlive the log's
// flush interval (200 ms) several times over.
[[noreturn]] void LoadUseAndUnload(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        ::_exit(2);
    auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    auto factoryOf = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle, "GetPluginFactory"));
    if (!entry || !exit || !factoryOf || !entry(handle))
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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        LoadUseAndUnload(bundle.ModulePath());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kStillLoaded)
        GTEST_SKIP() << "the module stays mapped after dlclose here: nothing to show";
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}
