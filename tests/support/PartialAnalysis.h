// Measurements on rendered mono audio for the piano tests: the magnitude of one
// frequency over a Hann-windowed stretch, the peak near a frequency, a
// component's level over consecutive windows and a least-squares slope.
// Direct DTFT sums (no FFT), so any frequency can be asked for exactly.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "bas/math_utils.h"

namespace kelm_test {

// |DTFT| of x[from, from + len) under a Hann window at f Hz.
inline double magnitudeAt(const std::vector<float>& x, size_t from, size_t len, double f, double rate)
{
    std::complex<double> acc = 0.0, rot = 1.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
    for (size_t n = 0; n < len; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(len));
        acc += w * double(x[from + n]) * rot;
        rot *= step;
        if ((n & 1023) == 0) rot /= std::abs(rot);
    }
    return std::abs(acc);
}

// The spectral peak within +-rangeCents of f (golden-section search).
inline double peakNear(const std::vector<float>& x, size_t from, size_t len, double f, double rangeCents, double rate)
{
    double lo = f * std::exp2(-rangeCents / 1200.0), hi = f * std::exp2(rangeCents / 1200.0);
    return kelm::goldenMaximum(lo, hi, f * 1e-6, [&](double q) { return magnitudeAt(x, from, len, q, rate); });
}

// Level (dB) of the component at f over consecutive windows of `window` samples.
inline std::vector<double> envelopeDb(const std::vector<float>& x, double f, size_t window, double rate)
{
    std::vector<double> db;
    for (size_t from = 0; from + window <= x.size(); from += window)
        db.push_back(20.0 * std::log10(magnitudeAt(x, from, window, f, rate) + 1e-30));
    return db;
}

// Least-squares slope of y over the indices [a, b).
inline double slope(const std::vector<double>& y, size_t a, size_t b)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(b - a);
    for (size_t i = a; i < b; ++i) {
        sx += double(i);
        sy += y[i];
        sxx += double(i) * double(i);
        sxy += double(i) * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

} // namespace kelm_test
