#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/samples_chunk.h"
#include "dsp/spatap.h"
#include "report_counting.h"

using namespace kelm;

namespace {

std::vector<std::pair<int, int>> delays(const Spatap& s, size_t c)
{
    std::vector<std::pair<int, int>> d;
    for (const Spatap::Tap& t : s.channels[c].taps) d.push_back({t.start, t.end});
    return d;
}

// Output of channel 0 for an impulse followed by silence.
std::vector<float> impulseResponse(Spatap& s, uint32_t frames)
{
    const uint32_t channels = uint32_t(s.channels.size());
    std::vector<float> y;
    SamplesChunk in(1, 256), out(channels, 256);
    in.samples[0] = 1.0f;
    for (uint32_t done = 0; done < frames; done += 256) {
        s.process(in, out);
        y.insert(y.end(), out.channel(0), out.channel(0) + 256);
        in.samples[0] = 0.0f;
    }
    return y;
}

} // namespace

TEST(Spatap, TapPositionsInChannelTimeUnits)
{
    // Without jitter the delays are the rounded positions times the unit:
    // 0.003 s at 44100 Hz is 132.3 samples, 0.04 s is 1764.
    SpatapParam p("default");
    p.jitter = 0.0f;
    Spatap s;
    s.build(p);
    EXPECT_EQ(delays(s, 0), (std::vector<std::pair<int, int>>{{0, 132}, {0, 119}, {0, 75}, {77, 106}, {112, 115}}));
    EXPECT_EQ(s.channels[0].buffer.size, 256u);
    EXPECT_EQ(s.channels[0].writePosition, 132u);
    SpatapParam u("ultra");
    u.jitter = 0.0f;
    s.build(u);
    EXPECT_EQ(delays(s, 0), (std::vector<std::pair<int, int>>{{0, 1764}, {0, 176}, {353, 529}, {529, 1235}}));
    // With jitter, channels differ, but position 0 never moves.
    for (const char* name : {"default", "ultra", "heavy", "dry"}) {
        SpatapParam q(name);
        q.channels = 2;
        s.build(q);
        EXPECT_EQ(s.channels[0].taps[0].start, 0) << name;
        EXPECT_NE(delays(s, 0), delays(s, 1)) << name;
    }
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/spatap", [] { SpatapParam bad("defaults"); }), 1u);
}

TEST(Spatap, OrderingSeparatesEndpointsOnOneSample)
{
    SpatapParam p;
    p.sampleRate = 1000.0f;
    p.channelTimes = {0.01f}; // 10 samples per unit
    p.taps = {0.0f, 0.5f, 0.3f, 0.51f, 0.52f, 0.2f, 0.5f, 1.0f, -0.4f};
    Spatap s;
    s.build(p);
    // (0.51, 0.52) both round to 5; the end goes one sample past its start.
    EXPECT_EQ(delays(s, 0), (std::vector<std::pair<int, int>>{{0, 5}, {5, 6}, {5, 10}}));
}

TEST(Spatap, AllPassKeepsEnergy)
{
    for (const char* name : {"default", "heavy", "dry", "ultra"}) {
        SpatapParam p(name);
        p.channels = 2;
        Spatap s;
        s.build(p);
        s.clicks.disarm();
        const auto y = impulseResponse(s, 1u << 17);
        double energy = 0.0;
        for (float v : y) energy += double(v) * v;
        EXPECT_NEAR(energy, 1.0, 1e-3) << name;
    }
    // Mono input drives every channel; the output channel count must match.
    SpatapParam p("default");
    p.channels = 2;
    Spatap s;
    s.build(p);
    SamplesChunk in(1, 256), out(2, 256), wrong(3, 256);
    in.samples.fill(0.5f);
    s.process(in, out);
    EXPECT_NE(out.channel(1)[255], 0.0f);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/spatap", [&] { s.process(in, wrong); }), 1u);
}

TEST(Spatap, TakeOverContinuesIdenticalLinesOnly)
{
    SpatapParam p("default");
    p.channels = 2;
    Spatap old;
    old.build(p);
    SamplesChunk in(1, 64), out(2, 64);
    in.samples.fill(0.25f);
    old.process(in, out);
    Spatap same;
    same.build(p);
    same.takeStateFrom(old);
    EXPECT_FALSE(same.clicks[0].armed);
    EXPECT_EQ(same.channels[0].writePosition, old.channels[0].writePosition - 0u); // positions copied
    EXPECT_NE(same.channels[0].buffer.peak(), 0.0f);
    // Other delays: fresh silent lines, de-clicked.
    p.seed = 5;
    Spatap other;
    other.build(p);
    other.takeStateFrom(same);
    EXPECT_EQ(other.channels[0].buffer.peak(), 0.0f);
    EXPECT_TRUE(other.clicks[0].armed);
}

// A reset silences every line and keeps the taps: what rang before gives no
// output, and a new impulse rings as in a network reset the same way.
TEST(Spatap, ResetSilencesTheLinesAndKeepsTheTaps)
{
    SpatapParam p("ultra");
    p.channels = 2;
    p.channelTimes = {0.001f, 0.0013f};
    Spatap used;
    used.build(p);
    impulseResponse(used, 256); // its ring is still in the lines
    const auto taps = delays(used, 1);
    used.reset();
    EXPECT_EQ(delays(used, 1), taps);
    for (const Spatap::Channel& c : used.channels) EXPECT_EQ(c.buffer.peak(), 0.0f);
    SamplesChunk silence(1, 256), out(2, 256);
    silence.clear();
    ASSERT_TRUE(used.process(silence, out));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(out.channel(c)[i], 0.0f) << c << " " << i;
    Spatap again;
    again.build(p);
    impulseResponse(again, 256);
    again.reset();
    again.process(silence, out);
    const std::vector<float> rung = impulseResponse(used, 512), expected = impulseResponse(again, 512);
    EXPECT_EQ(rung, expected);
    EXPECT_NE(rung, std::vector<float>(512, 0.0f));
}
