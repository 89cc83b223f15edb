// The user's "log.conf" in the plug-in (docs/logging.md): read once per module load,
// by the first controller once its resources folder is set, so that the folder is
// the first place searched; read again only after the module freed its log.
#pragma once

namespace Norvak {
namespace WrapperLib {

// Reads "log.conf" through the resource search the first time it is called since
// the module's log was made or forgotten; a search that finds nothing changes nothing.
void ReadLogConfigurationOnce();
// The module freed its log: the next ReadLogConfigurationOnce reads again.
void ForgetLogConfiguration();

} // namespace WrapperLib
} // namespace Norvak
