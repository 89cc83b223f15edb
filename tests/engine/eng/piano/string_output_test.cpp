// The note's string output processors: the displacement and pickup laws, the
// oversampled saturator and the period echo, each with the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/error.h"
#include "eng/piano/string_output.h"
#include "eng/piano/synth_generator.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr double kStringOutputPi = 3.14159265358979323846;

std::vector<float> sine(size_t n, double hz, double amplitude, double rate = 48000.0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2 * kStringOutputPi * hz * double(i) / rate));
    return x;
}

// A partial set of one string whose rows are the harmonics of f0.
PartialSet harmonics(float f0, uint32_t rows)
{
    PartialSet set;
    set.reserve(64);
    set.resize(1, rows);
    for (uint32_t p = 0; p < rows; ++p) set.frequencies[p] = f0 * float(p + 1);
    return set;
}

// At f0 = 100 Hz: ramp 0.01 s, echo 0.03 s, index 300 Hz, direct sound -6 dB
// at velocity 0.25 and -12 dB at 0.75, echo level 0.5.
PeriodEcho::Settings echoSettings()
{
    PeriodEcho::Settings s;
    s.enabled = true;
    s.fundamental = 100.0f;
    const float tail[6] = {0.01f, 0.03f, 300.0f, 6.0f, 12.0f, 0.5f};
    std::copy(tail, tail + 6, s.tail);
    return s;
}

} // namespace

TEST(StringNonlinearity, DisplacementLaw)
{
    StringNonlinearity::Settings s;
    s.fundamental = 100.0f;
    s.pickupNonlinearityScale = 50.0f;
    const std::vector<float> x = sine(512, 100.0, 0.3);

    // A pickup at distance 1 leaves the sound exactly as it is.
    StringNonlinearity nl;
    s.pickupDistance = 1.0f;
    ASSERT_TRUE(nl.setup(s, 1.0f, 1.0f));
    std::vector<float> y = x;
    nl.render(y.data(), uint32_t(y.size()));
    EXPECT_EQ(y, x);

    // Otherwise the gain runs from 1 at rest towards distance^2 at a large
    // displacement (u^2 >> 1), and never leaves that range.
    s.pickupDistance = 0.5f;
    ASSERT_TRUE(nl.setup(s, 1.0f, 1.0f));
    std::vector<float> dc(2000, 1.0f);
    nl.render(dc.data(), uint32_t(dc.size()));
    EXPECT_NEAR(dc[0], 1.0f, 1e-3f);
    EXPECT_NEAR(dc.back(), 0.25f, 1e-3f);
    for (size_t i = 1; i < dc.size(); ++i) ASSERT_LE(dc[i], dc[i - 1]) << i;
}

// The displacement law equals its plain per-sample form bit for bit, block after
// block, for lengths that are and are not whole groups of four and longer than
// the stretch it sums ahead.
TEST(StringNonlinearity, DisplacementLawEqualsThePlainLoopExactly)
{
    StringNonlinearity::Settings s;
    s.fundamental = 100.0f;
    s.pickupNonlinearityScale = 50.0f;
    s.pickupDistance = 0.5f;
    StringNonlinearity nl;
    ASSERT_TRUE(nl.setup(s, 1.0f, 1.0f));
    const std::vector<float> x = sine(1200, 100.0, 0.3);
    float u = nl.displacement;
    size_t at = 0;
    for (uint32_t frames : {64u, 7u, 1u, 130u, 256u, 3u, 0u, 64u}) {
        ASSERT_LE(at + frames, x.size());
        std::vector<float> y(x.begin() + long(at), x.begin() + long(at + frames)), expected = y;
        nl.render(y.data(), frames);
        const float z = nl.displacementScale, inv = 1.0f / nl.distanceSquared;
        for (float& v : expected) {
            u += v;
            const float u2 = (u * z) * (u * z);
            v = v * (1.0f + u2) / (1.0f + u2 * inv);
        }
        ASSERT_EQ(y, expected) << frames << " frames at " << at;
        ASSERT_EQ(nl.displacement, u);
        at += frames;
    }
}

// The pickup law starts along sin^2 over rate x 1e-4 samples (4.8 at 48 kHz):
// compared with the same law whose ramp is already over, samples 0..4 are scaled
// by sin^2(pi/2 k / 4.8) and the rest are equal.
TEST(StringNonlinearity, PickupLawFadesInAndRefusesBadGeometry)
{
    StringNonlinearity::Settings s;
    s.pickupMode = true;
    s.pickupDistance = 1.2f;
    s.pickupSymmetry = 0.3f;
    s.pickupNonlinearityScale = 2.0f;
    s.fundamental = 220.0f;
    StringNonlinearity faded, steady;
    ASSERT_TRUE(faded.setup(s, 0.8f, 0.5f));
    ASSERT_TRUE(steady.setup(s, 0.8f, 0.5f));
    steady.rampCount = steady.rampLength;
    std::vector<float> a = sine(64, 220.0, 0.2), b = a;
    faded.render(a.data(), 64);
    steady.render(b.data(), 64);
    for (int k = 0; k < 64; ++k) {
        const double r = k < 5 ? std::pow(std::sin(kStringOutputPi / 2 * k / 4.8), 2) : 1.0;
        EXPECT_NEAR(a[k], b[k] * r, 1e-6 * (1 + std::fabs(b[k]))) << k;
    }

    ScopedReportCapture capture;
    StringNonlinearity bad;
    s.pickupDistance = 0.0f;
    EXPECT_FALSE(bad.setup(s, 0.8f, 0.5f));
    s.pickupDistance = 1.0f;
    EXPECT_FALSE(bad.setup(s, 0.8f, -2.0f)); // negative level ratio
    EXPECT_EQ(capture.count(), 2u);
    std::vector<float> c = sine(16, 220.0, 0.2), d = c;
    bad.render(c.data(), 16);
    EXPECT_EQ(c, d);
}

