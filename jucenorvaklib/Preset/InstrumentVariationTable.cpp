/*
 * Holds the variation table in one function-local map that starts from the catalogue's rows;
 * lookups hand out pointers into it and the setter replaces it whole.
 */
#include "Preset/InstrumentVariationTable.h"

#include <utility>

namespace Norvak {
namespace JuceNorvakLib {

namespace {
std::map<int32_t, InstrumentVariation>& Table()
{
    static std::map<int32_t, InstrumentVariation> table = CatalogueInstrumentVariations();
    return table;
}
} // namespace

std::map<int32_t, InstrumentVariation> CatalogueInstrumentVariations()
{
    return {
        {6, {"SYNTH_MODE", {"Poly", "Mono", "Mono"}}},
        {16, {"Mic Setup Type", {"Piano Upright", "Piano Grand"}}},
        {17, {"Keyboard Model", {"Stage", "Suitcase"}}},
        {26, {"VOICE_EDIT_MODE", {"Voice", "Voice", "Voice"}}},
        {28, {"Mic Setup Type", {"Piano Upright", "Piano Grand"}}},
    };
}

const InstrumentVariation* FindInstrumentVariation(int32_t instrumentId)
{
    const auto it = Table().find(instrumentId);
    return it == Table().end() ? nullptr : &it->second;
}

void SetInstrumentVariationTable(std::map<int32_t, InstrumentVariation> table)
{
    // Pointers handed out by FindInstrumentVariation refer into the old map, so they must not be
    // used after this assignment.
    Table() = std::move(table);
}

} // namespace JuceNorvakLib
} // namespace Norvak
