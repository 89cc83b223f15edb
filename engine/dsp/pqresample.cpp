/*
 * Converts the rate of interleaved audio by a fraction P/Q. setRatio() turns the wanted ratio into
 * whole numbers and splits one long low-pass into P phases of equal length. process() reads that
 * stored design without changing it, combining one phase with the neighbouring input frames for
 * each output frame. A ratio must therefore have been set first.
 */
#include "dsp/pqresample.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/filter.h"

namespace kelm {

// Each term is rounded to the nearest integer, not down, so terms can be negative. For 1.5 the
// start is 2/1 with frac -0.5; the next term, -2, gives -3/-2, and the final sign flip makes it
// 3/2.
void rationalApproximation(double x, int64_t& p, int64_t& q, double tolerance)
{
    double num = std::floor(x + 0.5), den = 1.0;
    double prevNum = 1.0, prevDen = 0.0;
    double frac = x - num;
    // The expansion converges quickly; the cap only guards against inputs that
    // are not numbers of the ratio kind.
    for (int guard = 0; guard < 64 && frac != 0.0 && std::fabs(num / den - x) >= tolerance; ++guard) {
        const double flip = 1.0 / frac;
        const double step = std::floor(flip + 0.5);
        frac = flip - step;
        const double n = step * num + prevNum, d = step * den + prevDen;
        prevNum = num;
        prevDen = den;
        num = n;
        den = d;
    }
    p = static_cast<int64_t>(std::llround(num));
    q = static_cast<int64_t>(std::llround(den));
    if (p < 0) {
        p = -p;
        q = -q;
    }
}

void Resampler::setRatio(double ratio, uint32_t a)
{
    if (!KELM_CHECK(ratio > 0.0 && std::isfinite(ratio) && a != 0)) return;
    int64_t p, q;
    rationalApproximation(ratio, p, q, 1e-5);
    if (!KELM_CHECK(p > 0 && q > 0 && p <= 0xFFFFFF && q <= 0xFFFFFF)) return;
    if (a == halfLengthFactor && uint32_t(p) == P && uint32_t(q) == Q) return;
    P = uint32_t(p);
    Q = uint32_t(q);
    halfLengthFactor = a;
    if (P == 1 && Q == 1) return;

    const uint32_t m = std::max(P, Q);
    // The odd length puts the symmetric filter's centre on a whole tap, a * m, which process()
    // uses to cancel the delay.
    filterLength = 2 * a * m + 1;
    const double edge = 1.0 / m;
    DoubleVec h = firLeastSquares(int(filterLength - 1), {0.0, edge, edge, 1.0}, {1.0, 1.0, 0.0, 0.0}, {1.0, 1.0});
    const DoubleVec w = kaiserWindow(h.size(), 10.0);
    // The factor P makes up for the level lost to the P - 1 implied zeros between input frames.
    for (size_t i = 0; i < h.size(); ++i) h[i] *= double(P) * w[i];

    taps = (filterLength + P - 1) / P;
    coefficients.resize(size_t(P) * taps);
    // Phase k takes every P-th tap from k on. With P = 3, Q = 2 and a = 10 there are 61 taps in 3
    // phases of 21, so the last 2 of 63 slots are zero.
    for (uint32_t k = 0; k < P; ++k)
        for (uint32_t j = 0; j < taps; ++j) {
            const size_t src = size_t(k) + size_t(j) * P;
            coefficients[size_t(k) * taps + j] = src < filterLength ? float(h[src]) : 0.0f;
        }
}

bool Resampler::process(const SimdVector& input, SimdVector& output, uint32_t channels) const
{
    if (!KELM_CHECK(channels != 0)) return false;
    if (P == 1 && Q == 1) {
        output.assign(input);
        return true;
    }
    if (!KELM_CHECK(P != 0 && Q != 0 && taps != 0)) return false;
    const size_t frames = input.size / channels;
    const size_t n = static_cast<size_t>(float(frames) * float(P) / float(Q));

    // The zero tail lets the last output frames read past the end of the input, because the centre
    // offset below looks ahead.
    SimdVector work(input.size + size_t(channels) * P * taps); // zeroed
    std::copy(input.data, input.data + input.size, work.data);

    const size_t outFrames = (n + 63) / 64 * 64;
    output.resize(outFrames * channels);
    std::fill(output.data + n * channels, output.data + outFrames * channels, 0.0f);

    const uint64_t centre = (filterLength - 1) / 2;
    for (size_t i = 0; i < n; ++i) {
        // u is a position on the grid P times finer than the input. In the 3/2 example centre is
        // 30: output 0 uses input frame 10 with phase 0, output 1 has u = 32 and uses frame 10
        // with phase 2.
        const uint64_t u = centre + uint64_t(i) * Q;
        const size_t g = size_t(u / P);
        const float* phase = coefficients.data + size_t(u % P) * taps;
        if (!KELM_CHECK(g * channels < work.size)) return false;
        // Near the start fewer than taps frames exist, so the sum stops at frame 0.
        const size_t count = std::min<size_t>(g + 1, taps);
        for (uint32_t c = 0; c < channels; ++c) {
            const float* x = work.data + g * channels + c;
            float y = 0.0f;
            for (size_t j = 0; j < count; ++j) y += x[-ptrdiff_t(j * channels)] * phase[j];
            output[i * channels + c] = y;
        }
    }
    return true;
}

} // namespace kelm
