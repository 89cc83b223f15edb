#include "FixtureProcessors.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "Params/ShellConstants.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace Norvak::WrapperLib;
using namespace Norvak::Processor;

namespace {

// One slot's block record and channel tables, as the mixer makes it.
struct SlotBlock {
    float* outputs[2] = {};
    float* inputs[4] = {};
    ProcessData_V3 data;
    SlotBlock()
    {
        data.mOutputs = outputs;
        data.mInputs = inputs;
    }
    std::vector<uint32_t> Midi() const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < data.mNumMidiEvents; ++i)
            out.push_back(data.mMidiEvents[i].mMessage);
        return out;
    }
};

struct Exchange {
    Exchange() { manager.Publish(settings); }
    void Publish() { manager.Publish(settings); }
    // Runs one block's set-up and tear-down for `slot`, with `host` as the host block.
    SlotBlock Run(uint32_t slot, const HostProcessData& host = {})
    {
        SlotBlock block;
        manager.SetUpNorvakProcessData(host, block.data, slot, nullptr);
        setUp = block;
        manager.TearDownNorvakProcessData(block.data, slot, nullptr);
        return setUp;
    }
    std::vector<std::pair<uint32_t, float>> Tick()
    {
        std::vector<std::pair<uint32_t, float>> sent;
        manager.TimerTick([&](uint32_t id, const void* data, uint32_t size) {
            float v = -1.0f;
            if (size == 4)
                std::memcpy(&v, data, 4);
            sent.emplace_back(id, v);
        });
        return sent;
    }
    AudioReports reports;
    ProcessDataManager manager{&reports};
    ExchangeSettings settings;
    SlotBlock setUp;
};

HostEvent Note(HostEventKind kind, int pitch, float velocity, int channel = 0, int offset = 0)
{
    HostEvent e;
    e.kind = kind;
    e.pitch = static_cast<int16_t>(pitch);
    e.velocity = velocity;
    e.channel = static_cast<int16_t>(channel);
    e.sampleOffset = offset;
    return e;
}

HostEvent Data(uint8_t b0, uint8_t b1, uint32_t size = 3, bool sysEx = false)
{
    HostEvent e;
    e.kind = HostEventKind::kData;
    e.bytes[0] = b0;
    e.bytes[1] = b1;
    e.size = size;
    e.sysEx = sysEx;
    return e;
}

} // namespace

