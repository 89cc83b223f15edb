/*
 * Queries the host context for its application interface, reads the UTF-16 name and converts it to
 * UTF-8.
 */
#include "vst3/HostApplication.h"

#include "vst3/VstParam.h"

#include "pluginterfaces/vst/ivsthostapplication.h"

namespace Norvak {
namespace WrapperLib {

std::string GetHostApplicationName(Steinberg::FUnknown* hostContext)
{
    if (!hostContext) return {};
    void* object = nullptr;
    if (hostContext->queryInterface(Steinberg::Vst::IHostApplication_iid, &object) != Steinberg::kResultOk || !object)
        return {};
    auto* application = static_cast<Steinberg::Vst::IHostApplication*>(object);
    Steinberg::Vst::String128 name{};
    std::string result;
    if (application->getName(name) == Steinberg::kResultOk) {
        // Forces a terminator, so the conversion stops inside the array.
        name[127] = 0;
        result = Utf16ToUtf8(name);
    }
    // Drops the reference queryInterface gave, also when getName failed.
    application->release();
    return result;
}

} // namespace WrapperLib
} // namespace Norvak
