#include "Preset/InstrumentCatalogue.h"

#include <array>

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
    static const std::array<InstrumentRow, kInstrumentCount> rows = [] {
        std::array<InstrumentRow, kInstrumentCount> r{};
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

std::string GetInstrumentDisplayName(unsigned index)
{
    if (index == kNoInstrument || index >= kInstrumentCount)
        return "";
    const InstrumentRow& row = Rows()[index];
    if (row.name[0] == '\0')
        return "";
    const bool plain = index == 1 || index == 19 || index == 21 || index == 22;
    std::string text = std::string(row.name) + (plain ? "" : " V");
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
    static const unsigned index = GetInstrumentIndexFromDisplayName(GetInstrumentDisplayName(kThisInstrument));
    return index;
}

} // namespace JuceNorvakLib
} // namespace Norvak
