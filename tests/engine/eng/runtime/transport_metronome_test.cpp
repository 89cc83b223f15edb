/*
 * Steps a Transport by hand to pin its bar arithmetic, feeds tempo and signature settings to an
 * InternalClock, and renders a MetronomeTicToc block by block to find where its clicks begin.
 * Settings reach a stage in two steps: applyModel runs inside rig.publish, then rig.adopt makes
 * the stage take the result. For each rendered block the clock's transport is copied into the
 * metronome before process, and the clock is advanced only afterwards, so the metronome sees the
 * position of the block's first frame. The last test repeats this loop while allocations and locks
 * are counted.
 */
#include "eng/runtime/metronome.h"
#include "eng/runtime/transport.h"

#include "dsp/samples_chunk.h"
#include "tests/engine/eng/runtime/stage_rig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kelm::ClockSettings;
using kelm::InternalClock;
using kelm::MetronomeSettings;
using kelm::MetronomeTicToc;
using kelm::SamplesChunk;
using kelm::Transport;

// Positions are fixed point with a whole note as 2^32, so a quarter is kWhole / 4 and a 3/4 bar is
// 3 * kWhole / 4, both exact integers that can be compared with EXPECT_EQ.
constexpr uint64_t kWhole = uint64_t(1) << 32;
constexpr float kTransportMetronomeRate = 48000.0f;

TEST(TransportTest, AdvancesHalfABarPerSecondAt120In44)
{
    Transport t;
    // At 120 quarters per minute one second holds two quarters, which is half a whole note and
    // puts the zero-based beat index at 2.
    t.advance(1.0);
    EXPECT_EQ(t.position, kWhole / 2);
    EXPECT_EQ(t.barCount, 0);
    EXPECT_DOUBLE_EQ(t.elapsed, 1.0);
    EXPECT_EQ(t.beatIndex(), 2);
    t.advance(1.0);
    EXPECT_EQ(t.position, kWhole);
    // Landing exactly on the bar line already belongs to the new bar: its start and count move,
    // and the beat index returns to 0.
    EXPECT_EQ(t.barStart, kWhole);
    EXPECT_EQ(t.barCount, 1);
    EXPECT_EQ(t.beatIndex(), 0);
    // Three seconds are 1.5 whole notes, so a single call has to cross the bar line at 2 and stop
    // at 2.5.
    t.advance(3.0);
    EXPECT_EQ(t.barCount, 2);
    EXPECT_EQ(t.position, 2 * kWhole + kWhole / 2);
}

TEST(TransportTest, PendingSignatureWaitsForTheBarLine)
{
    Transport t;
    t.advance(1.0); // the middle of a 4/4 bar
    t.pendingBeatsPerBar = 3;
    t.pendingBeatUnit = 4;
    // 1.5 s is three quarters of a whole note: the first half finishes the 4/4 bar, and the
    // remaining quarter falls into the new bar, hence kWhole + kWhole / 4.
    t.advance(1.5);
    // The 4/4 bar ran to its end (one more second), then the 3/4 bar began.
    EXPECT_EQ(t.beatsPerBar, 3);
    EXPECT_EQ(t.barCount, 1);
    EXPECT_EQ(t.barStart, kWhole);
    EXPECT_EQ(t.position, kWhole + kWhole / 4);
    EXPECT_DOUBLE_EQ(t.elapsed, 2.5);
    t.advance(1.0); // two more quarters close the three-quarter bar
    EXPECT_EQ(t.barCount, 2);
    // The bar start moves by the length of the bar just closed, three quarters, and no longer by a
    // whole note.
    EXPECT_EQ(t.barStart, kWhole + 3 * kWhole / 4);
    EXPECT_EQ(t.position, t.barStart);
}

TEST(TransportTest, TransportsWithoutTempoOrSignatureStandStill)
{
    const struct {
        double tempo;
        int32_t beats, unit;
    } table[] = {{0.0, 4, 4}, {-30.0, 4, 4}, {NAN, 4, 4}, {120.0, 4, 0}, {120.0, 0, 4}};
    for (const auto& row : table) {
        Transport t;
        t.tempo = row.tempo;
        // The pending signature is set together with the current one, so that no other signature
        // can take over during the advance.
        t.beatsPerBar = t.pendingBeatsPerBar = row.beats;
        t.beatUnit = t.pendingBeatUnit = row.unit;
        t.advance(1.0);
        EXPECT_EQ(t.position, 0u) << row.tempo << " " << row.beats << "/" << row.unit;
        EXPECT_EQ(t.barCount, 0);
    }
}

