// Waveform of the modulation effects: a trapezoid over one cycle whose flanks turn
// into sine arcs near their ends, with the rising and falling halves split at a
// balance point. Width 0, skew 0 and balance 0 give the raised cosine.
#pragma once

namespace kelm {

struct LfoShape {
    // width 0..1 (flat parts at 0 and 1), skew 0..(1 - width) (straight part of the
    // flanks), balance -1..1 (where the cycle turns). False when refused.
    bool setup(float widthValue, float skewValue, float balanceValue);
    // Value in 0..1 at phase 0..1.
    float value(float phase) const;

    float width = 0.0f;
    float skew = 0.0f;
    float balance = 0.0f;
    float plateau = 0.0f;
    float knee = 0.0f;
    float scale = 6.2831855f;
    float gainNorm = 1.0f;
};

} // namespace kelm
