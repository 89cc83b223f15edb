// The fixed vocabularies that the preset database and the browser share: the five
// instrument categories, the preset type and characteristic names every category
// always offers, the instruments' variations, the maps that carry presets and
// playlists of older releases over, and the SQL condition that limits a preset query
// to a list of instruments. Built on first use and never changed afterwards, so any
// thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Preset/InstrumentCatalogue.h"

namespace Norvak {
namespace JuceNorvakLib {

constexpr int kCategoryCount = 5; // 0 All, 1 Synths, 2 Pianos, 3 Organs, 4 Multi
constexpr int kNoCategory = 5; // in the list readers: no category, no defaults
constexpr int kAllInstruments = 29; // instrument argument meaning "no condition"
constexpr int kAnyMode = 2;
constexpr int kVariationInstrumentModeFromVariation = 7;
constexpr int kInstrumentMultiModeOnly = 26;

struct InstrumentVariationInfo {
    std::string paramName;
    std::vector<std::string> variationNames;
    bool showInBrowser = false;
};

extern const char* const kVintageFactoryName; // "Vintage Factory"

const std::vector<std::string>& DefaultTypeNames();
const std::vector<std::string>& DefaultCharacteristicNames();
// The default names of a category (0..4); an empty list for any other index.
const std::vector<std::string>& CategoryTypeNames(int category);
const std::vector<std::string>& CategoryCharacteristicNames(int category);

// The variations of the instruments that have more than one, by catalogue index.
const std::map<int32_t, InstrumentVariationInfo>& InstrumentVariations();
// Makes the preset reader's variation table (which derives a preset's variation
// from its parameters) the one above. Start-up and tests only.
void InstallInstrumentVariations();

// Old instrument index -> the index that replaces it (16 -> 28).
const std::map<int32_t, int32_t>& LegacyInstrumentMap();
// Old type name -> current name: LegacyTypeNames (Preset/InstrumentCatalogue.h),
// which the preset reader applies.
// Instrument index -> (old version, new version) of the names in playlist paths.
const std::map<int32_t, std::pair<int, int>>& PlaylistVersionRenames();

// The condition that limits a query over Preset_Id pi (joined with Packs p) to the
// given instruments: "((pi.instrument_key='28') OR (pi.instrument_key='16' AND
// p.factory=0))". Keys that are not decimal integers are left out (they are always
// the controller's own numbers); an empty list gives an empty text. With ignoreMode
// false instrument 26 is limited to multi presets.
std::string BuildInstrumentClause(const std::vector<std::string>& keys, bool ignoreMode);

} // namespace JuceNorvakLib
} // namespace Norvak
