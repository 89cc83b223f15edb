#include "realism-report/measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "bas/math_utils.h"
#include "radix2_fft.h"

namespace kelm::realism {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double hann(std::size_t n, std::size_t len) { return 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(len)); }

// Magnitudes of the Hann-windowed segment, zero-padded to a power of two at
// least `pad` times its length.
std::vector<double> spectrum(const Signal& x, std::size_t from, std::size_t len, std::size_t& size,
    std::size_t pad = 1)
{
    size = 1;
    while (size < len * pad) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (std::size_t n = 0; n < len && from + n < x.size(); ++n) a[n] = hann(n, len) * double(x[from + n]);
    kelm::tools::fft(a, -1);
    std::vector<double> m(size / 2 + 1);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::abs(a[k]);
    return m;
}

using Complex = std::complex<double>;

// Least squares: the p unknowns u minimising |A u - b| for the rows of A
// (each p long), by the normal equations and Gaussian elimination with
// partial pivoting. False when they are singular.
bool leastSquares(const std::vector<std::vector<Complex>>& rows, const std::vector<Complex>& b, std::size_t p,
    std::vector<Complex>& u)
{
    std::vector<std::vector<Complex>> m(p, std::vector<Complex>(p + 1, 0.0));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t i = 0; i < p; ++i) {
            for (std::size_t j = 0; j < p; ++j) m[i][j] += std::conj(rows[r][i]) * rows[r][j];
            m[i][p] += std::conj(rows[r][i]) * b[r];
        }
    for (std::size_t c = 0; c < p; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < p; ++r)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (!(std::abs(m[pivot][c]) > 1e-300)) return false;
        std::swap(m[c], m[pivot]);
        for (std::size_t r = 0; r < p; ++r) {
            if (r == c) continue;
            const Complex k = m[r][c] / m[c][c];
            for (std::size_t j = c; j <= p; ++j) m[r][j] -= k * m[c][j];
        }
    }
    u.resize(p);
    for (std::size_t i = 0; i < p; ++i) u[i] = m[i][p] / m[i][i];
    return true;
}

// The roots of z^p + c[p-1] z^(p-1) + ... + c[0] by simultaneous (Durand-Kerner)
// iteration, which also settles on the close pairs beating unisons give.
std::vector<Complex> monicRoots(const std::vector<Complex>& c)
{
    const std::size_t p = c.size();
    const auto value = [&](Complex z) {
        Complex v = 1.0;
        for (std::size_t k = p; k-- > 0;) v = v * z + c[k];
        return v;
    };
    std::vector<Complex> z(p);
    for (std::size_t k = 0; k < p; ++k) z[k] = std::polar(0.9, 0.4 + 2.0 * M_PI * double(k) / double(p));
    for (int iteration = 0; iteration < 2000; ++iteration) {
        double moved = 0.0;
        for (std::size_t k = 0; k < p; ++k) {
            Complex d = 1.0;
            for (std::size_t j = 0; j < p; ++j)
                if (j != k) d *= z[k] - z[j];
            if (std::abs(d) == 0.0) d = 1e-12;
            const Complex step = value(z[k]) / d;
            z[k] -= step;
            moved = std::max(moved, std::abs(step));
        }
        if (moved < 1e-14) break;
    }
    return z;
}

// Spectral peaks of m (bins of rate / size Hz) between 20 Hz and 16 kHz within
// rangeDb of the strongest, strongest first, each at least `apart` Hz from
// every one taken before it. Their bins.
std::vector<std::size_t> spacedPeaks(const std::vector<double>& m, std::size_t size, double rate, double rangeDb,
    double apart)
{
    const auto hz = [&](std::size_t k) { return double(k) * rate / double(size); };
    double top = 0.0;
    for (std::size_t k = 1; k + 1 < m.size(); ++k)
        if (hz(k) >= 20.0 && hz(k) <= 16000.0) top = std::max(top, m[k]);
    std::vector<std::size_t> candidates, taken;
    if (!(top > 0.0)) return taken;
    const double floor = top * std::pow(10.0, -rangeDb / 20.0);
    for (std::size_t k = 1; k + 1 < m.size(); ++k)
        if (hz(k) >= 20.0 && hz(k) <= 16000.0 && m[k] >= floor && m[k] >= m[k - 1] && m[k] > m[k + 1])
            candidates.push_back(k);
    std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return m[a] > m[b]; });
    for (std::size_t k : candidates) {
        const bool clear = std::all_of(taken.begin(), taken.end(),
            [&](std::size_t t) { return std::fabs(hz(k) - hz(t)) >= apart; });
        if (clear) taken.push_back(k);
    }
    return taken;
}

