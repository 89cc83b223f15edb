// A preset in memory: parameter values by name, named text values, the preset's
// identity and, for a multi preset, the identities of the presets in its parts.
// Plain values: they own everything they hold and copy deeply.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {

class PresetDataId {
public:
    PresetDataId() = default;
    PresetDataId(const std::string& pack, const std::string& name, const std::string& type,
        const std::string& soundDesigner);

    // Equality ignores instrumentVariation, extraIds, extraText and metadata.
    bool operator==(const PresetDataId& other) const;
    bool operator!=(const PresetDataId& other) const { return !(*this == other); }

    // Maps a legacy instrument id (only for user presets unless forced) and a legacy
    // preset type to the current ones. Always true.
    bool UpdateLegacyFields(bool force);

    // One-line description for log messages.
    std::string ToString() const;

    std::string name;
    std::string pack;
    int32_t instrumentId = 0;
    std::string soundDesigner;
    std::string type = "Unknown";
    std::vector<std::string> characteristics;
    bool factory = false;
    bool favorite = false;
    std::string comment;
    uint64_t timeLastSave = 0;
    std::string instrumentVersion;
    int32_t instrumentVariation = -1;
    uint8_t flag0 = 0;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    int32_t mode = 0;
    std::vector<int32_t> extraIds;
    std::string extraText;
    std::map<std::string, std::string> metadata;
};

class PresetData {
public:
    // Turns the preset into a multi of the multi-instrument product holding it in
    // part `slot` (1 or 2). False, with a log line, for any other slot.
    bool ConvertPresetToVelmoraSlot(unsigned slot, int32_t mode);

    std::string ToString() const { return id.ToString(); }
    void SetDataValue(const std::string& name, const std::string& value) { dataValues[name] = value; }

    std::map<std::string, float> values;
    std::map<std::string, std::string> dataValues;
    PresetDataId id;
    std::vector<PresetDataId> children;
    std::vector<std::vector<PresetDataId>> groups;
};

// The text archive of a preset: header, the preset, one line feed. Throws
// PresetArchiveError("output stream error") when the stream fails.
void SerializePresetData(std::ostream& stream, const PresetData& preset);
// Reads one preset archive into `preset`. On any failure it throws (PresetArchiveError
// for a malformed archive, std::runtime_error for a class version newer than this code
// writes or a damaged length) and `preset` is left as it was.
void DeserializePresetData(PresetData& preset, std::istream& stream);

} // namespace JuceNorvakLib
} // namespace Norvak