TEST(InternalClockTest, StoredSignatureAndTempoAreClampedAndTakeEffectAtOnce)
{
    // Tempos below the minimum are raised to it, but NaN, which fails every ordered comparison,
    // becomes 120. Beats and unit are each raised to at least 1, so 4/0 is read as 4/1 and -2/8 as
    // 1/8.
    const struct {
        ClockSettings in;
        float tempo;
        int32_t beats, unit;
    } table[] = {
        {{120.0f, 3, 4}, 120.0f, 3, 4},
        {{90.0f, 4, 0}, 90.0f, 4, 1},
        {{-5.0f, 4, 4}, InternalClock::kMinTempo, 4, 4},
        {{0.0f, -2, 8}, InternalClock::kMinTempo, 1, 8},
        {{NAN, 6, 8}, 120.0f, 6, 8},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.in.tempo << " " << row.in.beatsPerBar << "/" << row.in.beatUnit);
        stagetest::Rig rig;
        InternalClock clock(&rig.context);
        // Stopping inside a bar matters: a signature that was merely pending would still show 4/4
        // in the checks below.
        clock.advance(1.0); // mid-bar of the initial 4/4
        ASSERT_TRUE(rig.publish([&] { return clock.applyModel(row.in); }));
        rig.adopt(clock);
        EXPECT_EQ(clock.transport.tempo, row.tempo);
        EXPECT_EQ(clock.transport.beatsPerBar, row.beats);
        EXPECT_EQ(clock.transport.beatUnit, row.unit);
        // A stale pending unit would bring the old signature back at the next bar line.
        EXPECT_EQ(clock.transport.pendingBeatUnit, row.unit);
        // With 1/8 the position is already half a whole note into a bar only an eighth long.
        // Position is unsigned, so a remainder below zero would show as a huge jump, whereas one
        // second at 120 moves only half a whole note.
        const uint64_t before = clock.transport.position;
        clock.advance(1.0);
        EXPECT_GT(clock.transport.position, before);
        EXPECT_LT(clock.transport.position - before, kWhole); // no wrap
    }
}

// Renders `seconds` of metronome in host blocks the way the block render does;
// returns the frames at which clicks start and their first samples.
struct Clicks {
    std::vector<int> frames;
    std::vector<float> firstSamples;
};

Clicks renderClicks(MetronomeTicToc& met, Transport start, double seconds, uint32_t block = 480)
{
    Transport clock = start;
    SamplesChunk out(2, block);
    Clicks clicks;
    // Starts above the threshold of 100, so that a click on frame 0 is counted as an onset.
    int silent = 1000;
    const int total = int(seconds * kTransportMetronomeRate);
    for (int at = 0; at < total; at += int(block)) {
        out.clear();
        met.transport = clock;
        met.process(out);
        clock.advance(block / double(kTransportMetronomeRate));
        for (uint32_t i = 0; i < block; ++i) {
            const float v = out.channel(0)[i];
            EXPECT_EQ(v, out.channel(1)[i]);
            // A click's waveform may pass through zero, so only a sound after at least 100 silent
            // frames starts a new click.
            if (v != 0.0f && silent >= 100) {
                clicks.frames.push_back(at + int(i));
                clicks.firstSamples.push_back(v);
            }
            silent = v == 0.0f ? silent + 1 : 0;
        }
    }
    return clicks;
}

constexpr float kNormalFirst = 0.07437007f; // sum of the partial amplitudes
// The accent's first sample is about 0.1041 against 0.0744, far enough apart for a tolerance of
// 1e-5 to tell the two kinds of click apart.
constexpr float kAccentFirst = kNormalFirst * 1.4f;

TEST(MetronomeTest, ClickLengthAndLevelFollowTheRateAndVolume)
{
    // The click keeps its duration at each rate: 1000 frames at 44.1 kHz become 1088.4 at 48 kHz,
    // rounded up to 1089.
    EXPECT_EQ(MetronomeTicToc::synthesizeClick(48000.0f, false).size, 1089u);
    EXPECT_EQ(MetronomeTicToc::synthesizeClick(44100.0f, true).size, 1000u);
    EXPECT_NEAR(MetronomeTicToc::synthesizeClick(48000.0f, false).data[0], kNormalFirst, 1e-6f);
    EXPECT_NEAR(MetronomeTicToc::synthesizeClick(48000.0f, true).data[0], kAccentFirst, 1e-6f);
    // From -96 dB down the gain is exactly silent; the plain formula would give about 1.6e-5
    // there, which the tolerance would reject. NaN is silent too.
    const struct {
        float db, gain;
    } table[] = {{-96.0f, 0.0f}, {-120.0f, 0.0f}, {0.0f, 1.0f}, {-6.0f, 0.5011872f}, {NAN, 0.0f}};
    for (const auto& row : table) EXPECT_NEAR(MetronomeTicToc::volumeGain(row.db), row.gain, 1e-6f) << row.db;
}

