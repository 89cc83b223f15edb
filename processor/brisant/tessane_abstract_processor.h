// The engine adapter: the processor interface on top of the engine library's one
// entry point, kal_callback. It loads the engine library, starts it, holds one
// engine instance, prepares it for a sample rate, drives the first 45 processor
// parameters as engine parameters and owns the value mappings of all parameters.
//
// Every engine call goes through callEngine: the request is zero-filled, the
// operation's fields are set and the result is checked. Without an engine (library
// or entry point missing, start or instance refused) Init answers false, engine
// calls are skipped and blocks render silence. A control worker drains the
// engine's log messages, which the engine may send from its audio thread: the
// callback only copies them into a fixed-record ring. Only the last adapter of the
// process tears the shared logger down. No exception leaves an interface slot.
//
// Threads: construction, destruction, SetSampleRate, Init: set-up thread. Process,
// SetParam, notes: audio thread. GetParam: also the user-interface thread. Engine
// calls made on a thread marked real-time (an AudioSlot) tell the engine so.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bas/realtime.h"
#include "eng/runtime/kal_request.h"
#include "math/mapping/PotardMappingUtils.h"
#include "norvak/processor/Processor.h"
#include "platform/Platform.h"

namespace Norvak::Processor {

using KalEntry = int (*)(int, KEPlugEngine*, KalRequest*);

// The bound engine library.
struct EngineBinding {
    KalEntry entry = nullptr;
    plat::DynamicLibrary library;
    std::string error;
};

struct EngineInstance {
    KalEntry entry = nullptr;
    KEPlugEngine* engine = nullptr;
};

class TessaneAbstractProcessor : public IProcessor_V3 {
public:
    static constexpr int kMaxEngineChannels = 5;
    static constexpr int kEngineParamCount = 45;
    // The engine's read-only public value of its output delay (host frames).
    static constexpr int kEngineOutputDelayIndex = 50;

    // The engine library's path; empty: "kaldera64.so" beside the library this code
    // is in (the plug-in bundle), else "x86_64-linux/kaldera64.so" there.
    explicit TessaneAbstractProcessor(std::string enginePath = {});
    ~TessaneAbstractProcessor() override;

    // IProcessor.
    ProcessorInfo* GetInfo() override { return &mInfo; }
    bool Process(ProcessData_V3*) override { return false; }
    bool SetSampleRate(float* rate) override;
    bool Init(IProcessorHandler* handler, bool forceVersion1) override;
    bool Terminate() override { return true; }
    bool GetParam(std::uint32_t id, float* value) override;
    bool SetParam(std::uint32_t id, float value) override;
    // kOutputDelayDataId: the engine's output delay at the prepared rate.
    bool GetParameterData(std::uint32_t id, void* data, std::int32_t size) override;
    bool GetParameterInfoByIndex(std::int32_t index, ParamInfo* info) override;
    bool GetParameterInfo(std::int32_t index, std::uint32_t* id, ParamInfo* info) override;
    // IProcessor_V2 and V3.
    using IProcessor_V2::Process;
    std::int32_t GetVersion() override { return 3; }
    std::int32_t GetParameterCount() override { return kEngineParamCount - 1; }
    bool ProcessMidiEvent(const MIDIPacket*) override { return true; }
    bool ResetEffects() override { return true; }
    bool SendOutputParameterChange(ParameterPacket**, std::uint32_t*) override { return true; }
    bool GetOutputMessages(ParameterDataEntry** list, std::uint32_t* count) override;
    bool GetOutputMidiEvents(MIDIPacket**, std::uint32_t*) override { return true; }
    std::int32_t GetBlockSize(float sampleRate) override { return mInfo.mBlockSize; }
    bool Process(const ProcessData_V3& data) override;
    std::int32_t AllNotesOff() override;

