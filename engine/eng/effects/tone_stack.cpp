/*
 * Turns three knob positions into a digital filter and runs it on audio. setup takes the analogue
 * response from analogue, maps it to the coefficients a and b and sizes the history; process
 * filters with these and updates the history. setup therefore has to come first and must not
 * overlap with process on the same object. clear wipes the history and leaves the coefficients
 * alone.
 */
#include "eng/effects/tone_stack.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {
namespace {

// Component values of the network (F, ohm). C2 is the single-precision 100 nF.
constexpr double kC1 = 2.5e-10;
constexpr double kC2 = double(1e-7f);
constexpr double kC3 = 4.7e-8;
constexpr double kSlope = 56000.0;
constexpr float kPot = 250000.0f;
constexpr float kMiddle = 10000.0f;
constexpr float kMinKnob = 0.005f;

// A knob that is not finite falls back to the middle, since clamping cannot sort out a NaN.
float knob(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.5f; }

} // namespace

ToneStack::Analogue ToneStack::analogue(float bass, float middle, float treble)
{
    bass = knob(bass);
    middle = knob(middle);
    treble = knob(treble);
    // Leaves some resistance at the end of the travel: 0.005 of 250 kohm is 1250 ohm. The lower
    // part may still reach 0, at full treble.
    const float t = std::max(treble, kMinKnob);
    const double rtl = double((1.0f - t) * kPot); // treble pot, lower part
    const double rtu = double(t * kPot); // treble pot, upper part
    // The bass pot's taper: the first half of the travel covers a tenth of it.
    const double bd = double(bass);
    // The two halves meet at 0.1: bass 0.25 gives 0.05 and 0.75 gives 0.55. The floor matters
    // because rb is a factor of n[2] and m[2], so at 0 the third-order terms would vanish.
    const float taper = std::max(float(bd < 0.5 ? bd * 2.0 * 0.1 : (bd - 0.5) * 0.9 * 2.0 + 0.1), kMinKnob);
    const double rb = double(taper * kPot);
    const double rm = double(std::max(middle, kMinKnob) * kMiddle);
    const double rs = kSlope;
    const double c1 = kC1, c2 = kC2, c3 = kC3;

    Analogue h;
    h.n[0] = c1 * (rtu + rb) + c2 * rb + (c1 + c2 + c3) * rm;
    h.n[1] = c1 * c2 * (rm * rs + rtl * rb + rb * rtu + rm * rtu + rs * rtu + rtl * rm + rb * rs) +
        c1 * c3 * (rm * rtl + rm * rb + rs * rtu + rm * rtu + rm * rs + rs * rb) + c2 * c3 * rm * rb;
    h.n[2] = c1 * c2 * c3 * rb * (rm * rtu + rm * rtl + rm * rs + rs * rtu);
    h.m[0] = c1 * (rtl + rtu + rb + rm) + c2 * (rm + rs + rb) + c3 * (rs + rm);
    h.m[1] = c1 * c2 * (rm * rs + rm * rtu + rb * rs + rs * rtu + rtl * rm + rtl * rb + rb * rtu + rtl * rs) +
        c1 * c3 * (rs * rtu + rm * rb + rm * rtl + rm * rs + rm * rtu + rtl * rs + rs * rb) + c2 * c3 * (rm * rb + rb * rs);
    h.m[2] = c1 * c2 * c3 * rb * (rtl * rs + rtu * rm + rs * rm + rm * rtl + rs * rtu);
    return h;
}

bool ToneStack::setup(int32_t channels, float bass, float middle, float treble, float rate)
{
    if (!KELM_CHECK(channels >= 0 && std::isfinite(rate) && rate > 0.0f)) return false;
    const Analogue h = analogue(bass, middle, treble);
    // Bilinear transform without pre-warping.
    const double k = 2.0 * double(rate);
    const double k2 = k * k, k3 = k2 * k;
    const double n1 = h.n[0] * k, n2 = h.n[1] * k2, n3 = h.n[2] * k3;
    const double m1 = h.m[0] * k, m2 = h.m[1] * k2, m3 = h.m[2] * k3;
    // Puts s = k * (1 - z^-1) / (1 + z^-1) and multiplies through by (1 + z^-1)^3, hence the
    // signs: n2 gets (1 - z^-1)^2 * (1 + z^-1), which is 1, -1, -1, 1. The four numerator terms
    // sum to 0, so a constant input dies away.
    const double num[4] = {n1 + n2 + n3, n1 - n2 - 3.0 * n3, -n1 - n2 + 3.0 * n3, -n1 + n2 - n3};
    const double den[4] = {1.0 + m1 + m2 + m3, 3.0 + m1 - m2 - 3.0 * m3, 3.0 - m1 - m2 + 3.0 * m3, 1.0 - m1 + m2 - m3};
    for (size_t i = 0; i < 4; ++i) {
        // den[0] is 1 plus positive terms and cannot be zero. Dividing by it makes a[0] equal 1,
        // which is why process leaves a[0] out.
        b[i] = float(num[i] / den[0]);
        a[i] = float(den[i] / den[0]);
    }
    sampleRate = rate;
    state.resize(size_t(channels) * kStateStride);
    clear();
    return true;
}

void ToneStack::clear()
{
    std::fill_n(state.data, state.size, 0.0f);
}

bool ToneStack::process(SamplesChunk& block)
{
    // Fewer channels than were set up are fine; more would run past the end of the history.
    if (!KELM_CHECK(size_t(block.channels) * kStateStride <= state.size)) return false;
    // Clears tiny remnants once per block, so a decaying tail does not keep the recursion working
    // on denormals.
    for (size_t i = 0; i < state.size; ++i)
        if (state.data[i] > -1e-20f && state.data[i] <= 1e-20f) state.data[i] = 0.0f;
    for (uint32_t c = 0; c < block.channels; ++c) {
        float* s = state.data + size_t(c) * kStateStride;
        float y1 = s[0], y2 = s[1], y3 = s[2], x1 = s[3], x2 = s[4], x3 = s[5];
        float* io = block.channel(c);
        for (uint32_t f = 0; f < block.frames; ++f) {
            const float x = io[f];
            const float y = b[0] * x + b[1] * x1 + b[2] * x2 + b[3] * x3 - (a[1] * y1 + a[2] * y2 + a[3] * y3);
            io[f] = y;
            x3 = x2;
            x2 = x1;
            x1 = x;
            y3 = y2;
            y2 = y1;
            y1 = y;
        }
        s[0] = y1;
        s[1] = y2;
        s[2] = y3;
        s[3] = x1;
        s[4] = x2;
        s[5] = x3;
    }
    return true;
}

} // namespace kelm
