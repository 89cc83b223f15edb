/*
 * Supplies the preset browser's fixed name lists and lookup tables, and writes the SQL condition
 * that limits a query to some instruments. Each table is a function-local static built on the
 * first call and returned by const reference, so callers share one copy. The two category lookups
 * hand out the default lists for categories 1 and 4 and their own lists for 2 and 3.
 * InstallInstrumentVariations copies the variation table into the preset reader's form, and
 * BuildInstrumentClause consults the legacy map for each key it accepts.
 */
#include "PresetBrowser/PresetVocabulary.h"

#include <charconv>

#include "Preset/InstrumentVariationTable.h"

namespace Norvak {
namespace JuceNorvakLib {

const char* const kVintageFactoryName = "Vintage Factory";

const std::vector<std::string>& DefaultTypeNames()
{
    static const std::vector<std::string> names = {"Bass", "Brass", "Keys", "Lead", "Organ", "Pad", "Percussion",
        "Sequence", "SFX", "Strings", "Template"};
    return names;
}

const std::vector<std::string>& DefaultCharacteristicNames()
{
    static const std::vector<std::string> names = {kVintageFactoryName, "Acid", "Aggressive", "Ambient", "Bizarre",
        "Bright", "Complex", "Dark", "Digital", "Ensemble", "Evolving", "FM", "Funky", "Hard", "Initial", "Long",
        "Noise", "Quiet", "Short", "Simple", "Soft", "Soundtrack", "Multi/Split"};
    return names;
}

const std::vector<std::string>& CategoryTypeNames(int category)
{
    static const std::vector<std::string> none;
    static const std::vector<std::string> keyboards = {"Standard", "Processed", "Experimental"};
    switch (category) {
    case 1:
    case 4:
        return DefaultTypeNames();
    case 2:
    case 3:
        return keyboards;
    default:
        return none;
    }
}

const std::vector<std::string>& CategoryCharacteristicNames(int category)
{
    static const std::vector<std::string> none;
    static const std::vector<std::string> pianos = {"Ambient", "Amp", "Bizarre", "Bright", "Clean", "Dark", "Mellow",
        "Overdrive", "Phase", "Thin", "Vibrato", "Wah"};
    static const std::vector<std::string> organs = {"Additive", "Amp", "Bright", "Dark", "Leslie", "Long Release",
        "Overdrive", "Phase", "Pop/Rock", "Reverb", "Sequence", "Thin", "Vibrato"};
    switch (category) {
    case 1:
    case 4:
        return DefaultCharacteristicNames();
    case 2:
        return pianos;
    case 3:
        return organs;
    default:
        return none;
    }
}

const std::map<int32_t, InstrumentVariationInfo>& InstrumentVariations()
{
    // The catalogue's variations; the browser lists all but the voice modes.
    static const std::map<int32_t, InstrumentVariationInfo> table = [] {
        // Index 0 is seeded before the loop, so it has an "Undefined" row with no parameter name
        // even when the catalogue lists none; a catalogue row with the same index would overwrite
        // it.
        std::map<int32_t, InstrumentVariationInfo> rows = {{0, {"", {"Undefined"}, false}}};
        for (const auto& [index, variation] : CatalogueInstrumentVariations())
            rows[index] = {variation.parameterName, variation.names, index != 26};
        return rows;
    }();
    return table;
}

void InstallInstrumentVariations()
{
    std::map<int32_t, InstrumentVariation> table;
    for (const auto& [index, info] : InstrumentVariations())
        table[index] = InstrumentVariation{info.paramName, info.variationNames};
    SetInstrumentVariationTable(std::move(table));
}

const std::map<int32_t, int32_t>& LegacyInstrumentMap()
{
    static const std::map<int32_t, int32_t> map = {{16, 28}};
    return map;
}

const std::map<int32_t, std::pair<int, int>>& PlaylistVersionRenames()
{
    static const std::map<int32_t, std::pair<int, int>> map = {{1, {2, 3}}};
    return map;
}

// Joins one bracketed term for each usable key with OR and puts the whole in a second pair of
// brackets. For {"26"} with ignoreMode false the result is "((pi.instrument_key='26' AND
// pi.mode=1))"; with ignoreMode true the mode part is absent.
std::string BuildInstrumentClause(const std::vector<std::string>& keys, bool ignoreMode)
{
    std::string clause;
    for (const std::string& text : keys) {
        long long key = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
        // The number must take up the whole text, so "", " 5" and "12a" are skipped, as is a value
        // too large for long long. The key is printed again from the parsed number, which turns
        // "016" into '16'.
        if (ec != std::errc() || end != text.data() + text.size())
            continue;
        clause += clause.empty() ? "(" : " OR ";
        clause += "(pi.instrument_key='" + std::to_string(key) + "'";
        if (key == kInstrumentMultiModeOnly && !ignoreMode)
            clause += " AND pi.mode=1";
        if (LegacyInstrumentMap().count(static_cast<int32_t>(key)) != 0)
            clause += " AND p.factory=0";
        clause += ")";
    }
    // The outer bracket was opened by the first accepted key, so it is closed only when there was
    // one.
    return clause.empty() ? clause : clause + ")";
}

} // namespace JuceNorvakLib
} // namespace Norvak
