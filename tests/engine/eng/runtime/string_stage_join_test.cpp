// The manager with its string set and pedal stage: the voices feed the strings
// key by key, the sustain pedal opens every string, and a runaway string input
// silences only the strings' part of one block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bas/report_ring.h"
#include "eng/params/engine_event.h"
#include "eng/params/instrument_roles.h"
#include "eng/piano/duplex_model.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"
#include "tests/engine/eng/piano/string_set_fixture.h"
#include "tests/support/ManagerRig.h"
#include "tests/support/PlayablePiano.h"
#include "tests/support/RtGuard.h"
#include "tests/support/StrungPiano.h"

namespace {

using kelm::EngineEvent;
using kelm::MidiManager;

constexpr float kStringStageJoinRate = kelm_test::kPlayableRate;
constexpr uint32_t kStringStageJoinBlock = kelm_test::kPlayableBlock;

struct StrungPiano {
    explicit StrungPiano(const kelm::ModelPiano* model = kelm_test::strungModel(), int multicore = 0,
        kelm::RParam param = kelm_test::playablePianoParam())
        : voices(48), manager(voices.pool()), model(model)
    {
        voices.attach(&manager);
        params.sets.push_back(std::move(param));
        params.sets.front().render.multicoreRendering = multicore;
        manager.forceLoad(0.0f, 0.0f);
    }

    bool apply()
    {
        std::vector<kelm::ModelPiano*> models{const_cast<kelm::ModelPiano*>(model)};
        return manager.applyModel(params, models, true);
    }

    void send(int32_t kind, int32_t number, float value)
    {
        EXPECT_TRUE(manager.pushEvent(kelm::EventQueue::makeEvent(kind, 0, number, value, 0)));
    }

    // Renders `seconds` one internal block per call; returns the energy of the
    // string set's part of the mix (block peaks squared) from `from` seconds on.
    double render(double seconds, double from)
    {
        double energy = 0.0;
        const auto blocks = size_t(seconds * kStringStageJoinRate / kStringStageJoinBlock);
        const rtguard::Counts c = rtguard::measure([&] {
            for (size_t b = 0; b < blocks; ++b) {
                manager.process(out.data(), 2, kStringStageJoinBlock, kelm::BlockInfo{});
                const auto& peaks = manager.stagePeaks(0);
                if (double(b * kStringStageJoinBlock) >= from * kStringStageJoinRate) energy += double(peaks[0]) * peaks[0];
                tremolo += peaks[2] < 0.9f * peaks[1];
                room += peaks[3] != peaks[2];
            }
        });
        guard.allocations += c.allocations;
        guard.blockingWaits += c.blockingWaits;
        return energy;
    }

    kelm::NoteVoices voices;
    MidiManager manager;
    const kelm::ModelPiano* model;
    kelm::MultiRParam params;
    std::vector<float> out = std::vector<float>(2 * kStringStageJoinBlock);
    rtguard::Counts guard;
    // Blocks in which the insert effects lowered the peak, and in which the room
    // changed it.
    int tremolo = 0, room = 0;
};

// A staccato C3 (0.12 s), the sustain pedal down or up throughout; the energy of
// the strings' ring from 0.3 s to 1.2 s.
double staccatoRing(bool pedal, rtguard::Counts& guard, const kelm::ModelPiano* model = kelm_test::strungModel(),
    kelm::RParam param = kelm_test::playablePianoParam())
{
    StrungPiano piano(model, 0, std::move(param));
    EXPECT_TRUE(piano.apply());
    if (pedal) piano.send(EngineEvent::kSustainPedal, 64, 1.0f);
    piano.send(EngineEvent::kNoteOn, 48, 0.8f);
    piano.render(0.12, 10.0);
    piano.send(EngineEvent::kNoteOff, 48, 0.5f);
    const double e = piano.render(1.08, 0.18);
    guard.allocations += piano.guard.allocations;
    guard.blockingWaits += piano.guard.blockingWaits;
    return e;
}

TEST(StringStageJoin, SustainPedalLetsTheOpenStringsRing)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    rtguard::Counts guard;
    const double down = staccatoRing(true, guard);
    const double up = staccatoRing(false, guard);
    ASSERT_GT(down, 0.0);
    EXPECT_GE(10.0 * std::log10(down / std::max(up, 1e-300)), 10.0) << "down " << down << " up " << up;
    EXPECT_EQ(guard.allocations, 0u);
    EXPECT_EQ(guard.blockingWaits, 0u);
}

