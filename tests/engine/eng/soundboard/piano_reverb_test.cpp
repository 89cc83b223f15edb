/*
 * Exercises two reverbs through blocks of audio: CabinetReverb, whose comb rows come stored in a
 * design, and HarpReverb, whose lines are derived from instrument values. A test that runs audio
 * first publishes a design through a HandOverRig, then calls rig.block with beginBlock and
 * process, in that order, for each block. Warnings are counted through a ScopedReportCapture that
 * must exist before the update it watches. The allocation tests build designs, chunks and gain
 * lists ahead of the measured span, so that only adoption, processing and reset fall inside it.
 */
#include "eng/soundboard/piano_reverb.h"

#include "bas/error.h"
#include "tests/support/HandOverRig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using kelm::CabinetDesign;
using kelm::CabinetReverb;
using kelm::CabinetRow;
using kelm::HarpDesign;
using kelm::HarpReverb;
using kelm::SamplesChunk;

constexpr float kPianoReverbRate = 48000.0f;
constexpr uint32_t kPianoReverbBlock = 256;

// Two channels; channel 0 has one comb of 37 samples (shorter than the block),
// channel 1 one of 300 samples; no all-passes.
CabinetDesign cabinet()
{
    CabinetDesign d;
    d.rate = kPianoReverbRate;
    d.blockSize = kPianoReverbBlock;
    d.channelCount = 2;
    d.cabinetOn = true;
    // Delays of 36.5 and 299.5 samples round up to 37 and 300.
    d.rows = {CabinetRow{{36.5f / kPianoReverbRate}, {0.7f}, {1.0f}}, CabinetRow{{299.5f / kPianoReverbRate}, {0.5f}, {-2.0f}}};
    return d;
}

// Impulse response y[n] of one comb, y[n] = x[n-d] + g y[n-d], scaled.
double combImpulse(size_t n, uint32_t d, double g, double gain)
{
    if (n == 0 || n % d != 0) return 0.0;
    // The first echo comes out at n = d with exponent 0, so it carries the bare gain. With d = 37,
    // g = 0.7 and gain 0.5 the output is 0.5 at 37, 0.35 at 74 and 0.245 at 111.
    return gain * std::pow(g, double(n / d - 1));
}

// Runs `blocks` blocks of a mono impulse through the cabinet reverb.
std::vector<SamplesChunk> runCabinet(testsupport::HandOverRig& rig, CabinetReverb& r, size_t blocks,
    std::vector<float> gains = {1.0f, 1.0f})
{
    std::vector<SamplesChunk> outs;
    SamplesChunk in(1, kPianoReverbBlock);
    for (size_t b = 0; b < blocks; ++b) {
        in.clear();
        if (b == 0) in.channel(0)[0] = 1.0f;
        // The reference holds only until a later emplace_back moves the storage, so it is used
        // within this pass alone. The chunk is cleared because the reverb adds to its output.
        SamplesChunk& out = outs.emplace_back(2, kPianoReverbBlock);
        out.clear();
        rig.block([&] { r.beginBlock(); }, [&] { r.process(out, in, gains); });
    }
    return outs;
}

TEST(CabinetReverb, EachChannelRunsItsRowsCombsAndAddsWithItsGain)
{
    testsupport::HandOverRig rig;
    CabinetReverb r(&rig.context);
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(cabinet())); }));
    // Eight blocks hold 2048 samples, enough for 55 echoes of the 37-sample comb and 6 of the
    // 300-sample one. The row gains 1 and -2 times the output gains 0.5 and 1 give the 0.5 and -2
    // expected below.
    const std::vector<SamplesChunk> outs = runCabinet(rig, r, 8, {0.5f, 1.0f});
    double worst = 0.0;
    for (size_t b = 0; b < outs.size(); ++b)
        for (uint32_t n = 0; n < kPianoReverbBlock; ++n) {
            const size_t t = b * kPianoReverbBlock + n;
            worst = std::max(worst, std::fabs(outs[b].channel(0)[n] - combImpulse(t, 37, 0.7, 0.5)));
            worst = std::max(worst, std::fabs(outs[b].channel(1)[n] - combImpulse(t, 300, 0.5, -2.0)));
        }
    EXPECT_LT(worst, 1e-6);
}

TEST(CabinetReverb, UnchangedDesignPlacesNoPayload)
{
    testsupport::HandOverRig rig;
    CabinetReverb r(&rig.context);
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(cabinet())); }));
    ASSERT_TRUE(rig.publish([&] { EXPECT_FALSE(r.update(cabinet())); }));
    CabinetDesign off = cabinet();
    off.cabinetOn = false;
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(off)); }));
}

