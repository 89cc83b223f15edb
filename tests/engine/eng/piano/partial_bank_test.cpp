// The strike's mode bank: closed forms of the unison blend, strike position, una
// corda, level law, pinch spectrum and phantom rows; the capacity limit; the
// phase alignment with a note struck just before; the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/error.h"
#include "eng/piano/partial_bank.h"
#include "eng/piano/synth_generator.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr double kPartialBankPi = 3.14159265358979323846;

// Rows at f0, 2 f0, ..., every string gain `gain`, decay 1 + row, phase 0.1 row.
PartialSet harmonicSet(uint32_t strings, uint32_t rows, float f0 = 100.0f, float gain = 0.5f, uint32_t capacity = 256)
{
    PartialSet set;
    set.reserve(capacity);
    set.resize(strings, rows);
    for (uint32_t p = 0; p < rows; ++p)
        for (uint32_t s = 0; s < strings; ++s) {
            const size_t i = size_t(p) * strings + s;
            set.frequencies[i] = f0 * float(p + 1);
            set.decays[i] = 1.0f + float(p);
            set.amplitudes[i] = gain;
            set.phases[i] = 0.1f * float(p);
        }
    return set;
}

// A model under which the level law leaves every gain as it is.
PartialBankModel neutralModel(uint32_t rows)
{
    PartialBankModel m;
    m.fundamental = 100.0f;
    m.noteNumber = 21;
    m.spectralUnit = 0.1f;
    m.hammerVelocities = {0.0f, 1.0f};
    m.hammerHardness = {0.5f, 0.5f};
    m.hammerVelocities2 = m.hammerVelocities;
    m.hammerHardness2 = m.hammerHardness;
    m.modeCurve1.assign(rows, 0.0f);
    m.modeCurve2.assign(rows, 0.0f);
    m.cutoffTriple = {1000.0f, 1000.0f, 1000.0f};
    m.hammerWidthProfile = {0.0f, 1.0f};
    return m;
}

bool setup(PartialSet& set, const PartialBankModel& m, const StrikeInputs& in, PartialBankResult& out)
{
    XorShift128 rng;
    return setupPartials(set, m, in, rng, out);
}

} // namespace

// Two strings, gains 1 and 0.2, blend weights (0.2, 0.5, 0.8): the second string
// moves from the x mix through the y mix to the z mix as (1 - r) v grows.
TEST(PartialBank, UnisonBlend)
{
    struct Case {
        float v, r, want;
    } cases[] = {{0.25f, 0.0f, 0.54f}, {0.75f, 0.0f, 0.78f}, {1.0f, 0.0f, 0.84f}, {1.0f, 1.0f, 0.36f},
        {0.5f, 0.0f, 0.6f}};
    for (const Case& c : cases) {
        PartialSet set = harmonicSet(2, 4);
        for (uint32_t p = 0; p < 4; ++p) {
            set.amplitudes[2 * p] = 1.0f;
            set.amplitudes[2 * p + 1] = 0.2f;
        }
        PartialBankModel m = neutralModel(4);
        m.unisonBlendA = {0.2f, 0.5f, 0.8f};
        StrikeInputs in;
        in.velocity = c.v;
        in.restrikeAmount = c.r;
        PartialBankResult out;
        ASSERT_TRUE(setup(set, m, in, out));
        for (uint32_t p = 0; p < 4; ++p) {
            EXPECT_NEAR(set.amplitudes[2 * p + 1], c.want, 1e-5f) << c.v << " " << c.r;
            EXPECT_FLOAT_EQ(set.amplitudes[2 * p], 1.0f);
        }
    }
}

