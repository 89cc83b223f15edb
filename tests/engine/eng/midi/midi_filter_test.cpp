/*
 * Drives a MidiFilter by hand and checks two outputs: the messages it signals after joining
 * related ones, and the events that reach the piano sink. The fixture's filter() writes a mapping
 * set into the engine settings, builds a filter on it and connects the message log. run() feeds
 * messages and ends with an empty one, because the filter holds a message back until the next
 * arrives or flushPending() is called. Tests about timing or threads call processMessage() and
 * flushPending() themselves. An action registered by a test takes part after a further update().
 */
#include "eng/midi/midi_filter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_setter.h"
#include "tests/engine/eng/midi/mapping_file.h"
#include "tests/support/RtGuard.h"

using kelm::EngineEvent;
using kelm::MidiFilter;
using kelm::MidiMapping;
using kelm::MidiMappingSet;
using kelm::MidiMsg;
using kelm::ParamPath;
namespace pid = kelm::pid;

namespace {

// The logs keep room for what a test produces, so that measuring the filter on a
// marked thread counts only the filter's own work.
struct EventLog : kelm::EngineEventSink {
    EventLog() { events.reserve(64); }
    std::vector<EngineEvent> events;
    void postEvent(const EngineEvent& e) override { events.push_back(e); }
};

struct MessageLog : sigslot::HasSlots {
    MessageLog() { messages.reserve(64); }
    std::vector<MidiMsg> messages;
    void onMessage(const MidiMsg& m, uint32_t) { messages.push_back(m); }
};

// The constructor takes kind, number, value, width of the value in bits, and channel. A channel of
// -1 also gets past a filter that is set to channel 0.
MidiMsg note(int n, int velocity, int channel = -1) { return MidiMsg(MidiMsg::NoteOn, n, velocity, 7, channel); }
MidiMsg noteOff(int n, int velocity, int channel = -1) { return MidiMsg(MidiMsg::NoteOff, n, velocity, 7, channel); }
MidiMsg cc(int n, int value, int channel = -1) { return MidiMsg(MidiMsg::Controller, n, value, 7, channel); }

// Filters are locals of the test bodies, so they are destroyed before the setter and the logs they
// work with. gtest constructs these members before SetUp() acquires the registry and destroys them
// after TearDown() has released it.
class MidiFilterTest : public kelm_test::RegistryTest {
protected:
    // Must stay above setter: members are initialised in declaration order, and setter is built
    // from piano and settings.
    EventLog piano;
    kelm::EngineSettings settings;
    kelm::ParamSetter setter{piano, settings};
    MessageLog seen;

    // A filter on a set with these mappings ("midi", "action") and header.
    std::unique_ptr<MidiFilter> filter(std::vector<std::pair<const char*, const char*>> mappings = {},
        int hiResMode = MidiMappingSet::NoHiRes, int channel = -1, int transpose = 0)
    {
        MidiMappingSet set;
        set.name = "test";
        set.hiResMode = hiResMode;
        set.channel = channel;
        set.transpose = transpose;
        for (const auto& [midi, action] : mappings) {
            MidiMapping m;
            // EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns one.
            EXPECT_TRUE(MidiMapping::fromTextPair(m, {midi, action})) << midi;
            set.mappings.push_back(m);
        }
        // Sorting also refreshes the set's digests, so it comes after the last change to the set.
        set.sort();
        {
            // The inner block ends the write lock before update() is called below.
            kelm::WriteLock lock(settings, kelm::kPartMappings);
            settings.midiMappings() = set;
        }
        auto f = std::make_unique<MidiFilter>(setter);
        // Ties the mappings to the registered actions by name. A test that registers its own
        // action has to call this again.
        f->update();
        f->messageSignal.connect(&seen, &MessageLog::onMessage);
        return f;
    }

