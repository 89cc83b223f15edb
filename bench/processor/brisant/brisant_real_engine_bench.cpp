// The piano processor over the engine library the build makes, with the
// built-in banks and models, effects chain bypassed, at 48 kHz: the cost of a
// 64-sample block with the keyboard silent and with 16 or 64 notes held (the
// rt_factor counter is seconds of audio per second of work), and the time from a
// model request on the audio thread to the first block on the new model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "processor/brisant/brisant.h"

using Norvak::Processor::Brisant;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;

struct RealSetup {
    std::unique_ptr<Brisant> p;
    bool ready = false;
    std::vector<float> left = std::vector<float>(kBlock), right = left;
    float* outputs[2] = {left.data(), right.data()};
    Norvak::Processor::ProcessData_V3 data;

    RealSetup()
    {
        const std::string brisant = NORVAK_BRISANT_LIBRARY;
        p = std::make_unique<Brisant>(brisant.substr(0, brisant.rfind('/')) + "/x86_64-linux/kaldera64.so");
        ready = p->Init(nullptr, false);
        float rate = kRate;
        p->SetSampleRate(&rate);
        for (int bypass : {78, 83, 103, 109}) p->SetParam(bypass, 1.0f);
        data.mOutputs = outputs, data.mNumOutputs = 2, data.mNumSamples = kBlock;
        data.mTimeInfoV3.mSampleRate = kRate;
    }
    // Returns the peak of the last blocks, so a run can tell a sounding engine.
    float hold(int notes)
    {
        p->SetParam(0, 1.0f); // sustain pedal down, so the notes keep sounding
        for (int k = 0; k < notes; ++k) {
            Norvak::Processor::MIDIPacket m;
            m.mMessage = std::uint32_t(0x90 | ((24 + k) << 8) | (90 << 16));
            m.mSize = 3;
            p->ProcessMidiEvent(&m);
        }
        float peak = 0.0f;
        for (int b = 0; b < 20; ++b) {
            p->Process(data);
            for (float v : left) peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }
};

void BM_BrisantRealBlock(benchmark::State& state)
{
    RealSetup s;
    if (!s.ready) {
        state.SkipWithError("the engine gives no instance for the built-in banks");
        return;
    }
    if (s.hold(int(state.range(0))) == 0.0f && state.range(0) > 0) {
        state.SkipWithError("the held notes do not sound");
        return;
    }
    for (auto _ : state) {
        s.p->Process(s.data);
        benchmark::DoNotOptimize(s.left.data());
    }
    state.counters["rt_factor"] = benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BrisantRealBlock)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_BrisantRealModelRequest(benchmark::State& state)
{
    RealSetup s;
    if (!s.ready) {
        state.SkipWithError("the engine gives no instance for the built-in banks");
        return;
    }
    int model = 0;
    for (auto _ : state) {
        model = (model + 1) % 20;
        const std::uint64_t done = s.p->loadsDone();
        s.p->SetParam(113, float(model) / 19.0f);
        while (s.p->loadsDone() == done) s.p->Process(s.data);
        s.p->Process(s.data);
    }
}
BENCHMARK(BM_BrisantRealModelRequest)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
