// The maker's instruments by catalogue index: presets name their instrument by it.
#pragma once

#include <string>

namespace Norvak {
namespace JuceNorvakLib {

// Catalogue rows with a fixed meaning.
constexpr unsigned kNoInstrument = 0;
constexpr unsigned kVelmoraInstrument = 1; // the multi-instrument product
constexpr unsigned kEarlierThisInstrument = 16;
constexpr unsigned kThisInstrument = 28;
constexpr unsigned kInstrumentCount = 29;

std::string GetInstrumentName(unsigned index);
// Rows 1, 19, 21, 22: the name, then " " and the version from version 2 on; other
// rows: the name, " V", then the version from version 2 on; row 0: empty.
std::string GetInstrumentDisplayName(unsigned index);
unsigned GetInstrumentIndexFromDisplayName(const std::string& displayName);
// The row of the running plug-in, found by its display name.
unsigned GetCurrentInstrumentIndex();

} // namespace JuceNorvakLib
} // namespace Norvak
