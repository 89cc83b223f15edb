/*
 * Measures from construction to destruction in clock ticks and logs the converted difference.
 */
#include "Timing.h"

#include "Log.h"

namespace Norvak {

CTiming::CTiming(std::string timerName, bool milliseconds)
    : name(std::move(timerName)), inMilliseconds(milliseconds), startTicks(CLog::NowTicks())
{
}

CTiming::~CTiming()
{
    // Virtual calls in a destructor resolve to this class, so a derived Elapsed or UnitName is not
    // used here.
    CLog::Log("timing", CLog::eNotice, name, " : ", static_cast<uint32_t>(Elapsed()), " ", UnitName());
}

int64_t CTiming::TicksToUnits(int64_t ticks, bool milliseconds)
{
    // For example 25000 ticks give 2 ms or 2500 micros.
    return milliseconds ? ticks / 10000 : ticks / 10;
}

int64_t CTiming::Elapsed()
{
    endTicks = CLog::NowTicks();
    return TicksToUnits(endTicks - startTicks, inMilliseconds);
}

const char* CTiming::UnitName() const
{
    return inMilliseconds ? "ms" : "micros";
}

} // namespace Norvak
