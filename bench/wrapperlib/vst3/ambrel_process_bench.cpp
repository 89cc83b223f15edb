// Cost of the plug-in as a host runs it: process() of one 512-sample block at 48 kHz
// with 16 notes sounding (struck again every second) (the whole path: the component, the slot mixer, Brisant and the
// engine), the same block through Brisant's handler alone (Brisant and the engine,
// without the component and the exchange), and the time from the factory to the
// first block of a new instance. Each runs on the product's bundle and on a copy of
// it whose engine is the sine stand-in of the processor tests (argument 1), which
// leaves the component's and Brisant's own share. Last, the product with small host
// buffers, many notes and the pedal down: processor time per second of audio and
// the worst block against its budget.
#include "NorvakProcessor/PlugInHandler.h"
#include "NorvakProcessor/ProcessorLoading.h"
#include "tests/support/Vst3TestHost.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace vst3_test;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr int64_t kRestrikeBlocks = 94; // about a second at 48 kHz
constexpr char kProcessorCid[] = "vroNVASIOsn2Proc";

// The product's bundle, or its copy with the stand-in engine.
std::string BundleBinaries(bool standIn)
{
    namespace fs = std::filesystem;
    const std::string product = std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux";
#ifdef NORVAK_FAKE_ENGINE
    if (standIn) {
        static const std::string copy = [] {
            const fs::path root = fs::path(AMBREL_BENCH_DIR) / "standin.vst3";
            fs::remove_all(root);
            fs::create_directories(root);
            fs::copy(AMBREL_BUNDLE, root, fs::copy_options::recursive);
            const fs::path binaries = root / "Contents/x86_64-linux";
            fs::copy_file(NORVAK_FAKE_ENGINE, binaries / "kaldera64.so", fs::copy_options::overwrite_existing);
            return binaries.string();
        }();
        return copy;
    }
#endif
    return standIn ? std::string() : product;
}

Module& BundleModule(bool standIn)
{
    static Module product(BundleBinaries(false) + "/ambrel.so");
    static Module copy(BundleBinaries(true) + "/ambrel.so");
    return standIn ? copy : product;
}

// A started instance of the bundle's processor; `started` false when it did not start.
struct Instance : Plugin {
    explicit Instance(bool standIn) : Plugin(BundleModule(standIn), kProcessorCid) { started = Start(kRate, kBlock); }
    bool started = false;
};

