// Note noises: release events (levels, timing, cancelling, an instrument without
// a release sample), the felt noise's damper fade and idle cost, the rattle
// voices' period clock and shelf; real-time guard on each render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bas/error.h"
#include "eng/piano/note_noises.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr float kNoteNoisesRate = 48000.0f;

uint32_t bits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// One region: offset, length, start times, gains (dB), shelf gains (dB).
void addRegion(std::vector<uint32_t>& r, uint32_t offset, uint32_t length, float start, const float gains[3])
{
    const uint32_t words[11] = {offset, length, bits(start), bits(start), bits(start), bits(gains[0]), bits(gains[1]),
        bits(gains[2]), bits(0.0f), bits(0.0f), bits(0.0f)};
    r.insert(r.end(), words, words + 11);
}

struct Release {
    std::vector<float> source = std::vector<float>(4800, 0.5f);
    std::vector<uint32_t> regions;
    NoteSampleEvents events;

    explicit Release(float startSeconds = 0.0f)
    {
        const float gains[3] = {0.0f, -10.0f, -20.0f};
        addRegion(regions, 100, 1000, startSeconds, gains);
        NoteSampleEvents::Settings s;
        s.source = source.data();
        s.sourceFrames = uint32_t(source.size());
        s.sourceChannels = 1;
        s.gain = 1.0f;
        s.regions = &regions;
        events.setup(s);
    }
    void hold(float seconds)
    {
        std::vector<float> block(240);
        for (int i = 0; i < int(seconds * kNoteNoisesRate / 240.0f + 0.5f); ++i) events.render(block.data(), 240);
    }
};

} // namespace

// The release level falls with the time the note was held (0.6 after 0.505 s,
// a fifth after 1 s or more) and picks its values between the triples' points.
TEST(NoteSampleEvents, ReleaseLevelChoosesRegionValues)
{
    struct Case {
        float held, x, db;
    } cases[] = {{0.0f, 0.25f, -5.0f}, {0.0f, 0.75f, -15.0f}, {0.0f, 1.0f, -20.0f}, {0.505f, 1.0f, -12.0f},
        {2.0f, 1.0f, -4.0f}};
    for (const Case& c : cases) {
        Release r;
        r.hold(c.held);
        r.events.trigger(c.x);
        EXPECT_NEAR(20 * std::log10(r.events.events[0].gain), c.db, 1e-3) << c.held << " " << c.x;
    }
}

