// Built-in microphone models: rows, patterns and the authored response curves.
#include "eng/soundboard/mic_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kelm;

// Row order, type numbers and values are all pinned, because the three arrays below are matched to
// the table by index.
TEST(MicrophoneModels, RowsInTableOrder)
{
    const auto& table = MicrophoneModelTable::instance();
    ASSERT_EQ(table.size(), 17u);
    // The numbering has a gap at 15, so from index 15 on a row's index and its type differ: index
    // 15 holds type 16.
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17};
    const float patterns[] = {0, 1, 0, 0.4f, 0.9f, 0.2f, 0.5f, 0.05f, 0.45f, 1, 0.1f, 0.1f, 0.1f, 0.53f, 1, 1, 1};
    const float contrasts[] = {-1, 0.5f, 0, 0.6f, 0.8f, 0.5f, 0.7f, 0.2f, 0.7f, 0.8f, 0.3f, 0.3f, 0.3f, 0.7f, 0.8f, 0.8f, 0.8f};
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].type, types[i]);
        EXPECT_EQ(table[i].pattern, patterns[i]) << i;
        EXPECT_EQ(table[i].contrast, contrasts[i]) << i;
        EXPECT_EQ(table[i].response.pointCount(), 200u);
        EXPECT_FALSE(table[i].response.logPositions);
        // Positions are held in plain Hz, so the end points read directly as 20 and 22050.
        EXPECT_EQ(table[i].response.positionAt(0), 20.0f);
        EXPECT_EQ(table[i].response.positionAt(199), 22050.0f);
        // Comparing addresses shows that the lookup returns the table's own row and not a copy.
        EXPECT_EQ(MicrophoneModelTable::find(types[i]), &table[i]);
    }
    // An unknown type gives null, so callers have to choose their own fallback.
    EXPECT_EQ(MicrophoneModelTable::find(15), nullptr);
    EXPECT_EQ(&MicrophoneModelTable::instance(), &table) << "built once";
}

TEST(MicrophoneModels, ResponsesHoldTheMeasuredValues)
{
    // Values in dB at points 0, 9, 19, 61, 84, 100, 109, 143, 158, 169, 184, 199,
    // then each curve's maximum and minimum.
    struct Row {
        int type;
        float values[12];
        float maximum, minimum;
    };
    // Types 0, 1 and 12 are left out because their curves are flat; they are checked separately
    // below.
    const Row rows[] = {
        {2, {-4, -0.36f, 0, 0, 0, 0, 0, 0.83f, 3.68f, 3.81f, -0.84f, -9.45f}, 4.2f, -9.45f},
        {3, {-8, -0.72f, 0, 0, 0, 0, 0, 0, 2.01f, 2, -2.83f, -12.91f}, 2.2f, -12.91f},
        {4, {-9, -2.62f, -0.19f, 0, 0, 0, 0, 2, 1.03f, -1.98f, -7.84f, -14.82f}, 2, -14.82f},
        {5, {0, 0, 0, 0, 0, 0, 0, 0.2f, 0.56f, 1, 2, 2}, 2, 0},
        {6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.78f, 0.83f, -1.11f}, 1, -1.11f},
        {7, {0, 0, 0, 0, 0, -2, 0, 0, 1.23f, 1.19f, 2.87f, -5.38f}, 3.5f, -5.38f},
        {8, {-10, 0, 0, 0, 0, -1.75f, -0.03f, 0, 0.54f, 0.43f, 1.75f, -4.81f}, 2.2f, -10},
        {9, {-2, 0, 0, 0, 0, -1.94f, -0.03f, 1, 0.66f, -2, 0.79f, -6.6f}, 2, -6.6f},
        {10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1.2f, 0.79f}, 1.2f, 0},
        {11, {0, 0, 0, 0, 0, 0.01f, 0.49f, 4.42f, 4.99f, 4.01f, 0.01f, 0}, 5, 0},
        {13, {-7, -2.87f, -0.67f, 0, 0, 0, 0, 0, 0.46f, 0, 0, 0}, 0.5f, -7},
        {14, {-8, 0.58f, 0.04f, 0, 0.06f, 0.44f, 0.72f, 0.93f, -0.24f, -1, -0.53f, -7.22f}, 1.2f, -8},
        {16, {-6, 1, 0.08f, 0.39f, 0, 0.55f, 0.99f, 1.85f, 0.97f, 0, -2.78f, -7.12f}, 2, -7.12f},
        {17, {0, 2.32f, 2.5f, 1.6f, 0.24f, 0.88f, -0.7f, -2.85f, -3.91f, -2.63f, -3.02f, -7.41f}, 2.5f, -7.41f},
    };
    // These indices must stay in the same order as the twelve values of each row.
    const int points[] = {0, 9, 19, 61, 84, 100, 109, 143, 158, 169, 184, 199};
    for (const Row& row : rows) {
        const InterpolatedData& curve = MicrophoneModelTable::find(row.type)->response;
        // The expected values are written to two decimals, so the tolerance is half a unit of the
        // last digit.
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(curve.values[size_t(points[k])], row.values[k], 0.005f) << row.type << " point " << points[k];
        // The extremes catch peaks that fall between the sampled points: type 2 reaches 4.2 dB,
        // while its highest listed value is 3.81.
        const auto [lo, hi] = std::minmax_element(curve.values.begin(), curve.values.end());
        EXPECT_NEAR(*hi, row.maximum, 0.005f) << row.type;
        EXPECT_NEAR(*lo, row.minimum, 0.005f) << row.type;
    }
    for (const int flat : {0, 1, 12})
        for (const float f : {20.0f, 1000.0f, 22050.0f})
            EXPECT_EQ(MicrophoneModelTable::find(flat)->response.value(f, kCurveHoldEnds), 0.0f);
    // Read by linear interpolation in Hz.
    const InterpolatedData& omni = MicrophoneModelTable::find(2)->response;
    // 20 Hz is the first stored position, so the result is the first value itself with no
    // interpolation.
    EXPECT_FLOAT_EQ(omni.value(20, kCurveHoldEnds), -4);
    // The same end point is listed above as -9.45; here it is held to a much finer tolerance.
    EXPECT_NEAR(omni.value(22050, kCurveHoldEnds), -9.44582f, 1e-5f);
    // Just 1.5941 Hz above the first point the curve has already risen by 0.3042 dB, so reading
    // the nearest end value instead would fail.
    EXPECT_NEAR(omni.value(21.5941f, kCurveHoldEnds), -3.6958f, 1e-4f);
}
