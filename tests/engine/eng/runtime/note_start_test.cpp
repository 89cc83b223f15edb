// Note start: layer delays, re-strikes of a sounding string, the release of older
// strikes and the mallet bounce, through the manager with synthetic voices.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "eng/runtime/note_start.h"
#include "tests/support/ManagerRig.h"
#include "tests/support/RtGuard.h"

using testsupport::ManagerRig;
using testsupport::TestVoice;

namespace {

constexpr float kNoteStartRate = 48000.0f;

// A voice whose model carries a re-strike within half a second; it keeps what its
// start was given.
class RestrikeVoice : public TestVoice {
public:
    kelm::VoiceStartTraits startTraits() const noexcept override
    {
        kelm::VoiceStartTraits t;
        t.restrikeWindow = 0.5f;
        t.retriggerFactor = 0.5f;
        return t;
    }
    void start() noexcept override
    {
        TestVoice::start();
        carried = startRecord.previous != nullptr;
        restrikes = 0;
    }
    void restrike(float amount) noexcept override
    {
        ++restrikes;
        damping = amount;
    }
    bool carried = false;
    int restrikes = 0;
    float damping = 0.0f;
};

struct RestrikeRig {
    RestrikeRig() : pool([](uint32_t) { return std::make_unique<RestrikeVoice>(); }, 32), manager(pool)
    {
        keys.resize(88);
        for (uint32_t k = 0; k < 88; ++k) keys[k].note = 21 + k;
        EXPECT_TRUE(manager.applyConfig(config, &keys));
    }
    void render(uint32_t frames)
    {
        out.assign(std::size_t(frames) * 2, 0.0f);
        manager.process(out.data(), 2, frames, {});
    }
    // The voices of `key`, newest first.
    std::vector<RestrikeVoice*> voices(uint32_t key)
    {
        std::vector<RestrikeVoice*> v;
        for (kelm::RowVoice* r = manager.keyRows().rows()[key].voices; r != nullptr; r = r->nextInRow)
            v.push_back(static_cast<RestrikeVoice*>(r));
        return v;
    }
    kelm::VoicePool pool;
    kelm::MidiManager manager;
    kelm::ManagerConfig config;
    std::vector<kelm::KeySettings> keys;
    std::vector<float> out;
};

} // namespace