TEST(ProcessDataManager, HostEventsBecomeMidiPackets)
{
    struct Case {
        HostEvent event;
        bool passed;
        uint32_t message;
        uint64_t size;
    };
    const Case cases[] = {
        {Note(HostEventKind::kNoteOn, 60, 1.0f, 3), true, PackMidi(0x93, 60, 127), 3},
        {Note(HostEventKind::kNoteOn, 60, 0.0f), true, PackMidi(0x90, 60, 0), 3},
        {Note(HostEventKind::kNoteOff, 61, 0.5f, 15), true, PackMidi(0x8F, 61, 63), 3},
        {Note(HostEventKind::kPolyPressure, 62, 0.25f, 1), true, PackMidi(0xA1, 62, 31), 3},
        {Data(0xA0, 1), false, 0, 0},
        {Data(0xB0, 7), false, 0, 0},
        {Data(0xC0, 5), false, 0, 0},
        {Data(0xD0, 5), false, 0, 0},
        {Data(0xE0, 5), false, 0, 0},
        {Data(0xF0, 1, 120), true, 0xF0, 120},
        {Data(0x00, 0, 77, true), true, 0xF0, 77},
        {Data(0x12, 0), true, 0, 0},
        {HostEvent{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        MIDIPacket packet;
        HostEvent event = c.event;
        event.sampleOffset = 33;
        EXPECT_EQ(ProcessDataManager::HostEventToMidiPacket(event, packet), c.passed) << std::hex << c.message;
        if (!c.passed)
            continue;
        EXPECT_EQ(packet.mMessage, c.message);
        EXPECT_EQ(packet.mSize, c.size);
        EXPECT_EQ(packet.mSampleOffset, 33);
    }
}

// "MIDI Channel" 0 lets every channel through, 1/16 only channel 0, 1 only channel 15.
TEST(ProcessDataManager, MidiChannelFilter)
{
    const std::pair<float, std::vector<uint32_t>> cases[] = {
        {0.0f, {PackMidi(0x90, 60, 127), PackMidi(0x9F, 61, 127)}},
        {0.0625f, {PackMidi(0x90, 60, 127)}},
        {1.0f, {PackMidi(0x9F, 61, 127)}},
    };
    for (const auto& [channel, expected] : cases) {
        Exchange ex;
        ex.settings.midiChannel = channel;
        ex.Publish();
        HostEvent events[] = {Note(HostEventKind::kNoteOn, 60, 1.0f, 0), Note(HostEventKind::kNoteOn, 61, 1.0f, 15)};
        HostProcessData host;
        host.events = events;
        host.numEvents = 2;
        EXPECT_EQ(ex.Run(0, host).Midi(), expected) << channel;
    }
}

TEST(ProcessDataManager, ProgramChangeGoesToTheControllerNotTheProcessor)
{
    Exchange ex;
    ex.settings.programChangeId = 4100;
    ex.Publish();
    HostEvent events[] = {Data(0xC0, 5), Note(HostEventKind::kNoteOn, 60, 1.0f)};
    HostProcessData host;
    host.events = events;
    host.numEvents = 2;
    EXPECT_EQ(ex.Run(0, host).Midi(), std::vector<uint32_t>{PackMidi(0x90, 60, 127)});
    const auto sent = ex.Tick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 4100u);
    EXPECT_FLOAT_EQ(sent[0].second, 5.0f / 127.0f);
}

TEST(ProcessDataManager, HostEventsBeyondTheMidiArrayAreDropped)
{
    Exchange ex;
    for (int i = 0; i < 10; ++i)
        ex.manager.PushKeyboardNote(0, 60, 1.0f);
    std::vector<HostEvent> events(1030, Note(HostEventKind::kNoteOn, 61, 1.0f));
    HostProcessData host;
    host.events = events.data();
    host.numEvents = 1030;
    EXPECT_EQ(ex.Run(0, host).data.mNumMidiEvents, ProcessDataManager::kMaxMidiPackets);
    EXPECT_EQ(hostio_test::Drain(ex.reports),
        std::vector<std::string>{"too many midi messages in input, overflow, some message are ignored (16)"});
}

// Slot 0's keyboard reaches every slot; value 0 is a note off.
TEST(ProcessDataManager, EditorKeyboardNotes)
{
    Exchange ex;
    EXPECT_TRUE(ex.manager.PushKeyboardNote(0, 60, 1.0f));
    EXPECT_TRUE(ex.manager.PushKeyboardNote(0, 60, 0.0f));
    EXPECT_TRUE(ex.manager.PushKeyboardNote(1, 62, 0.5f));
    for (uint32_t slot = 0; slot < 4; ++slot) {
        std::vector<uint32_t> expected{PackMidi(0x90, 60, 127), PackMidi(0x80, 60, 0)};
        if (slot == 1)
            expected.push_back(PackMidi(0x90, 62, 63));
        EXPECT_EQ(ex.Run(slot).Midi(), expected) << slot;
    }
    EXPECT_FALSE(ex.manager.PushKeyboardNote(3, 60, 1.0f));
    EXPECT_FALSE(ex.manager.PushKeyboardNote(0, 128, 1.0f));
    // A full ring drops the note and still answers true.
    for (uint32_t i = 0; i < ProcessDataManager::kMaxMidiPackets; ++i)
        ex.manager.PushKeyboardNote(2, 1, 1.0f);
    EXPECT_TRUE(ex.manager.PushKeyboardNote(2, 2, 1.0f));
    EXPECT_EQ(ex.Run(2).data.mNumMidiEvents, ProcessDataManager::kMaxMidiPackets);
}

// A secondary slot's zone transposes its notes; a note off reaches the note its
// note on was sent to even when the transposition changed in between.
TEST(ProcessDataManager, ZonesOfSecondarySlots)
{
    Exchange ex;
    ex.settings.zones[1] = MidiZone{48, 72, 0, 12, 0};
    ex.Publish();
    HostEvent on[] = {Note(HostEventKind::kNoteOn, 60, 1.0f), Note(HostEventKind::kNoteOn, 40, 1.0f),
        Note(HostEventKind::kPolyPressure, 60, 0.5f)};
    HostProcessData host;
    host.events = on;
    host.numEvents = 3;
    EXPECT_EQ(ex.Run(1, host).Midi(), (std::vector<uint32_t>{PackMidi(0x90, 72, 127), PackMidi(0xA0, 72, 63)}));
    ex.settings.zones[1].transpose = 0;
    ex.Publish();
    HostEvent off[] = {Note(HostEventKind::kNoteOff, 60, 0.0f)};
    host.events = off;
    host.numEvents = 1;
    EXPECT_EQ(ex.Run(1, host).Midi(), std::vector<uint32_t>{PackMidi(0x80, 72, 0)});
    // The zone's channel, and a slot without instrument.
    ex.settings.zones[2] = MidiZone{0, 127, 2, 0, 0};
    ex.settings.slotHasInstrument[3] = false;
    ex.Publish();
    HostEvent channels[] = {Note(HostEventKind::kNoteOn, 60, 1.0f, 0), Note(HostEventKind::kNoteOn, 61, 1.0f, 1)};
    host.events = channels;
    host.numEvents = 2;
    EXPECT_EQ(ex.Run(2, host).Midi(), std::vector<uint32_t>{PackMidi(0x91, 61, 127)});
    EXPECT_TRUE(ex.Run(3, host).Midi().empty());
}

// The held-note table has 128 entries: a packet whose data1 is 128 or more is dropped
// in the secondary slots, whatever the transposition would make of it.
TEST(ProcessDataManager, SecondarySlotsDropNotesAbove127)
{
    Exchange ex;
    ex.settings.zones[1] = MidiZone{0, 255, 0, -100, 0};
    ex.Publish();
    SlotBlock block;
    ex.manager.ProcessMidiEventInSlots(1, block.data, MIDIPacket{PackMidi(0x90, 200, 100), 0, 3});
    EXPECT_EQ(block.data.mNumMidiEvents, 0u);
    ex.manager.ProcessMidiEventInSlots(1, block.data, MIDIPacket{PackMidi(0x90, 120, 100), 0, 3});
    EXPECT_EQ(block.data.mNumMidiEvents, 1u);
}

TEST(ProcessDataManager, HelperMappings)
{
    struct Case {
        HelperRoute helper;
        float host, current, expected;
    };
    const float mid = 64.0f / 127.0f;
    const Case cases[] = {
        {{0, 0, 0.0f, 1.0f, false}, 0.3f, 0.9f, 0.3f}, // absolute
        {{0, 0, 64.0f / 127.0f, 1.0f, false}, 0.0f, 0.9f, 64.0f / 127.0f}, // range
        {{0, 0, 0.2f, 0.8f, true}, mid, 0.5f, 0.5f}, // relative: unchanged inside
        {{0, 0, 0.2f, 0.8f, true}, mid, 0.9f, 0.8f}, // relative: clamped into range
        {{0, 0, 0.2f, 0.8f, true}, mid + 0.1f, 0.5f, 0.56f}, // relative: raised by 0.1 * 0.6
        {{0, 0, 0.2f, 0.8f, true}, 1.0f, 0.7f, 0.8f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ProcessDataManager::ApplyHelper(c.helper, c.host, c.current), c.expected, 1e-6f);

    // Through a block: helper 500 drives plug-in 20, which is processor parameter 3 of
    // slot 0 and is linked to processor parameter 9 of slot 1.
    Exchange ex;
    ex.settings.params = {{20, 0, 3}, {21, 1, 9}};
    ex.settings.initialValues = {0.5f, 0.0f};
    ex.settings.helpers = {{500, 20, 0.2f, 0.8f, true}};
    ex.settings.linked = {{20, 1, 9}};
    ex.Publish();
    HostParamPoint points[] = {{500, 17, mid + 0.1}, {999, 0, 1.0}, {21, 5, 0.25}};
    HostProcessData host;
    host.params = points;
    host.numParams = 3;
    const SlotBlock slot0 = ex.Run(0, host);
    ASSERT_EQ(slot0.data.mNumParamChanges, 1u);
    EXPECT_EQ(slot0.data.mParamChanges[0].mId, 3u);
    EXPECT_EQ(slot0.data.mParamChanges[0].mSampleOffset, 17);
    EXPECT_NEAR(slot0.data.mParamChanges[0].mValue, 0.56f, 1e-6f);
    // Slot 1 takes its own point now and the linked value at the start of its list.
    const SlotBlock slot1 = ex.Run(1, host);
    ASSERT_EQ(slot1.data.mNumParamChanges, 2u);
    EXPECT_EQ(slot1.data.mParamChanges[0].mId, 9u);
    EXPECT_NEAR(slot1.data.mParamChanges[0].mValue, 0.56f, 1e-6f);
    EXPECT_EQ(slot1.data.mParamChanges[1].mId, 9u);
    EXPECT_EQ(slot1.data.mParamChanges[1].mValue, 0.25f);
}

// A learned range carries whatever its assignment held: what it gives its target is
// held to 0..1, and a value that is not a number is not passed on.
TEST(ProcessDataManager, LearnedRangesGiveValuesInTheUnitRange)
{
    Exchange ex;
    ex.settings.params = {{20, 0, 3}, {22, 0, 4}};
    ex.settings.initialValues = {0.5f, 0.5f};
    ex.settings.helpers = {{500, 20, -2.0f, 3.0f, false}, {501, 22, std::numeric_limits<float>::quiet_NaN(), 1.0f, false}};
    ex.Publish();
    HostParamPoint points[] = {{500, 0, 1.0}, {500, 1, 0.0}, {501, 2, 0.5}};
    HostProcessData host;
    host.params = points;
    host.numParams = 3;
    const SlotBlock block = ex.Run(0, host);
    ASSERT_EQ(block.data.mNumParamChanges, 2u);
    EXPECT_EQ(block.data.mParamChanges[0].mValue, 1.0f);
    EXPECT_EQ(block.data.mParamChanges[1].mValue, 0.0f);
}

// Values and data blocks from the controller reach the processor at the start of the
// slot's next block (never by a direct call while it processes).
TEST(ProcessDataManager, ControllerValuesAndDataApplyAtTheNextBlock)
{
    Exchange ex;
    ASSERT_TRUE(ex.manager.PushParamValue(1, 4, 0.75f));
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ex.manager.PushParamData(1, 6, bytes, sizeof(bytes)));
    EXPECT_FALSE(ex.manager.PushParamData(1, 6, bytes, ProcessDataManager::kDataBlockBytes + 1));
    EXPECT_FALSE(ex.manager.PushParamValue(4, 4, 0.75f));
    HostParamPoint point{1, 10, 0.5};
    HostProcessData host;
    host.params = &point;
    host.numParams = 1;
    const SlotBlock block = ex.Run(1, host);
    ASSERT_EQ(block.data.mNumParamChanges, 1u);
    EXPECT_EQ(block.data.mParamChanges[0].mId, 4u);
    EXPECT_EQ(block.data.mParamChanges[0].mSampleOffset, 0);
    EXPECT_EQ(block.data.mParamChanges[0].mValue, 0.75f);
    ASSERT_EQ(block.data.mNumParamData, 1u);
    EXPECT_EQ(block.data.mParamData[0].mId, 6u);
    EXPECT_EQ(block.data.mParamData[0].mSize, sizeof(bytes));
    EXPECT_EQ(std::memcmp(block.data.mParamData[0].mBuffer, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(ex.Run(1).data.mNumParamChanges, 0u);
    // The pool gives its blocks back after the block that used them.
    for (uint32_t i = 0; i < ProcessDataManager::kDataBlocks; ++i)
        ASSERT_TRUE(ex.manager.PushParamData(2, 1, bytes, sizeof(bytes))) << i;
    EXPECT_FALSE(ex.manager.PushParamData(2, 1, bytes, sizeof(bytes)));
    EXPECT_EQ(ex.Run(2).data.mNumParamData, ProcessDataManager::kDataBlocks);
    EXPECT_TRUE(ex.manager.PushParamData(2, 1, bytes, sizeof(bytes)));
}

// Clearing a slot's queues from the message thread only tells the audio thread,
// which drops its pending input before the next block.
TEST(ProcessDataManager, ClearedSlotDropsItsPendingInput)
{
    Exchange ex;
    ex.manager.PushParamValue(0, 1, 0.5f);
    ex.manager.PushKeyboardNote(0, 60, 1.0f);
    const uint8_t bytes[] = {1};
    ex.manager.PushParamData(0, 2, bytes, 1);
    ex.manager.ClearSlotQueues(0);
    const SlotBlock block = ex.Run(0);
    EXPECT_EQ(block.data.mNumParamChanges, 0u);
    EXPECT_EQ(block.data.mNumMidiEvents, 0u);
    EXPECT_EQ(block.data.mNumParamData, 0u);
    // The data block went back to the pool.
    for (uint32_t i = 0; i < ProcessDataManager::kDataBlocks; ++i)
        ASSERT_TRUE(ex.manager.PushParamData(0, 2, bytes, 1)) << i;
}

// 300 changed output parameters into an empty ring queue 256; the rest are neither
// reported nor stored, and later blocks report nothing until the timer has drained
// the ring. The message thread's own reports have a queue of their own.
// However many values the processor reports between two ticks, the tick sends the
// newest of each parameter once, then the message thread's own.
TEST(ProcessDataManager, ReportedValuesKeepTheNewestOfEachParameter)
{
    Exchange ex;
    for (uint32_t i = 0; i < 300; ++i)
        ex.settings.params.push_back({1000 + i, 0, i});
    ex.Publish();
    std::vector<ParameterPacket> outputs(300);
    auto block = [&](uint32_t count, float value) {
        for (uint32_t i = 0; i < 300; ++i)
            outputs[i] = {i, 0, value};
        SlotBlock b;
        ex.manager.SetUpNorvakProcessData({}, b.data, 0, nullptr);
        b.data.mOutputParamChanges = outputs.data();
        b.data.mNumOutputParamChanges = count;
        ex.manager.TearDownNorvakProcessData(b.data, 0, nullptr);
    };
    rtguard::Counts c = rtguard::measure([&] {
        for (int k = 0; k < 1000; ++k)
            block(300, 0.5f + static_cast<float>(k % 7) / 100.0f);
        block(150, 0.25f);
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_TRUE(ex.manager.AddMessageThreadOutput({77, 0, 1.0f}, 0));
    const auto first = ex.Tick();
    ASSERT_EQ(first.size(), 301u);
    std::map<uint32_t, float> newest(first.begin(), first.end());
    ASSERT_EQ(newest.size(), 301u);
    for (uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(newest[1000 + i], i < 150 ? 0.25f : 0.5f + static_cast<float>(999 % 7) / 100.0f) << "parameter " << i;
    EXPECT_EQ(first.back().first, 77u);
    EXPECT_TRUE(ex.Tick().empty());
    EXPECT_EQ(hostio_test::Drain(ex.reports).size(), 0u);
}

// The table holds as many parameters as its capacity says, whatever their ids, and
// refuses one more with a report: every value of the ones it holds arrives.
TEST(LatestValues, HoldsItsCapacityOfParameters)
{
    LatestValues table(ProcessDataManager::kLatestValueCells);
    ASSERT_GE(table.Capacity(), ProcessDataManager::kLatestValueCells);
    for (uint32_t i = 0; i < table.Capacity(); ++i)
        ASSERT_TRUE(table.Set(i * 60000u + (i & 1u ? 0x80000000u : 0u), LatestValues::Kind::kPlain, i & 3u, float(i))) << i;
    EXPECT_FALSE(table.Set(0x7FFFFFFEu, LatestValues::Kind::kPlain, 0, 1.0f));
    std::vector<LatestValues::Taken> taken;
    table.Take(taken);
    ASSERT_EQ(taken.size(), table.Capacity());
    for (uint32_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].id, i * 60000u + (i & 1u ? 0x80000000u : 0u)); // in the order given
        EXPECT_EQ(taken[i].slot, i & 3u);
        EXPECT_EQ(taken[i].value, float(i));
    }
}

// Withdrawn and dropped values are not taken; a newer value replaces an older one
// of any kind.
TEST(LatestValues, WithdrawnAndDroppedValuesAreNotTaken)
{
    LatestValues table(16);
    table.Set(1, LatestValues::Kind::kProcessor, 0, 0.1f);
    table.Set(2, LatestValues::Kind::kLearned, 1, 0.2f);
    table.Set(3, LatestValues::Kind::kPlain, 2, 0.3f);
    table.Set(1, LatestValues::Kind::kLearned, 0, 0.4f);
    table.Withdraw(3);
    table.Withdraw(99);
    table.Drop(1);
    std::vector<LatestValues::Taken> taken;
    table.Take(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, 1u);
    EXPECT_EQ(taken[0].kind, LatestValues::Kind::kLearned);
    EXPECT_EQ(taken[0].value, 0.4f);
    table.Take(taken);
    EXPECT_TRUE(taken.empty());
}

// One thread writes rising values of a few parameters, another takes them as it
// likes: it never takes a value older than one it took, and the last take after
// the writer ends holds every parameter's last value.
TEST(LatestValuesThreads, TakesNeverStepBackAndEndOnTheNewest)
{
    LatestValues table(64);
    constexpr uint32_t kParams = 20, kWrites = 200000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (uint32_t n = 1; n <= kWrites; ++n)
            table.Set(n % kParams, LatestValues::Kind::kLearned, 0, static_cast<float>(n));
        done.store(true);
    });
    std::vector<float> seen(kParams, 0.0f);
    std::vector<LatestValues::Taken> taken;
    uint32_t steppedBack = 0;
    for (bool last = false; !last;) {
        last = done.load();
        table.Take(taken);
        for (const auto& t : taken) {
            steppedBack += t.value <= seen[t.id];
            seen[t.id] = t.value;
        }
    }
    audio.join();
    EXPECT_EQ(steppedBack, 0u);
    for (uint32_t id = 0; id < kParams; ++id)
        EXPECT_EQ(seen[id], static_cast<float>(kWrites - (kWrites - id) % kParams)) << "parameter " << id;
}

// Output messages are copied into a preallocated pool: a full pool drops and counts,
// and the audio thread allocates nothing.
TEST(ProcessDataManager, OutputMessagesAreCopiedIntoThePool)
{
    Exchange ex;
    ex.settings.params = {{3000, 0, 5}};
    ex.Publish();
    std::vector<std::array<uint8_t, 8>> payloads(100);
    std::vector<ParameterDataEntry> messages(100);
    for (uint32_t i = 0; i < 100; ++i) {
        payloads[i].fill(static_cast<uint8_t>(i));
        messages[i] = {5, 0, 8, payloads[i].data()};
    }
    messages[99] = {6, 0, 8, payloads[99].data()}; // no plug-in parameter for it
    SlotBlock b;
    ex.manager.SetUpNorvakProcessData({}, b.data, 0, nullptr);
    b.data.mOutputMessages = messages.data();
    b.data.mNumOutputMessages = 100;
    const rtguard::Counts c = rtguard::measure([&] { ex.manager.TearDownNorvakProcessData(b.data, 0, nullptr); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(ex.manager.DroppedOutputMessages(), 99u - ProcessDataManager::kOutputBlocks);
    payloads[0].fill(0xEE); // the queued copy does not change with the processor's buffer
    std::vector<uint8_t> firstBytes;
    uint32_t sent = 0;
    ex.manager.TimerTick([&](uint32_t id, const void* data, uint32_t size) {
        EXPECT_EQ(id, 3000u);
        if (sent++ == 0)
            firstBytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    });
    EXPECT_EQ(sent, ProcessDataManager::kOutputBlocks);
    EXPECT_EQ(firstBytes, std::vector<uint8_t>(8, 0));
}

TEST(ProcessDataManager, SlotsFromFourUpAreRefusedAtOnce)
{
    Exchange ex;
    SlotBlock b;
    EXPECT_FALSE(ex.manager.SetUpNorvakProcessData({}, b.data, 4, nullptr));
    EXPECT_TRUE(ex.manager.TearDownNorvakProcessData(b.data, 7, nullptr));
    EXPECT_EQ(hostio_test::Drain(ex.reports), std::vector<std::string>{"invalid processor slot id 4"});
}

// Feedback records keep their addresses when the list grows; one that goes is
// withdrawn (null to the listener) before it is freed.
TEST(ProcessDataManager, FeedbackStreamsKeepStableAddresses)
{
    std::vector<std::pair<uint32_t, FeedbackStreamBuffer*>> told; // outlives the exchange, which tells it last
    Exchange ex;
    ex.manager.SetFeedbackAddressListener(
        [&](uint32_t, uint32_t index, FeedbackStreamBuffer* stream) { told.emplace_back(index, stream); });
    ex.manager.SetSlotFeedbackStreams(0, 1, 0.0f);
    FeedbackStreamBuffer* first = ex.manager.FeedbackStream(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Capacity(), 0u);
    ex.manager.SetSlotFeedbackStreams(0, 3, 48000.0f);
    EXPECT_EQ(ex.manager.FeedbackStream(0, 0), first);
    EXPECT_EQ(first->Capacity(), 3840u);
    ex.manager.SetSlotFeedbackStreams(0, 1, 48000.0f);
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told[3], std::make_pair(1u, static_cast<FeedbackStreamBuffer*>(nullptr)));
    EXPECT_EQ(ex.manager.FeedbackStream(0, 1), nullptr);

    // The audio thread writes what fits; the reader takes it.
    std::vector<float> samples(5000, 0.5f);
    float* channels[1] = {samples.data()};
    SlotBlock b;
    ex.manager.SetUpNorvakProcessData({}, b.data, 0, nullptr);
    b.data.mFeedback = channels;
    b.data.mNumFeedback = 1;
    b.data.mNumSamples = 5000;
    ex.manager.TearDownNorvakProcessData(b.data, 0, nullptr);
    std::vector<float> read(6000);
    EXPECT_EQ(first->Read(read.data(), read.size()), 3840u);
    b.data.mNumFeedback = 2;
    ex.manager.TearDownNorvakProcessData(b.data, 0, nullptr);
    EXPECT_EQ(hostio_test::Drain(ex.reports),
        std::vector<std::string>{"Too many feedback streams in the engine (2 for 1)"});
}

TEST(SpscRingThreads, AMillionPacketsArriveInOrderWithoutLoss)
{
    SpscRing<ParameterPacket> ring(1024);
    constexpr uint32_t kCount = 1000000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < kCount;)
            if (ring.Push(ParameterPacket{i, static_cast<int32_t>(i), static_cast<float>(i & 0xFFFF)}))
                ++i;
            else
                std::this_thread::yield();
    });
    uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        ParameterPacket p;
        if (!ring.Pop(p)) {
            std::this_thread::yield();
            continue;
        }
        inOrder = inOrder && p.mId == expected && p.mSampleOffset == static_cast<int32_t>(expected) && p.mValue == static_cast<float>(expected & 0xFFFF);
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.Empty());
}

