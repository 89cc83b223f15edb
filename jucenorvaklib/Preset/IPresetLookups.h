// What the preset menus read of the preset database: the packs and types in use and
// the presets of each, filtered by mode (0 single, 1 multi, 2 any) and instrument
// (29: any), and the presets the browser's result list shows. A scope or filter of 0
// means factory presets, 1 user presets, 2 both. The browser's controller implements
// it beside IPresetBrowserController; a menu finds it on the controller its preset
// manager holds, and offers no database lists without one.
#pragma once

#include "Preset/PresetData.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class IPresetLookups {
public:
    virtual ~IPresetLookups() = default;
    // The names of the packs that hold presets of the mode and instrument.
    virtual std::vector<std::string> GetPackNamesInUse(int factoryFilter, int mode, int instrument) = 0;
    // Appends the names of the types in use within the pack (empty: every pack).
    virtual void GetTypeNames(std::vector<std::string>& out, int mode, const std::string& pack, int factoryScope,
        int instrument) = 0;
    // Every preset of the mode and instrument, by name.
    virtual std::vector<PresetDataId> GetPresets(int mode, int instrument) = 0;
    // The presets of the pack and type (empty: any), by name.
    virtual std::vector<PresetDataId> GetPresetsOfType(int mode, const std::string& pack, int factoryScope,
        const std::string& type, int instrument) = 0;
    // The presets of the result list's rows, in their order.
    virtual std::vector<PresetDataId> GetResultPresetIds() const = 0;
};

} // namespace Norvak::JuceNorvakLib
