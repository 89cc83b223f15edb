// The interface through which the plug-in module drives a processor library loaded
// at run time: the library's single export, its factory, the processor in three
// interface levels and the host side handed to the processor at Init.
//
// Both sides are built from these declarations: the order of the virtual functions
// and the layouts of the records are part of the binary contract and must not
// change. The host tells a level-2 processor by a dynamic cast to IProcessor_V2 and
// then reads ProcessorInfo::mVersion; the level-1 fields are the first three.
// Processors and factories are deleted through their own virtual destructors, so
// nothing is freed on the other side of the library boundary.
#pragma once

#include "norvak/process_data.h"

#include <cstddef>
#include <cstdint>

namespace Norvak::Processor {

struct ProcessorInfo {
    int32_t mParameterNumber = 0;
    int32_t mNumOutputs = 0;
    int32_t mNumInputs = 0;
    int32_t mNumFeedback = 0; // from here on, level 2 and later only
    int32_t mBlockSize = 0;
    int32_t mVersion = 0;
};

// A processor parameter's description, filled by the processor into a record that
// the caller prepared with the defaults. The name ParamInfo also holds the value
// kinds (kType_Float = 1), so the record is ParamInfo::Record.
namespace ParamInfo {
struct Record {
    char mName[256] = {};
    float mMin = 0.0f;
    float mMax = 1.0f;
    int32_t mValuesNb = 0; // discrete values; 0 for a continuous parameter
    int32_t mReserved0 = 0;
    int32_t mType = 1; // float
    uint8_t mReserved[12] = {};
};
} // namespace ParamInfo

// The host side as a processor sees it.
class IProcessorHandler {
public:
    // type 1 warning, 2 error, anything else a notice.
    virtual void Log(const char* text, int32_t type) = 0;
    virtual void DumpData(const void* data, size_t size) = 0;
    virtual ~IProcessorHandler() = default;
};

class IProcessor {
public:
    virtual ProcessorInfo* GetInfo() = 0;
    virtual bool Process(ProcessData_V3* data) = 0; // level-1 processing
    virtual bool SetSampleRate(float* sampleRate) = 0;
    virtual bool Init(IProcessorHandler* handler, bool forceVersion1) = 0;
    virtual bool Terminate() = 0;
    virtual bool SetState(const void* data, uint32_t size) { return true; }
    virtual bool GetState(void* data, uint32_t size) { return true; }
    virtual bool GetParam(uint32_t id, float* value) = 0;
    virtual bool SetParam(uint32_t id, float value) = 0;
    virtual bool GetParameterData(uint32_t id, void* data, uint32_t* size) { return false; }
    virtual bool SetParameterData(uint32_t id, const void* data, uint32_t* size) { return false; }
    virtual bool GetParameterInfoByIndex(uint32_t index, ParamInfo::Record* info) = 0;
    virtual bool GetParameterInfo(uint32_t index, uint32_t* id, ParamInfo::Record* info)
    {
        if (!GetParameterInfoByIndex(index, info))
            return false;
        *id = index;
        return true;
    }
    virtual ~IProcessor() = default;

    // Read directly by the host across the library boundary: keep both here.
    ProcessorInfo mInfo;
    IProcessorHandler* mHandler = nullptr;
};

class IProcessor_V2 : public IProcessor {
public:
    using IProcessor::Process;
    virtual int32_t GetVersion() = 0;
    virtual int32_t GetParameterCount() = 0;
    virtual bool Reserved16() { return false; }
    virtual bool ProcessMidiEvent(const MIDIPacket* packet) = 0;
    virtual bool ResetEffects() { return true; }
    virtual bool Reserved19() { return true; }
    virtual bool Reserved20() { return false; }
    virtual bool BeginParameterChanges() { return true; }
    virtual bool EndParameterChanges() { return true; }
    // The lists stay the processor's and are valid until its next processing call.
    virtual bool SendOutputParameterChange(ParameterPacket** packets, uint32_t* count) = 0;
    virtual bool GetOutputMessages(ParameterDataEntry** entries, uint32_t* count) = 0;
    virtual bool GetOutputMidiEvents(MIDIPacket** packets, uint32_t* count) = 0;
    // The engine block size the processor renders in at `sampleRate`.
    virtual int32_t GetBlockSize(float sampleRate) = 0;
    // One engine block.
    virtual bool Process(const ProcessData_V3& block) = 0;
};

class IProcessor_V3 : public IProcessor_V2 {
public:
    virtual int32_t AllNotesOff() = 0;
};

class IProcessorFactory {
public:
    virtual int32_t GetVersion() = 0;
    virtual IProcessor* CreateProcessor() = 0; // the caller owns the processor
    virtual ~IProcessorFactory() = default;

    char mVersion[256] = {};
    char mVendor[256] = {};
    char mName[256] = {};
};

static_assert(sizeof(ProcessorInfo) == 24);
static_assert(sizeof(ParamInfo::Record) == 288 && offsetof(ParamInfo::Record, mValuesNb) == 264 && offsetof(ParamInfo::Record, mType) == 272);

} // namespace Norvak::Processor

// The library's single export; a new factory on every call.
extern "C" {
using GetProcessorFactoryFn = Norvak::Processor::IProcessorFactory* (*)();
}
