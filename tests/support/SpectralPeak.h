// Frequency measurement for tests: the magnitude of a Hann-windowed stretch of
// a signal at any frequency (a direct DTFT), and the frequency of the largest
// peak inside a band found by golden-section search on it.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "bas/math_utils.h"

namespace kelm_test {

inline double hannMagnitudeAt(const std::vector<float>& x, std::size_t from, std::size_t len, double f, double rate)
{
    std::complex<double> acc = 0.0, rot = 1.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
    for (std::size_t n = 0; n < len; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(len));
        acc += w * double(x[from + n]) * rot;
        rot *= step;
        if ((n & 1023) == 0) rot /= std::abs(rot);
    }
    return std::abs(acc);
}

// The peak within +-rangeCents of f; a coarse scan first so that the search
// starts on the right lobe.
inline double spectralPeak(
    const std::vector<float>& x, std::size_t from, std::size_t len, double f, double rangeCents, double rate)
{
    const int steps = 64;
    double best = f, bestMag = -1.0;
    for (int i = 0; i <= steps; ++i) {
        const double c = -rangeCents + 2.0 * rangeCents * i / steps;
        const double g = f * std::exp2(c / 1200.0);
        const double m = hannMagnitudeAt(x, from, len, g, rate);
        if (m > bestMag) bestMag = m, best = g;
    }
    const double span = std::exp2(2.0 * rangeCents / steps / 1200.0);
    double lo = best / span, hi = best * span;
    return kelm::goldenMaximum(lo, hi, f * 1e-7, [&](double q) { return hannMagnitudeAt(x, from, len, q, rate); });
}

} // namespace kelm_test
