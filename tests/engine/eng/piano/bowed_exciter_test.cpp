// Bowed exciter: resonator list, pressure glide and release, spectral peaks at
// the partials and the pressure's tilt, real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/error.h"
#include "eng/piano/bowed_exciter.h"
#include "eng/piano/synth_generator.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr double kBowedExciterPi = 3.14159265358979323846;
constexpr float kBowedExciterRate = 48000.0f;

// Two strings per row, the second 1 Hz above the first.
PartialSet rowsAt(const std::vector<float>& frequencies)
{
    PartialSet set;
    set.reserve(256);
    set.resize(2, uint32_t(frequencies.size()));
    for (size_t p = 0; p < frequencies.size(); ++p) {
        set.frequencies[2 * p] = frequencies[p] - 0.5f;
        set.frequencies[2 * p + 1] = frequencies[p] + 0.5f;
    }
    return set;
}

BowedExciter bowed(const PartialSet& set, float pressure)
{
    BowedExciter ex;
    ex.prepare();
    XorShift128 rng;
    EXPECT_TRUE(ex.setup(1.0f, kBowedExciterRate, 64, rng, set, 0.0f, set.partialCount));
    ex.keyHeld = true;
    ex.setPressure(pressure);
    ex.pressure = pressure;
    return ex;
}

// Power at frequency f summed over segments of n samples (Goertzel).
double power(const std::vector<float>& x, double f, size_t n)
{
    double total = 0;
    const double c = 2 * std::cos(2 * kBowedExciterPi * f / kBowedExciterRate);
    for (size_t start = 0; start + n <= x.size(); start += n) {
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s = x[start + i] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        total += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total;
}

std::vector<float> renderSeconds(BowedExciter& ex, double seconds)
{
    std::vector<float> x(size_t(seconds * kBowedExciterRate));
    for (size_t i = 0; i + 64 <= x.size(); i += 64) ex.render(x.data() + i, 64);
    return x;
}

} // namespace

// The list takes row means up to the first row above 16 kHz or 0.45 of the rate.
TEST(BowedExciter, ResonatorListEndsAtFirstRowTooHigh)
{
    struct Case {
        std::vector<float> rows;
        uint32_t kept;
    } cases[] = {
        {{100, 200, 300}, 3},
        {{100, 16100, 300}, 1}, // above 16 kHz: the rows after it go too
        {{100, 200, 21700}, 2}, // 0.452 of 48 kHz
        {{15900, 16000}, 2},
    };
    for (const Case& c : cases) {
        const BowedExciter ex = bowed(rowsAt(c.rows), 0.5f);
        ASSERT_EQ(ex.resonatorCount(), c.kept) << c.rows[1];
        for (uint32_t i = 0; i < c.kept; ++i) EXPECT_FLOAT_EQ(ex.resonator(i).frequency, c.rows[i]);
    }
    std::vector<float> many(80);
    for (size_t i = 0; i < many.size(); ++i) many[i] = 50.0f * float(i + 1);
    EXPECT_EQ(bowed(rowsAt(many), 0.5f).resonatorCount(), 60u);

    ScopedReportCapture capture;
    BowedExciter ex;
    XorShift128 rng;
    PartialSet empty;
    empty.reserve(4);
    EXPECT_FALSE(ex.setup(1.0f, kBowedExciterRate, 64, rng, empty, 0.0f, 4));
    EXPECT_FALSE(ex.setPitch(100000.0f));
    EXPECT_EQ(capture.count(), 2u);
}

TEST(BowedExciter, PressureGlidesAndFallsAfterRelease)
{
    const PartialSet set = rowsAt({220, 440});
    // Released at 0.5: 100 per second, so silent after 5 ms (five 48-frame blocks).
    BowedExciter ex;
    const rtguard::Counts c = rtguard::measure([&] { ex = bowed(set, 0.5f); });
    EXPECT_TRUE(c.clean()) << c;
    ex.keyHeld = false;
    std::vector<float> block(48);
    for (int b = 0; b < 5; ++b) {
        ex.render(block.data(), 48);
        EXPECT_NEAR(ex.pressure, 0.5f - 0.1f * float(b + 1), 1e-6f) << b;
    }
    ex.render(block.data(), 48);
    for (float v : block) EXPECT_EQ(v, 0.0f);

    // Key held with bow value 0: the pressure stays where it is.
    BowedExciter still = bowed(set, 0.0f);
    still.bowValue = 0.0f;
    still.setPressure(0.8f);
    still.render(block.data(), 48);
    EXPECT_EQ(still.pressure, 0.0f);
    // Bow value 0.5: 1000 x 0.0625 per second, 0.0625 per 48-frame millisecond.
    still.bowValue = 0.5f;
    still.render(block.data(), 48);
    EXPECT_NEAR(still.pressure, 0.0625f, 1e-6f);
}

// Peaks at the partials, valleys between them; the tilt follows the pressure: at
// 0.4 the noise level is the same for every resonator, at 0.9 it grows as
// sqrt(f), so an octave up doubles the power ratio. Both renders draw the same
// noise, so the ratio of ratios is free of its randomness.
TEST(BowedExciter, PeaksAtPartialsWithPressureTilt)
{
    const PartialSet set = rowsAt({375, 750});
    BowedExciter a = bowed(set, 0.4f), b = bowed(set, 0.9f);
    std::vector<float> xa(size_t(4 * kBowedExciterRate)), xb;
    const rtguard::Counts c = rtguard::measure([&] {
        for (size_t i = 0; i + 64 <= xa.size(); i += 64) a.render(xa.data() + i, 64);
    });
    EXPECT_TRUE(c.clean()) << c;
    xb = renderSeconds(b, 4.0);

    const size_t n = 8192; // 5.9 Hz bins: each holds a whole resonance
    const double pa1 = power(xa, 375, n), pa2 = power(xa, 750, n), pb1 = power(xb, 375, n),
                 pb2 = power(xb, 750, n);
    EXPECT_GT(pa1, 1000 * power(xa, 562.5, n));
    EXPECT_GT(pa2, 1000 * power(xa, 562.5, n));
    EXPECT_NEAR((pb2 / pb1) / (pa2 / pa1), 2.0, 0.2);
}
