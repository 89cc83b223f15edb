#include "eng/runtime/rt_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "bas/error.h"
#include "eng/effects/audio_effect.h"
#include "eng/params/param.h"
#include "tests/support/ManagerRig.h"
#include "tests/support/RtGuard.h"

using kelm::EngineEvent;
using kelm::MidiManager;
using testsupport::ManagerRig;

namespace {

constexpr int kMiddleC = 60; // key 39 of the rig

// Renders rows over three worker slots in reverse order, on the calling thread.
class SpreadRenderer final : public kelm::KeyRowRenderer {
public:
    uint32_t workerSlots() const noexcept override { return 3; }
    void renderRows(const uint32_t* rows, uint32_t count, kelm::KeyRowJobs& jobs) noexcept override
    {
        for (uint32_t i = count; i-- > 0;) jobs.renderRow(rows[i], i % 3);
    }
};

} // namespace

TEST(MidiManager, SilentAndRefusingUntilAConfigurationArrives)
{
    ManagerRig rig;
    std::vector<float> out(64 * 2, 1.0f);
    EXPECT_FALSE(rig.manager.process(out.data(), 2, 64, {}));
    for (float v : out) EXPECT_EQ(v, 0.0f);

    kelm::ScopedReportCapture capture;
    ManagerRig bad;
    bad.config.ratioHost = 7; // not a supported rate pair
    EXPECT_FALSE(bad.apply());
    bad.config = ManagerRig().config;
    bad.config.curves[0] = {0.0f, 1.0f}; // a curve needs 129 points
    EXPECT_FALSE(bad.apply());
}

// A note pushed at host frame 100 of a 512-frame call starts at its offset in the
// internal block holding that frame, for every rate pair, also as the first note
// after an idle spell (the manager starts idle).
TEST(MidiManager, NoteStartsAtItsSampleOffsetForEveryRatePair)
{
    const int pairs[6][2] = {{1, 1}, {3, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
    for (const auto& p : pairs) {
        const int l = p[0], m = p[1];
        SCOPED_TRACE(testing::Message() << l << ":" << m);
        ManagerRig rig;
        rig.config.ratioHost = l;
        rig.config.ratioInternal = m;
        rig.config.hostRate = 48000.0f * float(l) / float(m);
        ASSERT_TRUE(rig.apply());
        const int h = 64 * l / m; // host frames per internal block
        long long before = 0; // host frames rendered before the call
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // The call's first internal block starts at frame s; the note at frame 100
            // goes to the block holding it, at its offset in internal frames.
            const int s = int((h - before % h) % h);
            const int from = 100 < s ? s : s + (100 - s) / h * h;
            const int offset = std::min((std::max(100 - from, 0) * m + l - 1) / l, 63); // rounded up
            const int firstHost = from + (offset * l + m - 1) / m;
            rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.8f, 100));
            rig.render(512);
            before += 512;
            EXPECT_EQ(rig.manager.lastStartFrame() % 64, uint64_t(offset));
            EXPECT_EQ(rig.firstSound(), firstHost);
            // Release, then silence until idle again for the next round.
            rig.manager.pushEvent(ManagerRig::noteOff(kMiddleC));
            for (int i = 0; i < 1000 && !(i > 2 && rig.manager.idle()); ++i) {
                rig.render(512);
                before += 512;
            }
            EXPECT_TRUE(rig.manager.idle());
            EXPECT_EQ(rig.firstSound(), -1);
        }
    }
}

TEST(MidiManager, EventsAtOneTimeKeepTheirPushOrder)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    // On then off at one time: released. Off then on: held.
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f, 10));
    rig.manager.pushEvent(ManagerRig::noteOff(kMiddleC, 10));
    rig.manager.pushEvent(ManagerRig::noteOff(kMiddleC + 1, 10));
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC + 1, 0.5f, 10));
    rig.render(64);
    const auto& rows = rig.manager.keyRows().rows();
    EXPECT_FALSE(rows[39].records->held);
    EXPECT_TRUE(rows[40].records->held);
    EXPECT_EQ(rig.heldRecords(), 1u);
}