// The Hann window's power: the sum of its squares over `len` samples.
double hannPower(std::size_t len) { return 3.0 * double(len) / 8.0; }

// Level, 95 % point and centroid of a one-sided power spectrum (bins of
// rate / size Hz, from a Hann window of len samples) between 20 Hz and 20 kHz,
// the sum scaled by `scale`.
Burst describePower(const std::vector<double>& power, std::size_t size, std::size_t len, double scale, double rate)
{
    Burst b;
    double sum = 0.0, weighted = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        sum += power[k];
        weighted += power[k] * double(k) * rate / double(size);
    }
    if (!(sum > 0.0)) return {kNaN, kNaN, kNaN};
    // Parseval: a one-sided spectrum holds half the window's energy times size.
    b.levelDb = 10.0 * std::log10(2.0 * scale * sum / (double(size) * hannPower(len)));
    b.centroid = weighted / sum;
    double running = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        running += power[k];
        if (running >= 0.95 * sum) {
            b.top = double(k) * rate / double(size);
            break;
        }
    }
    return b;
}

} // namespace

int partialsWithin(const Signal& x, std::size_t from, std::size_t len, double f1, double rangeDb, double rate)
{
    if (from + len > x.size() || !(f1 > 0.0)) return 0;
    std::size_t size = 0;
    const std::vector<double> m = spectrum(x, from, len, size, 4);
    return int(spacedPeaks(m, size, rate, rangeDb, 0.5 * f1).size());
}

double beatingSwingDb(const Signal& x, std::size_t from, std::size_t to, double f0, double b, int partials,
    double rate)
{
    const std::size_t window = std::size_t(std::max(0.1, 8.0 / f0) * rate);
    std::vector<double> levels, swings;
    for (int n = 1; n <= partials; ++n) {
        const double fn = n * f0 * std::sqrt(1.0 + b * n * n);
        if (fn > 0.45 * rate) break;
        const std::vector<double> env = envelopeDb(x, from, to, fn, window, rate);
        if (env.size() < 4) break;
        const double s = slope(env, 0, env.size());
        double mean = 0.0, meanIndex = 0.0;
        for (std::size_t i = 0; i < env.size(); ++i) {
            mean += env[i];
            meanIndex += double(i);
        }
        mean /= double(env.size());
        meanIndex /= double(env.size());
        double lo = 1e300, hi = -1e300;
        for (std::size_t i = 0; i < env.size(); ++i) {
            const double r = env[i] - mean - s * (double(i) - meanIndex);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        levels.push_back(mean);
        swings.push_back(hi - lo);
    }
    if (levels.empty()) return kNaN;
    const double strongest = *std::max_element(levels.begin(), levels.end());
    std::vector<double> kept;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] >= strongest - 50.0) kept.push_back(swings[i]);
    std::sort(kept.begin(), kept.end());
    const std::size_t h = kept.size() / 2;
    return kept.size() % 2 ? kept[h] : 0.5 * (kept[h - 1] + kept[h]);
}

