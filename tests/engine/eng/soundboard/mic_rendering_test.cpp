// Microphone rendering of the soundboard computation: directivity from capsule
// gradients, the gradient integrator, the head decomposition, onsets, levels and
// the spectral flattening.
#include "bas/error.h"
#include "eng/soundboard/mic_rendering.h"
#include "eng/soundboard/soundboard_compute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kelm;

namespace {

// Checks the microphone stage by feeding it synthetic capsule responses with known answers and
// comparing the results with closed forms, tabulated matrices or hand-worked samples. The
// directivity test runs a whole chain: pressure signals at two capsules become a gradient, the
// gradient is integrated, and a pattern value mixes it with the pressure into the first point's
// response. The other tests call one or two steps directly on points they build themselves. Points
// sharing a group form one microphone, and ordinal 0 is its pressure capsule.
constexpr double kMicRenderingPi = std::numbers::pi;

ListeningPoint point(uint64_t group, int32_t ordinal, std::vector<float> response)
{
    ListeningPoint p;
    p.group = group;
    p.index = group;
    p.ordinal = ordinal;
    p.response = std::move(response);
    return p;
}

// Measures from sample `first` on, so a start-up transient can be left out. `first` must be below
// x.size(), otherwise the divisor is zero or wraps around.
double rms(const std::vector<float>& x, size_t first)
{
    double s = 0;
    for (size_t k = first; k < x.size(); ++k) s += double(x[k]) * x[k];
    return std::sqrt(s / double(x.size() - first));
}

// A microphone made of a pressure capsule and one auxiliary capsule along x,
// listening to a distant sinusoidal point source in direction theta.
double microphoneLevel(double theta, double frequency, float pattern)
{
    // The spacing is small against the wavelength: at 1900 Hz the phase between the capsules is
    // about 0.3 rad, so their difference still approximates the derivative.
    const float rate = 192000, speed = 343, spacing = 0.0085f;
    const size_t n = size_t(0.2 * rate);
    const double distance = 30, sx = distance * std::cos(theta), sy = distance * std::sin(theta);
    auto pressure = [&](double x) {
        std::vector<float> p(n);
        const double r = std::hypot(sx - x, sy);
        // The sine already runs at k = 0 instead of starting after the travel time, so there is no
        // wavefront in the signal. Amplitude falls as 1/r and phase lags by r/speed, both computed
        // in double because the capsules differ very little.
        for (size_t k = 0; k < n; ++k) p[k] = float(std::sin(2 * kMicRenderingPi * frequency * (double(k) / rate - r / speed)) / r);
        return p;
    };
    SoundboardIRCompute c;
    c.micCount = 1;
    c.pointCount = 2;
    c.points = {point(0, 0, pressure(0)), point(0, 1, pressure(spacing))};
    // The order matters: integration needs the gradient in the auxiliary point, and the mix needs
    // the integrated gradient.
    EXPECT_TRUE(c.formGradients(speed, spacing));
    c.integrateGradients(20, rate);
    EXPECT_TRUE(c.combineMicrophones({pattern}));
    // The second half starts 0.1 s in, about twelve time constants of the 20 Hz corner, when the
    // integrator's start has died away.
    return rms(c.points[0].response, n / 2);
}

} // namespace

TEST(MicRendering, FigureOfEightFollowsCosineBelowTwoKilohertz)
{
    for (const double f : {250.0, 1000.0, 1900.0}) {
        // Pattern 0 gives the pressure alone and pattern 1 the gradient alone, so equal levels on
        // axis show that integration restores the pressure's scale.
        const double omni = microphoneLevel(0, f, 0);
        const double front = microphoneLevel(0, f, 1);
        EXPECT_NEAR(20 * std::log10(front / omni), 0, 1) << f << " Hz on axis";
        for (const double degrees : {30.0, 60.0, 80.0, 120.0}) {
            const double theta = degrees * kMicRenderingPi / 180;
            const double ratio = microphoneLevel(theta, f, 1) / front;
            // At 60 degrees the expected level is 20 log10(0.5), about -6 dB. The absolute value
            // is needed at 120 degrees, where the cosine is negative but an RMS has no sign; 90
            // degrees is left out because its logarithm diverges.
            EXPECT_NEAR(20 * std::log10(ratio), 20 * std::log10(std::fabs(std::cos(theta))), 1)
                << f << " Hz at " << degrees << " degrees";
        }
    }
}

