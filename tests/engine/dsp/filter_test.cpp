// Reference coefficients were computed once with scipy 1.10 (/usr/bin/python3):
//   scipy.signal.butter(n, Wn, btype)            -> Butterworth b, a
//   scipy.signal.firls(numtaps, bands, desired[, weight]) -> least-squares FIRs
//   numpy.kaiser(11, 10), numpy.hamming(7)       -> windows
// The even-length least-squares reference ("ls8") is numpy.linalg.lstsq over a
// 200001-point grid of 0..1 with the response 1 up to 0.4 and 0 above (a
// discretised form of the same integral criterion).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "dsp/filter.h"
#include "report_counting.h"

using namespace kelm;

namespace {

// Checks filter design and filtering against reference coefficients, closed forms and measured
// frequency responses. Designs are judged either by their coefficients or by evaluating the
// transfer function at a frequency given relative to Nyquist, so 1.0 is half the sample rate.
// Running filters are compared with a sample-by-sample or direct computation of the same result.
// Refused designs must raise one internal error, and the tests also look at what is left in the
// output.
constexpr double kFilterPi = 3.14159265358979323846;

// The size assertion returns from this function on a mismatch, which keeps the loop from reading
// past the shorter vector.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
    const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// |H(e^{i pi f})| of b / a, f relative to Nyquist.
double magnitude(const std::vector<double>& b, const std::vector<double>& a, double f)
{
    // `zk` runs through the powers of e^(-i pi f). At f = 0 they are all 1, so the result is the
    // ratio of the coefficient sums; at f = 1 they alternate in sign, so b = {0.5, 0.5} gives 0.
    std::complex<double> z = std::polar(1.0, -kFilterPi * f), num = 0, den = 0, zk = 1;
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        if (k < b.size()) num += b[k] * zk;
        if (k < a.size()) den += a[k] * zk;
        zk *= z;
    }
    return std::abs(num / den);
}

template <class V>
double firMagnitude(const V& h, double f)
{
    // A FIR has the denominator 1. The copy to double lets float and double coefficients share one
    // evaluation.
    return magnitude(std::vector<double>(h.begin(), h.end()), {1.0}, f);
}

} // namespace

TEST(Butterworth, MatchesScipy)
{
    struct Case {
        int order;
        double f1, f2;
        int type;
        std::vector<double> b, a;
    } cases[] = {
        {1, 0.3, 0.3, kLowpass, {0.33754015188354686, 0.33754015188354686}, {1.0, -0.32491969623290634}},
        {2, 0.5, 0.5, kLowpass, {0.29289321881345254, 0.5857864376269051, 0.29289321881345254}, {1.0, 0.0, 0.17157287525381}},
        {3, 0.2, 0.2, kHighpass,
            {0.5276243825019432, -1.5828731475058295, 1.5828731475058295, -0.5276243825019432},
            {1.0, -1.7600418803431688, 1.182893262037831, -0.27805991763454646}},
        {4, 0.3, 0.3, kLowpass,
            {0.018563010626897174, 0.0742520425075887, 0.11137806376138304, 0.0742520425075887, 0.018563010626897174},
            {1.0, -1.570398851228172, 1.27561332498328, -0.4844033683350857, 0.07619706461033242}},
        {5, 0.7, 0.7, kLowpass,
            {0.20188501386988636, 1.0094250693494318, 2.0188501386988635, 2.0188501386988635, 1.0094250693494318,
                0.20188501386988636},
            {1.0, 1.975901616441466, 2.013473026000307, 1.1026179777777692, 0.32761833400015666, 0.04070948961666519}},
        {2, 0.2, 0.5, kBandpass, {0.13110643991662593, 0.0, -0.26221287983325187, 0.0, 0.13110643991662593},
            {1.0, -1.4000685161680908, 1.272214937925007, -0.6584184943899078, 0.27221493792500706}},
        {3, 0.1, 0.4, kBandpass,
            {0.04953299635725319, 0.0, -0.14859898907175956, 0.0, 0.14859898907175956, 0.0, -0.04953299635725319},
            {1.0, -3.302916415930722, 4.953222204786663, -4.446079627833502, 2.564638093995354, -0.8802872611610155,
                0.13776130125989275}},
    };
    for (const Case& c : cases) {
        std::vector<double> a, b;
        butterworth(c.order, c.f1, c.f2, c.type, a, b);
        expectNear(b, c.b, 1e-10, "b");
        expectNear(a, c.a, 1e-10, "a");
    }
}