Burst noiseBurst(const Signal& x, std::size_t at, std::size_t len, double f1, double rate)
{
    if (at < len || at + len > x.size() || !(f1 > 0.0)) return {kNaN, kNaN, kNaN};
    std::size_t size = 0;
    const std::vector<double> before = spectrum(x, at - len, len, size, 2);
    const std::vector<double> after = spectrum(x, at, len, size, 2);
    const auto hz = [&](std::size_t k) { return double(k) * rate / double(size); };
    // Each partial's band: the bins within +-half of its peak.
    const double half = std::max(25.0, 0.15 * f1);
    std::vector<int> band(before.size(), -1);
    const std::vector<std::size_t> peaks = spacedPeaks(before, size, rate, 70.0, 0.5 * f1);
    for (std::size_t p = 0; p < peaks.size(); ++p)
        for (std::size_t k = 0; k < band.size(); ++k)
            if (band[k] < 0 && std::fabs(hz(k) - hz(peaks[p])) <= half) band[k] = int(p);
    // Between the partials, what rises bin by bin; in a partial's band, what
    // the band as a whole gains (a damped partial only loses), put at its peak.
    std::vector<double> excess(before.size(), 0.0), bandBefore(peaks.size(), 0.0), bandAfter(peaks.size(), 0.0);
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (hz(k) < 20.0 || hz(k) > 20000.0) continue;
        if (band[k] >= 0) {
            bandBefore[std::size_t(band[k])] += before[k] * before[k];
            bandAfter[std::size_t(band[k])] += after[k] * after[k];
            continue;
        }
        excess[k] = std::max(0.0, after[k] * after[k] - before[k] * before[k]);
    }
    // A band counts what it gains as a whole, or, when more, what the open bins
    // either side of it (within the band's own width) gained on average over
    // its width: a noise burst does not stop at a partial.
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        double beside = 0.0;
        std::size_t besideBins = 0, width = 0;
        for (std::size_t k = 0; k < band.size(); ++k) {
            const double d = std::fabs(hz(k) - hz(peaks[p]));
            if (band[k] == int(p)) ++width;
            if (band[k] < 0 && d > half && d <= 2.0 * half && hz(k) >= 20.0 && hz(k) <= 20000.0) {
                beside += excess[k];
                ++besideBins;
            }
        }
        const double fill = besideBins > 0 ? beside / double(besideBins) * double(width) : 0.0;
        excess[peaks[p]] += std::max(fill, bandAfter[p] - bandBefore[p]);
    }
    return describePower(excess, size, len, 1.0, rate);
}

Burst soundIn(const Signal& x, std::size_t from, std::size_t len, double rate)
{
    if (from + len > x.size()) return {kNaN, kNaN, kNaN};
    std::size_t size = 0;
    const std::vector<double> m = spectrum(x, from, len, size, 2);
    std::vector<double> power(m.size(), 0.0);
    for (std::size_t k = 0; k < m.size(); ++k) {
        const double f = double(k) * rate / double(size);
        if (f >= 20.0 && f <= 20000.0) power[k] = m[k] * m[k];
    }
    return describePower(power, size, len, 1.0, rate);
}

double riseTime(const Signal& x, std::size_t from, std::size_t to, double rate)
{
    const std::size_t window = std::size_t(0.002 * rate), hop = std::size_t(0.001 * rate);
    std::vector<double> env;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += hop) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(x[i]) * double(x[i]);
        env.push_back(std::sqrt(sum / double(window)));
    }
    if (env.empty()) return kNaN;
    // The level the attack reaches: the highest of the envelope averaged over
    // 10 ms, so that the waveform's own flicker in 2 ms windows does not set it.
    double peak = 0.0;
    for (std::size_t i = 0; i + 10 <= env.size(); ++i) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + 10; ++j) sum += env[j] * env[j];
        peak = std::max(peak, std::sqrt(sum / 10.0));
    }
    if (!(peak > 0.0)) return kNaN;
    const auto first = [&](double level) {
        return std::size_t(std::find_if(env.begin(), env.end(), [&](double e) { return e >= level; }) - env.begin());
    };
    return double(first(0.9 * peak) - first(0.01 * peak)) * double(hop) / rate;
}

Clicks secondDifferenceCrest(const Signal& x, std::size_t from, std::size_t to, double limit, double rate)
{
    Clicks c;
    const std::size_t window = std::size_t(0.01 * rate);
    from = std::max<std::size_t>(from, 1);
    to = std::min(to, x.size() - 1);
    std::vector<double> level, crest;
    for (std::size_t at = from; at + window <= to; at += window) {
        double power = 0.0, d2power = 0.0, d2peak = 0.0;
        for (std::size_t i = at; i < at + window; ++i) {
            const double d2 = double(x[i + 1]) - 2.0 * double(x[i]) + double(x[i - 1]);
            power += double(x[i]) * double(x[i]);
            d2power += d2 * d2;
            d2peak = std::max(d2peak, std::fabs(d2));
        }
        level.push_back(power);
        crest.push_back(d2power > 0.0 ? d2peak / std::sqrt(d2power / double(window)) : 0.0);
    }
    if (level.empty()) return c;
    const double loudest = *std::max_element(level.begin(), level.end());
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (!(level[i] >= loudest * 1e-6)) continue;
        ++c.windows;
        c.largest = std::max(c.largest, crest[i]);
        if (crest[i] > limit) ++c.over;
    }
    return c;
}

