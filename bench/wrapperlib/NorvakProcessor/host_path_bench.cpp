// Per-block cost of the processor host path: the exchange's set-up and tear-down of
// one slot's block with many parameter points and events, the rebufferizer's cutting
// of host blocks into engine blocks, and the whole slot path (set-up, handler,
// rebufferizer, tear-down) at 64 frames. The processor is an in-process stand-in
// that copies its inputs, so the figures are the host's overhead.
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/Rebufferizer.h"
#include "StandInProcessor.h"
#include "tests/wrapperlib/NorvakProcessor/HostChannels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;

namespace {

class Copier final : public bench_host::StandInProcessor {
public:
    Copier()
        : StandInProcessor({0, 2, 2, 0, 64, 2})
    {
    }
    bool SetParam(uint32_t, float v) override
    {
        last_ = v;
        return true;
    }
    using StandInProcessor::Process;
    bool Process(const ProcessData_V3& block) override
    {
        for (uint32_t c = 0; c < block.mNumOutputs; ++c) {
            if (block.mInputs)
                std::memcpy(block.mOutputs[c], block.mInputs[c], block.mNumSamples * sizeof(float));
            else
                std::memset(block.mOutputs[c], 0, block.mNumSamples * sizeof(float));
        }
        return true;
    }

private:
    float last_ = 0.0f;
};

class CopierFactory final : public IProcessorFactory {
public:
    int32_t GetVersion() override { return 2; }
    IProcessor* CreateProcessor() override { return new Copier; }
};

// Host channels (input 0.25) with N parameter points and N events.
struct HostBuffers : hostio_test::HostChannels {
    explicit HostBuffers(uint32_t samples)
        : HostChannels(samples, 0.25f)
    {
    }
    void AddTraffic(uint32_t count)
    {
        points.resize(count);
        events.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            points[i] = {10 + i % 8, static_cast<int32_t>(i % host.numSamples), (i % 100) / 100.0};
            events[i].kind = i % 2 ? HostEventKind::kNoteOff : HostEventKind::kNoteOn;
            events[i].sampleOffset = static_cast<int32_t>(i % host.numSamples);
            events[i].pitch = static_cast<int16_t>(i % 128);
            events[i].velocity = 0.5f;
        }
        host.params = points.data();
        host.numParams = count;
        host.events = events.data();
        host.numEvents = count;
    }
    // The record of an engine block over the channels.
    ProcessData_V3 Record(uint32_t samples)
    {
        ProcessData_V3 data;
        data.mInputs = inPtr.data();
        data.mNumInputs = 2;
        data.mOutputs = outPtr.data();
        data.mNumOutputs = 2;
        data.mNumSamples = samples;
        return data;
    }
    std::vector<HostParamPoint> points;
    std::vector<HostEvent> events;
};

ExchangeSettings EightParams()
{
    ExchangeSettings settings;
    for (uint32_t i = 0; i < 8; ++i)
        settings.params.push_back({10 + i, 0, i});
    return settings;
}

// One slot's exchange over host buffers, driven as the mixer drives it.
struct SlotRig {
    explicit SlotRig(uint32_t samples)
        : exchange(&reports), buffers(samples)
    {
        exchange.Publish(EightParams());
    }
    void Run(PlugInHandler* handler)
    {
        ProcessData_V3 data;
        data.mOutputs = outputs;
        data.mInputs = inputs;
        exchange.SetUpNorvakProcessData(buffers.host, data, 0, nullptr);
        if (handler)
            handler->Process(&data);
        benchmark::DoNotOptimize(data.mNumMidiEvents);
        exchange.TearDownNorvakProcessData(data, 0, nullptr);
    }
    AudioReports reports;
    ProcessDataManager exchange;
    HostBuffers buffers;
    float* outputs[2] = {};
    float* inputs[2] = {};
};

// Set-up plus tear-down of one 512-sample block with N points and N events.
void BM_ExchangeSetUpTearDown512(benchmark::State& state)
{
    SlotRig rig(512);
    rig.buffers.AddTraffic(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state)
        rig.Run(nullptr);
}
BENCHMARK(BM_ExchangeSetUpTearDown512)->Arg(0)->Arg(100)->Arg(1000);

// The rebufferizer cutting one host block into engine blocks of 64, stand-in
// processor included.
void BM_RebufferizerHostBlock(benchmark::State& state)
{
    Copier processor;
    Rebufferizer reb;
    reb.Init(*processor.GetInfo(), nullptr);
    reb.SetBlockSize(64);
    const uint32_t samples = static_cast<uint32_t>(state.range(0));
    HostBuffers buffers(samples);
    ProcessData_V3 data = buffers.Record(samples);
    for (auto _ : state) {
        reb.Process(data, &processor);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_RebufferizerHostBlock)->Arg(64)->Arg(100)->Arg(512);

// The stand-in processor alone, once per 64 samples: what the rebufferizer adds is
// the difference to BM_RebufferizerHostBlock.
void BM_ProcessorAlone(benchmark::State& state)
{
    Copier processor;
    const uint32_t samples = static_cast<uint32_t>(state.range(0));
    HostBuffers buffers(samples);
    ProcessData_V3 data = buffers.Record(64);
    for (auto _ : state) {
        for (uint32_t pos = 0; pos + 64 <= samples; pos += 64)
            Rebufferizer::RunProcessorBlock(&processor, data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_ProcessorAlone)->Arg(64)->Arg(512);

// The whole slot path for one 64-frame host block without traffic.
void BM_SlotPath64(benchmark::State& state)
{
    CopierFactory factory;
    SlotRig rig(64);
    PlugInHandler handler("copier", &factory, &rig.reports);
    handler.Init(false);
    float rate = 48000.0f;
    handler.SetUpProcessing(&rate);
    for (auto _ : state) {
        rig.Run(&handler);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SlotPath64);

} // namespace
