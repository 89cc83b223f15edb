// The block record that crosses between the plug-in module and a processor
// library: channel buffers, the block's MIDI events and parameter changes, the
// host's time information and the processor's output lists.
//
// Both libraries are built from this header and may be built separately, so every
// size and offset below is part of the binary contract (little-endian, natural
// alignment, 64-bit pointers); the static_asserts pin them. The input lists and
// channel buffers belong to whoever built the record and are valid during one
// call; the output lists belong to the processor until its next processing call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak::Processor {

// The host's time information. Defaults: real-time, 44100 Hz, 120 BPM, stopped.
struct ProcessTimeInfo {
    std::int32_t mOffline = 0; // 1 while the host renders offline
    float mSampleRate = 44100.0f;
    float mTempo = 120.0f; // beats per minute; 120 when the host gives none
    std::uint8_t mPlaying = 0;
    std::uint8_t mPadding[3] = {};
};

// One parameter change; {0xFFFFFFFF, 0, 0} when not yet written.
struct ParameterPacket {
    std::uint32_t mId = 0xFFFFFFFFu; // the processor's own parameter identifier
    std::int32_t mSampleOffset = 0; // inside the block
    float mValue = 0.0f; // normalised
};

// One short MIDI message packed as status + data1 * 256 + data2 * 65536.
struct MIDIPacket {
    std::uint32_t mMessage = 0;
    std::int32_t mSampleOffset = 0;
    std::uint64_t mSize = 0; // 3 for short messages; system exclusive: the host event's byte count
};

// A parameter data block; {0xFFFFFFFF, 0, null} when not yet written.
struct ParameterDataEntry {
    std::uint32_t mId = 0xFFFFFFFFu;
    std::uint32_t mPadding = 0;
    std::uint64_t mSize = 0;
    void* mBuffer = nullptr;
};

struct ProcessData_V3 {
    ProcessTimeInfo mTimeInfo; // live for interface versions 1 and 2
    float** mOutputs = nullptr;
    float** mInputs = nullptr;
    std::uint32_t mNumInputs = 0;
    std::uint32_t mNumOutputs = 0;
    std::uint32_t mNumSamples = 0;
    std::uint32_t mPadding0 = 0;
    std::uint32_t mNumMidiEvents = 0;
    std::uint32_t mPadding1 = 0;
    MIDIPacket* mMidiEvents = nullptr;
    std::uint32_t mNumParamChanges = 0;
    std::uint32_t mPadding2 = 0;
    ParameterPacket* mParamChanges = nullptr;
    std::uint32_t mNumParamData = 0;
    std::uint32_t mPadding3 = 0;
    ParameterDataEntry* mParamData = nullptr;
    std::uint32_t mNumOutputParamChanges = 0;
    std::uint32_t mPadding4 = 0;
    ParameterPacket* mOutputParamChanges = nullptr;
    std::uint32_t mNumOutputMessages = 0;
    std::uint32_t mPadding5 = 0;
    ParameterDataEntry* mOutputMessages = nullptr;
    std::uint32_t mNumOutputMidiEvents = 0;
    std::uint32_t mPadding6 = 0;
    MIDIPacket* mOutputMidiEvents = nullptr;
    float** mFeedback = nullptr;
    std::uint32_t mNumFeedback = 0;
    std::uint32_t mPadding7 = 0;
    ProcessTimeInfo mTimeInfoV3; // live for interface version 3 and later
    float mProjectTimeMusic = 0.0f; // version 3: quarter notes at the block's first sample
    std::uint32_t mPadding8 = 0;
};

// MIDI status values and packing.
inline constexpr std::uint32_t kMidiNoteOff = 0x80;
inline constexpr std::uint32_t kMidiNoteOn = 0x90;
inline constexpr std::uint32_t kMidiPolyPressure = 0xA0;
inline constexpr std::uint32_t kMidiSysEx = 0xF0;

constexpr std::uint32_t PackMidi(std::uint32_t status, std::uint32_t data1, std::uint32_t data2)
{
    return (status & 0xFFu) | ((data1 & 0xFFu) << 8) | ((data2 & 0xFFu) << 16);
}
constexpr std::uint32_t MidiStatus(std::uint32_t message) { return message & 0xFFu; }
constexpr std::uint32_t MidiData1(std::uint32_t message) { return (message >> 8) & 0xFFu; }
constexpr std::uint32_t MidiData2(std::uint32_t message) { return (message >> 16) & 0xFFu; }
// A note on with velocity 0 counts as a note off.
constexpr bool IsMidiNoteOn(std::uint32_t message)
{
    return (message & 0xF0u) == kMidiNoteOn && MidiData2(message) != 0;
}
constexpr bool IsMidiNoteOnOrOff(std::uint32_t message)
{
    return (message & 0xF0u) == kMidiNoteOn || (message & 0xF0u) == kMidiNoteOff;
}

static_assert(sizeof(ProcessTimeInfo) == 16);
static_assert(offsetof(ProcessTimeInfo, mSampleRate) == 4);
static_assert(offsetof(ProcessTimeInfo, mTempo) == 8);
static_assert(offsetof(ProcessTimeInfo, mPlaying) == 12);
static_assert(sizeof(ParameterPacket) == 12);
static_assert(offsetof(ParameterPacket, mSampleOffset) == 4);
static_assert(offsetof(ParameterPacket, mValue) == 8);
static_assert(sizeof(MIDIPacket) == 16);
static_assert(offsetof(MIDIPacket, mSampleOffset) == 4);
static_assert(offsetof(MIDIPacket, mSize) == 8);
static_assert(sizeof(ParameterDataEntry) == 24);
static_assert(offsetof(ParameterDataEntry, mSize) == 8);
static_assert(offsetof(ParameterDataEntry, mBuffer) == 16);
static_assert(sizeof(ProcessData_V3) == 184);
static_assert(offsetof(ProcessData_V3, mOutputs) == 16);
static_assert(offsetof(ProcessData_V3, mInputs) == 24);
static_assert(offsetof(ProcessData_V3, mNumInputs) == 32);
static_assert(offsetof(ProcessData_V3, mNumOutputs) == 36);
static_assert(offsetof(ProcessData_V3, mNumSamples) == 40);
static_assert(offsetof(ProcessData_V3, mNumMidiEvents) == 48);
static_assert(offsetof(ProcessData_V3, mMidiEvents) == 56);
static_assert(offsetof(ProcessData_V3, mNumParamChanges) == 64);
static_assert(offsetof(ProcessData_V3, mParamChanges) == 72);
static_assert(offsetof(ProcessData_V3, mNumParamData) == 80);
static_assert(offsetof(ProcessData_V3, mParamData) == 88);
static_assert(offsetof(ProcessData_V3, mNumOutputParamChanges) == 96);
static_assert(offsetof(ProcessData_V3, mOutputParamChanges) == 104);
static_assert(offsetof(ProcessData_V3, mNumOutputMessages) == 112);
static_assert(offsetof(ProcessData_V3, mOutputMessages) == 120);
static_assert(offsetof(ProcessData_V3, mNumOutputMidiEvents) == 128);
static_assert(offsetof(ProcessData_V3, mOutputMidiEvents) == 136);
static_assert(offsetof(ProcessData_V3, mFeedback) == 144);
static_assert(offsetof(ProcessData_V3, mNumFeedback) == 152);
static_assert(offsetof(ProcessData_V3, mTimeInfoV3) == 160);
static_assert(offsetof(ProcessData_V3, mProjectTimeMusic) == 176);

} // namespace Norvak::Processor
