/*
 * Checks a comb and all-pass reverb line sample by sample against difference equations evaluated
 * in double, and also checks its pre-delay, low-pass, comb gain design, refusal of bad specs and
 * real-time behaviour. A test builds a line from a spec with delays chosen in whole samples,
 * streams a signal through it in blocks and compares the output. The line keeps its history
 * between blocks, so the order within a block matters: push the input (and gate and control),
 * process the combs, then the all-passes, then read the result.
 */
#include "rev/reverb_line.h"

#include "bas/error.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using kelm::DelayBuffer;
using kelm::ReverbLine;
using kelm::ReverbLineSpec;

constexpr float kReverbLineRate = 48000.0f;

// Deterministic noise in [-0.5, 0.5).
std::vector<float> noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        // The unsigned product wraps modulo 2^32, which is well defined, so a seed gives the same
        // sequence on every run. Shifting by 8 leaves 24 bits, which a float holds exactly;
        // dividing by 2^24 gives [0, 1) before the offset.
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// A line description whose delays in samples are exactly `combSamples` and `allPassSamples`.
ReverbLineSpec specOf(uint32_t block, std::vector<uint32_t> combSamples, float feedback,
    std::vector<uint32_t> allPassSamples = {}, float allPassGain = 0.0f)
{
    ReverbLineSpec s;
    s.sampleRate = kReverbLineRate;
    s.blockSize = block;
    for (uint32_t d : combSamples) {
        // For d = 37 this stores 36.5 / 48000 s. The half sample of margin keeps float rounding of
        // the product with the rate from tipping the result to 36 or 38, as a value right at 37
        // could.
        s.combDelays.push_back((float(d) - 0.5f) / kReverbLineRate); // rounds up to d samples
        s.combFeedbacks.push_back(feedback);
        s.combOutputGains.push_back(1.0f);
    }
    for (uint32_t d : allPassSamples) {
        s.allPassDelays.push_back((float(d) - 0.5f) / kReverbLineRate);
        s.allPassGains.push_back(allPassGain);
    }
    return s;
}

// Runs `x` block by block through the line (the gate and feedback control, when
// given, hold constant values) and returns the output.
std::vector<float> run(ReverbLine& line, const std::vector<float>& x, uint32_t block, const float* gate = nullptr,
    const float* control = nullptr)
{
    DelayBuffer gateBuffer, controlBuffer;
    // The line must be built before it gets here, because its longest comb delay sizes these
    // buffers. The gate alone selects the controlled path: a control given without a gate is
    // ignored, and a gate without a control runs with control 0.
    if (gate) {
        gateBuffer.configure(block, line.maxCombDelay);
        controlBuffer.configure(block, line.maxCombDelay);
    }
    std::vector<float> y(x.size()), a(block, gate ? *gate : 0.0f), c(block, control ? *control : 0.0f);
    // Only whole blocks are processed. Samples of a last partial block would stay 0 in the output,
    // so callers pass a multiple of the block size.
    for (size_t at = 0; at + block <= x.size(); at += block) {
        line.input.pushBlock(x.data() + at);
        if (gate) {
            // Gate and control advance one block with each input block, so that their histories
            // stay aligned with the input's when the combs look back.
            gateBuffer.pushBlock(a.data());
            controlBuffer.pushBlock(c.data());
            line.processCombs(&gateBuffer, &controlBuffer);
        } else {
            line.processCombs();
        }
        line.processAllPasses();
        const float* out = line.result();
        for (uint32_t n = 0; n < block; ++n) y[at + n] = out[n];
    }
    return y;
}

// The difference equations that scipy.signal.lfilter evaluates for
// b = [0]*d + [1], a = [1] + [0]*(d-1) + [-g] (comb) and
// b = [-g] + [0]*(d-1) + [1], a = [1] + [0]*(d-1) + [-g] (all-pass), in double.
std::vector<double> combReference(const std::vector<double>& x, uint32_t d, double g, double inputGain = 1.0)
{
    std::vector<double> y(x.size(), 0.0);
    // Starting at d keeps the unsigned index n - d from wrapping; the first d outputs stay 0. The
    // input gain scales only the incoming signal, not the feedback.
    for (size_t n = d; n < x.size(); ++n) y[n] = inputGain * x[n - d] + g * y[n - d];
    return y;
}