// Four threads push 20,000 note-on/off pairs (the queue holds 512) and sustain
// changes. No release may be lost, and the sustain ends at its last value; also
// while an overload hold-off discards note-ons.
TEST(MidiManager, FullQueueLosesNoReleases)
{
    for (bool holdOff : {false, true}) {
        SCOPED_TRACE(holdOff ? "during overload hold-off" : "plain");
        ManagerRig rig;
        ASSERT_TRUE(rig.apply());
        rig.render(512);
        if (holdOff) {
            rig.manager.forceLoad(0.0f, 1.0f);
            for (int i = 0; i < 12 && rig.manager.panicHoldOff() == 0; ++i) rig.render(512);
            rig.manager.forceLoad(0.0f, 0.0f);
            ASSERT_NE(rig.manager.panicHoldOff(), 0u);
        }
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&rig, t] {
                for (int i = 0; i < 5000; ++i) {
                    const int note = 21 + (i * 7 + t * 13) % 88;
                    rig.manager.pushEvent(ManagerRig::noteOn(note, 0.5f, i % 500, t));
                    if (i % 100 == 0)
                        rig.manager.pushEvent(ManagerRig::event(EngineEvent::kSustainPedal, 0, 1.0f, 0));
                    rig.manager.pushEvent(ManagerRig::noteOff(note, i % 500, t));
                }
            });
        }
        for (std::thread& p : producers) p.join();
        rig.manager.pushEvent(ManagerRig::event(EngineEvent::kSustainPedal, 0, 0.375f, 0));
        rig.render(512);
        EXPECT_GT(rig.manager.queue().droppedNoteOns(), 0u);
        EXPECT_EQ(rig.heldRecords(), 0u);
        EXPECT_NEAR(rig.manager.pedals().sustain, 0.375f, 1e-6f);
        rig.render(512);
        EXPECT_EQ(rig.linkedVoices(), 0u);
        EXPECT_EQ(rig.pool.activeCount(), 0u);
    }
}

// The same with the audio thread rendering while the producers push (ThreadSanitizer
// checks the hand-over between them). A producer still writing into the overflow
// as the audio thread takes it must not see its later events overtake it: a
// release delivered after a newer strike of its note leaves the older one hanging.
// The race needs a push to meet the audio thread's take: many rounds make it likely.
TEST(MidiManager, ProducersAndAudioThreadRunTogether)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ManagerRig rig;
        ASSERT_TRUE(rig.apply());
        std::atomic<int> running{4};
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t) {
            producers.emplace_back([&rig, &running, t] {
                for (int i = 0; i < 3000; ++i) {
                    const int note = 21 + (i * 5 + t) % 88;
                    rig.manager.pushEvent(ManagerRig::noteOn(note, 0.5f, 0, t));
                    rig.manager.pushEvent(ManagerRig::noteOff(note, 0, t));
                }
                running.fetch_sub(1);
            });
        }
        while (running.load() > 0) rig.render(128);
        for (std::thread& p : producers) p.join();
        rig.render(128);
        rig.render(128);
        EXPECT_EQ(rig.heldRecords(), 0u);
        ASSERT_EQ(rig.linkedVoices(), 0u);
    }
}

TEST(MidiManager, ResetDiscardsEarlierEventsAndStopsEveryVoice)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);
    ASSERT_EQ(rig.linkedVoices(), 1u);
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC + 2, 0.5f)); // void: before the reset
    rig.manager.requestReset();
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC + 4, 0.5f));
    rig.render(64);
    ASSERT_EQ(rig.linkedVoices(), 1u);
    EXPECT_EQ(rig.manager.keyRows().rows()[43].voiceCount, 1);
}

