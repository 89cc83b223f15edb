#include "Preset/PresetFolders.h"

#include <stdexcept>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "Resources.h"
#include "platform/Platform.h"

namespace Norvak {
namespace JuceNorvakLib {

std::string GetPresetsFolder()
{
    namespace fs = boost::filesystem;
    std::string folder = Resources::GetInstance()->GetProgramDataFolder() + "/Norvak/Presets";
    boost::system::error_code ec;
    if (!fs::exists(folder, ec)) {
        // Presets are written by the user, so the fallback is per-user data rather
        // than a folder of the installation.
        folder = plat::GetKnownFolder(plat::KnownFolder::UserData) + "/Norvak/Presets";
        if (!fs::exists(folder, ec) && !plat::MakeDirectories(folder))
            throw std::runtime_error("Unable to create the presets folder " + folder);
    }
    CLog::Log("description", CLog::eInfo, "[CONF] Presets located on ", folder);
    return folder;
}

std::string GetFeaturedPresetsFileName()
{
    return "presets.featured.xml";
}

} // namespace JuceNorvakLib
} // namespace Norvak