std::vector<double> allPassReference(const std::vector<double>& x, uint32_t d, double g)
{
    std::vector<double> y(x.size(), 0.0);
    // Before sample d only the direct path -g x[n] contributes. For an impulse with g = 0.6 the
    // output is -0.6 at 0, then 1 - 0.36 = 0.64 at d and 0.6 * 0.64 = 0.384 at 2d.
    for (size_t n = 0; n < x.size(); ++n) y[n] = -g * x[n] + (n >= d ? x[n - d] + g * y[n - d] : 0.0);
    return y;
}

double maxError(const std::vector<float>& got, const std::vector<double>& want)
{
    double e = 0.0;
    for (size_t n = 0; n < got.size(); ++n) e = std::max(e, std::fabs(double(got[n]) - want[n]));
    return e;
}

// Delays shorter than the block as well as longer ones give the exact recursion.
TEST(ReverbLine, CombAndAllPassFollowTheirRecursionForEveryDelay)
{
    for (uint32_t B : {64u, 256u}) {
        // For block 64 these are 1, 37, 63, 64 and 197 samples. Below the block size the recursion
        // needs outputs made earlier in the same block; at the block size or above it needs only
        // earlier blocks.
        for (uint32_t d : {1u, 37u, B - 1, B, 3 * B + 5}) {
            SCOPED_TRACE(testing::Message() << "block " << B << ", delay " << d);
            const std::vector<float> x = noise(20 * B, 7 + d);
            const std::vector<double> xd(x.begin(), x.end());

            ReverbLine comb;
            ASSERT_TRUE(comb.build(specOf(B, {d}, 0.7f)));
            EXPECT_LT(maxError(run(comb, x, B), combReference(xd, d, 0.7)), 1e-6);

            // One feedback-free comb of one sample feeds the all-pass x[n - 1].
            ReverbLine allPass;
            ASSERT_TRUE(allPass.build(specOf(B, {1}, 0.0f, {d}, 0.6f)));
            EXPECT_LT(maxError(run(allPass, x, B), allPassReference(combReference(xd, 1, 0.0), d, 0.6)), 1e-6);
        }
    }
}

