// A processor of interface level 3 that does nothing, for tests to derive from: it
// answers its information record (mInfo: the level, the engine block size, the
// parameter count), takes every call and renders nothing; a test overrides what it
// looks at.
#pragma once

#include "norvak/processor/Processor.h"

namespace hostio_test {

class StubProcessor : public Norvak::Processor::IProcessor_V3 {
public:
    using ProcessData_V3 = Norvak::Processor::ProcessData_V3;

    Norvak::Processor::ProcessorInfo* GetInfo() override { return &mInfo; }
    bool Process(ProcessData_V3*) override { return false; }
    bool SetSampleRate(float*) override { return true; }
    bool Init(Norvak::Processor::IProcessorHandler*, bool) override { return true; }
    bool Terminate() override { return true; }
    bool GetParam(uint32_t, float*) override { return false; }
    bool SetParam(uint32_t, float) override { return true; }
    bool GetParameterInfoByIndex(int32_t, Norvak::Processor::ParamInfo*) override { return false; }
    int32_t GetVersion() override { return mInfo.mVersion; }
    int32_t GetParameterCount() override { return mInfo.mParameterNumber; }
    bool ProcessMidiEvent(const Norvak::Processor::MIDIPacket*) override { return true; }
    bool ResetEffects() override { return true; }
    bool SendOutputParameterChange(Norvak::Processor::ParameterPacket**, uint32_t* count) override
    {
        *count = 0;
        return true;
    }
    bool GetOutputMessages(Norvak::Processor::ParameterDataEntry**, uint32_t* count) override
    {
        *count = 0;
        return true;
    }
    bool GetOutputMidiEvents(Norvak::Processor::MIDIPacket**, uint32_t* count) override
    {
        *count = 0;
        return true;
    }
    int32_t GetBlockSize(float) override { return mInfo.mBlockSize; }
    bool Process(const ProcessData_V3&) override { return true; }
    int32_t AllNotesOff() override { return 0; }
};

} // namespace hostio_test
