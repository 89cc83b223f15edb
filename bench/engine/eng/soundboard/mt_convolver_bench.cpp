// Cost of the shared convolver on the audio thread, with the tail converted by
// a worker (the audio side's own CPU time per block, and the worker's share of
// the whole work), by the convolver's own woken worker, or on the audio thread
// itself; and the cost of building the
// cabinet from the ray model with its reverb optimizer.
#include "bas/cpu.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/soundboard/mt_convolver.h"
#include "eng/soundboard/poly_cabinet.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace kelm;

// CPU time of the calling thread: the machine may be shared, so wall time would
// count the time a thread waits for a processor.
int64_t threadNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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
ImpulseSet stereoSet(double seconds)
{
    const size_t length = size_t(seconds * 48000);
    ImpulseSet set;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::vector<float> h = noise(length, 10 + i, 48000.0 * seconds / 4);
        set.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
        set.addRoute(i / 2, i % 2, i, 0.5f);
    }
    return set;
}

// The soundboard's shape: one impulse per microphone, from that microphone's
// bus to its output channel.
ImpulseSet boardSet(uint32_t microphones, size_t length)
{
    ImpulseSet set;
    for (uint32_t i = 0; i < microphones; ++i) {
        const std::vector<float> h = noise(length, 20 + i, double(length) / 6);
        set.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
        set.addRoute(i, i, i, 1.0f);
    }
    return set;
}

struct Rig {
    RtUpdateContext context;
    FFTW_ConvBlockFactory factory;
    MTConvolver conv{&context, factory};
    SamplesChunk in, out;

    Rig(double seconds, uint32_t block, bool multiThreaded) : Rig(stereoSet(seconds), block, {256, 48000.0f, multiThreaded}) {}

    Rig(const ImpulseSet& set, uint32_t block, const MTConvolver::Config& config)
        : in(uint32_t(set.inputCount()), block), out(uint32_t(set.outputCount()), block)
    {
        context.beginUpdate();
        conv.beginUpdate(config);
        conv.setRoutes(kKey, block, 1, set);
        conv.commitUpdate();
        context.commitUpdate();
        const std::vector<float> x = noise(size_t(block) * in.channels, 3, 1e9);
        for (uint32_t c = 0; c < in.channels; ++c) std::copy_n(x.data() + size_t(c) * block, block, in.channel(c));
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
            const int64_t t0 = threadNs();
            if (rig.conv.runJobs()) workerNs.fetch_add(threadNs() - t0);
        }
    });
    int64_t audioNs = 0;
    for (auto _ : state) {
        while (rig.conv.tailBacklog(kKey) > 0) std::this_thread::yield();
        const int64_t t0 = threadNs();
        rig.block();
        const int64_t ns = threadNs() - t0;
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

// Args: microphones, impulse samples. The soundboard's routes as the string
// set plays them on one core: 64-frame blocks, the engine's block unit, the
// whole impulse on the audio thread (no workers). 6464 samples is the shipped
// boards' impulse at 48 kHz.
void BM_BoardRoutesOneCore(benchmark::State& state)
{
    constexpr uint32_t kBlock = 64;
    Rig rig(boardSet(uint32_t(state.range(0)), size_t(state.range(1))), kBlock, {1024, 48000.0f, false});
    for (auto _ : state) rig.block();
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BoardRoutesOneCore)->ArgsProduct({{2, 4}, {6464, 28800}})->Unit(benchmark::kMicrosecond);

// Args: impulse length in ms, block frames, paced. The convolver's own worker
// thread converts the tail, woken when a tail block is filled; paced, the audio
// thread sleeps out each block's real-time length (a worker late by then is waited
// for); unpaced, the worker is nearly always late and the audio thread waits or
// converts itself. The time is the audio thread's CPU time per block.
void BM_ConvolverTailWorkers(benchmark::State& state)
{
    const uint32_t block = uint32_t(state.range(1));
    const bool paced = state.range(2) != 0;
    Rig rig(double(state.range(0)) / 1000.0, block, true);
    rig.conv.startTailWorkers(1);
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * block / 48000.0));
    auto next = std::chrono::steady_clock::now();
    int64_t audioNs = 0;
    for (auto _ : state) {
        const int64_t t0 = threadNs();
        rig.block();
        const int64_t ns = threadNs() - t0;
        audioNs += ns;
        state.SetIterationTime(double(ns) * 1e-9);
        if (paced) {
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    rig.conv.stopTailWorkers();
    const MTConvolver::Stats st = rig.conv.stats();
    const double frames = double(state.iterations()) * block;
    state.counters["audio_ns_per_sample"] = double(audioNs) / frames;
    state.counters["worker_conversions"] = double(st.workerConversions);
    state.counters["audio_conversions"] = double(st.audioConversions);
    state.counters["waited"] = double(st.waitedTailBlocks);
    state.counters["skipped"] = double(st.skippedTailBlocks);
}
BENCHMARK(BM_ConvolverTailWorkers)
    ->ArgsProduct({{2000, 8000}, {64}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Building a grand's cabinet (one ray-model entry, three microphones, the
// direct delays of all 128 notes) with a fresh optimizer (a full search), and
// rebuilding it unchanged (the optimizer's cache).
PolyCabinet::Inputs grandCabinet()
{
    PolyCabinet::Inputs in;
    in.layered = true;
    PolyCabinet::Record r;
    CabinetRays::Geometry& g = r.geometry;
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
    r.allpassDelays = {0.0011f, 0.0017f};
    r.allpassGains = {0.5f, -0.4f};
    r.percentages = {-2.0f, -1.0f, 1.0f, 2.0f};
    r.costLimit = 1e30f;
    in.records = {r};
    for (int k = 0; k < 64; ++k) in.frequencies.push_back(60.0f * std::pow(1.09f, float(k)));
    in.layerWeightMean = 1.0f;
    return in;
}

void BM_CabinetBuild(benchmark::State& state)
{
    const PolyCabinet::Inputs in = grandCabinet();
    for (auto _ : state) {
        PolyCabinet cab;
        cab.build(in);
        benchmark::DoNotOptimize(cab.outputGains.data());
    }
}
BENCHMARK(BM_CabinetBuild)->Unit(benchmark::kMillisecond);

void BM_CabinetRebuildUnchanged(benchmark::State& state)
{
    const PolyCabinet::Inputs in = grandCabinet();
    PolyCabinet cab;
    cab.build(in);
    for (auto _ : state) {
        cab.build(in);
        benchmark::DoNotOptimize(cab.outputGains.data());
    }
}
BENCHMARK(BM_CabinetRebuildUnchanged)->Unit(benchmark::kMillisecond);

} // namespace
