// The factory preset a fresh plug-in instance starts from: the first featured preset
// of the product, else the first file of its factory folder.
#pragma once

#include <string>
#include <vector>

#include "Preset/PresetArchive.h"

namespace Norvak {
namespace WrapperLib {

// The product's presets folder below the presets folder: the display name of its
// catalogue row, where its presets are saved and its factory pack is installed.
constexpr const char* kProductPresetFolder = "Ostinel V2";
// The folder of earlier builds, still read when the current one offers nothing; it
// also holds the product's own copy of the featured list.
constexpr const char* kEarlierProductPresetFolder = "Ostinel";

// Loads the initial factory preset into `preset` (the parameter modifier's preset
// record): the product's first featured preset or factory file, else one of the
// earlier folder; when the presets folder gives none that loads, the first factory
// preset of `bundledFolder` (laid out as the presets folder: the bundle's copy),
// when given. True when one was loaded; `preset` is untouched otherwise.
bool LoadInitialPreset(JuceNorvakLib::PresetData& preset, const std::string& bundledFolder = std::string());

// Brings the shared featured list in `presetsFolder` up to date from the product's
// newer copy, then returns the path, relative to `presetsFolder` with '/' between
// its parts, of the first featured preset of `productName`, else of the first file
// of its factory folder (also when the list is missing or unreadable); empty when
// there is none. Items whose path is missing or
// would leave the presets folder are skipped and logged.
std::string FindInitialPresetPath(const std::string& productName, const std::string& presetsFolder,
    const std::string& listFileName);

// The factory presets of `productName` below `presetsFolder`, as paths relative to
// it with '/' between their parts (each file is named after its preset): first in
// the order of the product's own copy of the featured list, then the other files of
// its factory folder by name. Items that name no file or would leave the presets
// folder are skipped.
std::vector<std::string> ListFactoryPresets(const std::string& productName, const std::string& presetsFolder,
    const std::string& listFileName);

// Reads the preset file `folder`/`fileName` into `preset`. On failure logs why,
// returns false and leaves `preset` as it was.
bool LoadPresetFile(const std::string& fileName, const std::string& folder, JuceNorvakLib::PresetData& preset);

} // namespace WrapperLib
} // namespace Norvak
