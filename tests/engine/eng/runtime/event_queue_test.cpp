#include "eng/runtime/event_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/ManagerRig.h"
#include "tests/support/RtGuard.h"

using kelm::EngineEvent;
using kelm::EventQueue;

namespace {

EngineEvent ev(int kind, int number, float value, int time, int channel = 0)
{
    return testsupport::ManagerRig::event(kind, number, value, time, channel);
}

// The working list, earliest first.
std::vector<EngineEvent> drain(EventQueue& q)
{
    std::vector<EngineEvent> out;
    while (!q.empty()) {
        out.push_back(q.back().event);
        q.popBack();
    }
    return out;
}

} // namespace

TEST(EventQueue, OrdersByTimeThenPushOrderAndResolvesSameAsPrevious)
{
    EventQueue q;
    // number = push index; -42 takes the time of the event pushed just before.
    q.push(ev(EngineEvent::kNoteOn, 0, 1, EngineEvent::kSameAsPrevious)); // first: 0
    q.push(ev(EngineEvent::kNoteOn, 1, 1, 100));
    q.push(ev(EngineEvent::kNoteOff, 2, 1, EngineEvent::kSameAsPrevious)); // 100
    q.push(ev(EngineEvent::kNoteOn, 3, 1, 50));
    q.push(ev(EngineEvent::kNoteOff, 4, 1, 100));
    q.push(ev(EngineEvent::kNoteOn, 5, 1, 0));
    q.takeIncoming();
    const std::vector<EngineEvent> got = drain(q);
    const int expectNumbers[] = {0, 5, 3, 1, 2, 4};
    const int expectTimes[] = {0, 0, 50, 100, 100, 100};
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].number, expectNumbers[i]) << i;
        EXPECT_EQ(got[i].time, expectTimes[i]) << i;
    }
    // A new batch starts empty: -42 first in it is 0 again.
    q.push(ev(EngineEvent::kNoteOn, 9, 1, EngineEvent::kSameAsPrevious));
    q.takeIncoming();
    ASSERT_EQ(q.workingSize(), 1u);
    EXPECT_EQ(q.back().event.time, 0);
}

TEST(EventQueue, FullRingKeepsReleasesResetsAndLatestControllerValues)
{
    EventQueue q;
    for (uint32_t i = 0; i < EventQueue::kCapacity; ++i)
        ASSERT_TRUE(q.push(ev(EngineEvent::kNoteOn, int(i % 128), 1, 300))) << i;
    // From here on the ring is full.
    EXPECT_FALSE(q.push(ev(EngineEvent::kNoteOn, 60, 1, 10)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kNoteOff, 60, 1, 10, 3)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kNoteOff, 61, 1, 10, 0xfffe)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kSustainPedal, 0, 0.9f, 10)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kSustainPedal, 0, 0.2f, 10)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kPitchBend, 0, 0.5f, 10, 0xfffe)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kChannelNotesOff, -1, 0, 10, 5)));
    EXPECT_TRUE(q.push(ev(EngineEvent::kAllNotesOff, -1, 0, 10)));
    EXPECT_EQ(q.droppedNoteOns(), 1u);

    q.takeIncoming();
    const std::vector<EngineEvent> got = drain(q);
    ASSERT_EQ(got.size(), EventQueue::kCapacity + 6);
    // Every overflowed event comes after the ring's events, at their latest time.
    for (uint32_t i = 0; i < EventQueue::kCapacity; ++i) EXPECT_EQ(got[i].kind, EngineEvent::kNoteOn);
    int offs = 0, sustains = 0, allOff = 0, channelOff = 0, bends = 0;
    for (std::size_t i = EventQueue::kCapacity; i < got.size(); ++i) {
        const EngineEvent& e = got[i];
        EXPECT_EQ(e.time, 300);
        if (e.kind == EngineEvent::kNoteOff) {
            ++offs;
            EXPECT_TRUE((e.number == 60 && e.engineId == 3) || (e.number == 61 && e.engineId == 0xfffe));
        }
        if (e.kind == EngineEvent::kSustainPedal) {
            ++sustains;
            EXPECT_FLOAT_EQ(e.value, 0.2f);
        }
        if (e.kind == EngineEvent::kPitchBend) {
            ++bends;
            EXPECT_EQ(e.engineId, 0xfffe);
            EXPECT_FLOAT_EQ(e.value, 0.5f);
        }
        allOff += e.kind == EngineEvent::kAllNotesOff;
        channelOff += e.kind == EngineEvent::kChannelNotesOff && e.engineId == 5;
    }
    EXPECT_EQ(offs, 2);
    EXPECT_EQ(sustains, 1);
    EXPECT_EQ(bends, 1);
    EXPECT_EQ(allOff, 1);
    EXPECT_EQ(channelOff, 1);

    // The ring takes events again after the take.
    EXPECT_TRUE(q.push(ev(EngineEvent::kNoteOn, 60, 1, 0)));
    q.takeIncoming();
    EXPECT_EQ(q.workingSize(), 1u);
}