// Hammer profile sin(pi n q): striking at 1/4 instead of 1/8 scales row n by
// |sin(pi n / 4)| / |sin(pi n / 8)|; the nominal position changes nothing.
TEST(PartialBank, StrikePositionRatio)
{
    for (float x : {0.25f, 0.125f + 5e-5f}) {
        PartialSet set = harmonicSet(1, 7);
        PartialBankModel m = neutralModel(7);
        StrikeInputs in;
        in.strikePosition = x;
        PartialBankResult out;
        ASSERT_TRUE(setup(set, m, in, out));
        for (uint32_t n = 1; n <= 7; ++n) {
            const double ratio = x == 0.25f ? std::fabs(std::sin(kPartialBankPi * n / 4)) / std::fabs(std::sin(kPartialBankPi * n / 8)) : 1.0;
            EXPECT_NEAR(set.amplitudes[n - 1], 0.5 * ratio, 1e-5) << n;
        }
    }
}

// Soft pedal down on three strings: string 2 = D x string 1, phase + psi, psi
// wrapped into [-pi, pi).
TEST(PartialBank, UnaCorda)
{
    struct Case {
        float phaseA, psi;
    } cases[] = {{1.0f, 1.0f}, {4.0f, float(4.0 - 2 * kPartialBankPi)}, {-1.0f, -1.0f}};
    for (const Case& c : cases) {
        PartialSet set = harmonicSet(3, 3);
        PartialBankModel m = neutralModel(3);
        m.logMagnitudeA = std::log(0.5f);
        m.phaseA = c.phaseA;
        StrikeInputs in;
        in.softPedal = 1.0f;
        PartialBankResult out;
        ASSERT_TRUE(setup(set, m, in, out));
        for (uint32_t p = 0; p < 3; ++p) {
            EXPECT_NEAR(set.amplitudes[3 * p + 2], 0.5f * set.amplitudes[3 * p + 1], 1e-6f);
            EXPECT_NEAR(set.phases[3 * p + 2], c.psi + set.phases[3 * p + 1], 1e-5f) << c.phaseA;
        }
    }
}

// The level law with a positive slope (a hard strike): gains rise by e^(A (p - w))
// past the cutoff row, capped at e^20; a soft-pedal profile of -6 dB on row 1
// halves it.
TEST(PartialBank, LevelLawAndSpectralTerms)
{
    PartialSet set = harmonicSet(1, 6, 100.0f, 1.0f);
    PartialBankModel m = neutralModel(6);
    m.hammerHardness = {2.0f, 2.0f}; // L1 = 2: slope A = (1 - 1.01 / 2.01) x 0.1
    m.cutoffTriple = {0.0f, 0.0f, 300.0f}; // w = 3 rows
    m.modeCurve2 = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    m.softPedalProfile = {0.0f, -6.0f};
    StrikeInputs in;
    in.softPedal = 0.5f;
    PartialBankResult out;
    ASSERT_TRUE(setup(set, m, in, out));
    const double a = (1.0 - 1.01 / (2.0 + 0.00999999)) * 0.1;
    EXPECT_NEAR(out.slopeA, a, 1e-6);
    for (int p = 0; p < 6; ++p) {
        const double o = (a / 0.1) * m.modeCurve2[size_t(p)] + std::min(std::max((p - 3.0) * a, 0.0), 20.0);
        const double db = p == 1 ? 0.5 * -6.0 : 0.0;
        EXPECT_NEAR(set.amplitudes[size_t(p)], std::exp(o) * std::pow(10.0, db / 20.0), 1e-5) << p;
    }
}

// The pinch spectrum is built on the mean of sin^2(pi n x) over the pinch width,
// here integrated numerically, and held below the first node's value.
TEST(PartialBank, PinchSpectrum)
{
    const float centre = 0.2f, width = 0.06f, depth = 12.0f;
    float out[kPinchRows];
    pinchSpectrum(centre, width, depth, 40, out);
    const double lo = 0.17, hi = 0.23, k = std::sqrt((0.2 - 0.06) / (0.5 - 0.06)) * depth;
    std::vector<double> want(40);
    for (int i = 0; i < 40; ++i) {
        double y = 0;
        const int steps = 20000;
        for (int s = 0; s < steps; ++s) {
            const double x = lo + (hi - lo) * (s + 0.5) / steps;
            y += std::pow(std::sin(kPartialBankPi * (i + 1) * x), 2) / steps;
        }
        want[size_t(i)] = (2 * (1 - y) * (1 - y) - 0.5) * k;
    }
    const int c = 3; // ceil(1 / (2 x 0.2))
    for (int i = 0; i < 40; ++i) {
        const double w = i < c - 1 ? std::min(want[size_t(i)], want[c - 1]) : want[size_t(i)];
        EXPECT_NEAR(out[i], w, 1e-4) << i;
    }
}