// The message thread pushes controller values, notes and its own output reports
// while the audio thread runs blocks and reports its own outputs: nothing within
// capacity is lost and the two sides share no unguarded memory.
TEST(ProcessDataManagerThreads, MessageAndAudioThreadsExchangeConcurrently)
{
    Exchange ex;
    ex.settings.params = {{1, 0, 0}};
    ex.Publish();
    constexpr uint32_t kValues = 100000;
    std::atomic<bool> done{false};
    uint64_t received = 0;
    std::thread audio([&] {
        ParameterPacket out{0, 0, 0.0f};
        while (!done.load() || received < kValues) {
            SlotBlock b;
            ex.manager.SetUpNorvakProcessData({}, b.data, 0, nullptr);
            received += b.data.mNumParamChanges;
            out.mValue += 1.0f;
            b.data.mOutputParamChanges = &out;
            b.data.mNumOutputParamChanges = 1;
            ex.manager.TearDownNorvakProcessData(b.data, 0, nullptr);
        }
    });
    uint32_t sentToController = 0;
    for (uint32_t i = 0; i < kValues;) {
        if (ex.manager.PushParamValue(0, 0, static_cast<float>(i)))
            ++i;
        if (i % 1000 == 0) {
            ex.manager.AddMessageThreadOutput({2, 0, 1.0f}, 0);
            sentToController += ex.manager.TimerTick({}).params;
        }
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(received, kValues);
    EXPECT_GT(sentToController, 0u);
}

namespace {

HostProcessData OnePoint(HostParamPoint& point)
{
    HostProcessData host;
    host.params = &point;
    host.numParams = 1;
    return host;
}

std::vector<std::pair<uint32_t, float>> Packets(const SlotBlock& block)
{
    std::vector<std::pair<uint32_t, float>> out;
    for (uint32_t i = 0; i < block.data.mNumParamChanges; ++i)
        out.emplace_back(block.data.mParamChanges[i].mId, block.data.mParamChanges[i].mValue);
    return out;
}

} // namespace

// A helper with the hook takeover leaves its target alone until the controller
// reaches or crosses the target's value; republishing the same assignments keeps the
// pick-up, a reset forgets it. The audio side allocates nothing.
TEST(ProcessDataManager, HelperTakeoverHoldsItsTargetUntilTheControllerMeetsIt)
{
    Exchange ex;
    ex.settings.params = {{20, 0, 3}};
    ex.settings.initialValues = {0.6f};
    ex.settings.helpers = {{500, 20, 0.0f, 1.0f, false, static_cast<int32_t>(MidiTakeoverMode::kHook), 7}};
    ex.Publish();
    using Packet = std::vector<std::pair<uint32_t, float>>;
    auto run = [&](double value) {
        HostParamPoint point{500, 0, value};
        return Packets(ex.Run(0, OnePoint(point)));
    };
    const double approach[] = {0.2, 0.4, 0.7};
    SlotBlock blocks[3];
    rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 3; ++i) {
            HostParamPoint point{500, 0, approach[i]};
            blocks[i] = ex.Run(0, OnePoint(point));
        }
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(Packets(blocks[0]), Packet{});
    EXPECT_EQ(Packets(blocks[1]), Packet{});
    EXPECT_EQ(Packets(blocks[2]), (Packet{{3, 0.7f}}));
    ex.settings.initialValues = {0.7f}; // the model followed the controller
    ex.Publish(); // same assignments: still picked up
    EXPECT_EQ(run(0.75), (Packet{{3, 0.75f}}));
    ex.manager.ResetTakeover();
    EXPECT_EQ(run(0.8), Packet{});
}

