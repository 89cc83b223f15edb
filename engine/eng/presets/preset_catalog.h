// What a per-engine preset view reads: private copies of the store's presets
// (grouped by part type), of its instrument list and of its reverb names, with
// lookup tables built when they are copied, so that readers never take the
// store's lock nor scan the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eng/presets/presets.h"
#include "eng/presets/presets_manager_shared.h"

namespace kelm {

class PresetCatalog {
public:
    // Replaces the copies: a deep copy of every preset, each in the list of its
    // part type, in list order; the instrument list and the reverb names.
    void assign(const PresetList& presets, const InstrumentList& instruments,
        const std::vector<std::pair<std::string, std::string>>& reverbNames);

    // Up to `max` whole presets, the first of each instrument in preset order.
    std::vector<const Preset*> defaultPresets(size_t max) const;
    // The first of defaultPresets(1); null (reported once) when there is no
    // whole preset at all.
    const Preset* defaultPreset() const;

    // The preset at `index` among those of `partType`; a part type without
    // presets or an index out of range is an internal error (null).
    const Preset* presetAt(size_t index, uint32_t partType) const;
    size_t presetCount(uint32_t partType) const;
    // The first preset of that part type with that bank and name (key 0, bytes
    // compared exactly); `index` receives its position, or -1.
    const Preset* findPreset(const std::string& bank, const std::string& name, uint32_t partType,
        long* index = nullptr) const;

    // The key of the instrument list entry `key` designates, or null.
    const InstrumentKey* findInstrument(const InstrumentKey& key, bool useAliases) const;
    // The names of the first reverb, or two empty texts.
    std::pair<std::string, std::string> firstReverbName() const;

    // The stored preset to use for a header whose settings carry no values:
    // null when the settings carry values; else the closest preset of the
    // settings' instrument, or the default preset.
    const Preset* matchStoredPreset(const PresetHeader& preset, const AllUserParams& settings) const;
    // The whole preset of the settings' instrument whose creation name is
    // nearest to `name` (case, spaces and control bytes ignored); without a
    // near name the instrument's first preset, preferring one with the same
    // second key text. `exact` tells whether the names matched exactly.
    const Preset* findClosestPreset(const std::string& name, const AllUserParams& settings, bool& exact) const;

    // The text findClosestPreset compares: lower case (C locale), only the
    // bytes 33 to 126 kept.
    static std::string normalizedName(const std::string& name);

private:
    using PresetVector = std::vector<std::unique_ptr<Preset>>;
    struct NameKey {
        std::string bank;
        std::string name;
        bool operator==(const NameKey&) const = default;
    };
    struct NameKeyHash {
        size_t operator()(const NameKey& k) const;
    };

    const PresetVector* vectorOf(uint32_t partType) const;

    std::map<int32_t, PresetVector> presetsByPart_;
    InstrumentList instruments_;
    std::vector<std::pair<std::string, std::string>> reverbNames_;
    // Per part type, the position of the first preset of each (bank, name).
    std::map<int32_t, std::unordered_map<NameKey, size_t, NameKeyHash>> indexByPart_;
    // Whole presets: normalised creation names by position, and the positions
    // of the presets of each first key text, in list order.
    std::vector<std::string> wholeMatchNames_;
    std::unordered_map<std::string, std::vector<size_t>> wholeByFamily_;
    mutable bool reportedNoDefault_ = false;
};

} // namespace kelm
