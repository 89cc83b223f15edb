/*
 * Answers lookups by index from one static table and lookups by text through a linear scan of it.
 * The scans compare against the stored name or the composed display name, and a lookup by index
 * tests its range before touching the row. Display names are built on demand from name and
 * version, so changing a row also changes what the reverse lookup matches.
 */
#include "Preset/InstrumentCatalogue.h"

#include <array>
#include <iterator>

namespace Norvak {
namespace JuceNorvakLib {

namespace {

struct InstrumentRow {
    const char* name;
    int version;
    const char* keyName;
    int category; // 0 All, 1 Synths, 2 Pianos, 3 Organs, 4 Multi
};

// Rows not listed are not known to this product yet and stay empty.
const std::array<InstrumentRow, kInstrumentCount>& Rows()
{
    // Initialised under the language's guard for local statics, so concurrent first calls see a
    // finished table.
    static const std::array<InstrumentRow, kInstrumentCount> rows = [] {
        std::array<InstrumentRow, kInstrumentCount> r{};
        // Value-initialised rows hold null text pointers, and building a std::string from null is
        // undefined, so each row first gets empty texts.
        for (auto& row : r)
            row = {"", 0, "", 0};
        r[kVelmoraInstrument] = {"Velmora", 1, "velmora", 4};
        r[kEarlierThisInstrument] = {"Ostinel", 1, "ostinel", 2};
        r[kThisInstrument] = {"Ostinel", 2, "ostinel", 2};
        return r;
    }();
    return rows;
}

} // namespace

std::string GetInstrumentName(unsigned index)
{
    return index < kInstrumentCount ? Rows()[index].name : "";
}

std::string GetInstrumentKeyName(unsigned index)
{
    return index < kInstrumentCount ? Rows()[index].keyName : "";
}

int GetInstrumentVersion(unsigned index)
{
    return index < kInstrumentCount ? Rows()[index].version : 0;
}

int GetInstrumentCategory(unsigned index)
{
    return index < kInstrumentCount ? Rows()[index].category : 0;
}

std::string GetInstrumentCategoryName(unsigned index)
{
    static const char* const names[] = {"All", "Synths", "Pianos", "Organs", "Multi"};
    return index < std::size(names) ? names[index] : "";
}

unsigned GetInstrumentIndexFromName(const std::string& name)
{
    // Unused rows have empty names, so an empty text matches row 0 and answers the same as a miss.
    // "Ostinel" stands in rows 16 and 28 and gives 16.
    for (unsigned i = 0; i < kInstrumentCount; ++i)
        if (name == Rows()[i].name)
            return i;
    return kNoInstrument;
}

std::string GetInstrumentDisplayName(unsigned index)
{
    if (index == kNoInstrument || index >= kInstrumentCount)
        return "";
    const InstrumentRow& row = Rows()[index];
    if (row.name[0] == '\0')
        return "";
    const bool plain = index == 1 || index == 19 || index == 21 || index == 22;
    std::string text = std::string(row.name) + (plain ? "" : " V");
    // Row 28 becomes "Ostinel V2", row 16 with version 1 "Ostinel V", and row 1 just "Velmora".
    if (row.version >= 2)
        text += (plain ? " " : "") + std::to_string(row.version);
    return text;
}

unsigned GetInstrumentIndexFromDisplayName(const std::string& displayName)
{
    for (unsigned i = 0; i < kInstrumentCount; ++i)
        if (GetInstrumentDisplayName(i) == displayName)
            return i;
    return kNoInstrument;
}

unsigned GetCurrentInstrumentIndex()
{
    // The bare name would find row 16 first; "Ostinel V2" is what tells row 28 apart.
    static const unsigned index = GetInstrumentIndexFromDisplayName(GetInstrumentDisplayName(kThisInstrument));
    return index;
}

std::pair<std::string, std::string> GetPartName(uint64_t part, int32_t instrument)
{
    const std::string n = std::to_string(part);
    const std::string next = std::to_string(part + 1);
    switch (instrument) {
    case 1:
        if (part == 0)
            return {};
        return {"_Slot" + n + "_", "Part " + n};
    case 4:
        return {"Patch" + n + "_", "Patch " + next};
    case 7:
        return {"PROG" + n + "_", part == 0 ? "Upper" : "Lower"};
    case 13:
    case 26:
        return {"Voice" + n + "_", "Voice " + next};
    default:
        return {};
    }
}

const std::map<std::string, std::string>& LegacyTypeNames()
{
    static const std::map<std::string, std::string> map = {{"Percussive", "Percussion"}, {"Guitar", "Keys"}};
    return map;
}

} // namespace JuceNorvakLib
} // namespace Norvak
