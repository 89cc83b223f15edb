/*
 * Designs FIR and IIR filters, largely in double precision, and runs them in float. The FIR
 * designs share one least-squares solver, and its callers window and scale the taps it returns.
 * The IIR designs turn an analog prototype or closed formulas into coefficients with a[0] = 1.
 * Filter records hold coefficients and running state together, so a redesign without reset carries
 * on from the old samples. A Biquad's coefficients and matrix must change together, through
 * prepareSimd, before process4 runs. A failed check gives empty vectors or leaves the record or
 * taps as they were.
 */
#include "dsp/filter.h"

#include <fftw3.h>
#include <gmm/gmm.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

#include "bas/error.h"
#include "dsp/fftw_planner.h"

namespace kelm {

namespace {

constexpr double kFilterPi = 3.14159265358979323846;

using Complex = std::complex<double>;
using ComplexVec = std::vector<Complex>;

double sinc(double x)
{
    // The limit at 0 replaces 0 / 0. The solver meets it on the diagonal of the Gram matrix, where
    // both cosines have the same frequency and diff is 0.
    if (x == 0.0) return 1.0;
    const double px = kFilterPi * x;
    return std::sin(px) / px;
}

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    const double half = 0.5 * x;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k) {
        // term holds (x/2)^k / k! and its square is the k-th term of the series, so no large
        // factorial is formed. For x = 2 the terms 1, 1, 0.25, 0.028, .. add up to about 2.28.
        term *= half / k;
        const double sq = term * term;
        sum += sq;
        if (sq < 1e-20) break;
    }
    return sum;
}

DoubleVec polyFromRoots(const ComplexVec& roots)
{
    ComplexVec c{Complex(1.0)};
    for (const Complex& r : roots) {
        c.push_back(Complex(0.0));
        // Multiplies the polynomial, highest power first, by (z - r). Going downwards keeps c[i -
        // 1] at its old value until it has been used. Roots 2 and 3 give {1, -2}, then {1, -5, 6}.
        for (size_t i = c.size() - 1; i > 0; --i) c[i] -= r * c[i - 1];
    }
    DoubleVec out(c.size());
    // Dropping the imaginary parts is right only for roots that are real or come in conjugate
    // pairs, where they cancel to rounding error.
    for (size_t i = 0; i < c.size(); ++i) out[i] = c[i].real();
    return out;
}

Complex product(const ComplexVec& v, Complex factor)
{
    // Value at `factor` of the polynomial with roots v. An empty list gives 1, so a prototype
    // without finite zeros needs no special case in the gain formulas.
    Complex p(1.0);
    for (const Complex& x : v) p *= factor - x;
    return p;
}

} // namespace

// ---- Windows -----------------------------------------------------------------

DoubleVec hammingWindow(size_t length)
{
    DoubleVec w(length, 1.0);
    // A single tap keeps the weight 1; going on would divide by length - 1 = 0.
    if (length < 2) return w;
    const double d = double(length - 1);
    // Symmetric, with both end points included: five points give 0.08, 0.54, 1, 0.54, 0.08.
    for (size_t i = 0; i < length; ++i) w[i] = 0.54 - 0.46 * std::cos(2.0 * kFilterPi * double(i) / d);
    return w;
}

