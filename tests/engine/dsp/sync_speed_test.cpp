// Tempo-sync rates against the note-value table, name parsing, and the wah's
// rounded square waveform.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/lfo.h"
#include "dsp/sync_speed.h"

using kelm::Lfo;
using kelm::SyncSpeed;

TEST(SyncSpeed, EveryCodeAt120BpmMatchesItsNoteValue)
{
    // Cycles per beat of codes 1..24 as fractions.
    const std::pair<int, int> cyclesPerBeat[24] = {{3, 32}, {1, 16}, {1, 24}, {3, 16}, {1, 8}, {1, 12}, {3, 8}, {1, 4},
        {1, 6}, {3, 4}, {1, 2}, {1, 3}, {3, 2}, {1, 1}, {2, 3}, {3, 1}, {2, 1}, {4, 3}, {6, 1}, {4, 1}, {8, 3}, {12, 1},
        {8, 1}, {16, 3}};
    for (int code = 1; code <= 24; ++code) {
        const auto [num, den] = cyclesPerBeat[code - 1];
        // 120 BPM is 2 beats a second, so the rate in Hz is twice the cycles per beat: code 13 has
        // 3/2 and runs at 3 Hz.
        EXPECT_NEAR(SyncSpeed(code).rate(120.0), 2.0 * num / den, 1e-6) << code;
        EXPECT_TRUE(SyncSpeed(code).isValid());
    }
    // Codes just outside 1 to 24 and negative ones give a rate of 0.
    for (int code : {0, 25, -1}) {
        EXPECT_EQ(SyncSpeed(code).rate(120.0), 0.0f) << code;
        EXPECT_FALSE(SyncSpeed(code).isValid());
    }
    EXPECT_FLOAT_EQ(SyncSpeed(13).rate(120.0), 3.0f);
    EXPECT_FLOAT_EQ(SyncSpeed(15).rate(120.0), 4.0f / 3.0f);
}

TEST(SyncSpeed, ParseIgnoresLetterCaseAndRefusesUnknownNames)
{
    const std::pair<const char*, int> cases[] = {
        {"1/4t", 21}, {"1/4T", 21}, {"16D", 1}, {"1", 14}, {"1/8t", 24}, {"", 0}, {"32", 0}, {"1/4 t", 0}};
    for (const auto& [text, code] : cases) EXPECT_EQ(SyncSpeed::parse(text).code, code) << text;
    // Going from code to name and back only works if no two codes share a name.
    for (int code = 1; code <= 24; ++code) EXPECT_EQ(SyncSpeed::parse(SyncSpeed::name(code)).code, code);
    EXPECT_EQ(SyncSpeed::name(0), nullptr);
}

TEST(Lfo, PlainShapeIsACosineStartingAtItsMinimum)
{
    // With these settings the rise takes the first half of the cycle and the fall the second,
    // leaving no flat part.
    const Lfo lfo; // start 0, width 0.5
    for (int i = 0; i < 1000; ++i) {
        const float c = float(i) / 1000.0f;
        EXPECT_NEAR(lfo.value(c), -std::cos(2.0 * std::numbers::pi * c), 1e-6) << c;
    }
}

TEST(Lfo, FlatPartsAndTransitionsTakeTheirQuarters)
{
    // The cycle splits into quarters: low up to 0.25, rising to 0.5, high up to 0.75, then
    // falling. The transitions cross 0 at their middles, 0.375 and 0.875.
    Lfo lfo;
    lfo.start = 0.25f;
    lfo.width = 0.25f;
    EXPECT_EQ(lfo.value(0.1f), -1.0f);
    EXPECT_EQ(lfo.value(0.24f), -1.0f);
    EXPECT_NEAR(lfo.value(0.375f), 0.0f, 1e-6);
    EXPECT_EQ(lfo.value(0.6f), 1.0f);
    EXPECT_NEAR(lfo.value(0.875f), 0.0f, 1e-6);
    EXPECT_GT(lfo.value(0.3f), -1.0f);
    EXPECT_LT(lfo.value(0.3f), lfo.value(0.45f)); // rising
    EXPECT_GT(lfo.value(0.8f), lfo.value(0.95f)); // falling
    lfo.phaseOffset = 0.5f;
    // The offset moves 0.1 to 0.6, which lies in the high quarter.
    EXPECT_EQ(lfo.value(0.1f), 1.0f);
}
