// The maker's instruments by catalogue index: presets name their instrument by it.
// One fixed table of kInstrumentCount rows, filled before first use and never
// changed, so every lookup is read-only and may be called from any thread. Index 0
// means no (or an unknown) instrument; every lookup by text answers 0 on a miss.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Norvak {
namespace JuceNorvakLib {

// Catalogue rows with a fixed meaning.
constexpr unsigned kNoInstrument = 0;
constexpr unsigned kVelmoraInstrument = 1; // the multi-instrument product
constexpr unsigned kEarlierThisInstrument = 16;
constexpr unsigned kThisInstrument = 28;
constexpr unsigned kInstrumentCount = 29;

// Rows without a product of their own keep empty texts, version 0 and category 0.
std::string GetInstrumentName(unsigned index);
std::string GetInstrumentKeyName(unsigned index);
// The row's major version and category index; 0 outside the table.
int GetInstrumentVersion(unsigned index);
int GetInstrumentCategory(unsigned index);
// "All", "Synths", "Pianos", "Organs", "Multi" for 0 to 4; empty otherwise.
std::string GetInstrumentCategoryName(unsigned index);
// The first row whose name equals the text byte for byte; 0 when none does.
unsigned GetInstrumentIndexFromName(const std::string& name);
// Rows 1, 19, 21, 22: the name, then " " and the version from version 2 on; other
// rows: the name, " V", then the version from version 2 on; row 0: empty.
std::string GetInstrumentDisplayName(unsigned index);
unsigned GetInstrumentIndexFromDisplayName(const std::string& displayName);
// The row of the running plug-in, found by its display name.
unsigned GetCurrentInstrumentIndex();

// Part `part` of a multi of `instrument`: the prefix its parameter names carry inside
// the multi, and its display name. Instrument 1 counts parts from 1 ("_Slot2_",
// "Part 2"; part 0 gives two empty texts); 4, 7, 13 and 26 use the part in the
// prefix and the part plus one in the display name ("Patch0_" / "Patch 1",
// "PROG1_" / "Lower", "Voice3_" / "Voice 4"); every other instrument gives two
// empty texts.
std::pair<std::string, std::string> GetPartName(uint64_t part, int32_t instrument);

// Old preset type name -> current name, which a preset's identity takes on reading.
const std::map<std::string, std::string>& LegacyTypeNames();

} // namespace JuceNorvakLib
} // namespace Norvak