// With the harp's controls a comb passes the gated input; a control of 1 gives the
// full feedback, 0 none, also for a delay shorter than the block.
TEST(ReverbLine, ControlledCombGatesInputAndScalesFeedback)
{
    const uint32_t B = 64;
    const float gate = 0.5f;
    struct Case {
        uint32_t delay;
        float control;
        double feedback;
    };
    // One delay lies below the block of 64 and one above it. Control 1 keeps the spec's 0.7 and
    // control 0 removes the feedback, while the gate of 0.5 halves the input in all four cases.
    for (const Case c : {Case{37, 1.0f, 0.7}, Case{37, 0.0f, 0.0}, Case{200, 1.0f, 0.7}, Case{200, 0.0f, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", control " << c.control);
        const std::vector<float> x = noise(20 * B, 3);
        ReverbLine line;
        ASSERT_TRUE(line.build(specOf(B, {c.delay}, 0.7f)));
        const std::vector<double> want = combReference({x.begin(), x.end()}, c.delay, c.feedback, gate);
        EXPECT_LT(maxError(run(line, x, B, &gate, &c.control), want), 1e-6);
    }
}

TEST(ReverbLine, PreDelayLandsOnTheExactSample)
{
    const uint32_t B = 64;
    // 0.01 s is 480 samples, 0.0105 s is 504 (crossing into another block).
    for (const auto& [seconds, samples] : {std::pair{0.0f, 0u}, std::pair{0.01f, 480u}, std::pair{0.0105f, 504u}}) {
        // The comb without feedback passes its input one sample late, so the impulse is expected
        // at 1 + the pre-delay, for example sample 481 for 0.01 s.
        ReverbLineSpec s = specOf(B, {1}, 0.0f);
        s.preDelay = seconds;
        ReverbLine line;
        ASSERT_TRUE(line.build(s));
        std::vector<float> x(12 * B, 0.0f);
        x[0] = 1.0f;
        const std::vector<float> y = run(line, x, B);
        for (size_t n = 0; n < y.size(); ++n) ASSERT_EQ(y[n], n == 1 + samples ? 1.0f : 0.0f) << "sample " << n;
    }
}

TEST(ReverbLine, CombGainDesign)
{
    ReverbLineSpec s;
    s.combDelays = {0.03f, 0.03f, 0.03f, 0.12f};
    // The 2 is the time in seconds over which each comb falls by 60 dB: a delay of 0.12 s gets a
    // feedback of 10^-0.18, about 0.661, and 2 / 0.12 passes multiply up to 10^-3.
    s.designCombGains(2.0f, 0.5f);
    const std::vector<float> gains = {-0.5f, 0.5f, -0.5f, 0.25f};
    for (size_t i = 0; i < gains.size(); ++i) {
        EXPECT_FLOAT_EQ(s.combOutputGains[i], gains[i]);
        EXPECT_FLOAT_EQ(s.combFeedbacks[i], std::pow(10.0f, -3.0f * s.combDelays[i] / 2.0f));
    }
}

// Specs that stored data can carry are refused on the control side: the line keeps
// its design and the owner goes on without it.
TEST(ReverbLine, RefusesSpecsThatCannotBeBuilt)
{
    const ReverbLineSpec good = specOf(64, {100}, 0.5f, {50}, 0.5f);
    std::vector<std::pair<const char*, ReverbLineSpec>> cases;
    // Each case starts from a fresh copy of the good spec and alters one thing, so a refusal can
    // be put down to that change.
    auto add = [&](const char* name, auto change) {
        ReverbLineSpec s = good;
        change(s);
        cases.emplace_back(name, s);
    };
    add("comb lists of two lengths", [](ReverbLineSpec& s) { s.combFeedbacks.push_back(0.1f); });
    add("all-pass lists of two lengths", [](ReverbLineSpec& s) { s.allPassGains.clear(); });
    add("output gain 10000", [](ReverbLineSpec& s) { s.combOutputGains[0] = -10000.0f; });
    add("NaN delay", [](ReverbLineSpec& s) { s.combDelays[0] = std::nanf(""); });
    add("negative delay", [](ReverbLineSpec& s) { s.allPassDelays[0] = -1.0f; });
    add("delay beyond the buffer", [](ReverbLineSpec& s) { s.preDelay = 100.0f; });
    add("block 0", [](ReverbLineSpec& s) { s.blockSize = 0; });
    add("block 513", [](ReverbLineSpec& s) { s.blockSize = 513; });
    add("rate 0", [](ReverbLineSpec& s) { s.sampleRate = 0.0f; });

    for (const auto& [name, spec] : cases) {
        SCOPED_TRACE(name);
        ReverbLine line;
        ASSERT_TRUE(line.build(good));
        // Capturing starts after the good build, so the count covers the refused build alone.
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(line.build(spec));
        EXPECT_TRUE(capture.has(kelm::kReportWarning, "rvLn"));
        EXPECT_EQ(capture.count(), 1u);
        ASSERT_EQ(line.combs.size(), 1u);
        // The 100 samples come from the good spec; a refused build that had altered the design
        // would show here.
        EXPECT_EQ(line.combs[0].delay, 100u);
    }
}

// A stored feedback of 1 or more would grow without bound; it is clamped.
TEST(ReverbLine, FeedbackOfOneOrMoreIsClampedAndStaysFinite)
{
    kelm::ScopedReportCapture capture;
    ReverbLine line;
    ASSERT_TRUE(line.build(specOf(64, {10, 20}, 1.5f, {7}, -1.0f)));
    // Two combs and an all-pass are clamped in this build, yet one report covers them all.
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_FLOAT_EQ(line.combs[0].feedback, 0.9999f);
    EXPECT_FLOAT_EQ(line.allPasses[0].gain, -0.9999f);
    // 128000 samples allow 12800 passes through the 10-sample comb. At 0.9999 about 28 % of the
    // impulse is still left, whereas 1.5 would have overflowed a float long before.
    std::vector<float> x(64 * 2000, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> y = run(line, x, 64);
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 100.0f);
}

TEST(ReverbLine, FirIsOffWithoutCutoffOrTaps)
{
    const std::vector<float> x = noise(20 * 64, 11);
    ReverbLine plain;
    ASSERT_TRUE(plain.build(specOf(64, {50}, 0.5f)));
    const std::vector<float> want = run(plain, x, 64);

    // Cutoff 0 or below, or fewer than 1.5 taps at the line's rate.
    for (const auto& [cutoff, length] : {std::pair{0.0f, 64u}, std::pair{-100.0f, 64u}, std::pair{5000.0f, 1u}}) {
        ReverbLineSpec s = specOf(64, {50}, 0.5f);
        s.firCutoff = cutoff;
        s.firLength = length;
        ReverbLine line;
        ASSERT_TRUE(line.build(s));
        EXPECT_EQ(line.firLength, 0u);
        // Compared for exact equality: a disabled filter may add neither delay nor rounding.
        EXPECT_EQ(run(line, x, 64), want);
    }
}

// The FIR passes DC at unit gain and damps the top octave; a cutoff above
// Nyquist is taken as Nyquist - 1 Hz.
TEST(ReverbLine, FirLowPassesTheCombSum)
{
    for (const float cutoff : {4000.0f, 30000.0f}) {
        ReverbLineSpec s = specOf(64, {1}, 0.0f);
        s.firCutoff = cutoff;
        s.firLength = 64;
        ReverbLine line;
        ASSERT_TRUE(line.build(s));
        // The line stores its cutoff as a fraction of Nyquist: 4000 Hz becomes 0.1667, and 30000
        // Hz is first limited to 23999 Hz and becomes 0.99996.
        EXPECT_NEAR(line.firCutoff, std::min(cutoff, kReverbLineRate / 2 - 1) * 2 / kReverbLineRate, 1e-6);
        std::vector<float> dc(40 * 64, 0.25f), nyquist(40 * 64);
        for (size_t n = 0; n < nyquist.size(); ++n) nyquist[n] = n % 2 ? 0.25f : -0.25f;
        EXPECT_NEAR(run(line, dc, 64).back(), 0.25f, 1e-4);
        // With the cutoff limited to just under Nyquist the filter has nearly the whole band to
        // pass, so damping is expected only for the lower cutoff.
        if (cutoff < kReverbLineRate / 2) {
            line.reset();
            EXPECT_LT(std::fabs(run(line, nyquist, 64).back()), 0.01f);
        }
    }
}

TEST(ReverbLine, ProcessingAllocatesNothingAndTakesNoLock)
{
    // Comb and all-pass delays lie on both sides of the block size of 256, and the filter and
    // pre-delay are on, so the measured run covers these paths together.
    ReverbLineSpec s = specOf(256, {5, 37, 300, 900}, 0.8f, {3, 120, 700}, 0.5f);
    s.firCutoff = 6000.0f;
    s.firLength = 32;
    s.preDelay = 0.004f;
    ReverbLine line, controlled;
    ASSERT_TRUE(line.build(s));
    ASSERT_TRUE(controlled.build(s));
    DelayBuffer gate, control;
    gate.configure(256, controlled.maxCombDelay);
    control.configure(256, controlled.maxCombDelay);
    const std::vector<float> x = noise(256, 5);
    const std::vector<float> half(256, 0.5f);
    for (int i = 0; i < 4; ++i) { // touch every slot once
        line.input.pushBlock(x.data());
        line.processCombs();
        line.processAllPasses();
    }
    // Building and sizing buffers stay outside the measurement. The controlled line runs for the
    // first time inside it, so its first blocks count too, as does the reset at the end.
    const rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 8; ++i) {
            line.input.pushBlock(x.data());
            line.processCombs();
            line.processAllPasses();
            controlled.input.pushBlock(x.data());
            gate.pushBlock(half.data());
            control.pushBlock(half.data());
            controlled.processCombs(&gate, &control);
            controlled.processAllPasses();
        }
        line.reset();
    });
    EXPECT_TRUE(c.clean()) << c;
}

} // namespace
