// Cost per base-rate sample of the four-times oversampler's round trip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/oversampler.h"

using namespace kelm;

namespace {

// Sends a sine block up to four times its rate and back down through one OversamplerX4, and
// reports the time of both passes divided by the base-rate frames.
void BM_OversamplerRoundTrip(benchmark::State& st)
{
    const uint32_t frames = uint32_t(st.range(0));
    OversamplerX4 os;
    os.setup(1);
    // For 64 frames up holds 256 floats, while both calls still pass 64, the base-rate count.
    std::vector<float> in(frames), up(4 * frames), out(frames);
    for (uint32_t n = 0; n < frames; ++n) in[n] = std::sin(0.05f * float(n));
    for (auto _ : st) {
        os.process(in.data(), up.data(), frames, false);
        os.process(up.data(), out.data(), frames, true);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["per_sample"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_OversamplerRoundTrip)->Arg(64)->Arg(256);
