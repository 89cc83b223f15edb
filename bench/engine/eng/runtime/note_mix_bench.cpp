// Nanoseconds per block of a note's final mix added to its row's buses: the
// direct bus, the microphone send and 0 to 4 string sends (the argument), in
// 64-frame blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "eng/runtime/note_voice.h"

namespace {

constexpr uint32_t kFrames = 64;

void BM_NoteMixToBuses(benchmark::State& state)
{
    const auto sends = uint32_t(state.range(0));
    std::vector<float> s(kFrames), k(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        s[i] = 0.25f * float(i % 7) - 0.5f;
        k[i] = 0.01f * float(i % 5);
    }
    std::vector<std::vector<float>> buses(6, std::vector<float>(kFrames, 0.0f));
    kelm::NoteBusTargets t;
    t.direct = buses[0].data();
    t.microphone = buses[1].data();
    t.sendCount = sends;
    for (uint32_t j = 0; j < sends; ++j) {
        t.sends[j] = buses[2 + j].data();
        t.gains[j] = 1e-3f * float(j + 1);
    }
    const float curve[2] = {0.0f, 0.0f};
    for (auto _ : state) {
        kelm::mixNoteToBuses(s.data(), k.data(), 0.3f, 0.6f, curve, t, kFrames);
        benchmark::ClobberMemory();
    }
    for (auto& b : buses) benchmark::DoNotOptimize(b.data());
}

BENCHMARK(BM_NoteMixToBuses)->DenseRange(0, 4, 1);

} // namespace
