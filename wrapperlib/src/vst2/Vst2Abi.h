// The binary interface between a VST2 host and an effect on 64-bit Linux, as far as
// the plug-in's second entry uses it: the effect record the host holds, the event
// records it sends, and the numbers of the requests both sides make. Written from
// the interface's published layout (the record is 192 bytes, a MIDI event 32); the
// layout is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak {
namespace WrapperLib {
namespace vst2 {

struct Effect;

// Pointer-sized integer of every request's value and answer.
using IntPtr = intptr_t;
using HostCallback = IntPtr (*)(Effect* effect, int32_t opcode, int32_t index, IntPtr value, void* ptr, float opt);
using DispatcherProc = IntPtr (*)(Effect* effect, int32_t opcode, int32_t index, IntPtr value, void* ptr, float opt);
using ProcessProc = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(Effect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(Effect* effect, int32_t index, float value);
using GetParameterProc = float (*)(Effect* effect, int32_t index);

// The effect record: made by the plug-in, read and called by the host.
struct Effect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc processAccumulating; // unused since version 2.4
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    IntPtr reserved1;
    IntPtr reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the plug-in's own object
    void* user; // the host's
    int32_t uniqueId;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// One event of a list; MIDI events carry their bytes in a 32-byte record.
struct Event {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct MidiEvent {
    int32_t type; // kMidiEventType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    uint8_t midiData[4];
    int8_t detune;
    uint8_t noteOffVelocity;
    uint8_t reserved1;
    uint8_t reserved2;
};

// The host's event list: a count and that many pointers (the array runs past the
// two declared entries).
struct Events {
    int32_t numEvents;
    IntPtr reserved;
    Event* events[2];
};

static_assert(sizeof(Effect) == 192 && offsetof(Effect, dispatcher) == 8 && offsetof(Effect, object) == 96 &&
    offsetof(Effect, processReplacing) == 120 && offsetof(Effect, future) == 136);
static_assert(sizeof(MidiEvent) == 32 && offsetof(MidiEvent, midiData) == 24);
static_assert(offsetof(Events, events) == 16);

constexpr int32_t kEffectMagic = ('V' << 24) | ('s' << 16) | ('t' << 8) | 'P';
constexpr int32_t kMidiEventType = 1;
constexpr int32_t kVersion = 2400;

// The editor's rectangle an effect answers to kEditorGetRect, in pixels.
struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(Rect) == 8);

// Effect flags.
constexpr int32_t kFlagHasEditor = 1 << 0;
constexpr int32_t kFlagCanReplacing = 1 << 4;
constexpr int32_t kFlagProgramChunks = 1 << 5;
constexpr int32_t kFlagIsSynth = 1 << 8;

// Requests the host makes of the effect (dispatcher opcodes).
namespace request {
constexpr int32_t kOpen = 0;
constexpr int32_t kClose = 1;
constexpr int32_t kSetProgram = 2;
constexpr int32_t kGetProgram = 3;
constexpr int32_t kSetProgramName = 4;
constexpr int32_t kGetProgramName = 5;
constexpr int32_t kGetParamLabel = 6;
constexpr int32_t kGetParamDisplay = 7;
constexpr int32_t kGetParamName = 8;
constexpr int32_t kSetSampleRate = 10;
constexpr int32_t kSetBlockSize = 11;
constexpr int32_t kMainsChanged = 12; // value 1 resumes, 0 suspends
constexpr int32_t kEditorGetRect = 13;
constexpr int32_t kEditorOpen = 14;
constexpr int32_t kEditorClose = 15;
constexpr int32_t kEditorIdle = 19;
constexpr int32_t kGetChunk = 23;
constexpr int32_t kSetChunk = 24;
constexpr int32_t kProcessEvents = 25;
constexpr int32_t kCanBeAutomated = 26;
constexpr int32_t kGetProgramNameIndexed = 29;
constexpr int32_t kGetPlugCategory = 35;
constexpr int32_t kGetEffectName = 45;
constexpr int32_t kGetVendorString = 47;
constexpr int32_t kGetProductString = 48;
constexpr int32_t kGetVendorVersion = 49;
constexpr int32_t kVendorSpecific = 50;
constexpr int32_t kCanDo = 51;
constexpr int32_t kGetInterfaceVersion = 58;
} // namespace request

// Requests the effect makes of the host (host callback opcodes).
namespace host {
constexpr int32_t kAutomate = 0;
constexpr int32_t kVersion = 1;
constexpr int32_t kIoChanged = 13;
constexpr int32_t kSizeWindow = 15; // index: width, value: height
constexpr int32_t kVendorSpecific = 35;
constexpr int32_t kCanDo = 37;
constexpr int32_t kBeginEdit = 43;
constexpr int32_t kEndEdit = 44;
} // namespace host

constexpr int32_t kPlugCategorySynth = 2;

// Text limits of the answers, terminator included.
constexpr size_t kMaxParamTextLength = 32;
constexpr size_t kMaxProgramNameLength = 24;
constexpr size_t kMaxEffectNameLength = 32;
constexpr size_t kMaxVendorTextLength = 64;

} // namespace vst2
} // namespace WrapperLib
} // namespace Norvak
