// Cost of making reverb impulse sets: synthesising a four-channel set of about
// 3 s, and the entry of a 5 s stereo impulse file (read, resampled from 44.1 to
// 48 kHz, measured and normalised).
#include "rev/reverb_impulse_manager.h"
#include "rev/reverb_impulse_synth.h"

#include "tests/support/WavFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

using namespace kelm;

void BM_SynthesiseFourChannels3s(benchmark::State& state)
{
    ReverbSynthRequest r;
    ImpulseSynthParams& p = r.params;
    p.value3 = 48000.0f; // rate
    p.value1 = 2.0f; // reference duration
    p.value2 = 20.0f; // reference dimension
    // 0 dB at 0 s to -60 dB at 2 s: frames until -85 dB, about 2.9 s.
    p.profileSets.resize(2);
    for (ProfilData& ch : p.profileSets) {
        ch.push_back({0.0f, InterpolatedData(0.0f, 0.0f, 4000.0f, -3.0f, 24000.0f, -12.0f)});
        ch.push_back({2.0f, InterpolatedData(0.0f, -55.0f, 4000.0f, -60.0f, 24000.0f, -75.0f)});
    }
    r.channels = 4;
    r.dimension = 20.0f;
    r.duration = 2.0f;
    for (auto _ : state) {
        std::vector<SimdVector> out;
        std::string fault;
        ReverbImpulseSynth::synthesize(r, out, fault);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SynthesiseFourChannels3s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StereoFile5sEntry(benchmark::State& state)
{
    const std::string dir = NORVAK_BINARY_DIR "/bench-tmp";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/stereo-5s.wav";
    {
        const uint32_t rate = 44100, frames = 5 * rate;
        std::vector<int16_t> s(2 * frames);
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> d(-8000, 8000);
        for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(d(rng) * std::exp(-double(i / 2) / rate));
        testsupport::writeWav16(path, rate, 2, s);
    }
    ReverbImpulseRequest r;
    r.params.kind = 4;
    r.params.entries.resize(1);
    r.params.entries[0].values = {0.0f, 20.0f, 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    r.engineRate = 48000.0f;
    r.channelCount = 2;
    r.filePath = path;
    float mix = 0.0f;
    for (auto _ : state) {
        ReverbImpulseManager m; // a fresh cache: every round computes
        r.params.entries[0].values[0] = mix++;
        m.update(r);
        benchmark::DoNotOptimize(m.currentSet());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_StereoFile5sEntry)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
