// The manager's last rules before the host: the listener's head filter on the
// mix after the room reverb, the monitored microphone and the solo channel, and
// the over-range probe of the mixer output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bas/error.h"
#include "tests/support/ManagerRig.h"
#include "tests/support/RtGuard.h"

namespace {

using testsupport::ManagerRig;

// Writes the mix itself: a unit impulse on every channel in the first block it
// sees and silence after, or a constant level per channel.
class WritingStage : public kelm::BlockStage {
public:
    bool impulse = false;
    std::vector<float> levels{0.0f};
    float spike = 0.0f; // when not 0: written at frame 10 of the last channel
    int blocks = 0;

    void process(float* s, uint32_t channels, uint32_t frames) noexcept override
    {
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                s[std::size_t(i) * channels + c] =
                    impulse ? (blocks == 0 && i == 0 ? 1.0f : 0.0f) : levels[c % levels.size()];
        if (spike != 0.0f && frames > 10) s[10 * channels + channels - 1] = spike;
        ++blocks;
    }
};

struct OutputRig : ManagerRig {
    WritingStage writer;
    OutputRig()
    {
        config.stages = {&writer};
        config.outputStage = true;
        config.limiter.on = false;
    }
    // A held note keeps the manager out of its idle path.
    void start()
    {
        ASSERT_TRUE(apply());
        manager.pushEvent(noteOn(60, 0.5f));
    }
    std::size_t reports(const kelm::ScopedReportCapture& capture, const char* tag) const
    {
        kelm::drainDeferredReports();
        const auto all = capture.reports();
        return std::size_t(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.tag == tag; }));
    }
};

// The board's centre straight towards the second ear (theta = pi/2) at 48 kHz:
// the first ear cut by 3 dB broadband and 6 dB more above 3 kHz, the second
// lifted by as much.
kelm::HeadFilterSettings earTowardsCentre()
{
    kelm::HeadFilterSettings h;
    h.headMode = true;
    h.cabinetWidth = h.cabinetLength = 2.0f;
    h.mic0x = -1.0f, h.mic0y = 1.0f, h.mic1x = 0.0f, h.mic1y = 1.0f;
    h.levelScale = 3.0f;
    h.shelfScale = 6.0f;
    h.shelfFrequency = 3000.0f;
    return h;
}

// Impulse responses of the analog shelves (s/l + t)/(s + t) and its inverse,
// t = tan(pi 3000/48000), l = 10^(6/20), through the bilinear transform, times
// 10^(-+3/20); computed once outside the engine.
constexpr float kCutEar[12] = {0.413401825f, 0.0977359777f, 0.0653050924f, 0.0436354677f, 0.0291562874f,
    0.0194816084f, 0.0130171946f, 0.00869781133f, 0.00581169173f, 0.00388324826f, 0.00259470353f, 0.00173372547f};
constexpr float kLiftedEar[12] = {2.418954f, -0.571886285f, -0.24691751f, -0.106609056f, -0.046029505f,
    -0.01987369f, -0.0085806605f, -0.00370478429f, -0.00159957694f, -0.000690633025f, -0.000298187579f,
    -0.000128745411f};

TEST(ManagerHeadFilter, ShapesBothEarsInTheHeadModeOnlyAndIsRepublishedOnlyOnChange)
{
    struct Case {
        const char* name;
        bool headMode, impulses, filtered;
    } cases[] = {{"head mode", true, false, true}, {"other mode", false, false, false},
        {"recorded head responses", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRig rig;
        rig.config.head = earTowardsCentre();
        rig.config.head.headMode = c.headMode;
        rig.config.headImpulses = c.impulses;
        rig.writer.impulse = true;
        rig.start();
        const void* published = rig.manager.headFilter().lastPayload();
        rig.render(64);
        for (std::size_t n = 0; n < 12; ++n) {
            const float bare = n == 0 ? 1.0f : 0.0f;
            const float left = c.filtered ? kCutEar[n] : bare, right = c.filtered ? kLiftedEar[n] : bare;
            EXPECT_NEAR(rig.out[2 * n], left, 2e-6f + 2e-5f * std::fabs(left)) << n;
            EXPECT_NEAR(rig.out[2 * n + 1], right, 2e-6f + 2e-5f * std::fabs(right)) << n;
        }
        // The same settings again leave the playing filter alone; a change
        // publishes anew.
        ASSERT_TRUE(rig.apply());
        EXPECT_EQ(rig.manager.headFilter().lastPayload(), published);
        rig.config.head.shelfScale = 4.0f;
        ASSERT_TRUE(rig.apply());
        EXPECT_NE(rig.manager.headFilter().lastPayload(), published);
    }
}

TEST(ManagerOutputRules, MonitoredMicrophoneThenSoloChannelFillEveryOutput)
{
    struct Case {
        uint32_t monitor, solo;
        float left, right;
    } cases[] = {{0, 0, 0.1f, 0.2f}, {2, 0, 0.2f, 0.2f}, {1, 0, 0.1f, 0.1f}, {3, 0, 0.1f, 0.2f},
        {0, 1, 0.1f, 0.1f}, {0, 2, 0.2f, 0.2f}, {0, 3, 0.1f, 0.2f}, {1, 2, 0.1f, 0.1f}, {2, 1, 0.2f, 0.2f}};
    for (bool outputStage : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "monitor " << c.monitor << ", solo " << c.solo << ", output stage "
                                            << outputStage);
            OutputRig rig;
            rig.config.outputStage = outputStage;
            rig.config.monitorMicrophone = c.monitor;
            rig.config.soloChannel = c.solo;
            rig.writer.levels = {0.1f, 0.2f};
            rig.start();
            rig.render(256);
            EXPECT_NEAR(rig.out[2 * 255], c.left, 1e-6f);
            EXPECT_NEAR(rig.out[2 * 255 + 1], c.right, 1e-6f);
        }
}

