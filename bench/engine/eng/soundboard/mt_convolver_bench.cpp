// Cost of the shared convolver on the audio thread, with the tail converted by
// a worker (the audio side's own time, timed per block, and the worker's share
// of the whole work) or on the audio thread itself; and the cost of the cabinet
// ray model with its reverb optimizer.
#include "bas/cpu.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/soundboard/cabinet_rays.h"
#include "eng/soundboard/mt_convolver.h"
#include "eng/soundboard/reverb_optimizer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace kelm;
using Clock = std::chrono::steady_clock;

const bool cpuDetected = (initCpu(), true);
constexpr MTConvolver::Key kKey{0x4341424E, 666};

std::vector<float> noise(size_t n, unsigned seed, double decaySamples)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(d(rng) * std::exp(-double(i) / decaySamples));
    return v;
}

// Stereo in, stereo out (four routes), blockUnit 256 as the cabinet uses it.
struct Rig {
    RtUpdateContext context;
    FFTW_ConvBlockFactory factory;
    MTConvolver conv{&context, factory};
    SamplesChunk in, out;

    Rig(double seconds, uint32_t block, bool multiThreaded) : in(2, block), out(2, block)
    {
        const size_t length = size_t(seconds * 48000);
        ImpulseSet set;
        for (uint32_t i = 0; i < 4; ++i) {
            const std::vector<float> h = noise(length, 10 + i, 48000.0 * seconds / 4);
            set.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
            set.addRoute(i / 2, i % 2, i, 0.5f);
        }
        context.beginUpdate();
        conv.beginUpdate({256, 48000.0f, multiThreaded});
        conv.setRoutes(kKey, block, 1, set);
        conv.commitUpdate();
        context.commitUpdate();
        const std::vector<float> x = noise(block * 2, 3, 1e9);
        for (uint32_t c = 0; c < 2; ++c) std::copy_n(x.data() + c * block, block, in.channel(c));
    }

    void block()
    {
        context.setAudioThread();
        if (context.fetchUpdate()) conv.beginBlock();
        context.releaseUpdate();
        conv.process(kKey, in, out, false);
        context.clearAudioThread();
    }
};

// Args: impulse length in ms, block frames. A worker converts the tail; each
// block waits (untimed) until the worker is done, as it would in real time.
void BM_ConvolverWithWorker(benchmark::State& state)
{
    const uint32_t block = uint32_t(state.range(1));
    Rig rig(double(state.range(0)) / 1000.0, block, true);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> workerNs{0};
    std::thread worker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const auto t0 = Clock::now();
            if (rig.conv.runJobs())
                workerNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        }
    });
    int64_t audioNs = 0;
    for (auto _ : state) {
        while (rig.conv.tailBacklog(kKey) > 0) std::this_thread::yield();
        const auto t0 = Clock::now();
        rig.block();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        audioNs += ns;
        state.SetIterationTime(double(ns) * 1e-9);
    }
    stop.store(true);
    worker.join();
    const double frames = double(state.iterations()) * block;
    state.counters["audio_ns_per_sample"] = double(audioNs) / frames;
    state.counters["worker_ns_per_sample"] = double(workerNs.load()) / frames;
    state.counters["worker_share"] = double(workerNs.load()) / double(audioNs + workerNs.load());
    state.counters["skipped"] = double(rig.conv.stats().skippedTailBlocks);
}
BENCHMARK(BM_ConvolverWithWorker)
    ->ArgsProduct({{500, 2000, 8000}, {64, 256}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same with no worker: the audio thread converts every tail block itself.
void BM_ConvolverAudioOnly(benchmark::State& state)
{
    const uint32_t block = uint32_t(state.range(1));
    Rig rig(double(state.range(0)) / 1000.0, block, true);
    for (auto _ : state) rig.block();
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * block,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvolverAudioOnly)->ArgsProduct({{500, 2000, 8000}, {64, 256}})->Unit(benchmark::kMicrosecond);

// The ray model of a grand's case for three microphones (the 88 keys' direct
// delays included), then the optimizer's search over the rays.
void BM_CabinetRaysAndOptimizer(benchmark::State& state)
{
    CabinetRays::Geometry g;
    g.width = 1.5f;
    g.length = 2.7f;
    g.boardHeight = 0.7f;
    g.hammerLine = 0.2f;
    g.lidAngle = 0.7f;
    g.referencePoint = {0.75f, 1.3f, 0.7f};
    g.keys = {21.0f, 108.0f};
    g.gridColumns = 4;
    g.gridMask.assign(12, 1.0f);
    g.feedback = {0.3f, 0.3f, 0.2f};
    g.microphones = {{0.4f, -0.5f, 1.5f}, {1.1f, -0.5f, 1.5f}, {0.75f, 3.5f, 1.2f}};
    g.microphoneKinds = {0, 1, 2};
    for (auto _ : state) {
        CabinetRays rays;
        rays.compute(g);
        ReverbOptimizer::Input in;
        in.sampleRate = 48000.0f;
        for (size_t m = 0; m < 3; ++m) {
            const auto& r = rays.results()[m];
            in.lines.push_back({r.delays, r.feedbacks, r.gains, r.earliestDelay, uint32_t(m)});
        }
        in.allpassDelays = {0.0011f, 0.0017f};
        in.allpassGains = {0.5f, -0.4f};
        in.percentages = {-2.0f, -1.0f, 1.0f, 2.0f};
        in.costLimit = 1e30f;
        for (int k = 0; k < 64; ++k) in.frequencies.push_back(60.0f * std::pow(1.09f, float(k)));
        ReverbOptimizer opt;
        opt.optimise(in);
        benchmark::DoNotOptimize(in.lines[0].delays.data());
    }
}
BENCHMARK(BM_CabinetRaysAndOptimizer)->Unit(benchmark::kMillisecond);

} // namespace
