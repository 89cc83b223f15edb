// The string set's banks and key groups: nanoseconds per resonator-sample of a
// bank (four and eight lanes) for 1,000, 4,000 and 10,000 resonators over
// 256-frame blocks, and the microseconds one key's group takes per block
// (processKey) with a key of three strings and 16 partials under the pedal, and
// a block of every key of a 61-key keyboard driven, key by key or all together
// (processKeys), in 64-frame blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../../../../tests/engine/eng/piano/string_set_fixture.h"
#include "dsp/simd_kernels.h"
#include "eng/piano/harp.h"

namespace {

constexpr uint32_t kBlock = 256;

void BM_HarpBank(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const uint32_t count = uint32_t(state.range(1));
    if (lanes == 8 && !kelm::simdAvxEnabled()) {
        state.SkipWithError("no AVX");
        return;
    }
    kelm::HarpImpl_SIMD bank(lanes);
    bank.setCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double w = 2 * M_PI * (30.0 + 1.7 * i) / 48000.0, r = 0.9999;
        bank.setResonator(i, float(1e-3 * std::sin(w)), float(-2 * r * std::cos(w)), float(r * r));
    }
    std::vector<float> in(kBlock), out(kBlock, 0.0f);
    for (uint32_t n = 0; n < kBlock; ++n) in[n] = float(std::sin(0.3 * n));
    for (auto _ : state) {
        bank.process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double resonatorSamples = double(state.iterations()) * count * kBlock;
    state.counters["ns_per_resonator_sample"] =
        benchmark::Counter(resonatorSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HarpBank)->ArgsProduct({{4, 8}, {1000, 4000, 10000}})->ArgNames({"lanes", "resonators"});

// A 61-key string set adopted on the calling thread, which stays the audio
// thread until the fixture goes.
struct KeyboardHarp {
    KeyboardHarp()
    {
        kelm::DuplexSettings s = kelm_test::duplexSettings(48000.0f);
        kelm_test::Keys k;
        kelm_test::addKeyboard(k, 28, 88);
        kelm::computeDuplex(s, k.keys, model);
        context.beginUpdate();
        harp.setModel(model, model.noteResonators.size());
        context.commitUpdate();
        context.setAudioThread();
        if (context.fetchUpdate()) harp.adoptPayload();
        context.releaseUpdate();
        harp.setFloor(1.0f);
    }
    ~KeyboardHarp() { context.clearAudioThread(); }

    kelm::DuplexModel model;
    kelm::RtUpdateContext context;
    kelm::Harp harp{&context};
};

void BM_HarpProcessKey(benchmark::State& state)
{
    KeyboardHarp h;
    kelm::Harp& harp = h.harp;
    const uint32_t key = 48 - 28;
    std::vector<float> in(kBlock), out(kBlock, 0.0f);
    for (uint32_t n = 0; n < kBlock; ++n) in[n] = float(std::sin(0.05 * n));
    for (auto _ : state) {
        harp.processKey(key, in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["entries"] = double(harp.current()->keys[key].entries.size());
}
BENCHMARK(BM_HarpProcessKey)->Unit(benchmark::kMicrosecond);

void BM_HarpKeys(benchmark::State& state)
{
    const bool together = state.range(0) != 0;
    constexpr uint32_t kFrames = 64;
    KeyboardHarp h;
    kelm::Harp& harp = h.harp;
    const uint32_t keys = uint32_t(h.model.noteResonators.size());
    std::vector<float> in(kFrames), out(size_t(keys) * kFrames, 0.0f);
    for (uint32_t n = 0; n < kFrames; ++n) in[n] = float(std::sin(0.05 * n));
    std::vector<kelm::Harp::KeyJob> jobs(keys);
    size_t entries = 0;
    for (uint32_t key = 0; key < keys; ++key) {
        jobs[key].key = key;
        jobs[key].input = in.data();
        jobs[key].output = out.data() + size_t(key) * kFrames;
        entries += harp.current()->keys[key].entries.size();
    }
    for (auto _ : state) {
        if (together) {
            harp.processKeys(jobs.data(), jobs.size(), kFrames);
        } else {
            for (const kelm::Harp::KeyJob& j : jobs) harp.processKey(j.key, j.input, j.output, kFrames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["keys"] = double(keys);
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_HarpKeys)->Arg(0)->Arg(1)->ArgName("together")->Unit(benchmark::kMicrosecond);

} // namespace