    // Hands the messages over on a control thread, then the empty message that
    // flushes the last one; the messages the filter went on with.
    std::vector<MidiMsg> run(MidiFilter& f, std::initializer_list<MidiMsg> messages)
    {
        // Both logs start empty, so a result belongs to this run alone and events caused by an
        // earlier setNormalized() do not count. The filter's own state, such as the detected mode,
        // carries over from run to run.
        seen.messages.clear();
        piano.events.clear();
        int32_t time = 0;
        for (const MidiMsg& m : messages) f.processMessage(m, time++);
        f.processMessage(MidiMsg(), time);
        return seen.messages;
    }

    float normalized(const ParamPath& p) { return setter.getNormalized(p); }
    void setNormalized(const ParamPath& p, float u) { setter.setValue(p, u, 0, 0, true, 0.0f); }
};

} // namespace

// Holding one message back is what lets two related messages join, as the tests below show. A
// second flush finds nothing held and must not play the note again.
TEST_F(MidiFilterTest, AMessageWaitsForTheNextOneOrTheNextRender)
{
    auto f = filter();
    f->processMessage(note(60, 127), 17);
    EXPECT_TRUE(piano.events.empty());
    EXPECT_TRUE(f->hasPending());
    f->flushPending();
    ASSERT_EQ(piano.events.size(), 1u);
    const EngineEvent& e = piano.events[0];
    EXPECT_EQ(e.kind, EngineEvent::kNoteOn);
    EXPECT_EQ(e.number, 60);
    EXPECT_EQ(e.time, 17);
    EXPECT_EQ(e.engineId, 0);
    EXPECT_EQ(e.value, 1.0f); // full velocity is 1
    EXPECT_FALSE(f->hasPending());
    f->flushPending();
    EXPECT_EQ(piano.events.size(), 1u);

    f->processMessage(noteOff(61, 0, 3), 5);
    // The new note pushes the release out, which keeps its own time of 5 rather than taking 9.
    // Channel 3 becomes the engineId; the first note, with channel -1, got 0.
    f->processMessage(note(62, 64), 9);
    ASSERT_EQ(piano.events.size(), 2u);
    EXPECT_EQ(piano.events[1].kind, EngineEvent::kNoteOff);
    EXPECT_EQ(piano.events[1].engineId, 3);
    EXPECT_EQ(piano.events[1].time, 5);
}

// Controller 0 carries the upper half and controller 32 the lower: 1 * 128 + 5 = 133. An upper
// half alone counts as if the lower were 0, so 3 gives 384, while a lower half alone goes on as
// the plain controller it was.
TEST_F(MidiFilterTest, BankSelectHalvesJoinInEitherOrder)
{
    auto f = filter();
    for (auto order : {std::vector<MidiMsg>{cc(0, 1), cc(32, 5)}, std::vector<MidiMsg>{cc(32, 5), cc(0, 1)}}) {
        auto out = run(*f, {order[0], order[1]});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].kind, MidiMsg::BankSelect);
        EXPECT_EQ(out[0].number, 133);
        EXPECT_FALSE(f->hasPending());
    }
    auto alone = run(*f, {cc(0, 3)});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].kind, MidiMsg::BankSelect);
    EXPECT_EQ(alone[0].number, 384);
    auto low = run(*f, {cc(32, 3)});
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0], cc(32, 3));
    EXPECT_TRUE(piano.events.empty());
}

