#include "eng/piano/partial_table.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "bas/math_utils.h"
#include "eng/piano/note_model.h"
#include "eng/piano/synth_generator.h"

namespace {

using Complex = std::complex<double>;

// A key set up by hand: f0, strings with their detunes (Hz), one bridge
// group, a real impedance z at every frequency and `count` partials of equal
// target energy.
struct Key {
    kelm::ModelShared shared;
    kelm::NoteModel note;

    Key(float f0, std::vector<float> detunes, float z, float b, size_t count = 8)
    {
        note.shared = &shared;
        note.note = 60;
        note.curvePosition = 60.0f;
        note.fundamental.set(f0);
        note.stringCount.set(int(detunes.size()));
        note.unisonDetunes.set(detunes);
        note.stringInharmonicity.set(std::vector<float>(detunes.size(), b));
        note.inharmonicitySpread.set(0.0f);
        note.extraDecay.set(0.0f);
        note.internalRate.set(44100.0f);
        for (auto* v : {&note.oddPartialPhase, &note.phaseOffset, &note.secondStringEvenPhase,
                 &note.secondStringOddPhase, &note.secondStringEvenDelay, &note.secondStringOddDelay})
            v->set(0.0f);
        shared.impedanceSurface.set(kelm::InterpolatedSurfaceData());
        shared.impedanceSurface.value(); // one empty layer: 0 dB
        note.loiTable.level.set(z);
        note.loiTable.cornerFrequency.set(1e6f);
        note.loiTable.slope.set(0.0f);
        kelm::InterpolatedData phase;
        phase.setConstant(0.0f);
        note.loiTable.phaseCurve.set(phase);
        note.loiTable.quadratureForm.set(0);
        note.loiTable.peakPositions.set({1e6f});
        note.loiTable.peakGains.set({0.0f});
        note.epTrans.energies.assign(count, 1.0f);
        kelm::ModeleFDP& t = note.fdp;
        t.maxFrequency.set(20000.0f);
        t.decayFloorDivisor.set(1e6f);
        t.amplitudeShape.set(1.0f);
        t.impedanceSpread.set(0.0f);
        t.randomPhaseSpread.set(0.0f);
        t.alignedPartials.set(0u);
        t.directSound.set(0.0f);
        t.detuneExponent.set(0.0f);
        t.stringRatios.set({1.0f});
        t.stringGains.set(std::vector<float>(detunes.size(), 1.0f));
        t.partialLimit.set(2048u);
    }
};

} // namespace

TEST(PartialTable, ALoneStringFollowsTheStiffStringLawAndTheBridgeAdmittance)
{
    const float f0 = 220.0f, z = 500.0f, b = 4e-4f;
    Key key(f0, {0.0f}, z, b);
    ASSERT_TRUE(key.note.fdp.compute(key.note));
    const kelm::PartialTable& t = key.note.fdp.table;
    ASSERT_EQ(t.strings(), 1u);
    ASSERT_EQ(t.partials(), 8u);
    for (uint32_t j = 1; j <= 8; ++j) {
        const double expected = j * double(f0) * std::sqrt(1.0 + double(b) * j * j) / std::sqrt(1.0 + double(b));
        EXPECT_NEAR(t.frequencies.at(0, j - 1) / expected, 1.0, 1e-6) << j;
        EXPECT_NEAR(t.decays.at(0, j - 1) / (2.0 * f0 / z), 1.0, 1e-6) << j;
    }
}

TEST(PartialTable, TheImpedanceSpreadScalesEachPartialsImpedanceByAtMostHalfTheSpread)
{
    // A lone string's decay is 2 f1 / z: with a spread s every partial's
    // impedance is z (1 + s (r - 0.5)) for a uniform r in [0, 1], so its decay
    // lies within 2 f1 / (z (1 +- s / 2)) and the partials do differ.
    const float f0 = 100.0f, z = 500.0f, spread = 0.5f;
    Key key(f0, {0.0f}, z, 0.0f, 64);
    key.note.fdp.impedanceSpread.set(spread);
    ASSERT_TRUE(key.note.fdp.compute(key.note));
    const kelm::PartialTable& t = key.note.fdp.table;
    ASSERT_EQ(t.partials(), 64u);
    const double nominal = 2.0 * f0 / z;
    double lowest = 1e30, highest = 0.0;
    for (uint32_t k = 0; k < t.partials(); ++k) {
        const double d = t.decays.at(0, k);
        EXPECT_GE(d, nominal / (1.0 + 0.5 * spread) * (1.0 - 1e-6)) << k;
        EXPECT_LE(d, nominal / (1.0 - 0.5 * spread) * (1.0 + 1e-6)) << k;
        lowest = std::min(lowest, d);
        highest = std::max(highest, d);
    }
    EXPECT_GT(highest / lowest, 1.2); // the draws cover the range
}

