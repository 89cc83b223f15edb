/*
 * Drives the conversion from the VST3 SDK's process structures to the shell's own host view,
 * without a real host. Small fakes implement the SDK's event list, parameter queue and parameter
 * changes over plain vectors, which a test fills and hangs into a ProcessData. Single events go
 * through SdkHostData::ConvertEvent and then ProcessDataManager::HostEventToMidiPacket, so one
 * table checks both steps together. Whole blocks go through SdkHostData::Read, whose result is
 * compared with the buses, context, parameter points and events put in; RefusedInBlock then tells
 * what that block dropped.
 */
#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/vst3/SdkHostData.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sdk_host_data_test {

using namespace Norvak::WrapperLib;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Steinberg::Vst::ParamValue; // not the shell's own ParamValue

namespace {

// Reference counting does nothing here: addRef and release return 1 and delete nothing. The test's
// stack frame owns the object, which must outlive the ProcessData that points to it.
template <class Interface>
class Stack : public Interface {
public:
    // The out pointer is cleared even though the query is refused, so a caller that ignores the
    // result finds null and not an old value.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Events are served by index straight from list, and addEvent refuses, so the code under test can
// only read. failAt picks one index whose getEvent fails while getEventCount still counts it.
class Events : public Stack<IEventList> {
public:
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(list.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        if (index == failAt)
            return kResultFalse;
        e = list[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event&) override { return kResultFalse; }
    std::vector<Event> list;
    // No index from 0 up equals -1, so by default no read fails.
    int32 failAt = -1;
};

// One parameter's points in a block, as pairs of sample offset and value in the order the test
// lists them. Indices are not checked, so a reader must stay below getPointCount.
class Queue : public Stack<IParamValueQueue> {
public:
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        offset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
    ParamID id = 0;
    std::vector<std::pair<int32, double>> points;
};

class Changes : public Stack<IParameterChanges> {
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    // The pointer leads into the vector, so queues needs its final size before a block is read; a
    // later resize could move the elements.
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return &queues[static_cast<size_t>(index)]; }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    std::vector<Queue> queues;
};

// The fixed offset 12 lies beyond the 8-sample blocks used below, so a test that checks an event's
// offset sets its own.
Event NoteOn(int16 channel, int16 pitch, float velocity)
{
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = 12;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    return e;
}

// Only the pointer is stored, so the byte array must live as long as the event. The default type 1
// differs from kMidiSysEx, which is 0 in the SDK, and such data is expected to be refused.
Event DataBytes(uint8* bytes, uint32 size, uint32 type = 1)
{
    Event e{};
    e.type = Event::kDataEvent;
    e.data.bytes = bytes;
    e.data.size = size;
    e.data.type = type;
    return e;
}

} // namespace

// The SDK's events through the host view into MIDI packets.
TEST(SdkHostData, SdkEventsBecomeMidiPackets)
{
    uint8 sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    uint8 controller[] = {0xB2, 7, 100};
    uint8 program[] = {0xC0, 5, 0};
    Event off{};
    off.type = Event::kNoteOffEvent;
    off.noteOff.channel = 15;
    off.noteOff.pitch = 61;
    off.noteOff.velocity = 0.5f;
    Event pressure{};
    pressure.type = Event::kPolyPressureEvent;
    pressure.polyPressure.channel = 1;
    pressure.polyPressure.pitch = 62;
    pressure.polyPressure.pressure = 0.25f;
    Event expression{};
    expression.type = Event::kNoteExpressionValueEvent;
    Event badOff = off;
    badOff.noteOff.velocity = -1.0f;
    // message and size are compared only when passed is true; in the refused rows they are plain
    // zeros.
    struct Case {
        Event event;
        bool passed;
        uint32_t message;
        uint64_t size;
    };
    // The status byte is the message kind plus the channel, so a note-on for channel 3 gives 0x93.
    // Values are scaled by 127 and cut, not rounded: 0.5 gives 63.5 and so 63, 0.25 gives 31.75
    // and so 31. A note-on of velocity 0 stays a 0x90 message. A sysex packet has just 0xF0 as its
    // message and its byte count, 6, as its size.
    const Case cases[] = {
        {NoteOn(3, 60, 1.0f), true, Norvak::Processor::PackMidi(0x93, 60, 127), 3},
        {NoteOn(0, 60, 0.0f), true, Norvak::Processor::PackMidi(0x90, 60, 0), 3},
        {off, true, Norvak::Processor::PackMidi(0x8F, 61, 63), 3},
        {pressure, true, Norvak::Processor::PackMidi(0xA1, 62, 31), 3},
        {DataBytes(sysex, sizeof(sysex), DataEvent::kMidiSysEx), true, 0xF0, sizeof(sysex)},
        {DataBytes(controller, 3), false, 0, 0},
        {DataBytes(program, 2), false, 0, 0},
        {expression, false, 0, 0},
        // What no key can play: nothing; a velocity above 1 is full velocity.
        {NoteOn(0, 300, 0.8f), false, 0, 0},
        {NoteOn(0, -1, 0.8f), false, 0, 0},
        {NoteOn(0, 60, -1.0f), false, 0, 0},
        {NoteOn(0, 60, std::numeric_limits<float>::quiet_NaN()), false, 0, 0},
        {NoteOn(0, 60, 5.0f), true, Norvak::Processor::PackMidi(0x90, 60, 127), 3},
        {badOff, true, Norvak::Processor::PackMidi(0x8F, 61, 0), 3}, // still ends its note
    };
    for (const Case& c : cases) {
        Norvak::Processor::MIDIPacket packet;
        EXPECT_EQ(ProcessDataManager::HostEventToMidiPacket(SdkHostData::ConvertEvent(c.event), packet), c.passed)
            << std::hex << c.message;
        if (c.passed) {
            EXPECT_EQ(packet.mMessage, c.message);
            EXPECT_EQ(packet.mSize, c.size);
        }
    }
}

TEST(SdkHostData, ReadsBusesContextPointsAndEvents)
{
    float left[8] = {}, right[8] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    ProcessContext context{};
    context.sampleRate = 48000.0;
    context.tempo = 100.0;
    // Only kPlaying is set. The tempo of 100 is in the struct but not flagged as valid, so the
    // view must report tempoValid as false.
    context.state = ProcessContext::kPlaying;
    context.projectTimeMusic = 3.5;
    Changes changes;
    changes.queues.resize(2);
    changes.queues[0].id = 5;
    changes.queues[0].points = {{0, 0.1}, {4, 0.2}};
    changes.queues[1].id = 9;
    changes.queues[1].points = {{2, 0.9}};
    Events events;
    events.list = {NoteOn(0, 60, 1.0f), NoteOn(0, 61, 1.0f)};
    // The first of the two events fails to read, which must cost that event alone: the second
    // moves up to position 0.
    events.failAt = 0;

    ProcessData data;
    data.processMode = kOffline;
    data.numSamples = 8;
    // No input bus is given, and ProcessData's constructor starts numInputs at 0, which is what
    // hasInputBus must reflect.
    data.numOutputs = 1;
    data.outputs = &out;
    data.processContext = &context;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    SdkHostData reader;
    const HostProcessData& host = reader.Read(data);
    EXPECT_EQ(host.numSamples, 8u);
    EXPECT_TRUE(host.hasOutputBus);
    EXPECT_FALSE(host.hasInputBus);
    EXPECT_EQ(host.outputs[1], right);
    EXPECT_TRUE(host.offline);
    ASSERT_NE(host.context, nullptr);
    EXPECT_FALSE(host.context->tempoValid);
    EXPECT_TRUE(host.context->playing);
    EXPECT_EQ(host.context->projectTimeMusic, 3.5);
    // Read flattens the queues into one list: queue 5 fills entries 0 and 1, queue 9 fills entry
    // 2.
    ASSERT_EQ(host.numParams, 3u);
    EXPECT_EQ(host.params[1].id, 5u);
    EXPECT_EQ(host.params[1].sampleOffset, 4);
    EXPECT_EQ(host.params[2].id, 9u);
    ASSERT_EQ(host.numEvents, 1u); // the event that could not be read is skipped
    EXPECT_EQ(host.events[0].pitch, 61);
}

// What a host may send but must not reach the processor: values that are not numbers
// are refused, the others held to 0..1; notes of no key, and note-ons of a velocity
// that is not a number or negative, are refused; offsets outside the block land on
// its ends. The
// refusals of a block are counted for one report.
TEST(SdkHostData, RefusesWhatCannotPlayAndHoldsOffsetsToTheBlock)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Changes changes;
    changes.queues.resize(2);
    changes.queues[0].id = 7;
    // The first three values are not finite and are dropped. Then -1 becomes 0, while 2 and 1e30
    // become 1. The last is the smallest positive double and must come through exactly, not
    // flushed to zero.
    changes.queues[0].points = {{0, kNaN}, {1, kInf}, {2, -kInf}, {3, -1.0}, {4, 2.0}, {5, 1e30}, {6, 4.9e-324}};
    changes.queues[1].id = 8;
    changes.queues[1].points = {{-5, 0.5}, {8, 0.5}};
    Events events;
    Event late = NoteOn(0, 62, 0.5f);
    late.sampleOffset = 8;
    Event early = NoteOn(0, 63, 0.5f);
    early.sampleOffset = -5;
    Event release{};
    release.type = Event::kNoteOffEvent;
    release.sampleOffset = 3;
    release.noteOff.pitch = 65;
    release.noteOff.velocity = std::numeric_limits<float>::quiet_NaN();
    // Three of these are refused: pitch 300, velocity -0.5 and the infinite velocity. The finite
    // 5.0 is merely held to 1, so infinity is treated like NaN and not as a very loud note.
    events.list = {NoteOn(0, 300, 0.8f), NoteOn(0, 61, -0.5f), NoteOn(0, 60, std::numeric_limits<float>::infinity()),
        NoteOn(0, 64, 5.0f), late, early, release};
    ProcessData data;
    data.numSamples = 8;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    SdkHostData reader;
    const HostProcessData& host = reader.Read(data);