// The concert-grand fixture whose instrument itself carries the string set's
// values and the keys' sends to their strings: the model update alone builds
// the strings.
kelm::RParam instrumentStrungParam()
{
    static const std::shared_ptr<kelm::InstrumentData> inst = [] {
        auto d = kelm_test::makePianoInstrument();
        const std::pair<const char*, const char*> roles[] = {{"duplexValuePerSecond", "11"}, {"noteDamperCurve", "0"},
            {"ownResonatorCurve", "20"}, {"duplexSendTable", "1 1 1 1"}};
        std::string error;
        for (const auto& [role, text] : roles) EXPECT_TRUE(kelm::setInstrumentRole(*d, role, text, error)) << error;
        return d;
    }();
    kelm::RParam p = kelm_test::playableParam(inst);
    p.user.duplexScaleResonance = 1.0f;
    return p;
}

const kelm::ModelPiano* instrumentStrungModel()
{
    static const std::unique_ptr<kelm::ModelPiano> model = kelm_test::buildModel(instrumentStrungParam());
    return model.get();
}

TEST(StringStageJoin, TheInstrumentsOwnStringSetRingsWithThePedal)
{
    const kelm::ModelPiano* model = instrumentStrungModel();
    ASSERT_NE(model, nullptr);
    ASSERT_GT(model->duplex.partialResonatorCount, 0u);
    rtguard::Counts guard;
    const double down = staccatoRing(true, guard, model, instrumentStrungParam());
    const double up = staccatoRing(false, guard, model, instrumentStrungParam());
    ASSERT_GT(down, 0.0);
    EXPECT_GE(10.0 * std::log10(down / std::max(up, 1e-300)), 10.0) << "down " << down << " up " << up;
    EXPECT_EQ(guard.allocations, 0u);
    EXPECT_EQ(guard.blockingWaits, 0u);
}

// The user microphones' output mode with four microphones: the mix has a channel
// per microphone, the strings sound in the first two and the others hear them in
// turn, and the mixer spreads the four over the host's pair. The strings still
// ring with the pedal, and nothing on the way allocates or waits.
TEST(StringStageJoin, FourUserMicrophonesHearTheStrings)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    auto fourMicrophones = [] {
        kelm::RParam p = kelm_test::playablePianoParam();
        p.user.outputMode = 3;
        if (p.user.microphones.size() < 4) p.user.microphones.resize(4);
        for (size_t i = 0; i < p.user.microphones.size(); ++i) p.user.microphones[i].on = i < 4 ? 1 : 0;
        p.buildChannelMap();
        EXPECT_EQ(p.channelMap.size(), 4u);
        return p;
    };
    rtguard::Counts guard;
    const double down = staccatoRing(true, guard, kelm_test::strungModel(), fourMicrophones());
    const double up = staccatoRing(false, guard, kelm_test::strungModel(), fourMicrophones());
    ASSERT_GT(down, 0.0);
    EXPECT_GE(10.0 * std::log10(down / std::max(up, 1e-300)), 10.0) << "down " << down << " up " << up;
    EXPECT_EQ(guard.allocations, 0u);
    EXPECT_EQ(guard.blockingWaits, 0u);
}

// Dense pedalled chords over the whole keyboard (about forty notes sounding)
// with the strings, four microphones, their cabinet reverbs and convolution
// routes, a tremolo and the room reverb: nothing on the audio thread allocates or waits,
// on one thread and with a key-job worker.
TEST(StringStageJoin, DensePedalledPlayingThroughFourMicrophonesStaysRealTimeSafe)
{
    ASSERT_NE(kelm_test::mikedModel(true), nullptr);
    for (int multicore : {0, 10}) {
        StrungPiano piano(kelm_test::mikedModel(true), multicore);
        kelm_test::addRoomAndTremolo(piano.params.sets.front());
        ASSERT_TRUE(piano.apply());
        piano.render(0.05, 10.0); // the configuration is adopted
        for (int m = 0; m < 4; ++m) EXPECT_TRUE(piano.manager.stringSet().cabinets[m].enabled) << m;
        const double seconds = 8.0;
        for (int step = 0; step < int(seconds / 0.25); ++step) {
            if (step % 8 == 0) piano.send(EngineEvent::kSustainPedal, 64, 0.0f);
            if (step % 8 == 1) piano.send(EngineEvent::kSustainPedal, 64, 1.0f);
            for (int v = 0; v < 5; ++v) {
                const int note = 24 + (step * 7 + v * 13) % 80;
                piano.send(EngineEvent::kNoteOn, note, 0.4f + 0.1f * float(v));
                piano.send(EngineEvent::kNoteOff, note, 0.5f); // staccato: the pedal holds them
            }
            piano.render(0.25, 10.0);
        }
        EXPECT_GT(piano.voices.pool().activeCount(), 10u) << multicore;
        const auto& peaks = piano.manager.stagePeaks(0);
        EXPECT_GT(peaks[0], 0.0f) << multicore;
        EXPECT_GT(piano.tremolo, 100) << multicore;
        EXPECT_GT(piano.room, 1000) << multicore;
        EXPECT_EQ(piano.manager.faults(), 0u) << multicore;
        EXPECT_EQ(piano.manager.stringSet().runawayBlocks, 0u) << multicore;
        EXPECT_EQ(piano.guard.allocations, 0u) << multicore;
        EXPECT_EQ(piano.guard.blockingWaits, 0u) << multicore;
    }
}