TEST(MetronomeTest, ClicksOnEveryBeatWithTheFirstOfTheBarAccented)
{
    const struct {
        int32_t beats, unit;
        int beatFrames; // at 120 quarter notes per minute, 48 kHz
    } table[] = {{4, 4, 24000}, {6, 8, 12000}, {3, 4, 24000}};
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.beats << "/" << row.unit);
        stagetest::Rig rig;
        MetronomeTicToc met(&rig.context);
        ASSERT_TRUE(rig.publish([&] { return met.applyModel({true, 0.0f, kTransportMetronomeRate, true}); }));
        rig.adopt(met);
        Transport start;
        start.beatsPerBar = start.pendingBeatsPerBar = row.beats;
        start.beatUnit = start.pendingBeatUnit = row.unit;
        // The extra 480 frames are one block past the bar line, so the next bar's first click is
        // caught as well: 4/4 gives five clicks, with the first and the last accented.
        const Clicks c = renderClicks(met, start, double(row.beats * row.beatFrames + 480) / kTransportMetronomeRate);
        ASSERT_EQ(c.frames.size(), size_t(row.beats + 1));
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_NEAR(c.frames[i], int(i) * row.beatFrames, 1) << i;
            const bool accented = i % size_t(row.beats) == 0;
            EXPECT_NEAR(c.firstSamples[i], accented ? kAccentFirst : kNormalFirst, 1e-5f) << i;
        }
    }
}

TEST(MetronomeTest, SilentWhenOffOrTooQuietAndWaitsForTheNextBeatAfterAJump)
{
    for (MetronomeSettings s : {MetronomeSettings{true, -96.0f, kTransportMetronomeRate, true}, MetronomeSettings{false, 0.0f, kTransportMetronomeRate, true}}) {
        stagetest::Rig rig;
        MetronomeTicToc met(&rig.context);
        ASSERT_TRUE(rig.publish([&] { return met.applyModel(s); }));
        rig.adopt(met);
        // A volume of -96 dB switches the adopted data off even though the setting itself says
        // enabled.
        EXPECT_FALSE(met.data()->enabled);
        EXPECT_TRUE(renderClicks(met, Transport{}, 1.0).frames.empty());
    }
    // A transport that starts 30 % into the first beat: the first click is the
    // second beat's, 0.35 s later, not accented.
    stagetest::Rig rig;
    MetronomeTicToc met(&rig.context);
    ASSERT_TRUE(rig.publish([&] { return met.applyModel({true, 0.0f, kTransportMetronomeRate, true}); }));
    rig.adopt(met);
    Transport start;
    start.position = uint64_t(0.3 * double(kWhole / 4));
    // The remaining 0.7 of a quarter is 0.35 s, or 16800 frames. The following beat would come at
    // 40800, beyond the 24000 frames rendered, so exactly one click is expected.
    const Clicks c = renderClicks(met, start, 0.5);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_NEAR(c.frames[0], 16800, 1);
    EXPECT_NEAR(c.firstSamples[0], kNormalFirst, 1e-5f);
}

TEST(MetronomeTest, BlocksNeitherAllocateNorLock)
{
    stagetest::Rig rig;
    MetronomeTicToc met(&rig.context);
    InternalClock clock(&rig.context);
    // Settings are published before the measurement begins, so only the work of adopting and
    // rendering is counted.
    ASSERT_TRUE(rig.publish([&] { return met.applyModel({true, -6.0f, kTransportMetronomeRate, true}) && clock.applyModel({240.0f, 7, 8}); }));
    SamplesChunk out(2, 64);
    const rtguard::Counts counts = rtguard::measure([&] {
        rig.adopt(met, clock);
        for (int b = 0; b < 3000; ++b) {
            // A reset in the middle of the run puts its handling under the same limits as ordinary
            // blocks.
            if (b == 1000) met.markReset();
            out.clear();
            met.transport = clock.transport;
            met.process(out);
            clock.advance(64 / double(kTransportMetronomeRate));
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    // 3000 blocks of 64 frames last 4 s, which at 240 is four whole notes or more than four 7/8
    // bars, so the measured run did cross bar lines.
    EXPECT_GT(clock.transport.barCount, 0);
}

} // namespace