// A voice that renders NaN or a huge value: the block is zero, every voice stops, a
// report waits for the control side, and later blocks play again.
TEST(MidiManager, FaultyBlockIsSilencedAndPlayingGoesOn)
{
    for (float poison : {std::nanf(""), 1e6f, INFINITY}) {
        SCOPED_TRACE(poison);
        kelm::ScopedReportCapture capture;
        ManagerRig rig;
        ASSERT_TRUE(rig.apply());
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
        rig.render(64);
        ASSERT_EQ(rig.pool.activeCount(), 1u);
        static_cast<testsupport::TestVoice*>(rig.pool.active(0))->poison = poison;
        rig.render(64);
        EXPECT_EQ(rig.manager.faults(), 1u);
        for (float v : rig.out) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(rig.pool.activeCount(), 0u);
        kelm::drainDeferredReports();
        EXPECT_TRUE(capture.has(kelm::kReportWarning, "ukrh"));

        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
        rig.render(64);
        EXPECT_EQ(rig.firstSound(), 0);
        EXPECT_EQ(rig.manager.faults(), 1u);
    }
}

TEST(MidiManager, NoteOnLockStopsVoicesOnceAndHoldsNoteOnsUntilCleared)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);
    rig.manager.setNoteOnLock(true);
    rig.render(64);
    EXPECT_EQ(rig.linkedVoices(), 0u);
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.6f));
    rig.render(64);
    EXPECT_EQ(rig.linkedVoices(), 0u);
    rig.manager.setNoteOnLock(false);
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.7f));
    rig.render(64);
    EXPECT_EQ(rig.linkedVoices(), 1u);
}

// A model that stops the voices, published right after the lock: the voices
// fade out in full before it is adopted (a cut would click).
TEST(MidiManager, AConfigurationUnderANewLockWaitsForTheVoiceFade)
{
    for (bool lifted : {false, true}) {
        SCOPED_TRACE(lifted);
        ManagerRig rig;
        ASSERT_TRUE(rig.apply());
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
        rig.render(64);
        rig.manager.setNoteOnLock(true);
        rig.keySettings.pop_back(); // fewer keys: every voice stops at the switch
        ASSERT_TRUE(rig.apply());
        if (lifted) rig.manager.setNoteOnLock(false);
        const uint32_t fade = uint32_t(std::ceil(MidiManager::kLockFade * rig.config.internalRate));
        uint32_t frames = 0;
        const rtguard::Counts counts = rtguard::measure([&] {
            for (; rig.manager.keyRows().size() == 88 && frames < 4 * fade; frames += 64) rig.render(64);
        });
        EXPECT_TRUE(counts.clean()) << counts;
        EXPECT_GE(frames, fade);
        EXPECT_LE(frames, fade + 2 * 64);
        EXPECT_EQ(rig.manager.keyRows().size(), 87u);
        rig.manager.setNoteOnLock(false);
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
        rig.render(64);
        EXPECT_EQ(rig.linkedVoices(), 1u);
    }
}

TEST(MidiManager, SameKeyCountKeepsVoicesAndDampersAndACountChangeStopsThem)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);
    // Held: the damper is fully raised.
    EXPECT_FLOAT_EQ(rig.manager.keyDamper(39), 1.0f);
    for (auto& k : rig.keySettings) k.longestDamping = 2.0f; // a new model, same keys
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    EXPECT_EQ(rig.linkedVoices(), 1u);
    EXPECT_FLOAT_EQ(rig.manager.keyDamper(39), 1.0f);
    EXPECT_TRUE(rig.manager.keyRows().rows()[39].records->held);

    // Released, the damper falls; a model change in the middle carries it on.
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kNoteOff, kMiddleC, 1.0f, 0));
    rig.render(192);
    const float falling = rig.manager.keyDamper(39);
    EXPECT_GT(falling, 0.5f);
    EXPECT_LT(falling, 1.0f);
    for (auto& k : rig.keySettings) k.longestDamping = 3.0f;
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    EXPECT_GT(rig.manager.keyDamper(39), falling - 0.05f);
    EXPECT_LT(rig.manager.keyDamper(39), falling);
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);

    // Fewer keys: a reset asked for in a configuration that is replaced before any
    // block adopts it still stops every voice.
    rig.keySettings.pop_back();
    ASSERT_TRUE(rig.apply());
    rig.config.outputGainDb = -1.0f;
    ASSERT_TRUE(rig.manager.applyConfig(rig.config, nullptr));
    rig.render(64);
    EXPECT_EQ(rig.manager.keyRows().size(), 87u);
    EXPECT_EQ(rig.linkedVoices(), 0u);
    EXPECT_EQ(rig.pool.activeCount(), 0u);
}