DoubleVec kaiserWindow(size_t length, double beta)
{
    DoubleVec w(length, 1.0);
    if (length < 2) return w;
    const double d = double(length - 1);
    const double norm = besselI0(beta);
    for (size_t i = 0; i < length; ++i) {
        const double r = (2.0 * double(i) - d) / d;
        // r runs from -1 to 1 across the window, so the ends get 1 / I0(beta) and the middle of an
        // odd length gets 1. The max keeps the square root's argument from going negative.
        w[i] = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return w;
}

// ---- Least-squares FIR -------------------------------------------------------

std::vector<DoubleVec> firLeastSquares(int order, const DoubleVec& edges,
    const std::vector<DoubleVec>& amplitudes,
    const DoubleVec& weights)
{
    for (const DoubleVec& a : amplitudes)
        if (!KELM_CHECK(a.size() == edges.size())) return {};
    if (!KELM_CHECK(!edges.empty() && weights.size() * 2 == edges.size())) return {};
    if (!KELM_CHECK(order >= 0)) return {};
    if (amplitudes.empty()) return {};

    int n = order;
    // A symmetric FIR with an even number of taps has zero response at Nyquist whatever its taps,
    // so it could not meet such a target: order 7 becomes 8 and gives 9 taps. Only the first set
    // decides, and all sets share the length. Callers must therefore take the length from the
    // result, not from `order`.
    if (amplitudes[0].back() != 0.0 && std::fabs(edges.back() - 1.0) < 1e-6 && (n & 1)) ++n;

    const size_t bands = weights.size();
    const bool oddOrder = (n & 1) != 0;
    const size_t L = size_t(n / 2);
    const size_t count = L + 1;
    DoubleVec k(count);
    // Cosine frequencies of the response, the sum of a[i] cos(2 pi k[i] f). Order 4 has a centre
    // tap and gives k = 0, 1, 2; order 5 is symmetric about a half sample and gives 0.5, 1.5, 2.5.
    for (size_t i = 0; i < count; ++i) k[i] = double(i) + (oddOrder ? 0.5 : 0.0);

    bool equalWeights = true, contiguous = true;
    for (size_t s = 0; s < bands; ++s) {
        if (weights[s] != weights[0]) equalWeights = false;
        if (s > 0 && std::fabs(edges[2 * s] - edges[2 * s - 1]) > 1e-5) contiguous = false;
    }
    // With equal weights and no gaps the cosines are orthogonal over the whole range, and each
    // coefficient follows from b alone. The loop above compares neighbouring bands only, so this
    // shortcut also relies on the first edge being 0 and the last 1, as the designs below pass
    // them.
    const bool needMatrix = !(equalWeights && contiguous);

    // Gram matrix: integral of the weighted product of two cosines over the bands.
    gmm::dense_matrix<double> gram;
    gmm::lapack_ipvt pivots(0);
    if (needMatrix) {
        gmm::resize(gram, count, count);
        for (size_t s = 0; s < bands; ++s) {
            // Halving turns edges relative to Nyquist into cycles per sample, 0 to 0.5, the unit
            // of the integrals.
            const double f1 = edges[2 * s] / 2, f2 = edges[2 * s + 1] / 2, w = weights[s];
            if (!(f2 > f1)) continue;
            for (size_t i = 0; i < count; ++i)
                for (size_t j = 0; j < count; ++j) {
                    const double sum = k[i] + k[j], diff = k[i] - k[j];
                    // The product of two cosines is half the sum of the cosines at k[i] + k[j] and
                    // k[i] - k[j], and the integral of cos(2 pi k f) from 0 to f is f sinc(2 k f).
                    // The band's value is that at f2 minus that at f1.
                    gram(i, j) += w * (0.5 * f2 * (sinc(2 * sum * f2) + sinc(2 * diff * f2)) - 0.5 * f1 * (sinc(2 * sum * f1) + sinc(2 * diff * f1)));
                }
        }
        pivots = gmm::lapack_ipvt(count);
        // The matrix depends on edges and weights but not on amplitudes, so one factorisation
        // serves every set. A singular matrix ends the design with an empty result.
        if (!KELM_CHECK(gmm::lu_factor(gram, pivots) == 0)) return {};
    }

    std::vector<DoubleVec> result;
    result.reserve(amplitudes.size());
    for (const DoubleVec& amp : amplitudes) {
        DoubleVec b(count, 0.0);
        for (size_t s = 0; s < bands; ++s) {
            const double f1 = edges[2 * s] / 2, f2 = edges[2 * s + 1] / 2, w = weights[s];
            // A band of zero width adds nothing and would divide by zero in the slope.
            // designInterpolationFir makes one when factor is 1: its second band runs from 1 to 1.
            if (!(f2 > f1)) continue;
            const double slope = (amp[2 * s + 1] - amp[2 * s]) / (f2 - f1);
            const double icept = amp[2 * s] - slope * f1;
            for (size_t i = 0; i < count; ++i) {
                const double kk = k[i];
                // The general formula below divides by kk squared, so the constant term is
                // integrated directly. It occurs for even orders, where k[0] is 0.
                if (kk == 0.0) {
                    b[i] += w * (icept * (f2 - f1) + slope / 2 * (f2 * f2 - f1 * f1));
                    continue;
                }
                // Integral of (slope f + icept) cos(2 pi k f) by parts: this line is the cosine
                // part, the next the boundary part, with sin(2 pi k f) / (2 pi k) written as f
                // sinc(2 k f).
                b[i] += w * (slope / (4 * kFilterPi * kFilterPi) * (std::cos(2 * kFilterPi * kk * f2) - std::cos(2 * kFilterPi * kk * f1)) / (kk * kk));
                b[i] += w * (f2 * (slope * f2 + icept) * sinc(2 * kk * f2) - f1 * (slope * f1 + icept) * sinc(2 * kk * f1));
            }
        }
        DoubleVec a(count);
        if (needMatrix) {
            gmm::lu_solve(gram, pivots, a, b);
        } else {
            for (size_t i = 0; i < count; ++i) a[i] = 4.0 * weights[0] * b[i];
            // Over 0 to 0.5 the square of the constant integrates to 1/2 where that of the other
            // cosines gives 1/4, so its factor is half theirs.
            if (!oddOrder) a[0] /= 2;
        }
        DoubleVec h(size_t(n) + 1);
        if (!oddOrder) {
            // Each cosine is split over two mirrored taps, while the constant goes whole to the
            // centre: order 4 gives a2/2, a1/2, a0, a1/2, a2/2. In the odd case below a[0] is
            // split as well, since no tap sits at the centre.
            for (size_t i = 0; i < L; ++i) h[i] = h[size_t(n) - i] = a[L - i] / 2;
            h[L] = a[0];
        } else {
            for (size_t i = 0; i <= L; ++i) h[i] = h[size_t(n) - i] = a[L - i] / 2;
        }
        result.push_back(std::move(h));
    }
    return result;
}

DoubleVec firLeastSquares(int order, const DoubleVec& edges, const DoubleVec& amplitudes,
    const DoubleVec& weights)
{
    std::vector<DoubleVec> designs = firLeastSquares(order, edges, std::vector<DoubleVec>{amplitudes}, weights);
    return designs.empty() ? DoubleVec{} : std::move(designs.front());
}

std::vector<FloatVec> designFirFromResponse(double sampleRate, int order, const DoubleVec& freqsHz,
    const std::vector<DoubleVec>& amplitudes)
{
    if (!KELM_CHECK(!amplitudes.empty())) return {};
    const double nyquist = sampleRate / 2;
    if (!KELM_CHECK(freqsHz.size() >= 2 && freqsHz.front() == 0.0 && std::fabs(freqsHz.back() - nyquist) <= 0.01))
        return {};
    const size_t points = freqsHz.size();
    DoubleVec norm(points);
    for (size_t i = 0; i < points; ++i) norm[i] = freqsHz[i] / nyquist;
    // The last frequency may be up to 0.01 Hz off Nyquist. Setting it to exactly 1 ensures that
    // the solver's test for a non-zero response at Nyquist sees it.
    norm.back() = 1.0;
    for (size_t i = 1; i < points; ++i)
        if (!KELM_CHECK(norm[i] - norm[i - 1] > 1e-5)) return {};

    DoubleVec edges, weights(points - 1, 1.0);
    edges.reserve(2 * (points - 1));
    // Each inner point ends one band and starts the next, so it is entered twice: points 0, 0.5, 1
    // become edges 0, 0.5, 0.5, 1. With the unit weights this always takes the solver's path
    // without a matrix. The amplitudes below are doubled in the same order.
    for (size_t i = 0; i + 1 < points; ++i) {
        edges.push_back(norm[i]);
        edges.push_back(norm[i + 1]);
    }
    std::vector<DoubleVec> sets;
    sets.reserve(amplitudes.size());
    for (const DoubleVec& amp : amplitudes) {
        if (!KELM_CHECK(amp.size() == points)) return {};
        DoubleVec s;
        s.reserve(edges.size());
        for (size_t i = 0; i + 1 < points; ++i) {
            s.push_back(amp[i]);
            s.push_back(amp[i + 1]);
        }
        sets.push_back(std::move(s));
    }
    const std::vector<DoubleVec> designs = firLeastSquares(order, edges, sets, weights);
    std::vector<FloatVec> out;
    out.reserve(designs.size());
    for (const DoubleVec& h : designs) {
        const DoubleVec w = hammingWindow(h.size());
        FloatVec f(h.size());
        for (size_t i = 0; i < h.size(); ++i) f[i] = float(h[i] * w[i]);
        out.push_back(std::move(f));
    }
    return out;
}

DoubleVec designLowpassFir(int order, double cutoff)
{
    // Both bands meet at the cutoff, so the target is a step with no transition band; the window
    // then trades steepness for less ripple. The target is 0 at Nyquist, so an odd order stays
    // odd.
    DoubleVec h = firLeastSquares(order, {0.0, cutoff, cutoff, 1.0}, {1.0, 1.0, 0.0, 0.0}, {1.0, 1.0});
    const DoubleVec w = hammingWindow(h.size());
    double sum = 0.0;
    for (size_t i = 0; i < h.size(); ++i) sum += (h[i] *= w[i]);
    // The tap sum is the gain at 0 Hz. A failed design is empty, has the sum 0 and is returned
    // empty.
    if (sum != 0.0)
        for (double& x : h) x /= sum;
    return h;
}

DoubleVec designInterpolationFir(int halfLengthFactor, int factor, double beta)
{
    if (!KELM_CHECK(factor >= 1 && halfLengthFactor >= 1)) return {};
    const double edge = 1.0 / factor;
    DoubleVec h = firLeastSquares(2 * halfLengthFactor * factor, {0.0, edge, edge, 1.0},
        {1.0, 1.0, 0.0, 0.0}, {1.0, 1.0});
    const DoubleVec w = kaiserWindow(h.size(), beta);
    // Before the window a tap at distance d from the centre is sinc(d / factor) once multiplied by
    // factor. The centre is thus 1 and every factor-th tap from it is 0 to rounding, so
    // interpolation keeps the original samples. The factor also makes up for the level lost by
    // inserting zeros between samples.
    for (size_t i = 0; i < h.size(); ++i) h[i] *= w[i] * factor;
    return h;
}

// ---- Minimum phase -------------------------------------------------------------

namespace {

// An in-place complex transform pair of one size; plans are made and destroyed
// under the process-wide planner lock.
struct FftwPair {
    explicit FftwPair(size_t n)
    {
        buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
        // The plans stay null here, which ok() reports and the destructor allows for.
        if (!buf) return;
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        // FFTW_ESTIMATE plans without running trial transforms, so planning is quick. Both plans
        // are tied to buf and work in place, and neither direction is normalised: a round trip
        // multiplies by n.
        forward = fftwf_plan_dft_1d(int(n), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_1d(int(n), buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    ~FftwPair()
    {
        {
            // The inner scope releases the lock before the buffer is freed; the plans that refer
            // to the buffer are gone by then.
            std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            if (forward) fftwf_destroy_plan(forward);
            if (inverse) fftwf_destroy_plan(inverse);
        }
        if (buf) fftwf_free(buf);
    }
    // A copy would destroy the same plans and free the same buffer twice.
    FftwPair(const FftwPair&) = delete;
    FftwPair& operator=(const FftwPair&) = delete;
    bool ok() const { return buf && forward && inverse; }

    fftwf_complex* buf = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;
};

} // namespace

void makeMinimumPhase(float* taps, size_t count)
{
    if (count == 0) return;
    size_t n = 1;
    while (n < 5 * count) n <<= 1;

    FftwPair fft(n);
    // The taps are written only in the last loop, so each early return leaves the filter as it
    // came in.
    if (!KELM_CHECK(fft.ok())) return;
    fftwf_complex* buf = fft.buf;
    for (size_t i = 0; i < n; ++i) {
        buf[i][0] = i < count ? taps[i] : 0.0f;
        buf[i][1] = 0.0f;
    }
    fftwf_execute(fft.forward);

    // Log magnitude. A spectral zero has no logarithm: such bins (and any bin
    // more than 200 dB below the peak) are floored there, which leaves the
    // response unchanged within float precision.
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::hypot(buf[i][0], buf[i][1]));
    if (!KELM_CHECK(peak > 0.0f)) return; // an all-zero filter stays as it is
    const float floorMag = peak * 1e-10f;
    for (size_t i = 0; i < n; ++i) {
        const float mag = std::max(std::hypot(buf[i][0], buf[i][1]), floorMag);
        buf[i][0] = std::log(mag);
        buf[i][1] = 0.0f;
    }
    fftwf_execute(fft.inverse);
    const float scale = 1.0f / float(n);
    // Fold the real cepstrum onto positive quefrencies.
    for (size_t i = 0; i < n; ++i) {
        // Keeps entries 0 and n/2, doubles those between and clears the upper half; for n = 8 that
        // is 0 and 4 once, 1 to 3 twice, 5 to 7 zero. The transform of this one-sided cepstrum has
        // the same log magnitude as its real part and the matching minimum phase as its imaginary
        // part. scale undoes FFTW's factor n.
        const float f = (i == 0 || i == n / 2) ? scale : (i < n / 2 ? 2.0f * scale : 0.0f);
        buf[i][0] *= f;
        buf[i][1] *= f;
    }
    fftwf_execute(fft.forward);
    for (size_t i = 0; i < n; ++i) {
        const float re = buf[i][0], im = buf[i][1];
        const float e = std::exp(re);
        if (i == 0 && !KELM_CHECK(!(re > 1.0f) || e > 1.0f)) return;
        // Complex exponential of log magnitude plus i times phase, which gives back the spectrum.
        buf[i][0] = e * std::cos(im);
        buf[i][1] = e * std::sin(im);
    }
    fftwf_execute(fft.inverse);
    // A minimum-phase response gathers its energy at the start, so the first count of the n
    // samples are kept. The padding to at least five times the length (100 taps use 512 points)
    // reduces wrap-around in the cepstrum.
    for (size_t i = 0; i < count; ++i) taps[i] = buf[i][0] * scale;
}

// ---- Butterworth ---------------------------------------------------------------

void butterworth(int order, double f1, double f2, int type, DoubleVec& a, DoubleVec& b)
{
    // Cleared first, so that every failed check below hands back empty vectors, which the callers
    // detect by size.
    a.clear();
    b.clear();
    if (!KELM_CHECK(order >= 1 && type >= kLowpass && type <= kBandpass)) return;
    if (order == 2 && type != kBandpass) {
        // Closed form for the common second-order case. At f1 = 0.5, c is 0 and alpha 0.707, so
        // the low-pass has b = {0.293, 0.586, 0.293} and a = {1, 0, 0.172}; both sum to 1.172, a
        // gain of 1 at 0 Hz. f2 is not looked at on this path.
        const double w = kFilterPi * f1;
        const double c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
        const double norm = 1.0 + alpha;
        const bool low = type == kLowpass;
        b = {(low ? 1 - c : 1 + c) / 2 / norm, (low ? 1 - c : -1 - c) / norm, 0.0};
        b[2] = b[0];
        a = {1.0, -2 * c / norm, (1 - alpha) / norm};
        return;
    }
    if (!KELM_CHECK(type == kBandpass || f1 == f2)) return;
    if (!KELM_CHECK(type != kBandpass || f1 != f2)) return;

    // Analog prototype: poles on the left half of the unit circle.
    ComplexVec poles, zeros;
    double gain = 1.0;
    for (int k = 0; k < order; ++k)
        poles.push_back(std::exp(Complex(0.0, kFilterPi * double(2 * k + order + 1) / double(2 * order))));
    // The middle pole of an odd order is real. Setting it exactly removes the small imaginary part
    // that exp leaves, which has no conjugate to cancel it.
    if (order & 1) poles[size_t(order / 2)] = Complex(-1.0);

    // Prewarping: the bilinear transform bends the frequency axis by this tangent, so the corner
    // lands exactly on f1. At 0.5 the value is 1; it grows without bound towards 1.
    const double u1 = std::tan(kFilterPi * f1 / 2);
    if (type == kLowpass) {
        for (Complex& p : poles) p *= u1;
        for (Complex& z : zeros) z *= u1;
        gain *= std::pow(u1, double(poles.size()) - double(zeros.size()));
    } else if (type == kHighpass) {
        // Takes the gain from the prototype's poles, so it must come before they are inverted.
        // Each pole then gets a zero at s = 0, which blocks 0 Hz.
        gain *= (product(zeros, Complex(0.0)) / product(poles, Complex(0.0))).real();
        for (Complex& p : poles) p = u1 / p;
        for (Complex& z : zeros) z = u1 / z;
        while (zeros.size() < poles.size()) zeros.push_back(Complex(0.0));
    } else {
        if (!KELM_CHECK(zeros.empty())) return;
        const double u2 = std::tan(kFilterPi * f2 / 2);
        const double bw = u2 - u1, centre = u1 * u2;
        ComplexVec moved;
        for (const Complex& p : poles) {
            // Replacing s by (s^2 + centre) / (bw s) turns each pole into the two roots of s^2 - p
            // bw s + centre. f1 has to be the lower edge: a positive bw keeps the poles in the
            // left half-plane, where they are stable.
            const Complex t = p * bw / 2.0;
            const Complex s = std::sqrt(t * t - centre);
            moved.push_back(t + s);
            moved.push_back(t - s);
        }
        poles = moved;
        zeros.assign(size_t(order), Complex(0.0));
        gain *= std::pow(bw, double(order));
    }

    // Bilinear transform z = (1 + s) / (1 - s).
    gain *= (product(zeros, Complex(1.0)) / product(poles, Complex(1.0))).real();
    // With s = (z - 1) / (z + 1) each factor s - p leaves a constant 1 - p, which the gain above
    // has to collect before the roots are overwritten. Zeros at infinity land on z = -1, so
    // numerator and denominator get the same length.
    for (Complex& p : poles) p = (1.0 + p) / (1.0 - p);
    for (Complex& z : zeros) z = (1.0 + z) / (1.0 - z);
    while (zeros.size() < poles.size()) zeros.push_back(Complex(-1.0));

    const size_t expected = type == kBandpass ? size_t(2 * order + 1) : size_t(order + 1);
    DoubleVec den = polyFromRoots(poles), num = polyFromRoots(zeros);
    if (!KELM_CHECK(den.size() == expected) || !KELM_CHECK(num.size() == expected)) return;
    for (double& x : num) x *= gain;
    a = std::move(den);
    b = std::move(num);
}

// ---- First-order records ---------------------------------------------------------

namespace {
void storeFirstOrder(FirstOrderFilter& f, float b0, float b1, float a1, bool reset)
{
    if (f.b0 != b0 || f.b1 != b1 || f.a1 != a1) {
        f.b0 = b0;
        f.b1 = b1;
        f.a1 = a1;
    }
    // Without reset, x1 and y1 carry on under the new coefficients, so a running filter keeps its
    // history.
    if (reset) f.reset();
}
} // namespace

void designFirstOrder(double cutoff, FirstOrderFilter& filter, int type, bool reset)
{
    DoubleVec a, b;
    // The cutoff is passed twice because low- and high-pass demand equal edges. A band-pass type
    // fails there for that reason, and the filter stays unchanged.
    butterworth(1, cutoff, cutoff, type, a, b);
    if (!KELM_CHECK(a.size() == 2 && std::fabs(a[0] - 1.0) <= 1e-6)) return;
    storeFirstOrder(filter, float(b[0]), float(b[1]), float(a[1]), reset);
}

void designOnePoleLowpass(double cutoff, FirstOrderFilter& filter, bool reset)
{
    // Gives the same low-pass as designFirstOrder, but without vectors. The cap keeps the tangent
    // finite near Nyquist.
    const double t = std::tan(std::min(cutoff, 0.95) * kFilterPi / 2);
    const double a1 = (t - 1) / (t + 1);
    // Makes the gain 2b / (1 + a1) at 0 Hz equal 1. Cutoff 0.5 gives t = 1, a1 = 0 and b = 0.5,
    // the mean of two samples.
    const double b = (1 + a1) / 2;
    storeFirstOrder(filter, float(b), float(b), float(a1), reset);
}

// ---- Biquads -------------------------------------------------------------------

namespace {
void storeBiquad(Biquad& q, const DoubleVec& a, const DoubleVec& b, bool reset)
{
    if (!KELM_CHECK(a.size() == 3 && b.size() == 3 && a[0] == 1.0)) return;
    q.b0 = float(b[0]);
    q.b1 = float(b[1]);
    q.b2 = float(b[2]);
    q.na1 = float(-a[1]);
    q.na2 = float(-a[2]);
    q.reserved = 0;
    if (reset) q.reset();
    // The matrix is computed from the stored coefficients. If it were not rebuilt here, process4
    // would go on with the old filter while process used the new one.
    q.prepareSimd();
}
} // namespace

void designBiquad(double cutoff, Biquad& biquad, int type, bool reset)
{
    // A second-order band-pass has five coefficients per side and does not fit a biquad.
    if (!KELM_CHECK(type == kLowpass || type == kHighpass)) return;
    DoubleVec a, b;
    butterworth(2, cutoff, cutoff, type, a, b);
    storeBiquad(biquad, a, b, reset);
}

void designButterworthLowpass2(double cutoff, Biquad& biquad, bool reset)
{
    const double t = std::tan(std::min(cutoff, 0.95) * kFilterPi / 2);
    const double c = t * t, d = std::sqrt(2.0) * t, e = 1.0 / (1.0 + d + c);
    biquad.b0 = biquad.b2 = float(e * c);
    biquad.b1 = float(2 * e * t * t);
    biquad.na1 = float(-2 * (c - 1) * e);
    biquad.na2 = float(-(1 - d + c) * e);
    biquad.reserved = 0;
    if (reset) biquad.reset();
    biquad.prepareSimd();
}

namespace {
// Second-order high shelf into fixed arrays (a[0] = 1); no allocation, so that
// notes can design their shelves on the audio thread.
void highShelf2(double gainDb, double corner, double a[3], double b[3])
{
    // The gain is 1 at 0 Hz and l^2 at Nyquist in both branches: +20 dB gives l^2 = 10, -20 dB
    // gives 0.1. A boost is the exact inverse of the cut by the same amount, so the two in series
    // cancel.
    const double g = std::clamp(gainDb, -400.0, 40.0);
    const double t = std::tan(std::min(corner, 0.95) * kFilterPi / 2);
    const double o = std::sqrt(2.0) * t, l = std::pow(10.0, g / 40), t2 = t * t;
    a[0] = 1.0;
    if (g >= 0) {
        const double m = l * l, e = 1.0 / (o * l + 1 + m * t2);
        b[0] = (o + 1 + t2) * e * m;
        b[1] = 2 * (t2 - 1) * e * m;
        b[2] = (1 - o + t2) * e * m;
        a[1] = 2 * (m * t2 - 1) * e;
        a[2] = (1 - o * l + m * t2) * e;
    } else {
        // For a cut the gain moves only the zeros; the poles stay at those of the plain
        // Butterworth filter, however deep the cut.
        const double e = 1.0 / (o + 1 + t2);
        b[0] = (o * l + l * l + t2) * e;
        b[1] = 2 * (t2 - l * l) * e;
        b[2] = (l * l - o * l + t2) * e;
        a[1] = 2 * (t2 - 1) * e;
        a[2] = (1 - o + t2) * e;
    }
}
} // namespace

void designHighShelf(double gainDb, double corner, int order, DoubleVec& a, DoubleVec& b)
{
    const double g = std::clamp(gainDb, -400.0, 40.0);
    const double t = std::tan(std::min(corner, 0.95) * kFilterPi / 2);
    if (order == 1) {
        const double p = (t - 1) / (t + 1);
        // Designs the cut by |g| first. At +20 dB and corner 0.5, p = 0, l = 10 and u = 4.5 give b
        // = {0.55, 0.45} and a = {1, 0}. For a boost they are swapped and divided by 0.55: a = {1,
        // 0.818}, b = {1.818, 0}, a gain of 1 at 0 Hz and 10 at Nyquist.
        const double l = std::pow(10.0, std::fabs(g) / 20);
        const double u = (l - 1) * (1 + p) / 2;
        b = {(1 + u) / l, (p + u) / l};
        a = {1.0, p};
        if (g > 0) {
            std::swap(a, b);
            const double lead = a[0];
            if (!KELM_CHECK(std::fabs(lead) > 1e-10)) {
                a.clear();
                b.clear();
                return;
            }
            for (double& x : a) x /= lead;
            for (double& x : b) x /= lead;
        }
        return;
    }
    if (!KELM_CHECK(order == 2)) {
        a.clear();
        b.clear();
        return;
    }
    double aa[3], bb[3];
    // Takes the raw gain and corner, as highShelf2 limits them itself.
    highShelf2(gainDb, corner, aa, bb);
    a.assign(aa, aa + 3);
    b.assign(bb, bb + 3);
}

void designHighShelfBiquad(double gainDb, double corner, Biquad& biquad, bool reset)
{
    double a[3], b[3];
    highShelf2(gainDb, corner, a, b);
    biquad.b0 = float(b[0]);
    biquad.b1 = float(b[1]);
    biquad.b2 = float(b[2]);
    biquad.na1 = float(-a[1]);
    biquad.na2 = float(-a[2]);
    biquad.reserved = 0;
    if (reset) biquad.reset();
    biquad.prepareSimd();
}

void designButterworthHighpass2(double cutoff, Biquad& biquad, bool reset)
{
    const double t = std::tan(std::min(cutoff, 0.95) * kFilterPi / 2);
    const double c = t * t, d = std::sqrt(2.0) * t, e = 1.0 / (1.0 + d + c);
    // The numerator e (1, -2, 1) is zero at 0 Hz and gives a gain of 1 at Nyquist. The feedback
    // terms equal those of the low-pass with the same cutoff.
    biquad.b0 = biquad.b2 = float(e);
    biquad.b1 = float(-2 * e);
    biquad.na1 = float(-2 * (c - 1) * e);
    biquad.na2 = float(-(1 - d + c) * e);
    biquad.reserved = 0;
    if (reset) biquad.reset();
    biquad.prepareSimd();
}

void Biquad::prepareSimd()
{
    // Each output y[n+m] as a combination of the inputs in row order
    // x[n+3], x[n+2], x[n+1], x[n], x[n-1], x[n-2], y[n-1], y[n-2].
    double y[6][8] = {}; // y[n-2], y[n-1], y[n], .. y[n+3]
    // Every output is kept as a row of weights on the eight known values; the two past outputs are
    // simply themselves.
    y[0][7] = 1.0;
    y[1][6] = 1.0;
    auto xRow = [](int t) { return 3 - t; }; // x[n+t] -> row, t = -2..3
    for (int m = 0; m < 4; ++m) {
        double* out = y[m + 2];
        out[xRow(m)] += b0;
        out[xRow(m - 1)] += b1;
        out[xRow(m - 2)] += b2;
        // Puts the rows of the two previous outputs in place of those outputs, so y[n+3] no longer
        // waits for y[n+2]. The weight of x[n] in y[n+1], for instance, becomes b1 + na1 b0.
        for (int r = 0; r < 8; ++r) out[r] += na1 * y[m + 1][r] + na2 * y[m][r];
    }
    for (int r = 0; r < 8; ++r)
        for (int m = 0; m < 4; ++m) matrix[4 * r + m] = float(y[m + 2][r]);
}

void Biquad::process4(const float* in, float* out)
{
    // Inputs and state are copied before anything is written, which is what lets in and out be the
    // same.
    const float values[8] = {in[3], in[2], in[1], in[0], state[0], state[1], state[2], state[3]};
    __m128 acc = _mm_mul_ps(_mm_load_ps(matrix), _mm_set1_ps(values[0]));
    for (int r = 1; r < 8; ++r) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(matrix + 4 * r), _mm_set1_ps(values[r])));
    alignas(16) float y[4];
    _mm_store_ps(y, acc);
    // Leaves the state just as four calls of process would, to rounding, so scalar and block calls
    // can be mixed, as processBlock does: n = 10 runs two blocks and two single samples.
    state[0] = values[0];
    state[1] = values[1];
    state[2] = y[3];
    state[3] = y[2];
    out[0] = y[0];
    out[1] = y[1];
    out[2] = y[2];
    out[3] = y[3];
}

void Biquad::processBlock(float* io, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) process4(io + i, io + i);
    for (; i < n; ++i) io[i] = process(io[i]);
}

