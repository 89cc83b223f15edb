// The exported entry points of the plug-in module: the factory and the Linux
// module entry and exit, which a host calls around its use of the module.
#include "vst3/PluginFactory.h"

#include <atomic>

namespace {
std::atomic<int> gModuleUsers{0};
}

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
    if (gModuleUsers.load() > 0)
        gModuleUsers.fetch_sub(1);
    return true;
}

__attribute__((visibility("default"))) bool InitDll() { return true; }
__attribute__((visibility("default"))) bool ExitDll() { return true; }

} // extern "C"
