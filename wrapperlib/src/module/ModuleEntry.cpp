// The exported entry points of the plug-in module: the factory, the Linux module
// entry and exit, which a host calls around its use of the module, and the VST2 entry.
//
// The module fills process-wide tables as its instances start (the description's
// parameter and processor tables, the resource folders, the log engine). When the
// host is done with the module (the last ModuleExit, or the unload of a module that
// a VST2 host opened without ModuleEntry) and no instance is alive, they are freed,
// so that the module can be loaded again in the same process and leaks nothing.
#include "Log.h"
#include "MultiThreadLoader.h"
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "vst2/Vst2Effect.h"
#include "vst3/BaseProcessor.h"
#include "vst3/LogConfiguration.h"
#include "vst3/MessageThread.h"
#include "vst3/PluginFactory.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> gModuleUsers{0};

// Frees the tables when no processor or controller of this module is alive;
// otherwise (a host that unloads with instances still open) keeps them.
void ReleaseModuleTables()
{
    using namespace Norvak;
    using namespace Norvak::WrapperLib;
    if (BaseProcessor::LiveInstances() > 0 || MessageThread::Instance().Users() > 0)
        return;
    if (!MultiThreadLoader::Forget())
        return;
    InstrumentParamDescArray::Kill();
    ProcessorDescriptors::Kill();
    Resources::Kill();
    if (CSingleton<CLog>::Exists()) {
        CLog::GetInstance()->Buffers().StopFlushThread();
        CLog::Flush();
        CSingleton<CLog>::Kill();
    }
    ForgetLogConfiguration();
}

// At process exit the static objects of every library are destroyed before any
// library's unload functions run, so the tables are left to the process's end
// there; an unload (dlclose) runs the function below before this module's own
// static objects go. The exit handler is registered at load, so exit() runs it
// before the unload functions and a dlclose only after them.
std::atomic<bool> gProcessExiting{false};
__attribute__((constructor)) void WatchProcessExit()
{
    std::atexit([] { gProcessExiting.store(true); });
}

__attribute__((destructor)) void ReleaseModuleTablesAtUnload()
{
    if (!gProcessExiting.load())
        ReleaseModuleTables();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return Norvak::WrapperLib::PluginFactory::Get();
}

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    gModuleUsers.fetch_add(1);
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    int users = gModuleUsers.load();
    while (users > 0 && !gModuleUsers.compare_exchange_weak(users, users - 1)) {
    }
    if (users == 1)
        ReleaseModuleTables();
    return true;
}

// The VST2 entry: the effect over this module's own component and controller; null
// for a host that reports interface version 0 or when the component cannot start.
__attribute__((visibility("default"))) Norvak::WrapperLib::vst2::Effect* VSTPluginMain(
    Norvak::WrapperLib::vst2::HostCallback host)
{
    return Norvak::WrapperLib::Vst2Effect::Create(host);
}

__attribute__((visibility("default"))) bool InitDll() { return true; }
__attribute__((visibility("default"))) bool ExitDll() { return true; }

} // extern "C"