TEST(MidiManager, OutputGainJumpsWhenIdleAndRampsAt600DbPerSecond)
{
    ManagerRig rig;
    rig.config.outputGainDb = -20.0f;
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    EXPECT_NEAR(rig.manager.outputGain(), 0.1f, 1e-6f); // idle: straight to the target
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);
    rig.config.outputGainDb = -26.0f; // 6 dB: 10 ms, 480 frames
    ASSERT_TRUE(rig.apply());
    rig.render(256);
    const float half = rig.manager.outputGain();
    EXPECT_LT(half, 0.1f);
    EXPECT_GT(half, 0.0501187f);
    rig.render(256);
    EXPECT_NEAR(rig.manager.outputGain(), 0.0501187f, 1e-6f);
}

// Any event wakes the manager, a mute or a restored state's controls among them;
// over what is still silence a volume change is at once, so a note struck next
// starts at its level. Over sound it glides.
TEST(MidiManager, AVolumeChangeOverSilenceIsAtOnceAfterAnEventWokeTheManager)
{
    ManagerRig rig;
    rig.config.outputGainDb = -20.0f;
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kMute, -1, 0.0f, 0));
    rig.render(64);
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kVolume, -1, -6.0f, 0));
    rig.render(64);
    EXPECT_NEAR(rig.manager.outputGain(), 0.0501187f, 1e-6f);

    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(64);
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kVolume, -1, 0.0f, 0));
    rig.render(64);
    EXPECT_LT(rig.manager.outputGain(), 0.09f);
    rig.render(512);
    EXPECT_NEAR(rig.manager.outputGain(), 0.1f, 1e-6f);
}

TEST(MidiManager, StatusIsCollectedWithoutWaitingAndMergesBlocks)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    MidiManager::Status status;
    rig.render(64); // nothing offered yet: dropped
    rig.manager.collectStatus(status, 88);
    EXPECT_EQ(status.collections, 0u);

    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    const float loads[] = {0.3f, 0.1f, 0.7f};
    for (float load : loads) {
        rig.manager.forceLoad(load, 0.0f);
        rig.render(100);
    }
    rig.manager.collectStatus(status, 88);
    EXPECT_EQ(status.collections, 1u);
    EXPECT_EQ(status.stats.frames, 300u);
    EXPECT_FLOAT_EQ(status.stats.minLoad, 0.1f);
    EXPECT_FLOAT_EQ(status.stats.maxLoad, 0.7f);
    EXPECT_EQ(status.totalVoices, 1u);
    EXPECT_EQ(status.keyWords[39] & 0x3fffffffu, 0x20000001u);
    EXPECT_NEAR(status.meter.peak, 0.25f, 1e-6f);
    const uint32_t heldHash = status.heldHash;

    // Nothing published since: unchanged.
    rig.manager.collectStatus(status, 88);
    EXPECT_EQ(status.collections, 1u);

    // One key's held state differs: the hash changes. The top bits stay.
    status.keyWords[10] |= 0xc0000000u;
    rig.manager.pushEvent(ManagerRig::noteOff(kMiddleC));
    rig.render(64);
    rig.manager.collectStatus(status, 88);
    EXPECT_EQ(status.collections, 2u);
    EXPECT_NE(status.heldHash, heldHash);
    EXPECT_EQ(status.keyWords[10] & 0xc0000000u, 0xc0000000u);
}

