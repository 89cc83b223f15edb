// Soundboard impulse computation of a concert-grand-sized board and the cost of a
// cache hit on a full cache.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "eng/soundboard/impulse_cache.h"
#include "eng/soundboard/mic_models.h"
#include "eng/soundboard/soundboard_compute.h"

namespace {

// Peak resident memory of the process in MB.
double peakResidentMb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

// About 2.7 x 1.5 m with the corner cut, 9 mm spruce, cells of about 2 cm, loss
// factor 0.02 near 500 Hz, two microphones (omni and cardioid) above the board.
kelm::SoundboardIRParams grandBoard(float duration)
{
    kelm::SoundboardIRParams r;
    r.simulationRate = 154000;
    r.engineRate = 48000;
    r.boardLength = 2.7f;
    r.boardWidth = 1.5f;
    r.boardHeight = 0.7f;
    r.lidMaxAngle = 40;
    r.lidOpening = 1;
    r.reflectionGains = {1, 0.7f, 0.4f};
    r.rimHeight = 0.3f;
    r.bridgeLine = {0.15f, 0.75f, 0.85f, 0.1f};
    r.excitationRow = 0.5f;
    r.thickness = 0.009f;
    r.soundSpeed = 343;
    r.driveScale = 1;
    r.cutX = 0.4f;
    r.cutY = 0.35f;
    r.waveSpeed = float(std::sqrt(12e9 / 420.0));
    r.bridgeWaveSpeed = 600;
    r.edgeRatio = 1.5f;
    r.damping = float(2 * 3.14159265 * 500 * 0.02);
    r.stiffnessDamping = 0.0005f;
    r.duration = duration;
    r.micFlatFlags = {0, 0};
    r.micContrast = {0, 0.7f};
    r.spectralExponent = 1;
    r.radiationMode = 2;
    r.pulseWidth = 0.0001f;
    r.curveBandwidth = 100;
    r.flattenBandwidth = 200;
    r.targetLevel = 1;
    r.integratorCorner = 20;
    r.micPositions = {{1.0f, 0.6f, 1.8f}, {1.6f, 0.9f, 1.9f}};
    r.capsuleOffsets = {{0, 0, 1}, {0, 0, 1}};
    r.capsuleMic = {0, 1};
    r.micPattern = {0, 0.5f};
    r.micResponse = {kelm::MicrophoneModelTable::find(2)->response, kelm::MicrophoneModelTable::find(6)->response};
    return r;
}

void BM_SoundboardCompute(benchmark::State& state)
{
    const kelm::SoundboardIRParams r = grandBoard(float(state.range(0)) / 1000);
    kelm::SoundboardIRCompute c;
    for (auto _ : state) {
        c = kelm::SoundboardIRCompute();
        std::vector<kelm::SoundboardImpulse> out;
        if (!c.compute(r, out)) state.SkipWithError("computation refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["nodes"] = double(c.grid.nodeCount());
    state.counters["steps"] = double(c.steps);
    state.counters["points"] = double(c.pointCount);
    state.counters["peakMB"] = peakResidentMb();
    state.counters["cgIterations"] = double(c.operators.poisson.iterations);
}
BENCHMARK(BM_SoundboardCompute)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoundboardCacheHit(benchmark::State& state)
{
    kelm::SoundboardIRCache cache(kelm::SoundboardIRCache::kCapacity,
        [](const kelm::SoundboardIRParams& r, std::vector<kelm::SoundboardImpulse>& out) {
            out.resize(r.micPositions.size());
            for (auto& i : out) i.samples = kelm::SimdVector(48000);
            return true;
        });
    // Twenty records that differ in the simulated duration only, so that every
    // comparison reads the whole front of the record.
    std::vector<kelm::SoundboardIRParams> records;
    for (int k = 0; k < kelm::SoundboardIRCache::kCapacity; ++k) {
        records.push_back(grandBoard(0.5f));
        records.back().duration = 0.5f + 0.01f * float(k);
    }
    kelm::ImpulseSet set;
    std::vector<float> levels;
    for (const auto& r : records) cache.getOrCompute(r, set, levels);
    // Asking for them in insertion order always hits the least recently used
    // entry, at the end of the list: the slowest hit.
    size_t next = 0;
    for (auto _ : state) {
        kelm::ImpulseSet fresh;
        cache.getOrCompute(records[next], fresh, levels);
        next = (next + 1) % records.size();
        benchmark::DoNotOptimize(fresh.routes.data());
    }
    if (cache.computeCount() != records.size()) state.SkipWithError("a hit computed");
}
BENCHMARK(BM_SoundboardCacheHit)->Unit(benchmark::kMicrosecond);

} // namespace