void workersGiveTheSerialOutput(const kelm::ModelPiano* model)
{
    ASSERT_NE(model, nullptr);
    const auto render = [model](int multicore) {
        StrungPiano piano(model, multicore);
        EXPECT_TRUE(piano.apply());
        piano.send(EngineEvent::kSustainPedal, 64, 1.0f);
        std::vector<float> all;
        for (int step = 0; step < 12; ++step) {
            for (int v = 0; v < 6; ++v) piano.send(EngineEvent::kNoteOn, 21 + (step * 11 + v * 14) % 88, 0.5f);
            for (int b = 0; b < 40; ++b) {
                // Offline: a convolver tail block a worker still holds is waited for.
                piano.manager.process(piano.out.data(), 2, kStringStageJoinBlock, kelm::BlockInfo{false});
                all.insert(all.end(), piano.out.begin(), piano.out.end());
            }
        }
        EXPECT_EQ(piano.manager.faults(), 0u) << multicore;
        return all;
    };
    const std::vector<float> serial = render(0);
    ASSERT_GT(*std::max_element(serial.begin(), serial.end()), 0.01f);
    for (int multicore : {10, 30}) {
        const std::vector<float> threaded = render(multicore);
        ASSERT_EQ(threaded.size(), serial.size());
        EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), serial.size() * sizeof(float)), 0) << multicore;
    }
}

// The key-job workers change nothing in the strung piano's output, not a bit,
// while they compute the voices' next blocks behind the rows; with the keys'
// lines to four microphones too (one thread adds the lines straight into the
// microphones' sum, the workers through each row's own buffers).
TEST(StringStageJoin, WorkersGiveTheSerialOutputBitForBit)
{
    const kelm::ModelPiano* models[] = {kelm_test::strungModel(), kelm_test::mikedModel(false)};
    for (size_t m = 0; m < std::size(models); ++m) {
        SCOPED_TRACE(m);
        workersGiveTheSerialOutput(models[m]);
    }
}

// A key's line to the microphones goes on after the key's voices end only until
// it has played out what it holds: then it costs nothing more. Struck again, the
// key sounds through its line as before.
TEST(StringStageJoin, KeyLinesStopOnceTheirTailHasPlayedOut)
{
    ASSERT_NE(kelm_test::mikedModel(true), nullptr);
    StrungPiano piano(kelm_test::mikedModel(true));
    ASSERT_TRUE(piano.apply());
    piano.render(0.05, 10.0); // the configuration is adopted
    // The configuration in force (read between blocks, on the thread that renders them).
    const auto* data = static_cast<const MidiManager::Data*>(piano.manager.payload(0));
    ASSERT_NE(data, nullptr);
    ASSERT_FALSE(data->keyLines.empty());
    const auto ringing = [&] {
        uint32_t n = 0;
        for (const kelm::MultichannelDelay& line : data->keyLines) n += line.ringOut > 0;
        return n;
    };
    piano.send(EngineEvent::kNoteOn, 48, 0.8f);
    piano.render(0.1, 10.0);
    EXPECT_GT(ringing(), 0u);
    piano.send(EngineEvent::kNoteOff, 48, 0.5f);
    piano.render(3.0, 10.0);
    ASSERT_EQ(piano.voices.pool().activeCount(), 0u);
    EXPECT_EQ(ringing(), 0u);
    piano.send(EngineEvent::kNoteOn, 48, 0.8f);
    EXPECT_GT(piano.render(0.3, 0.0), 0.0);
    EXPECT_GT(ringing(), 0u);
    EXPECT_EQ(piano.guard.allocations, 0u);
    EXPECT_EQ(piano.guard.blockingWaits, 0u);
}

// A synthetic voice whose string drive jumps once to `kick` at its first block.
class KickVoice : public testsupport::TestVoice {
public:
    float kick = 1000.0f;
    bool kicked = false;
    void renderBuses(kelm::VoiceBuses& buses, uint32_t frames) noexcept override
    {
        renderBlock(buses.direct, frames);
        if (buses.drive == nullptr) return;
        for (uint32_t i = 0; i < frames; ++i) buses.drive[i] += kicked ? 0.01f : kick;
        buses.driveWritten = true;
        kicked = true;
    }
};