size_t Biquad::impulsePeakIndex(size_t count) const
{
    // Runs an impulse through a cleared copy, so the live state is untouched; the matrix must be
    // up to date. The first of equal peaks wins, and a count of 0 gives 0.
    Biquad copy = *this;
    copy.reset();
    size_t best = 0;
    float bestMag = -1.0f;
    alignas(16) float block[4];
    for (size_t i = 0; i < count; i += 4) {
        block[0] = i == 0 ? 1.0f : 0.0f;
        block[1] = block[2] = block[3] = 0.0f;
        copy.process4(block, block);
        for (size_t j = 0; j < 4 && i + j < count; ++j) {
            const float mag = std::fabs(block[j]);
            if (mag > bestMag) {
                bestMag = mag;
                best = i + j;
            }
        }
    }
    return best;
}

// ---- Four-sample FIR -------------------------------------------------------------

void SimdFir::setCoefficients(const DoubleVec& coefficients)
{
    // Ten coefficients make three groups, the last padded with two zeros; none make zero groups,
    // and process4 then outputs silence.
    groups = (coefficients.size() + 3) / 4;
    taps.resize(groups * 4);
    float* t = taps.data;
    for (size_t i = 0; i < groups * 4; ++i) t[i] = i < coefficients.size() ? float(coefficients[i]) : 0.0f;
    history.resize(groups * 4);
    // Must follow the new group count: reset clears that many blocks and brings position back
    // inside the ring.
    reset();
}