// A helper's rest changes nothing until its controller first moves; after that the
// rest is a controller's value like any other, until the helpers are put back at
// rest (a restored state), which the next block hears without allocating.
TEST(ProcessDataManager, RestedHelpersTakeTheirRestForNoChangeAgain)
{
    Exchange ex;
    ex.settings.params = {{20, 0, 3}};
    ex.settings.initialValues = {0.6f};
    ex.settings.helpers = {{500, 20, 0.0f, 1.0f, false}};
    ex.Publish();
    using Packet = std::vector<std::pair<uint32_t, float>>;
    const float rest = kMidiHelperRest;
    auto run = [&](double value) {
        HostParamPoint point{500, 0, value};
        return Packets(ex.Run(0, OnePoint(point)));
    };
    EXPECT_EQ(run(rest), Packet{});
    EXPECT_EQ(run(0.3), (Packet{{3, 0.3f}}));
    EXPECT_EQ(run(rest), (Packet{{3, rest}}));
    ex.manager.RestHelpers();
    HostParamPoint points[] = {{500, 0, rest}, {500, 0, 0.3}};
    SlotBlock blocks[2];
    const rtguard::Counts c = rtguard::measure([&] {
        for (int i = 0; i < 2; ++i)
            blocks[i] = ex.Run(0, OnePoint(points[i]));
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(blocks[0].data.mNumParamChanges, 0u) << "the rest moved the target";
    EXPECT_EQ(Packets(blocks[1]), (Packet{{3, 0.3f}}));
}

// What a helper gives its target reaches the controller through the tick's listener,
// the newest value once and none through the plain send; a value the takeover holds
// back is not told, nor one the host's own value replaced. The audio side allocates
// nothing.
TEST(ProcessDataManager, HelperValuesTellTheControllerTheNewest)
{
    Exchange ex;
    ex.settings.params = {{20, 0, 3}};
    ex.settings.initialValues = {0.6f};
    ex.settings.helpers = {{500, 20, 0.0f, 1.0f, false}, {501, 20, 0.0f, 1.0f, false, static_cast<int32_t>(MidiTakeoverMode::kHook), 8}};
    ex.Publish();
    std::vector<std::pair<uint32_t, float>> learned;
    ex.manager.SetLearnedValueListener([&](uint32_t id, float v) { learned.emplace_back(id, v); });
    const double values[] = {0.2, 0.5, 0.9};
    rtguard::Counts c = rtguard::measure([&] {
        for (const double v : values) {
            HostParamPoint point{500, 0, v};
            ex.Run(0, OnePoint(point));
        }
        HostParamPoint held{501, 0, 0.1}; // far from the target: the hook holds it
        ex.Run(0, OnePoint(held));
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_TRUE(ex.Tick().empty());
    EXPECT_EQ(learned, (std::vector<std::pair<uint32_t, float>>{{20, 0.9f}}));
    // A host value after a helper's is newer: the helper's does not reach the
    // controller over it.
    learned.clear();
    HostParamPoint helper{500, 0, 0.3};
    ex.Run(0, OnePoint(helper));
    HostParamPoint own{20, 0, 0.7};
    ex.Run(0, OnePoint(own));
    EXPECT_TRUE(ex.Tick().empty());
    EXPECT_TRUE(learned.empty());
}

// A legacy-relative helper turns the host's value into a step: a value that is not a
// number changes nothing, one past either end is that end's step.
TEST(ProcessDataManager, LegacyRelativeHelperStepsOnlyForNumbers)
{
    Exchange ex;
    ex.settings.params = {{20, 0, 3}};
    ex.settings.initialValues = {0.6f};
    ex.settings.helpers = {{500, 20, 0.0f, 1.0f, false, static_cast<int32_t>(MidiTakeoverMode::kLegacyRelative), 7}};
    ex.Publish();
    using Packet = std::vector<std::pair<uint32_t, float>>;
    const double inf = std::numeric_limits<double>::infinity();
    const Packet down{{3, 1.0f / 127.0f}}, up{{3, 64.0f / 127.0f}};
    const struct {
        double value;
        Packet expected;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), {}}, {inf, {}}, {-inf, {}}, {1.0, down}, {2.0, down},
        {1e30, down}, {-1e30, up}, {0.0, up}};
    for (const auto& c : cases) {
        HostParamPoint point{500, 0, c.value};
        EXPECT_EQ(Packets(ex.Run(0, OnePoint(point))), c.expected) << c.value;
    }
}

namespace {
std::atomic<bool> gMappingManagerAlive{true};
void* LiveMappingManager(uint64_t handle) noexcept
{
    static int manager = 0;
    return handle == 7 && gMappingManagerAlive.load() ? &manager : nullptr;
}
} // namespace

// A macro (no processor parameter of its own) moves its destinations: a modulated one
// in its own slot in this block, a directly mapped one of slot 1 with that slot's next
// block. The mapping counts only while the manager it came from is live.
TEST(ProcessDataManager, MappingMovesDestinationsWhileItsManagerIsLive)
{
    gMappingManagerAlive = true;
    Exchange ex;
    ex.manager.SetLiveManagerLookup(LiveMappingManager);
    ex.settings.params = {{10, 0, 1}, {11, 1, 2}};
    ex.settings.initialValues = {0.25f, 0.0f};
    MappingSettings& mapping = ex.settings.mapping;
    mapping.manager = 7;
    mapping.sources = {{500, {10, 11}}};
    mapping.destinations = {{11, false, false, 0.0f, {{500, -1}}}, {10, false, true, 0.25f, {{500, 600}}}};
    mapping.values = {{500, 0.0f}, {600, 1.0f}, {11, 0.9f}};
    ex.Publish();
    ASSERT_TRUE(ex.manager.HasMapping());
    using Packet = std::vector<std::pair<uint32_t, float>>;
    HostParamPoint point{500, 33, 0.5};
    SlotBlock slot0;
    rtguard::Counts c = rtguard::measure([&] { slot0 = ex.Run(0, OnePoint(point)); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(Packets(slot0), (Packet{{1, 0.75f}})); // 0.25 + (1.0 - 0.5) * 2 * 0.5
    EXPECT_EQ(slot0.data.mParamChanges[0].mSampleOffset, 33);
    EXPECT_EQ(Packets(ex.Run(1)), (Packet{{2, 0.5f}}));

    // The manager goes: the next tick drops the mapping.
    gMappingManagerAlive = false;
    ex.Tick();
    EXPECT_FALSE(ex.manager.HasMapping());
    EXPECT_EQ(Packets(ex.Run(0, OnePoint(point))), Packet{});
    // A mapping from a manager that is not live is refused at once.
    ex.Publish();
    EXPECT_FALSE(ex.manager.HasMapping());
    gMappingManagerAlive = true;
}

// What the controller tells the host after a helper's values (the helper's target,
// the knob that mirrors the target, the destination a target that is a mapping
// source drives), handed back by the host after a newer one: the copy changes
// nothing, and the host's own value after it plays. The audio side allocates nothing.
TEST(ProcessDataManager, AHostsCopyOfAnOlderValueToldForAHelperChangesNothing)
{
    gMappingManagerAlive = true;
    // Helper 500 drives 20, which knob 21 mirrors; helper 501 drives knob 22, which
    // drives 23. Plug-in id n is processor parameter n - 19.
    const struct {
        const char* name;
        uint32_t helper;
        uint32_t copied;
    } rows[] = {{"the target", 500, 20}, {"the knob mirroring the target", 500, 21},
        {"the destination the target drives", 501, 23}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Exchange ex;
        ex.manager.SetLiveManagerLookup(LiveMappingManager);
        ex.settings.params = {{20, 0, 1}, {21, 0, 2}, {22, 0, 3}, {23, 0, 4}};
        ex.settings.initialValues = {0.0f, 0.0f, 0.0f, 0.0f};
        ex.settings.helpers = {{500, 20, 0.0f, 1.0f, false}, {501, 22, 0.0f, 1.0f, false}};
        MappingSettings& mapping = ex.settings.mapping;
        mapping.manager = 7;
        mapping.sources = {{21, {20}}, {22, {23}}};
        mapping.destinations = {{20, false, false, 0.0f, {{21, -1}}}, {23, false, false, 0.0f, {{22, -1}}}};
        mapping.values = {{20, 0.0f}, {21, 0.0f}, {22, 0.0f}, {23, 0.0f}};
        ex.Publish();
        auto block = [&](uint32_t id, double value) {
            HostParamPoint point{id, 0, value};
            HostProcessData host = OnePoint(point);
            host.numSamples = 512;
            SlotBlock b;
            const rtguard::Counts c = rtguard::measure([&] { b = ex.Run(0, host); });
            EXPECT_TRUE(c.clean()) << c;
            return Packets(b);
        };
        block(r.helper, 0.3);
        block(r.helper, 0.6);
        EXPECT_TRUE(block(r.copied, 0.3).empty()) << "the host's copy of 0.3 stepped back";
        EXPECT_FALSE(block(r.copied, 0.45).empty()) << "the host's own value";
    }
}

// A destination the controller has no base for takes its current value as base, and
// the host's automation of it is that current value. The amount is an internal
// parameter (top bit set in its id) and counts as such. A refresh of the values alone
// (same shape, same manager) reaches the published mapping without republishing; a
// new shape is refused by the refresh.
TEST(ProcessDataManager, MappingFollowsTheHostAndRefreshedValues)
{
    gMappingManagerAlive = true;
    Exchange ex;
    ex.manager.SetLiveManagerLookup(LiveMappingManager);
    ex.settings.params = {{10, 0, 1}};
    ex.settings.initialValues = {0.2f};
    MappingSettings& mapping = ex.settings.mapping;
    mapping.manager = 7;
    mapping.sources = {{500, {10}}};
    constexpr uint32_t kAmount = 0x80000000u | 600u;
    mapping.destinations = {{10, false, false, 0.0f, {{500, static_cast<int32_t>(kAmount)}}}};
    mapping.values = {{10, 0.2f}, {500, 0.0f}, {kAmount, 1.0f}};
    ex.Publish();
    using Packet = std::vector<std::pair<uint32_t, float>>;
    HostParamPoint destination{10, 0, 0.7};
    EXPECT_EQ(Packets(ex.Run(0, OnePoint(destination))), (Packet{{1, 0.7f}}));
    HostParamPoint source{500, 0, 0.1};
    EXPECT_EQ(Packets(ex.Run(0, OnePoint(source))), (Packet{{1, 0.8f}})); // 0.7 + (1 - 0.5) * 2 * 0.1

    MappingSettings refreshed = mapping;
    refreshed.values = {{10, 0.7f}, {500, 0.1f}, {kAmount, 0.75f}};
    ASSERT_TRUE(ex.manager.RefreshMappingValues(refreshed));
    EXPECT_EQ(Packets(ex.Run(0, OnePoint(source))), (Packet{{1, 0.75f}})); // 0.7 + 0.5 * 0.1
    refreshed.destinations[0].base = 0.5f;
    refreshed.destinations[0].hasBase = true;
    EXPECT_FALSE(ex.manager.RefreshMappingValues(refreshed));
}

// Destinations that are sources again, of each other or of themselves and named many
// times over, move once each per host change: the audio thread does work bounded by
// the destinations (without that bound a source naming itself nine times took
// seconds a block).
TEST(ProcessDataManager, MappingLoopsAndFanOutsMoveEachDestinationOnce)
{
    struct Case {
        const char* name;
        std::vector<MappingSource> sources;
        std::vector<MappingDestination> destinations;
    };
    const std::vector<uint32_t> fourTimes701(4, 701u), fourTimes700(4, 700u);
    const Case cases[] = {
        {"loop", {{700, {701}}, {701, {700}}}, {{700, true, false, 0.0f, {{701, -1}}}, {701, true, false, 0.0f, {{700, -1}}}}},
        {"loop with fan-out", {{700, fourTimes701}, {701, fourTimes700}},
            {{700, true, false, 0.0f, {{701, -1}}}, {701, true, false, 0.0f, {{700, -1}}}}},
        {"self fan-out", {{700, fourTimes700}, {701, {701}}},
            {{700, true, false, 0.0f, {{700, -1}}}, {701, true, false, 0.0f, {{701, -1}}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Exchange ex;
        ex.manager.SetLiveManagerLookup(LiveMappingManager);
        ex.settings.params = {{700, 0, 3}, {701, 0, 4}};
        MappingSettings& mapping = ex.settings.mapping;
        mapping.manager = 7;
        mapping.sources = k.sources;
        mapping.destinations = k.destinations;
        mapping.values = {{700, 0.0f}, {701, 0.0f}};
        ex.Publish();
        HostParamPoint point{700, 0, 0.4};
        SlotBlock slot0;
        rtguard::Counts c = rtguard::measure([&] { slot0 = ex.Run(0, OnePoint(point)); });
        EXPECT_TRUE(c.clean()) << c;
        EXPECT_EQ(ex.manager.DroppedMappedValues(), 0u);
        std::map<uint32_t, int> moves;
        for (uint32_t i = 0; i < slot0.data.mNumParamChanges; ++i) {
            ++moves[slot0.data.mParamChanges[i].mId];
            EXPECT_EQ(slot0.data.mParamChanges[i].mValue, 0.4f);
        }
        // 700: the host's change, once as a destination and once as the direct
        // source of the destination it drives; 701: once each as both.
        EXPECT_LE(moves[3], 3);
        EXPECT_LE(moves[4], 2);
    }
}

// The message thread swaps two sets of controller assignments and mapping pages while
// the audio thread takes a million controller changes: each change reaches the
// processor as one published set gives it, never as a mix of the two.
TEST(ProcessDataManagerThreads, AssignmentsAndMappingSwapWhileTheAudioThreadFollows)
{
    gMappingManagerAlive = true;
    Exchange ex;
    ex.manager.SetLiveManagerLookup(LiveMappingManager);
    ex.settings.params = {{20, 0, 3}, {21, 0, 4}, {22, 0, 5}};
    ex.settings.initialValues = {0.0f, 0.0f, 0.0f};
    ex.settings.mapping.manager = 7;
    // Set A: CC helper 500 drives 20 over 0..1; 20 is mapped straight onto 21.
    ExchangeSettings a = ex.settings;
    a.helpers = {{500, 20, 0.0f, 1.0f, false, 0, 7}};
    a.mapping.sources = {{20, {21}}};
    a.mapping.destinations = {{21, false, false, 0.0f, {{20, -1}}}};
    a.mapping.values = {{20, 0.0f}, {21, 0.0f}};
    // Set B: the helper drives 22 over 0.5..1; 22 is mapped onto 21.
    ExchangeSettings b = ex.settings;
    b.helpers = {{500, 22, 0.5f, 1.0f, false, 0, 7}};
    b.mapping.sources = {{22, {21}}};
    b.mapping.destinations = {{21, false, false, 0.0f, {{22, -1}}}};
    b.mapping.values = {{22, 0.0f}, {21, 0.0f}};
    ex.manager.Publish(a);

    constexpr uint32_t kBlocks = 1000;
    constexpr uint32_t kPoints = 1000;
    std::atomic<bool> done{false};
    uint64_t changes = 0, mixed = 0, fromA = 0, fromB = 0;
    std::thread audio([&] {
        std::vector<HostParamPoint> points(kPoints);
        for (uint32_t i = 0; i < kPoints; ++i)
            points[i] = HostParamPoint{500, static_cast<int32_t>(i), static_cast<double>(i % 128) / 127.0};
        HostProcessData host;
        host.params = points.data();
        host.numParams = kPoints;
        for (uint32_t block = 0; block < kBlocks; ++block) {
            AudioEpoch::Pass pass(ex.manager.Epoch()); // as the slot mixer marks each block
            SlotBlock s;
            ex.manager.SetUpNorvakProcessData(host, s.data, 0, nullptr);
            // Each change gives its packets together at its own offset: the mapped
            // destination (4), the direct source's sync and the helper's target
            // (3 in set A, 5 in set B), all with the one value the set gives.
            for (uint32_t k = 0; k < s.data.mNumParamChanges;) {
                const int32_t offset = s.data.mParamChanges[k].mSampleOffset;
                const float r = static_cast<float>(points[static_cast<size_t>(offset)].value);
                bool isA = true, isB = true, hasTarget = false;
                for (; k < s.data.mNumParamChanges && s.data.mParamChanges[k].mSampleOffset == offset; ++k) {
                    const ParameterPacket& packet = s.data.mParamChanges[k];
                    isA = isA && (packet.mId == 3 || packet.mId == 4) && std::fabs(packet.mValue - r) < 1e-6f;
                    isB = isB && (packet.mId == 5 || packet.mId == 4) &&
                        std::fabs(packet.mValue - (0.5f + 0.5f * r)) < 1e-6f;
                    hasTarget = hasTarget || packet.mId != 4;
                }
                if (!hasTarget || isA == isB)
                    ++mixed;
                fromA += isA && !isB;
                fromB += isB && !isA;
                ++changes;
            }
            ex.manager.TearDownNorvakProcessData(s.data, 0, nullptr);
        }
        done.store(true);
    });
    for (uint32_t swaps = 0; !done.load(); ++swaps)
        ex.manager.Publish(swaps % 2 ? a : b);
    audio.join();
    EXPECT_EQ(changes, uint64_t{kBlocks} * kPoints);
    EXPECT_EQ(mixed, 0u);
    EXPECT_GT(fromA, 0u);
    EXPECT_GT(fromB, 0u);
}

// The controller's mapping reaches the processor while blocks run: the message
// thread refreshes its values in place and republishes it when its shape changes,
// and the audio thread reads it for every source change. Each destination value the
// audio thread gives is one that some published shape and stored values give.
TEST(ProcessDataManagerThreads, MappingRefreshedAndRepublishedWhileTheAudioThreadFollows)
{
    gMappingManagerAlive = true;
    Exchange ex;
    ex.manager.SetLiveManagerLookup(LiveMappingManager);
    ex.settings.params = {{10, 0, 1}};
    ex.settings.initialValues = {0.2f};
    constexpr uint32_t kAmount = 0x80000000u | 600u;
    MappingSettings one;
    one.manager = 7;
    one.sources = {{500, {10}}};
    one.destinations = {{10, false, false, 0.0f, {{500, static_cast<int32_t>(kAmount)}}}};
    // The second shape adds a source that stays at rest.
    MappingSettings two = one;
    two.sources.push_back({501, {10}});
    two.destinations[0].pairs.push_back({501, -1});
    const float bases[] = {0.2f, 0.6f}, amounts[] = {1.0f, 0.75f};
    auto withValues = [&](MappingSettings m, float base, float amount) {
        m.values = {{10, base}, {500, 0.4f}, {kAmount, amount}};
        if (m.sources.size() > 1)
            m.values.push_back({501, 0.0f});
        return m;
    };
    HostParamPoint source{500, 0, 0.4};
    auto destination = [&](const SlotBlock& s) {
        for (uint32_t k = 0; k < s.data.mNumParamChanges; ++k)
            if (s.data.mParamChanges[k].mId == 1)
                return s.data.mParamChanges[k].mValue;
        return -1.0f;
    };

    // What each shape with each mix of stored values gives, one thread alone.
    std::set<float> possible;
    for (const MappingSettings* shape : {&one, &two})
        for (float base : bases)
            for (float amount : amounts) {
                ex.settings.mapping = withValues(*shape, base, amount);
                ex.Publish();
                possible.insert(destination(ex.Run(0, OnePoint(source))));
                ASSERT_TRUE(ex.manager.RefreshMappingValues(ex.settings.mapping));
                possible.insert(destination(ex.Run(0, OnePoint(source))));
            }
    ASSERT_FALSE(possible.count(-1.0f));
    ASSERT_GE(possible.size(), 4u);

    ex.settings.mapping = withValues(one, bases[0], amounts[0]);
    ex.Publish();
    constexpr uint32_t kBlocks = 200000;
    std::atomic<bool> done{false};
    uint64_t strange = 0;
    std::thread audio([&] {
        for (uint32_t block = 0; block < kBlocks; ++block) {
            AudioEpoch::Pass pass(ex.manager.Epoch());
            SlotBlock s;
            ex.manager.SetUpNorvakProcessData(OnePoint(source), s.data, 0, nullptr);
            strange += possible.count(destination(s)) == 0;
            ex.manager.TearDownNorvakProcessData(s.data, 0, nullptr);
        }
        done.store(true);
    });
    uint32_t refreshed = 0, republished = 0;
    for (uint32_t i = 0; !done.load(); ++i) {
        const MappingSettings& shape = (i / 64) % 2 ? two : one;
        const MappingSettings next = withValues(shape, bases[i % 2], amounts[(i / 3) % 2]);
        if (ex.manager.RefreshMappingValues(next)) {
            ++refreshed;
        } else {
            ex.settings.mapping = next;
            ex.Publish();
            ++republished;
        }
    }
    audio.join();
    EXPECT_EQ(strange, 0u);
    EXPECT_GT(refreshed, 0u);
    EXPECT_GT(republished, 0u);
}
