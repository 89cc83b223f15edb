// The delay: where the first echo lands, how repeats decay, tempo sync, and that
// a change of delay time crossfades instead of jumping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_rig.h"
#include "eng/effects/delay_effect.h"

using fxtest::impulse;
using fxtest::Rig;
using Signal = std::vector<std::vector<float>>;

namespace {

// Frame of the largest magnitude in channel c.
size_t peakAt(const Signal& y, size_t c, size_t from = 0)
{
    size_t best = from;
    // The strict comparison keeps the earliest of equal magnitudes, so a silent channel returns
    // `from` itself.
    for (size_t i = from; i < y[c].size(); ++i)
        if (std::fabs(y[c][i]) > std::fabs(y[c][best])) best = i;
    return best;
}

} // namespace

TEST(Delay, FirstEchoComesAfterTheTimeButNeverWithinTheBlock)
{
    struct Case {
        float rate;
        int32_t block;
        float ms;
        size_t frames; // max(round(rate ms / 1000), block), at most one second
    };
    // 104 ms at 44.1 kHz is 4586.4 frames, rounded to 4586. 1 ms at 48 kHz is only 48 frames, so
    // the 64-frame block wins, and 2 ms at 96 kHz (192) is likewise raised to 256. 5000 ms is held
    // to one second, 48000 frames.
    const Case cases[] = {{48000.0f, 256, 160.0f, 7680}, {44100.0f, 256, 104.0f, 4586}, {48000.0f, 64, 1.0f, 64},
        {96000.0f, 256, 2.0f, 256}, {44100.0f, 128, 1000.0f, 44100}, {48000.0f, 256, 5000.0f, 48000}};
    for (const Case& k : cases) {
        Rig rig(k.rate);
        rig.param.render.blockSize = k.block;
        rig.set(0, kelm::kEffectDelay, {{1, 1.0f}, {4, 0.0f}, {5, k.ms}, {6, 0.0f}});
        rig.apply();
        // The 2048 frames beyond one second keep even the longest echo, at frame `rate`, inside
        // the recorded signal.
        const Signal y = rig.run(impulse(2, size_t(k.rate) + 2048), uint32_t(k.block));
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(peakAt(y, c), k.frames) << k.rate << " " << k.ms;
            EXPECT_NEAR(y[c][k.frames], 1.0f, 1e-5f) << k.rate << " " << k.ms;
            EXPECT_EQ(y[c][0], 0.0f) << "mix 1 is wet only";
        }
    }
}

TEST(Delay, FeedbackHalvesEachRepeatAndPolarityInvertsTheOddChannel)
{
    Rig rig(48000.0f);
    rig.set(0, kelm::kEffectDelay, {{1, 1.0f}, {2, 1.0f}, {4, 0.0f}, {5, 100.0f}, {6, 0.5f}});
    rig.apply();
    const Signal y = rig.run(impulse(2, 48000));
    // 100 ms at 48 kHz is 4800 frames, so repeat k lands at 4800 k; the sixth, at 28800, is still
    // well inside the run.
    for (size_t k = 1; k <= 6; ++k) {
        // The first echo has not been through the feedback yet and keeps the full level: 1, 0.5,
        // 0.25 and so on.
        const float expected = std::pow(0.5f, float(k - 1));
        EXPECT_NEAR(y[0][4800 * k], expected, 1e-5f) << k;
        // Channel 1 changes sign on every pass, so its repeats read -1, +0.5, -0.25, while channel
        // 0 stays positive.
        EXPECT_NEAR(y[1][4800 * k], k % 2 ? -expected : expected, 1e-5f) << k;
    }
}

TEST(Delay, MixCrossfadeKeepsBothPathsFullInTheMiddle)
{
    struct Case {
        float mix, dry, wet;
    };
    // Dry is min(1, 2 (1 - mix)) and wet is min(1, 2 mix). At mix 0.25 that gives dry min(1, 1.5)
    // = 1 and wet 0.5; only at 0.5 are both full.
    for (const Case& k : {Case{0.0f, 1.0f, 0.0f}, Case{0.25f, 1.0f, 0.5f}, Case{0.5f, 1.0f, 1.0f},
             Case{0.75f, 0.5f, 1.0f}, Case{1.0f, 0.0f, 1.0f}}) {
        Rig rig(48000.0f);
        rig.set(0, kelm::kEffectDelay, {{1, k.mix}, {5, 10.0f}});
        rig.apply();
        const Signal y = rig.run(impulse(2, 2048));
        // The impulse separates the two paths in time: frame 0 carries only the dry gain, and
        // frame 480 (10 ms) only the wet one.
        EXPECT_NEAR(y[0][0], k.dry, 1e-6f) << k.mix;
        EXPECT_NEAR(y[0][480], k.wet, 1e-5f) << k.mix;
    }
}

