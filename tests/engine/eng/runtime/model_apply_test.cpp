// Model application: what the sound's parameters and its model hand to the
// room reverb and the mallet bounce, heard through the manager.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/effects/tremolo_effect.h"
#include "eng/params/engine_event.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"
#include "eng/runtime/string_set_stage.h"
#include "eng/soundboard/mic_models.h"
#include "rev/room_reverb.h"
#include "tests/support/PlayablePiano.h"
#include "tests/support/RtGuard.h"
#include "tests/support/Schroeder.h"
#include "tests/support/StrungPiano.h"

namespace {

constexpr float kModelApplyRate = kelm_test::kPlayableRate;
constexpr uint32_t kModelApplyBlock = kelm_test::kPlayableBlock;

struct ApplyPiano {
    explicit ApplyPiano(const kelm::ModelPiano* model, kelm::RParam param) : voices(48), manager(voices.pool()), model(model)
    {
        voices.attach(&manager);
        params.sets.push_back(std::move(param));
        manager.forceLoad(0.0f, 0.0f);
    }
    bool apply()
    {
        std::vector<kelm::ModelPiano*> models{const_cast<kelm::ModelPiano*>(model)};
        return manager.applyModel(params, models, true);
    }

    kelm::NoteVoices voices;
    kelm::MidiManager manager;
    const kelm::ModelPiano* model;
    kelm::MultiRParam params;
};

// The decay time of the room network the manager holds (channel 0), from an
// impulse run through it while no block renders.
double roomT60(const kelm::MidiManager& manager, double seconds)
{
    const auto* d = static_cast<const kelm::RoomReverb::Data*>(manager.roomReverb().lastPayload());
    if (d == nullptr || !d->network) return -1.0;
    kelm::AlgoReverbNetwork& net = *d->network;
    const uint32_t channels = uint32_t(net.lines.size());
    kelm::SamplesChunk in(channels, kModelApplyBlock), wet(channels, kModelApplyBlock);
    std::vector<float> y;
    for (size_t b = 0; b < size_t(seconds * kModelApplyRate / kModelApplyBlock); ++b) {
        in.clear();
        if (b == 0) in.channel(0)[0] = 1.0f;
        net.process(in, wet);
        y.insert(y.end(), wet.channel(0), wet.channel(0) + kModelApplyBlock);
    }
    return testsupport::bandT60(y, kModelApplyRate);
}

// The room of the sound is built from the user's reverb values (not the
// record's own): its decay follows "Reverb Duration" and "Room Dimensions"
// by T60 = d (2e/42)^0.5; its dry and wet gains follow the cabinet's levels
// of the two channels (2 and 0.5) and their microphones' pickup.
TEST(ModelApply, TheRoomTakesTheUserValuesAndTheCabinetLevels)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    std::unique_ptr<kelm::ModelPiano> model = kelm_test::buildMikedModel(false);
    model->cabinet.entries[0].channels[0].level = 2.0f;
    model->cabinet.entries[0].channels[1].level = 0.5f;
    struct Case {
        float dimension, duration;
    };
    for (const Case& c : {Case{20.0f, 0.5f}, Case{20.0f, 5.0f}, Case{40.0f, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << c.dimension << " m, " << c.duration << " s");
        kelm::RParam p = kelm_test::playablePianoParam();
        p.reverb = kelm_test::roomRecord();
        p.user.reverb.mix = -12.0f;
        p.user.reverb.roomDimensions = c.dimension;
        p.user.reverb.duration = c.duration;
        ApplyPiano piano(model.get(), p);
        ASSERT_TRUE(piano.apply());
        const double want = c.duration * std::sqrt(2.0 * c.dimension / 42.0);
        EXPECT_NEAR(roomT60(piano.manager, 1.6 * want + 0.2), want, 0.15 * want);

        const auto* d = static_cast<const kelm::RoomReverb::Data*>(piano.manager.roomReverb().lastPayload());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->wetGains.size(), 2u);
        const kelm::InstrumentData& inst = p.instrumentData();
        const kelm::MicrophoneModel* mic = kelm::MicrophoneModelTable::find(inst.stereoMicModel);
        ASSERT_NE(mic, nullptr);
        const bool uniform = inst.keepCabinetRays() != 0;
        const double g[2] = {uniform ? 0.5 : 2.0, 0.5};
        const double L = std::pow(10.0, -12.0 / 20.0), f = kelm::meanPickup(mic->pattern), b = 0.5;
        for (size_t i = 0; i < 2; ++i) {
            const double m = g[i] * L * f;
            double dry = (m * b + 1.0) / ((m + 1.0) * std::sqrt(m * m + 1.0)), wet = dry * m;
            if (!uniform) dry /= g[i], wet /= g[i];
            EXPECT_NEAR(d->dryGains[i], dry, 1e-5 * dry) << i;
            EXPECT_NEAR(d->wetGains[i], wet, 1e-5 * wet) << i;
        }
    }
}

