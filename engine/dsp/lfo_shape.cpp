/*
 * Setup turns width, skew and balance into plateau, knee and scale factors, from which value()
 * folds the phase to a rising half cycle and shapes it.
 */
#include "dsp/lfo_shape.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"

namespace kelm {

bool LfoShape::setup(float widthValue, float skewValue, float balanceValue)
{
    const float b = std::clamp(balanceValue, -1.0f, 1.0f);
    const float w = std::clamp(widthValue, 0.0f, 1.0f);
    const float s = std::min(std::max(skewValue, 0.0f), 1.0f - w - 1e-4f);
    const float room = 1.0f - w - s;
    if (!KELM_CHECK(room > 0.0f)) return false;
    balance = b;
    width = w;
    skew = s;
    plateau = w / 4.0f;
    knee = s / room * float(M_PI / 2);
    gainNorm = 1.0f / (knee + 1.0f);
    // Makes g reach knee + pi/2 at the plateau's edge, where the arc peaks at knee + 1 and
    // gainNorm brings it to 1.
    scale = (knee + float(M_PI / 2)) / (0.25f - w / 4.0f);
    return true;
}

float LfoShape::value(float phase) const
{
    const float b = (balance + 1.0f) / 2.0f;
    // Balance 0.5 puts the turn at b = 0.75.
    float p = phase < b ? phase * 0.5f / b : (phase - b) * 0.5f / (1.0f - b) + 0.5f;
    if (p > 0.5f) p = 1.0f - p;
    if (p <= plateau) return 0.0f;
    if (p >= 0.5f - plateau) return 1.0f;
    float g = (p - 0.25f) * scale;
    if (g > knee)
        g = knee + std::sin(g - knee);
    else if (g < -knee)
        g = std::sin(g + knee) - knee;
    return (g * gainNorm + 1.0f) * 0.5f;
}

} // namespace kelm
