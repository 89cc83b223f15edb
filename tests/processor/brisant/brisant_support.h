// Test support for the piano processor: the stand-in engine's recorded state and
// a processor on it, with the effects chain bypassed, driven in engine blocks.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "norvak/processor/ProcessData.h"
#include "processor/brisant/brisant.h"
#include "tests/processor/fixture/fake_engine.h"

namespace brisant_test {

// The stand-in engine, loaded once more by the test to reach its state (the
// processor's own load shares the one copy); every count starts at zero.
struct FakeEngine {
    void* handle = nullptr;
    FakeEngineState* state = nullptr;

    explicit FakeEngine(const char* path = NORVAK_FAKE_ENGINE)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        state = reinterpret_cast<FakeEngineStateFunction>(dlsym(handle, "fake_engine_state"))();
        for (auto& c : state->calls) c = 0;
        for (auto& p : state->params) p = 0.0f;
        state->rate = 0, state->references = 0;
        state->refuseStart = false, state->refuseInstance = false, state->logOnRender = false;
        state->refuseParams = false;
        state->takeAnswer = 0;
        state->holdChunks = false, state->chunkParam = 0, state->chunkValue = 0.0f;
    }
    ~FakeEngine()
    {
        if (handle) dlclose(handle);
    }
    int calls(char op) const { return state->calls[int(op)].load(); }
};

// A three-byte MIDI message at a sample offset of the next block.
inline void sendMidi(Norvak::Processor::Brisant& p, int status, int note, int velocity, int offset)
{
    Norvak::Processor::MIDIPacket m;
    m.mMessage = std::uint32_t(status | (note << 8) | (velocity << 16));
    m.mSampleOffset = offset;
    m.mSize = 3;
    p.ProcessMidiEvent(&m);
}

// Waits (off the audio thread) until the control worker made the recorded loads.
inline bool waitForLoads(Norvak::Processor::Brisant& p, std::uint64_t done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (p.loadsDone() < done || p.loadPending()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Rig {
    FakeEngine fake;
    std::unique_ptr<Norvak::Processor::Brisant> p;
    float rate;
    int n;
    std::vector<float> left = std::vector<float>(4096), right = left;
    float* outputs[2] = {left.data(), right.data()};
    Norvak::Processor::ProcessData_V3 data;

    // `make`: a processor of a derived class on the stand-in engine.
    explicit Rig(float sampleRate, bool effects = false,
        const std::function<std::unique_ptr<Norvak::Processor::Brisant>()>& make = {})
        : rate(sampleRate)
    {
        fake.state->params[25] = 1.0f; // forte hardness
        fake.state->params[23] = 0.4f;
        fake.state->params[24] = 0.6f;
        p = make ? make() : std::make_unique<Norvak::Processor::Brisant>(NORVAK_FAKE_ENGINE);
        p->Init(nullptr, false);
        p->SetSampleRate(&rate);
        for (int bypass : {78, 83, 103, 109}) p->SetParam(bypass, effects ? 0.0f : 1.0f);
        n = p->GetBlockSize(rate);
        data.mOutputs = outputs;
        data.mNumOutputs = 2;
        data.mTimeInfoV3.mSampleRate = rate;
    }

    void block(bool offline = false)
    {
        data.mNumSamples = std::uint32_t(n);
        data.mTimeInfoV3.mOffline = offline ? 1 : 0;
        p->Process(data);
    }
    void blocks(int count)
    {
        for (int b = 0; b < count; ++b) block();
    }
    void midi(int status, int note, int velocity, int offset) { sendMidi(*p, status, note, velocity, offset); }
    float get(int index)
    {
        float v = -1.0f;
        p->GetParam(std::uint32_t(index), &v);
        return v;
    }
    // Waits (off the audio thread) until the control worker made the recorded loads.
    bool waitForLoads(std::uint64_t done) { return brisant_test::waitForLoads(*p, done); }
};

} // namespace brisant_test
