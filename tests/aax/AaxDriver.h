// The AAX host as the wrapper's tests play it: an instance's parameters object made
// and initialised as a host does (controller, packet sink, private-data field), its
// algorithm context with MIDI input and output nodes, a transport, a stereo input and
// 32 output channels, and a process call through the process procedure. Timers made
// by loaders are ticked by the test (ManualTimers).
#pragma once

#include "Description.h"
#include "FennickParameters.h"
#include "Timer.h"

#include <dlfcn.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fennick_test {

using namespace Fennick;

// Installs a timer factory whose timers only tick when the test says so.
class ManualTimers {
public:
    ManualTimers() { SetTimerFactory(timers_.Factory()); }
    ~ManualTimers() { SetTimerFactory({}); }
    void Tick() { timers_.Tick(); }
    size_t Count() const { return timers_.Count(); }

private:
    TickedTimers timers_;
};

class Controller : public IController {
public:
    explicit Controller(float rate, bool offline) : rate_(rate), offline_(offline) {}
    Result SampleRate(float& rate) const override
    {
        rate = rate_;
        return kSuccess;
    }
    bool IsOffline() const override { return offline_; }

private:
    float rate_;
    bool offline_;
};

class Transport : public ITransport {
public:
    double CurrentTempo() const override { return tempo; }
    void CurrentMeter(int32_t& n, int32_t& d) const override
    {
        n = numerator;
        d = denominator;
    }
    bool IsPlaying() const override { return playing; }
    int64_t CurrentTickPosition() const override { return ticks; }
    int64_t CurrentNativeSampleLocation() const override { return samples; }
    double tempo = 120.0;
    int32_t numerator = 4, denominator = 4;
    bool playing = false;
    int64_t ticks = 0, samples = 0;
};

class MidiNode : public IMidiNode {
public:
    MidiNode()
    {
        packets.reserve(4096);
        posted.reserve(4096);
    }
    MidiStream* NodeBuffer() override
    {
        stream.bufferSize = static_cast<uint32_t>(packets.size());
        stream.buffer = packets.data();
        return &stream;
    }
    ITransport* Transport() override { return transport; }
    Result PostPacket(const MidiPacket& p) override
    {
        if (posted.size() < posted.capacity())
            posted.push_back(p);
        return kSuccess;
    }
    void Add(uint8_t status, uint8_t d1, uint8_t d2, uint32_t at, bool immediate = false, uint32_t length = 3)
    {
        MidiPacket p;
        p.timestamp = at;
        p.length = length;
        p.data[0] = status;
        p.data[1] = d1;
        p.data[2] = d2;
        p.isImmediate = immediate;
        packets.push_back(p);
    }
    std::vector<MidiPacket> packets, posted;
    MidiStream stream;
    ITransport* transport = nullptr;
};

// An exported symbol of a module the process has already loaded; null when the
// module is not loaded or has no such symbol.
template <class F>
F LoadedSymbol(const std::string& modulePath, const char* name)
{
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* symbol = ::dlsym(handle, name);
    ::dlclose(handle);
    return reinterpret_cast<F>(symbol);
}

// One instance of the wrapper in the driver's host.
class Instance : public IPacketSink {
public:
    static constexpr int32_t kMaxBlock = 16384;

    explicit Instance(const Fennick_Parameters::Options& options, float rate = 48000.0f, bool withController = true,
        bool offline = false)
        : controller_(rate, offline), rate_(rate)
    {
        parameters = std::make_unique<Fennick_Parameters>(options);
        parameters->ResetFieldData(kFieldPrivateData, &privateBlock, sizeof privateBlock);
        parameters->Initialize(withController ? &controller_ : nullptr, this);
        for (auto& b : in)
            b.assign(kMaxBlock, 0.0f);
        for (auto& b : out)
            b.assign(kMaxBlock, 0.0f);
        for (size_t i = 0; i < in.size(); ++i)
            inputs[i] = in[i].data();
        for (size_t i = 0; i < out.size(); ++i)
            outputs[i] = out[i].data();
        transportNode.transport = &transport;
        context.bypass = &bypass;
        context.sampleRate = &rate_;
        context.midiInput = &midiIn;
        context.midiOutput = &midiOut;
        context.transport = &transportNode;
        context.inputs = inputs.data();
        context.outputs = outputs.data();
        context.bufferLength = &length;
        context.privateData = &privateBlock;
    }
    void Post(int32_t field, int32_t value) override
    {
        if (field == kFieldBypass)
            bypass = value;
    }
    // One block of n samples through the process procedure; the input MIDI is consumed.
    void Render(int32_t n)
    {
        length = n;
        AlgorithmContext* one = &context;
        Fennick_AlgorithmProcessProc(&one, &one + 1);
        midiIn.packets.clear();
    }
    IFakeHost* Host() const { return parameters->FakeHost(); }

    std::unique_ptr<Fennick_Parameters> parameters;
    void* privateBlock = nullptr;
    Controller controller_;
    float rate_;
    int32_t bypass = 0;
    int32_t length = 0;
    Transport transport;
    MidiNode midiIn, midiOut, transportNode;
    std::array<std::vector<float>, 2> in;
    std::array<std::vector<float>, 32> out;
    std::array<float*, 2> inputs{};
    std::array<float*, 32> outputs{};
    AlgorithmContext context{};
};

} // namespace fennick_test
