// A preset in memory: parameter values by name, named text values, the preset's
// identity and, for a multi preset, the identities of the presets in its parts.
// Plain values: they own everything they hold and copy deeply.
//
// Slots: slot 0 is the preset itself, slot n >= 1 is child n-1 with group n-1. The
// slot operations below refuse a request they cannot honour with false (or 0) and a
// log line, and then leave the preset exactly as it was.
//
// Files: a preset file lies at root/kind/pack/name, with root the presets folder plus
// the instrument's display name and kind "Factory" or "User". Every file written here
// is replaced whole: new bytes go to a fresh file, are read back and checked, then
// renamed over the old one, so a failed save leaves the old file byte for byte. Reads
// fill their target only once they have fully succeeded.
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

    // root, the kind folder, pack and name joined with "/" (none added after a root
    // that already ends in "/" or ":", none for an empty component).
    std::string GetFilePath(const std::string& root) const;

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
    std::string ToString() const { return id.ToString(); }
    void SetDataValue(const std::string& name, const std::string& value) { dataValues[name] = value; }

    // ---- parts of multis

    // The instrument of a single: the preset's own, or for a preset of the
    // multi-instrument product that of its first child (0, logged, without children).
    unsigned GetSingleInstrumentId() const;
    // Slot 0: the preset's instrument; slot n: child n-1's; 0 (logged) past the children.
    unsigned GetInstrumentIdOnSlot(unsigned slot) const;
    // Turns the preset into a multi of the multi-instrument product holding it in
    // part `slot` (1 or 2) with the given mode; its values move under "_Slot<n>_".
    bool ConvertPresetToVelmoraSlot(unsigned slot, int32_t mode);
    // Takes part `slot` of a multi of the multi-instrument product out as a single:
    // the child becomes the identity, its group the children, and only the values
    // under that part's prefix stay, without it.
    bool ConvertVelmoraSlotToPluginSingle(unsigned slot);
    // Empties part `slot` of a multi of the multi-instrument product.
    bool RemoveSlot(unsigned slot);
    // Moves the values of part x of a multi of an instrument with named parts to part
    // y; values of other parts are dropped.
    bool ConvertPresetChildXToChildY(unsigned x, unsigned y);
    // The identity's text, then "\n Single - " and each child's.
    std::string ToStringWithChildren() const;

    // ---- files

    // Writes the preset at id.GetFilePath(root). Refused (false, logged) unless name
    // and pack are usable file names and the path stays under root.
    static bool SaveToFile(const PresetData& preset, const std::string& root);
    // Replaces the file at `path` with the preset once the fresh file reads back equal
    // (values within 1e-5, everything else exactly). False, logged, otherwise.
    static bool WritePresetFile(const std::string& path, const PresetData& preset);
    // Reads a whole preset and normalises it (repair from the file's place when
    // asked, factory favourite, instrument variation, legacy fields).
    static bool ReadPresetFile(const std::string& path, PresetData& preset, bool checkAgainstFileSystem,
        bool keepFactoryInstrumentIds);
    // Reads only the identity (the head of the file), repairs and normalises it.
    static bool ReadPresetIdFromFile(const std::string& path, PresetDataId& id);
    // Makes name and pack those of the file and its folder; rewrites the file when
    // they differ. A rewrite that cannot be made is logged and the corrected identity
    // is still given. Throws when the file cannot be read.
    static void CheckPresetDataAgainstFileSystem(const std::string& path, PresetDataId& id);
    // The side file of a factory preset: root-of-tree/FactoryEdit/instrument/kind/pack/name.info.
    static std::string GetFactoryModifiedFilePath(const std::string& presetPath);
    static bool ReadFactoryModifiedFile(const std::string& presetPath, PresetDataId& id);
    static bool WriteFactoryModifiedFile(const std::string& presetPath, const PresetDataId& id);
    // Sets instrumentVariation (and for instrument 7 the mode) from the value of the
    // instrument's variation parameter. False, variation 0, when the value is missing.
    static bool UpdateInstrumentVariation(PresetData& preset);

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
