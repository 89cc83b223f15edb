/*
 * Converts between sync codes, their names and rates. The name table and the arithmetic in rate
 * share one layout, three codes per note value in the order dotted, plain, "t", so a change to one
 * must be matched in the other.
 */
#include "dsp/sync_speed.h"

#include <array>

#include "bas/string_utils.h"

namespace kelm {
namespace {

constexpr std::array<const char*, SyncSpeed::kCount> kNames = {
    "16d", "16", "16t", "8d", "8", "8t", "4d", "4", "4t", "2d", "2", "2t",
    "1d", "1", "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t"};

} // namespace

float SyncSpeed::rate(double tempo) const
{
    if (!isValid()) return 0.0f;
    const int32_t r = code - 1;
    // Each group of three doubles the rate, starting from 1/16 cycle per beat. Code 14 ("1") has r
    // = 13, giving 16/16 = 1 cycle, or 2 Hz at 120.
    float cycles = float(1 << (r / 3)) * 0.0625f;
    if (r % 3 == 0) cycles *= 1.5f;
    if (r % 3 == 2) cycles *= 2.0f / 3.0f;
    return float(tempo) * (1.0f / 60.0f) * cycles;
}

const char* SyncSpeed::name(int32_t code) { return SyncSpeed(code).isValid() ? kNames[size_t(code - 1)] : nullptr; }

SyncSpeed SyncSpeed::parse(std::string_view text)
{
    for (size_t i = 0; i < kNames.size(); ++i)
        if (equalsIgnoreCase(kNames[i], text)) return SyncSpeed(int32_t(i + 1));
    return SyncSpeed();
}

} // namespace kelm
