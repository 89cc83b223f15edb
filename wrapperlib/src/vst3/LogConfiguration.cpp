/*
 * Loads the log settings through the resource search behind a mutex-guarded flag that
 * ForgetLogConfiguration clears.
 */
#include "vst3/LogConfiguration.h"

#include "Log.h"
#include "Resources.h"

#include <mutex>
#include <string>

namespace Norvak {
namespace WrapperLib {

namespace {
std::mutex configurationMutex;
bool configurationRead = false; // guarded by configurationMutex
} // namespace

void ReadLogConfigurationOnce()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    if (configurationRead) return;
    // Set before the search, so a search without a result is not repeated by later calls either.
    configurationRead = true;
    std::string folder;
    if (Resources::GetInstance()->FindFile("log.conf", folder, false))
        CLog::GetInstance()->ReadConfiguration(folder + "log.conf", "");
}

void ForgetLogConfiguration()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    configurationRead = false;
}

} // namespace WrapperLib
} // namespace Norvak