void AmbrelProcess512With16Notes(benchmark::State& state)
{
    Instance instance(state.range(0) != 0);
    if (!instance.started) {
        state.SkipWithError("the bundle's processor did not start");
        return;
    }
    // The 16 notes are struck again every second of audio, so that they keep
    // sounding however long the run (a struck piano note decays to silence).
    Block block(kBlock, kRate);
    float peak = 0.0f;
    int64_t blocks = 0;
    for (auto _ : state) {
        block.events.Clear();
        if (blocks++ % kRestrikeBlocks == 0)
            for (int16 n = 0; n < 16; ++n)
                block.events.Note(true, n * 8, static_cast<int16>(48 + n * 2));
        benchmark::DoNotOptimize(instance.processor->process(block.At(0, kBlock)));
        peak = std::max(peak, std::fabs(block.left[kBlock / 2]));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["peak"] = peak; // 0 would mean the slots did not run
}
BENCHMARK(AmbrelProcess512With16Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BrisantHandler512With16Notes(benchmark::State& state)
{
    using namespace Norvak::WrapperLib;
    using namespace Norvak::Processor;
    DynamicLibrary library;
    std::unique_ptr<IProcessorFactory> factory(
        LoadProcessorFactory(library, BundleBinaries(state.range(0) != 0) + "/Brisant.so"));
    if (!factory) {
        state.SkipWithError("Brisant did not load");
        return;
    }
    auto handler = std::make_unique<PlugInHandler>("Brisant", factory.get());
    float rate = static_cast<float>(kRate);
    if (!handler->Init(false) || !handler->SetUpProcessing(&rate)) {
        state.SkipWithError("Brisant did not start");
        return;
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    MIDIPacket notes[16];
    for (uint32_t n = 0; n < 16; ++n)
        notes[n] = {PackMidi(kMidiNoteOn, 48 + n * 2, 100), static_cast<int32_t>(n * 8), 3};
    ProcessData_V3 data;
    data.mOutputs = outputs;
    data.mNumOutputs = 2;
    data.mNumSamples = kBlock;
    data.mTimeInfoV3.mSampleRate = rate;
    data.mMidiEvents = notes;
    int64_t blocks = 0;
    for (auto _ : state) {
        data.mNumMidiEvents = blocks++ % kRestrikeBlocks == 0 ? 16 : 0;
        benchmark::DoNotOptimize(handler->Process(&data));
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    handler->Terminate();
    handler.reset();
    factory.reset();
}
BENCHMARK(BrisantHandler512With16Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The id of the processor parameter the controller links to MIDI controller `cc` on
// channel 1; -1 when there is none.
ParamID ControllerParam(const Module& module, int16 cc)
{
    auto* controller = static_cast<IEditController*>(CreateFromFactory(module, "vroNVASIOsn2Ctrl", IEditController_iid));
    ParamID id = ParamID(-1);
    if (!controller)
        return id;
    IMidiMapping* mapping = nullptr;
    controller->queryInterface(IMidiMapping_iid, reinterpret_cast<void**>(&mapping));
    if (controller->initialize(nullptr) != kResultOk || !mapping || mapping->getMidiControllerAssignment(0, 0, cc, id) != kResultOk)
        id = ParamID(-1);
    if (mapping)
        mapping->release();
    controller->terminate();
    controller->release();
    return id;
}

// The plug-in as a real-time host runs it with small buffers (argument: frames per
// host block, at 48 kHz): 40 notes sounding with the sustain pedal down, one of
// them struck again every 1/40 s so that all keep sounding however long the run.
// Counters: processor time of the whole process (the audio thread and any
// threads of the instance) per second of audio, and the longest process() call
// after the first second against the block's budget (its duration in real
// time), in wall time and in the calling thread's processor time, and the time
// 99.9 % of the blocks stay within.
void AmbrelProcessPedalled40Notes(benchmark::State& state)
{
    const int32 frames = static_cast<int32>(state.range(0));
    const ParamID sustain = ControllerParam(BundleModule(false), kCtrlSustainOnOff);
    Instance instance(false);
    if (!instance.started || sustain == ParamID(-1)) {
        state.SkipWithError("the bundle's processor did not start, or has no sustain pedal parameter");
        return;
    }
    constexpr int kNotes = 40;
    const int64_t strikeEvery = std::max<int64_t>(1, static_cast<int64_t>(kRate) / kNotes / frames);
    const int64_t warmUpBlocks = static_cast<int64_t>(kRate) / frames;
    Block block(frames, kRate);
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    // The calling thread's own processor time: a block's cost without the time
    // other programs on a shared machine took the core away.
    const auto threadCpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    // The calling thread's page faults and waits so far (the system's own count).
    const auto threadUsage = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u;
    };
    int64_t blocks = 0, strikes = 0;
    double worst = 0.0, worstCpu = 0.0, cpu = 0.0, start = 0.0;
    // After the first second: page faults and waits (voluntary context switches)
    // of the calling thread inside process(), and those of the block with the
    // worst processor time, and when that block came (seconds of audio).
    int64_t faults = 0, waits = 0, worstFaults = 0, preempted = 0;
    double worstAt = 0.0;
    // The longest block by the lesser of its processor and wall time: a block's own
    // work, without the time the core was taken away (wall above processor time)
    // nor the virtual machine's processor clock running ahead of the wall clock,
    // which it does at times by up to a millisecond.
    double worstCost = 0.0;
    int64_t overHalfBudget = 0; // blocks whose cost so reckoned passed half the budget
    // The first second alone, where one-off work of an instance would show: its
    // worst block (processor time) and its page faults.
    double firstWorstCpu = 0.0;
    int64_t firstFaults = 0;
    float peak = 0.0f;
    // Blocks by wall time in whole microseconds (the last bin: that long or longer).
    std::vector<int64_t> histogram(8000, 0);
    for (auto _ : state) {
        block.events.Clear();
        block.changes.Clear();
        if (blocks == 0)
            block.changes.Add(sustain, 0, 1.0);
        if (blocks % strikeEvery == 0) // keys spread over five octaves from C2
            block.events.Note(true, 0, static_cast<int16>(36 + (strikes++ % kNotes) * 3 / 2), 0.7f);
        if (blocks == warmUpBlocks)
            start = cpuNow();
        const rusage usageBefore = threadUsage();
        const double cpuBefore = threadCpuNow();
        const auto before = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(instance.processor->process(block.At(0, frames)));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        const double tookCpu = threadCpuNow() - cpuBefore;
        const rusage usageAfter = threadUsage();
        const int64_t blockFaults =
            (usageAfter.ru_minflt - usageBefore.ru_minflt) + (usageAfter.ru_majflt - usageBefore.ru_majflt);
        if (blocks < warmUpBlocks) {
            firstWorstCpu = std::max(firstWorstCpu, tookCpu);
            firstFaults += blockFaults;
        }
        if (blocks++ >= warmUpBlocks) {
            faults += blockFaults;
            waits += usageAfter.ru_nvcsw - usageBefore.ru_nvcsw;
            preempted += usageAfter.ru_nivcsw != usageBefore.ru_nivcsw;
            worstCost = std::max(worstCost, std::min(took, tookCpu));
            overHalfBudget += std::min(took, tookCpu) > 0.5 * frames / kRate;
            worst = std::max(worst, took);
            if (tookCpu > worstCpu) {
                worstCpu = tookCpu;
                worstFaults = blockFaults;
                worstAt = double(blocks) * frames / kRate;
            }
            ++histogram[std::min(histogram.size() - 1, static_cast<size_t>(took * 1e6))];
        }
        peak = std::max(peak, std::fabs(block.left[static_cast<size_t>(frames) / 2]));
    }
    if (blocks > warmUpBlocks)
        cpu = cpuNow() - start;
    const double audio = double(std::max<int64_t>(blocks - warmUpBlocks, 1)) * frames / kRate;
    const double budget = frames / kRate;
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["cpu_per_audio_s"] = cpu / audio;
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["budget_us"] = budget * 1e6;
    state.counters["worst_of_budget"] = worst / budget;
    state.counters["worst_block_cpu_us"] = worstCpu * 1e6;
    // The time 99.9 % of the blocks stay within: what is left when the rare blocks
    // that other programs on a shared machine delayed are set aside.
    int64_t counted = 0, total = 0;
    for (int64_t n : histogram)
        total += n;
    size_t bin = 0;
    while (bin + 1 < histogram.size() && (counted += histogram[bin]) * 1000 < total * 999)
        ++bin;
    state.counters["p999_block_us"] = static_cast<double>(bin + 1);
    state.counters["faults_per_audio_s"] = double(faults) / audio;
    state.counters["waits_per_audio_s"] = double(waits) / audio;
    state.counters["worst_block_faults"] = double(worstFaults);
    state.counters["preempted_blocks"] = double(preempted);
    state.counters["worst_block_cost_us"] = worstCost * 1e6;
    state.counters["over_half_budget"] = double(overHalfBudget);
    state.counters["worst_block_at_s"] = worstAt;
    state.counters["first_s_worst_cpu_us"] = firstWorstCpu * 1e6;
    state.counters["first_s_faults"] = double(firstFaults);
    state.counters["peak"] = peak; // 0 would mean the notes did not sound
}
BENCHMARK(AmbrelProcessPedalled40Notes)->Arg(64)->Arg(32)->Unit(benchmark::kMicrosecond)->MinTime(4.0);

// A new instance: factory, creation, initialize, set-up and its first block.
void FactoryToFirstBlock(benchmark::State& state)
{
    Block block(kBlock, kRate);
    for (auto _ : state) {
        Instance instance(state.range(0) != 0);
        if (!instance.started) {
            state.SkipWithError("the bundle's processor did not start");
            return;
        }
        benchmark::DoNotOptimize(instance.processor->process(block.At(0, kBlock)));
    }
}
BENCHMARK(FactoryToFirstBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
