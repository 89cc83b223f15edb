/*
 * Checks silence detection, fades, metering, the LFO curve and the gain ramp against values worked
 * out by hand or by a plain scalar loop. Most block tests feed one constant level, so an output
 * sample shows directly the gain applied to it. The detector, fades and meter carry state from
 * block to block, so the number and order of calls within a test matter; the tests share no
 * objects. Refused arguments must give exactly one internal error report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/lfo_shape.h"
#include "dsp/samples_chunk.h"
#include "dsp/silence_detect.h"
#include "report_counting.h"

using namespace kelm;

namespace {

SamplesChunk filled(uint32_t channels, uint32_t frames, float v)
{
    SamplesChunk c(channels, frames);
    for (uint32_t ch = 0; ch < channels; ++ch)
        for (uint32_t k = 0; k < frames; ++k) c.channel(ch)[k] = v;
    return c;
}

double dB(double x) { return 20.0 * std::log10(x); }

} // namespace

TEST(SilenceDetector, HoldsTwentyMillisecondsAtLeast64Frames)
{
    // The hold is 0.02 s times the rate: 44100 gives 882, while 2000 would give 40 and is raised
    // to 64.
    struct Case {
        float rate;
        uint32_t hold;
    } cases[] = {{44100.0f, 882u}, {48000.0f, 960u}, {2000.0f, 64u}};
    for (const Case& c : cases) {
        SilenceDetector d;
        ASSERT_TRUE(d.setup(-110.0f, c.rate));
        EXPECT_EQ(d.hold, c.hold);
    }
    SilenceDetector d;
    d.setup(-60.0f, 44100.0f); // threshold 1e-3
    const SamplesChunk quiet = filled(1, 128, 0.9e-3f), loud = filled(1, 128, 2e-3f);
    // Counts only the updates that returned false: six blocks make 768 frames, short of 882, and
    // the seventh ends the loop uncounted.
    int calls = 0;
    while (!d.update(quiet)) ++calls;
    EXPECT_EQ(calls, 6); // 7 x 128 = 896 >= 882
    EXPECT_FALSE(d.update(loud));
    EXPECT_EQ(d.count, 0u);
    EXPECT_FALSE(d.update(quiet, loud));
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/silence_detect", [&] { d.setup(0.0f, 44100.0f); }), 1u);
}

TEST(NoteFade, RemovesNinetyDecibelsOverItsTime)
{
    // Natural decay removes 20 log10(e) x decay x time dB, 8.69 for 2.0 over 0.5 s, and the fade
    // supplies the rest of the 90. At 20.0 over 1 s it removes about 174 dB, so the fade's step
    // stays 1.
    struct Case {
        float decay, time, rate;
        double removedDb; // by the fade itself after `time`
    } cases[] = {
        {0.0f, 0.01f, 48000.0f, 90.0}, // voice stealing: 480 samples
        {2.0f, 0.5f, 48000.0f, 90.0 - 8.685889}, // natural decay already removes 8.69 dB
        {20.0f, 1.0f, 48000.0f, 0.0}, // natural decay reaches -90 dB alone
    };
    for (const Case& c : cases) {
        NoteFade f;
        f.reset();
        f.sampleRate = c.rate;
        f.set(c.decay, c.time);
        f.start();
        const uint32_t frames = uint32_t(std::lround(c.time * c.rate));
        SamplesChunk a = filled(2, frames, 1.0f), b = filled(1, frames, 1.0f);
        ASSERT_EQ(frames % 16, 0u);
        f.applyTo(a, b);
        EXPECT_NEAR(-dB(f.gain), c.removedDb, 0.05) << c.time;
        // The gain left after the block belongs to the next frame; the last sample is one step
        // behind it, for 480 frames 90 x 479 / 480 = 89.81 dB.
        EXPECT_NEAR(-dB(a.channel(1)[frames - 1]), c.removedDb * (frames - 1) / frames, 0.05);
        EXPECT_EQ(a.channel(0)[frames - 1], b.channel(0)[frames - 1]); // both blocks from one start
        if (c.removedDb == 0.0) {
            EXPECT_EQ(f.step, 1.0f);
        }
    }
    NoteFade f;
    f.reset();
    SamplesChunk odd(1, 24);
    f.start();
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/silence_detect", [&] { f.applyTo(odd); }), 1u);
}

TEST(RestrikeFade, DropsByDepthTimesStrengthWithin50ms)
{
    RestrikeFade r;
    r.prepare(48000.0f, 12.0f);
    EXPECT_EQ(r.length, 2400u);
    r.start(0.5f);
    SamplesChunk block = filled(1, 64, 1.0f);
    r.applyTo(block);
    const float step = r.step;
    r.start(1.0f); // ignored while running
    EXPECT_EQ(r.step, step);
    for (int i = 1; i < 40; ++i) {
        block = filled(1, 64, 1.0f);
        r.applyTo(block);
    }
    EXPECT_FALSE(r.running);
    const float held = r.gain;
    // The ramp ends only at a block boundary: 2400 / 64 = 37.5, so it runs 2432 frames and reaches
    // 6.08 dB instead of 6.
    EXPECT_NEAR(-dB(held), 6.0 * 2432.0 / 2400.0, 0.01); // ramp ran for 38 blocks
    EXPECT_EQ(block.channel(0)[0], held); // held after the ramp
    RestrikeFade z;
    z.prepare(48000.0f, 12.0f);
    z.start(0.0f); // depth 0 counts as 1e-6: a fade too small to show in a float step
    EXPECT_TRUE(z.running);
    EXPECT_EQ(z.step, 1.0f);
}

TEST(LevelMeter, MeasuresEvery17thBlock)
{
    LevelMeter m;
    m.reset();
    const SamplesChunk a = filled(1, 64, 0.5f), b = filled(1, 64, 0.0f), c = filled(1, 64, 1.0f);
    m.update(a, b);
    EXPECT_FLOAT_EQ(m.value, 0.5f);
    // The first update measured at once; the next 16 leave the value alone however loud they are.
    // Two blocks combine as the root of their summed squares, hence sqrt(2) below.
    for (int i = 0; i < 16; ++i) m.update(c, c);
    EXPECT_FLOAT_EQ(m.value, 0.5f);
    m.update(c, c);
    EXPECT_FLOAT_EQ(m.value, std::sqrt(2.0f));
}

TEST(LfoShape, RaisedCosinePlateausAndBalance)
{
    LfoShape s;
    ASSERT_TRUE(s.setup(0.0f, 0.0f, 0.0f));
    for (float ph : {0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 0.6f, 0.75f, 0.93f})
        EXPECT_NEAR(s.value(ph), (1.0 - std::cos(2 * M_PI * ph)) / 2, 1e-6) << ph;
    // Width 0.4: flat at 0 for |p| <= 0.1 and at 1 within 0.1 of the middle.
    ASSERT_TRUE(s.setup(0.4f, 0.0f, 0.0f));
    EXPECT_EQ(s.value(0.05f), 0.0f);
    EXPECT_EQ(s.value(0.45f), 1.0f);
    EXPECT_NEAR(s.value(0.25f), 0.5f, 1e-6);
    // Skew makes the middle of the flank straight: equal slopes around 0.25.
    ASSERT_TRUE(s.setup(0.0f, 0.5f, 0.0f));
    EXPECT_NEAR(s.value(0.26f) - s.value(0.25f), s.value(0.25f) - s.value(0.24f), 1e-5);
    EXPECT_NEAR(s.value(0.0f), 0.0f, 1e-6);
    EXPECT_NEAR(s.value(0.5f), 1.0f, 1e-6);
    // Balance 0.5 puts the top at phase 0.75.
    ASSERT_TRUE(s.setup(0.0f, 0.0f, 0.5f));
    EXPECT_NEAR(s.value(0.75f), 1.0f, 1e-6);
    // The rise now spans phases 0 to 0.75, so its half-way value sits at 0.375.
    EXPECT_NEAR(s.value(0.375f), 0.5f, 1e-6);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/lfo_shape", [&] { s.setup(NAN, 0.0f, 0.0f); }), 1u);
}

TEST(GainRamp, FourLanesGiveThePlainRecurrenceBitForBit)
{
    // The ramp's gains for frames k, k+1, k+2, k+3 start at g, g s, g s^2, g s^3
    // and each steps by s^4 every four frames, every channel from the same start.
    const float steps[] = {0.99991f, 0.9f, 1.0f, 0.5f, 1e-6f};
    for (float step : steps) {
        SamplesChunk a(2, 48), b(1, 32);
        SamplesChunk* blocks[2] = {&a, &b};
        std::vector<std::vector<float>> expected;
        // A step below 1e-5 counts as 0: for 1e-6 only the first frame of each channel keeps gain
        // 0.8, the rest become 0. The order of the products matters, since another grouping could
        // round differently and break the exact comparison.
        const float gain = 0.8f, s = step < 1e-5f ? 0.0f : step, s2 = s * s, s4 = s2 * s2;
        float end = gain;
        uint32_t seed = 12345;
        for (SamplesChunk* c : blocks)
            for (uint32_t ch = 0; ch < c->channels; ++ch) {
                std::vector<float> x(c->frames);
                for (uint32_t k = 0; k < c->frames; ++k) {
                    // Unsigned wrap-around keeps the sequence repeatable; the top 24 bits less
                    // 2^23 give samples from -1 to just under 1, which a float holds exactly.
                    seed = seed * 1664525u + 1013904223u;
                    x[k] = c->channel(ch)[k] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
                }
                float v[4] = {gain, gain * s, gain * s2, gain * s2 * s};
                for (uint32_t k = 0; k < c->frames; k += 4)
                    for (int j = 0; j < 4; ++j) {
                        x[k + j] *= v[j];
                        v[j] *= s4;
                    }
                // Every channel restarts from gain, so the value that survives is that of the last
                // block, gain x s^32 for b, not s^48 as for a.
                end = v[0];
                expected.push_back(std::move(x));
            }
        float g = gain;
        ASSERT_TRUE(applyGainRamp(g, step, blocks, 2));
        EXPECT_EQ(g, end) << step;
        size_t e = 0;
        for (SamplesChunk* c : blocks)
            for (uint32_t ch = 0; ch < c->channels; ++ch, ++e)
                for (uint32_t k = 0; k < c->frames; ++k)
                    ASSERT_EQ(c->channel(ch)[k], expected[e][k]) << step << " " << ch << " " << k;
    }
}