    // Nine points less three refused leave six. A block of 8 samples has offsets 0 to 7, so -5
    // lands on 0 and 8 lands on 7.
    const std::vector<std::pair<int32_t, double>> values = {{3, 0.0}, {4, 1.0}, {5, 1.0}, {6, 4.9e-324}, {0, 0.5}, {7, 0.5}};
    ASSERT_EQ(host.numParams, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(host.params[i].sampleOffset, values[i].first) << i;
        EXPECT_EQ(host.params[i].value, values[i].second) << i;
    }
    ASSERT_EQ(host.numEvents, 4u);
    EXPECT_EQ(host.events[0].pitch, 64);
    EXPECT_EQ(host.events[0].velocity, 1.0f);
    // Kept events stay in the order they arrived: the one held to offset 7 comes before the one at
    // 0, so nothing is sorted by offset.
    EXPECT_EQ(host.events[1].sampleOffset, 7);
    EXPECT_EQ(host.events[2].sampleOffset, 0);
    EXPECT_EQ(host.events[3].pitch, 65); // a release ends its note whatever its velocity
    EXPECT_EQ(host.events[3].velocity, 0.0f);
    EXPECT_EQ(reader.RefusedInBlock().values, 3u);
    // The first refusal of each kind supplies the detail for the report, here parameter 7 and
    // pitch 300; later ones just raise the count.
    EXPECT_EQ(reader.RefusedInBlock().firstParamId, 7u);
    EXPECT_EQ(reader.RefusedInBlock().events, 3u);
    EXPECT_EQ(reader.RefusedInBlock().firstEventPitch, 300);
}

} // namespace sdk_host_data_test
