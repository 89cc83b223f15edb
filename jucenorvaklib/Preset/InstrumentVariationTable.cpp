#include "Preset/InstrumentVariationTable.h"

#include <utility>

namespace Norvak {
namespace JuceNorvakLib {

namespace {
std::map<int32_t, InstrumentVariation>& Table()
{
    static std::map<int32_t, InstrumentVariation> table;
    return table;
}
} // namespace

const InstrumentVariation* FindInstrumentVariation(int32_t instrumentId)
{
    const auto it = Table().find(instrumentId);
    return it == Table().end() ? nullptr : &it->second;
}

void SetInstrumentVariationTable(std::map<int32_t, InstrumentVariation> table)
{
    Table() = std::move(table);
}

} // namespace JuceNorvakLib
} // namespace Norvak