TEST(Butterworth, RefusesMismatchedEdges)
{
    std::vector<double> a, b;
    // A low-pass has one corner, so two different edges are refused; below, a band-pass with equal
    // edges has no width and is refused too.
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter", [&] { butterworth(3, 0.2, 0.3, kLowpass, a, b); }), 1u);
    EXPECT_TRUE(a.empty() && b.empty());
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter", [&] { butterworth(3, 0.2, 0.2, kBandpass, a, b); }), 1u);
    // A refused design leaves a record as it was.
    Biquad q;
    designBiquad(0.3, q, kLowpass, true);
    // The copy is taken after a valid design, so the comparison is with real coefficients and not
    // with those of an empty record.
    const Biquad before = q;
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter", [&] { designBiquad(0.3, q, kBandpass, true); }), 1u);
    EXPECT_EQ(q.b0, before.b0);
    EXPECT_EQ(q.na2, before.na2);
}

TEST(FirstOrderRecords, ClosedFormsAndStateHandling)
{
    FirstOrderFilter f;
    designFirstOrder(0.5, f, kLowpass, true);
    // At half of Nyquist the prewarped corner tan(pi / 4) is 1, so b0 = b1 = 1 / (1 + 1) = 0.5 and
    // the feedback term (1 - 1) / (1 + 1) vanishes.
    EXPECT_NEAR(f.b0, 0.5, 1e-7);
    EXPECT_NEAR(f.b1, 0.5, 1e-7);
    EXPECT_NEAR(f.a1, 0.0, 1e-7);

    // High-pass: unit gain at Nyquist, zero at DC.
    designFirstOrder(0.2, f, kHighpass, true);
    // This record keeps a1 with the sign of the denominator, so it goes in as it is; the biquad's
    // na1 and na2 have to be negated first.
    EXPECT_NEAR(magnitude({f.b0, f.b1}, {1.0, f.a1}, 1.0), 1.0, 1e-6);
    EXPECT_NEAR(magnitude({f.b0, f.b1}, {1.0, f.a1}, 0.0), 0.0, 1e-6);

    // The one-pole low-pass caps its corner at 0.95.
    FirstOrderFilter p, q;
    designOnePoleLowpass(0.99, p, true);
    designOnePoleLowpass(0.95, q, true);
    // Exact equality is right here: once capped, both designs start from the same corner.
    EXPECT_EQ(p.a1, q.a1);
    EXPECT_EQ(p.b0, q.b0);
    EXPECT_NEAR(magnitude({q.b0, q.b1}, {1.0, q.a1}, 0.0), 1.0, 1e-6);

    // Redesign without reset keeps the running state.
    p.process(1.0f);
    const float y1 = p.y1;
    designOnePoleLowpass(0.3, p, false);
    EXPECT_EQ(p.y1, y1);
    designOnePoleLowpass(0.3, p, true);
    EXPECT_EQ(p.y1, 0.0f);
    EXPECT_EQ(p.x1, 0.0f);
}

