// The key's law elements against their closed forms: the bridge impedance
// (level, roll-off above the corner, resonance peaks, the two quadrature
// forms), the energy shaping (equalisers, lid, character), the two-pickup comb
// and the instrument's velocity laws.
#include "eng/piano/model_laws.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "eng/piano/note_model.h"

using namespace kelm;

namespace {

constexpr double kModelLawsPi = std::numbers::pi;

// A law with a level of 100, a corner at 1 kHz, a roll-off of 6 dB per octave, a
// constant phase (degrees) and one peak far away.
ModeleLoiTable law(float phaseDegrees = 0.0f, int form = 0)
{
    ModeleLoiTable t;
    t.level.set(100.0f);
    t.cornerFrequency.set(1000.0f);
    t.slope.set(6.0f);
    InterpolatedData phase;
    phase.setConstant(phaseDegrees);
    t.phaseCurve.set(phase);
    t.quadratureForm.set(form);
    t.peakPositions.set({1e6f});
    t.peakGains.set({0.0f});
    return t;
}

std::complex<double> at(const ModeleLoiTable& t, float f0, float f1, double freq, float dB = 0.0f)
{
    std::complex<double> z;
    EXPECT_TRUE(t.evaluate(f0, f1, freq, dB, z));
    return z;
}

} // namespace

TEST(ImpedanceLaw, LevelRollsOffAboveTheCornerByTheSlopePerOctave)
{
    const ModeleLoiTable t = law();
    struct Row {
        float f1;
        double freq;
        float dB;
        double magnitude;
    } rows[] = {
        {100.0f, 500.0, 0.0f, 100.0}, // below the corner: the level
        {100.0f, 1000.0, 3.0f, 100.0 * std::pow(10.0, 0.3)}, // the extra level
        {100.0f, 2000.0, 0.0f, 100.0 * std::pow(10.0, -0.6)}, // one octave: -6 dB
        {100.0f, 8000.0, 0.0f, 100.0 * std::pow(10.0, -1.8)}, // three octaves
        {2000.0f, 4000.0, 0.0f, 100.0 * std::pow(10.0, -0.6)}, // the corner is at least f1
        {100.0f, 1e30, 0.0f, 1.0}, // -200 dB at most, then the floor of 1
    };
    for (const Row& r : rows) {
        const std::complex<double> z = at(t, 100.0f, r.f1, r.freq, r.dB);
        EXPECT_NEAR(z.real() / r.magnitude, 1.0, 1e-5) << r.f1 << " " << r.freq;
        EXPECT_EQ(z.imag(), 0.0);
    }
    ModeleLoiTable loud = law();
    loud.level.set(1e13f);
    EXPECT_EQ(at(loud, 100.0f, 100.0f, 100.0).real(), 1e12); // the ceiling
}

TEST(ImpedanceLaw, PeaksAddAGaussianInHarmonicsOrInHertz)
{
    ModeleLoiTable t = law();
    t.cornerFrequency.set(1e6f);
    // Harmonic numbers (all below 50): peak 5 of f0 = 100 Hz lies at 500 Hz; peak
    // 2 lies at 200 Hz, not above 2.5 f1, and has no effect.
    t.peakPositions.set({5.0f, 2.0f});
    t.peakGains.set({10.0f, 20.0f});
    for (const double freq : {500.0, 550.0, 700.0, 200.0}) {
        const double q = ((freq - 500.0) / 100.0) * ((freq - 500.0) / 100.0);
        const double expected = 100.0 * std::pow(10.0, std::exp(-q) * 10.0 / 10.0);
        EXPECT_NEAR(at(t, 100.0f, 100.0f, freq).real() / expected, 1.0, 1e-6) << freq;
    }
    // One position of 50 or more: every position is in hertz.
    t.peakPositions.set({500.0f, 50.0f});
    t.peakGains.set({10.0f, 0.0f});
    EXPECT_NEAR(at(t, 100.0f, 100.0f, 500.0).real(), 1000.0, 1e-3);
    EXPECT_NEAR(at(t, 300.0f, 100.0f, 500.0).real(), 1000.0, 1e-3); // f0 no longer scales
}

