// Scoped timer: logs, when it goes out of scope, how long its block took
// (category "timing", level notice).
#pragma once

#include <cstdint>
#include <string>

namespace Norvak {

class CTiming {
public:
    explicit CTiming(std::string name, bool inMilliseconds = true);
    virtual ~CTiming();
    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    // Time since construction in the timer's unit, truncated.
    virtual int64_t Elapsed();
    // "ms" or "micros".
    virtual const char* UnitName() const;

    // 100-ns ticks converted to milliseconds or microseconds, truncated.
    static int64_t TicksToUnits(int64_t ticks, bool inMilliseconds);

protected:
    std::string name;
    bool inMilliseconds;
    int64_t startTicks;
    int64_t endTicks = 0;
};

} // namespace Norvak
