#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/vst3/SdkHostData.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Norvak::WrapperLib;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

template <class Interface>
class Stack : public Interface {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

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
    int32 failAt = -1;
};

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
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return &queues[static_cast<size_t>(index)]; }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    std::vector<Queue> queues;
};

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
    struct Case {
        Event event;
        bool passed;
        uint32_t message;
        uint64_t size;
    };
    const Case cases[] = {
        {NoteOn(3, 60, 1.0f), true, Norvak::Processor::PackMidi(0x93, 60, 127), 3},
        {NoteOn(0, 60, 0.0f), true, Norvak::Processor::PackMidi(0x90, 60, 0), 3},
        {off, true, Norvak::Processor::PackMidi(0x8F, 61, 63), 3},
        {pressure, true, Norvak::Processor::PackMidi(0xA1, 62, 31), 3},
        {DataBytes(sysex, sizeof(sysex), DataEvent::kMidiSysEx), true, 0xF0, sizeof(sysex)},
        {DataBytes(controller, 3), false, 0, 0},
        {DataBytes(program, 2), false, 0, 0},
        {expression, false, 0, 0},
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
    events.failAt = 0;

    ProcessData data;
    data.processMode = kOffline;
    data.numSamples = 8;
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
    ASSERT_EQ(host.numParams, 3u);
    EXPECT_EQ(host.params[1].id, 5u);
    EXPECT_EQ(host.params[1].sampleOffset, 4);
    EXPECT_EQ(host.params[2].id, 9u);
    ASSERT_EQ(host.numEvents, 1u); // the event that could not be read is skipped
    EXPECT_EQ(host.events[0].pitch, 61);
}
