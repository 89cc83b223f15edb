// The edit controller's creation function, offered by the module's factory. It is
// compiled into the module itself: the factory refers to it weakly, and a weak
// reference would not pull it out of a static library.
#include "vst3/BaseController.h"
#include "vst3/PluginFactory.h"

namespace Norvak {
namespace WrapperLib {

Steinberg::FUnknown* CreateControllerInstance(void* context)
{
    return BaseController::CreateInstance(context);
}

} // namespace WrapperLib
} // namespace Norvak
