/*
 * Numeric helpers: linear interpolation in a table, distance between vectors, largest magnitude,
 * and the complex roots of polynomials of degree 1 to 4. The functions keep no state; input that
 * fails a check is reported through KELM_CHECK and answered with a fallback value or false.
 */
#include "bas/math_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bas/error.h"

namespace kelm {

float interpolateTable(const std::vector<uint32_t>& xs, const std::vector<float>& ys, float x, bool clamp)
{
    if (!KELM_CHECK(xs.size() == ys.size())) return 0.0f;
    // Conversion to float rounds positions above 2^24, which can make neighbours equal; the
    // overload below accepts equal positions.
    std::vector<float> positions(xs.begin(), xs.end());
    return interpolateTable(positions.data(), ys.data(), ys.size(), x, clamp);
}

float interpolateTable(const float* xs, const float* ys, size_t n, float x, bool clamp)
{
    if (!KELM_CHECK(n != 0)) return 0.0f;
    if (n == 1) return (clamp || x == xs[0]) ? ys[0] : 0.0f;
    for (size_t i = 1; i < n; ++i)
        if (!KELM_CHECK(!(xs[i] < xs[i - 1]))) return 0.0f;
    size_t i;
    if (x <= xs[0]) {
        if (clamp) return ys[0];
        i = 0;
    } else if (x >= xs[n - 1]) {
        if (clamp) return ys[n - 1];
        i = n - 2;
    } else {
        i = 0;
        while (!(xs[i + 1] >= x)) ++i;
    }
    const float width = xs[i + 1] - xs[i];
    // Zero width arises only when extending past an end whose two positions coincide; the
    // right-hand value is then taken instead of dividing by zero.
    const float t = width == 0.0f ? 1.0f : (x - xs[i]) / width;
    return t * ys[i + 1] + (1.0f - t) * ys[i];
}

template <class T>
static T distanceOf(const std::vector<T>& a, const std::vector<T>& b)
{
    // Infinity keeps a mismatch from passing as a close match.
    if (!KELM_CHECK(a.size() == b.size())) return std::numeric_limits<T>::infinity();
    T sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

double vectorDistance(const std::vector<double>& a, const std::vector<double>& b) { return distanceOf(a, b); }
float vectorDistance(const std::vector<float>& a, const std::vector<float>& b) { return distanceOf(a, b); }

float maxAbs(const std::vector<float>& v)
{
    float m = 0.0f;
    // With m as the first argument, std::max keeps m when x is NaN, so NaN elements are skipped.
    for (float x : v) m = std::max(m, std::fabs(x));
    return m;
}

namespace {

using Complex = std::complex<double>;

// p(s) and p'(s) by Horner's rule.
void evaluate(const std::vector<Complex>& c, Complex s, Complex& p, Complex& dp)
{
    p = c.back();
    dp = 0.0;
    for (size_t i = c.size() - 1; i-- > 0;) {
        // dp must be updated first because it needs the previous p. For c = {-6, 1, 1} and s = 2,
        // dp goes 1, 5 and p goes 3, 0.
        dp = dp * s + p;
        p = p * s + c[i];
    }
}

bool finite(Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

} // namespace

// Coefficients run from the constant term upwards. All roots are refined together by the Aberth
// method and come out in no particular order.
bool polynomialRoots(const std::vector<Complex>& c, std::vector<Complex>& roots)
{
    roots.clear();
    if (!KELM_CHECK(c.size() >= 2 && c.size() <= 5)) return false;
    for (const Complex& a : c)
        if (!KELM_CHECK(finite(a))) return false;
    const size_t d = c.size() - 1;
    if (!KELM_CHECK(std::abs(c[d]) != 0.0)) return false;
    if (d == 1) {
        roots.push_back(-c[0] / c[1]);
        return true;
    }
    // Starting points on a circle whose radius is the geometric mean of the
    // root magnitudes (Cauchy-like scale), turned off the axes so that real
    // symmetric polynomials do not trap the iteration.
    double radius = std::pow(std::abs(c[0] / c[d]), 1.0 / double(d));
    // A zero constant term gives radius 0, which would put all starting points in one place and
    // make their differences zero. The largest coefficient ratio is used instead, with a small
    // minimum for cases such as s^2.
    if (!(radius > 0.0) || !std::isfinite(radius)) {
        radius = 0.0;
        for (size_t i = 0; i < d; ++i) radius = std::max(radius, std::abs(c[i] / c[d]));
        radius = std::max(radius, 1e-3);
    }
    roots.resize(d);
    for (size_t k = 0; k < d; ++k)
        roots[k] = std::polar(radius, 2.0 * M_PI * double(k) / double(d) + 0.4);

    bool settled = false;
    for (int iteration = 0; iteration < 500 && !settled; ++iteration) {
        settled = true;
        for (size_t k = 0; k < d; ++k) {
            Complex p, dp;
            evaluate(c, roots[k], p, dp);
            if (p == 0.0) continue;
            const Complex ratio = p / dp;
            // Keeps the estimates apart, so that two of them do not settle on the same simple
            // root. Estimates already moved in this round are used at once.
            Complex repulsion = 0.0;
            for (size_t j = 0; j < d; ++j)
                if (j != k) repulsion += 1.0 / (roots[k] - roots[j]);
            const Complex step = ratio / (1.0 - ratio * repulsion);
            if (!finite(step)) continue;
            roots[k] -= step;
            // Relative for large roots, absolute near zero: about 1e-11 for a root near 1000.
            if (std::abs(step) > 1e-14 * (1.0 + std::abs(roots[k]))) settled = false;
        }
    }
    for (Complex& r : roots) {
        Complex p, dp;
        evaluate(c, r, p, dp);
        // One plain Newton step per root; it is left out where the derivative vanishes, as at an
        // exact multiple root.
        if (std::abs(dp) != 0.0) {
            const Complex polished = r - p / dp;
            if (finite(polished)) r = polished;
        }
        if (!KELM_CHECK(finite(r))) return false;
    }
    // When 500 rounds were not enough this reports and returns false, with the last estimates
    // still in roots.
    return KELM_CHECK(settled);
}

} // namespace kelm