// Every mixer output block above 10000 anywhere (a lone spike too) is counted
// per manager; the first such block of each manager, and every one above the
// fault limit, leaves one deferred warning with the block's figures, and above
// the fault limit the block is silenced as any runaway.
TEST(ManagerOutputRules, OverRangeMixerOutputIsCountedAndReported)
{
    kelm::ScopedReportCapture capture;
    OutputRig rig;
    rig.writer.spike = 20000.0f;
    rig.start();
    rig.out.reserve(2 * 128);
    const rtguard::Counts spiked = rtguard::measure([&] { rig.render(64); });
    EXPECT_EQ(rig.manager.overRangeBlocks(), 1u);
    rig.writer.spike = 0.0f;
    rig.writer.levels = {20000.0f};
    const rtguard::Counts counts = rtguard::measure([&] { rig.render(128); });
    EXPECT_EQ(rig.manager.overRangeBlocks(), 3u);
    EXPECT_EQ(rig.manager.faults(), 0u);
    EXPECT_FLOAT_EQ(rig.out[2 * 127], 20000.0f);
    EXPECT_EQ(rig.reports(capture, "oz9e"), 1u);

    // Another manager's first over-range block is reported too.
    {
        OutputRig other;
        other.writer.levels = {20000.0f};
        other.start();
        other.render(64);
        EXPECT_EQ(other.manager.overRangeBlocks(), 1u);
        EXPECT_EQ(other.reports(capture, "oz9e"), 2u);
    }

    rig.writer.levels = {200000.0f};
    const rtguard::Counts runaway = rtguard::measure([&] { rig.render(64); });
    EXPECT_TRUE(spiked.clean() && counts.clean() && runaway.clean()) << spiked << counts << runaway;
    EXPECT_EQ(rig.manager.overRangeBlocks(), 4u);
    EXPECT_EQ(rig.manager.faults(), 1u);
    EXPECT_TRUE(std::all_of(rig.out.begin(), rig.out.end(), [](float v) { return v == 0.0f; }));
    const std::size_t count = rig.reports(capture, "oz9e");
    ASSERT_EQ(count, 3u);
    std::string text;
    for (const auto& r : capture.reports())
        if (r.tag == "oz9e") text = r.text;
    // Peak, the first mix sample before the keys (the last block's), after the
    // strings and before the room, the first mixer sample, no string gain, the
    // output gain.
    EXPECT_EQ(text, "arg, max = 200000.000000 is too much 20000.000000 0.250000 200000.000000 200000.000000 "
                    "[-1.000000 1.000000]");
}

// Dense playing through the head filter with a monitored microphone and a solo
// channel, the filter switched on and off between blocks.
TEST(ManagerOutputRules, JoinedPathNeitherAllocatesNorLocks)
{
    OutputRig rig;
    rig.config.head = earTowardsCentre();
    rig.config.monitorMicrophone = 2;
    rig.config.soloChannel = 1;
    rig.writer.levels = {0.1f, -0.1f};
    rig.start();
    rig.render(512);
    rtguard::Counts total;
    for (int b = 0; b < 200; ++b) {
        if (b % 20 == 0) {
            rig.config.head.headMode = !rig.config.head.headMode;
            ASSERT_TRUE(rig.apply());
        }
        rig.manager.pushEvent(ManagerRig::noteOn(21 + b % 88, 0.6f, b % 512));
        if (b % 7 == 0) rig.manager.requestReset();
        const rtguard::Counts c = rtguard::measure([&] { rig.render(512); });
        total.allocations += c.allocations;
        total.frees += c.frees;
        total.blockingWaits += c.blockingWaits;
    }
    EXPECT_TRUE(total.clean()) << total;
}

