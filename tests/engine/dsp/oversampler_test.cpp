// Four-times oversampler: filter design against scipy, the round trip's delay and
// pass-band gain, interpolation accuracy, block independence, channel checks and
// the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/interleaved_sample_data.h"
#include "dsp/oversampler.h"
#include "report_counting.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr double kOversamplerPi = 3.14159265358979323846;

// Round trip of a mono signal, cut into blocks of the given lengths in turn.
std::vector<float> roundTrip(OversamplerX4& os, const std::vector<float>& x, const std::vector<uint32_t>& cuts)
{
    std::vector<float> up(4 * x.size()), y(x.size());
    size_t pos = 0;
    for (size_t i = 0; pos < x.size(); ++i) {
        const uint32_t n = uint32_t(std::min<size_t>(cuts[i % cuts.size()], x.size() - pos));
        os.process(x.data() + pos, up.data() + 4 * pos, n, false);
        os.process(up.data() + 4 * pos, y.data() + pos, n, true);
        pos += n;
    }
    return y;
}

} // namespace

// scipy.signal.firls(31, [0,.17,.24,.4,.4,.6,.6,.9,.9,1], [1,1,0,0,0,0,0,0,0,0],
// weight=[1,1,100,1,100], fs=2) * scipy.signal.windows.kaiser(31, 2.0), first 16
// taps (the filter is symmetric).
TEST(OversamplerX4, TapsMatchWindowedLeastSquaresDesign)
{
    const double want[16] = {7.823354711e-04, 3.188525499e-03, 6.528999670e-03, 9.545505726e-03,
        8.894358370e-03, 1.630952753e-03, -1.099375177e-02, -2.494711802e-02, -3.283882762e-02, -2.670400096e-02,
        -2.071862311e-03, 4.042377808e-02, 9.443580858e-02, 1.484411133e-01, 1.883835340e-01, 2.030996247e-01};
    OversamplerX4 os;
    os.setup(1);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(os.taps()[k], want[k], 2e-6) << k;
        EXPECT_EQ(os.taps()[k], os.taps()[30 - k]) << k;
    }
    EXPECT_EQ(os.taps()[31], 0.0f);
}

TEST(OversamplerX4, ImpulseRoundTripPeaksEightFramesLater)
{
    OversamplerX4 os;
    os.setup(1);
    std::vector<float> x(64, 0.0f);
    x[5] = 1.0f;
    const std::vector<float> y = roundTrip(os, x, {64});
    size_t peak = 0;
    for (size_t n = 0; n < y.size(); ++n)
        if (std::fabs(y[n]) > std::fabs(y[peak])) peak = n;
    EXPECT_EQ(peak, 13u);
    // The pass band ends at 0.68 of Nyquist: the band-limited impulse peaks lower.
    EXPECT_GT(y[peak], 0.6f);
    EXPECT_LT(y[peak], 1.0f);
}

// A 1 kHz sine at 48 kHz comes back 8 frames late within 0.2 dB (the filter
// twice gives +0.185 dB there, scipy.signal.freqz), and the
// oversampled signal in between is the same sine at 192 kHz, 19 frames late.
TEST(OversamplerX4, SineSurvivesInterpolationAndRoundTrip)
{
    const double w = 2 * kOversamplerPi * 1000.0 / 48000.0;
    std::vector<float> x(960);
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(w * double(n)));
    OversamplerX4 os;
    os.setup(1);
    std::vector<float> up(4 * x.size()), y(x.size());
    os.process(x.data(), up.data(), uint32_t(x.size()), false);
    os.process(up.data(), y.data(), uint32_t(x.size()), true);

    double maxUpError = 0, sumOut = 0, sumIn = 0;
    for (size_t m = 200; m < up.size(); ++m)
        maxUpError = std::max(maxUpError, std::fabs(up[m] - std::sin(w * (double(m) - 19.0) / 4.0)));
    for (size_t n = 100; n < y.size(); ++n) {
        sumOut += double(y[n]) * y[n];
        sumIn += double(x[n - 8]) * x[n - 8];
    }
    EXPECT_LT(maxUpError, 0.03);
    EXPECT_LT(std::fabs(10 * std::log10(sumOut / sumIn)), 0.2);
    double maxError = 0;
    for (size_t n = 100; n < y.size(); ++n) maxError = std::max(maxError, double(std::fabs(y[n] - x[n - 8])));
    EXPECT_LT(maxError, 0.03);
}

// The history carries across calls: any cut of the signal gives the same result,
// and the interleaved channels do not mix.
TEST(OversamplerX4, BlocksAndChannelsAreIndependent)
{
    std::vector<float> x(203);
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(0.3 * double(n)) + 0.2 * std::cos(1.7 * double(n)));
    OversamplerX4 a, b;
    a.setup(1);
    b.setup(1);
    const std::vector<float> whole = roundTrip(a, x, {203});
    const std::vector<float> cut = roundTrip(b, x, {1, 7, 4, 33, 2});
    for (size_t n = 0; n < x.size(); ++n) EXPECT_FLOAT_EQ(cut[n], whole[n]) << n;

    OversamplerX4 st;
    st.setup(2);
    std::vector<float> in2(2 * x.size()), up2(8 * x.size()), out2(2 * x.size());
    for (size_t n = 0; n < x.size(); ++n) in2[2 * n] = x[n];
    st.process(in2.data(), up2.data(), uint32_t(x.size()), false);
    st.process(up2.data(), out2.data(), uint32_t(x.size()), true);
    for (size_t n = 0; n < x.size(); ++n) {
        EXPECT_FLOAT_EQ(out2[2 * n], whole[n]) << n;
        EXPECT_EQ(out2[2 * n + 1], 0.0f) << n;
    }
}

TEST(OversamplerX4, RefusesBlocksOfAnotherShape)
{
    OversamplerX4 os;
    os.setup(1);
    InterleavedSampleData in, out;
    in.channelCount = 2;
    in.samples.resize(16);
    out.channelCount = 2;
    out.samples.resize(64);
    out.samples.fill(7.0f);
    in.samples.fill(1.0f);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/oversampler", [&] { EXPECT_FALSE(os.process(in, out, false)); }), 1u);
    EXPECT_EQ(out.samples[0], 7.0f);

    in.channelCount = out.channelCount = 1;
    out.samples.resize(60); // not four times the input
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/oversampler", [&] { EXPECT_FALSE(os.process(in, out, false)); }), 1u);
    out.samples.resize(64);
    EXPECT_TRUE(os.process(in, out, false));

    // Setting up again for the same count keeps the history; clear() drops it.
    os.setup(1);
    std::vector<float> zeros(4, 0.0f), up(16);
    os.process(zeros.data(), up.data(), 4, false);
    EXPECT_NE(up[0], 0.0f);
    os.clear();
    os.process(zeros.data(), up.data(), 4, false);
    for (float v : up) EXPECT_EQ(v, 0.0f);
}

TEST(OversamplerX4, ProcessingIsRealTimeSafe)
{
    OversamplerX4 os;
    os.setup(2);
    std::vector<float> in(2 * 256, 0.5f), up(8 * 256), out(2 * 256);
    const rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 8; ++i) {
            os.process(in.data(), up.data(), 256, false);
            os.process(up.data(), out.data(), 256, true);
        }
    });
    EXPECT_TRUE(c.clean()) << c;
}