// Controller 88 brings the lower seven bits for the velocity of the note behind it: 100 * 128 + 10
// = 12810, out of 16383. In the second run the channels differ, so the prefix disappears and the
// note goes on with its 7 bits.
TEST_F(MidiFilterTest, VelocityPrefix)
{
    auto f = filter({}, MidiMappingSet::VelocityPrefix);
    auto out = run(*f, {cc(88, 10, 1), note(60, 100, 1)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value, 12810);
    EXPECT_EQ(out[0].bits, 14);
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_FLOAT_EQ(piano.events[0].value, 12810.0f / 16383.0f);

    out = run(*f, {cc(88, 10, 1), note(60, 100, 2)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], note(60, 100, 2));
}

// In this mode the extra bits come after the message they extend, the reverse of the velocity
// prefix. For a note, the upper bits of the controller value add three bits of velocity: 48 >> 4 =
// 3, and 64 * 8 + 3 = 515 in 10 bits.
TEST_F(MidiFilterTest, Cc16Extension)
{
    auto f = filter({}, MidiMappingSet::Cc16Extension);
    auto out = run(*f, {note(60, 64), cc(16, 48)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value, 515);
    EXPECT_EQ(out[0].bits, 10);

    // 40 has a bit set below the upper three (40 = 2 * 16 + 8), so it is not taken as an
    // extension. The note stays as it was and the controller is swallowed.
    out = run(*f, {note(60, 64), cc(16, 40)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], note(60, 64));

    // A pedal gains a single bit: 127 * 2 + 1 = 255 in 8 bits.
    out = run(*f, {cc(64, 127), cc(16, 1)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value, 255);
    EXPECT_EQ(out[0].bits, 8);

    // Note aftertouch followed by controller 81 becomes one damper message that takes its value
    // from the controller. It reaches the piano as a note-on with value 0.
    out = run(*f, {MidiMsg(MidiMsg::NoteAftertouch, 60, 28, 7, -1), cc(81, 90)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, MidiMsg::DamperVel);
    EXPECT_EQ(out[0].value, 90);
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].kind, EngineEvent::kNoteOn);
    EXPECT_EQ(piano.events[0].value, 0.0f);

    // Without controller 81 behind it, the aftertouch turns into a damper position instead, and a
    // value of 0 arrives as a note-off at 0.25.
    out = run(*f, {MidiMsg(MidiMsg::NoteAftertouch, 60, 0, 7, -1)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, MidiMsg::DamperPos);
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].kind, EngineEvent::kNoteOff);
    EXPECT_EQ(piano.events[0].value, 0.25f);

    // An extension with no message to extend is dropped.
    EXPECT_TRUE(run(*f, {cc(16, 32)}).empty());
}

// One matching pair is enough to detect a mode, but a detected mode is not given up at the first
// message without its extension. Each run() goes to the same filter, so the evidence adds up
// across calls.
TEST_F(MidiFilterTest, AutoDetection)
{
    auto f = filter({}, MidiMappingSet::AutoDetect);
    run(*f, {note(60, 64), cc(16, 48)});
    EXPECT_EQ(f->effectiveDetectedMode(), MidiMappingSet::Cc16Extension);
    for (int i = 0; i < 4; ++i) run(*f, {note(60, 64), cc(16, 48)});
    // Neither these controllers nor the first plain note after them end the mode; the second plain
    // note does.
    run(*f, {cc(7, 1), cc(10, 2), cc(20, 3)});
    EXPECT_EQ(f->effectiveDetectedMode(), MidiMappingSet::Cc16Extension);
    run(*f, {note(61, 64)});
    EXPECT_EQ(f->effectiveDetectedMode(), MidiMappingSet::Cc16Extension);
    run(*f, {note(62, 64)});
    EXPECT_EQ(f->effectiveDetectedMode(), MidiMappingSet::NoHiRes);

    auto g = filter({}, MidiMappingSet::AutoDetect);
    run(*g, {cc(88, 1, 4), note(60, 64, 4)});
    EXPECT_EQ(g->effectiveDetectedMode(), MidiMappingSet::VelocityPrefix);
}

// The filter listens to channel 0 and shifts up by 12. The note on channel 1 is ignored, and the
// one without a channel is let through. The shifted number is clamped rather than dropped: 120 +
// 12 = 132 becomes 127, and 5 - 12 = -7 becomes 0 in the second filter.
TEST_F(MidiFilterTest, ChannelCheckAndTranspose)
{
    auto f = filter({}, MidiMappingSet::NoHiRes, 0, 12);
    run(*f, {note(60, 64, 1)});
    EXPECT_TRUE(piano.events.empty());
    run(*f, {note(120, 64, -1)});
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].number, 127);
    // All-notes-off passes the channel check even though it names channel 1, and the event keeps
    // that channel.
    run(*f, {MidiMsg(MidiMsg::AllNotesOff, 0, 0, 0, 1)});
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].kind, EngineEvent::kChannelNotesOff);
    EXPECT_EQ(piano.events[0].engineId, 1);
    // Channel aftertouch has no note, which the event shows as number -1.
    run(*f, {MidiMsg(MidiMsg::Aftertouch, 0, 127, 7, -1)});
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].number, -1);
    EXPECT_EQ(piano.events[0].engineId, 0xfffe);

    auto g = filter({}, MidiMappingSet::NoHiRes, -1, -12);
    run(*g, {note(5, 64, 9)});
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].number, 0);
}

