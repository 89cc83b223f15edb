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

} // namespace testsupport
