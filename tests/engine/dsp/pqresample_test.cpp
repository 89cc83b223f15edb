/*
 * These tests cover rational sample-rate conversion from the bottom up: the search for a fraction
 * p/q, the filter table built from it, the conversion of interleaved buffers, and the sample
 * container that wraps it. A resampler needs a ratio before it can process, and most cases follow
 * that order. Sine input lets the expected output be computed directly at the new rate. Refused
 * calls are checked through their return value and the number of reports they raise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/interleaved_sample_data.h"
#include "dsp/pqresample.h"
#include "report_counting.h"

using namespace kelm;

namespace {

// Channel 0 has amplitude 1 and any other channel 0.5, so mixing up interleaved channels changes
// the values.
SimdVector sine(size_t frames, uint32_t channels, double cyclesPerSample)
{
    SimdVector v(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            v[f * channels + c] = float((c ? 0.5 : 1.0) * std::sin(2 * M_PI * cyclesPerSample * double(f)));
    return v;
}

} // namespace

// Results come back in lowest terms within the tolerance of 1e-5, and a negative ratio carries its
// sign in the denominator: -0.75 gives 3 / -4.
TEST(RationalApproximation, Ratios)
{
    struct Case {
        double x;
        int64_t p, q;
    } cases[] = {
        {48000.0 / 44100.0, 160, 147},
        {44100.0 / 48000.0, 147, 160},
        {0.5, 1, 2},
        {1.0, 1, 1},
        {2.0, 2, 1},
        {96000.0 / 44100.0, 320, 147},
        {22050.0 / 44100.0, 1, 2},
        {-0.75, 3, -4},
    };
    for (const Case& c : cases) {
        int64_t p = 0, q = 0;
        rationalApproximation(c.x, p, q, 1e-5);
        EXPECT_EQ(p, c.p) << c.x;
        EXPECT_EQ(q, c.q) << c.x;
    }
}

TEST(Resampler, DesignLayout)
{
    Resampler r;
    r.setRatio(48000.0 / 44100.0, 10);
    EXPECT_EQ(r.p(), 160u);
    EXPECT_EQ(r.q(), 147u);
    EXPECT_EQ(r.length(), 2u * 10 * 160 + 1);
    // Rounds up: 3201 taps over 160 phases need 21 per phase, so the table holds 160 * 21 = 3360
    // entries, more than the filter length.
    EXPECT_EQ(r.tapsPerPhase(), (3201u + 159) / 160);
    EXPECT_EQ(r.phases().size, 160u * r.tapsPerPhase());
    // Every phase of an interpolator passes DC with unit gain.
    for (uint32_t k = 0; k < r.p(); k += 37) {
        // The taps of one phase lie next to each other, so phase k starts at k * tapsPerPhase().
        double sum = 0;
        for (uint32_t j = 0; j < r.tapsPerPhase(); ++j) sum += r.phases()[k * r.tapsPerPhase() + j];
        EXPECT_NEAR(sum, 1.0, 2e-3) << k;
    }
}

// The converted length is frames * p / q rounded down, e.g. 1000 * 160 / 147 = 1088. The padded
// lengths are the next multiple of 64 frames: 500 becomes 512, 200 becomes 256, and 1088 = 17 * 64
// stays. The padding must be silent.
TEST(Resampler, OutputLengthsAndPadding)
{
    struct Case {
        double ratio;
        size_t frames;
        uint32_t channels;
        size_t converted, padded;
    } cases[] = {
        {0.5, 1000, 1, 500, 512},
        {0.5, 1000, 2, 500, 512},
        {48000.0 / 44100.0, 1000, 2, 1088, 1088},
        {2.0, 100, 1, 200, 256},
    };
    for (const Case& c : cases) {
        Resampler r;
        r.setRatio(c.ratio, 10);
        const SimdVector in = sine(c.frames, c.channels, 0.01);
        SimdVector out;
        ASSERT_TRUE(r.process(in, out, c.channels));
        ASSERT_EQ(out.size, c.padded * c.channels) << c.ratio;
        for (size_t i = c.converted * c.channels; i < out.size; ++i) EXPECT_EQ(out[i], 0.0f);
        // Two positions are summed because one may fall on a zero crossing: at ratio 0.5, output
        // frame 250 is exactly five cycles in.
        EXPECT_GT(std::fabs(out[(c.converted - 2) * c.channels]) + std::fabs(out[(c.converted / 2) * c.channels]),
            0.0f);
    }
}

TEST(Resampler, KeepsFrequencyWithoutDelay)
{
    // A sine at 1 kHz keeps its frequency and phase across rate changes, away
    // from the edges of the block where the filter runs into silence.
    struct Case {
        double from, to;
    } cases[] = {{44100, 48000}, {48000, 44100}, {44100, 22050}, {22050, 44100}};
    for (const Case& c : cases) {
        const size_t frames = 4000;
        const SimdVector in = sine(frames, 2, 1000.0 / c.from);
        Resampler r;
        r.setRatio(c.to / c.from, 10);
        SimdVector out;
        ASSERT_TRUE(r.process(in, out, 2));
        const size_t n = size_t(float(frames) * float(r.p()) / float(r.q()));
        double err = 0;
        // Written as i + 200 < n because n - 200 would wrap around for a short unsigned length.
        for (size_t i = 200; i + 200 < n; ++i)
            for (uint32_t ch = 0; ch < 2; ++ch) {
                // Output frame i is compared with the sine at time i / c.to with no offset, so any
                // leftover filter delay shows up as error.
                const double want = (ch ? 0.5 : 1.0) * std::sin(2 * M_PI * 1000.0 / c.to * double(i));
                err = std::max(err, std::fabs(out[i * 2 + ch] - want));
            }
        EXPECT_LT(err, 2e-3) << c.from << " -> " << c.to;
    }
}

TEST(Resampler, UnitRatioCopiesAndBadInputIsRefused)
{
    Resampler r;
    r.setRatio(1.0, 10);
    const SimdVector in = sine(100, 1, 0.05);
    SimdVector out;
    ASSERT_TRUE(r.process(in, out, 1));
    EXPECT_FALSE(out.differs(in));

    // Without a ratio, process() fails with one internal error; a negative ratio is also reported
    // and leaves p at 0.
    Resampler fresh;
    bool ok = true;
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/pqresample", [&] { ok = fresh.process(in, out, 1); }), 1u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/pqresample", [&] { fresh.setRatio(-2.0, 10); }), 1u);
    EXPECT_EQ(fresh.p(), 0u);
}

TEST(InterleavedSampleData, ResampleConvertsAndKeepsChannels)
{
    InterleavedSampleData d;
    d.sampleRate = 44100;
    d.channelCount = 2;
    d.samples = sine(1000, 2, 0.01);
    ASSERT_TRUE(d.resample(22050));
    EXPECT_EQ(d.sampleRate, 22050.0f);
    // The frame count includes the padding: 500 converted frames plus 12 silent ones.
    EXPECT_EQ(d.frameCount(), 512u);
    for (size_t f = 500; f < 512; ++f) EXPECT_EQ(d.samples[f * 2], 0.0f);
    // Halving the rate doubles the step from 0.01 to 0.02 cycles per frame.
    EXPECT_NEAR(d.samples[100 * 2 + 1], 0.5 * std::sin(2 * M_PI * 0.02 * 100), 2e-3);

    InterleavedSampleData e;
    e.sampleRate = 44100;
    e.channelCount = 2;
    e.samples = sine(1000, 2, 0.01);
    Resampler shared;
    ASSERT_TRUE(e.resample(48000, &shared));
    EXPECT_EQ(e.frameCount(), 1088u);
    // The caller's resampler is the one that was configured, so it holds the 160/147 ratio
    // afterwards.
    EXPECT_EQ(shared.p(), 160u);

    const SimdVector before = e.samples;
    ASSERT_TRUE(e.resample(48000, &shared)); // same rate: untouched
    EXPECT_FALSE(e.samples.differs(before));
}

// Bad material counts as a warning, not an internal error, and a refusal must leave both rate and
// samples as they were.
TEST(InterleavedSampleData, RefusesUnconvertibleMaterial)
{
    struct Case {
        float rate, newRate, value;
        uint32_t channels;
    } cases[] = {
        {44100, 48000, 150.0f, 1}, // converted peak reaches 100
        {0, 48000, 0.5f, 1}, // no rate
        {44100, 48000, 0.5f, 0}, // no channels
    };
    for (const Case& c : cases) {
        InterleavedSampleData d;
        d.sampleRate = c.rate;
        d.channelCount = c.channels;
        // The size is set independently of the channel count, so the case with no channels still
        // holds samples.
        d.samples = SimdVector(256);
        d.samples.fill(c.value);
        const SimdVector before = d.samples;
        bool ok = true;
        const auto counts = dsptest::reportsOf("dsp/", [&] { ok = d.resample(c.newRate); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(counts.warnings, 1u);
        EXPECT_EQ(counts.internalErrors, 0u);
        EXPECT_EQ(d.sampleRate, c.rate);
        EXPECT_FALSE(d.samples.differs(before));
    }
}