// A control thread collecting 70 times a second while the audio thread renders.
TEST(MidiManager, StatusExchangeBetweenThreads)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    std::atomic<bool> done{false};
    std::thread control([&] {
        MidiManager::Status status;
        while (!done.load()) {
            rig.manager.collectStatus(status, 88);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 20 == 0) rig.manager.pushEvent(ManagerRig::noteOn(21 + i % 88, 0.5f));
        rig.render(64);
    }
    done.store(true);
    control.join();
    MidiManager::Status status;
    rig.manager.collectStatus(status, 88);
    status = MidiManager::Status{};
    rig.render(64);
    rig.manager.collectStatus(status, 88);
    EXPECT_EQ(status.collections, 1u);
    EXPECT_EQ(status.stats.frames, 64u); // one block since the last collection
}

TEST(MidiManager, WorkerBuffersSumToTheSerialResult)
{
    SpreadRenderer spread;
    std::vector<float> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        ManagerRig rig;
        if (pass == 1) rig.manager.setRowRenderer(&spread);
        ASSERT_TRUE(rig.apply());
        for (int n = 0; n < 12; ++n) rig.manager.pushEvent(ManagerRig::noteOn(30 + n * 5, 0.5f, n * 17));
        for (int b = 0; b < 4; ++b) {
            rig.render(128);
            results[pass].insert(results[pass].end(), rig.out.begin(), rig.out.end());
        }
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) ASSERT_NEAR(results[0][i], results[1][i], 1e-6f) << i;
    EXPECT_GT(results[0].back(), 2.9f); // twelve voices of 0.25
}

// Load control: ⌊n/5⌋ voices per round, never below 10, and nothing at a limit of 1
// or in offline rendering.
TEST(MidiManager, LoadControlStealsByTheVoiceCount)
{
    struct Case {
        int voices;
        float limit;
        bool realTime;
        uint64_t stolen;
    };
    const Case cases[] = {{12, 0.5f, true, 2}, {11, 0.5f, true, 1}, {10, 0.5f, true, 0},
        {30, 0.5f, true, 6}, {30, 1.0f, true, 0}, {30, 0.5f, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, limit " << c.limit << ", rt " << c.realTime);
        ManagerRig rig;
        rig.config.cpuLimit = c.limit;
        ASSERT_TRUE(rig.apply());
        for (int n = 0; n < c.voices; ++n) rig.manager.pushEvent(ManagerRig::noteOn(21 + n, 0.5f));
        for (int b = 0; b < 12; ++b) rig.render(512); // older than 100 ms
        ASSERT_EQ(int(rig.pool.activeCount()), c.voices);
        rig.manager.forceLoad(0.9f, 0.0f);
        rig.render(64, c.realTime);
        EXPECT_EQ(rig.manager.stolenForLoad(), c.stolen);
        // The next round waits for 50 ms of overloaded blocks.
        rig.render(64, c.realTime);
        EXPECT_EQ(rig.manager.stolenForLoad(), c.stolen);
    }
}

TEST(MidiManager, IdleManagerRendersExactZerosWithoutKeyJobs)
{
    struct Counting final : kelm::KeyRowRenderer {
        int calls = 0;
        uint32_t workerSlots() const noexcept override { return 1; }
        void renderRows(const uint32_t* rows, uint32_t count, kelm::KeyRowJobs& jobs) noexcept override
        {
            ++calls;
            for (uint32_t i = 0; i < count; ++i) jobs.renderRow(rows[i], 0);
        }
    } counting;
    ManagerRig rig;
    rig.manager.setRowRenderer(&counting);
    ASSERT_TRUE(rig.apply());
    rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
    rig.render(512);
    rig.manager.pushEvent(ManagerRig::noteOff(kMiddleC));
    for (int i = 0; i < 60; ++i) rig.render(512);
    const int calls = counting.calls;
    rig.render(512);
    EXPECT_EQ(counting.calls, calls);
    for (float v : rig.out) EXPECT_EQ(v, 0.0f);
}

// Ten seconds of dense playing with a model change every 100 ms: the audio thread
// neither allocates, frees nor waits on a lock.
TEST(MidiManager, DensePlayingWithModelChangesIsRealTimeSafe)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    rig.render(512);
    std::vector<float> out(512 * 2);
    rtguard::Counts total;
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int blocks = 48000 * 10 / 512;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 12; ++i) {
            const int note = 21 + int(next() % 88);
            rig.manager.pushEvent(ManagerRig::noteOn(note, 0.3f + float(next() % 64) / 100.0f, int(next() % 512)));
            rig.manager.pushEvent(ManagerRig::noteOff(21 + int(next() % 88), int(next() % 512)));
        }
        rig.manager.pushEvent(ManagerRig::event(EngineEvent::kSustainPedal, 0, float(b % 2), 0));
        rig.manager.pushEvent(ManagerRig::event(EngineEvent::kPitchBend, 0, 0.1f, 0, 0xfffe));
        if (b % 9 == 0) {
            for (auto& k : rig.keySettings) k.shortestDamping = 0.05f + float(b % 5) * 0.01f;
            if (b % 90 == 0) rig.keySettings.resize(rig.keySettings.size() == 88 ? 87 : 88, rig.keySettings[0]);
            ASSERT_TRUE(rig.apply());
        }
        const rtguard::Counts c = rtguard::measure([&] { rig.manager.process(out.data(), 2, 512, {}); });
        total.allocations += c.allocations;
        total.frees += c.frees;
        total.blockingWaits += c.blockingWaits;
    }
    EXPECT_TRUE(total.clean()) << total;
    EXPECT_GT(rig.pool.activeCount(), 0u);
}