TEST(NoteSampleEvents, EventsPlayFromTheirStartAndCancel)
{
    Release r(0.01f); // 480 frames after the release
    std::vector<float> y(1600, 0.0f);
    const rtguard::Counts c = rtguard::measure([&] {
        r.events.trigger(0.0f); // gain 0 dB
        for (size_t i = 0; i < y.size(); i += 160) r.events.render(y.data() + i, 160);
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(y[479], 0.0f);
    EXPECT_NEAR(y[480], 0.5f, 1e-4f); // a flat shelf passes the sample
    EXPECT_NEAR(y[1479], 0.5f, 1e-4f);
    EXPECT_EQ(y[1480], 0.0f);
    EXPECT_FALSE(r.events.done);
    std::vector<float> more(160);
    r.events.render(more.data(), 160);
    EXPECT_TRUE(r.events.done);

    // Cancelled after the trigger, before the event's start: it never sounds.
    Release late(0.01f);
    late.events.trigger(0.5f);
    std::vector<float> z(1600, 0.0f);
    late.events.render(z.data(), 160);
    late.events.cancelPending();
    late.events.render(z.data() + 160, 1440);
    for (float v : z) EXPECT_EQ(v, 0.0f);
    // Cancelled before the trigger: done at once.
    Release early;
    early.events.cancelPending();
    EXPECT_TRUE(early.events.done);
}

// An instrument without a release sample: nothing to play, done at set-up, and
// a trigger neither reads nor adds anything.
TEST(NoteSampleEvents, NoReleaseSampleIsDoneAtSetup)
{
    std::vector<uint32_t> regions;
    const float gains[3] = {0.0f, 0.0f, 0.0f};
    addRegion(regions, 0, 100, 0.0f, gains);
    NoteSampleEvents ev;
    NoteSampleEvents::Settings s;
    s.gain = 1.0f;
    s.regions = &regions;
    ScopedReportCapture capture;
    ev.setup(s);
    EXPECT_TRUE(ev.done);
    ev.trigger(1.0f);
    std::vector<float> y(256, 0.0f);
    ev.render(y.data(), 256);
    for (float v : y) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(capture.count(), 0u);
}

TEST(FeltStringNoise, FollowsTheDamperAndIdlesWhenLifted)
{
    FeltStringNoise::Settings s;
    s.gain = 0.5f;
    s.knee = 0.4f;
    s.shelfGainDb = 6.0f;
    s.bloomCurveValue = 0.01f; // at most 1 / 480 per frame
    s.noteNumber = 60;
    std::vector<float> x(256);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * float(i));

    // Lifted throughout: the string output passes unchanged, every block.
    FeltStringNoise lifted;
    lifted.setup(s);
    for (int b = 0; b < 60; ++b) {
        std::vector<float> y = x;
        lifted.render(y.data(), 256, 1.0f);
        ASSERT_EQ(y, x) << b;
    }
    EXPECT_EQ(lifted.designCountdown, 0);

    // The damper falls: the share ramps at its largest slope and noise is added.
    FeltStringNoise falling;
    falling.setup(s);
    std::vector<float> y = x;
    const rtguard::Counts c = rtguard::measure([&] { falling.render(y.data(), 256, 0.0f); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_NEAR(falling.level, 1.0f - 256.0f / 480.0f, 1e-5f);
    EXPECT_NE(y, x);

    s.enabled = false; // model types 1 and 5
    FeltStringNoise off;
    off.setup(s);
    y = x;
    off.render(y.data(), 256, 0.0f);
    EXPECT_EQ(y, x);
}

// Block by block, from the same state, the felt noise equals the plain per-sample
// form through Biquad::process bit for bit (output and both filters' states):
// the damper falls, half lifts and lifts again, with knees soft and hard.
TEST(FeltStringNoise, EqualsThePerSampleFilterChainExactly)
{
    for (float knee : {0.4f, 0.0f}) {
        FeltStringNoise::Settings s;
        s.gain = 0.5f;
        s.knee = knee;
        s.shelfGainDb = 6.0f;
        s.bloomCurveValue = 0.005f;
        s.noteNumber = 0; // designed in the first block
        FeltStringNoise felt;
        felt.setup(s);
        constexpr uint32_t kFrames = 64;
        int compared = 0;
        for (int b = 0; b < 200; ++b) {
            const float target = b < 60 ? 0.0f : b < 120 ? 0.5f
                                                         : 1.0f;
            std::vector<float> x(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) x[i] = 0.3f * std::sin(0.05f * float(b * int(kFrames) + int(i)));
            const FeltStringNoise before = felt;
            std::vector<float> y = x;
            felt.render(y.data(), kFrames, target);
            if (before.designCountdown != 0 || (target == 1.0f && before.level == 1.0f)) continue;
            FeltStringNoise ref = before;
            float e = std::min(std::max((target - ref.level) / float(kFrames), -ref.maxSlope), ref.maxSlope);
            if (std::fabs(target - ref.level) <= 1e-5f) {
                ref.level = target;
                e = 0.0f;
            }
            const float g = ref.knee, below = g > 0.0f ? 2.0f / g - 1.0f : 0.0f, above = 1.0f - g;
            std::vector<float> expected = x;
            for (uint32_t k = 0; k < kFrames; ++k) {
                const float a = std::fabs(x[k]);
                float w = a <= g / 2.0f ? a * below : a + above;
                w *= 1.0f - (ref.level + float(k) * e);
                expected[k] = x[k] + ref.gain * ref.highPass.process(ref.shelf.process(w));
            }
            ASSERT_EQ(y, expected) << "knee " << knee << ", block " << b;
            for (int i = 0; i < 4; ++i) {
                ASSERT_EQ(felt.shelf.state[i], ref.shelf.state[i]) << b;
                ASSERT_EQ(felt.highPass.state[i], ref.highPass.state[i]) << b;
            }
            ++compared;
        }
        EXPECT_GT(compared, 100) << "knee " << knee;
    }
}

// Edge settings an instrument may carry: a hard knee (0) meets string samples
// that are exactly zero, a shelf corner at 0 Hz. Twenty seconds with the damper
// down stay finite and near the string's own level.
TEST(FeltStringNoise, EdgeSettingsStayBounded)
{
    struct Case {
        float knee, shelfHz;
    };
    for (const Case c : {Case{0.0f, 2000.0f}, Case{0.4f, 0.0f}, Case{0.0f, 0.0f}}) {
        FeltStringNoise::Settings s;
        s.gain = 0.25f;
        s.knee = c.knee;
        s.shelfFrequency = c.shelfHz;
        FeltStringNoise felt;
        felt.setup(s);
        std::vector<float> y(256);
        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < 3750; ++b) {
            for (size_t i = 0; i < y.size(); ++i) y[i] = 0.3f * std::sin(0.05f * float(b * 256 + int(i)));
            y[0] = y[100] = 0.0f;
            felt.render(y.data(), 256, 0.0f);
            for (float v : y) {
                finite = finite && std::isfinite(v);
                peak = std::max(peak, std::fabs(v));
            }
        }
        EXPECT_TRUE(finite) << c.knee << " " << c.shelfHz;
        EXPECT_LT(peak, 1.0f) << c.knee << " " << c.shelfHz;
    }
}

// The voices' shelf: unity at 0 Hz and 10^(v/20) at Nyquist.
TEST(RattleVoices, ShelfEnds)
{
    for (float db : {-12.0f, 0.0f, 9.0f}) {
        RattleVoices::Voice v;
        ASSERT_TRUE(RattleVoices::designShelf(db, kNoteNoisesRate, v));
        const float dc = (v.b0 + v.b1 + v.b2) / (1 + v.a1 + v.a2);
        const float ny = (v.b0 - v.b1 + v.b2) / (1 - v.a1 + v.a2);
        EXPECT_NEAR(dc, 1.0f, 1e-4f) << db;
        EXPECT_NEAR(20 * std::log10(std::fabs(ny)), db, 1e-2f) << db;
    }
}

TEST(RattleVoices, OneVoicePerPeriodWhilePressed)
{
    std::vector<float> table(2000, 1.0f);
    RattleVoices::Settings s;
    s.table = table.data();
    s.tableFrames = uint32_t(table.size());
    s.gainDb = -6.0f;
    s.fundamental = 480.0f; // a period of 100 frames
    RattleVoices r;
    r.setup(s);

    // Pedal up, no voice: only the period clock resets.
    std::vector<float> x(400, 0.25f), y = x;
    r.render(y.data(), y.data(), 50, 0.0f);
    EXPECT_EQ(r.phase, 0.0f);
    EXPECT_EQ(y, x);

    // Pressed: the first voice starts at the end of the first period with gain
    // contact^3 x gain x the period's peak.
    const rtguard::Counts c = rtguard::measure([&] { r.render(y.data(), y.data(), 150, 0.5f); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(r.activeCount, 1u);
    EXPECT_FLOAT_EQ(r.voices[r.newest].gain, 0.125f * std::pow(10.0f, -6.0f / 20.0f) * 0.25f);
    EXPECT_EQ(y[98], 0.25f);
    EXPECT_NE(y[99], 0.25f);
    // A second period: two voices, the older falling 60 dB per period.
    const uint32_t first = r.newest;
    const float g = r.voices[first].gain;
    r.render(y.data() + 150, y.data() + 150, 100, 0.5f);
    EXPECT_EQ(r.activeCount, 2u);
    EXPECT_NE(r.newest, first);
    EXPECT_NEAR(r.voices[first].gain / g, std::pow(10.0f, -60.0f / 20.0f * 51.0f / 100.0f), 1e-3f);
}
