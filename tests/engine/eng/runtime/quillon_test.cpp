// The piano object: its update machine (full, medium and light updates, a
// light update giving way to a newer set, an interrupted medium update), the
// worker, offline rendering, the live controls kept in step both ways, refused
// and failed updates, and the audio thread's calls under the real-time guard.
//
// The real-time half is a fake that records what it is given and renders a
// level that identifies the applied set; model computation is replaced by a
// hook, so that a test can count, fail or hold it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "eng/piano/model_piano.h"
#include "eng/runtime/quillon.h"
#include "eng/storage/samples_manager.h"
#include "tests/engine/eng/params/param_fixture.h"
#include "tests/support/FakePianoRealtime.h"
#include "tests/support/RtGuard.h"

namespace kelm::test {
namespace {

struct CountingListener : PianoChangeListener {
    std::atomic<int> ticks{0};
    void onPianoChanged() override { ticks.fetch_add(1); }
};

// Polls `done` for up to five seconds.
bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class QuillonRig {
public:
    QuillonRig()
        : record(std::make_shared<FakePianoRealtime::Record>()),
          piano(std::make_unique<Quillon>(PianoContext{settings, samples, listener},
              std::make_unique<FakePianoRealtime>(record),
              [this](ModelPiano& model, const Param&, const SampleSet*) { return computeModel(model); })),
          block(2, 64)
    {
    }
    ~QuillonRig() { piano->shutdown(); }

    // One sound whose level marks it in the rendered output.
    MultiRParam sound(float level, float sympathetic = 0.5f, float sampleRate = 0.0f)
    {
        RParam p = kelm_test::makeParam(instrument);
        p.user.volume = level;
        p.user.sympatheticResonance = sympathetic;
        if (sampleRate != 0.0f) {
            SampleSet set;
            set.rate = sampleRate;
            p.sampleSet.reset(set);
        }
        p.buildChannelMap();
        MultiRParam m;
        m.sets.push_back(p);
        return m;
    }

    // Renders one block; the level of channel 0, or NaN when the channels do not
    // hold the fake's constant signal.
    float render(bool realTime, uint32_t frames = 64)
    {
        block.frames = frames;
        RenderInfo info;
        info.flag = realTime ? 1 : 0;
        piano->render(block, info, 0);
        const float level = block.channel(0)[0];
        for (uint32_t c = 0; c < block.channels; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                if (block.channel(c)[f] != level * float(c + 1)) return NAN;
        return level;
    }

    ProgramState status()
    {
        ReadLock lock(settings, kPartProgram);
        return settings.programState();
    }

    std::vector<float> appliedLevels()
    {
        std::vector<float> levels;
        for (const auto& a : record->appliedCopy())
            levels.push_back(a.level);
        return levels;
    }

    // Holds the next model computation until the gate's release is set; its
    // `entered` is set when the computation began.
    struct Gate {
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<Gate> holdComputation()
    {
        auto gate = std::make_shared<Gate>();
        whileComputing = [gate] {
            gate->entered.set_value();
            gate->released.wait();
        };
        return gate;
    }

    // Steps the machine from idle through the check that starts a cycle; the
    // state the cycle runs in.
    int32_t startCycle()
    {
        if (piano->updateState() == Quillon::kIdle) piano->updateStep(false);
        EXPECT_TRUE(piano->updateStep(false));
        return piano->updateState();
    }

    // Steps the machine until it is idle with nothing pending (as a synchronous
    // hand-over does).
    void runToIdle()
    {
        for (int i = 0; i < 50 && !(piano->updateState() == Quillon::kIdle && idleAfterCheck()); ++i)
            piano->updateStep(false);
    }

    std::shared_ptr<InstrumentData> instrument = kelm_test::makeInstrument();
    EngineSettings settings;
    SamplesManager samples;
    CountingListener listener;
    std::shared_ptr<FakePianoRealtime::Record> record;
    std::atomic<int> computed{0};
    std::atomic<int> failComputes{0};
    std::atomic<uint32_t> lastModelComputations{0}; // of the model computed last
    std::function<void()> whileComputing;
    std::mutex modelsMutex;
    std::vector<const ModelPiano*> computedModels;
    std::unique_ptr<Quillon> piano;
    SamplesChunk block;

private:
    bool computeModel(ModelPiano& model)
    {
        computed.fetch_add(1);
        // Each computation leaves a mark in the model it ran on: how many it saw.
        model.instrumentNumber = model.instrumentNumber == ~0u ? 1u : model.instrumentNumber + 1;
        lastModelComputations.store(model.instrumentNumber);
        {
            std::lock_guard<std::mutex> hold(modelsMutex);
            computedModels.push_back(&model);
        }
        if (whileComputing) whileComputing();
        if (failComputes.load() > 0) {
            failComputes.fetch_sub(1);
            return false;
        }
        return true;
    }
    bool idleAfterCheck()
    {
        // The next check finds nothing: step once more and see whether it stays idle.
        return status().updateRequested == 0 && status().updateRunning == 0;
    }
};

TEST(Quillon, SilentBeforeTheFirstModelInBothModesAndCountsFrames)
{
    for (bool realTime : {true, false}) {
        SCOPED_TRACE(realTime ? "real time" : "offline");
        QuillonRig rig;
        rig.block.channel(0)[0] = 1.0f;
        EXPECT_EQ(rig.render(realTime, 64), 0.0f);
        EXPECT_EQ(rig.render(realTime, 37), 0.0f);
        EXPECT_EQ(rig.piano->frameCounter(), 101u);
        EXPECT_FALSE(rig.piano->modelReady());

        // A set whose model is still being computed: real time stays silent and
        // never waits; offline completes it first and plays it.
        auto gate = rig.holdComputation();
        rig.piano->startWorker();
        rig.piano->setParams(rig.sound(0.25f), false);
        if (realTime) {
            // The worker computes.
            gate->entered.get_future().wait();
            EXPECT_EQ(rig.render(true), 0.0f);
            gate->release.set_value();
            ASSERT_TRUE(eventually([&] { return rig.piano->modelReady(); }));
            EXPECT_EQ(rig.render(true), 0.25f);
        } else {
            // The rendering thread computes before it renders.
            auto offline = std::async(std::launch::async, [&] { return rig.render(false); });
            gate->entered.get_future().wait();
            EXPECT_EQ(offline.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
            gate->release.set_value();
            EXPECT_EQ(offline.get(), 0.25f);
        }
        rig.whileComputing = nullptr;
    }
}

TEST(Quillon, OfflineNeverRendersAnOlderSetThanTheLastHandedOver)
{
    QuillonRig rig;
    rig.piano->startWorker();
    for (int k = 1; k <= 20; ++k) {
        rig.piano->setParams(rig.sound(float(k) / 32.0f), false, float(k % 3));
        ASSERT_EQ(rig.render(false), float(k) / 32.0f) << "set " << k;
    }
    rig.piano->stopWorker();
}

// Rendering offline, the worker has no periodic work: a settings change is
// synchronised for the block that follows it, and otherwise the worker sleeps
// until it is given work; back in real time it keeps house again.
TEST(Quillon, OfflineTheWorkerSleepsUntilABlockHandsItWork)
{
    QuillonRig rig;
    rig.piano->setParams(rig.sound(0.5f), true);
    rig.piano->startWorker();
    ASSERT_EQ(rig.render(false), 0.5f);
    {
        WriteLock edit(rig.settings, kPartParams);
    }
    const int beforeSync = rig.listener.ticks.load();
    ASSERT_EQ(rig.render(false), 0.5f);
    EXPECT_GT(rig.listener.ticks.load(), beforeSync) << "the block waits for the worker's synchronisation";

    const int idle = rig.listener.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(rig.listener.ticks.load(), idle) << "no housekeeping while nothing changes offline";

    rig.render(true);
    rig.piano->setParams(rig.sound(0.25f), false);
    ASSERT_TRUE(eventually([&] { return rig.render(true) == 0.25f; }));
    ASSERT_TRUE(eventually([&] { return rig.listener.ticks.load() >= idle + 3; }));
    rig.piano->stopWorker();
}

TEST(Quillon, SynchronousHandOverReturnsPublishedAndReusesTheModels)
{
    QuillonRig rig;
    rig.piano->setParams(rig.sound(0.5f), true);
    EXPECT_EQ(rig.piano->updateState(), Quillon::kIdle);
    EXPECT_TRUE(rig.piano->modelReady());
    ProgramState s = rig.status();
    EXPECT_EQ(s.modelReady, 1);
    EXPECT_EQ(s.updateRunning, 0);
    EXPECT_EQ(s.updateRequested, 0);
    EXPECT_EQ(rig.record->publishes.load(), 1);
    EXPECT_EQ(rig.record->noteOnLocks.load(), 0) << "a full update releases the note-on lock";

    // Same instrument and sample set: a light update on the same model object.
    rig.piano->setParams(rig.sound(0.75f), true);
    const auto applied = rig.record->appliedCopy();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_TRUE(applied[0].full);
    EXPECT_FALSE(applied[1].full);
    EXPECT_EQ(applied[1].level, 0.75f);
    EXPECT_EQ(applied[1].models, 1u);
    ASSERT_EQ(rig.computedModels.size(), 2u);
    EXPECT_EQ(rig.computedModels[0], rig.computedModels[1]);
    EXPECT_EQ(rig.piano->modelSlots(), 1u);
    EXPECT_EQ(rig.render(true), 0.75f);

    // Two sounds: full, one more model slot; back to one: the slot stays.
    MultiRParam two = rig.sound(0.125f);
    two.sets.push_back(two.sets[0]);
    rig.piano->setParams(two, true);
    rig.piano->setParams(rig.sound(0.25f), true);
    const auto after = rig.record->appliedCopy();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(after[2].full);
    EXPECT_EQ(after[2].models, 2u);
    EXPECT_TRUE(after[3].full);
    EXPECT_EQ(after[3].models, 1u);
    EXPECT_EQ(rig.piano->modelSlots(), 2u);
}

// A light update and a newer set arriving before it is applied: the newer set
// replaces it while at most 2205 frames were rendered since the cycle began.
TEST(Quillon, LightUpdateGivesWayToANewerSetOnlyWithin2205Frames)
{
    const struct {
        uint32_t frames;
        bool firstApplied;
    } cases[] = {{0, false}, {2205, false}, {2206, true}, {10000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        QuillonRig rig;
        rig.piano->setParams(rig.sound(0.5f), true);
        rig.render(true, 64); // the cycle's start frame is not 0
        rig.piano->setParams(rig.sound(0.25f), false);
        ASSERT_EQ(rig.startCycle(), Quillon::kLight);
        for (uint32_t done = 0; done < c.frames;) {
            const uint32_t n = std::min<uint32_t>(64, c.frames - done);
            rig.render(true, n);
            done += n;
        }
        rig.piano->setParams(rig.sound(0.125f), false);
        rig.runToIdle();
        const std::vector<float> expected =
            c.firstApplied ? std::vector<float>{0.5f, 0.25f, 0.125f} : std::vector<float>{0.5f, 0.125f};
        EXPECT_EQ(rig.appliedLevels(), expected);
        EXPECT_EQ(rig.render(true), 0.125f);
    }
}

TEST(Quillon, InterruptedMediumUpdateIsFollowedByAtLeastAMediumOne)
{
    QuillonRig rig;
    rig.piano->setParams(rig.sound(0.5f, 0.5f), true);
    // The string set switched off: medium.
    rig.piano->setParams(rig.sound(0.5f, 0.0f), false);
    ASSERT_EQ(rig.startCycle(), Quillon::kMedium);
    // A newer set differing only in level from the interrupted one.
    rig.piano->setParams(rig.sound(0.25f, 0.0f), false);
    rig.piano->updateStep(false);
    EXPECT_EQ(rig.piano->updateState(), Quillon::kCheckAfterMedium);
    rig.piano->updateStep(false);
    EXPECT_EQ(rig.piano->updateState(), Quillon::kMedium);
    rig.runToIdle();
    EXPECT_EQ(rig.appliedLevels(), (std::vector<float>{0.5f, 0.25f}));

    // The same newer set after an uninterrupted cycle is light.
    rig.piano->setParams(rig.sound(0.125f, 0.0f), false);
    EXPECT_EQ(rig.startCycle(), Quillon::kLight);
    rig.runToIdle();
}

TEST(Quillon, StoppingTheWorkerBeforePublishLeavesTheUpdateRunningUntilTheNextStart)
{
    QuillonRig rig;
    Quillon* piano = rig.piano.get();
    std::promise<void> entered;
    rig.whileComputing = [&] {
        entered.set_value();
        // Hold the computation until the worker is told to stop.
        while (!piano->stopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    piano->startWorker();
    piano->setParams(rig.sound(0.5f), false);
    entered.get_future().wait();
    piano->stopWorker();
    rig.whileComputing = nullptr;

    EXPECT_EQ(piano->updateState(), Quillon::kPublish);
    EXPECT_EQ(rig.record->publishes.load(), 0);
    EXPECT_FALSE(piano->modelReady());
    EXPECT_EQ(rig.status().updateRunning, 1);
    EXPECT_EQ(rig.render(true), 0.0f);

    piano->startWorker();
    ASSERT_TRUE(eventually([&] { return piano->modelReady(); }));
    piano->stopWorker();
    EXPECT_EQ(rig.record->publishes.load(), 1);
    EXPECT_EQ(rig.status().updateRunning, 0);
    EXPECT_EQ(rig.render(true), 0.5f);
}

TEST(Quillon, WorkerPublishesHandedOverSetsAndRunsHousekeeping)
{
    QuillonRig rig;
    rig.piano->startWorker();
    EXPECT_TRUE(rig.piano->isWorkerRunning());
    for (int k = 1; k <= 5; ++k)
        rig.piano->setParams(rig.sound(float(k) / 8.0f), false);
    ASSERT_TRUE(eventually([&] { return rig.render(true) == 5.0f / 8.0f; }));
    ASSERT_TRUE(eventually([&] { return rig.listener.ticks.load() >= 3 && rig.record->statusUpdates.load() >= 3; }));
    rig.piano->stopWorker();
    EXPECT_FALSE(rig.piano->isWorkerRunning());
    EXPECT_EQ(rig.status().updateRequested, 0);
    const int ticks = rig.listener.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.listener.ticks.load(), ticks) << "no change notice while stopped";
}

// Before a render's first block the worker runs as in real time and builds the sets
// handed over as they come, each on top of the model before. A settle (an offline
// chunk of no frames, as the host's activation makes) builds the newest set on new
// models, so that what the render plays does not depend on which sets the worker
// happened to build first; a model built once, from the newest set, is kept.
TEST(Quillon, ASettleBuildsTheNewestSetOnNewModels)
{
    QuillonRig rig;
    rig.piano->startWorker();
    rig.piano->setParams(rig.sound(0.25f), false);
    ASSERT_TRUE(eventually([&] { return rig.appliedLevels().size() == 1; }));
    rig.piano->setParams(rig.sound(0.5f), false);
    ASSERT_TRUE(eventually([&] { return rig.appliedLevels().size() == 2 && rig.piano->updateState() == Quillon::kIdle; }));
    ASSERT_EQ(rig.lastModelComputations.load(), 2u) << "the worker built the second set on the first one's model";

    rig.render(false, 0);
    EXPECT_EQ(rig.lastModelComputations.load(), 1u) << "the settle's model holds the newest set alone";
    EXPECT_EQ(rig.render(false), 0.5f);
    const int computed = rig.computed.load();
    rig.render(false, 0);
    EXPECT_EQ(rig.computed.load(), computed) << "a model built once from the newest set is kept";
    EXPECT_EQ(rig.render(false), 0.5f);
    rig.piano->stopWorker();
}

// A model that cannot be computed, or a real-time half that refuses it:
// nothing is published, the old model keeps playing, the machine goes idle,
// and the next set is built in full.
TEST(Quillon, FailedUpdatePublishesNothingAndKeepsThePlayingModel)
{
    for (bool computeFails : {true, false}) {
        SCOPED_TRACE(computeFails ? "model computation fails" : "application fails");
        QuillonRig rig;
        rig.piano->setParams(rig.sound(0.5f), true);
        ASSERT_EQ(rig.render(true), 0.5f);
        const ModelPiano* first = rig.piano->model(0);

        ScopedReportCapture capture;
        (computeFails ? rig.failComputes : rig.record->refuseApply).store(1);
        rig.piano->setParams(rig.sound(0.25f), true);
        EXPECT_EQ(rig.piano->updateState(), Quillon::kIdle);
        EXPECT_EQ(rig.record->publishes.load(), 1);
        EXPECT_EQ(rig.appliedLevels(), (std::vector<float>{0.5f}));
        EXPECT_EQ(rig.render(true), 0.5f);
        EXPECT_EQ(rig.status().updateRunning, 0);
        EXPECT_EQ(rig.status().updateRequested, 0);
        EXPECT_EQ(rig.record->noteOnLocks.load(), 0);
        EXPECT_EQ(capture.count(), 1u);
        EXPECT_TRUE(capture.has(10, "qmdl"));
        EXPECT_EQ(rig.piano->modelSlots(), 1u);
        if (!computeFails) {
            EXPECT_EQ(rig.piano->model(0), first);
        }

        rig.piano->setParams(rig.sound(0.125f), true);
        const auto applied = rig.record->appliedCopy();
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_TRUE(applied[1].full);
        EXPECT_EQ(rig.render(true), 0.125f);
    }
}

TEST(Quillon, SampleRateOutsideTheRangeDropsTheSetWithOneWarning)
{
    const struct {
        float rate;
        bool taken;
    } cases[] = {{400.0f, false}, {2.0e6f, false}, {-44100.0f, false}, {NAN, false}, {401.0f, true},
        {44100.0f, true}, {1.9e6f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        QuillonRig rig;
        rig.piano->setParams(rig.sound(0.5f), true);
        ScopedReportCapture capture;
        rig.piano->setParams(rig.sound(0.25f, 0.5f, c.rate), true);
        EXPECT_EQ(rig.piano->updateState(), Quillon::kIdle);
        EXPECT_EQ(rig.render(true), c.taken ? 0.25f : 0.5f);
        EXPECT_EQ(rig.status().updateRequested, 0);
        EXPECT_EQ(rig.status().updateRunning, 0);
        EXPECT_EQ(capture.count(), c.taken ? 0u : 1u);
        if (!c.taken) {
            EXPECT_TRUE(capture.has(10, "qsrt"));
        }
    }
    // Also as the very first set.
    QuillonRig rig;
    ScopedReportCapture capture;
    rig.piano->setParams(rig.sound(0.25f, 0.5f, 100.0f), true);
    EXPECT_FALSE(rig.piano->modelReady());
    EXPECT_EQ(capture.count(), 1u);
}

// The synchronised controls in their order, with the event each sends.
TEST(Quillon, LiveControlsHostEditsAreSentAndEngineChangesWrittenBack)
{
    const struct {
        LiveControl control;
        int32_t kind, id, number;
    } table[] = {
        {LiveControl::Sustain, 3, 0, 0},
        {LiveControl::Harmonic, 7, 0, 0},
        {LiveControl::Soft, 4, 0, 0},
        {LiveControl::Sostenuto, 5, 0, 0},
        {LiveControl::SuperSostenuto, 6, 0, 0},
        {LiveControl::Rattle, 8, 0, 0},
        {LiveControl::LuteStop, 9, 0, 0},
        {LiveControl::Celeste, 10, 0, 0},
        {LiveControl::PinchHarmonic, 11, 0, 0},
        {LiveControl::Glissando, 12, 0, 0},
        {LiveControl::PitchBend, 13, 0xfffe, 0},
        {LiveControl::Aftertouch, 14, 0, -1},
        {LiveControl::Bow, 15, 0, -1},
        {LiveControl::EffectSlot0, 16, 0, 0},
        {LiveControl::EffectSlot1, 16, 0, 1},
        {LiveControl::EffectSlot2, 16, 0, 2},
        {LiveControl::Mute, 17, 0, 0},
        {LiveControl::StrikePosition, 18, 0, 0},
    };
    QuillonRig rig;
    rig.piano->setParams(rig.sound(0.5f), true);
    LiveControls live;
    AllUserParams user;
    // Start in step: the engine uses what the host shows.
    rig.record->live[std::size_t(LiveControl::StrikePosition)].store(user.hammer.strikePoint);
    rig.record->live[std::size_t(LiveControl::Volume)].store(user.volume);
    EXPECT_FALSE(rig.piano->syncControls(live, user));
    EXPECT_EQ(rig.record->posted.load(), 0u);

    auto hostValue = [&](LiveControl c) -> float& {
        switch (c) {
        case LiveControl::Sustain: return live.sustainPedal;
        case LiveControl::Harmonic: return live.harmonicPedal;
        case LiveControl::Soft: return live.softPedal;
        case LiveControl::Sostenuto: return live.sostenutoPedal;
        case LiveControl::SuperSostenuto: return live.superSostenuto;
        case LiveControl::Rattle: return live.rattlePedal;
        case LiveControl::LuteStop: return live.luteStopPedal;
        case LiveControl::Celeste: return live.celestePedal;
        case LiveControl::PinchHarmonic: return live.pinchHarmonicPedal;
        case LiveControl::Glissando: return live.glissandoPedal;
        case LiveControl::PitchBend: return live.pitchBend;
        case LiveControl::Aftertouch: return live.aftertouch;
        case LiveControl::Bow: return live.bow;
        case LiveControl::EffectSlot0: return user.effectSlots[0].params[0];
        case LiveControl::EffectSlot1: return user.effectSlots[1].params[0];
        case LiveControl::EffectSlot2: return user.effectSlots[2].params[0];
        case LiveControl::Mute: return user.mute;
        default: return user.hammer.strikePoint;
        }
    };
    for (const auto& row : table) {
        SCOPED_TRACE(int(row.control));
        auto& engine = rig.record->live[std::size_t(row.control)];
        // An engine-side change alone is written back; nothing is sent.
        engine.store(0.75f);
        const uint32_t posted = rig.record->posted.load();
        EXPECT_TRUE(rig.piano->syncControls(live, user));
        EXPECT_EQ(hostValue(row.control), 0.75f);
        EXPECT_EQ(rig.record->posted.load(), posted);
        EXPECT_FALSE(rig.piano->syncControls(live, user));

        // Host edit and engine change in one block: the host value is sent and wins.
        hostValue(row.control) = 0.25f;
        engine.store(0.5f);
        EXPECT_FALSE(rig.piano->syncControls(live, user));
        EXPECT_EQ(hostValue(row.control), 0.25f);
        ASSERT_EQ(rig.record->posted.load(), posted + 1);
        rig.render(true); // the audio side takes the event
        const EngineEvent e = rig.record->lastEvent;
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.engineId, row.id);
        EXPECT_EQ(e.number, row.number);
        EXPECT_EQ(e.value, 0.25f);
        EXPECT_EQ(e.time, 0);
    }
    EXPECT_FALSE(rig.piano->syncControls(live, user));

    // The volume is the host's alone: an engine-side value is never written back,
    // and the host's is sent again with each block until the audio side plays it.
    rig.record->live[std::size_t(LiveControl::Volume)].store(user.volume - 6.0f);
    const uint32_t sent = rig.record->posted.load();
    EXPECT_FALSE(rig.piano->syncControls(live, user));
    EXPECT_FALSE(rig.piano->syncControls(live, user));
    EXPECT_EQ(rig.record->posted.load(), sent + 2);
    rig.render(true);
    EXPECT_EQ(rig.record->lastEvent.kind, int32_t(EngineEvent::kVolume));
    EXPECT_EQ(rig.record->lastEvent.value, user.volume);
    EXPECT_FALSE(rig.piano->syncControls(live, user));
    EXPECT_EQ(rig.record->posted.load(), sent + 2);

    // The diatonic state is copied back, never sent.
    rig.record->diatonic.store(0x1234567u);
    const uint32_t posted = rig.record->posted.load();
    EXPECT_TRUE(rig.piano->syncControls(live, user));
    EXPECT_EQ(live.trailing, 0x1234567);
    EXPECT_EQ(rig.record->posted.load(), posted);

    // An effect slot without values is left alone.
    user.effectSlots[1].params.clear();
    rig.record->live[std::size_t(LiveControl::EffectSlot1)].store(0.9f);
    EXPECT_FALSE(rig.piano->syncControls(live, user));
    // Not-a-number never counts as a difference.
    rig.record->live[std::size_t(LiveControl::Sustain)].store(NAN);
    EXPECT_FALSE(rig.piano->syncControls(live, user));
}

// render and syncControls on the audio thread neither allocate nor wait, also
// while the worker holds the update locks in the middle of a model computation.
TEST(Quillon, AudioThreadCallsAreRealTimeSafe)
{
    QuillonRig rig;
    rig.piano->setParams(rig.sound(0.5f), true);
    LiveControls live;
    AllUserParams user;
    RenderInfo info;
    info.flag = 1;
    auto audioBlock = [&] {
        for (int i = 0; i < 100; ++i) {
            live.sustainPedal = float(i % 2);
            rig.record->live[std::size_t(LiveControl::Soft)].store(float(i % 3));
            rig.piano->render(rig.block, info, 0);
            rig.piano->syncControls(live, user);
        }
    };
    rtguard::Counts counts = rtguard::measure(audioBlock);
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(rig.block.channel(0)[0], 0.5f);

    auto gate = rig.holdComputation();
    rig.piano->startWorker();
    rig.piano->setParams(rig.sound(0.25f), false);
    gate->entered.get_future().wait();
    counts = rtguard::measure(audioBlock);
    gate->release.set_value();
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(rig.block.channel(0)[0], 0.5f) << "the old model plays while the new one is computed";
    ASSERT_TRUE(eventually([&] { return rig.render(true) == 0.25f; }));
    rig.piano->stopWorker();
    rig.whileComputing = nullptr;
}

} // namespace
} // namespace kelm::test
