/*
 * Exercises the equaliser's control curves, the gain of its shelves and bands, and the speed at
 * which its controls glide. Audio cases set the controls, give the sample rate, let the glides
 * finish on silence and only then measure, because a response taken during a glide would mix
 * several settings. The glide cases instead count blocks and read the smoothed values directly.
 * The last case changes controls under a guard that counts real-time violations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/equalizer.h"
#include "tests/support/RtGuard.h"

using Norvak::dsp::EffectBlockInfo;
using Norvak::dsp::EqualizerModule;

namespace {

constexpr float kEqRate = 48000.0f;

// Runs the equaliser over a whole signal (both channels the same) in blocks.
std::vector<float> run(EqualizerModule& eq, const std::vector<float>& in, int block = 64)
{
    std::vector<float> out(in.size()), outR(in.size());
    EffectBlockInfo info{120.0f, kEqRate, 0, 0};
    // The filter state carries over from block to block and from one call to the next, so a probe
    // sent after settling meets controls already at rest. block must be positive.
    for (size_t pos = 0; pos < in.size(); pos += block) {
        info.numSamples = static_cast<int>(std::min<size_t>(block, in.size() - pos));
        eq.process(in.data() + pos, in.data() + pos, out.data() + pos, outR.data() + pos, info);
    }
    // Both channels get the same input, so any difference means they do not share the same
    // coefficients or handling. The comparison is exact and does not stop the test, so the output
    // is still returned.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], outR[i]) << i;
    return out;
}

// Sets every control from a list of (slot, value), the rest at neutral (gains 0.5).
void setAll(EqualizerModule& eq, const std::vector<std::pair<int, float>>& values)
{
    // The neutral pass comes first so that the listed values override it; a slot listed twice
    // keeps its last value.
    for (int s = 0; s < EqualizerModule::kSlots; ++s) eq.params[s] = 0.5f;
    for (auto [s, v] : values) eq.params[s] = v;
}

// Lets the controls glide to their settings (0.2 s at most).
void settle(EqualizerModule& eq) { run(eq, std::vector<float>(int(kEqRate * 0.25f), 0.0f)); }

} // namespace

TEST(Equalizer, CurvesMeetTheirFixedPoints)
{
    EXPECT_NEAR(EqualizerModule::curve(0.5f), 0.1f, 1e-6);
    EXPECT_NEAR(EqualizerModule::curve(1.0f), 1.0f, 1e-6);
    EXPECT_NEAR(EqualizerModule::curve2(0.5f), 0.9f, 1e-6);
    // curve2 is curve turned about the centre: at 0.5 it gives 1 - 0.1 = 0.9. The step 0.0625 is
    // exact in binary, so x reaches 1.0 itself and the upper end is tested.
    for (float x = 0.0f; x <= 1.0f; x += 0.0625f) EXPECT_NEAR(EqualizerModule::curve2(x), 1.0f - EqualizerModule::curve(1.0f - x), 2e-6) << x;
}

TEST(Equalizer, NeutralGainsAreUnityOnceSettled)
{
    // Unity must hold whatever the corners and bandwidths are.
    const std::vector<std::vector<std::pair<int, float>>> cases{
        {},
        {{EqualizerModule::LsCutoff, 1.0f}, {EqualizerModule::HsCutoff, 0.0f}, {EqualizerModule::P1Bandwidth, 0.0f}},
        {{EqualizerModule::P2Cutoff, 1.0f}, {EqualizerModule::P3Cutoff, 0.0f}, {EqualizerModule::P3Bandwidth, 1.0f}},
    };
    for (const auto& c : cases) {
        EqualizerModule eq;
        setAll(eq, c);
        eq.setSampleRate(kEqRate);
        settle(eq);
        std::vector<float> noise(4096);
        unsigned seed = 1;
        // A linear congruential generator with a fixed seed gives the same noise on each run. The
        // unsigned product wraps by design, and dividing by 2^32 then subtracting 0.5 brings it to
        // about -0.5 to 0.5.
        for (float& v : noise) v = (seed = seed * 1664525u + 1013904223u) / 4294967296.0f - 0.5f;
        const std::vector<float> out = run(eq, noise);
        for (size_t i = 0; i < noise.size(); ++i) ASSERT_NEAR(out[i], noise[i], 1e-5f) << i;
    }
}

TEST(Equalizer, ShelvesReachEighteenDecibelsAtTheirEnds)
{
    struct Case {
        int slot;
        float x;
        bool nyquist; // probe at the Nyquist frequency, else at 0 Hz
        double gainDb;
    };
    const Case cases[] = {
        {EqualizerModule::LsGain, 1.0f, false, 18.0},
        {EqualizerModule::LsGain, 0.0f, false, -18.0},
        {EqualizerModule::HsGain, 0.0f, true, -18.0},
        {EqualizerModule::HsGain, 1.0f, true, 18.0},
        {EqualizerModule::LsGain, 1.0f, true, 0.0}, // the other end stays at unity
        {EqualizerModule::HsGain, 1.0f, false, 0.0},
    };
    for (const Case& c : cases) {
        EqualizerModule eq;
        setAll(eq, {{c.slot, c.x}});
        eq.setSampleRate(kEqRate);
        settle(eq);
        std::vector<float> probe(8192);
        // The condition groups as (nyquist and odd index), so a Nyquist probe alternates in sign,
        // the fastest signal the rate can hold, while the other probe is constant.
        for (size_t i = 0; i < probe.size(); ++i) probe[i] = c.nyquist && (i & 1) ? -0.01f : 0.01f;
        const std::vector<float> out = run(eq, probe);
        // The last sample is used because the filter's start-up transient has died out by then.
        // Its sign depends on the probe, hence the magnitude. A gain of +18 dB is a factor of
        // about 7.94, so 0.01 should come out near 0.0794.
        const double gain = std::fabs(out.back()) / 0.01;
        EXPECT_NEAR(20.0 * std::log10(gain), c.gainDb, 0.01) << "slot " << c.slot << " x " << c.x;
    }
}

TEST(Equalizer, BandCutUndoesTheSameBoost)
{
    // A band at -18 dB is the exact inverse of the band at +18 dB: in series they
    // pass an impulse unchanged.
    for (int band = 0; band < 3; ++band) {
        EqualizerModule boost, cut;
        // Adding band to the P1 slots relies on the three bands' gains lying next to each other in
        // the slot order, and likewise their cutoffs and bandwidths.
        setAll(boost, {{EqualizerModule::P1Gain + band, 1.0f}, {EqualizerModule::P1Cutoff + band, 0.3f}, {EqualizerModule::P1Bandwidth + band, 0.7f}});
        setAll(cut, {{EqualizerModule::P1Gain + band, 0.0f}, {EqualizerModule::P1Cutoff + band, 0.3f}, {EqualizerModule::P1Bandwidth + band, 0.7f}});
        boost.setSampleRate(kEqRate);
        cut.setSampleRate(kEqRate);
        // The two filters cancel only while their coefficients stand still, so both must finish
        // gliding before the impulse.
        settle(boost);
        settle(cut);
        std::vector<float> impulse(8192, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> boosted = run(boost, impulse);
        // Two bands that did nothing would also return the impulse unchanged; this rules that out.
        EXPECT_GT(std::fabs(boosted[0] - 1.0f), 0.1f) << "band " << band << " must actually boost";
        const std::vector<float> out = run(cut, boosted);
        EXPECT_NEAR(out[0], 1.0f, 1e-4f);
        for (size_t i = 1; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.0f, 1e-4f) << "band " << band << " sample " << i;
    }
}

TEST(Equalizer, CutoffSweepTakesAFifthOfASecond)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        EqualizerModule eq;
        setAll(eq, {{EqualizerModule::LsCutoff, 0.0f}, {EqualizerModule::HsCutoff, 0.0f}, {EqualizerModule::P2Cutoff, 0.0f}});
        eq.setSampleRate(rate);
        EffectBlockInfo info{120.0f, rate, 32, 0};
        float buf[2][32] = {};
        // Brings the smoothed controls to 0 first, so that the sweep counted below covers the full
        // range.
        for (int i = 0; i < 4; ++i) eq.process(buf[0], buf[1], buf[0], buf[1], info);
        ASSERT_EQ(eq.smoothedLowShelfCutoff(), 0.0f);
        eq.params[EqualizerModule::LsCutoff] = 1.0f;
        eq.params[EqualizerModule::HsCutoff] = 1.0f;
        eq.params[EqualizerModule::P2Cutoff] = 1.0f;
        // One tick per 32-sample block: rate / 160 ticks for the full sweep (the
        // last step may land one rounding short of the target).
        const int ticks = static_cast<int>(std::ceil(rate / 160.0f));
        // Stops one tick short of the sweep. At 48 kHz that is 299 of 300 ticks, about 0.9967; at
        // 44.1 kHz 275 of 275.6, about 0.9977. Both lie between the limits that follow.
        for (int i = 0; i < ticks - 1; ++i) eq.process(buf[0], buf[1], buf[0], buf[1], info);
        EXPECT_LT(eq.smoothedLowShelfCutoff(), 1.0f) << rate;
        EXPECT_GT(eq.smoothedLowShelfCutoff(), 0.99f) << rate;
        eq.process(buf[0], buf[1], buf[0], buf[1], info);
        EXPECT_NEAR(eq.smoothedLowShelfCutoff(), 1.0f, 1e-5f) << rate;
        eq.process(buf[0], buf[1], buf[0], buf[1], info);
        // The target is the curve's own value at 1, which may differ from 1.0f by rounding, so the
        // exact comparisons use it. The extra tick just before closes any rounding gap.
        const float top = EqualizerModule::curve(1.0f);
        EXPECT_EQ(eq.smoothedLowShelfCutoff(), top) << rate;
        EXPECT_EQ(eq.smoothedHighShelfCutoff(), top) << rate;
        // Bands are counted from 0 here, so index 1 reads the P2 cutoff set above.
        EXPECT_EQ(eq.smoothedBandCutoff(1), top) << rate;
    }
}

TEST(Equalizer, TicksEveryThirtyTwoSamplesWithinABlock)
{
    // A 64-sample block moves a control twice as far as a 32-sample one.
    EqualizerModule a, b;
    setAll(a, {{EqualizerModule::LsCutoff, 0.0f}});
    setAll(b, {{EqualizerModule::LsCutoff, 0.0f}});
    a.setSampleRate(kEqRate);
    b.setSampleRate(kEqRate);
    // The target moves only after the setup, so both cutoffs set off from the same point and the
    // single call that follows is the whole glide.
    a.params[EqualizerModule::LsCutoff] = b.params[EqualizerModule::LsCutoff] = 1.0f;
    float buf[2][64] = {};
    a.process(buf[0], buf[1], buf[0], buf[1], {120.0f, kEqRate, 32, 0});
    b.process(buf[0], buf[1], buf[0], buf[1], {120.0f, kEqRate, 64, 0});
    // At 48 kHz a tick is 1/300 of the range: a makes one and reaches about 0.0033, b makes two
    // and reaches about 0.0067. If the controls moved once per call, the two would be equal.
    EXPECT_NEAR(b.smoothedLowShelfCutoff(), 2.0f * a.smoothedLowShelfCutoff(), 1e-6f);
}

TEST(Equalizer, ProcessIsRealTimeSafe)
{
    EqualizerModule eq;
    float src[EqualizerModule::kSlots];
    for (int s = 0; s < EqualizerModule::kSlots; ++s) {
        src[s] = 0.5f;
        // Once bound, a control follows its src entry, which lets the loop below move it without
        // calling into the module.
        ASSERT_TRUE(eq.params.bind(eq.params.name(s), &src[s], s));
    }
    // An unknown name must be refused through the return value.
    EXPECT_FALSE(eq.params.bind("no such", &src[0], 0));
    eq.setSampleRate(kEqRate);
    std::vector<float> l(4096, 0.1f), r(4096, -0.1f);
    // The buffers are allocated before the measurement starts, so what is counted comes from the
    // loop alone.
    const rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 200; ++i) {
            // Visits the slots in turn with values from 0 to 1 in sixths, so gains, cutoffs and
            // bandwidths are still gliding while blocks of 64 and 4096 alternate.
            src[i % EqualizerModule::kSlots] = float(i % 7) / 6.0f;
            // Processing in place feeds each result back as later input, so a filter that became
            // unstable during a glide would grow from block to block and show up in the finite
            // check.
            eq.process(l.data(), r.data(), l.data(), r.data(), {120.0f, kEqRate, i % 2 ? 4096 : 64, 0});
        }
    });
    EXPECT_TRUE(c.clean()) << c;
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}
