// Fade-out window and zero-phase smoothing shared by the soundboard computation.
#include "bas/error.h"
#include "eng/soundboard/soundboard_params.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelm;

TEST(SoundboardShaping, FadeWindowLengths)
{
    struct Case {
        size_t n;
        std::vector<float> tail; // the last values
    };
    const Case cases[] = {{1, {1}}, {2, {1, 1}}, {4, {1, 1, 1, 1}}, {5, {1, 1, 1, 0}}, {9, {1, 1, 0}}, {10, {1, 0.5f, 0}}};
    for (const Case& c : cases) {
        std::vector<float> w;
        ASSERT_TRUE(fadeWindow(w, c.n));
        ASSERT_EQ(w.size(), c.n);
        EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(), w.end() - std::ptrdiff_t(c.tail.size()))) << c.n;
    }
    std::vector<float> w;
    ASSERT_TRUE(fadeWindow(w, 1000));
    EXPECT_EQ(w[799], 1.0f);
    EXPECT_EQ(w[999], 0.0f);
    EXPECT_TRUE(std::is_sorted(w.rbegin(), w.rend()));
    ScopedReportCapture capture;
    EXPECT_FALSE(fadeWindow(w, 0));
}

TEST(SoundboardShaping, ZeroPhaseSmoothing)
{
    std::vector<float> constant(50, 3.0f);
    smoothZeroPhase(constant, 0.1f);
    for (float v : constant) EXPECT_NEAR(v, 3.0f, 1e-5f);

    // A centred impulse stays centred and symmetric: no phase shift.
    std::vector<float> impulse(101, 0.0f);
    impulse[50] = 1;
    smoothZeroPhase(impulse, 0.1f);
    EXPECT_EQ(std::max_element(impulse.begin(), impulse.end()) - impulse.begin(), 50);
    for (int k = 1; k < 20; ++k) EXPECT_NEAR(impulse[size_t(50 - k)], impulse[size_t(50 + k)], 1e-6f) << k;

    // A cosine in the middle comes out in phase, scaled by the squared magnitude
    // of a first-order Butterworth low-pass (bilinear, prewarped): run forward
    // and backward, 1 / (1 + (tan(pi f / 2) / tan(pi fc / 2))^2), -6 dB at the
    // cutoff.
    for (const double f : {0.02, 0.05, 0.1, 0.2}) {
        std::vector<float> wave(800);
        for (size_t k = 0; k < wave.size(); ++k) wave[k] = float(std::cos(M_PI * f * double(k)));
        smoothZeroPhase(wave, 0.1f);
        const double r = std::tan(M_PI * f / 2) / std::tan(M_PI * 0.1 / 2);
        const double gain = 1.0 / (1.0 + r * r);
        for (size_t k = 300; k < 500; ++k)
            ASSERT_NEAR(wave[k], gain * std::cos(M_PI * f * double(k)), 2e-3) << "f " << f << " at " << k;
    }

    // Cutoffs above half the band are filtered as 0.5.
    std::vector<float> a(impulse), b(impulse);
    smoothZeroPhase(a, 0.8f);
    smoothZeroPhase(b, 0.5f);
    EXPECT_EQ(a, b);
}

TEST(SoundboardShaping, RecordEqualityReadsEveryKind)
{
    SoundboardIRParams a;
    a.micPositions = {{0, 0, 1}};
    a.positionCurve.setLine(20, 0, 20000, -3);
    SoundboardIRParams b = a;
    EXPECT_EQ(a, b);
    b.positionCurve.setLine(20, 0, 20000, -2);
    EXPECT_NE(a, b);
    b = a;
    b.headImpulses = SimdVector(6);
    EXPECT_NE(a, b);
    b = a;
    b.alignOnsets = true;
    EXPECT_NE(a, b);
    b = a;
    b.micPositions[0][2] = 2;
    EXPECT_NE(a, b);
}