TEST(Biquads, DesignsMatchButterworthAndShelfGains)
{
    Biquad q;
    designBiquad(0.5, q, kLowpass, true);
    EXPECT_NEAR(q.b0, 0.29289322, 1e-7);
    EXPECT_NEAR(q.b1, 0.58578644, 1e-7);
    EXPECT_NEAR(q.na2, -0.17157288, 1e-7);
    EXPECT_EQ(q.reserved, 0u);

    // The prewarped closed form is the same Butterworth low-pass.
    for (double fc : {0.05, 0.3, 0.8}) {
        Biquad p, r;
        designBiquad(fc, p, kLowpass, true);
        designButterworthLowpass2(fc, r, true);
        EXPECT_NEAR(p.b0, r.b0, 1e-6);
        EXPECT_NEAR(p.b1, r.b1, 1e-6);
        EXPECT_NEAR(p.na1, r.na1, 1e-6);
        EXPECT_NEAR(p.na2, r.na2, 1e-6);
        // A Butterworth low-pass has half its power left at the corner, a magnitude of sqrt(0.5),
        // at any corner frequency.
        EXPECT_NEAR(magnitude({r.b0, r.b1, r.b2}, {1, -r.na1, -r.na2}, fc), std::sqrt(0.5), 1e-5);
    }

    for (double g : {-24.0, -6.0, 0.0, 6.0, 18.0}) {
        Biquad s;
        designHighShelfBiquad(g, 0.25, s, true);
        const std::vector<double> b{s.b0, s.b1, s.b2}, a{1.0, -s.na1, -s.na2};
        // A high shelf leaves DC alone and reaches its full gain at Nyquist, so these two points
        // fix both ends of the curve, for cuts as well as boosts.
        EXPECT_NEAR(magnitude(b, a, 0.0), 1.0, 1e-5) << g;
        EXPECT_NEAR(20 * std::log10(magnitude(b, a, 1.0)), g, 1e-3) << g;
    }
}

TEST(HighShelf, GainsClampingAndOrders)
{
    struct Case {
        double gainDb, corner;
        int order;
        double nyquistDb;
    } cases[] = {
        {-12, 0.3, 1, -12},
        {12, 0.3, 1, 12},
        {-40, 0.1, 1, -40},
        {20, 0.6, 2, 20},
        {-20, 0.6, 2, -20},
        {60, 0.3, 1, 40}, // built as 40 dB
        {60, 0.3, 2, 40},
    };
    for (const Case& c : cases) {
        std::vector<double> a, b;
        designHighShelf(c.gainDb, c.corner, c.order, a, b);
        ASSERT_EQ(a.size(), size_t(c.order + 1));
        EXPECT_NEAR(a[0], 1.0, 1e-12);
        EXPECT_NEAR(magnitude(b, a, 0.0), 1.0, 1e-9) << c.gainDb;
        // The expected gain is listed separately from the requested one because large requests are
        // limited: 60 dB comes out as 40 dB for either order.
        EXPECT_NEAR(20 * std::log10(magnitude(b, a, 1.0)), c.nyquistDb, 1e-6) << c.gainDb;
    }
    for (int order : {1, 2}) { // 0 dB is flat
        std::vector<double> a, b;
        designHighShelf(0.0, 0.4, order, a, b);
        // A flat filter has equal numerator and denominator, which cancel at every frequency, so
        // comparing the coefficients is stricter than sampling the response.
        expectNear(b, a, 1e-12, "flat");
    }
}

TEST(HighShelf, RefusesOtherOrders)
{
    std::vector<double> a, b;
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter", [&] { designHighShelf(6.0, 0.3, 3, a, b); }), 1u);
    EXPECT_TRUE(a.empty() && b.empty());
}

TEST(Biquads, FourSampleFormEqualsScalarSteps)
{
    Biquad simd, scalar;
    designHighShelfBiquad(9.0, 0.2, simd, true);
    designBiquad(0.13, scalar, kHighpass, true);
    // Mix the designs so that every coefficient is distinct.
    simd.b1 = scalar.b1;
    simd.na1 = 1.1f;
    simd.na2 = -0.45f;
    // This comes after the last change to the coefficients and before the block call. The scalar
    // copy is taken next, so both filters start with the same coefficients and state.
    simd.prepareSimd();
    scalar = simd;
    // 203 is 50 groups of four plus three, so the block call also has to handle a remainder.
    std::vector<float> x(203), y1(x.size()), y2;
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.37 * double(i)) + (i % 7 == 0 ? 1.0 : 0.0));
    for (size_t i = 0; i < x.size(); ++i) y1[i] = scalar.process(x[i]);
    y2 = x;
    simd.processBlock(y2.data(), y2.size());
    // The tolerance grows with the output, since the two forms round differently and the feedback
    // carries those errors along.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y2[i], y1[i], 1e-4 * (1 + std::fabs(y1[i]))) << i;
    // Matching end states mean that either form could carry on with the next block.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(simd.state[k], scalar.state[k], 1e-4);
}

