// Small numeric helpers of the model code: piecewise-linear table lookup,
// vector distance and peak, decibel conversion, the roots of a complex
// polynomial of low degree, and the maximum of a one-peaked function.
//
// Every check that data can reach reports an internal error (KELM_CHECK) and
// makes the helper return false or a neutral value, so callers can refuse the
// operation in release builds.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm {

// dB to gain as exp(dB * 0.115129255); exactly 1 for 0 dB.
inline float gainOfDecibels(float dB) { return dB == 0.0f ? 1.0f : float(std::exp(double(dB) * 0.115129255)); }

// Piecewise-linear lookup in (xs, ys) at x. With `clamp` the end values are
// held outside the table, else the end segments are extended. xs must not
// decrease; equal neighbouring positions take the right-hand value. An empty
// table, unequal counts or decreasing positions report an internal error and
// give 0.
float interpolateTable(const std::vector<uint32_t>& xs, const std::vector<float>& ys, float x, bool clamp);
float interpolateTable(const float* xs, const float* ys, size_t n, float x, bool clamp);

// Euclidean distance of two vectors of equal size (0 for two empty ones);
// unequal sizes report an internal error and give infinity.
double vectorDistance(const std::vector<double>& a, const std::vector<double>& b);
float vectorDistance(const std::vector<float>& a, const std::vector<float>& b);

// Largest magnitude of a vector, 0 for an empty one.
float maxAbs(const std::vector<float>& v);

// The roots of c[0] + c[1] s + ... + c[d] s^d for a degree d of 1 to 4
// (Aberth-Ehrlich iteration, then one Newton step per root). `roots` gets d
// values. False (with an internal-error report) when c[d] is 0, the degree is
// outside 1..4, a coefficient is not finite or the iteration does not settle.
bool polynomialRoots(const std::vector<std::complex<double>>& c, std::vector<std::complex<double>>& roots);

// The argument of the maximum of f on [lo, hi] by golden-section search, to
// within `tolerance`; f must have one peak on the interval.
template <class F>
double goldenMaximum(double lo, double hi, double tolerance, F&& f)
{
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = f(a), fb = f(b);
    while (hi - lo > tolerance) {
        if (fa > fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = f(a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = f(b);
        }
    }
    return (lo + hi) / 2.0;
}

} // namespace kelm
