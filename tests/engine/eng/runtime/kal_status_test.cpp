// The piano's status as the engine instance's status block holds it, read
// through the instance (`PlugEngine::status`; operation '7' reads only the
// block's program, state and name): the audio side's publications (voices,
// meters, the insert effects' meters) while a host renders in real time, and
// the model part written after every model change.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "eng/piano/model_piano.h"
#include "eng/runtime/quillon.h"
#include "eng/runtime/rt_manager.h"
#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

class KalStatus : public AuthoredPiano {};

// The concert grand with a tremolo in the first insert slot.
std::vector<uint8_t> tremoloSound()
{
    return soundOn(kConcertGrand, [](AllUserParams& u) {
        EffectSlot& slot = u.effectSlots[0];
        slot.type = 1; // tremolo
        slot.on = 1;
        slot.params.assign(16, 0.0f);
        slot.params[1] = 8.0f; // Hz
        slot.params[2] = 12.0f; // dB
        u.effectSlots[1].type = u.effectSlots[2].type = 0;
    });
}

} // namespace

// After the model is built the block holds its part: one value set per key
// (its note, tuned frequency, strike point and string send), each key's
// damper flag in bit 30 of its word, the key map, the render-ahead threads,
// the room's impulse and the output channels.
TEST_F(KalStatus, TheBlockDescribesTheModelInUse)
{
    KEPlugEngine* e = openWith({"concert-grand"});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(restore(e, tremoloSound()), 0);
    settle(e);
    auto* piano = dynamic_cast<Quillon*>(e->piano());
    ASSERT_NE(piano, nullptr);
    const ModelPiano* model = piano->model(0);
    ASSERT_NE(model, nullptr);
    const PianoStatus s = e->status();
    EXPECT_GE(s.modelUpdates, 1u);
    EXPECT_EQ(s.modelName, model->instrumentName);
    EXPECT_EQ(s.modelNumber, int32_t(model->instrumentNumber));
    ASSERT_EQ(s.keyWords.size(), model->notes.size());
    for (const std::vector<float>& values : s.keyValues) ASSERT_EQ(values.size(), model->notes.size());
    uint32_t undamped = 0;
    for (std::size_t k = 0; k < model->notes.size(); ++k) {
        const NoteModel& n = model->notes[k];
        EXPECT_EQ(s.keyValues[0][k], float(n.note));
        EXPECT_EQ(s.keyValues[1][k], n.tunedFrequency);
        EXPECT_EQ(s.keyValues[2][k], n.nominalStrikePosition);
        EXPECT_EQ(s.keyValues[3][k], n.sympatheticSendA);
        EXPECT_EQ((s.keyWords[k] & PianoStatus::kModelFlagBit) != 0, n.hasDamper) << k;
        undamped += n.hasDamper ? 0 : 1;
    }
    EXPECT_GT(undamped, 0u) << "the treble strings have no dampers";
    EXPECT_EQ(s.keyMap.table, model->keyMap.table);
    EXPECT_EQ(s.keyMap.offsets, model->keyMap.offsets);
    EXPECT_EQ(s.outputChannels, 2u);
    EXPECT_EQ(s.renderAheadThreads, 0u); // the instance renders on the host's thread
    EXPECT_EQ(s.roomImpulse.status, 0); // the sound plays dry
    finish(e);
}

// While the host renders in real time the piano's worker collects what the
// audio side publishes: the voices and held keys, the output meter and the
// insert effects' meters (the tremolo's in the first slot, the empty slots'
// marks in the others). Publishing neither allocates nor waits on the render thread.
TEST_F(KalStatus, TheBlockCarriesTheLiveStatusAndTheEffectMeters)
{
    KEPlugEngine* e = openWith({"concert-grand"});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(restore(e, tremoloSound()), 0);
    settle(e);
    ASSERT_EQ(note(e, '9', 60, 0.8f), 0);
    ASSERT_EQ(note(e, '9', 64, 0.8f), 0);
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    rtguard::Counts audio;
    PianoStatus s;
    const auto t0 = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frameAt(3.0); frame += kBlock) {
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(double(frame) / kRate));
        float* channels[2] = {out[0].data(), out[1].data()};
        KalRequest r = blankRequest();
        r.data.set(channels);
        r.a = kBlock;
        r.b = 1;
        const rtguard::Counts counts = rtguard::measure([&] { EXPECT_EQ(kal_callback(';', e, &r), 0); });
        audio.allocations += counts.allocations;
        audio.frees += counts.frees;
        audio.blockingWaits += counts.blockingWaits;
        if (frame >= frameAt(0.5) && frame % frameAt(0.1) == 0) {
            s = e->status();
            if (s.collections >= 5 && s.totalVoices >= 2) break;
        }
    }
    EXPECT_TRUE(audio.clean()) << audio;
    ASSERT_GE(s.collections, 5u) << "the worker collected nothing";
    EXPECT_GE(s.totalVoices, 2u);
    EXPECT_TRUE(s.realTime);
    EXPECT_GT(s.meter.frames, 0u);
    EXPECT_GT(s.meter.peak, 0.0f);
    // The tremolo's first meter is its modulation (within -1..1); an empty
    // slot's effect has no value to show (-100).
    EXPECT_GE(s.effectMeters[0], -1.01f);
    EXPECT_LE(s.effectMeters[0], 1.01f);
    for (uint32_t i = 4; i < PianoStatus::kEffectMeters; ++i) EXPECT_EQ(s.effectMeters[i], -100.0f) << i;
    EXPECT_FALSE(s.remap);
    finish(e);
}

#endif
