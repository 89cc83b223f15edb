// Cost on the audio thread of one MIDI controller change: the helper parameter's
// assignment looked up in the published settings (all 2080 controller slots of the
// 16 channels assigned), its value mapped into the assignment's range and through
// the takeover, and, for a mapped target, the mapping's destinations computed.
// One block of 512 changes on distinct controllers; the time per change is the
// block's time over 512.
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/ProcessDataManager.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;

namespace {

constexpr uint32_t kFirstHelper = 1000;
constexpr uint32_t kTargets = 256;
constexpr uint32_t kChanges = 512;

void* AlwaysLive(uint64_t) noexcept
{
    static int manager = 0;
    return &manager;
}

// arg 0: takeover mode of every assignment; arg 1: 1 when each target drives four
// mapped destinations.
void BM_ControllerChangeOnTheAudioPath(benchmark::State& state)
{
    const int32_t takeover = static_cast<int32_t>(state.range(0));
    const bool mapped = state.range(1) != 0;
    AudioReports reports;
    ProcessDataManager manager(&reports);
    manager.SetLiveManagerLookup(AlwaysLive);
    ExchangeSettings settings;
    for (uint32_t id = 0; id < kTargets * 5; ++id) {
        settings.params.push_back({id, 0, id});
        settings.initialValues.push_back(0.5f);
    }
    for (uint32_t slot = 0; slot < ProcessDataManager::kControllerSlots; ++slot)
        settings.helpers.push_back({kFirstHelper + slot, slot % kTargets, 0.1f, 0.9f, false, takeover, slot});
    if (mapped) {
        settings.mapping.manager = 1;
        for (uint32_t t = 0; t < kTargets; ++t) {
            MappingSource source{t, {}};
            for (uint32_t d = 1; d <= 4; ++d) {
                const uint32_t destination = kTargets * d + t;
                source.destinations.push_back(destination);
                settings.mapping.destinations.push_back({destination, false, true, 0.3f, {{static_cast<int32_t>(t), -1}}});
                settings.mapping.values.push_back({destination, 0.3f});
            }
            settings.mapping.sources.push_back(source);
            settings.mapping.values.push_back({t, 0.5f});
        }
    }
    manager.Publish(settings);

    std::vector<HostParamPoint> points(kChanges);
    HostProcessData host;
    host.params = points.data();
    host.numParams = kChanges;
    float* outputs[2] = {};
    ProcessData_V3 data;
    data.mOutputs = outputs;
    uint32_t sweep = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kChanges; ++i)
            points[i] = HostParamPoint{kFirstHelper + (i * 37 + sweep) % ProcessDataManager::kControllerSlots,
                static_cast<int32_t>(i), static_cast<double>((i + sweep) % 128) / 127.0};
        ++sweep;
        manager.SetUpNorvakProcessData(host, data, 0, nullptr);
        benchmark::DoNotOptimize(data.mNumParamChanges);
        manager.TearDownNorvakProcessData(data, 0, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChanges);
}
BENCHMARK(BM_ControllerChangeOnTheAudioPath)
    ->ArgNames({"takeover", "mapped"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1});

} // namespace