TEST(OversampledSaturator, ClipCurve)
{
    EXPECT_FLOAT_EQ(OversampledSaturator::clip(3.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(OversampledSaturator::clip(-3.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ(OversampledSaturator::clip(0.4f, 0.0f), 0.4f);
    // Softness rounds the corner: below the hard curve near the knee, odd, and
    // still reaching 1 far out.
    EXPECT_LT(OversampledSaturator::clip(0.9f, 0.5f), 0.9f);
    EXPECT_FLOAT_EQ(OversampledSaturator::clip(-0.7f, 0.5f), -OversampledSaturator::clip(0.7f, 0.5f));
    EXPECT_NEAR(OversampledSaturator::clip(100.0f, 0.5f), 1.0f, 1e-3f);
}

// A quiet 1 kHz sine through a transparent saturator (drive 1, gain 1, flat
// shelf) comes back 8 frames late within 0.2 dB; a loud one is held near 1;
// a +6 dB shelf at 2 kHz lifts 10 kHz by about 6 dB.
TEST(OversampledSaturator, RendersAtFourTimesTheRate)
{
    OversampledSaturator sat;
    sat.init();
    OversampledSaturator::Settings s;
    s.enabled = true;
    const std::vector<float> x = sine(4800, 1000.0, 0.1);
    std::vector<float> y = x;
    const rtguard::Counts c = rtguard::measure([&] {
        sat.setup(s);
        for (size_t i = 0; i < y.size(); i += 480) sat.render(y.data() + i, 480);
    });
    EXPECT_TRUE(c.clean()) << c;
    double eIn = 0, eOut = 0;
    for (size_t i = 200; i < y.size(); ++i) {
        eIn += double(x[i - 8]) * x[i - 8];
        eOut += double(y[i]) * y[i];
    }
    EXPECT_LT(std::fabs(10 * std::log10(eOut / eIn)), 0.2);

    sat.setup(s);
    std::vector<float> loud = sine(4800, 1000.0, 4.0);
    sat.render(loud.data(), uint32_t(loud.size()));
    float peak = 0;
    for (size_t i = 200; i < loud.size(); ++i) peak = std::max(peak, std::fabs(loud[i]));
    EXPECT_GT(peak, 0.9f);
    EXPECT_LT(peak, 1.2f);

    s.drive = 0.01f;
    s.postGain = 100.0f;
    s.shelfGainDb = 6.0f;
    s.shelfFrequency = 2000.0f;
    sat.setup(s);
    std::vector<float> high = sine(4800, 10000.0, 0.1);
    const std::vector<float> highIn = high;
    sat.render(high.data(), uint32_t(high.size()));
    double hIn = 0, hOut = 0;
    for (size_t i = 400; i < high.size(); ++i) {
        hIn += double(highIn[i]) * highIn[i];
        hOut += double(high[i]) * high[i];
    }
    EXPECT_NEAR(10 * std::log10(hOut / hIn), 6.0, 1.0);
}

TEST(PeriodEcho, DelayLevelsAndCap)
{
    PeriodEcho echo;
    echo.init();
    PeriodEcho::Settings s = echoSettings();
    const PartialSet set = harmonics(100.0f, 8);

    struct Case {
        float velocity, directDb;
    } cases[] = {{0.1f, 6.0f}, {0.25f, 6.0f}, {0.5f, 9.0f}, {0.75f, 12.0f}, {0.95f, 12.0f}};
    for (const Case& c : cases) {
        s.velocity = c.velocity;
        echo.setup(s, set, 8);
        // Partial 3 at 300 Hz gives a period of 1/100 s; three cycles: 1440 frames.
        EXPECT_EQ(echo.delay, 1440u) << c.velocity;
        const float d = std::pow(10.0f, -c.directDb / 20.0f);
        EXPECT_NEAR(echo.directLevel, d, 1e-6f) << c.velocity;
        EXPECT_NEAR(echo.echoGain, (1 - d) * 0.5f, 1e-6f) << c.velocity;
    }

    // An impulse: full level at once, the echo exactly `delay` frames later, then
    // the direct sound at its lowered level once the ramp is over.
    echo.setup(s, set, 8);
    std::vector<float> y(4000, 0.0f);
    y[0] = 1.0f;
    y[3000] = 1.0f;
    const rtguard::Counts c = rtguard::measure([&] { echo.render(y.data(), uint32_t(y.size())); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_NEAR(y[1440], echo.echoGain, 1e-7f);
    EXPECT_NEAR(y[3000], echo.directLevel, 1e-6f);
    EXPECT_EQ(y[1439], 0.0f);

    // Long periods are capped at 0.1 s: 4800 frames at 48 kHz.
    s.tail[1] = 0.4f;
    echo.setup(s, set, 8);
    EXPECT_EQ(echo.delay, 4800u);

    // Equal direct levels of 0 dB: no lowering, no echo.
    s.tail[3] = s.tail[4] = 0.0f;
    echo.setup(s, set, 8);
    std::vector<float> x = sine(6000, 100.0, 0.5), z = x;
    echo.render(z.data(), uint32_t(z.size()));
    EXPECT_EQ(z, x);
}

// A note of a single row has no partial to take the period from: the echo stays
// off rather than reading before the table.
TEST(PeriodEcho, SingleRowNoteHasNoEcho)
{
    PeriodEcho echo;
    echo.init();
    const PartialSet set = harmonics(100.0f, 1);
    echo.setup(echoSettings(), set, 1);
    EXPECT_EQ(echo.delay, 0u);
}
