// Hosts one processor instance of a processor library in one processor slot.
//
// The handler owns the processor (made by the library's factory, deleted through its
// virtual destructor), initialises and terminates it, keeps a copy of its
// information record and tables of its parameters by id and by name, converts
// plug-in values of discrete parameters to processor values and back, and runs the
// processor once per host block: a level-1 processor directly, a later one through
// a Rebufferizer in its own engine block size.
//
// Threads: Process runs on the audio thread. The slot's mutex is held by
// SetUpProcessing, Reset, Settle and Terminate; a real-time block that finds it held
// is given up, never waited for, and an offline block waits for it (at most
// kOfflineLockWait, then it is given up too). Init, SetUpProcessing, Terminate, the state operations and DumpData
// run on the message thread. What the processor logs from inside Process goes
// through the audio-report ring; DumpData refuses to run there.
#pragma once

#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/Rebufferizer.h"
#include "norvak/processor/Processor.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Norvak::WrapperLib {

class ParamDescriptor;

class PlugInHandler : public Processor::IProcessorHandler {
public:
    static constexpr uint32_t kMaxBlockSize = 4096;
    // A processor's own output delay above this is not believed (taken as 0).
    static constexpr int32_t kMaxOutputDelay = 65536;
    // The longest an offline block waits for a set-up or a settle (a model build) on
    // another thread before it is given up, and how often it tries the slot meanwhile.
    static constexpr std::chrono::seconds kOfflineLockWait{10};
    static constexpr std::chrono::microseconds kOfflineLockRetry{100};

    // Asks `factory` (when given) for the processor. `reports` receives the
    // audio thread's messages (may be null: they are then dropped).
    PlugInHandler(const std::string& name, Processor::IProcessorFactory* factory, AudioReports* reports = nullptr);
    ~PlugInHandler() override;
    PlugInHandler(const PlugInHandler&) = delete;
    PlugInHandler& operator=(const PlugInHandler&) = delete;

    // IProcessorHandler.
    void Log(const char* text, int32_t type) override;
    void DumpData(const void* data, size_t size) override;

    virtual bool Process(Processor::ProcessData_V3* data);
    virtual bool SetUpProcessing(float* sampleRate);
    // Message thread, between blocks: the processor's effects and voices are reset
    // (ResetEffects) and the re-buffering starts over with silence.
    virtual bool Reset();
    // Message thread, between blocks: the work the processor defers to its own
    // threads (a model or setup load that the values it was given asked for) is done
    // before this returns, so that its next block plays on the values it holds. A
    // processor of interface level 2 or later is given an offline block of no samples.
    virtual bool Settle();
    virtual bool Init(bool forceVersion1);
    virtual bool Terminate();
    virtual bool SetState(const void* data, int32_t size);
    virtual bool GetState(void** data, int32_t size);
    virtual bool SetParam(uint32_t id, float value);
    virtual bool GetParam(uint32_t id, float* value);
    virtual bool SetParameterData(uint32_t id, const void* data, int32_t size);
    virtual bool GetParameterData(uint32_t id, void* data, int32_t size);
    // Between blocks: values given outside a block are bracketed by these, as the
    // re-buffering brackets a block's own, so that a processor of interface level 2
    // or later holds back the work they ask for (a model load) until all of them are
    // set. No-ops (true) for a level-1 processor; false when not initialised.
    virtual bool BeginParameterChanges();
    virtual bool EndParameterChanges();
    virtual const Processor::ProcessorInfo* GetInfo() const { return &info_; }

    // A packet for a plug-in parameter bound to this processor: its processor id,
    // offset 0 and the value (scaled for discrete lists; -1.0 when that fails).
    bool CreateParameterPacket(const ParamDescriptor& desc, float value, Processor::ParameterPacket* packet);
    static bool ScaleParamValueToIProcessor(
        const ParamDescriptor& desc, float value, const Processor::ParamInfo& info, float* out);
    float ScaleIProcessorValueToParam(const ParamDescriptor& desc, float value) const;

    static int32_t GetProcessorVersion(Processor::IProcessor* processor);
    static Processor::ProcessorInfo CopyProcessorInfo(Processor::IProcessor* processor, bool forceVersion1);

    bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }
    const std::string& GetName() const { return name_; }
    Processor::IProcessor* GetProcessor() const { return processor_; }
    // The table of feedback buffers (4096 floats each) handed to the processor.
    float** GetFeedbackBuffers() { return feedbackTable_.empty() ? nullptr : feedbackTable_.data(); }
    // Processor parameter id of a name, -1 when the processor has none.
    int32_t FindParamId(const std::string& processorName) const;
    const std::map<uint32_t, Processor::ParamInfo>& ParamInfoById() const { return paramInfoById_; }
    // The processor's parameter names by id, as the binding of descriptions reads them.
    std::map<uint32_t, std::string> ParamNamesById() const;
    const Rebufferizer& GetRebufferizer() const { return rebufferizer_; }
    // The delay the processor adds to its output beyond the re-buffering, in
    // frames, as it answered after the last sample-rate set-up (0 when it did not).
    uint32_t OutputDelay() const { return outputDelay_.load(std::memory_order_acquire); }
    // The file the last DumpData wrote, empty when it wrote none.
    const std::string& LastDumpFile() const { return lastDumpFile_; }

private:
    // Takes the slot for a block: at once or not at all in real time; offline, tried
    // every kOfflineLockRetry up to kOfflineLockWait (try_lock only, so that every
    // thread checker sees each take).
    bool LockForBlock(std::unique_lock<std::mutex>& lock, bool offline);

    Processor::IProcessor* processor_ = nullptr;
    Processor::IProcessor_V2* processorV2_ = nullptr; // set by Init for level 2 and later
    AudioReports* reports_ = nullptr;
    std::mutex mutex_;
    std::string name_;
    std::map<uint32_t, Processor::ParamInfo> paramInfoById_;
    std::map<std::string, int32_t> paramIdByName_;
    std::atomic<bool> initialized_{false};
    std::atomic<uint32_t> outputDelay_{0};
    float sampleRate_ = 0.0f; // of the last SetUpProcessing
    Processor::ProcessorInfo info_{};
    Rebufferizer rebufferizer_;
    std::vector<float> feedbackBlocks_;
    std::vector<float*> feedbackTable_;
    std::string lastDumpFile_;
};

} // namespace Norvak::WrapperLib
