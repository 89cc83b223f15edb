// Where the presets of every instrument of the maker lie on this machine.
#pragma once

#include <string>

namespace Norvak {
namespace JuceNorvakLib {

// The presets folder, without a trailing separator: the system data folder's
// "Norvak/Presets" when it exists, else the per-user data folder's "Norvak/Presets",
// created when missing (a failure to create it throws std::runtime_error).
std::string GetPresetsFolder();

// "presets.featured.xml", the list of featured presets in the presets folder.
std::string GetFeaturedPresetsFileName();

} // namespace JuceNorvakLib
} // namespace Norvak
