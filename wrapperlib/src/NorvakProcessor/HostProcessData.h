// One host block as the processor host reads it, independent of the plug-in SDK:
// the first input and output buses, the process mode, the host's time context, its
// parameter changes (every point of every queue, queue by queue) and its events.
// The plug-in's audio entry fills it from the SDK's records without allocating;
// tests build it directly.
#pragma once

#include <cstdint>

namespace Norvak::WrapperLib {

struct HostTimeContext {
    double sampleRate = 44100.0;
    double tempo = 120.0;
    bool tempoValid = false;
    bool playing = false;
    double projectTimeMusic = 0.0; // quarter notes at the block's first sample
};

struct HostParamPoint {
    uint32_t id = 0; // the plug-in's parameter id
    int32_t sampleOffset = 0;
    double value = 0.0;
};

enum class HostEventKind : uint8_t {
    kNoteOn,
    kNoteOff,
    kPolyPressure,
    kData, // a data event: its first bytes and byte count
    kOther,
};

struct HostEvent {
    HostEventKind kind = HostEventKind::kOther;
    int32_t sampleOffset = 0;
    int16_t channel = 0;
    int16_t pitch = 0;
    float velocity = 0.0f; // velocity, or the pressure of a polyphonic-pressure event
    uint8_t bytes[3] = {}; // a data event's first bytes
    uint32_t size = 0; // a data event's byte count
    bool sysEx = false; // a data event of the system-exclusive type
    int32_t otherType = 0; // the SDK's kind of an event of kind kOther
};

struct HostProcessData {
    uint32_t numSamples = 0;
    bool hasOutputBus = false;
    uint32_t numOutputChannels = 0;
    float** outputs = nullptr;
    bool hasInputBus = false;
    uint32_t numInputChannels = 0;
    float** inputs = nullptr;
    bool offline = false;
    const HostTimeContext* context = nullptr; // null when the host gives none
    const HostParamPoint* params = nullptr; // null when the host gives no change list
    uint32_t numParams = 0;
    const HostEvent* events = nullptr; // null when the host gives no event list
    uint32_t numEvents = 0;
};

} // namespace Norvak::WrapperLib