void SimdFir::reset()
{
    std::fill(history.data, history.data + groups * 4, 0.0f);
    position = 0;
}

void SimdFir::process4(const float* in, float* out)
{
    if (groups == 0) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    const float* t = taps.data;
    float* h = history.data;
    __m128 newer = _mm_loadu_ps(in);
    __m128 acc = _mm_setzero_ps();
    size_t slot = position;
    for (size_t g = 0; g < groups; ++g) {
        // Starts with the input of the previous call and walks back in time, one block per group
        // of four taps. The aligned loads need the history to lie on 16-byte boundaries.
        const __m128 older = _mm_load_ps(h + 4 * slot);
        // Windows of the 8 samples [older, newer] shifted back by j.
        const __m128 mid = _mm_shuffle_ps(older, newer, _MM_SHUFFLE(0, 0, 3, 3)); // o3 o3 n0 n0
        const __m128 w1 = _mm_shuffle_ps(mid, newer, _MM_SHUFFLE(2, 1, 2, 0)); // o3 n0 n1 n2
        const __m128 w2 = _mm_shuffle_ps(older, newer, _MM_SHUFFLE(1, 0, 3, 2)); // o2 o3 n0 n1
        const __m128 w3 = _mm_shuffle_ps(older, mid, _MM_SHUFFLE(2, 0, 2, 1)); // o1 o2 o3 n0
        acc = _mm_add_ps(acc, _mm_mul_ps(newer, _mm_set1_ps(t[4 * g])));
        acc = _mm_add_ps(acc, _mm_mul_ps(w1, _mm_set1_ps(t[4 * g + 1])));
        acc = _mm_add_ps(acc, _mm_mul_ps(w2, _mm_set1_ps(t[4 * g + 2])));
        acc = _mm_add_ps(acc, _mm_mul_ps(w3, _mm_set1_ps(t[4 * g + 3])));
        newer = older;
        slot = slot + 1 == groups ? 0 : slot + 1;
    }
    // Steps back onto the oldest block, which the loop has already read, and overwrites it with
    // the new input; with three groups position goes 0, 2, 1, 0. Storing the input before out is
    // written allows in and out to be the same.
    position = position == 0 ? groups - 1 : position - 1;
    _mm_store_ps(h + 4 * position, _mm_loadu_ps(in));
    _mm_storeu_ps(out, acc);
}

} // namespace kelm
