// The DSP blocks that run on the audio thread neither allocate nor block there, and
// what they report on it waits in the deferred ring for the control side.
#include "bas/error.h"
#include "dsp/anti_click.h"
#include "dsp/delay_buffer.h"
#include "dsp/fft_conv.h"
#include "dsp/fft_conv_fftw.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kelm {
namespace {

// Runs f marked real-time with reports captured; checks that it neither allocated
// nor blocked nor delivered a report, then hands over the deferred reports and
// returns them.
template <class F>
std::vector<CapturedReport> runRealTime(const char* what, F&& f)
{
    drainDeferredReports();
    ScopedReportCapture capture;
    const rtguard::Counts counts = rtguard::measure(f);
    EXPECT_TRUE(counts.clean()) << what << ": " << counts;
    EXPECT_EQ(capture.count(), 0u) << what << ": delivered on the real-time thread";
    drainDeferredReports();
    return capture.reports();
}

float tone(int i)
{
    return float(std::sin(0.05 * i));
}

TEST(RealTimePaths, DelayLine)
{
    DelayBuffer line;
    ASSERT_TRUE(line.configure(64, 4000));
    std::vector<float> in(64), out(64);
    VaryingScalar gain(1.0f);
    const std::vector<CapturedReport> quiet = runRealTime("delay line", [&] {
        for (int b = 0; b < 200; ++b) {
            for (int i = 0; i < 64; ++i) in[size_t(i)] = tone(64 * b + i);
            line.pushBlock(in.data());
            line.readCopy(100, out.data());
            line.addScaled(3000, 0.5f, out.data());
            if (b % 50 == 0) gain.setGeometric(b % 100 ? 1.0f : 0.5f, 64.0f);
            line.addRamped(700, gain, out.data());
        }
    });
    EXPECT_TRUE(quiet.empty());

    // A damaged sample clears the line and is reported once, from the control side.
    bool read = true;
    const std::vector<CapturedReport> damaged = runRealTime("damaged delay line", [&] {
        in[0] = 1e6f; // reads check the first sample of each stretch
        line.pushBlock(in.data());
        read = line.readCopy(0, out.data());
    });
    EXPECT_FALSE(read);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].level, kReportWarning);
    EXPECT_EQ(damaged[0].tag, "dlyS");
    EXPECT_EQ(damaged[0].text, "delayed sample 1e+06 out of range; delay line cleared");
}

TEST(RealTimePaths, ConvolverProcess)
{
    FFTW_ConvBlockFactory factory;
    std::vector<float> h(5000);
    for (size_t i = 0; i < h.size(); ++i) h[i] = tone(int(i) * 7) * std::exp(-float(i) / 2000.0f);
    ImpulseSet set;
    set.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
    set.addRoute(0, 0, 0, 1.0f);
    set.addRoute(0, 1, 0, 0.5f);
    set.plan.set(64, 512, 4096);
    FftConvolver conv(factory);
    conv.configure(set);
    SamplesChunk in(1, 64), out(2, 64), wrong(1, 128);
    const std::vector<CapturedReport> quiet = runRealTime("convolver", [&] {
        for (int b = 0; b < 300; ++b) { // long enough for every level's schedule to turn
            for (int i = 0; i < 64; ++i) in.channel(0)[i] = tone(64 * b + i);
            conv.process(in, out, b % 2 == 0);
        }
    });
    EXPECT_TRUE(quiet.empty());

    const std::vector<CapturedReport> misuse = runRealTime("convolver misuse", [&] {
        conv.process(wrong, wrong, false);
        conv.process(wrong, wrong, false); // reported once
    });
    ASSERT_EQ(misuse.size(), 1u);
    EXPECT_EQ(misuse[0].level, kReportInternalError);
    EXPECT_EQ(misuse[0].tag.rfind("dsp/fft_conv.cpp:", 0), 0u) << misuse[0].tag;
}

// FFTW's buffered solvers allocate on every execution; the blocks' plans must not
// use them at any size.
TEST(RealTimePaths, ConvBlockTransformsAtEverySize)
{
    FFTW_ConvBlockFactory factory;
    for (size_t n = 4; n <= 8192; n *= 2) {
        std::unique_ptr<ConvBlock> a = factory.create(n), b = factory.create(n), acc = factory.create(n);
        ASSERT_TRUE(a && b && acc) << n;
        SimdVector samples(n), out(n), tail(n);
        for (size_t i = 0; i < n; ++i) samples.data[i] = tone(int(i));
        const rtguard::Counts counts = rtguard::measure([&] {
            a->load(samples);
            a->forward();
            b->load(samples);
            b->forward();
            acc->clear();
            acc->multiplyAccumulate(*a, *b, 0.5f);
            acc->inverse();
            acc->scaleAndSplit(out, tail);
        });
        EXPECT_TRUE(counts.clean()) << "block size " << n << ": " << counts;
    }
}

TEST(RealTimePaths, AntiClicks)
{
    AntiClicks clicks;
    clicks.setup(2, 48000.0f);
    SamplesChunk block(2, 64), mono(1, 64);
    const std::vector<CapturedReport> quiet = runRealTime("anti-clicks", [&] {
        for (int b = 0; b < 20; ++b) {
            if (b % 5 == 0) clicks.arm(-1);
            for (uint32_t c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i) block.channel(c)[i] = tone(64 * b + i) + float(b % 5 == 0);
            clicks.process(block);
        }
    });
    EXPECT_TRUE(quiet.empty());

    // A block with the wrong channel count is refused with the counts in the text.
    const std::vector<CapturedReport> misuse = runRealTime("anti-click misuse", [&] { clicks.process(mono); });
    ASSERT_EQ(misuse.size(), 1u);
    EXPECT_EQ(misuse[0].level, kReportInternalError);
    EXPECT_EQ(misuse[0].tag.rfind("dsp/anti_click.cpp:", 0), 0u) << misuse[0].tag;
    EXPECT_EQ(misuse[0].text, "AntiClick, N=64, nc=1, chan.size=2");
}

TEST(RealTimePaths, EqualizerGlidesAndRecoversFromNonFiniteInput)
{
    ParametricEqualizer::BandList flat, boosted;
    flat.bands.push_back({1, 1000.0f, 0.0f, 1.0f});
    boosted.bands.push_back({1, 1000.0f, 12.0f, 1.0f});
    ParametricEqualizer old, eq;
    ASSERT_TRUE(old.setup({&flat, 1}, 48000.0f, 2));
    ASSERT_TRUE(eq.setup({&boosted, 1}, 48000.0f, 2));
    eq.takeStateFrom(old, true); // the new band glides in, redesigned block by block
    SamplesChunk block(2, 64);
    int blocks = 0;
    const auto reports = runRealTime("equalizer", [&] {
        for (; blocks < 200; ++blocks) {
            for (uint32_t c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i) block.channel(c)[i] = tone(blocks * 64 + i);
            if (blocks == 100) block.channel(1)[7] = NAN; // a poisoned block, then recovery
            eq.process(block);
        }
    });
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(eq.channels[0].dirty); // the glide ended inside the run
    EXPECT_TRUE(eq.channels[1].stateWasReset);
    for (uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(std::isfinite(block.channel(c)[63]));
}

} // namespace
} // namespace kelm
