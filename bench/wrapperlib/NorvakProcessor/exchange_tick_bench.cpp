// Cost of one 20 ms tick of the exchange on the message thread when 600 parameters
// are read back from the processor (engine-listened parameters), each compared with
// the parameter model and, when it moved, stored there and sent to the controller.
// The processor is an in-process stand-in with 600 parameters; the controller side
// only counts what it receives.
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "StandInProcessor.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;

namespace {

constexpr uint32_t kValues = 600;

class Listened final : public bench_host::StandInProcessor {
public:
    Listened()
        : StandInProcessor({static_cast<int32_t>(kValues), 2, 0, 0, 64, 2})
    {
    }
    bool GetParam(uint32_t id, float* v) override
    {
        if (id >= kValues)
            return false;
        *v = values[id];
        return true;
    }
    bool SetParam(uint32_t id, float v) override
    {
        if (id < kValues)
            values[id] = v;
        return id < kValues;
    }
    bool GetParameterInfoByIndex(int32_t index, ParamInfo* info) override
    {
        if (index < 0 || static_cast<uint32_t>(index) >= kValues)
            return false;
        *info = ParamInfo{};
        std::snprintf(info->mName, sizeof(info->mName), "P%d", index);
        return true;
    }

    static inline float values[kValues] = {};
};

class ListenedFactory final : public IProcessorFactory {
public:
    int32_t GetVersion() override { return 2; }
    IProcessor* CreateProcessor() override { return new Listened; }
};

bool Fill(InstrumentParamDesc& desc)
{
    for (uint32_t i = 0; i < kValues; ++i) {
        ParamDescriptor d = Norvak::test::Continuous("Listened " + std::to_string(i), 0.0f, 1.0f);
        d.mProcessorParamName = "P" + std::to_string(i);
        d.mProcessorInstance = 0;
        desc.AddVstDescriptor(d, false);
        desc.mEngineListenedParams.insert(i);
    }
    return true;
}

struct Owner : IExchangeOwner {
    IParametersModifier* GetParametersModifier() override { return model; }
    PlugInsManager* GetPlugInsManager() override { return plugins; }
    bool HasControllerConnection() override { return true; }
    StateSync GetStateSyncStep() override { return StateSync::kDone; }
    bool IsLoadingPresetOrState() override { return false; }
    bool SendToController(const void*, uint32_t, uint32_t) override
    {
        ++sent;
        return true;
    }
    IParametersModifier* model = nullptr;
    PlugInsManager* plugins = nullptr;
    uint64_t sent = 0;
};

// Arg 0: the processor's values stay put (600 reads, nothing sent); arg 1: every
// value moves between ticks (600 reads, stores and sends).
void BM_TickRefreshes600ProcessorValues(benchmark::State& state)
{
    InstrumentParamDescArray::Kill();
    InstrumentParamDescArray::GetInstance()->LoadOnce(0, Fill);
    Norvak::test::FakeController model;
    model.recordCalls = false;
    model.Proxy().SetInstrumentIndexForSlot(0, 0);
    model.BuildSlot(0);
    PlugInsManager plugins;
    plugins.Init(&model, {ProcessorLibraryDescription{"", "Listened", 0, true}});
    plugins.AdoptFactory(0, std::make_unique<ListenedFactory>());
    if (!plugins.CreateProcessorInSlot(0, 0, 0)) {
        state.SkipWithError("the stand-in processor was not bound");
        return;
    }
    AudioReports reports;
    ProcessDataManager exchange(&reports);
    Owner owner;
    owner.model = &model;
    owner.plugins = &plugins;
    exchange.SetUp(&owner);
    const bool moving = state.range(0) != 0;
    float step = 0.0f;
    for (auto _ : state) {
        if (moving) {
            step = step > 0.5f ? 0.0f : step + 0.001f;
            for (uint32_t i = 0; i < kValues; ++i)
                Listened::values[i] = step;
        }
        exchange.TimerCallback();
    }
    state.counters["sent/tick"] = benchmark::Counter(static_cast<double>(owner.sent) / state.iterations());
    InstrumentParamDescArray::Kill();
}
BENCHMARK(BM_TickRefreshes600ProcessorValues)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