TEST(ImpedanceLaw, QuadratureFormsAreThePolarAndTheTangentForm)
{
    const double phi = 30.0 * kModelLawsPi / 180.0;
    const std::complex<double> polar = at(law(30.0f, 0), 100.0f, 100.0f, 500.0);
    EXPECT_NEAR(polar.real(), 100.0 * std::cos(phi), 1e-4);
    EXPECT_NEAR(polar.imag(), 100.0 * std::sin(phi), 1e-4);
    // M / (1 - i tan phi) = M cos(phi) e^(i phi).
    const std::complex<double> tangent = at(law(30.0f, 1), 100.0f, 100.0f, 500.0);
    EXPECT_NEAR(tangent.real(), 100.0 * std::cos(phi) * std::cos(phi), 1e-4);
    EXPECT_NEAR(tangent.imag(), 100.0 * std::cos(phi) * std::sin(phi), 1e-4);
}

namespace {

// A key of f0 = 100 Hz without inharmonicity, reference line at level 1 and
// slope 0, and K partials of the given energies.
struct ShapeKey {
    NoteModel note;
    explicit ShapeKey(float reference = 1.0f)
    {
        note.fundamental.set(100.0f);
        note.stringInharmonicity.set({0.0f});
        note.noteTableValue.set(0.0f);
        note.referenceLevel = reference;
        note.referenceSlope = 0.0f;
    }
};

} // namespace

TEST(EnergyShaping, EqualisersLidAndCharacterFollowTheirClosedForms)
{
    InterpolatedData flat, tilt, user;
    flat.setConstant(0.0f);
    tilt.setConstant(6.0f); // the instrument's equaliser: +6 dB everywhere
    user.setConstant(-2.0f);
    struct Row {
        const char* what;
        const InterpolatedData* userCurve;
        float lid, character;
        double dB; // the equalisers' sum at character 1
    } rows[] = {
        {"lid open: the instrument's curve", nullptr, 0.0f, 1.0f, 6.0},
        {"half lid", nullptr, 0.5f, 1.0f, 3.0},
        {"lid closed: no instrument curve", nullptr, 1.0f, 1.0f, 0.0},
        {"user curve on top", &user, 0.0f, 1.0f, 4.0},
    };
    for (const Row& r : rows) {
        ShapeKey key;
        ModeleEPTrans e;
        e.energies = {0.5f, 0.25f, 0.125f};
        const std::vector<float> before = e.energies;
        ASSERT_TRUE(e.shape(key.note, r.userCurve, tilt, r.lid, r.character, 200.0f, 1e9f)) << r.what;
        for (size_t k = 0; k < before.size(); ++k)
            EXPECT_NEAR(e.energies[k] / (before[k] * std::pow(10.0, r.dB / 20.0)), 1.0, 1e-5) << r.what << " " << k;
    }
    // Character c in a wide window: ln E' = ln r + c (ln E - ln r), towards the
    // reference line (c < 1) or away from it (c > 1); the window's weight falls
    // off as a Gaussian around its centre.
    for (const float character : {0.0f, 0.5f, 2.0f}) {
        ShapeKey key(0.2f);
        ModeleEPTrans e;
        e.energies = {0.5f, 0.05f};
        ASSERT_TRUE(e.shape(key.note, nullptr, flat, 0.0f, character, 150.0f, 100.0f));
        const double lnr = std::log(0.2);
        for (size_t k = 0; k < 2; ++k) {
            const double mk = 100.0 * double(k + 1), o = ((mk - 150.0) / 100.0) * ((mk - 150.0) / 100.0);
            const double w = std::exp(-o);
            const double in = k == 0 ? 0.5 : 0.05;
            const double expected = std::exp(lnr + (1.0 + w * (character - 1.0)) * (std::log(in) - lnr));
            EXPECT_NEAR(e.energies[k] / expected, 1.0, 1e-5) << character << " " << k;
        }
    }
}