// Writes a unit impulse times (c + 1) / 10 on mix channel c in one block and
// silence in every other.
class MicrophoneImpulses : public kelm::BlockStage {
public:
    int atBlock = 10;
    int blocks = 0;

    void process(float* s, uint32_t channels, uint32_t frames) noexcept override
    {
        std::fill(s, s + std::size_t(channels) * frames, 0.0f);
        if (blocks++ == atBlock)
            for (uint32_t c = 0; c < channels; ++c) s[c] = 0.1f * float(c + 1);
    }
};

// Three microphones spread over four outputs: per output its taps as
// {microphone, level dB, delay s}; the third microphone's tap on output 4 has
// its polarity reversed. The earliest sounding tap (1 ms) is taken from all,
// and a delay is rounded up to whole frames (1.1 ms: 53 frames at 48 kHz).
kelm::MixerSettings threeMicrophonesOverFourOutputs()
{
    kelm::MixerSettings m;
    m.microphoneMode = true;
    m.microphones = {
        {{0.0f, -6.0f, -60.0f, -60.0f}, {0.0021f, 0.0041f, 0.0f, 0.0f}, {}},
        {{-60.0f, 0.0f, -60.0f, -70.0f}, {0.0f, 0.0031f, 0.0f, 0.009f}, {}},
        {{-60.0f, -60.0f, 0.0f, -3.0f}, {0.0f, 0.0f, 0.0051f, 0.001f}, {false, false, false, true}},
    };
    return m;
}

struct Pulse {
    int frame; // after the impulse's frame
    float value;
};

// Each microphone's impulse lands on its outputs with its own delay and gain,
// a monitored microphone fills every output undelayed, and a solo channel
// repeats one output of the microphone mix on all; a solo or monitor number
// beyond the channels is ignored. Nothing on the way allocates or waits.
TEST(ManagerOutputRules, MicrophoneModeSpreadsEachMicrophoneOverTheHostOutputs)
{
    constexpr uint32_t kOutputs = 4, kFrames = 2048;
    constexpr int kImpulse = 10 * 64; // the tenth internal block at 1:1
    // 10^(-6/20) and -10^(-3/20); 1.1, 2.1, 3.1 and 4.1 ms at 48 kHz.
    const std::vector<Pulse> spread[kOutputs] = {
        {{53, 0.1f}}, {{101, 0.2f}, {149, 0.1f * 0.50118723f}}, {{197, 0.3f}}, {{0, -0.3f * 0.70794578f}}};
    struct Case {
        const char* name;
        uint32_t monitor, solo;
        bool microphoneMode;
        std::vector<Pulse> all; // on every output; empty: the spread above
    } cases[] = {
        {"microphone mode", 0, 0, true, {}},
        {"solo output 2", 0, 2, true, spread[1]},
        {"solo output 5 of 4", 0, 5, true, {}},
        {"monitor microphone 2", 2, 0, false, {{0, 0.2f}}},
        {"monitor 3, solo 1", 3, 1, false, {{0, 0.3f}}},
        {"monitor microphone 4 of 3", 4, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        MicrophoneImpulses impulses;
        rig.config.stages = {&impulses};
        rig.config.outputStage = true;
        rig.config.limiter.on = false;
        rig.config.channels = 3;
        rig.config.outputChannels = kOutputs;
        rig.config.monitorMicrophone = c.monitor;
        rig.config.soloChannel = c.solo;
        if (c.microphoneMode) rig.config.mixer = threeMicrophonesOverFourOutputs();
        ASSERT_TRUE(rig.apply());
        rig.manager.pushEvent(ManagerRig::noteOn(60, 0.5f));
        std::vector<float> out(std::size_t(kOutputs) * kFrames, 1.0f);
        out.reserve(out.size());
        kelm::BlockInfo info;
        info.realTime = true;
        const rtguard::Counts counts =
            rtguard::measure([&] { rig.manager.process(out.data(), kOutputs, kFrames, info); });
        EXPECT_TRUE(counts.clean()) << counts;
        for (uint32_t j = 0; j < kOutputs; ++j) {
            std::vector<Pulse> expected = c.all;
            if (expected.empty() && c.microphoneMode) expected = spread[j];
            if (expected.empty() && !c.microphoneMode) expected = {{0, j < 3 ? 0.1f * float(j + 1) : 0.0f}};
            for (uint32_t i = 0; i < kFrames; ++i) {
                float want = 0.0f;
                for (const Pulse& p : expected)
                    if (int(i) == kImpulse + p.frame) want += p.value;
                ASSERT_NEAR(out[std::size_t(i) * kOutputs + j], want, 1e-6f) << "output " << j << ", frame " << i;
            }
        }
    }
}

} // namespace
