// A level-2 processor for the host-side benchmarks that answers every slot it does
// not care about with "done, nothing to report": the benchmarks derive from it and
// override only what they measure.
#pragma once

#include "norvak/processor/Processor.h"

namespace bench_host {

class StandInProcessor : public Norvak::Processor::IProcessor_V2 {
public:
    using ParamInfo = Norvak::Processor::ParamInfo;
    using ProcessData_V3 = Norvak::Processor::ProcessData_V3;

    explicit StandInProcessor(const Norvak::Processor::ProcessorInfo& info) { mInfo = info; }
    Norvak::Processor::ProcessorInfo* GetInfo() override { return &mInfo; }
    bool Process(ProcessData_V3*) override { return false; }
    bool SetSampleRate(float*) override { return true; }
    bool Init(Norvak::Processor::IProcessorHandler*, bool) override { return true; }
    bool Terminate() override { return true; }
    bool GetParam(uint32_t, float*) override { return false; }
    bool SetParam(uint32_t, float) override { return true; }
    bool GetParameterInfoByIndex(int32_t, ParamInfo*) override { return false; }
    int32_t GetVersion() override { return 2; }
    int32_t GetParameterCount() override { return mInfo.mParameterNumber; }
    bool ResetEffects() override { return true; }
    bool ProcessMidiEvent(const Norvak::Processor::MIDIPacket*) override { return true; }
    bool SendOutputParameterChange(Norvak::Processor::ParameterPacket**, uint32_t*) override { return true; }
    bool GetOutputMessages(Norvak::Processor::ParameterDataEntry**, uint32_t*) override { return true; }
    bool GetOutputMidiEvents(Norvak::Processor::MIDIPacket**, uint32_t*) override { return true; }
    int32_t GetBlockSize(float) override { return 64; }
    bool Process(const ProcessData_V3&) override { return true; }
};

} // namespace bench_host
