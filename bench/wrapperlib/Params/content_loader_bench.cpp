// Time and memory to read the product's own parameter description: one complete
// reading per iteration into fresh process tables. Counters: bytes allocated while
// reading, the peak of live bytes above the start, and the bytes the finished tables
// keep.
#include "Params/ContentLoader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <new>

namespace {

// Bytes held now, the highest value gLive has reached since gPeak was last set, and a running
// total that never goes down. They are atomic because the replaced operators below count
// allocations from every thread.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
std::atomic<int64_t> gAllocated{0};

// Counts the block's usable size, not the requested one. Release gets only a pointer and can ask
// malloc for that same number, so additions and subtractions balance. A request for zero bytes
// becomes one, so a null result can only mean failure.
void* Counted(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const auto usable = static_cast<int64_t>(malloc_usable_size(p));
    gAllocated += usable;
    const int64_t live = gLive += usable;
    int64_t peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p) noexcept
{
    if (!p) return;
    // The size has to be read before free, while the block is still valid.
    gLive -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using namespace Norvak::WrapperLib;

void BM_ReadProductDescription(benchmark::State& state)
{
    const std::string path = NORVAK_PRODUCT_DESCRIPTION;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    int64_t allocated = 0, peak = 0, kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The tables are emptied before the baselines are taken. Otherwise freeing the previous
        // reading would lower gLive during the measurement.
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
        const int64_t liveBefore = gLive.load();
        const int64_t allocatedBefore = gAllocated.load();
        gPeak = liveBefore;
        state.ResumeTiming();
        ContentLoader loader(0, {});
        loader.mPath = path;
        loader.SetResourceRoots({folder});
        if (loader.ReadContent() != 0) state.SkipWithError(loader.LastError().c_str());
        state.PauseTiming();
        // Overwritten on each pass, so the counters describe the last iteration and are not
        // averages.
        allocated = gAllocated.load() - allocatedBefore;
        peak = gPeak.load() - liveBefore;
        kept = gLive.load() - liveBefore;
        state.ResumeTiming();
    }
    state.counters["allocated_bytes"] = static_cast<double>(allocated);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["kept_bytes"] = static_cast<double>(kept);
}
BENCHMARK(BM_ReadProductDescription)->Unit(benchmark::kMillisecond);

} // namespace