std::vector<DecayMode> fitDecayModes(const Signal& x, std::size_t from, std::size_t to, double f,
    std::size_t window, int order, double rate)
{
    std::vector<DecayMode> modes;
    if (order < 1 || order > 4 || window < 2) return modes;
    const std::size_t p = std::size_t(order);
    // The partial's complex level per window, its phase referred to sample 0.
    std::vector<Complex> level;
    for (std::size_t at = from; at + window <= std::min(to, x.size()); at += window) {
        Complex acc = 0.0;
        for (std::size_t n = 0; n < window; ++n)
            acc += hann(n, window) * double(x[at + n]) * std::polar(1.0, -2.0 * M_PI * f * double(at + n) / rate);
        level.push_back(acc);
    }
    if (level.size() < 3 * p + 1) return modes;
    // Linear prediction: level[n] = sum_k a_k level[n - k].
    std::vector<std::vector<Complex>> rows;
    std::vector<Complex> next, a;
    for (std::size_t n = p; n < level.size(); ++n) {
        std::vector<Complex> row(p);
        for (std::size_t k = 0; k < p; ++k) row[k] = level[n - 1 - k];
        rows.push_back(std::move(row));
        next.push_back(level[n]);
    }
    if (!leastSquares(rows, next, p, a)) return modes;
    // z^p - a_1 z^(p-1) - ... - a_p, lowest power first.
    std::vector<Complex> poly(p);
    for (std::size_t k = 0; k < p; ++k) poly[p - 1 - k] = -a[k];
    const std::vector<Complex> roots = monicRoots(poly);
    for (const Complex& r : roots)
        if (!std::isfinite(r.real()) || !std::isfinite(r.imag())) return modes;
    // Amplitudes: level[n] = sum_m c_m z_m^n.
    rows.assign(level.size(), std::vector<Complex>(p));
    for (std::size_t n = 0; n < level.size(); ++n)
        for (std::size_t m = 0; m < p; ++m) rows[n][m] = std::pow(roots[m], double(n));
    std::vector<Complex> c;
    if (!leastSquares(rows, level, p, c)) return modes;
    const double hop = double(window) / rate;
    for (std::size_t m = 0; m < p; ++m) {
        if (!(std::abs(roots[m]) > 0.0)) continue;
        const double decay = -std::log(std::abs(roots[m])) / hop, offset = std::arg(roots[m]) / (2.0 * M_PI * hop);
        // What the window makes of a component of unit amplitude starting
        // with it: a sine's magnitude is half its amplitude.
        Complex seen = 0.0;
        const Complex step = std::exp(Complex(-decay, 2.0 * M_PI * offset) / rate);
        Complex at = 1.0;
        for (std::size_t n = 0; n < window; ++n, at *= step) seen += hann(n, window) * at;
        modes.push_back({decay, offset, 2.0 * std::abs(c[m]) / std::max(std::abs(seen), 1e-300)});
    }
    return modes;
}

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

namespace {

// The stretch x[from, from + len) under a Hann window, whose cosine turns with a
// phasor of its own, like the probe's; empty (no magnitude anywhere) when the
// stretch runs past the end. A search over frequencies in one stretch windows it
// once.
std::vector<double> hannWindowed(const Signal& x, std::size_t from, std::size_t len)
{
    if (from + len > x.size()) return {};
    std::vector<double> w(len);
    std::complex<double> window = 1.0;
    const std::complex<double> windowStep = std::polar(1.0, 2.0 * M_PI / double(len));
    for (std::size_t n = 0; n < len; ++n) {
        w[n] = (0.5 - 0.5 * window.real()) * double(x[from + n]);
        window *= windowStep;
        if ((n & 1023) == 0) window /= std::abs(window);
    }
    return w;
}

// A probe turning with a phasor over a windowed stretch, in plain arithmetic:
// these loops are most of the report's measuring time.
struct TurningProbe {
    double sr = 1.0, si = 0.0; // one sample's turn
    double re = 1.0, im = 0.0, accRe = 0.0, accIm = 0.0;

