/*
 * Exercises the stereo delay through its parameters, the audio it returns and the delay lengths it
 * reports. Most cases bring a module to a known wet-only state, change a few parameters, push a
 * signal through in blocks and compare echo positions and levels with values worked out by hand.
 * The helper that feeds the blocks does not reset the module, so consecutive feeds on one module
 * carry on the same glide and the same stored signal, and the order of those feeds matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/delay.h"
#include "tests/support/RtGuard.h"

using Norvak::dsp::DelayModule;
using Norvak::dsp::EffectBlockInfo;

namespace {

constexpr float kDelayRate = 48000.0f;

struct Stereo {
    std::vector<float> l, r;
};

// Runs the delay over a stereo signal in blocks of n.
Stereo run(DelayModule& d, const Stereo& in, int n = 64, float tempo = 120.0f)
{
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    // The left channel sets the length for both, so l and r must be equally long, and n must be
    // positive for the loop to advance. The last block shrinks to what remains: 3000 samples at n
    // = 64 give 46 full blocks and one of 56.
    for (size_t pos = 0; pos < in.l.size(); pos += n) {
        const int m = static_cast<int>(std::min<size_t>(n, in.l.size() - pos));
        d.process(in.l.data() + pos, in.r.data() + pos, out.l.data() + pos, out.r.data() + pos, {tempo, kDelayRate, m, 0});
    }
    return out;
}

Stereo impulse(size_t length, size_t at, bool left = true, bool right = false)
{
    Stereo s{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
    // With both flags false the result is plain silence, which the tests use to let time pass
    // while a delay glides. With a flag set, at must be below length.
    if (left) s.l[at] = 1.0f;
    if (right) s.r[at] = 1.0f;
    return s;
}

// Index and value of the largest magnitude.
std::pair<size_t, float> peak(const std::vector<float>& v, size_t from = 0)
{
    // The strict comparison keeps the earliest of equal peaks, so an all-zero vector reports from
    // itself. from must be a valid index, because v[best] is read even when the loop does not run.
    size_t best = from;
    for (size_t i = from; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return {best, v[best]};
}

// Wet-only delay, free mode, 400-sample time, no feedback, no damping.
void plain(DelayModule& d)
{
    // Zeroing each slot also turns sync, link, ping-pong and feedback off, so a test has to set
    // only what it needs. The resulting 400 samples are twice the table's 200 at position 0.
    for (int s = 0; s < DelayModule::kSlots; ++s) d.params.set(s, 0.0f);
    d.params.set(DelayModule::DryWet, 1.0f);
    d.reset();
}

} // namespace

TEST(Delay, Tables)
{
    EXPECT_EQ(DelayModule::timeTable(0.0f), 200.0f);
    EXPECT_EQ(DelayModule::timeTable(-1.0f), 200.0f);
    EXPECT_EQ(DelayModule::timeTable(1.0f), 22050.0f);
    EXPECT_NEAR(DelayModule::timeTable(0.65f), 7680.0f, 0.01f);
    EXPECT_NEAR(DelayModule::timeTable(0.9375f), 19525.0f, 0.01f);
    // The divisions are steps, not a ramp: 0.0 gives 32 but 0.01 already gives 16, and 0.9375
    // shares 0.25 with 1.0.
    const std::pair<float, float> divisions[] = {{0.0f, 32}, {0.01f, 16}, {0.0625f, 12}, {0.3f, 4}, {0.4f, 2.6666667f}, {0.65f, 1}, {0.9f, 0.33333334f}, {0.9375f, 0.25f}, {1.0f, 0.25f}};
    for (auto [x, div] : divisions) EXPECT_EQ(DelayModule::syncDivision(x), div) << x;
}

TEST(Delay, DryOnlyPassesInput)
{
    DelayModule d;
    plain(d);
    d.params.set(DelayModule::DryWet, 0.0f);
    d.params.set(DelayModule::Feedback1, 0.8f);
    // 2000 samples span five delay times, so any echo leaking into the dry output would fall
    // inside the compared range.
    Stereo in{std::vector<float>(2000), std::vector<float>(2000)};
    for (size_t i = 0; i < in.l.size(); ++i) in.l[i] = std::sin(0.05f * i), in.r[i] = std::cos(0.03f * i);
    const Stereo out = run(d, in);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
}

TEST(Delay, TapOfAnImpulse)
{
    // 0.6 x 0.5 x 0.25 into the near-linear saturation, back by 2 / 0.25: gain 0.6.
    for (int block : {32, 64, 100, 4096}) {
        DelayModule d;
        plain(d);
        const Stereo out = run(d, impulse(3000, 10), block);
        const auto [at, value] = peak(out.l);
        // Impulse at 10 plus the 400-sample delay, whatever the block size.
        EXPECT_EQ(at, 410u) << block;
        // v = 0.075 enters the saturation v(v² + 27) / (9v² + 27), which scales it by about
        // 0.9983; times 8 that is 0.599, inside the 2e-3 allowed around 0.6.
        const float v = 0.6f * 0.5f * 0.25f;
        EXPECT_NEAR(value, v * (v * v + 27.0f) / (9.0f * v * v + 27.0f) * 2.0f / 0.25f, 1e-5f) << block;
        EXPECT_NEAR(value, 0.6f, 2e-3f) << block;
        EXPECT_LT(std::fabs(peak(out.r).second), 1e-20f) << block;
    }
}

TEST(Delay, SyncFollowsTheTempoThroughTwoStages)
{
    DelayModule d;
    plain(d);
    d.params.set(DelayModule::MidiSync, 1.0f);
    d.params.set(DelayModule::Time1, 0.65f); // one repeat per beat
    d.params.set(DelayModule::Link, 1.0f);
    run(d, impulse(96000, 0, false), 64); // glide from the free time (15360) to one beat
    // One beat at 120 BPM is 60 / 120 s, or 24000 samples at 48 kHz. Link makes the second delay
    // follow Time1 too.
    EXPECT_NEAR(d.currentDelay(0), 24000.0f, 1.0f);
    EXPECT_NEAR(d.currentDelay(1), 24000.0f, 1.0f);
    const Stereo out = run(d, impulse(30000, 100), 64);
    // The read head sits up to two samples short of the nominal delay.
    EXPECT_NEAR(double(peak(out.l).first), 24099.0, 1.0);

    // A jump to 60 BPM moves the smoothed tempo only 0.001 per block per stage.
    run(d, impulse(6400, 0, false), 64, 60.0f); // 100 blocks
    // After 100 blocks the second stage is near 119.72 BPM (one stage alone would
    // be at 114.3, a delay of 25197); the head glides toward 24055.
    EXPECT_GT(d.currentDelay(0), 24020.0f);
    EXPECT_LT(d.currentDelay(0), 24060.0f);
}

TEST(Delay, TimeChangeGlidesAtTheReadSpeedLimit)
{
    const int n = 64;
    DelayModule d;
    plain(d);
    run(d, impulse(640, 0, false), n);
    ASSERT_EQ(d.currentDelay(0), 400.0f);
    d.params.set(DelayModule::Time1, 0.125f); // 800 samples
    // For n = 64 the read speed is held between 64/127 and 127/64, so hi = 0.984375 and lo =
    // -0.496. The delay changes by one minus the speed per sample: at most 31.75 samples longer or
    // 63 shorter in a block.
    const float hi = (2.0f * n - 1.0f) / n - 1.0f;
    const float lo = n / (2.0f * n - 1.0f) - 1.0f;
    run(d, impulse(n, 0, false), n);
    // Slowest reading for one block: 400 + 31.75 = 431.75.
    EXPECT_NEAR(d.currentDelay(0), 400.0f - n * lo, 1e-3f);
    run(d, impulse(48000, 0, false), n);
    EXPECT_NEAR(d.currentDelay(0), 800.0f, 0.01f);
    d.params.set(DelayModule::Time1, 0.0f);
    run(d, impulse(n, 0, false), n);
    // Fastest reading for one block: 800 - 63 = 737. It needs the settled 800 from the long run
    // before it.
    EXPECT_NEAR(d.currentDelay(0), 800.0f - n * hi, 1e-3f);
}

TEST(Delay, PingPongStartsOnTheRight)
{
    DelayModule d;
    plain(d);
    d.params.set(DelayModule::PingPong, 1.0f);
    d.params.set(DelayModule::Link, 1.0f);
    d.params.set(DelayModule::Feedback1, 0.5f);
    const Stereo out = run(d, impulse(2000, 0), 64);
    const auto [rightAt, rightValue] = peak(out.r);
    EXPECT_EQ(rightAt, 400u);
    // 0.6 x 0.6 x 0.0375, back by 2 / 0.0375
    EXPECT_NEAR(rightValue, 0.72f, 1e-3f);
    // The left impulse must not be heard on the left until it has crossed both lines, 400 samples
    // each.
    for (size_t i = 0; i < 800; ++i) ASSERT_LT(std::fabs(out.l[i]), 1e-6f) << i;
    const auto [leftAt, leftValue] = peak(out.l);
    EXPECT_EQ(leftAt, 801u); // the right feed reaches the left line one sample later
    // Without a level check, the position found above could be that of a residue in near silence.
    EXPECT_GT(std::fabs(leftValue), 0.05f);
}

TEST(Delay, PhaseInversionTouchesOnlyTheRightWet)
{
    Stereo in{std::vector<float>(3000), std::vector<float>(3000)};
    for (size_t i = 0; i < in.l.size(); ++i) in.l[i] = std::sin(0.05f * i), in.r[i] = std::cos(0.07f * i);
    DelayModule a, b;
    for (DelayModule* d : {&a, &b}) {
        plain(*d);
        d->params.set(DelayModule::DryWet, 0.5f);
        d->params.set(DelayModule::Feedback1, 0.3f);
        d->params.set(DelayModule::Link, 1.0f);
    }
    b.params.set(DelayModule::PhaseInv, 0.5f);
    const Stereo pa = run(a, in), pb = run(b, in);
    EXPECT_EQ(pa.l, pb.l);
    float wetPeak = 0.0f;
    // Removing the dry half leaves the wet part, which must be the exact negative in b. Feedback
    // is on, so an inversion inside the loop would show: the second repeat would flip back to its
    // old sign.
    for (size_t i = 0; i < in.r.size(); ++i) {
        const float wet = pa.r[i] - 0.5f * in.r[i];
        wetPeak = std::max(wetPeak, std::fabs(wet));
        ASSERT_NEAR(pb.r[i] - 0.5f * in.r[i], -wet, 1e-5f) << i;
    }
    // Two silent wet signals would also pass the comparison, so a real one is required.
    EXPECT_GT(wetPeak, 0.1f);
}

TEST(Delay, ProcessIsRealTimeSafe)
{
    DelayModule d;
    float src[DelayModule::kSlots] = {0.2f, 0.0f, 0.7f, 0.6f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    // Binding by name makes the module read src, so the writes to src below act as live parameter
    // changes.
    for (int s = 0; s < DelayModule::kSlots; ++s) ASSERT_TRUE(d.params.bind(d.params.name(s), &src[s], s));
    std::vector<float> l(8192), r(8192);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(0.01f * float(i));
    // The chain may reset the delay from the audio thread: the rings exist already.
    const rtguard::Counts c = rtguard::measure([&] {
        d.reset();
        for (int i = 0; i < 300; ++i) {
            // Steps one slot per block through values from 0 to 1 in eighths, while block size,
            // tempo and the last block-info field change as well.
            src[i % DelayModule::kSlots] = float(i % 9) / 8.0f;
            const int n = i % 3 == 0 ? 8192 : (i % 3 == 1 ? 4096 : 64);
            // Input and output share the same buffers, so each result is the next block's input
            // and a non-finite value would tend to survive until the check at the end.
            d.process(l.data(), r.data(), l.data(), r.data(), {120.0f + i, kDelayRate, n, i & 1});
        }
    });
    EXPECT_TRUE(c.clean()) << c;
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

TEST(Delay, BlockWithoutRateOrTempoLeavesNoTrace)
{
    for (const EffectBlockInfo bad : {EffectBlockInfo{120.0f, 0.0f, 64, 0}, EffectBlockInfo{0.0f, kDelayRate, 64, 0}}) {
        DelayModule d;
        plain(d);
        d.params.set(DelayModule::MidiSync, 1.0f);
        d.params.set(DelayModule::Feedback1, 0.5f);
        d.params.set(DelayModule::DryWet, 0.5f);
        // The outputs start at zero, so matching the input proves that the block was written.
        // Normal mixing at DryWet 0.5 with an empty line would give 0.25 instead of 0.5.
        std::vector<float> l(64, 0.5f), r(64, -0.5f), outL(64), outR(64);
        d.process(l.data(), r.data(), outL.data(), outR.data(), bad);
        EXPECT_EQ(outL, l);
        EXPECT_EQ(outR, r);
        // A NaN or infinity kept from the bad block, in the smoothed delay or through the
        // feedback, would surface in this valid run.
        const Stereo out = run(d, impulse(30000, 0));
        for (size_t i = 0; i < out.l.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    }
}