// The four bad messages have a velocity above 7 bits, a channel above 15, an unknown kind and a
// note number above 127. The note held before them must still play, and play once.
TEST_F(MidiFilterTest, MalformedMessagesAreDropped)
{
    auto f = filter();
    f->processMessage(note(60, 64), 0);
    for (const MidiMsg& bad : {note(60, 200), note(60, 64, 16), MidiMsg(40, 1, 1, 7, -1), note(300, 1)})
        f->processMessage(bad, 1);
    f->flushPending();
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].number, 60);
}

// The toggle runs between the two ends of the range 0:1, so two equal notes bring the pedal back
// to 0. A note without a mapping still plays.
TEST_F(MidiFilterTest, MappedMessagesRunTheirActionInsteadOfPlaying)
{
    const ParamPath sustain{pid::SustP};
    auto f = filter({{"Note 060 On", "{ToggleParameter|3|SustP|0:1}"}});
    EXPECT_EQ(f->activeCount(), 1u);
    run(*f, {note(60, 100)});
    EXPECT_EQ(normalized(sustain), 1.0f);
    run(*f, {note(60, 100)});
    EXPECT_EQ(normalized(sustain), 0.0f);
    // only the parameter's own event reaches the piano, no note
    for (const EngineEvent& e : piano.events) EXPECT_EQ(e.kind, EngineEvent::kSustainPedal);
    run(*f, {note(61, 100)});
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].kind, EngineEvent::kNoteOn);
}

TEST_F(MidiFilterTest, RangesPitchBendCentreAndSteps)
{
    const ParamPath sustain{pid::SustP}, bend{pid::PBend}, onOff{pid::ClavBril};
    // The range 10|20 in the MIDI text limits which values fire and is also stretched over the
    // action's range: 15 gives (15 - 10) / (20 - 10) = 0.5.
    auto f = filter({{"Controller 1|10|20", "{SetParameter|3|SustP|0:1}"},
        {"Pitch Bend", "{SetParameter|3|PBend|0:1}"}, {"Controller 2", "{IncParameter|3|ClavBril|0:1}"}});
    struct Case {
        int value;
        bool fires;
        float b;
    } cases[] = {{9, false, 0}, {10, true, 0.0f}, {15, true, 0.5f}, {20, true, 1.0f}, {21, false, 0}};
    for (const Case& c : cases) {
        // 0.3 is none of the expected results, so a mapping that did not fire can be told from one
        // that did.
        setNormalized(sustain, 0.3f);
        auto out = run(*f, {cc(1, c.value)});
        // The message is signalled whether or not a mapping fires.
        ASSERT_EQ(out.size(), 1u);
        if (c.fires)
            EXPECT_NEAR(normalized(sustain), c.b, 0.01f) << c.value;
        else
            EXPECT_NEAR(normalized(sustain), 0.3f, 1e-6f) << c.value;
        EXPECT_EQ(piano.events.empty() || piano.events[0].kind != EngineEvent::kNoteOn, true);
    }
    // a 14-bit controller value is compared on its upper seven bits
    setNormalized(sustain, 0.3f);
    MidiMsg wide = cc(1, 0);
    // 15 * 128 + 127 = 2047, whose upper seven bits are 15, inside the range 10 to 20.
    wide.value = 15 * 128 + 127;
    wide.bits = 14;
    run(*f, {wide});
    EXPECT_GT(normalized(sustain), 0.45f);

    // The centre has to give exactly one half. Plain division, 8192 / 16383, gives about 0.50003,
    // which EXPECT_FLOAT_EQ would refuse.
    for (auto [value, want] : {std::pair{8192, 0.5f}, {0, 0.0f}, {16383, 1.0f}}) {
        run(*f, {MidiMsg(MidiMsg::PitchBend, 0, value, 14, -1)});
        EXPECT_FLOAT_EQ(normalized(bend), want) << value;
    }

    setNormalized(onOff, 0.0f);
    run(*f, {cc(2, 127)});
    EXPECT_EQ(normalized(onOff), 1.0f);
    // A second step at the top stays there and does not wrap round to 0.
    run(*f, {cc(2, 127)});
    EXPECT_EQ(normalized(onOff), 1.0f);
}

