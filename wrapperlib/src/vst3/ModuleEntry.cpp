// The exported entry points of the plug-in module: the factory, the Linux module
// entry and exit, which a host calls around its use of the module, and the VST2 entry.
#include "vst3/PluginFactory.h"
#include "vst3/Vst2Effect.h"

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
