// The processor interface: the binary contract between the plug-in module, which
// loads a processor library at run time, and the library, which exports one C
// function, GetProcessorFactory. The module drives every processor only through
// the virtual functions below, in declaration order, and reads ProcessorInfo, the
// handler pointer and the factory's three texts directly; so the declaration order
// and the data layouts are fixed. Both sides are built from this header.
//
// The interface classes keep default visibility so that the module's dynamic_cast
// from IProcessor to IProcessor_V2 works on an object made inside the library.
// No exception may leave any of these functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norvak/processor/ProcessData.h"

#define NORVAK_PROCESSOR_API __attribute__((visibility("default")))

namespace Norvak::Processor {

// The module's side as a processor sees it: logging and data dumps, both from the
// message thread only.
class NORVAK_PROCESSOR_API IProcessorHandler {
public:
    // type 1 warning, 2 error, anything else a notice.
    virtual void Log(const char* text, std::int32_t type) = 0;
    virtual void DumpData(const void* data, std::size_t size) = 0;
    virtual ~IProcessorHandler() = default;
};

struct ProcessorInfo {
    std::int32_t mParameterNumber = 0;
    std::int32_t mNumOutputs = 0;
    std::int32_t mNumInputs = 0;
    std::int32_t mNumFeedback = 0;
    std::int32_t mBlockSize = 0;
    std::int32_t mVersion = 0;
};
static_assert(sizeof(ProcessorInfo) == 24);

enum : std::int32_t { kType_Float = 1 };

// Filled by the processor into a record the caller prepared (name all zero,
// 0..1, continuous, kType_Float).
struct ParamInfo {
    char mName[256] = {};
    float mMin = 0.0f;
    float mMax = 1.0f;
    std::int32_t mValuesNb = 0; // discrete values; 0 for continuous
    std::int32_t mReserved0 = 0;
    std::int32_t mType = kType_Float;
    std::uint8_t mReserved[12] = {};
};
static_assert(sizeof(ParamInfo) == 288);
static_assert(offsetof(ParamInfo, mMin) == 256);
static_assert(offsetof(ParamInfo, mMax) == 260);
static_assert(offsetof(ParamInfo, mValuesNb) == 264);
static_assert(offsetof(ParamInfo, mType) == 272);

class NORVAK_PROCESSOR_API IProcessor {
public:
    virtual ProcessorInfo* GetInfo() = 0;
    virtual bool Process(ProcessData_V3* data) = 0; // version 1 processing
    virtual bool SetSampleRate(float* rate) = 0;
    virtual bool Init(IProcessorHandler* handler, bool forceVersion1) = 0;
    virtual bool Terminate() = 0;
    virtual bool SetState(void* data, std::int32_t size) { return true; }
    virtual bool GetState(void* data, std::int32_t size) { return true; }
    virtual bool GetParam(std::uint32_t id, float* value) = 0;
    virtual bool SetParam(std::uint32_t id, float value) = 0;
    virtual bool GetParameterData(std::uint32_t id, void* data, std::int32_t size) { return false; }
    virtual bool SetParameterData(std::uint32_t id, const void* data, std::int32_t size) { return false; }
    virtual bool GetParameterInfoByIndex(std::int32_t index, ParamInfo* info) = 0;
    virtual bool GetParameterInfo(std::int32_t index, std::uint32_t* id, ParamInfo* info)
    {
        if (!GetParameterInfoByIndex(index, info)) return false;
        *id = std::uint32_t(index);
        return true;
    }
    virtual ~IProcessor() = default;

    // Read by the module across the library boundary: keep in place and order.
    ProcessorInfo mInfo;
    IProcessorHandler* mHandler = nullptr;
};
static_assert(sizeof(IProcessor) == 8 + sizeof(ProcessorInfo) + 8);

class NORVAK_PROCESSOR_API IProcessor_V2 : public IProcessor {
public:
    using IProcessor::Process;
    virtual std::int32_t GetVersion() = 0;
    virtual std::int32_t GetParameterCount() = 0;
    virtual bool Reserved16() { return false; }
    virtual bool ProcessMidiEvent(const MIDIPacket* packet) = 0;
    virtual bool ResetEffects() = 0;
    virtual bool Reserved19() { return true; }
    virtual bool Reserved20() { return false; }
    virtual bool BeginParameterChanges() { return true; }
    virtual bool EndParameterChanges() { return true; }
    // The output lists: the processor owns the entries until its next block.
    virtual bool SendOutputParameterChange(ParameterPacket** list, std::uint32_t* count) = 0;
    virtual bool GetOutputMessages(ParameterDataEntry** list, std::uint32_t* count) = 0;
    virtual bool GetOutputMidiEvents(MIDIPacket** list, std::uint32_t* count) = 0;
    virtual std::int32_t GetBlockSize(float sampleRate) = 0;
    virtual bool Process(const ProcessData_V3& data) = 0; // one engine block
};

class NORVAK_PROCESSOR_API IProcessor_V3 : public IProcessor_V2 {
public:
    virtual std::int32_t AllNotesOff() = 0;
};

// GetParameterData with this identifier and 4 bytes asks for the delay the
// processor adds to its output on top of the re-buffering, in frames at the rate of
// the last SetSampleRate (a little-endian int32). A processor that adds none, or
// does not know the identifier, leaves the bytes as they are; the caller zeroes
// them first.
inline constexpr std::uint32_t kOutputDelayDataId = 0xFFFF0001u;

// GetParameterData with this identifier, from a control thread (never the audio
// thread; blocks may run meanwhile), before the caller saves a state: the processor
// first makes the work its values asked for and it has not done yet (a model load
// that its own thread would make later), waiting a bounded time for work another of
// its threads is doing, then writes the values it is to report for that work at
// the end of its next block as ParameterPacket entries, from the start of `data`,
// as many as `size` bytes hold. The caller fills every entry as unused first (the
// packet's default identifier); a processor that has nothing to report, or does
// not know the identifier, leaves them so. The processor answers false, and logs
// it, when the work did not end in time; the caller reads only the entries.
inline constexpr std::uint32_t kPendingReportsDataId = 0xFFFF0002u;

// The exported factory: the interface pointer, then three 256-character texts
// that the module reads directly.
class NORVAK_PROCESSOR_API IProcessorFactory {
public:
    virtual std::int32_t GetVersion() = 0;
    virtual IProcessor* CreateProcessor() = 0;
    virtual ~IProcessorFactory() = default;

    char mVersion[256] = {};
    char mVendor[256] = {};
    char mName[256] = {};
};
static_assert(sizeof(IProcessorFactory) == 8 + 3 * 256);

// The library's one export; every call returns a new factory that the caller
// destroys (through its virtual destructor) before unloading the library.
using GetProcessorFactoryFunction = IProcessorFactory* (*)();
inline constexpr const char* kGetProcessorFactoryName = "GetProcessorFactory";

} // namespace Norvak::Processor
