// Which parameter selects an instrument's variation, and the variations' names, by
// catalogue row. The table is set once at start-up (before any preset is read) and
// only read afterwards; rows not set have no variations.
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

// The entry of a catalogue row, or null.
const InstrumentVariation* FindInstrumentVariation(int32_t instrumentId);

// Replaces the whole table. Start-up (and tests) only: not safe against readers.
void SetInstrumentVariationTable(std::map<int32_t, InstrumentVariation> table);

} // namespace JuceNorvakLib
} // namespace Norvak