TEST(MicRendering, IntegratorDcGainMatchesItsClosedForm)
{
    struct Case {
        float corner, rate;
    };
    for (const Case c : {Case{20, 48000}, Case{100, 192000}, Case{30000, 48000}}) {
        SoundboardIRCompute s;
        // A constant input of ones settles at the DC gain, so the last sample can be read as that
        // gain.
        s.points = {point(0, 0, {}), point(0, 1, std::vector<float>(200000, 1.0f))};
        s.integrateGradients(c.corner, c.rate);
        // The third case reaches the limit: 30000 Hz at 48000 Hz is held to 22800 Hz, below the
        // Nyquist frequency where the tangent diverges.
        const double corner = std::min(double(c.corner), 0.475 * c.rate);
        const double expected = 1 / (2 * double(c.rate) * std::tan(kMicRenderingPi * corner / c.rate));
        EXPECT_NEAR(s.points[1].response.back() / expected, 1, 1e-4) << c.corner << " Hz";
        EXPECT_NEAR(integratorDcGain(c.corner, c.rate) / expected, 1, 1e-5);
    }
    // Far below the rate it is the analogue 1 / (2 pi corner).
    EXPECT_NEAR(integratorDcGain(20, 192000) * 2 * kMicRenderingPi * 20, 1, 1e-4);
}

TEST(MicRendering, HeadDecompositionInvertsLikeNumpy)
{
    // numpy.linalg.inv of the rows (1, d.x, d.y) for the ear axis (0.17, 0.05) and
    // angles 30, 90, 150, -30, -90, -150 degrees (row-major, ear 0 then ear 1).
    const double plane[2][9] = {{1.00000001305, -0.999999988227, 0.999999975179, -0.79645670955, 1.91873101388,
                                    -1.12227430432, -0.836056280209, 0.564332652152, 0.271723628057},
        {0.999999975179, -0.999999988227, 1.00000001305, 1.12227430432, -1.91873101388,
            0.79645670955, -0.271723628057, -0.564332652152, 0.836056280209}};
    // Differs from the plane table in the sign of each ear's third row.
    const double height[2][9] = {{1.00000001305, -0.999999988227, 0.999999975179, -0.79645670955, 1.91873101388,
                                     -1.12227430432, 0.836056280209, -0.564332652152, -0.271723628057},
        {0.999999975179, -0.999999988227, 1.00000001305, 1.12227430432, -1.91873101388,
            0.79645670955, 0.271723628057, 0.564332652152, -0.836056280209}};
    const float axis[2] = {0.17f, 0.05f};
    const float angles[6] = {30, 90, 150, -30, -90, -150};
    for (const bool useHeight : {false, true}) {
        double inverse[2][3][3];
        ASSERT_TRUE(headDecomposition(axis, angles, useHeight, inverse));
        const auto& expected = useHeight ? height : plane;
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(inverse[e][k / 3][k % 3], expected[e][k], 1e-6) << e << "," << k;
    }
}

TEST(MicRendering, OnsetsAlignedOrCommonSilenceRemoved)
{
    const std::vector<float> near = {0, 0, 1, 2, 0}, far = {0, 0, 0, 0, 3};
    for (const bool align : {false, true}) {
        SoundboardIRCompute c;
        c.micCount = 2;
        c.points = {point(0, 0, near), point(1, 0, far)};
        ASSERT_TRUE(c.trimOnsets(align));
        if (align) {
            EXPECT_EQ(c.points[0].response, (std::vector<float>{1, 2, 0, 0, 0}));
            EXPECT_EQ(c.points[1].response, (std::vector<float>{3, 0, 0, 0, 0}));
        } else {
            // Two leading samples are silent in both responses, so two are cut and the far onset
            // stays two samples behind the near one. Aligning instead shifts each response by its
            // own onset and pads it back to five samples.
            EXPECT_EQ(c.points[0].response, (std::vector<float>{1, 2, 0}));
            EXPECT_EQ(c.points[1].response, (std::vector<float>{0, 0, 3}));
        }
    }
}