TEST(NoteStart, LayerDelaysFollowTimingAndVelocity)
{
    struct Case {
        const char* what;
        std::vector<float> timings;
        std::vector<int32_t> enables;
        float velocity;
        std::vector<uint32_t> layers, delays;
        bool silent;
    };
    // 0.01 / max(v, 3.3333333 x 0.01) x 48000: 480 at full velocity; 0.0001 is read
    // as 0.001 and the 0.0333 floor gives 14400.
    const Case cases[] = {
        {"two layers, full velocity", {0.0f, 0.01f}, {1, 1}, 1.0f, {0, 1}, {0, 480}, false},
        {"two layers, tiny velocity", {0.0f, 0.01f}, {1, 1}, 0.0001f, {0, 1}, {0, 14400}, false},
        {"second layer alone starts at once", {0.0f, 0.01f}, {0, 1}, 1.0f, {1}, {0}, false},
        {"no timing list", {}, {1, 1}, 0.5f, {0, 1}, {0, 0}, false},
        {"none enabled: layer 0, silent", {0.0f, 0.01f}, {0, 0}, 1.0f, {0}, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kelm::NoteStartSettings s;
        s.layerCount = 2;
        s.layerTimings = c.timings;
        s.layerEnables = c.enables;
        kelm::LayerPlan plan;
        ASSERT_TRUE(kelm::planLayers(s, c.velocity, kNoteStartRate, plan));
        EXPECT_EQ(plan.silent, c.silent);
        ASSERT_EQ(plan.count, c.layers.size());
        for (uint32_t i = 0; i < plan.count; ++i) {
            EXPECT_EQ(plan.layer[i], c.layers[i]);
            EXPECT_EQ(plan.delay[i], c.delays[i]);
        }
    }
    // "missing timing counts 0": layer 0 at 0.02 is the latest, so the missing one leads.
    kelm::NoteStartSettings s;
    s.layerCount = 2;
    s.layerTimings = {0.02f};
    s.layerEnables = {1, 1};
    kelm::LayerPlan plan;
    ASSERT_TRUE(kelm::planLayers(s, 1.0f, kNoteStartRate, plan));
    EXPECT_EQ(plan.delay[0], 960u); // 0.02 / max(1, 0.0667) x 48000
    EXPECT_EQ(plan.delay[1], 0u);
    // Enables that do not cover every layer are refused.
    s.layerEnables = {1};
    EXPECT_FALSE(kelm::planLayers(s, 1.0f, kNoteStartRate, plan));
    EXPECT_EQ(plan.count, 0u);
}

// A later layer starts at its delay even when that lies blocks ahead; with no
// layer chosen the key still runs at velocity 0.
TEST(NoteStart, DelayedLayerSoundsAtItsFrame)
{
    ManagerRig rig;
    rig.config.noteStart.layerCount = 2;
    rig.config.noteStart.layerTimings = {0.0f, 0.01f};
    rig.config.noteStart.layerEnables = {0, 1};
    ASSERT_TRUE(rig.apply());
    rig.render(64);
    rig.config.noteStart.layerEnables = {1, 1};
    ASSERT_TRUE(rig.apply());
    rig.voice(0)->level = 0.0f; // layer 0 silent: the first sound is layer 1's
    rig.render(1024); // sizes rig.out outside the measured span
    rig.manager.pushEvent(ManagerRig::noteOn(60, 1.0f, 10));
    const rtguard::Counts c = rtguard::measure([&] { rig.render(1024); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(rig.pool.activeCount(), 2u);
    EXPECT_EQ(rig.firstSound(), 10 + 480);

    ManagerRig none;
    none.config.noteStart.layerCount = 2;
    none.config.noteStart.layerEnables = {0, 0};
    ASSERT_TRUE(none.apply());
    none.manager.pushEvent(ManagerRig::noteOn(60, 0.8f));
    none.render(64);
    ASSERT_EQ(none.pool.activeCount(), 1u);
    EXPECT_EQ(none.pool.active(0)->layer, 0u);
    EXPECT_EQ(none.pool.active(0)->velocity, 0.0f);
}

// A re-strike inside the window carries the previous strike with the gain
// ((1 - s) k + s) u^2 min(2q, 1); after the window it does not. The older voice is
// released and damped by (1 - max(p - v, 0))^2.
TEST(NoteStart, RestrikeWithinItsWindowCarriesThePreviousStrike)
{
    struct Case {
        float secondsLater;
        float first, second; // note-on values (identity curve)
        bool carried;
    };
    const Case cases[] = {{0.1f, 0.8f, 0.4f, true}, {0.3f, 0.5f, 0.9f, true}, {0.6f, 0.8f, 0.4f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsLater);
        RestrikeRig rig;
        rig.manager.pushEvent(ManagerRig::noteOn(60, c.first));
        const uint32_t blocks = uint32_t(std::lround(c.secondsLater * kNoteStartRate / 64.0f));
        for (uint32_t b = 0; b < blocks; ++b) rig.render(64);
        rig.manager.pushEvent(ManagerRig::noteOn(60, c.second));
        rig.render(64);
        const auto v = rig.voices(39);
        ASSERT_EQ(v.size(), 2u);
        const kelm::VoiceStartRecord& r = v[0]->startRecord;
        EXPECT_EQ(v[0]->carried, c.carried) << v[1]->age << " " << v[1]->damper << " " << v[1]->layer << v[0]->layer;
        EXPECT_EQ(r.retrigger, c.carried);
        const float p = v[1]->startRecord.velocity;
        EXPECT_NEAR(p, c.first, 0.01f); // the note-on dither
        if (c.carried) {
            const float age = float(blocks * 64) / kNoteStartRate;
            EXPECT_NEAR(r.retriggerAge, age, 1e-6f);
            EXPECT_NEAR(r.previousVelocity, p, 1e-6f);
            const float u = (0.5f - age) / 0.5f;
            const float q = p / (p + r.velocity);
            EXPECT_NEAR(r.retriggerGain, 0.5f * u * u * std::min(2.0f * q, 1.0f), 1e-5f);
        }
        const float lead = 1.0f - std::max(p - r.velocity, 0.0f);
        EXPECT_EQ(v[1]->restrikes, 1);
        EXPECT_NEAR(v[1]->damping, lead * lead, 1e-5f);
        EXPECT_TRUE(v[1]->restruck);
    }
}

// Base delay 100 ms, no velocity sensitivity, delay loss 0.5, no humanisation or
// velocity loss: strikes 100, 200, 250, 275 and 287.5 ms after the note-on, and the
// last ends the bounce (its delay, 6.25 ms, is below 9.9 ms). A note-off stops it.
TEST(NoteStart, MalletBounceStrikeTimes)
{
    struct Case {
        int noteOffMs; // -1: none
        std::vector<double> strikesMs;
    };
    const Case cases[] = {{-1, {0.0, 100.0, 200.0, 250.0, 275.0, 287.5}}, {150, {0.0, 100.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noteOffMs);
        ManagerRig rig;
        kelm::MalletBounceSettings& b = rig.config.noteStart.bounce;
        b.on = true;
        b.baseDelayMs = 100.0f;
        b.velocitySensitivity = 0.0f;
        b.delayLoss = 0.5f;
        b.velocityLoss = 0.0f;
        b.humanisation = 0.0f;
        rig.config.voicesPerKey = 16;
        ASSERT_TRUE(rig.apply());
        rig.render(64);
        std::vector<uint64_t> starts;
        starts.reserve(32);
        const uint64_t origin = rig.manager.lastStartFrame();
        rig.manager.pushEvent(ManagerRig::noteOn(60, 0.7f, 20));
        const int noteOffBlock = c.noteOffMs >= 0 ? c.noteOffMs * 48 / 64 : -1;
        const kelm::EngineEvent noteOff = ManagerRig::noteOff(60);
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int blk = 0; blk < 375; ++blk) { // 500 ms
                if (blk == noteOffBlock) rig.manager.pushEvent(noteOff);
                rig.render(64);
                if (rig.manager.lastStartFrame() != origin &&
                    (starts.size() == 0 || starts.back() != rig.manager.lastStartFrame()))
                    starts.push_back(rig.manager.lastStartFrame());
            }
        });
        EXPECT_TRUE(counts.clean()) << counts;
        ASSERT_EQ(starts.size(), c.strikesMs.size());
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[0], uint64_t(std::lround(c.strikesMs[i] * 48.0))) << i;
    }
}

