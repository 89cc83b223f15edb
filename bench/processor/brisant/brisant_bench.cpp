// The piano processor's own cost per 64-sample engine block at 48 kHz with the
// effects chain bypassed, on the tests' stand-in engine (whose rendering of a
// silent keyboard costs next to nothing), and the time from a model request on
// the audio thread to the first block after the control worker loaded it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "processor/brisant/brisant.h"

#ifndef NORVAK_FAKE_ENGINE
#define NORVAK_FAKE_ENGINE "" // no engine: blocks without rendering
#endif

using Norvak::Processor::Brisant;

namespace {

struct Setup {
    std::unique_ptr<Brisant> p = std::make_unique<Brisant>(NORVAK_FAKE_ENGINE);
    std::vector<float> left = std::vector<float>(64), right = left;
    float* outputs[2] = {left.data(), right.data()};
    Norvak::Processor::ProcessData_V3 data;

    Setup()
    {
        p->Init(nullptr, false);
        float rate = 48000.0f;
        p->SetSampleRate(&rate);
        for (int bypass : {78, 83, 103, 109}) p->SetParam(bypass, 1.0f);
        data.mOutputs = outputs, data.mNumOutputs = 2, data.mNumSamples = 64;
        data.mTimeInfoV3.mSampleRate = rate;
    }
};

void BM_BrisantBlock(benchmark::State& state)
{
    Setup s;
    for (auto _ : state) {
        s.p->Process(s.data);
        benchmark::DoNotOptimize(s.left.data());
    }
}
BENCHMARK(BM_BrisantBlock)->Unit(benchmark::kMicrosecond);

void BM_ModelRequestToNewModel(benchmark::State& state)
{
    Setup s;
    int model = 0;
    for (auto _ : state) {
        model = (model + 1) % 20;
        const std::uint64_t done = s.p->loadsDone();
        s.p->SetParam(113, float(model) / 19.0f);
        while (s.p->loadsDone() == done) s.p->Process(s.data); // blocks at full speed until it lands
        s.p->Process(s.data);
    }
}
BENCHMARK(BM_ModelRequestToNewModel)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

} // namespace
