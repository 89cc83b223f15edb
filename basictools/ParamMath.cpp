#include "ParamMath.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Norvak::ParamMath {

namespace {

// Truncation toward zero that stays defined for values outside the int range and NaN.
int TruncateToInt(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

int NormalizedToRange(float x, int min, int max)
{
    // The span of two ints needs 33 bits.
    const float span = static_cast<float>(static_cast<std::int64_t>(max) - min);
    const float v = span * x + static_cast<float>(min);
    return v >= 0.0f ? TruncateToInt(v + 0.5f) : TruncateToInt(v - 0.5f);
}

int NormalizedToIndex(float x, int count)
{
    if (count <= 0)
        return 0;
    int i = TruncateToInt(static_cast<float>(count) * x);
    if (i > count - 1)
        i = count - 1;
    if (i < 0)
        i = 0;
    return i;
}

float IndexToNormalized(int index, int count)
{
    if (count == 1)
        return 0.0f;
    return static_cast<float>(index) / static_cast<float>(static_cast<std::int64_t>(count) - 1);
}

} // namespace Norvak::ParamMath