// A synchronised bounce strikes again after one cycle of its note value at the
// block's tempo: the host's when it gives one, else the internal clock's. Code
// 21 is 8/3 cycles per beat, so 250 ms at 90 beats per minute.
TEST(NoteStart, SynchronisedBounceFollowsTheBlockTempo)
{
    struct Case {
        double hostTempo;
        double expectedTempo;
    };
    const Case cases[] = {{0.0, 90.0}, {std::nan(""), 90.0}, {150.0, 150.0}, {-5.0, 90.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostTempo);
        ManagerRig rig;
        kelm::MalletBounceSettings& b = rig.config.noteStart.bounce;
        b.on = true;
        b.sync = kelm::SyncSpeed(21);
        b.baseDelayMs = 40.0f; // not used while synchronised
        b.delayLoss = 0.5f;
        rig.config.voicesPerKey = 16;
        rig.config.clock.tempo = 90.0f;
        ASSERT_TRUE(rig.apply());
        kelm::BlockInfo info;
        info.tempo = c.hostTempo;
        rig.out.assign(2 * 64, 0.0f);
        std::vector<uint64_t> starts;
        starts.reserve(8);
        rig.manager.process(rig.out.data(), 2, 64, info);
        const uint64_t origin = rig.manager.lastStartFrame();
        rig.manager.pushEvent(ManagerRig::noteOn(60, 0.7f, 20));
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int blk = 0; blk < 400 && starts.size() < 2; ++blk) {
                rig.manager.process(rig.out.data(), 2, 64, info);
                if (rig.manager.lastStartFrame() != origin &&
                    (starts.empty() || starts.back() != rig.manager.lastStartFrame()))
                    starts.push_back(rig.manager.lastStartFrame());
            }
        });
        EXPECT_TRUE(counts.clean()) << counts;
        ASSERT_EQ(starts.size(), 2u);
        const double ms = 1000.0 / (c.expectedTempo / 60.0 * 8.0 / 3.0);
        EXPECT_EQ(starts[1] - starts[0], uint64_t(std::lround(ms * 48.0)));
    }
}
