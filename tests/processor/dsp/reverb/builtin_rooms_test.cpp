#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processor/dsp/convolution/complex_fft.h"
#include "processor/dsp/convolution/sample_queues.h"
#include "processor/dsp/reverb/builtin_rooms.h"
#include "tests/support/Schroeder.h"

using namespace Norvak::dsp;

namespace {

constexpr double kRoomRate = 44100.0;

// One-octave band-pass (a 0 dB peak biquad at fc), run four times over the signal
// so that neighbouring octaves hardly leak into the decay.
std::vector<double> octaveBand(const float* x, int n, double fc)
{
    const double w0 = 2 * M_PI * fc / kRoomRate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * w0 / std::sin(w0));
    const double a0 = 1 + alpha, b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> y(x, x + n);
    for (int pass = 0; pass < 4; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
        }
    }
    return y;
}

// Magnitude-squared coherence of the two channels in the octave bands from 500 Hz
// up, over Hann-windowed 1024-sample segments (half overlapping) of [from, to).
std::vector<double> bandCoherence(const float* l, const float* r, int from, int to)
{
    constexpr int N = 1024;
    ComplexFft::init();
    GrowBuffer bufL, bufR;
    auto* a = static_cast<float*>(bufL.resize(2 * N * sizeof(float)));
    auto* b = static_cast<float*>(bufR.resize(2 * N * sizeof(float)));
    std::vector<double> sxx(N / 2), syy(N / 2), sxyRe(N / 2), sxyIm(N / 2);
    for (int start = from; start + N <= to; start += N / 2) {
        for (int i = 0; i < N; ++i) {
            const float w = float(0.5 - 0.5 * std::cos(2 * M_PI * i / N));
            a[2 * i] = l[start + i] * w, a[2 * i + 1] = 0;
            b[2 * i] = r[start + i] * w, b[2 * i + 1] = 0;
        }
        ComplexFft::forward(a, N);
        ComplexFft::forward(b, N);
        for (int k = 0; k < N / 2; ++k) {
            const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
            sxx[k] += ar * ar + ai * ai, syy[k] += br * br + bi * bi;
            sxyRe[k] += ar * br + ai * bi, sxyIm[k] += ai * br - ar * bi;
        }
    }
    std::vector<double> bands;
    for (double lo = 500; lo < 16000; lo *= 2) {
        double xx = 0, yy = 0, re = 0, im = 0;
        for (int k = int(lo * N / kRoomRate); k < int(2 * lo * N / kRoomRate); ++k) xx += sxx[k], yy += syy[k], re += sxyRe[k], im += sxyIm[k];
        bands.push_back((re * re + im * im) / (xx * yy));
    }
    return bands;
}

} // namespace

TEST(BuiltinRooms, LengthsPeaksAndCopies)
{
    const int lengths[14] = {213173, 187900, 285535, 138320, 119060, 133794, 177859, 287859, 237842, 258051, 48000, 187900, 202424, 119060};
    for (int room = 0; room < 14; ++room) {
        SCOPED_TRACE(room);
        ASSERT_EQ(impulseLength(room), lengths[room]);
        const float* right = nullptr;
        const float* left = impulseSamples(room, &right);
        ASSERT_TRUE(left && right);
        float peak = 0;
        for (int i = 0; i < lengths[room]; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        EXPECT_GE(peak, 0.02f);
        EXPECT_LE(peak, 0.18f);
        // No direct sound: nothing in the first 4 ms (every source is 4 m or more
        // from the microphones, the first reflection later still).
        float start = 0;
        for (int i = 0; i < 176; ++i) start = std::max({start, std::fabs(left[i]), std::fabs(right[i])});
        EXPECT_LT(start, 0.01f * peak);
    }
    for (int room : {-1, 14}) {
        EXPECT_EQ(impulseLength(room), 0);
        EXPECT_EQ(impulseSamples(room, nullptr), nullptr);
    }
    // Rooms 1 and 11: the same samples in two copies.
    EXPECT_NE(impulseSamples(1, nullptr), impulseSamples(11, nullptr));
    EXPECT_EQ(std::memcmp(impulseSamples(1, nullptr), impulseSamples(11, nullptr), 2 * sizeof(float) * 187900), 0);
}

// Schroeder reverberation times per octave against the table's Eyring times
// (docs/rooms.md, computed once from the rooms' sizes and absorption).
TEST(BuiltinRooms, ReverberationTimesFollowTheTable)
{
    const double eyring[14][5] = {// 250 Hz .. 4 kHz
        {4.57, 4.83, 4.53, 3.74, 2.37}, {4.26, 4.11, 3.40, 2.52, 1.63}, {6.47, 6.13, 4.99, 3.63, 2.17},
        {2.92, 3.14, 3.01, 2.56, 1.79}, {1.88, 2.49, 2.70, 2.52, 1.74}, {3.03, 2.96, 2.48, 1.87, 1.28},
        {3.77, 4.03, 3.82, 3.19, 2.11}, {6.53, 6.18, 5.02, 3.64, 2.17}, {5.12, 5.39, 5.02, 4.10, 2.52},
        {5.85, 5.57, 4.55, 3.32, 2.02}, {0.72, 0.98, 1.09, 1.06, 0.83}, {4.26, 4.11, 3.40, 2.52, 1.63},
        {4.32, 4.59, 4.32, 3.57, 2.29}, {1.87, 2.49, 2.70, 2.52, 1.74}};
    for (int room = 0; room < 14; ++room) {
        const float* right = nullptr;
        const float* left = impulseSamples(room, &right);
        for (int band = 0; band < 5; ++band) {
            const double fc = 250.0 * (1 << band);
            for (const float* channel : {left, right}) {
                const std::vector<double> y = octaveBand(channel, impulseLength(room), fc);
                const double t60 = testsupport::schroederT60(y.data(), y.size(), kRoomRate);
                EXPECT_NEAR(t60 / eyring[room][band], 1.0, 0.10) << "room " << room << " at " << fc << " Hz: " << t60 << " s";
            }
        }
    }
}

// After the early reflections the two microphones hear independent diffuse sound.
TEST(BuiltinRooms, ChannelsAreDecorrelatedAbove500Hz)
{
    for (int room = 0; room < 14; ++room) {
        const float* right = nullptr;
        const float* left = impulseSamples(room, &right);
        const int from = int(0.1 * kRoomRate), to = std::min(impulseLength(room), int(1.5 * kRoomRate));
        const std::vector<double> bands = bandCoherence(left, right, from, to);
        for (std::size_t b = 0; b < bands.size(); ++b) EXPECT_LT(bands[b], 0.3) << "room " << room << " band " << b;
    }
}

// The generator is deterministic: the same rooms on every build.
TEST(BuiltinRooms, StableDigest)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a, 64 bits
    for (int room = 0; room < 14; ++room) {
        const float* right = nullptr;
        const float* left = impulseSamples(room, &right);
        for (const float* channel : {left, right}) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(channel);
            for (std::size_t i = 0; i < sizeof(float) * std::size_t(impulseLength(room)); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 14039987010405194939ull);
}