TEST(MicRendering, SilentMicrophoneIsEmptiedWithTheFloorLevel)
{
    SoundboardIRParams r;
    r.micContrast = {0.5f, 0.5f};
    r.micFlatFlags = {0, 0};
    r.micPattern = {0, 0};
    r.micResponse.resize(2);
    r.flattenBandwidth = 200;
    r.curveBandwidth = 100;
    SoundboardIRCompute c;
    c.grid.dt = 1.0f / 48000;
    c.micCount = 2;
    std::vector<float> click(400, 0.0f);
    // Exact zeros before sample 10 and from 300 on let the test see whether equalisation spreads
    // the response beyond its span.
    for (size_t k = 10; k < 300; ++k) click[k] = float(std::sin(0.3 * double(k)) * std::exp(-0.02 * double(k)));
    c.points = {point(0, 0, std::vector<float>(400, 0.0f)), point(1, 0, click)};
    ASSERT_TRUE(c.equalizeMicrophones(r));
    c.normalizeLevels(1, 48000);
    EXPECT_TRUE(c.points[0].response.empty());
    EXPECT_EQ(c.points[0].level, 1e-5f);
    // The treated response keeps its span and its L1 size.
    double before = 0, after = 0;
    for (float v : click) before += std::fabs(v);
    for (size_t k = 0; k < 400; ++k) {
        ASSERT_TRUE(std::isfinite(c.points[1].response[k]));
        if (k < 10 || k >= 300) {
            EXPECT_EQ(c.points[1].response[k], 0.0f) << k;
        }
        after += std::fabs(c.points[1].response[k]);
    }
    EXPECT_NEAR(after / 48000, 1, 1e-4); // normalised to the target level
    // The level keeps the size from before normalisation, the sum of magnitudes over the rate, and
    // it matches the untreated click because equalisation preserves that sum.
    EXPECT_NEAR(c.points[1].level, before / 48000, before / 48000 * 1e-4);
}

TEST(MicRendering, ReferenceBandWithoutBinsUsesTheBinNearestThreeKilohertz)
{
    // Bins 70 Hz apart and a 5 Hz band: no bin lies within 2995..3005 Hz.
    std::vector<float> m(200);
    // The nearest bin is 43, at 3010 Hz.
    for (size_t k = 0; k < m.size(); ++k) m[k] = 1.0f + 0.5f * float(std::sin(0.1 * double(k)));
    for (const bool flat : {false, true}) {
        std::vector<float> gains;
        ASSERT_TRUE(flatteningGains(0.6f, 5, flat, 70, m, gains));
        ASSERT_EQ(gains.size(), m.size());
        for (float g : gains) ASSERT_TRUE(std::isfinite(g) && g > 0);
    }
    ScopedReportCapture capture;
    std::vector<float> gains;
    EXPECT_FALSE(flatteningGains(0.6f, 0, false, 70, m, gains)) << "bandwidth 0";
    // Forty bins end at 2730 Hz, short of the band around 3 kHz.
    EXPECT_FALSE(flatteningGains(0.6f, 200, false, 70, std::vector<float>(40, 1.0f), gains)) << "band beyond the bins";
}

TEST(MicRendering, FlatteningLiftsTheTopToTheReferenceLevel)
{
    // A spectrum falling with frequency: above 3 kHz every bin's floor-raised level
    // is brought to the level around 3 kHz (gain 1 / p), below 1 kHz contrast
    // a = 1 leaves it as it is.
    const float df = 10;
    std::vector<float> m(2000);
    for (size_t k = 0; k < m.size(); ++k) m[k] = 1000.0f / (100.0f + float(k) * df);
    std::vector<float> gains;
    ASSERT_TRUE(flatteningGains(1.0f, 50, true, df, m, gains));
    // The floor is 0.01 here. At bin 600 the level is about 0.164 against 0.323 at bin 300, so the
    // expected gain is 0.333 / 0.174, about 1.9.
    const float floor = 0.001f * m[0];
    for (const size_t k : {600u, 1000u, 1900u})
        EXPECT_NEAR(gains[k] * (m[k] + floor) / (m[300] + floor), 1, 0.03) << k;
    for (const size_t k : {20u, 50u, 90u}) EXPECT_NEAR(gains[k], 1, 0.03) << k;
}