TEST(PartialBank, PhantomRowsAtSumFrequencies)
{
    InterpolatedData flat(0.0f, 1.0f, 1000.0f, 1.0f, 20000.0f, 1.0f);
    PartialBankModel m = neutralModel(8);
    m.phantomCurveA = &flat;
    m.quadraticEffect = 1.0f;
    m.phantomFrequencyLimit = 1000.0f; // t = ceil(1000 / 200) = 5
    m.partialGainNorm = std::sqrt(8 * 0.25f); // keeps the gains
    PartialBankResult out;
    out.stringRows = 8;

    // Two partners from one row on: (0,1), (0,2), (1,2), (1,3), (2,3), (2,4).
    PartialSet set = harmonicSet(1, 8);
    m.phantomPartnerCount = 2;
    m.phantomPartnerOffset = 1;
    ASSERT_TRUE(addPhantomPartials(set, m, 1.0f, out));
    ASSERT_EQ(set.partialCount, 14u);
    const int pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}, {2, 4}};
    for (int k = 0; k < 6; ++k) {
        const int i = pairs[k][0], j = pairs[k][1];
        EXPECT_NEAR(set.frequencies[8 + k], 100.0f * float(i + j + 2), 1e-3f) << k;
        EXPECT_NEAR(set.decays[8 + k], float(i + j + 2), 1e-5f);
        EXPECT_NEAR(set.amplitudes[8 + k], 0.25f, 1e-5f);
        EXPECT_NEAR(set.phases[8 + k], 0.1f * float(i + j), 1e-5f);
    }

    // One partner at offset 0: each row doubled while at most half the limit.
    PartialSet twice = harmonicSet(1, 8);
    m.phantomPartnerCount = 1;
    m.phantomPartnerOffset = 0;
    ASSERT_TRUE(addPhantomPartials(twice, m, 1.0f, out));
    ASSERT_EQ(twice.partialCount, 13u);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(twice.frequencies[8 + k], 200.0f * float(k + 1), 1e-3f);

    // Mode 1 adds nothing and shapes the final mix instead.
    PartialSet none = harmonicSet(1, 8);
    m.phantomMode = 1;
    m.quadraticEffect = 0.5f;
    m.mixCurveCoefficient = 3.0f;
    m.noteNumber = 42;
    ASSERT_TRUE(addPhantomPartials(none, m, 1.0f, out));
    EXPECT_EQ(none.partialCount, 8u);
    EXPECT_FLOAT_EQ(out.mixCurve[0], 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(out.mixCurve[1], 0.75f);
}

// More rows than the shared set holds: the rows that fit are added and the note
// goes on (no fatal error), with one warning.
TEST(PartialBank, RowsBeyondCapacityAreLeftOut)
{
    InterpolatedData flat(0.0f, 1.0f, 1000.0f, 1.0f, 20000.0f, 1.0f);
    PartialBankModel m = neutralModel(8);
    m.phantomCurveA = &flat;
    m.quadraticEffect = 1.0f;
    m.phantomFrequencyLimit = 1000.0f;
    m.phantomPartnerCount = 2;
    m.phantomPartnerOffset = 1;
    PartialBankResult out;
    out.stringRows = 8;
    PartialSet set = harmonicSet(1, 8, 100.0f, 0.5f, 12);
    ScopedReportCapture capture;
    ASSERT_TRUE(addPhantomPartials(set, m, 1.0f, out));
    EXPECT_EQ(set.partialCount, 12u);
    EXPECT_NEAR(set.frequencies[11], 600.0f, 1e-3f); // pairs (0,1), (0,2), (1,2), (1,3)
    for (const CapturedReport& r : capture.reports()) EXPECT_NE(r.level, kReportFatalError) << r.tag;
    EXPECT_LE(capture.count(), 1u);
}