// A producer that meets the audio thread taking the overflow: what it writes there
// after the take has read it must still arrive before anything it pushes later,
// and the ring stays shut until it has. Otherwise a release ends the producer's
// next strike of the note instead (the older strike hangs), or a pedal-down kept
// in the overflow lands after the pedal-up that followed it (the sustain sticks).
TEST(EventQueue, WhatAProducerWritesDuringATakeIsNotOvertakenByItsLaterPushes)
{
    struct Meeting {
        EventQueue* queue;
        EngineEvent event;
    };
    const EngineEvent release = ev(EngineEvent::kNoteOff, 60, 1, 0);
    const EngineEvent pedalDown = ev(EngineEvent::kSustainPedal, 0, 1, 0);
    for (const EngineEvent& during : {release, pedalDown}) {
        SCOPED_TRACE(during.kind == EngineEvent::kNoteOff ? "release" : "pedal");
        EventQueue q;
        for (uint32_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(q.push(ev(EngineEvent::kSoftPedal, 0, 1, 0)));
        ASSERT_TRUE(q.push(ev(EngineEvent::kNoteOff, 40, 1, 0))); // shuts the ring
        Meeting meeting{&q, during};
        q.setTakenHook([](void* m) { static_cast<Meeting*>(m)->queue->push(static_cast<Meeting*>(m)->event); }, &meeting);
        q.takeIncoming();
        q.setTakenHook(nullptr, nullptr);
        drain(q);
        // The same producer's next events.
        q.push(ev(EngineEvent::kNoteOn, 60, 1, 0));
        q.push(ev(EngineEvent::kSustainPedal, 0, 0, 0));
        std::vector<EngineEvent> got;
        for (int batch = 0; batch < 3; ++batch) {
            q.takeIncoming();
            for (const EngineEvent& e : drain(q)) got.push_back(e);
        }
        // A later overflow brings nothing stale along.
        for (uint32_t i = 0; i <= EventQueue::kCapacity; ++i) q.push(ev(EngineEvent::kSoftPedal, 0, 1, 0));
        for (int batch = 0; batch < 2; ++batch) {
            q.takeIncoming();
            for (const EngineEvent& e : drain(q)) got.push_back(e);
        }
        int releasedAt = -1, struckAt = -1;
        float sustain = -1.0f;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i].kind == EngineEvent::kNoteOff && got[i].number == 60) releasedAt = int(i);
            if (got[i].kind == EngineEvent::kNoteOn) struckAt = int(i);
            if (got[i].kind == EngineEvent::kSustainPedal) sustain = got[i].value;
        }
        if (during.kind == EngineEvent::kNoteOff) {
            ASSERT_GE(releasedAt, 0);
            // The strike arrives after the release, or not at all (a note-on
            // pushed while the ring is shut is dropped and counted).
            if (struckAt >= 0) {
                EXPECT_LT(releasedAt, struckAt) << "the strike pushed after the release arrived before it";
            }
        }
        EXPECT_EQ(sustain, 0.0f) << "the pedal's last value is not the one pushed last";
    }
}

