// Cost of the partitioned convolver per 64-sample block, and of the block kernels
// per sample in each implementation.
#include "bas/cpu.h"
#include "dsp/fft_conv.h"
#include "dsp/fft_conv_fftw.h"
#include "dsp/simd_kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace kelm;

// The engine's processor detection decides the kernels the convolver runs with.
const bool cpuDetected = (initCpu(), true);

// White noise under an exponential envelope that falls to 1/e after decaySamples. The seed is
// fixed, so runs see the same data. A decay of 1e12 leaves the level practically constant over the
// lengths used here.
std::vector<float> noise(size_t n, unsigned seed, double decaySamples)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(d(rng) * std::exp(-double(i) / decaySamples));
    return v;
}

// Args: impulse seconds at 48 kHz, channels (1: one route; 2: true stereo, four
// routes), second partition size (the third is 8 times it).
void BM_ConvolverBlock(benchmark::State& state)
{
    const size_t length = size_t(state.range(0)) * 48000;
    const uint32_t channels = uint32_t(state.range(1));
    const uint64_t second = uint64_t(state.range(2));
    FFTW_ConvBlockFactory factory;
    ImpulseSet set;
    // Each input-output pair gets its own impulse with its own seed, so two channels make four
    // different ones.
    for (uint32_t i = 0; i < channels * channels; ++i) {
        const std::vector<float> h = noise(length, 10 + i, 48000.0);
        set.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
    }
    // Matches the order in which the impulses were added: input 1 to output 0 with two channels
    // uses impulse 1 * 2 + 0 = 2.
    for (uint32_t in = 0; in < channels; ++in)
        for (uint32_t out = 0; out < channels; ++out) set.addRoute(in, out, in * channels + out, 0.5f);
    // With second = 512 the partition sizes are 64, 512 and 4096. The first equals the block
    // length processed below.
    set.plan.set(64, second, 8 * second);
    FftConvolver conv(factory);
    conv.configure(set);

    const uint32_t n = 64;
    const std::vector<float> signal = noise(48000, 3, 1e12);
    SamplesChunk in(channels, n), out(channels, n);
    size_t pos = 0;
    double worst = 0, total = 0;
    int64_t blocks = 0;
    // Per position in the largest level's cycle: the larger levels' work is
    // spread over the cycle, so the dearest position is the real worst case; its
    // median over cycles leaves out preemption by other processes.
    const size_t cycle = size_t(8 * second / n);
    // One list of times per block position: 8 * 512 / 64 = 64 positions for second = 512, and 128
    // for 1024.
    std::vector<std::vector<float>> perStep(cycle);
    for (auto _ : state) {
        for (uint32_t c = 0; c < channels; ++c) std::copy_n(signal.data() + pos, n, in.channel(c));
        // The modulus is 48000 - 64 = 47936, so a full block remains after each start position.
        // That is 749 blocks, after which the signal repeats from 0.
        pos = (pos + n) % (signal.size() - n);
        // Only process lies between the two clock readings; copying the input and storing the
        // times stay out of these counters, though not out of the benchmark's own time.
        const auto t0 = std::chrono::steady_clock::now();
        conv.process(in, out, false);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.samples.data);
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        worst = std::max(worst, us);
        total += us;
        perStep[size_t(blocks) % cycle].push_back(float(us));
        ++blocks;
    }
    double worstStep = 0;
    for (auto& v : perStep) {
        // A short run may end before every position has been reached, and an empty list has no
        // median.
        if (v.empty()) continue;
        // Puts only the middle element in its sorted place, which is enough for the median. With
        // an even count it is the upper of the two middle values.
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        worstStep = std::max(worstStep, double(v[v.size() / 2]));
    }
    state.counters["mean_us"] = total / double(blocks);
    state.counters["worst_step_us"] = worstStep;
    state.counters["worst_us"] = worst;
    // Share of real time: 64 samples at 48 kHz last about 1333 microseconds, so a mean of 13.3 is
    // about 1 percent.
    state.counters["budget_%"] = 100.0 * (total / double(blocks)) / (1e6 * 64.0 / 48000.0);
}
BENCHMARK(BM_ConvolverBlock)
    ->ArgNames({"seconds", "channels", "second"})
    ->Args({1, 1, 512})
    ->Args({5, 1, 512})
    ->Args({1, 1, 1024})
    ->Args({5, 1, 1024})
    ->Args({1, 2, 512})
    ->Args({5, 2, 1024})
    ->MinTime(2.0);

// Args: kernel, implementation (0 scalar, 1 SSE, 2 AVX); 1024 floats, in cache.
enum Kernel { kAdd,
    kAddScaled,
    kSetScaled,
    kScale,
    kEnergy,
    kPeak,
    kMaxDiff,
    kFlush,
    kComplexMac,
    kKernelCount };
// Indexed by Kernel, so the order must follow the enum. A new kernel goes before kKernelCount and
// needs a name here and a case in BM_Kernel; the registration below then picks it up.
const char* const kKernelNames[] = {"add", "addScaled", "setScaled", "scale", "energy",
    "peak", "maxAbsDifference", "flushDenormals", "complexMac"};

void BM_Kernel(benchmark::State& state)
{
    const Kernel kernel = Kernel(state.range(0));
    const SimdLevel level = SimdLevel(state.range(1));
    if (level == SimdLevel::Avx && !simdAvxEnabled()) {
        state.SkipWithError("no AVX on this processor");
        return;
    }
    const SimdKernels& k = simdKernels(level);
    // The real-valued kernels take their length in groups of four floats, here 256; complexMac
    // takes complex bins, here 512.
    const size_t n = 1024, blocks = n / 4;
    std::vector<float> av = noise(n, 1, 1e12), bv = noise(n, 2, 1e12);
    SimdVector a(av.data(), n), b(bv.data(), n), w(n);
    for (auto _ : state) {
        switch (kernel) {
        case kAdd: k.add(w.data, a.data, blocks); break;
        case kAddScaled: k.addScaled(w.data, a.data, 0.5f, blocks); break;
        case kSetScaled: k.setScaled(w.data, a.data, 0.5f, blocks); break;
        case kScale: k.scale(w.data, 0.999f, blocks); break;
        case kEnergy: benchmark::DoNotOptimize(k.energy(a.data, blocks)); break;
        case kPeak: benchmark::DoNotOptimize(k.peak(a.data, blocks)); break;
        case kMaxDiff: benchmark::DoNotOptimize(k.maxAbsDifference(a.data, b.data, blocks)); break;
        case kFlush: k.flushDenormals(w.data, blocks); break;
        case kComplexMac: k.complexMac(w.data, a.data, b.data, 0.5f, n / 2); break;
        default: break;
        }
        // Makes the compiler treat the results in w as observed, so the writes are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kKernelNames[kernel]) + (level == SimdLevel::Scalar ? "/scalar" : level == SimdLevel::Sse ? "/sse"
                                                                                                                         : "/avx"));
    // complexMac: per complex bin (n / 2 of them).
    const double per = kernel == kComplexMac ? double(n / 2) : double(n);
    // The rate is multiplied by the iterations and inverted, giving seconds per item: 1000
    // iterations over 1024 samples in 1 ms show as about 0.98 ns.
    state.counters["per_sample"] =
        benchmark::Counter(per, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Kernel)->ArgsProduct({benchmark::CreateDenseRange(0, kKernelCount - 1, 1), {0, 1, 2}});

} // namespace