// Resonators for the rig's 88 keys.
std::shared_ptr<const kelm::DuplexModel> rigStrings()
{
    static const std::shared_ptr<const kelm::DuplexModel> model = [] {
        kelm_test::Keys keys;
        kelm_test::addKeyboard(keys, 21, 108);
        auto m = std::make_shared<kelm::DuplexModel>();
        kelm::DuplexSettings s = kelm_test::duplexSettings(48000.0f);
        s.bankBlockLength = 64;
        EXPECT_TRUE(kelm::computeDuplex(s, keys.keys, *m));
        return m;
    }();
    return model;
}

TEST(StringStageJoin, RunawayStringInputSilencesTheStringsOnceAndGoesOn)
{
    for (float kick : {301.0f, 5000.0f, std::nanf("")}) {
        kelm::VoicePool pool([kick](uint32_t) {
            auto v = std::make_unique<KickVoice>();
            v->kick = kick;
            v->level = 0.0f;
            return v;
        },
            8);
        MidiManager manager(pool);
        manager.forceLoad(0.0f, 0.0f);
        kelm::ManagerConfig config;
        config.stringStage = true;
        config.stringModel = rigStrings();
        std::vector<kelm::KeySettings> keys(88);
        for (uint32_t k = 0; k < keys.size(); ++k) keys[k].note = 21 + k;
        ASSERT_TRUE(manager.applyConfig(config, &keys));
        std::vector<float> out(2 * kStringStageJoinBlock);
        auto block = [&] { return manager.process(out.data(), 2, kStringStageJoinBlock, kelm::BlockInfo{}); };
        kelm::ReportRing::Entry entry;
        while (kelm::deferredReportRing().pop(entry)) {}

        EXPECT_TRUE(manager.pushEvent(testsupport::ManagerRig::noteOn(60, 0.8f)));
        const rtguard::Counts c = rtguard::measure([&] {
            for (int b = 0; b < 4; ++b) block();
        });
        EXPECT_TRUE(c.clean());
        EXPECT_EQ(manager.stringSet().runawayBlocks, 1u) << kick;
        EXPECT_EQ(manager.faults(), 0u) << kick; // the keys play on
        int warnings = 0;
        while (kelm::deferredReportRing().pop(entry)) warnings += std::string(entry.tag) == "hpRn";
        EXPECT_EQ(warnings, 1) << kick;
        // Later blocks carry the small drive through the strings again.
        for (int b = 0; b < 8; ++b) block();
        EXPECT_GT(manager.stagePeaks(0)[0], 0.0f) << kick;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
    }
}

} // namespace

namespace {

// The internal clock drives the metronome while nothing else sounds: at 120
// quarter notes per minute in 3/4 a click every half second, the first of each
// bar accented (louder), whatever the host block length.
TEST(ManagerMetronome, ClicksOnTheInternalClocksBeats)
{
    for (uint32_t hostBlock : {64u, 1000u, 3000u}) {
        testsupport::ManagerRig rig;
        rig.config.clock.beatsPerBar = 3;
        rig.config.metronome.on = true;
        ASSERT_TRUE(rig.apply());
        std::vector<float> left;
        for (uint32_t done = 0; done < 96000; done += hostBlock) {
            rig.render(hostBlock);
            for (uint32_t i = 0; i < hostBlock; ++i) left.push_back(rig.out[2 * i]);
            for (uint32_t i = 0; i < hostBlock; ++i) ASSERT_EQ(rig.out[2 * i], rig.out[2 * i + 1]);
        }
        auto peak = [&](double from, double to) {
            float p = 0.0f;
            for (size_t i = size_t(from * 48000); i < size_t(to * 48000); ++i) p = std::max(p, std::fabs(left[i]));
            return p;
        };
        std::vector<float> clicks;
        for (int beat = 0; beat < 4; ++beat) {
            clicks.push_back(peak(0.5 * beat, 0.5 * beat + 0.03));
            EXPECT_EQ(peak(0.5 * beat + 0.1, 0.5 * beat + 0.49), 0.0f) << hostBlock << " beat " << beat;
        }
        EXPECT_GT(clicks[1], 0.0f) << hostBlock;
        EXPECT_GT(clicks[0], 1.2f * clicks[1]) << hostBlock;
        EXPECT_NEAR(clicks[2], clicks[1], 1e-4f) << hostBlock;
        EXPECT_GT(clicks[3], 1.2f * clicks[2]) << hostBlock; // the next bar
    }
}

} // namespace