TEST(MidiManager, ControllersReachSoundingAndLaterVoices)
{
    ManagerRig rig;
    ASSERT_TRUE(rig.apply());
    auto bendOf = [&](int key) {
        return rig.manager.keyRows().rows()[std::size_t(key)].voices->bend;
    };
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kPitchBend, 0, 0.2f, 0, 3));
    rig.manager.pushEvent(ManagerRig::noteOn(30, 0.5f, 0, 3));
    rig.manager.pushEvent(ManagerRig::noteOn(31, 0.5f, 0, 4));
    rig.render(64);
    EXPECT_FLOAT_EQ(bendOf(9), 0.2f);
    EXPECT_FLOAT_EQ(bendOf(10), 0.0f);
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kPitchBend, 0, 0.5f, 0, 0xfffe));
    rig.manager.pushEvent(ManagerRig::noteOn(32, 0.5f, 0, 3));
    rig.render(64);
    EXPECT_FLOAT_EQ(bendOf(9), 0.5f);
    EXPECT_FLOAT_EQ(bendOf(10), 0.5f);
    EXPECT_FLOAT_EQ(bendOf(11), 0.5f);
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kPitchBend, 0, 0.1f, 0, 3));
    rig.manager.pushEvent(ManagerRig::noteOn(33, 0.5f, 0, 3));
    rig.manager.pushEvent(ManagerRig::noteOn(34, 0.5f, 0, 4));
    // A remapped note plays 150 cents higher; the remap is cleared afterwards.
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kKeyRemap, 35, 36.5f, 0));
    rig.manager.pushEvent(ManagerRig::noteOn(35, 0.5f, 0, 4));
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kKeyRemap, -1, 0.0f, 0));
    rig.manager.pushEvent(ManagerRig::noteOn(36, 0.5f, 0, 4));
    rig.render(64);
    EXPECT_FLOAT_EQ(bendOf(12), 0.1f);
    EXPECT_FLOAT_EQ(bendOf(13), 0.5f);
    EXPECT_FLOAT_EQ(rig.manager.keyRows().rows()[14].voices->tuningCents, 150.0f);
    EXPECT_FLOAT_EQ(rig.manager.keyRows().rows()[15].voices->tuningCents, 0.0f);

    // Numbers and channels outside the tables are ignored, without a report.
    kelm::ScopedReportCapture capture;
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kKeyRemap, -5, 40.0f, 0));
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kKeyRemap, 128, 40.0f, 0));
    rig.manager.pushEvent(ManagerRig::event(EngineEvent::kPitchBend, 0, 0.9f, 0, 5000));
    rig.manager.pushEvent(ManagerRig::noteOn(37, 0.5f, 0, 4));
    rig.render(64);
    kelm::drainDeferredReports();
    for (const auto& r : capture.reports()) ADD_FAILURE() << r.tag << ": " << r.text;
    EXPECT_FLOAT_EQ(bendOf(16), 0.5f);
    EXPECT_FLOAT_EQ(rig.manager.keyRows().rows()[16].voices->tuningCents, 0.0f);
}

