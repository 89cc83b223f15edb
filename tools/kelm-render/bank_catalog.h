// What the banks in a folder hold, as the render tool lists it: each
// instrument bank with the presets it carries, and the rooms of the reverb bank.
// The tool reads the files itself (the engine's entry point has no listing
// call), with the engine's own bank reader and key, so a bank the engine would
// refuse is reported here too.
#pragma once

#include <string>
#include <vector>

#include "eng/params/all_user_params.h"

namespace kelm::render {

struct BankEntry {
    std::string bank; // file name without ".svl"
    std::vector<std::string> presets; // preset names, as stored
    std::vector<std::string> rooms; // room names (the reverb bank only)
    std::vector<ReverbSettings> roomPresets; // the reverb settings of each room preset, by preset
    std::string error; // why the bank could not be read; empty when it was
};

// Reads every NAME.svl in `folder`, sorted by name.
std::vector<BankEntry> readCatalog(const std::string& folder);

// The instrument bank that carries the preset `name`; empty when none does.
std::string bankOfPreset(const std::vector<BankEntry>& catalog, const std::string& name);

// The reverb settings of the room preset `name` (a bank with rooms) and the
// bank's name; null when no bank has it.
const ReverbSettings* roomPreset(const std::vector<BankEntry>& catalog, const std::string& name, std::string& bank);

} // namespace kelm::render
