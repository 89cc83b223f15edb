/*
 * Folds offset plus phase into one cycle and tests the segments' upper bounds in order.
 */
#include "dsp/lfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelm {

float Lfo::value(float phase) const
{
    constexpr float pi = std::numbers::pi_v<float>;
    const float c = std::fmod(std::max(phaseOffset, 0.0f) + phase, 1.0f);
    if (c < start) return -1.0f;
    // With start 0.1 and width 0.4, c = 0.3 gives sin(0) = 0.
    if (c < start + width) return std::sin(((c - start) / width - 0.5f) * pi);
    if (c < 2.0f * start + width) return 1.0f;
    return -std::sin(((c - 2.0f * start - width) / width - 0.5f) * pi);
}

} // namespace kelm