TEST(Biquads, ImpulsePeakIndex)
{
    Biquad q;
    designBiquad(0.02, q, kLowpass, true);
    std::vector<float> imp(400, 0.0f);
    imp[0] = 1.0f;
    // The impulse runs through a copy, leaving the state of `q` unused for the calls below.
    Biquad c = q;
    for (float& v : imp) v = c.process(v);
    size_t want = 0;
    for (size_t i = 1; i < imp.size(); ++i)
        if (std::fabs(imp[i]) > std::fabs(imp[want])) want = i;
    // With so low a corner the response rises slowly; a peak well after the start shows that the
    // search has something to find.
    EXPECT_GT(want, 10u);
    EXPECT_EQ(q.impulsePeakIndex(400), want);
    EXPECT_EQ(q.impulsePeakIndex(0), 0u);
    q.state[2] = 5.0f; // the record's own state does not take part
    EXPECT_EQ(q.impulsePeakIndex(400), want);
}

TEST(Windows, MatchNumpy)
{
    expectNear(kaiserWindow(11, 10),
        {0.0003551493747240854, 0.023878257597640798, 0.15184912835305545, 0.4538551796650571,
            0.8256813021696994, 1.0, 0.8256813021696994, 0.4538551796650571, 0.15184912835305545,
            0.023878257597640798, 0.0003551493747240854},
        1e-12, "kaiser");
    expectNear(hammingWindow(7), {0.08, 0.31, 0.77, 1.0, 0.77, 0.31, 0.08}, 1e-12, "hamming");
}

TEST(FirLeastSquares, MatchesScipy)
{
    // `edges` holds the band limits in pairs, `amps` the wanted amplitude at each edge, and
    // `weights` one value per band. In the first case 0 to 0.3 passes, 0.4 to 1 is stopped, and
    // the gap between is left free. An order gives one more tap, so order 20 has 21.
    struct Case {
        int order;
        std::vector<double> edges, amps, weights, want;
    } cases[] = {
        // bands with a gap: solved through the Gram matrix
        {20, {0, 0.3, 0.4, 1}, {1, 1, 0, 0}, {1, 1},
            {-0.01650905862420723, -0.010433065979511913, 0.014938080338064486, 0.03356408118914712,
                0.014290355645582094, -0.03808219028106037, -0.0693646463173964, -0.01696264182968333, 0.125134928384851,
                0.28257834523651365, 0.3512512222650339, 0.28257834523651365, 0.125134928384851, -0.01696264182968333,
                -0.0693646463173964, -0.03808219028106037, 0.014290355645582094, 0.03356408118914712,
                0.014938080338064486, -0.010433065979511913, -0.01650905862420723}},
        // contiguous, equal weights: closed form
        {14, {0, 0.4, 0.4, 1}, {1, 1, 0, 0}, {1, 1},
            {0.026728265251103993, 0.050455115242710485, 0, -0.07568267286406571, -0.062365952252575935,
                0.0935489283788639, 0.30273069145626286, 0.4, 0.30273069145626286, 0.0935489283788639,
                -0.062365952252575935, -0.07568267286406571, 0, 0.050455115242710485, 0.026728265251103993}},
        // unequal weights
        {14, {0, 0.4, 0.4, 1}, {1, 1, 0, 0}, {1, 10},
            {0.033517034021012505, 0.021540666584470902, -0.03361154514577585, -0.07743192630998565,
                -0.03318874315195597, 0.11659352902501598, 0.29147816790863834, 0.3692295026532235,
                0.29147816790863834, 0.11659352902501598, -0.03318874315195597, -0.07743192630998565,
                -0.03361154514577585, 0.021540666584470902, 0.033517034021012505}},
        // sloped amplitudes
        {12, {0, 0.5, 0.5, 1}, {0, 1, 1, 0.2}, {1, 1},
            {-0.02026423672846755, -0.001621138938277402, 0, -0.004503163717437246, -0.18237813055620797,
                -0.04052847345693512, 0.55, -0.04052847345693512, -0.18237813055620797, -0.004503163717437246, 0,
                -0.001621138938277402, -0.02026423672846755}},
        // odd order (even length), checked against a dense-grid least-squares fit
        {7, {0, 0.4, 0.4, 1}, {1, 1, 0, 0}, {1, 1},
            {-0.08649520339331064, -2.447599391663946e-06, 0.2018197408196336, 0.3741977884566241,
                0.3741977884566241, 0.2018197408196336, -2.447599391663946e-06, -0.08649520339331064}},
    };
    for (const Case& c : cases) expectNear(firLeastSquares(c.order, c.edges, c.amps, c.weights), c.want, 2e-5, "firls");
}