// A partial within 1.45 % of one of a note struck 20 ms before and half a cycle
// away from it is moved to the old phase plus 2 pi / 14; a partial 2 % away,
// or a note older than 50 ms, is left alone.
TEST(PartialBank, PhaseMemoryAlignsRecentNotes)
{
    struct Case {
        float ratio;
        double age;
        bool aligned;
    } cases[] = {{1.01f, 0.02, true}, {1.02f, 0.02, false}, {1.01f, 0.06, false}};
    for (const Case& c : cases) {
        NotePhaseMemory memory;
        PartialSet old = harmonicSet(1, 1, 440.0f, 1.0f);
        old.phases[0] = 0.0f;
        memory.record(old, 69, 0);
        memory.advance(c.age);

        const double g = c.age * 440.0 * 2 * kPartialBankPi;
        PartialSet fresh = harmonicSet(2, 1, 440.0f * c.ratio, 0.8f);
        fresh.phases[0] = fresh.phases[1] = float(g - kPartialBankPi);
        const rtguard::Counts counts = rtguard::measure([&] { memory.record(fresh, 69, 0); });
        EXPECT_TRUE(counts.clean()) << counts;
        const double want = c.aligned ? g + 2 * kPartialBankPi / 14 : g - kPartialBankPi;
        EXPECT_NEAR(fresh.phases[0], want, 1e-4) << c.ratio << " " << c.age;
        EXPECT_NEAR(fresh.phases[1], want, 1e-4);
    }
}

TEST(PartialBank, RefusesBrokenInputsAndRunsRealTime)
{
    PartialSet set = harmonicSet(2, 4);
    PartialBankModel m = neutralModel(4);
    StrikeInputs in;
    PartialBankResult out;
    {
        ScopedReportCapture capture;
        in.restrikeAmount = 1.5f;
        EXPECT_FALSE(setup(set, m, in, out));
        in.restrikeAmount = 0.0f;
        m.modeCurve1.resize(3); // not one level per row
        EXPECT_FALSE(setup(set, m, in, out));
        EXPECT_EQ(capture.count(), 2u);
    }
    m.modeCurve1.resize(4);
    m.modeRatiosA = {2.0f, 3.0f};
    m.modeLevels1A = m.modeLevels2A = {0.0f, 0.0f};
    m.modeExtraA = {1.0f, 1.0f};
    m.modeRatiosB = {1.6f};
    m.modeLevels1B = m.modeLevels2B = {0.0f};
    m.modeExtraB = {2.0f};
    m.extraListBases = {0.0f, 0.0f};
    m.extraListAMapping = 1;
    m.randomDetuneAmount = 1.0f;
    m.partialLimitValue = 0.1f;
    XorShift128 rng;
    bool ok = false;
    const rtguard::Counts c = rtguard::measure([&] {
        detunePartials(set, rng, m.randomDetuneAmount);
        ok = setupPartials(set, m, in, rng, out) && addPhantomPartials(set, m, 0.5f, out);
        randomisePhases(set, rng, 2, m.partialLimitValue);
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.stringRows, 4u);
    EXPECT_EQ(out.extraRowsA, 2u);
    EXPECT_EQ(set.partialCount, 7u);
    // List A on harmonics 2 and 3 of each string; list B at 1.6 f0, nearest to row 1.
    EXPECT_NEAR(set.frequencies[8], 2 * set.frequencies[0], 1.0f);
    EXPECT_NEAR(set.frequencies[12], 160.0f, 1e-3f);
    EXPECT_NEAR(set.decays[12], 2.0f * 2.0f, 1e-5f); // row 1's decay x 2
}