    // The adapter's own slots.
    virtual bool UpdateSampleRate(float rate);
    virtual void LoadEngineData() = 0;
    virtual void SetDefaults() = 0;
    virtual void BuildParameterMappings();
    // Writes the engine value when it differs from the one the engine holds. The
    // engine's answer: negative when it refused the value; 0 or 1 when it took it
    // (1 for values that pass its parameter setter).
    virtual int SetEngineParameter(int engineIndex, float value);
    virtual float NormalizedToPlain(int index, float x);
    virtual float PlainToNormalized(int index, float v);
    virtual void GetParameterName(int index, char* name);

    bool hasEngine() const { return instance_.engine != nullptr; }
    bool prepared() const { return prepared_; }
    int preparedRate() const { return preparedRate_; }
    // The engine's output delay in frames at the prepared rate, 0 before.
    int outputDelay() const { return outputDelay_.load(std::memory_order_acquire); }
    const std::string& engineError() const { return binding_.error; }

    // Writes out the engine's log messages waiting in the ring (control threads).
    static void drainEngineLog();
    // Engine reads ('1') and loads ('6') made on a thread marked real-time; the
    // processor never makes them there.
    static std::uint64_t realTimeControlCalls() { return realTimeControlCalls_.load(); }

protected:
    // The one way to the engine. `fill` sets the operation's fields on a zeroed
    // request; the call is skipped (-1) without an engine. The result and the
    // request as the engine left it come back.
    struct EngineResult {
        int result = -1;
        KalRequest request{};
        bool ok() const { return result == 0; }
    };
    template <class Fill>
    EngineResult callEngine(char op, bool withInstance, Fill&& fill) noexcept
    {
        EngineResult r;
        std::memset(&r.request, 0, sizeof r.request);
        fill(r.request);
        if (!binding_.entry || (withInstance && !instance_.engine)) return r;
        if (kelm::isRealTimeThread()) {
            r.request.caller = kKalAudioThread;
            if (op == '1' || op == '6') realTimeControlCalls_.fetch_add(1, std::memory_order_relaxed);
        }
        r.result = binding_.entry(op, withInstance ? instance_.engine : nullptr, &r.request);
        return r;
    }
    EngineResult callEngine(char op, bool withInstance) noexcept
    {
        return callEngine(op, withInstance, [](KalRequest&) {});
    }
    // Marks the calling thread as the audio thread for an audio slot's work (a
    // block's parameter values and notes): the engine calls made meanwhile wait
    // for nothing, whichever thread the host runs its blocks on.
    using AudioSlot = kelm::RealTimeThreadScope;
    // Reads a plain engine value ('1'); 0 without an engine.
    float readEngine(int engineIndex) noexcept;
    // Plain values of the engine parameters 0..44 (43: the polyphony index).
    float GetEnginePlain(int index) noexcept;
    bool SetEnginePlain(int index, float plain) noexcept;

    // Binding and instance creation (the derived constructor's steps).
    void BindEngine();
    bool CreateEngineInstance();

    // A job for the control worker, run off the audio thread every 20 ms and when
    // woken; the base drains the engine's log.
    virtual void ControlWork() {}
    void wakeControl() noexcept { sem_post(&controlWake_); }
    void startControlWorker();
    void stopControlWorker();

    std::vector<MappingTools::Mapping> mappings_;
    float* engineOutputs_[kMaxEngineChannels] = {};
    int engineChannels_ = kMaxEngineChannels;
    bool prepared_ = false;
    int preparedRate_ = 0;
    std::atomic<int> outputDelay_{0};
    std::atomic<std::uint64_t> polyphonyIndex_{0};
    bool engineStarted_ = false;

private:
    static void engineLog(int type, const char* tag, const char* text);
    static void controlEntry(void* self);

    static inline std::atomic<std::uint64_t> realTimeControlCalls_{0};
    std::string enginePath_;
    EngineBinding binding_;
    EngineInstance instance_;
    plat::ThreadHandle control_;
    sem_t controlWake_;
    std::atomic<bool> controlStop_{false};
    int controlLagMs_ = 0; // NORVAK_PROCESSOR_CONTROL_LAG_MS, read when the worker starts
};

} // namespace Norvak::Processor