// Designs that cannot run (switched off, from the soundboard model, or refused
// stored rows) add nothing; the refused ones warn once.
TEST(CabinetReverb, DesignsThatCannotRunLeaveTheSignalDry)
{
    struct Case {
        const char* name;
        void (*change)(CabinetDesign&);
        bool warns;
    };
    const Case cases[] = {
        {"switched off", [](CabinetDesign& d) { d.cabinetOn = false; }, false},
        {"computed from the soundboard", [](CabinetDesign& d) { d.fromSoundboard = true; }, false},
        {"one row for two channels", [](CabinetDesign& d) { d.rows.pop_back(); }, true},
        {"lists of two lengths", [](CabinetDesign& d) { d.rows[1].combFeedbacks.push_back(0.1f); }, true},
        {"output gain 10000", [](CabinetDesign& d) { d.rows[0].combOutputGains[0] = 10000.0f; }, true},
        {"all-pass lists of two lengths", [](CabinetDesign& d) { d.allPassGains = {0.5f}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture and reverb per case keep one case's warning and tail out of the next. The
        // count is read after three blocks, so a warning repeated while running would show too.
        kelm::ScopedReportCapture capture;
        testsupport::HandOverRig rig;
        CabinetReverb r(&rig.context);
        CabinetDesign d = cabinet();
        c.change(d);
        ASSERT_TRUE(rig.publish([&] { r.update(d); }));
        for (const SamplesChunk& out : runCabinet(rig, r, 3)) EXPECT_EQ(out.energy(), 0.0f);
        EXPECT_EQ(capture.count(), c.warns ? 1u : 0u);
    }
}

// A stored feedback of 1 or more is clamped to 0.9999: the tail stays finite.
TEST(CabinetReverb, StoredFeedbackOfOneIsClampedWithOneWarning)
{
    kelm::ScopedReportCapture capture;
    testsupport::HandOverRig rig;
    CabinetReverb r(&rig.context);
    CabinetDesign d = cabinet();
    d.rows[0].combFeedbacks[0] = 1.0f;
    d.rows[1].combFeedbacks[0] = -3.0f;
    ASSERT_TRUE(rig.publish([&] { r.update(d); }));
    EXPECT_EQ(capture.count(), 1u);
    // The shorter comb makes about 2760 passes in 400 blocks, and 0.9999 to that power is still
    // about 0.76, so the last block must not be silent. Unclamped, the feedback of -3 would triple
    // the other channel every 300 samples and overflow float after some 80 passes.
    const std::vector<SamplesChunk> outs = runCabinet(rig, r, 400);
    EXPECT_TRUE(std::isfinite(outs.back().energy()));
    EXPECT_LT(outs.back().peak(), 2.0f);
    EXPECT_GT(outs.back().peak(), 0.0f);
}

TEST(CabinetReverb, ResetAndAdoptionAllocateNothing)
{
    testsupport::HandOverRig rig;
    CabinetReverb r(&rig.context);
    ASSERT_TRUE(rig.publish([&] { r.update(cabinet()); }));
    runCabinet(rig, r, 4);
    CabinetDesign longer = cabinet();
    // The comb grows from 37 to about 480 samples and two all-passes join, so the design taken
    // over needs more delay memory than the running one.
    longer.rows[0].combDelays[0] = 0.01f;
    longer.allPassDelays = {0.002f, 0.0005f};
    longer.allPassGains = {0.6f, 0.5f};
    ASSERT_TRUE(rig.publish([&] { r.update(longer); }));
    SamplesChunk in(2, kPianoReverbBlock), out(2, kPianoReverbBlock);
    in.clear();
    in.channel(1)[3] = 1.0f;
    out.clear();
    const std::vector<float> gains = {1.0f, 1.0f};
    const rtguard::Counts c = rtguard::measure([&] {
        for (int b = 0; b < 6; ++b) {
            if (b == 3) r.resetPending = true;
            rig.block(
                [&] { r.beginBlock(); },
                [&] {
                    r.armInputDeclick();
                    r.process(out, in, gains);
                });
        }
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_FALSE(r.resetPending);
}

HarpDesign harp()
{
    HarpDesign d;
    d.rate = kPianoReverbRate;
    d.blockSize = kPianoReverbBlock;
    d.channelCount = 2;
    d.decayTime = 1.5f;
    d.preDelayBase = 0.001f;
    d.combDelays = {std::vector<float>{0.0297f, 0.0371f}, std::vector<float>{0.0411f, 0.0437f}};
    d.firLength = 16;
    d.firCutoff = 8000.0f;
    d.allPassDelays = {0.005f, 0.0017f};
    d.allPassGains = {0.7f, 0.7f};
    return d;
}

TEST(HarpReverb, DesignFollowsTheInstrumentValues)
{
    const std::vector<kelm::ReverbLineSpec> specs = HarpReverb::designLines(harp());
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_FLOAT_EQ(specs[0].preDelay, 0.001f + 0.001491f);
    EXPECT_FLOAT_EQ(specs[1].preDelay, 0.001f + 0.000305f);
    EXPECT_EQ(specs[1].combDelays, harp().combDelays[1]);
    // A comb of delay d makes T / d passes in the decay time T, so this feedback brings the tail
    // down by 10^-3, or 60 dB, after T. For 0.0371 s and 1.5 s it is about 0.843.
    EXPECT_FLOAT_EQ(specs[0].combFeedbacks[1], std::pow(10.0f, -3.0f * 0.0371f / 1.5f));
    HarpDesign mono = harp();
    mono.channelCount = 1;
    EXPECT_EQ(HarpReverb::designLines(mono).size(), 1u);
}

// Runs noise through the harp reverb with constant targets; blocks are made
// before any real-time span.
struct HarpRun {
    SamplesChunk in{1, kPianoReverbBlock}, out{2, kPianoReverbBlock};
    // Kept between calls, so a second energy call on the same run continues the noise instead of
    // repeating it.
    uint32_t seed = 1;

    // The output energy of the last four of `blocks` blocks.
    float energy(HarpReverb& r, testsupport::HandOverRig& rig, float gate, float feedback, int blocks)
    {
        float sum = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t n = 0; n < kPianoReverbBlock; ++n) {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits convert to float without rounding, and dividing by 2^24 and
                // taking off 0.5 gives noise in [-0.5, 0.5).
                in.channel(0)[n] = float(seed >> 8) / 16777216.0f - 0.5f;
            }
            out.clear();
            rig.block([&] { r.beginBlock(); }, [&] { r.process(out, in, gate, feedback); });
            // The bound is signed: with two blocks it is -2 and both are summed.
            if (b >= blocks - 4) sum += out.energy();
        }
        return sum;
    }
};

float harpEnergy(HarpReverb& r, testsupport::HandOverRig& rig, float gate, float feedback, int blocks)
{
    // A new run restarts the noise from seed 1, so two measurements see the same input. It also
    // builds its chunks here, which is why the allocation test holds a HarpRun of its own.
    HarpRun run;
    return run.energy(r, rig, gate, feedback, blocks);
}

TEST(HarpReverb, GateAndFeedbackControlShapeTheTail)
{
    testsupport::HandOverRig rig;
    HarpReverb r(&rig.context);
    ASSERT_TRUE(rig.publish([&] { EXPECT_TRUE(r.update(harp())); }));
    EXPECT_LT(harpEnergy(r, rig, 0.0f, 1.0f, 20), 1e-30f); // closed gate: only the denormal guard enters
    const float open = harpEnergy(r, rig, 1.0f, 1.0f, 40);
    // Without the reset the tail of the run with feedback would leak into the measurement without
    // it.
    r.resetPending = true;
    const float noFeedback = harpEnergy(r, rig, 1.0f, 0.0f, 40);
    EXPECT_GT(open, 2.0f * noFeedback);
    EXPECT_GT(noFeedback, 0.0f);
    EXPECT_FLOAT_EQ(r.gate.value, 1.0f);
    // Targets outside [0, 1] are clamped.
    harpEnergy(r, rig, 7.0f, -3.0f, 2);
    // The gate stood at 1 and the last feedback target was 0, so 7 and -3 must leave both unmoved.
    EXPECT_FLOAT_EQ(r.gate.value, 1.0f);
    EXPECT_FLOAT_EQ(r.feedbackControl.value, 0.0f);
}

TEST(HarpReverb, RefusedDesignRunsDryWithOneWarning)
{
    kelm::ScopedReportCapture capture;
    testsupport::HandOverRig rig;
    HarpReverb r(&rig.context);
    HarpDesign d = harp();
    d.allPassGains.pop_back();
    ASSERT_TRUE(rig.publish([&] { r.update(d); }));
    EXPECT_EQ(harpEnergy(r, rig, 1.0f, 1.0f, 4), 0.0f);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(HarpReverb, ProcessAdoptionAndResetAllocateNothing)
{
    testsupport::HandOverRig rig;
    HarpReverb r(&rig.context);
    ASSERT_TRUE(rig.publish([&] { r.update(harp()); }));
    harpEnergy(r, rig, 1.0f, 1.0f, 4);
    HarpDesign other = harp();
    other.decayTime = 3.0f;
    ASSERT_TRUE(rig.publish([&] { r.update(other); }));
    HarpRun run;
    float energy = 0.0f;
    const rtguard::Counts c = rtguard::measure([&] {
        energy = run.energy(r, rig, 0.5f, 0.8f, 12); // the combs answer after about 30 ms
        // The two blocks after this last 10.7 ms, less than the shortest comb delay of 29.7 ms, so
        // the sum keeps the energy from before the reset for the final check.
        r.resetPending = true;
        energy += run.energy(r, rig, 0.5f, 0.8f, 2);
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_GT(energy, 0.0f);
}

} // namespace
