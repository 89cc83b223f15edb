#include <gtest/gtest.h>

#include <cmath>

#include "dsp/makeup_table.h"

using Norvak::dsp::compressorReductionDb;
using Norvak::dsp::makeUpOutputGain;

TEST(MakeUpTable, CornersStepsAndOutputGain)
{
    struct Case {
        float threshold, ratio, reductionDb;
    };
    const Case cases[] = {
        {0.0f, 0.0f, -2.0f}, // first entry
        {1.0f, 1.0f, -2.0f}, // last entry
        {0.0f, 1.0f, -30.0f}, // first row, last column
        {1.0f, 0.0f, -1.2f}, // last row, first column
        {-0.5f, 2.0f, -30.0f}, // out of range: clamped
        {1.0f / 19.0f - 1e-4f, 0.0f, -2.0f}, // truncates, does not round
        {1.0f / 19.0f + 1e-4f, 0.0f, -2.0f}, // row 1 starts with -2.0 as well
        {2.0f / 19.0f + 1e-4f, 0.0f, -0.9f}, // row 2
        {0.5f, 0.5f, -8.3f}, // step 9, 9
        {NAN, NAN, -2.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(compressorReductionDb(c.threshold, c.ratio), c.reductionDb) << c.threshold << " " << c.ratio;
    // 2 dB of make-up above the 0 dB setting of "output_gain" (72x - 24 dB).
    EXPECT_NEAR(makeUpOutputGain(-2.0f), 0.3611f, 1e-4f);
    EXPECT_NEAR(72.0f * makeUpOutputGain(-8.3f) - 24.0f, 8.3f, 1e-4f);
}
