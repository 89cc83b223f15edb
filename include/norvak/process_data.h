// The block record and the three packet types that carry one block of audio
// processing between the plug-in module and a processor library.
//
// Both sides are built separately from these declarations, so the layouts are a
// binary contract: little-endian, natural alignment, 64-bit pointers, and the
// sizes and offsets pinned by the static assertions at the end. The record does not
// own what it points to: channel buffers belong to whoever built the record, input
// lists to the host side, output lists to the processor until its next call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak::Processor {

// Host time information. Which of the record's two copies is live depends on the
// processor's interface version; the other keeps these defaults.
struct ProcessTimeInfo {
    int32_t mOffline = 0; // 1 when the host renders offline
    float mSampleRate = 44100.0f;
    float mTempo = 120.0f; // beats per minute
    uint8_t mPlaying = 0; // 1 while the transport plays
};

// One parameter change (input) or one reported parameter (output). mId is the
// processor's own numbering; mValue is normalised.
struct ParameterPacket {
    uint32_t mId = 0xFFFFFFFFu;
    int32_t mSampleOffset = 0;
    float mValue = 0.0f;
};

// A short MIDI message packed as status + data1 * 256 + data2 * 65536. mSize is 3
// for short messages; for system exclusive (status 0xF0) the byte count of the
// host's event, whose bytes are not carried.
struct MIDIPacket {
    uint32_t mMessage = 0;
    int32_t mSampleOffset = 0;
    uint64_t mSize = 0;
};

// A parameter data block: the processor never keeps mBuffer beyond the call.
struct ParameterDataEntry {
    uint32_t mId = 0xFFFFFFFFu;
    uint64_t mSize = 0;
    void* mBuffer = nullptr;
};

struct ProcessData_V3 {
    ProcessTimeInfo mTimeInfo; // live for interface versions 1 and 2
    float** mOutputs = nullptr;
    float** mInputs = nullptr;
    uint32_t mNumInputs = 0;
    uint32_t mNumOutputs = 0;
    uint32_t mNumSamples = 0;
    uint32_t mPadding0 = 0;
    uint32_t mNumMidiEvents = 0;
    MIDIPacket* mMidiEvents = nullptr;
    uint32_t mNumParamChanges = 0;
    ParameterPacket* mParamChanges = nullptr;
    uint32_t mNumParamData = 0;
    ParameterDataEntry* mParamData = nullptr;
    uint32_t mNumOutputParamChanges = 0;
    ParameterPacket* mOutputParamChanges = nullptr;
    uint32_t mNumOutputMessages = 0;
    ParameterDataEntry* mOutputMessages = nullptr;
    uint32_t mNumOutputMidiEvents = 0;
    MIDIPacket* mOutputMidiEvents = nullptr;
    float** mFeedback = nullptr;
    uint32_t mNumFeedback = 0;
    uint32_t mPadding1 = 0;
    ProcessTimeInfo mTimeInfoV3; // live for interface version 3 and later
    float mProjectTimeMusic = 0.0f; // quarter notes at the block's first sample (version 3)
};

// MIDI status values and packing.
inline constexpr uint32_t kMidiNoteOff = 0x80;
inline constexpr uint32_t kMidiNoteOn = 0x90;
inline constexpr uint32_t kMidiPolyPressure = 0xA0;
inline constexpr uint32_t kMidiSysEx = 0xF0;

constexpr uint32_t PackMidi(uint32_t status, uint32_t data1, uint32_t data2)
{
    return (status & 0xFFu) | ((data1 & 0xFFu) << 8) | ((data2 & 0xFFu) << 16);
}
constexpr uint32_t MidiStatus(uint32_t message) { return message & 0xFFu; }
constexpr uint32_t MidiData1(uint32_t message) { return (message >> 8) & 0xFFu; }
constexpr uint32_t MidiData2(uint32_t message) { return (message >> 16) & 0xFFu; }
// A note on with velocity 0 counts as a note off.
constexpr bool IsMidiNoteOn(uint32_t message)
{
    return (message & 0xF0u) == kMidiNoteOn && MidiData2(message) != 0;
}
constexpr bool IsMidiNoteOnOrOff(uint32_t message)
{
    return (message & 0xF0u) == kMidiNoteOn || (message & 0xF0u) == kMidiNoteOff;
}

static_assert(sizeof(void*) == 8, "the record layout assumes 64-bit pointers");
static_assert(sizeof(ProcessTimeInfo) == 16 && offsetof(ProcessTimeInfo, mSampleRate) == 4 && offsetof(ProcessTimeInfo, mTempo) == 8 && offsetof(ProcessTimeInfo, mPlaying) == 12);
static_assert(sizeof(ParameterPacket) == 12 && offsetof(ParameterPacket, mValue) == 8);
static_assert(sizeof(MIDIPacket) == 16 && offsetof(MIDIPacket, mSize) == 8);
static_assert(sizeof(ParameterDataEntry) == 24 && offsetof(ParameterDataEntry, mSize) == 8 && offsetof(ParameterDataEntry, mBuffer) == 16);
static_assert(sizeof(ProcessData_V3) == 184);
static_assert(offsetof(ProcessData_V3, mOutputs) == 16 && offsetof(ProcessData_V3, mInputs) == 24 && offsetof(ProcessData_V3, mNumInputs) == 32 && offsetof(ProcessData_V3, mNumOutputs) == 36 && offsetof(ProcessData_V3, mNumSamples) == 40 && offsetof(ProcessData_V3, mNumMidiEvents) == 48 && offsetof(ProcessData_V3, mMidiEvents) == 56 && offsetof(ProcessData_V3, mNumParamChanges) == 64 && offsetof(ProcessData_V3, mParamChanges) == 72 && offsetof(ProcessData_V3, mNumParamData) == 80 && offsetof(ProcessData_V3, mParamData) == 88 && offsetof(ProcessData_V3, mNumOutputParamChanges) == 96 && offsetof(ProcessData_V3, mOutputParamChanges) == 104 && offsetof(ProcessData_V3, mNumOutputMessages) == 112 && offsetof(ProcessData_V3, mOutputMessages) == 120 && offsetof(ProcessData_V3, mNumOutputMidiEvents) == 128 && offsetof(ProcessData_V3, mOutputMidiEvents) == 136 && offsetof(ProcessData_V3, mFeedback) == 144 && offsetof(ProcessData_V3, mNumFeedback) == 152 && offsetof(ProcessData_V3, mTimeInfoV3) == 160 && offsetof(ProcessData_V3, mProjectTimeMusic) == 176);

} // namespace Norvak::Processor
