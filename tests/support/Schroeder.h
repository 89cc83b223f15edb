// Reverberation time of an impulse response by Schroeder's backward
// integration: the energy decay curve, a straight line fitted to it from -5 to
// -35 dB, extended to -60 dB.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport {

template <class T>
double schroederT60(const T* h, size_t n, double rate)
{
    std::vector<double> energy(n + 1, 0.0);
    for (size_t i = n; i-- > 0;) energy[i] = energy[i + 1] + double(h[i]) * double(h[i]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t i = 0; i < n; ++i) {
        const double db = 10 * std::log10(energy[i] / energy[0]);
        if (db > -5 || db < -35) continue;
        const double t = double(i) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, ++count;
    }
    return -60.0 / ((count * sxy - sx * sy) / (count * sxx - sx * sx));
}

// The reverberation time of `x` in the band 500 Hz - 4 kHz: one constant-skirt
// band-pass biquad at the band's geometric centre, three octaves wide, then the
// backward integration above.
template <class T>
double bandT60(const std::vector<T>& x, double rate)
{
    const double pi = 3.14159265358979323846;
    const double w0 = 2 * pi * std::sqrt(500.0 * 4000.0) / rate, q = std::sqrt(8.0) / 7.0;
    const double alpha = std::sin(w0) / (2 * q), a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        y[n] = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = double(x[n]), y2 = y1, y1 = y[n];
    }
    return schroederT60(y.data(), y.size(), rate);
}

} // namespace testsupport