// The flags 0 and 2 leave the parameter out. Such mappings count as active, yet running them must
// neither write a value nor raise a report.
TEST_F(MidiFilterTest, ParameterActionsWithoutAParameterDoNothing)
{
    auto f = filter({{"Controller 1", "{IncParameter|0}"}, {"Controller 2", "{SetParameterSoft|2|0:1}"}});
    ASSERT_EQ(f->activeCount(), 2u);
    kelm::ScopedReportCapture capture;
    run(*f, {cc(1, 5), cc(2, 5)});
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_TRUE(piano.events.empty());
}

// A soft mapping ignores values far from the parameter's present one. 25 / 127 is about 0.20, far
// from 0.8, so nothing moves; 114 / 127 is about 0.90, near enough to take over.
TEST_F(MidiFilterTest, SoftTakeover)
{
    const ParamPath sustain{pid::SustP};
    auto f = filter({{"Controller 1", "{SetParameterSoft|3|SustP|0:1}"}});
    setNormalized(sustain, 0.8f);
    const float before = normalized(sustain);
    run(*f, {cc(1, 25)});
    EXPECT_EQ(normalized(sustain), before);
    run(*f, {cc(1, 114)});
    EXPECT_NEAR(normalized(sustain), 114.0f / 127.0f, 0.01f);
}

// The value changes in runQueuedActions(), not in the flush. The resulting event still carries
// time 3, the time of the message that caused it.
TEST_F(MidiFilterTest, AudioThreadQueuesActionsForTheControlSide)
{
    const ParamPath sustain{pid::SustP};
    auto f = filter({{"Controller 64", "{SetParameter|3|SustP|0:1}"}});
    f->processMessage(cc(64, 127), 3);
    // The audio thread queues the action in room reserved beforehand: nothing is
    // written, allocated or waited for.
    const rtguard::Counts flush = rtguard::measure([&] { f->flushPending(); });
    EXPECT_TRUE(flush.clean()) << flush;
    EXPECT_EQ(normalized(sustain), 0.0f);
    EXPECT_EQ(f->queuedActionCount(), 1u);
    f->runQueuedActions();
    EXPECT_EQ(normalized(sustain), 1.0f);
    EXPECT_EQ(f->queuedActionCount(), 0u);
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].time, 3);
}

namespace {

// Blocks inside the filter's lock until released.
struct BlockingAction : kelm::IMidiMappingAction {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, finished = false;
    BlockingAction() : IMidiMappingAction(true) {}
    const char* name() const override { return "Block"; }
    void execute(const MidiMsg&, const kelm::MidiRange&, const kelm::MidiMappingEntry&, int32_t,
        kelm::MidiActionState*) override
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // Waiting gives up m, so the test can lock it to read the flags while execute() is still
        // running. The limit of 20 seconds lets the thread end even if nobody sets released.
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
        finished = true;
    }
};

} // namespace

