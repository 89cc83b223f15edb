#include "realism-report/measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "bas/math_utils.h"

namespace kelm::realism {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double hann(std::size_t n, std::size_t len) { return 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(len)); }

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// Magnitudes of the Hann-windowed segment, zero-padded to a power of two.
std::vector<double> spectrum(const Signal& x, std::size_t from, std::size_t len, std::size_t& size)
{
    size = 1;
    while (size < len) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (std::size_t n = 0; n < len && from + n < x.size(); ++n) a[n] = hann(n, len) * double(x[from + n]);
    fft(a);
    std::vector<double> m(size / 2 + 1);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::abs(a[k]);
    return m;
}

} // namespace

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

double magnitudeAt(const Signal& x, std::size_t from, std::size_t len, double f, double rate)
{
    if (from + len > x.size()) return 0.0;
    // The window's cosine turns with a phasor of its own, like the probe's.
    std::complex<double> acc = 0.0, rot = 1.0, window = 1.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> windowStep = std::polar(1.0, 2.0 * M_PI / double(len));
    for (std::size_t n = 0; n < len; ++n) {
        acc += (0.5 - 0.5 * window.real()) * double(x[from + n]) * rot;
        rot *= step;
        window *= windowStep;
        if ((n & 1023) == 0) {
            rot /= std::abs(rot);
            window /= std::abs(window);
        }
    }
    return std::abs(acc);
}

double peakNear(const Signal& x, std::size_t from, std::size_t len, double f, double rangeCents, double rate)
{
    // Scan in steps of a quarter of the main lobe (four bins wide) or finer.
    const double lobe = 4.0 * rate / double(len);
    const double lo0 = f * std::exp2(-rangeCents / 1200.0), hi0 = f * std::exp2(rangeCents / 1200.0);
    const int steps = std::clamp(int(std::ceil((hi0 - lo0) / (lobe / 4.0))), 8, 400);
    double best = lo0, bestMag = -1.0;
    for (int i = 0; i <= steps; ++i) {
        const double q = lo0 + (hi0 - lo0) * double(i) / steps;
        const double m = magnitudeAt(x, from, len, q, rate);
        if (m > bestMag) {
            bestMag = m;
            best = q;
        }
    }
    const double span = (hi0 - lo0) / steps;
    double lo = std::max(lo0, best - span), hi = std::min(hi0, best + span);
    return kelm::goldenMaximum(lo, hi, f * 2e-6, [&](double q) { return magnitudeAt(x, from, len, q, rate); });
}

PartialFit fitPartials(const Signal& x, std::size_t from, std::size_t len, double firstPartial, int maxPartials,
    double rate)
{
    PartialFit fit;
    if (from + len > x.size() || !(firstPartial > 0.0)) return fit;
    // The floor: the median magnitude of the window's spectrum.
    std::size_t size = 0;
    std::vector<double> mags = spectrum(x, from, len, size);
    std::nth_element(mags.begin(), mags.begin() + std::ptrdiff_t(mags.size() / 2), mags.end());
    const double floor = mags[mags.size() / 2] * double(len) / double(size) + 1e-30;

    std::vector<double> n2, y;
    double f0 = firstPartial, b = 0.0;
    for (int n = 1; n <= maxPartials; ++n) {
        const double predicted = n * f0 * std::sqrt(1.0 + b * n * n);
        if (predicted > 0.45 * rate || predicted > 16000.0) break;
        // A quarter of f0 either side.
        const double range = cents(predicted + f0 / 4.0, predicted);
        const double fn = peakNear(x, from, len, predicted, range, rate);
        const double level = magnitudeAt(x, from, len, fn, rate);
        if (20.0 * std::log10(level / floor) < 30.0) continue;
        n2.push_back(double(n) * n);
        y.push_back((fn / n) * (fn / n));
        if (n2.size() >= 2) {
            // Least squares of y = c + s n^2.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            const double m = double(n2.size());
            for (std::size_t i = 0; i < n2.size(); ++i) {
                sx += n2[i];
                sy += y[i];
                sxx += n2[i] * n2[i];
                sxy += n2[i] * y[i];
            }
            const double s = (m * sxy - sx * sy) / (m * sxx - sx * sx), c = (sy - s * sx) / m;
            if (c > 0.0) {
                f0 = std::sqrt(c);
                b = std::max(s / c, 0.0);
            }
        } else {
            f0 = fn; // the first partial found, read as n f0
            f0 /= n;
        }
    }
    fit.partials = int(n2.size());
    if (fit.partials >= 3) {
        fit.f0 = f0;
        fit.b = b;
    }
    return fit;
}

std::vector<double> envelopeDb(const Signal& x, std::size_t from, std::size_t to, double f, std::size_t window,
    double rate)
{
    std::vector<double> db;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += window)
        db.push_back(20.0 * std::log10(magnitudeAt(x, at, window, f, rate) + 1e-30));
    return db;
}

double slope(const std::vector<double>& y, std::size_t a, std::size_t b)
{
    if (b <= a + 1 || b > y.size()) return kNaN;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(b - a);
    for (std::size_t i = a; i < b; ++i) {
        sx += double(i);
        sy += y[i];
        sxx += double(i) * double(i);
        sxy += double(i) * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

double spectralCentroid(const Signal& x, std::size_t from, std::size_t len, double rate)
{
    std::size_t size = 0;
    const std::vector<double> m = spectrum(x, from, len, size);
    const double top = *std::max_element(m.begin(), m.end());
    if (!(top > 0.0)) return kNaN;
    double weighted = 0.0, sum = 0.0;
    for (std::size_t k = 0; k < m.size(); ++k) {
        const double f = double(k) * rate / double(size);
        if (f < 20.0 || f > 12000.0 || m[k] < top * 1e-3) continue;
        weighted += f * m[k];
        sum += m[k];
    }
    return sum > 0.0 ? weighted / sum : kNaN;
}

double peakLevelDb(const Signal& x, std::size_t from, std::size_t to, double rate)
{
    const std::size_t window = std::size_t(0.05 * rate), hop = window / 4;
    double best = 0.0;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += hop) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(x[i]) * double(x[i]);
        best = std::max(best, sum / double(window));
    }
    return 10.0 * std::log10(best + 1e-30);
}

double bandEnergyDb(const Signal& x, std::size_t from, std::size_t len, const std::vector<double>& frequencies,
    double halfWidth, double rate)
{
    std::size_t size = 0;
    const std::vector<double> m = spectrum(x, from, len, size);
    double sum = 0.0;
    for (std::size_t k = 0; k < m.size(); ++k) {
        const double f = double(k) * rate / double(size);
        for (double c : frequencies)
            if (std::fabs(f - c) <= halfWidth) {
                sum += m[k] * m[k];
                break;
            }
    }
    // Per sample of the window, so windows of different lengths compare.
    return 10.0 * std::log10(sum / (double(len) * double(size)) + 1e-30);
}

} // namespace kelm::realism
