// Which parameter selects an instrument's variation, and the variations' names, by
// catalogue row. The table starts as the catalogue's own rows, so that every preset
// written or read, by the plug-in or a tool, carries its variation; it may be
// replaced once at start-up (before any preset is read) and is only read
// afterwards. Rows not set have no variations.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {

struct InstrumentVariation {
    std::string parameterName;
    std::vector<std::string> names;
};

// The catalogue's rows that have variations.
std::map<int32_t, InstrumentVariation> CatalogueInstrumentVariations();

// The entry of a catalogue row, or null.
const InstrumentVariation* FindInstrumentVariation(int32_t instrumentId);

// Replaces the whole table. Start-up (and tests) only: not safe against readers.
void SetInstrumentVariationTable(std::map<int32_t, InstrumentVariation> table);

} // namespace JuceNorvakLib
} // namespace Norvak