TEST(Delay, SyncFollowsTheTempoAndStopsAtOneSecond)
{
    struct Case {
        int32_t code;
        double tempo;
        uint32_t frames;
    };
    // Code 14 is one cycle per beat: 500 ms at 120 bpm; at 30 bpm two seconds,
    // held to one.
    for (const Case& k : {Case{14, 120.0, 24000}, Case{14, 30.0, 48000}}) {
        Rig rig(48000.0f);
        // The 10 ms set here would put the echo at frame 480, so a peak at the tempo's frame count
        // shows that sync overrides the parameter.
        rig.set(0, kelm::kEffectDelay, {{1, 1.0f}, {5, 10.0f}});
        rig.slot(0).sync = 1;
        rig.slot(0).syncSpeed = k.code;
        rig.renderContext.tempo = k.tempo;
        rig.apply();
        const Signal y = rig.run(impulse(2, 50000));
        EXPECT_EQ(peakAt(y, 0), k.frames) << k.tempo;
        EXPECT_EQ(static_cast<kelm::DelayEffect*>(rig.effect(0))->delaySamples(), k.frames);
    }
}

TEST(Delay, TimeChangesCrossfadeWithoutAJumpAndReuseTheOldTap)
{
    Rig rig(48000.0f);
    rig.set(0, kelm::kEffectDelay, {{1, 1.0f}, {5, 100.0f}});
    rig.apply();
    const double w = 2.0 * M_PI * 300.0 / 48000.0;
    // The frame counter outlives each call of the lambda below, so the sine's phase runs on across
    // setting changes and any step in the output comes from the delay.
    size_t t = 0;
    kelm::SamplesChunk block(2, 256);
    // An unbroken sine, block after block (no warm-up block in between).
    auto next = [&](size_t frames) {
        Signal y(2, std::vector<float>(frames));
        // Whole blocks are copied into y, so `frames` must be a multiple of 256 or the last copy
        // would run past the end; 24064 is 94 blocks.
        for (size_t at = 0; at < frames; at += 256) {
            for (uint32_t i = 0; i < 256; ++i, ++t) block.channel(0)[i] = block.channel(1)[i] = 0.5f * float(std::sin(w * double(t)));
            rig.render(block);
            for (size_t c = 0; c < 2; ++c) std::copy_n(block.channel(uint32_t(c)), 256, y[c].begin() + long(at));
        }
        return y;
    };
    // About half a second, longer than the longest delay used here (137 ms, 6576 frames), so the
    // output is already the delayed sine before the first change.
    Signal y = next(24064);
    float last = y[0].back();
    // A sine step of 0.5 x w per frame at most; a jumped read pointer would step
    // by up to a whole amplitude.
    const float limit = 0.5f * float(w) * 3.0f;
    // At 300 Hz, 100 ms is 30 cycles and 137 ms is 41.1, so the two taps differ by a tenth of a
    // cycle. An abrupt switch could step by up to about 0.31, against a limit near 0.059.
    for (float ms : {137.0f, 100.0f, 137.0f, 40.0f}) {
        rig.slot(0).params[5] = ms;
        rig.apply();
        y = next(24064);
        // Starting from the previous run's last frame includes the seam where the new time is
        // applied, which the loop over y alone would miss.
        float steepest = std::fabs(y[0][0] - last);
        for (size_t i = 1; i < y[0].size(); ++i) steepest = std::max(steepest, std::fabs(y[0][i] - y[0][i - 1]));
        EXPECT_LT(steepest, limit) << ms;
        last = y[0].back();
        EXPECT_EQ(static_cast<kelm::DelayEffect*>(rig.effect(0))->delaySamples(), uint32_t(std::lround(48.0f * ms)));
    }
}
