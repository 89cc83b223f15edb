// The message-thread cost of the processor's periodic sender: one 20 ms tick
// delivers 600 "setInternalParam" values to the controller's notify, and each
// reaches the listeners of its parameter (one editor listener each). Time per tick.
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "Resources.h"
#include "vst3/BaseController.h"
#include "vst3/HostClasses.h"
#include "vst3/WrapperLibMessage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace Norvak::WrapperLib;

class Redraw : public IParamListener {
public:
    void OnParamChanged(uint32_t, const ParamValue* value, uint32_t) override
    {
        if (value && value->IsFloat()) sum += value->GetFloat();
    }
    double sum = 0.0;
};

void BM_ProcessorTickThroughNotify(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("norvak-bench-controller-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder / "ambrel.xml", fs::copy_options::overwrite_existing);
    Norvak::Resources::GetInstance()->SetResourcesFolder(folder.string());
    auto* controller = new BaseController("ambrel");
    if (controller->initialize(nullptr) != Steinberg::kResultOk) {
        state.SkipWithError("controller did not start");
        controller->release();
        return;
    }
    // 600 values over the product's continuous host parameters (ids 0 up), each
    // with a listener, as the editor has.
    constexpr uint32_t kPerTick = 600;
    Redraw redraw;
    std::vector<std::unique_ptr<HostMessage>> messages;
    for (uint32_t i = 0; i < kPerTick; ++i) {
        const uint32_t id = i % 200;
        if (i < 200) controller->AddListener(id, &redraw);
        auto message = std::make_unique<HostMessage>();
        const float value = static_cast<float>(i % 100) / 100.0f;
        SendInternalParamMessage(id, &value, sizeof value, message.get());
        messages.push_back(std::move(message));
    }
    for (auto _ : state) {
        for (auto& message : messages) controller->notify(message.get());
        benchmark::DoNotOptimize(redraw.sum);
    }
    state.counters["messages"] = benchmark::Counter(static_cast<double>(kPerTick) * state.iterations(),
        benchmark::Counter::kIsRate);
    for (uint32_t i = 0; i < 200; ++i) controller->RemoveListener(i, &redraw);
    controller->terminate();
    controller->release();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ProcessorTickThroughNotify)->Unit(benchmark::kMicrosecond);

} // namespace