TEST(FirLeastSquares, OddOrderWithPassBandAtNyquistIsRaised)
{
    // A symmetric FIR of even length is always zero at Nyquist, so it can't pass that frequency.
    // Order 3 would have 4 taps and is raised to 4, giving 5; with a stop band at Nyquist the 4
    // taps stay.
    EXPECT_EQ(firLeastSquares(3, {0, 0.5, 0.5, 1}, {0, 0, 1, 1}, {1, 1}).size(), 5u);
    EXPECT_EQ(firLeastSquares(3, {0, 0.5, 0.5, 1}, {1, 1, 0, 0}, {1, 1}).size(), 4u);
    // Several amplitude sets share one design; the first set decides the order.
    const auto sets = firLeastSquares(8, {0, 0.3, 0.4, 1}, {{1, 1, 0, 0}, {0, 0, 1, 1}}, {1, 1});
    ASSERT_EQ(sets.size(), 2u);
    // The first set is a low-pass and the second its complement, so each is checked at the end of
    // the spectrum that it passes.
    EXPECT_NEAR(firMagnitude(sets[0], 0.0), 1.0, 0.1);
    EXPECT_NEAR(firMagnitude(sets[1], 1.0), 1.0, 0.1);
}

TEST(FirLeastSquares, RefusesInconsistentLists)
{
    // The unary plus turns each lambda into a plain function pointer, giving both the one type
    // that the braced list needs. The first call lacks an amplitude, the second a weight.
    for (auto call : {+[] { return firLeastSquares(8, {0, 0.5, 0.5, 1}, {1, 1, 0}, {1, 1}); },
             +[] { return firLeastSquares(8, {0, 0.5, 0.5, 1}, {1, 1, 0, 0}, {1}); }}) {
        // One element is put in beforehand, so an empty vector afterwards must come from the
        // refused call.
        DoubleVec h{1.0};
        EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter", [&] { h = call(); }), 1u);
        EXPECT_TRUE(h.empty());
    }
}

TEST(FirDesigns, ResponseLowpassAndInterpolation)
{
    const auto fir = designFirFromResponse(44100, 64, {0, 1000, 22050}, {{1, 1, 0.1}});
    ASSERT_EQ(fir.size(), 1u);
    ASSERT_EQ(fir[0].size(), 65u);
    EXPECT_NEAR(firMagnitude(fir[0], 0.0), 1.0, 0.02);
    // f = 0.5 is 11025 Hz, on the straight line from 1 at 1000 Hz to 0.1 at 22050 Hz: 1 - 0.9 *
    // 10025 / 21050 is about 0.571.
    EXPECT_NEAR(firMagnitude(fir[0], 0.5), 1.0 - 0.9 * (11025.0 - 1000) / 21050, 0.02);

    const DoubleVec lp = designLowpassFir(40, 0.25);
    // The sum of the taps is the gain at DC.
    EXPECT_NEAR(std::accumulate(lp.begin(), lp.end(), 0.0), 1.0, 1e-12);
    EXPECT_LT(firMagnitude(lp, 0.5), 1e-3);

    // Interpolation filter for a factor of 4: order 2 a k, gain k in its pass band.
    const DoubleVec ip = designInterpolationFir(10, 4, 10.0);
    // 2 * 10 * 4 = 80 is the order, hence 81 taps. The gain of 4 makes up for the three zeros put
    // between input samples when the rate is raised.
    ASSERT_EQ(ip.size(), 81u);
    EXPECT_NEAR(firMagnitude(ip, 0.1), 4.0, 0.01);
    EXPECT_LT(firMagnitude(ip, 0.4), 1e-3);
}

