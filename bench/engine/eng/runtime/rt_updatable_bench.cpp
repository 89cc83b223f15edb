// Cost of the real-time hand-over: a control-side commit of 20 objects' payloads,
// and the audio side's block start that adopts them (or finds nothing).
#include "eng/runtime/rt_updatable.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using kelm::RtUpdatable;
using kelm::RtUpdateContext;

constexpr int kObjects = 20;

// About the size of a filter section's coefficients and settings.
struct Coefficients : RtUpdatable::Payload {
    explicit Coefficients(float v) { values.fill(v); }
    std::array<float, 64> values;
};

struct Members {
    RtUpdateContext context;
    std::vector<std::unique_ptr<RtUpdatable>> objects;

    Members()
    {
        for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<RtUpdatable>(&context));
    }
    ~Members() { objects.clear(); }

    void commit(float v)
    {
        context.beginUpdate();
        for (auto& o : objects) o->setPayload(new Coefficients(v));
        context.commitUpdate();
    }

    void blockStart(int mode)
    {
        context.setAudioThread();
        if (context.fetchUpdate())
            for (auto& o : objects) o->adopt(mode);
        context.releaseUpdate();
        context.clearAudioThread();
    }
};

double secondsOf(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Control side: a transaction with a new payload for each of 20 objects (the
// payloads the audio side returned from the block before are freed in it).
void BM_Commit20Objects(benchmark::State& state)
{
    Members m;
    float v = 0.0f;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        m.commit(v += 1.0f);
        state.SetIterationTime(secondsOf(start));
        m.blockStart(1);
    }
}
BENCHMARK(BM_Commit20Objects)->UseManualTime();

// Control side, when the audio side fetched nothing meanwhile: each commit merges
// into the unfetched one and frees its 20 payloads.
void BM_Commit20ObjectsUnfetched(benchmark::State& state)
{
    Members m;
    float v = 0.0f;
    for (auto _ : state) m.commit(v += 1.0f);
}
BENCHMARK(BM_Commit20ObjectsUnfetched);

// Audio side: the block start that adopts a transaction of 20 objects (mode 1
// replaces, mode 2 keeps the previous payload).
void BM_AdoptAtBlockStart20Objects(benchmark::State& state)
{
    Members m;
    const int mode = int(state.range(0));
    float v = 0.0f;
    for (auto _ : state) {
        m.commit(v += 1.0f);
        const auto start = std::chrono::steady_clock::now();
        m.blockStart(mode);
        state.SetIterationTime(secondsOf(start));
    }
}
BENCHMARK(BM_AdoptAtBlockStart20Objects)->Arg(1)->Arg(2)->UseManualTime();

// Audio side: the block start of most blocks, when nothing was published.
void BM_BlockStartNothingPending(benchmark::State& state)
{
    Members m;
    m.commit(1.0f);
    m.blockStart(1);
    for (auto _ : state) m.blockStart(1);
}
BENCHMARK(BM_BlockStartNothingPending);

} // namespace