TEST(EnergyShaping, PickupCombFollowsItsClosedFormInBothModes)
{
    struct Row {
        float a, b, c, d, x, y;
        bool mode;
    } rows[] = {
        {0.13f, 0.37f, 0.2f, 0.0f, 0.8f, 0.3f, true},
        {0.13f, 0.37f, 0.9f, 0.0f, 0.2f, 0.2f, true},
        {0.21f, 0.05f, 0.1f, 1.5f, 0.6f, 0.1f, false},
        {0.21f, 0.05f, 0.1f, 1.5f, 0.0f, 0.0f, false}, // the second mic floored at 0.001
        {0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, true}, // both pickups at a node, no floor
    };
    const float f0 = 220.0f;
    for (const Row& r : rows) {
        ModeleEPTrans e;
        e.energies.assign(6, 2.0f);
        e.applyPickups(f0, r.a, r.b, r.c, r.d, r.x, r.y, r.mode);
        const double g = r.x >= 0.001f ? r.y : std::max(r.y, 0.001f);
        const double delta = std::fabs(r.x - g);
        for (int k = 1; k <= 6; ++k) {
            const double rk = std::sin(r.a * k * kModelLawsPi), sk = std::sin(r.b * k * kModelLawsPi);
            const double u = std::fabs(rk * r.x + sk * g), v = std::fabs(sk + rk);
            double factor;
            if (r.mode) {
                const double w = std::min(delta, 1.0);
                factor = u * w / std::max({v, double(r.c), 0.001}) + std::sqrt((r.x * r.x + g * g) / 2.0) * (1.0 - w);
            } else {
                const double q = (std::fabs(r.x) - std::fabs(g)) * f0 * 1e-4 * r.d * k;
                factor = std::pow(10.0, q / 20.0) * u / std::max(delta * r.c * 0.5 + 0.001, v);
            }
            EXPECT_NEAR(e.energies[size_t(k - 1)], 2.0 * factor, 1e-4 * (1.0 + 2.0 * factor))
                << "a " << r.a << " b " << r.b << " mode " << r.mode << " k " << k;
        }
    }
}

TEST(VelocityLaws, LevelAndGainFollowTheirClosedForms)
{
    ModelShared shared;
    shared.velocityScale = 1.6f;
    shared.velocityExponent = 0.05f / std::log10(1.6f);
    shared.velocitySlope = 0.3f;
    shared.velocityCurve.setConstant(2.0f); // dB
    const double s = 1.6;
    for (const float a : {20.0f, 40.0f, 80.0f})
        for (const float v : {0.1f, 0.5f, 0.75f, 1.0f}) {
            const double l = 2.0 * std::min(0.02 * a, 1.0);
            shared.velocityCurveMode = 0;
            const double power =
                std::min(0.3548 * std::pow(1.3333334 * v, a * shared.velocityExponent) * std::pow(10.0, l / 20.0), 1.0);
            EXPECT_NEAR(shared.velocityLevel(a, v), power, 1e-5 * (1.0 + power)) << a << " " << v;
            shared.velocityCurveMode = 1;
            const double linear =
                std::min(std::pow(10.0, ((s * v - (0.94 * s + 0.06)) * a / (s - 1.0) + l - 9.0) / 20.0), 1.0);
            EXPECT_NEAR(shared.velocityLevel(a, v), linear, 1e-5 * (1.0 + linear)) << a << " " << v;
        }
    // At v = 3/4 the power law's velocity term is 1: -9 dB and the curve.
    shared.velocityCurveMode = 0;
    EXPECT_NEAR(shared.velocityLevel(50.0f, 0.75f), 0.3548 * std::pow(10.0, 2.0 / 20.0), 1e-5);
    EXPECT_EQ(shared.velocityLevel(50.0f, 0.0f), 0.0f);
    for (const float v : {0.0f, 0.5f, 1.0f}) {
        const double gain = std::pow(10.0, ((s * v - 72.0) * 0.3 / (s - 1.0)) / 20.0);
        EXPECT_NEAR(shared.velocityGain(v) / gain, 1.0, 1e-5) << v;
    }
}