TEST(FirDesigns, ResponseGridIsChecked)
{
    struct Case {
        DoubleVec freqs;
        std::vector<DoubleVec> amps;
    } cases[] = {
        {{10, 1000, 22050}, {{1, 1, 1}}}, // does not start at 0
        {{0, 1000, 1000, 22050}, {{1, 1, 1, 1}}}, // two equal points
        {{0, 1000, 22000}, {{1, 1, 1}}}, // does not reach Nyquist
        {{0, 22050}, {}}, // no amplitude set
    };
    for (const Case& c : cases) {
        // Starts with one filter in it, so the check for empty shows that the refused call
        // returned nothing.
        std::vector<FloatVec> out{FloatVec{1.0f}};
        EXPECT_EQ(dsptest::internalErrorsFrom("dsp/filter",
                      [&] { out = designFirFromResponse(44100, 32, c.freqs, c.amps); }),
            1u);
        EXPECT_TRUE(out.empty());
    }
}

TEST(MinimumPhase, KeepsMagnitudeAndMovesEnergyForward)
{
    // A symmetric (linear-phase) low-pass and an even-length one with an exact
    // spectral zero at Nyquist.
    for (int order : {40, 31}) {
        // Order 40 gives 41 taps and order 31 gives 32; the makeMinimumPhase call works in place,
        // so the linear-phase original is kept in `h` for comparison.
        const DoubleVec lin = designLowpassFir(order, 0.3);
        FloatVec h(lin.begin(), lin.end());
        FloatVec m = h;
        makeMinimumPhase(m);
        ASSERT_EQ(m.size(), h.size());
        for (int i = 0; i <= 200; ++i) {
            const double f = i / 200.0;
            const double want = firMagnitude(h, f);
            // The relative part allows one percent, and the fixed part is needed near zeros of the
            // response, where one percent of almost nothing would be too strict.
            EXPECT_NEAR(firMagnitude(m, f), want, 1e-3 + 0.01 * want) << order << " f=" << f;
        }
        // Partial energies of a minimum-phase filter dominate those of any
        // filter with the same magnitude.
        double eh = 0, em = 0;
        for (size_t i = 0; i < h.size(); ++i) {
            eh += double(h[i]) * h[i];
            em += double(m[i]) * m[i];
            EXPECT_GE(em, eh - 1e-4) << order << " i=" << i;
        }
        double early = 0;
        // The first third is 13 of 41 taps or 10 of 32. By now `em` holds the total energy, and
        // nine tenths of it must lie there.
        for (size_t i = 0; i < h.size() / 3; ++i) early += double(m[i]) * m[i];
        EXPECT_GT(early, 0.9 * em);
    }
}

TEST(SimdFir, EqualsDirectConvolution)
{
    DoubleVec taps(11);
    // The taps grow in size and alternate in sign, so no two are equal and a swapped or misplaced
    // one changes the output.
    for (size_t i = 0; i < taps.size(); ++i) taps[i] = 0.1 * double(i + 1) * (i % 2 ? -1 : 1);
    SimdFir fir;
    fir.setCoefficients(taps);
    // Eleven taps need three groups of four, the last one not full.
    EXPECT_EQ(fir.groupCount(), 3u);
    std::vector<float> x(64);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::cos(0.21 * double(i * i)));
    std::vector<float> y(x.size());
    // Each call takes four samples and returns four, with the history carried between calls, so
    // the length has to be a multiple of four.
    for (size_t i = 0; i < x.size(); i += 4) fir.process4(&x[i], &y[i]);
    for (size_t n = 0; n < x.size(); ++n) {
        double want = 0;
        // The bound k <= n treats everything before the first sample as silence, which is the
        // state of a filter that has just been given its coefficients.
        for (size_t k = 0; k < taps.size() && k <= n; ++k) want += taps[k] * x[n - k];
        EXPECT_NEAR(y[n], want, 1e-5) << n;
    }
    // Without the reset, the last samples of `x` would still be in the history and add to the
    // impulse response. Output 3 then shows tap 3 alone, about -0.4.
    fir.reset();
    float impulse[4] = {1, 0, 0, 0}, out[4];
    fir.process4(impulse, out);
    EXPECT_NEAR(out[3], taps[3], 1e-7);
}
