// Cost of one parameter change on the processor's audio-thread path: the description
// lookup by id, the slot links of a slot-0 parameter, and the value write (a linked
// host value, or an internal value overwritten in place).
#include "tests/wrapperlib/ParamsFixture.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Norvak::WrapperLib;

namespace {

struct Rig {
    Rig()
    {
        Norvak::test::ResetDescriptions();
        controller.recordCalls = false;
        controller.BuildSlot(0);
        controller.Proxy().SetInstrumentIndexForSlot(1, Norvak::test::kSlot1Row);
        controller.BuildSlot(1);
        controller.SetupSlotMidiAssignments(1, "Ambrel");
        controller.Proxy().SetInstrumentIndexForSlot(2, Norvak::test::kSlot2Row);
        controller.BuildSlot(2);
        controller.SetupSlotMidiAssignments(2, "Ambrel");
    }
    Norvak::test::FakeController controller;
};

// A host-visible change that reaches a hosted instrument (the mod wheel).
void BM_LinkedHostParameterChange(benchmark::State& state)
{
    Rig rig;
    float value = 0.0f;
    for (auto _ : state) {
        const uint32_t id = 6;
        const ParamDescriptor& d = rig.controller.Proxy().GetDescriptor(id);
        benchmark::DoNotOptimize(&d);
        rig.controller.SetVstValue(id, value, 2);
        const LinkedSlotParamIds links = rig.controller.GetLinkedSlotParamIds(id);
        for (uint32_t k = 0; k < links.count; ++k) rig.controller.SetVstValue(links.ids[k], value, 2);
        value = value < 1.0f ? value + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_LinkedHostParameterChange);

// An internal change: lookup, links (none), and the in-place overwrite of a blob.
void BM_InternalBlobChange(benchmark::State& state)
{
    Rig rig;
    std::vector<uint8_t> blob(24, 1);
    for (auto _ : state) {
        const uint32_t id = 0x80000003;
        const ParamDescriptor& d = rig.controller.Proxy().GetDescriptor(id);
        benchmark::DoNotOptimize(&d);
        const LinkedSlotParamIds links = rig.controller.GetLinkedSlotParamIds(id);
        benchmark::DoNotOptimize(links);
        benchmark::DoNotOptimize(rig.controller.SetInternalValue(id, blob.size(), blob.data(), 2));
        ++blob[0];
    }
}
BENCHMARK(BM_InternalBlobChange);

// The lookups alone, over an id that is no controller parameter.
void BM_LookupOnly(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        const ParamDescriptor& d = rig.controller.Proxy().GetDescriptor(3);
        benchmark::DoNotOptimize(&d);
        benchmark::DoNotOptimize(rig.controller.GetLinkedSlotParamIds(3));
    }
}
BENCHMARK(BM_LookupOnly);

} // namespace