    TurningProbe(double f, double rate)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
        sr = step.real();
        si = step.imag();
    }
    void add(double v, std::size_t n)
    {
        accRe += v * re;
        accIm += v * im;
        const double nextRe = re * sr - im * si;
        im = re * si + im * sr;
        re = nextRe;
        if ((n & 1023) == 0) {
            const double norm = std::abs(std::complex<double>(re, im));
            re /= norm;
            im /= norm;
        }
    }
    double magnitude() const { return std::abs(std::complex<double>(accRe, accIm)); }
};

double windowedMagnitude(const std::vector<double>& w, double f, double rate)
{
    TurningProbe p(f, rate);
    const double* v = w.data();
    for (std::size_t n = 0; n < w.size(); ++n) p.add(v[n], n);
    return p.magnitude();
}

// Four frequencies in one pass, each figure the one windowedMagnitude gives: four
// phasors side by side keep the processor busy while each waits on its own turn.
void windowedMagnitudes(const std::vector<double>& w, const double* f, double* out, double rate)
{
    TurningProbe a(f[0], rate), b(f[1], rate), c(f[2], rate), d(f[3], rate);
    const double* v = w.data();
    for (std::size_t n = 0; n < w.size(); ++n) {
        a.add(v[n], n);
        b.add(v[n], n);
        c.add(v[n], n);
        d.add(v[n], n);
    }
    out[0] = a.magnitude();
    out[1] = b.magnitude();
    out[2] = c.magnitude();
    out[3] = d.magnitude();
}

// `len` is the stretch's length, which sets the scan's step even when `w` is empty.
double windowedPeakNear(const std::vector<double>& w, std::size_t len, double f, double rangeCents, double rate)
{
    // Scan in steps of a quarter of the main lobe (four bins wide) or finer.
    const double lobe = 4.0 * rate / double(len);
    const double lo0 = f * std::exp2(-rangeCents / 1200.0), hi0 = f * std::exp2(rangeCents / 1200.0);
    const int steps = std::clamp(int(std::ceil((hi0 - lo0) / (lobe / 4.0))), 8, 400);
    double best = lo0, bestMag = -1.0;
    for (int i = 0; i <= steps; i += 4) {
        double q[4], m[4];
        for (int k = 0; k < 4; ++k) q[k] = lo0 + (hi0 - lo0) * double(std::min(i + k, steps)) / steps;
        windowedMagnitudes(w, q, m, rate);
        for (int k = 0; k < 4 && i + k <= steps; ++k) {
            if (m[k] > bestMag) {
                bestMag = m[k];
                best = q[k];
            }
        }
    }
    const double span = (hi0 - lo0) / steps;
    double lo = std::max(lo0, best - span), hi = std::min(hi0, best + span);
    return kelm::goldenMaximum(lo, hi, f * 2e-6, [&](double q) { return windowedMagnitude(w, q, rate); });
}

} // namespace

double magnitudeAt(const Signal& x, std::size_t from, std::size_t len, double f, double rate)
{
    return windowedMagnitude(hannWindowed(x, from, len), f, rate);
}

double peakNear(const Signal& x, std::size_t from, std::size_t len, double f, double rangeCents, double rate)
{
    return windowedPeakNear(hannWindowed(x, from, len), len, f, rangeCents, rate);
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

    const std::vector<double> w = hannWindowed(x, from, len);
    std::vector<double> n2, y;
    double f0 = firstPartial, b = 0.0;
    for (int n = 1; n <= maxPartials; ++n) {
        const double predicted = n * f0 * std::sqrt(1.0 + b * n * n);
        if (predicted > 0.45 * rate || predicted > 16000.0) break;
        // A quarter of f0 either side.
        const double range = cents(predicted + f0 / 4.0, predicted);
        const double fn = windowedPeakNear(w, len, predicted, range, rate);
        const double level = windowedMagnitude(w, fn, rate);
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