// A repeated identical note-on within 10 ms of rendered time is dropped, even on
// another channel; another velocity, or a later one, plays.
TEST(MidiManager, DuplicateNoteOnWithinTenMillisecondsIsDropped)
{
    struct Case {
        float secondVelocity;
        int secondChannel;
        int framesBetween;
        int voices;
    };
    const Case cases[] = {{0.5f, 0, 64, 1}, {0.5f, 5, 64, 1}, {0.6f, 0, 64, 2}, {0.5f, 0, 512, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondVelocity << " ch " << c.secondChannel << " after " << c.framesBetween);
        ManagerRig rig;
        ASSERT_TRUE(rig.apply());
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f));
        rig.render(uint32_t(c.framesBetween));
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, c.secondVelocity, 0, c.secondChannel));
        rig.render(64);
        EXPECT_EQ(int(rig.linkedVoices()), c.voices);
    }
}

// A tempo-synchronised delay (wet only, no feedback, code 21: 8/3 cycles per
// beat) repeats a note after one cycle at the block's tempo: the internal
// clock's when the host gives none, else the host's.
TEST(MidiManager, SynchronisedEffectsFollowTheBlockTempo)
{
    kelm::InstrumentData inst;
    kelm::RParam sound;
    sound.instrument = &inst;
    sound.render.sampleRate = 48000.0f;
    sound.render.internalSampleRate = 48000;
    sound.render.blockSize = 64;
    sound.channelMap = {0, 1};
    sound.channelMapReady = 1;
    kelm::EffectSlot& slot = sound.user.effectSlots[0];
    slot.type = kelm::kEffectDelay;
    slot.on = 1;
    slot.sync = 1;
    slot.syncSpeed = 21;
    slot.params.assign(16, 0.0f);
    slot.params[1] = 1.0f; // mix: the repeats alone
    slot.params[5] = 10.0f; // time, ms: not used while synchronised
    struct Case {
        double hostTempo;
        double expectedTempo;
    };
    for (const Case& c : {Case{0.0, 90.0}, Case{150.0, 150.0}}) {
        SCOPED_TRACE(c.hostTempo);
        ManagerRig rig;
        rig.config.clock.tempo = 90.0f;
        rig.config.effects = &sound;
        rig.config.outputStage = true; // its pass ends the chain's reset
        ASSERT_TRUE(rig.apply());
        kelm::BlockInfo info;
        info.tempo = c.hostTempo;
        std::vector<float> out(2 * 64), left;
        left.reserve(48000);
        rig.manager.pushEvent(ManagerRig::noteOn(kMiddleC, 0.5f, 0));
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int b = 0; b < 48000 / 64; ++b) {
                rig.manager.process(out.data(), 2, 64, info);
                for (uint32_t i = 0; i < 64; ++i) left.push_back(out[2 * i]);
            }
        });
        EXPECT_TRUE(counts.clean()) << counts;
        // Host and internal frames coincide at 1:1.
        const auto heard = std::find_if(left.begin(), left.end(), [](float v) { return std::fabs(v) > 1e-3f; });
        ASSERT_NE(heard, left.end());
        const double ms = 1000.0 / (c.expectedTempo / 60.0 * 8.0 / 3.0);
        EXPECT_NEAR(double(heard - left.begin()) - double(rig.manager.lastStartFrame()), ms * 48.0, 2.0);
    }
}
