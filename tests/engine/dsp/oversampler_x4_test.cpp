// The 4x oversampler: its filter against an independent design, the round-trip
// delay, and state carried across blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/oversampler_x4.h"

using kelm::OversamplerX4;

// scipy.signal.firls(31, [0, .17, .24, .4, .4, .6, .6, .9, .9, 1], [1, 1, 0, 0, 0,
// 0, 0, 0, 0, 0], weight=[1, 1, 100, 1, 100]) * scipy.signal.windows.kaiser(31, 2).
const double kReferenceTaps[31] = {0.000782335471, 0.0031885255, 0.00652899967, 0.00954550573, 0.00889435837,
    0.00163095275, -0.0109937518, -0.024947118, -0.0328388276, -0.026704001, -0.00207186231, 0.0404237781,
    0.0944358086, 0.148441113, 0.188383534, 0.203099625, 0.188383534, 0.148441113, 0.0944358086, 0.0404237781,
    -0.00207186231, -0.026704001, -0.0328388276, -0.024947118, -0.0109937518, 0.00163095275, 0.00889435837,
    0.00954550573, 0.00652899967, 0.0031885255, 0.000782335471};

TEST(OversamplerX4, TapsMatchTheWindowedLeastSquaresDesign)
{
    OversamplerX4 os;
    os.setup(1);
    for (int k = 0; k < 31; ++k) EXPECT_NEAR(os.taps()[k], kReferenceTaps[k], 1e-6) << k;
    EXPECT_EQ(os.taps()[31], 0.0f);
}

// Runs a two-channel signal up and down in blocks of `block` base frames.
std::vector<float> roundTrip(const std::vector<float>& x, uint32_t block)
{
    OversamplerX4 os;
    os.setup(2);
    std::vector<float> in(2 * block), over(8 * block), out(2 * block), y;
    for (size_t at = 0; at < x.size(); at += block) {
        for (uint32_t f = 0; f < block; ++f) {
            in[2 * f] = x[at + f];
            in[2 * f + 1] = -x[at + f];
        }
        os.process(in.data(), over.data(), block, false);
        os.process(over.data(), out.data(), block, true);
        for (uint32_t f = 0; f < block; ++f) {
            y.push_back(out[2 * f]);
            EXPECT_EQ(out[2 * f + 1], -out[2 * f]);
        }
    }
    return y;
}

TEST(OversamplerX4, RoundTripDelaysByEightFramesWhateverTheBlocks)
{
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> whole = roundTrip(x, 64);
    const auto peak = std::max_element(whole.begin(), whole.end()) - whole.begin();
    EXPECT_EQ(peak, 8);
    // The history carries over block boundaries: blocks of 4 give the same result.
    const std::vector<float> pieces = roundTrip(x, 4);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(pieces[i], whole[i], 1e-7f) << i;
    // A tone well inside the passband comes back delayed and at its level.
    std::vector<float> tone(512);
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = float(std::sin(0.2 * double(n)));
    const std::vector<float> y = roundTrip(tone, 64);
    for (size_t n = 100; n < tone.size(); ++n) EXPECT_NEAR(y[n], tone[n - 8], 0.03f) << n;
}