// The user's synchronised bounce: with "MBSync" on at code 21 (8/3 cycles per
// beat) and the metronome's 90 beats per minute, the key is struck again 250 ms
// after the note-on, whatever the base delay.
TEST(ModelApply, SynchronisedBounceFromTheUserValues)
{
    ASSERT_NE(kelm_test::playablePianoModel(), nullptr);
    kelm::RParam p = kelm_test::playablePianoParam();
    p.user.bounceOn = 1;
    p.user.bounceSync = 1;
    p.user.bounceSyncSpeed = 21;
    p.user.bounceDelay = 40.0f;
    p.user.bounceDelayLoss = 0.5f;
    p.user.bounceVelocityLoss = 0.0f;
    p.user.bounceHumanization = 0.0f;
    p.render.metronomeBpm = 90.0f;
    ApplyPiano piano(kelm_test::playablePianoModel(), p);
    ASSERT_TRUE(piano.apply());
    std::vector<float> out(2 * kModelApplyBlock);
    piano.manager.process(out.data(), 2, kModelApplyBlock, {});
    const uint64_t origin = piano.manager.lastStartFrame();
    piano.manager.pushEvent(kelm::EventQueue::makeEvent(kelm::EngineEvent::kNoteOn, 0, 60, 0.8f, 0));
    std::vector<uint64_t> starts;
    starts.reserve(4);
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 0; b < int(0.4 * kModelApplyRate / kModelApplyBlock) && starts.size() < 2; ++b) {
            piano.manager.process(out.data(), 2, kModelApplyBlock, {});
            const uint64_t s = piano.manager.lastStartFrame();
            if (s != origin && (starts.empty() || starts.back() != s)) starts.push_back(s);
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], uint64_t(std::lround(0.25 * kModelApplyRate)));
}

// The effects get the cabinet's mean delay of each channel: a tremolo at 8 Hz
// with its channels in phase, in the head output mode (where it spreads over
// the microphones), lags the second channel by 8 x its extra 1/32 s delay, a
// quarter cycle.
TEST(ModelApply, TheTremoloLagsEachChannelByItsCabinetDelay)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    std::unique_ptr<kelm::ModelPiano> model = kelm_test::buildMikedModel(false);
    model->cabinet.entries[0].channels[0].referenceDelay = 0.0f;
    model->cabinet.entries[0].channels[1].referenceDelay = 1.0f / 32.0f;
    kelm::RParam p = kelm_test::playablePianoParam();
    kelm_test::addRoomAndTremolo(p);
    p.user.outputMode = 4;
    p.buildChannelMap();
    ASSERT_EQ(p.channelMap.size(), 2u);
    ApplyPiano piano(model.get(), p);
    ASSERT_TRUE(piano.apply());
    const auto& effects = piano.manager.effects().effects().items();
    ASSERT_FALSE(effects.empty());
    const auto* tremolo = dynamic_cast<const kelm::TremoloEffect*>(effects[0]);
    ASSERT_NE(tremolo, nullptr);
    const auto* d = static_cast<const kelm::TremoloEffect::Data*>(tremolo->lastPayload());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->channels.size(), 2u);
    EXPECT_NEAR(d->channels[1].settings[5] - d->channels[0].settings[5], 0.25f, 1e-6f);
}

// The diffuser times a cabinet record lists, heard through the board (four
// microphones, an impulse routed to each): a list of times the diffuser takes
// plays the strings through the "ultra" network, its line set by the first
// time; no list plays them through delay set 3; a list with a time that is not
// above 0 or is above 50 ms a unit plays as no list, with one warning for as
// long as the model keeps such a time.
TEST(ModelApply, RefusedDiffuserTimesPlayAsNoneWithOneWarning)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    std::unique_ptr<kelm::ModelPiano> model = kelm_test::buildMikedModel(true);
    model->cabinet.entries[0].convolved = true;
    kelm::RParam p = kelm_test::playablePianoParam();
    kelm::InstrumentData inst = p.instrumentData();
    if (inst.modelEntries.empty()) inst.modelEntries.resize(1);
    p.instrument = &inst;
    ApplyPiano piano(model.get(), p);
    const auto applied = [&](const std::vector<float>& times) -> const kelm::HarpAndPedals::Data* {
        inst.modelEntries[0].lists[6] = times;
        piano.params.sets[0].instrument = &inst;
        if (!piano.apply()) return nullptr;
        return static_cast<const kelm::HarpAndPedals::Data*>(piano.manager.stringSet().lastPayload());
    };
    struct Case {
        std::vector<float> times;
        bool network;
        bool warned;
    } cases[] = {
        {{0.0003f}, true, false},
        {{0.05f}, true, false}, // the longest taken
        {{}, false, false},
        {{0.0500001f}, false, true},
        {{0.06f}, false, true},
        {{1e30f}, false, true},
        {{0.0f}, false, true},
        {{-0.0003f}, false, true},
        {{0.0003f, 0.06f}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.times.size() << " times, the last " << (c.times.empty() ? 0.0f : c.times.back()));
        ASSERT_NE(applied({0.0004f}), nullptr); // a model without a refused time in between
        kelm::ScopedReportCapture capture;
        const kelm::HarpAndPedals::Data* d = applied(c.times);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->stringsThroughBoard);
        EXPECT_EQ(d->networkInUse, c.network);
        if (c.network) {
            ASSERT_EQ(d->network.channels.size(), 1u); // the one channel every microphone hears
            const kelm::Spatap::Channel& line = d->network.channels[0];
            // A unit of tap position at the listed time; its last tap jittered.
            const double length = double(line.writePosition - line.readPosition) / (c.times[0] * kModelApplyRate);
            EXPECT_GT(length, 0.5);
            EXPECT_LT(length, 1.5);
        }
        ASSERT_NE(applied(c.times), nullptr); // the same model again says nothing more
        std::size_t warnings = 0;
        for (const kelm::CapturedReport& r : capture.reports()) {
            EXPECT_NE(r.level, kelm::kReportInternalError) << r.tag;
            warnings += r.level == kelm::kReportWarning && r.tag == "mdDf";
        }
        EXPECT_EQ(warnings, c.warned ? 1u : 0u);
    }
}

} // namespace