// The note sent on the second thread pushes the held controller out, whose action then blocks
// inside processMessage(). Once entered is set, the filter's lock is known to be taken, and the
// flush has to come back without playing anything.
TEST_F(MidiFilterTest, FlushPendingNeverWaitsForTheLock)
{
    auto f = filter({{"Controller 1", "{Block|0}"}});
    auto owned = std::make_unique<BlockingAction>();
    BlockingAction& block = *owned;
    f->registerAction(std::move(owned));
    f->update();
    ASSERT_EQ(f->activeCount(), 1u);

    f->processMessage(cc(1, 1), 0);
    std::thread midi([&] { f->processMessage(note(60, 64), 1); });
    {
        std::unique_lock<std::mutex> lock(block.m);
        block.cv.wait(lock, [&] { return block.entered; });
    }
    ASSERT_TRUE(f->hasPending());
    // Returns while the other thread holds the lock, without allocating or waiting.
    const rtguard::Counts busy = rtguard::measure([&] { f->flushPending(); });
    EXPECT_TRUE(busy.clean()) << busy;
    {
        std::lock_guard<std::mutex> lock(block.m);
        // Shows that the flush returned while the action was still blocked, not after it had
        // ended.
        EXPECT_FALSE(block.finished);
        block.released = true;
    }
    block.cv.notify_all();
    midi.join();
    EXPECT_TRUE(piano.events.empty());
    f->flushPending();
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_EQ(piano.events[0].number, 60);
    // The usual case, nothing held back, is as quiet.
    ASSERT_FALSE(f->hasPending());
    const rtguard::Counts idle = rtguard::measure([&] { f->flushPending(); });
    EXPECT_TRUE(idle.clean()) << idle;
}

namespace {

// The counter lives in the test, because the action itself is destroyed when another of the same
// name replaces it.
struct CountingAction : kelm::IMidiMappingAction {
    int* calls;
    CountingAction(int* c, bool immediate = true) : IMidiMappingAction(immediate), calls(c) {}
    const char* name() const override { return "Count"; }
    void execute(const MidiMsg&, const kelm::MidiRange&, const kelm::MidiMappingEntry&, int32_t,
        kelm::MidiActionState*) override
    {
        ++*calls;
    }
};

} // namespace

// Both actions are called "Count", so the second registration replaces the first. Until update()
// ties the mapping to the new action, the mapping must call neither of them.
TEST_F(MidiFilterTest, AReplacedActionNeverRunsAfterItIsGone)
{
    int oldCalls = 0, newCalls = 0;
    auto f = filter({{"Controller 1", "{Count|0}"}});
    f->registerAction(std::make_unique<CountingAction>(&oldCalls));
    f->update();
    run(*f, {cc(1, 1)});
    EXPECT_EQ(oldCalls, 1);
    f->registerAction(std::make_unique<CountingAction>(&newCalls));
    run(*f, {cc(1, 1)}); // mapping silent until the next update
    EXPECT_EQ(newCalls, 0);
    f->update();
    run(*f, {cc(1, 1)});
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(newCalls, 1);
}

// Each message pushes out the one before it and the flush sends the last, so 150 actions come up
// for deferral, more than there is room for. None runs here, since nothing in this test carries
// out the deferred ones.
TEST_F(MidiFilterTest, QueuedActionsThatAreNotImmediateStopAt101)
{
    int calls = 0;
    auto f = filter({{"Controller 1", "{Count|0}"}});
    f->registerAction(std::make_unique<CountingAction>(&calls, false));
    f->update();
    // The remainder keeps the values within 7 bits; larger ones would be dropped as malformed.
    for (int i = 0; i < 150; ++i) f->processMessage(cc(1, i % 128), i);
    f->flushPending();
    EXPECT_EQ(f->deferredCount(), MidiFilter::kDeferredCapacity);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(piano.events.empty());
}
