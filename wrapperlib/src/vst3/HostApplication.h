// The name of the host application, as the host context tells it.
#pragma once

#include "pluginterfaces/base/funknown.h"

#include <string>

namespace Norvak {
namespace WrapperLib {

// Asks the context for the host-application interface and returns its name (UTF-8);
// empty when the context has no such interface or getName fails.
std::string GetHostApplicationName(Steinberg::FUnknown* hostContext);

} // namespace WrapperLib
} // namespace Norvak