// More releases than one batch may take, while the next overflow fills: every one
// arrives, none twice, over the following batches.
// A producer has claimed the ring's last cell for a note-on and not written it
// yet when another one finds the ring full and sends the key's release into the
// overflow: the audio thread takes what is written, and the release only after
// the note-on, whatever batch each lands in.
TEST(EventQueue, AReleaseInTheOverflowNeverOvertakesANoteOnStillBeingWritten)
{
    EventQueue q;
    for (uint32_t i = 0; i + 1 < EventQueue::kCapacity; ++i) q.push(ev(EngineEvent::kSustainPedal, 0, 0.5f, 0));
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool claimed = false, open = false;
    } gate;
    q.setClaimedHook(
        [](void* g, const EngineEvent& e) {
            if (e.kind != EngineEvent::kNoteOn) return;
            auto& gate = *static_cast<Gate*>(g);
            std::unique_lock<std::mutex> hold(gate.m);
            gate.claimed = true;
            gate.cv.notify_all();
            gate.cv.wait(hold, [&] { return gate.open; });
        },
        &gate);
    std::thread writer([&] { EXPECT_TRUE(q.push(ev(EngineEvent::kNoteOn, 60, 0.8f, 0))); });
    {
        std::unique_lock<std::mutex> hold(gate.m);
        gate.cv.wait(hold, [&] { return gate.claimed; });
    }
    EXPECT_TRUE(q.push(ev(EngineEvent::kNoteOff, 60, 0.0f, 0))); // the ring is full: overflow
    EXPECT_EQ(q.overflowedEvents(), 1u);

    std::vector<int> order; // kinds of key 60's events as delivered
    auto take = [&] {
        q.takeIncoming();
        for (const EngineEvent& e : drain(q))
            if (e.number == 60) order.push_back(e.kind);
    };
    take(); // the note-on's cell is claimed but unwritten
    {
        std::lock_guard<std::mutex> hold(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    writer.join();
    q.setClaimedHook(nullptr, nullptr);
    for (int batch = 0; batch < 3; ++batch) take();
    EXPECT_EQ(order, (std::vector<int>{EngineEvent::kNoteOn, EngineEvent::kNoteOff}));
}

TEST(EventQueue, EveryReleaseOfABigOverflowArrives)
{
    EventQueue q;
    std::vector<int> count(EventQueue::kChannels * 128, 0);
    auto fill = [&q](int firstChannel, int channels) {
        for (uint32_t i = 0; i < EventQueue::kCapacity; ++i) q.push(ev(EngineEvent::kSustainPedal, 0, 1, 0));
        for (int c = firstChannel; c < firstChannel + channels; ++c)
            for (int n = 0; n < 128; ++n) ASSERT_TRUE(q.push(ev(EngineEvent::kNoteOff, n, 1, 0, c)));
    };
    auto take = [&] {
        q.takeIncoming();
        for (const EngineEvent& e : drain(q))
            if (e.kind == EngineEvent::kNoteOff) ++count[std::size_t(e.engineId) * 128 + std::size_t(e.number)];
    };
    fill(0, 24); // 3072 releases
    take();
    fill(24, 24); // another 3072 while 2048 of the first wait
    for (int batch = 0; batch < 8; ++batch) take();
    for (std::size_t i = 0; i < count.size(); ++i) ASSERT_EQ(count[i], i < 48 * 128 ? 1 : 0) << "channel " << i / 128 << " note " << i % 128;
}

TEST(EventQueue, ResetDiscardsWhatWasPushedBeforeIt)
{
    // The reset travels as a flushing event whether or not the ring has room.
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full ring" : "ring with room");
        EventQueue q;
        const uint32_t before = full ? EventQueue::kCapacity : 5;
        for (uint32_t i = 0; i < before; ++i) q.push(ev(EngineEvent::kNoteOn, 60, 1, 0));
        q.requestReset();
        q.push(ev(EngineEvent::kNoteOff, 60, 1, 0));
        q.takeIncoming();
        const std::vector<EngineEvent> got = drain(q);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, EventQueue::kStopEverything);
        EXPECT_EQ(got[1].kind, EngineEvent::kNoteOff);
    }
}

TEST(EventQueue, TakingAFullOverflowingQueueIsRealTimeSafe)
{
    EventQueue q;
    for (uint32_t i = 0; i < EventQueue::kCapacity + 300; ++i) {
        q.push(ev(EngineEvent::kNoteOff, int(i % 128), 1, int(i), int(i % 16)));
        q.push(ev(EngineEvent::kBow, -1, float(i), 0, int(i % 16)));
    }
    const rtguard::Counts c = rtguard::measure([&] {
        q.takeIncoming();
        while (!q.empty()) q.popBack();
    });
    EXPECT_TRUE(c.clean()) << c;
}
