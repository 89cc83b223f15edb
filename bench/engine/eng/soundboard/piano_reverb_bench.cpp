// Cost of the piano reverbs per 256-frame block at 48 kHz: the cabinet reverb of
// one microphone over four channels (five combs each, three all-passes) and the
// harp reverb (two lines of eight combs, FIR and four all-passes).
#include "eng/soundboard/piano_reverb.h"

#include "tests/support/HandOverRig.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace kelm;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 256;

// A fixed seed gives the same samples in every run, so timings stay comparable. The channels are
// filled one after another from one generator and therefore differ.
void fillNoise(SamplesChunk& c, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
        for (uint32_t n = 0; n < c.frames; ++n) c.channel(ch)[n] = d(rng);
}

// The design is published and taken up once before the timed loop, which then holds only the
// clearing of the output and the process call. The reverb object lives across iterations, so its
// state carries on from block to block.
void BM_CabinetReverbBlock(benchmark::State& state)
{
    testsupport::HandOverRig rig;
    CabinetReverb reverb(&rig.context);
    CabinetDesign d;
    d.rate = kRate;
    d.blockSize = kBlock;
    d.channelCount = 4;
    d.cabinetOn = true;
    for (uint32_t ch = 0; ch < 4; ++ch) {
        CabinetRow row;
        for (int i = 0; i < 5; ++i) {
            // Channel 0 gets 2.1, 3.4, 4.7, 6.0 and 7.3 ms, and channel 3 the same plus 0.6 ms. A
            // block lasts 5.33 ms, so the first three combs of each channel are shorter than one
            // block.
            row.combDelays.push_back(0.0021f + 0.0013f * float(i) + 0.0002f * float(ch));
            row.combFeedbacks.push_back(0.6f);
            // Even combs get -0.3 and odd ones 0.3, so the five gains sum to -0.3.
            row.combOutputGains.push_back(i % 2 ? 0.3f : -0.3f);
        }
        d.rows.push_back(row);
    }
    d.allPassDelays = {0.0031f, 0.0017f, 0.0007f};
    d.allPassGains = {0.6f, 0.6f, 0.5f};
    rig.publish([&] { reverb.update(d); });
    rig.block([&] { reverb.beginBlock(); }, [] {});
    SamplesChunk in(1, kBlock), out(4, kBlock);
    fillNoise(in, 1);
    // One gain for each of the four output channels.
    const std::vector<float> gains(4, 0.5f);
    for (auto _ : state) {
        out.clear();
        reverb.process(out, in, gains);
        benchmark::DoNotOptimize(out.samples.data);
    }
}
BENCHMARK(BM_CabinetReverbBlock)->Unit(benchmark::kMicrosecond);

void BM_HarpReverbBlock(benchmark::State& state)
{
    testsupport::HandOverRig rig;
    HarpReverb reverb(&rig.context);
    HarpDesign d;
    d.rate = kRate;
    d.blockSize = kBlock;
    d.channelCount = 2;
    d.decayTime = 2.0f;
    d.preDelayBase = 0.002f;
    for (int line = 0; line < 2; ++line)
        for (int i = 0; i < 8; ++i) d.combDelays[size_t(line)].push_back(0.025f + 0.0029f * float(i) + 0.0007f * float(line));
    d.firLength = 32;
    d.firCutoff = 7000.0f;
    d.allPassDelays = {0.0051f, 0.0034f, 0.0017f, 0.0008f};
    d.allPassGains = {0.7f, 0.7f, 0.6f, 0.6f};
    rig.publish([&] { reverb.update(d); });
    rig.block([&] { reverb.beginBlock(); }, [] {});
    SamplesChunk in(1, kBlock), out(2, kBlock);
    fillNoise(in, 2);
    for (auto _ : state) {
        out.clear();
        reverb.process(out, in, 0.8f, 0.9f);
        benchmark::DoNotOptimize(out.samples.data);
    }
}
BENCHMARK(BM_HarpReverbBlock)->Unit(benchmark::kMicrosecond);

} // namespace