TEST(PartialTable, CoupledStringRootsMatchNumpy)
{
    // numpy.roots of the same coupling polynomials (reference/roots_reference.py),
    // by falling imaginary part.
    struct Case {
        Complex z;
        std::vector<double> e;
        double h, f1;
        std::vector<Complex> roots;
    } cases[] = {
        {{800.0, 150.0}, {261.0, 261.4}, 1.0, 261.2,
            {{1.2136464971595586, 0.6989397281005765}, {-0.9770880065935212, 0.5627055549182913}}},
        {{3000.0, -400.0}, {130.0, 130.05, 129.9}, 3.0, 130.0,
            {{0.3063496435916089, 0.08687548793201165}, {-1.575750420684562, 0.08664709171085937},
                {1.2353396417212372, 0.08193593564097205}}},
        {{120.0, 40.0}, {55.0, 55.2, 54.9, 55.05}, 2.0, 55.0,
            {{1.196714954688504, 2.732372547589891}, {1.4299913379128562, 0.3828555070997675},
                {-1.360137825638418, 0.13118129038725249}, {-0.16656846696267355, 0.05359065492309058}}},
    };
    for (const Case& c : cases) {
        std::vector<Complex> roots;
        ASSERT_TRUE(kelm::polynomialRoots(kelm::couplingPolynomial(c.z, c.e, c.h, c.f1), roots));
        std::sort(roots.begin(), roots.end(), [](Complex a, Complex b) { return a.imag() > b.imag(); });
        ASSERT_EQ(roots.size(), c.roots.size());
        for (size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(std::abs(roots[i] - c.roots[i]), 0.0, 1e-9) << i;
    }
}

TEST(PartialTable, TwoCoupledStringsGivePromptSoundAndAftersoundUntilMistunedFarBeyondTheirCoupling)
{
    const float f0 = 261.6f, z = 1000.0f;
    const double single = 2.0 * f0 / z; // decay of one string alone (1/s)
    // Mistuned by far less than the coupling (2 f1 / z is about 0.5 1/s; 0.005 Hz
    // is 0.03 rad/s): an in-phase mode losing twice as fast and an
    // antiphase mode that hardly loses at the bridge.
    Key close(f0, {-0.0025f, 0.0025f}, z, 0.0f, 1);
    ASSERT_TRUE(close.note.fdp.compute(close.note));
    const kelm::PartialTable& a = close.note.fdp.table;
    EXPECT_NEAR(a.decays.at(0, 0) / single, 2.0, 0.01);
    EXPECT_LT(a.decays.at(1, 0) / single, 0.01);
    // Mistuned by 2 Hz (12.6 rad/s, far beyond the coupling): each string
    // keeps its own frequency and decays as it would alone.
    Key apart(f0, {-1.0f, 1.0f}, z, 0.0f, 1);
    ASSERT_TRUE(apart.note.fdp.compute(apart.note));
    const kelm::PartialTable& b = apart.note.fdp.table;
    std::vector<float> f = {b.frequencies.at(0, 0), b.frequencies.at(1, 0)};
    std::sort(f.begin(), f.end());
    EXPECT_NEAR(f[0], f0 - 1.0f, 0.01f);
    EXPECT_NEAR(f[1], f0 + 1.0f, 0.01f);
    for (uint32_t s = 0; s < 2; ++s) EXPECT_NEAR(b.decays.at(s, 0) / single, 1.0, 0.02);
}

TEST(PartialTable, TheBlowsShareOverTheCoupledModesFollowsTheStringsOwnMotion)
{
    // The strings' offsets from their mean obey dx/dt = i (diag(d) + kappa 1 1^T) x;
    // a fourth-order Runge-Kutta march of that equation from the blow, summed
    // over the strings, must match the modes with their shares at every time.
    struct Case {
        Complex z;
        std::vector<double> e, blows;
        double h, f1;
    } cases[] = {
        {{1000.0, 0.0}, {261.6, 261.62}, {1.0, 1.0}, 1.0, 261.6},
        {{800.0, 150.0}, {220.0, 220.06, 219.93}, {1.0, 1.2, 0.8}, 3.0, 220.0},
        {{300.0, -60.0}, {440.0, 440.4, 439.7}, {0.9, 1.0, 1.1}, 1.0, 440.0},
    };
    for (const Case& c : cases) {
        std::vector<Complex> roots;
        ASSERT_TRUE(kelm::polynomialRoots(kelm::couplingPolynomial(c.z, c.e, c.h, c.f1), roots));
        const std::vector<double> d = kelm::unisonOffsets(c.e, c.h);
        const std::vector<Complex> shares = kelm::modeShares(roots, d, c.blows);
        ASSERT_EQ(shares.size(), c.e.size());
        const Complex kappa = Complex(0.0, 2.0 * c.f1) / c.z;
        const size_t l = c.e.size();
        auto slope = [&](const std::vector<Complex>& x) {
            Complex sum = 0.0;
            for (const Complex& v : x) sum += v;
            std::vector<Complex> out(l);
            for (size_t k = 0; k < l; ++k) out[k] = Complex(0.0, 1.0) * (d[k] * x[k] + kappa * sum);
            return out;
        };
        std::vector<Complex> x(c.blows.begin(), c.blows.end());
        const double dt = 1e-3;
        for (int step = 0; step <= 3000; ++step) {
            if (step % 500 == 0) {
                const double t = step * dt;
                Complex marched = 0.0, modal = 0.0;
                for (const Complex& v : x) marched += v;
                for (size_t m = 0; m < l; ++m) modal += shares[m] * std::exp(Complex(0.0, 1.0) * roots[m] * t);
                EXPECT_NEAR(std::abs(modal - marched), 0.0, 1e-6 * std::abs(marched) + 1e-9) << t;
            }
            auto add = [&](const std::vector<Complex>& a, const std::vector<Complex>& b, double s) {
                std::vector<Complex> out(l);
                for (size_t k = 0; k < l; ++k) out[k] = a[k] + s * b[k];
                return out;
            };
            const auto k1 = slope(x), k2 = slope(add(x, k1, dt / 2)), k3 = slope(add(x, k2, dt / 2)),
                       k4 = slope(add(x, k3, dt));
            for (size_t k = 0; k < l; ++k) x[k] += dt / 6 * (k1[k] + 2.0 * k2[k] + 2.0 * k3[k] + k4[k]);
        }
    }
}

TEST(PartialTable, StringsStruckAlikeAndNearlyInTuneSoundMostlyInTheirInPhaseMode)
{
    // Mistuned by far less than their coupling, two strings struck alike put
    // nearly all the blow into the in-phase mode: the aftersound starts far
    // below the prompt sound. Without direct sound every mode plays alike.
    const float f0 = 261.6f, z = 1000.0f;
    for (const float direct : {0.0f, 100.0f}) {
        Key key(f0, {-0.0025f, 0.0025f}, z, 0.0f, 1);
        key.note.fdp.directSound.set(direct);
        ASSERT_TRUE(key.note.fdp.compute(key.note));
        const kelm::PartialTable& t = key.note.fdp.table;
        const float ratio = t.amplitudes.at(1, 0) / t.amplitudes.at(0, 0);
        if (direct == 0.0f)
            EXPECT_FLOAT_EQ(ratio, 1.0f);
        else
            EXPECT_LT(ratio, 1e-3f);
    }
}

TEST(PartialTable, AmplitudesCarryTheTargetEnergyAndPhasesAreAlignedFromTheThirdPartial)
{
    Key key(110.0f, {0.0f}, 300.0f, 1e-4f, 12);
    key.note.fdp.alignedPartials.set(40u);
    ASSERT_TRUE(key.note.fdp.compute(key.note));
    key.note.fdp.normalizeAmplitudes();
    const kelm::PartialTable& t = key.note.fdp.table;
    float largest = 0.0f;
    for (float a : t.amplitudes.data) largest = std::max(largest, std::fabs(a));
    EXPECT_FLOAT_EQ(largest, 1.0f);
    // Equal targets and one string: amplitude grows as sqrt(2 alpha).
    for (uint32_t k = 1; k < t.partials(); ++k)
        EXPECT_NEAR(t.amplitudes.at(0, k) / t.amplitudes.at(0, 0),
            std::sqrt(t.decays.at(0, k) / t.decays.at(0, 0)), 1e-5);
    EXPECT_EQ(t.phases.at(0, 0), 0.0f);
    EXPECT_EQ(t.phases.at(0, 1), 0.0f);
    EXPECT_EQ(t.phases.at(0, t.partials() - 1), 0.0f);
}

TEST(PartialTable, APartialSetTakesTheTableStringsInnerAndRefusesOneThatDoesNotFit)
{
    Key key(220.0f, {-0.1f, 0.0f, 0.1f}, 800.0f, 3e-4f, 5);
    ASSERT_TRUE(key.note.fdp.compute(key.note));
    const kelm::PartialTable& t = key.note.fdp.table;
    kelm::PartialSet set;
    set.reserve(16);
    ASSERT_TRUE(set.load(t));
    EXPECT_EQ(set.stringCount, 3u);
    EXPECT_EQ(set.partialCount, 5u);
    for (uint32_t p = 0; p < 5; ++p)
        for (uint32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(set.frequencies.data[p * 3 + s], t.frequencies.at(s, p));
            EXPECT_EQ(set.amplitudes.data[p * 3 + s], t.amplitudes.at(s, p));
        }
    kelm::PartialSet small;
    small.reserve(8);
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(small.load(t));
    EXPECT_EQ(capture.count(), 1u);
}

// The alignment of a group's partials, for groups of one to four strings of
// their own tunings, decays and angles, against the plain sum: each string's
// damped sine added to the period in string order, the period aligned to the sum
// of the higher partials before it. The phases agree exactly.
TEST(PartialTable, AGroupsAlignmentIsThePlainSumOfItsStrings)
{
    constexpr uint32_t kPartials = 12;
    constexpr float kRate = 44100.0f;
    for (uint32_t l = 1; l <= 4; ++l) {
        SCOPED_TRACE(testing::Message() << l << " strings");
        kelm::FloatMatrix levels, angles, f, alpha, amplitude, phase;
        for (kelm::FloatMatrix* m : {&levels, &angles, &f, &alpha, &amplitude, &phase}) m->resize(l, kPartials);
        for (uint32_t s = 0; s < l; ++s)
            for (uint32_t k = 0; k < kPartials; ++k) {
                f.at(s, k) = 97.0f * float(k + 1) * (1.0f + 0.0007f * float(s)) + 0.3f * float(k * k);
                alpha.at(s, k) = 1.5f + 0.4f * float(k) + 0.25f * float(s);
                levels.at(s, k) = 1.0f / float(1 + s + (k % 3));
                angles.at(s, k) = 0.37f * float(s + 1) * float(k % 5);
            }
        const std::vector<float> targets(kPartials, 1.0f);
        const kelm::FloatMatrix startAlpha = alpha;
        kelm::ModeleFDP fdp;
        ASSERT_TRUE(fdp.normalizeGroup(targets, 0.0f, 6.0f, 0.0f, kPartials, kRate, levels, angles, f, alpha, amplitude, phase));
        ASSERT_EQ(alpha, startAlpha);
        const uint32_t u = uint32_t(std::floor(double(kRate) / f.at(0, 0) + 0.5));
        std::vector<double> accumulated(2 * size_t(u), 0.0), current(2 * size_t(u));
        for (uint32_t k = kPartials; k-- > 0;) {
            std::fill(current.begin(), current.end(), 0.0);
            for (uint32_t s = 0; s < l; ++s) {
                const double angle = l == 1 ? 0.0 : double(angles.at(s, k)) - angles.at(0, k);
                const Complex step = std::polar(
                    std::exp(-double(alpha.at(s, k)) / kRate), 2.0 * M_PI * double(f.at(s, k)) / kRate);
                Complex z = std::polar(double(amplitude.at(s, k)), double(float(angle)));
                for (double& v : current) {
                    v += z.imag();
                    z *= step;
                }
            }
            uint32_t shift = 0;
            int sign = 1;
            ASSERT_TRUE(kelm::alignPartial(accumulated, current, k, kPartials, u, f.at(0, k), kRate, shift, sign));
            for (size_t i = shift; i < accumulated.size(); ++i) accumulated[i] += sign * current[i - shift];
            const float phi = float((sign - 1) * M_PI / 2.0 - 2.0 * M_PI * double(f.at(0, k)) * shift / kRate);
            EXPECT_EQ(phase.at(0, k), phi) << "partial " << k;
        }
    }
}
