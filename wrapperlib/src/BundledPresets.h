// The factory presets the plug-in's bundle carries (Contents/Resources/Presets, laid
// out as the presets folder), put into the presets folder the browser reads, so that
// a bundle copied alone into a plug-in folder still offers its presets.
#pragma once

#include <string>

namespace Norvak {
namespace WrapperLib {

// The bundle's presets folder, below the resources folder.
constexpr const char* kBundledPresetsFolder = "Presets";

// Copies every regular file below `bundled` to the same place below `presetsFolder`
// when it is missing there or holds other bytes (a newer bundle brings its newer
// presets). Hidden files, links and anything that is not a regular file are
// skipped. Each file is replaced whole or not at all. Returns the number of files
// written; failures are logged and the other files still copied.
int InstallBundledPresets(const std::string& bundled, const std::string& presetsFolder);

} // namespace WrapperLib
} // namespace Norvak
