// Cost of the room reverb's algorithmic network per 256-frame block at 48 kHz,
// for two and four channels (eight early taps, eight combs, FIR and four
// all-passes per channel).
#include "rev/room_reverb.h"

#include "tests/support/HandOverRig.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace kelm;

constexpr float kRate = 48000.0f;
constexpr uint32_t kBlock = 256;

void BM_RoomNetworkBlock(benchmark::State& state)
{
    // The channel count comes from the benchmark argument and sizes the gain lists and the block
    // alike, so these must stay in step.
    const uint32_t channels = uint32_t(state.range(0));
    RoomReverbSettings s;
    s.params.kind = 3;
    RoomParams& r = s.params.room;
    r.values = {0.5f, 0.3f, 0.0f, 0.5f};
    // Two rows of eight early taps stand beside a single row of eight combs, also when four
    // channels run.
    r.lists1 = {{0.05f, 0.12f, 0.2f, 0.33f, 0.41f, 0.57f, 0.76f, 0.93f}, {0.07f, 0.15f, 0.24f, 0.3f, 0.46f, 0.6f, 0.8f, 1.0f}};
    r.lists2 = {{0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0253f, 0.0269f, 0.029f, 0.0307f}};
    r.count = 32;
    r.value = 9000.0f;
    r.list1 = {0.0051f, 0.0034f, 0.0017f, 0.0008f};
    r.list2 = {0.7f, 0.7f, 0.6f, 0.6f};
    // The resize has to come before the two writes below, which index entry 0.
    s.params.entries.resize(1);
    s.params.entries[0].values[1] = 25.0f;
    s.params.entries[0].values[3] = 2.0f;
    s.enabled = true;
    s.blockSize = kBlock;
    s.channelCount = channels;
    s.wetGains.assign(channels, 0.5f);
    s.dryGains.assign(channels, 0.8f);

    testsupport::HandOverRig rig;
    RoomReverb reverb(&rig.context, nullptr);
    // Settings are handed over and adopted once, outside the timed loop.
    rig.publish([&] { reverb.update(s, kRate); });
    rig.block([&] { reverb.beginBlock(); }, [] {});
    SamplesChunk block(channels, kBlock);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (auto _ : state) {
        // The block is both input and output of process, so it is refilled each round; otherwise
        // the reverb would be fed its own output. The pause keeps the noise generation out of the
        // measured time.
        state.PauseTiming();
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t n = 0; n < kBlock; ++n) block.channel(c)[n] = d(rng);
        state.ResumeTiming();
        reverb.process(block);
        benchmark::DoNotOptimize(block.samples.data);
    }
}
BENCHMARK(BM_RoomNetworkBlock)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
