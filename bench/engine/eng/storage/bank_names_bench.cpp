// Unique preset names over many presets of one name: each name takes the next
// free suffix without scanning the candidates already taken.
#include <benchmark/benchmark.h>

#include "eng/storage/bank_collection.h"

namespace {

void BM_UniqueNamesOfOneName(benchmark::State& state)
{
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<kelm::Preset>> existing;
    for (auto _ : state) {
        kelm::PresetNameUniquifier names(existing);
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(names.take("Grand", ""));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_UniqueNamesOfOneName)->Arg(1000)->Arg(8000);

} // namespace
