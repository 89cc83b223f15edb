// A minute of dense pedalled playing through the entry point alone with every
// stage of the piano on: the library's piano object plays the concert grand
// the build makes, its model given sympathetic strings on every key, four
// microphones with their cabinet reverbs and convolution routes; the sound
// adds the concert hall of the room bank, a tremolo in the first effect slot
// and the action noises. The real-time guard watches every render call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "eng/piano/model_piano.h"
#include "eng/runtime/piano_object.h"
#include "eng/runtime/quillon.h"
#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/support/RtGuard.h"
#include "tests/support/StrungPiano.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

// The library's piano object whose model update also gives every key its
// strings and the instrument four microphones with convolution.
std::unique_ptr<PianoObject> makeFullStagePiano(const PianoContext& context)
{
    std::unique_ptr<PianoRealtime> realtime = makePianoRealtime();
    if (!realtime) return nullptr;
    return std::make_unique<Quillon>(
        context, std::move(realtime), [](ModelPiano& m, const Param& p, const SampleSet* samples) {
            if (!m.update(p, samples) || !kelm_test::addStrings(m, p.internalRenderRate())) return false;
            kelm_test::addFourMicrophones(m, true);
            return true;
        });
}

struct ScopedFullStagePiano {
    PianoFactory previous = setPianoFactory(&makeFullStagePiano);
    ~ScopedFullStagePiano() { setPianoFactory(previous); }
};

class FullStage : public AuthoredPiano {
protected:
    ScopedFullStagePiano factory_;
};

} // namespace

// Ten-note pedalled chords every quarter second over the whole keyboard, the
// pedal changed every two seconds: sixty seconds in the plain build (the
// sanitizer builds, whose allocator is many times slower, play eight), and on
// the render thread nothing is allocated, freed or waited for.
TEST_F(FullStage, AMinuteOfDensePedalledPlayingTouchesNothing)
{
    KEPlugEngine* e = openWith({"concert-grand", "rooms"});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(restore(e, soundOn(kConcertGrand, [](AllUserParams& u) {
        u.actionNoisesOn = 1;
        u.reverb.reverbOn = 1;
        u.reverb.reverbKey = {"Concert Hall", "concert-hall"};
        u.reverb.mix = -12.0f;
        EffectSlot& slot = u.effectSlots[0];
        slot.type = 1; // tremolo
        slot.on = 1;
        slot.params.assign(16, 0.0f);
        slot.params[1] = 8.0f; // Hz
        slot.params[2] = 12.0f; // dB
    })),
        0);
    settle(e);
    auto* piano = dynamic_cast<Quillon*>(e->piano());
    ASSERT_NE(piano, nullptr);
    const ModelPiano* model = piano->model(0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->duplex.noteResonators.size(), model->notes.size());
    ASSERT_EQ(model->cabinet.entries.size(), 1u);
    EXPECT_EQ(model->cabinet.entries[0].channels.size(), 4u);
    EXPECT_EQ(model->cabinet.impulses.routes.size(), 8u);

    const bool plain = rtguard::countsBlockingWaits();
    const double seconds = plain ? 60.0 : 8.0;
    if (!plain) std::printf("[ guard ] under a sanitizer: %.0f s instead of 60 s (its allocator is slow)\n", seconds);
    const int total = int(seconds * kRate) / kBlock * kBlock, step = kRate / 4 / kBlock * kBlock;
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    KalRequest r = blankRequest();
    r.data.set(channels);
    r.a = kBlock;
    r.b = 1; // as the audio thread renders
    rtguard::Counts guard;
    double energy = 0.0;
    for (int frame = 0, beat = 0; frame < total; frame += kBlock) {
        const bool onBeat = frame % step == 0;
        const rtguard::Counts c = rtguard::measure([&] {
            if (onBeat) {
                if (beat % 8 == 0) setParam(e, 0, 0, 0.0f);
                if (beat % 8 == 1) setParam(e, 0, 0, 1.0f);
                for (int v = 0; v < 10; ++v) {
                    const int n = 21 + (beat * 7 + v * 9) % 88;
                    note(e, '9', n, 0.3f + 0.06f * float(v));
                    note(e, ':', n, 0.5f); // staccato: the pedal holds them
                }
            }
            call(';', e, r);
        });
        guard.allocations += c.allocations;
        guard.frees += c.frees;
        guard.blockingWaits += c.blockingWaits;
        if (onBeat) ++beat;
        for (int i = 0; i < kBlock; ++i) energy += double(left[i]) * left[i] + double(right[i]) * right[i];
    }
    std::printf("[ guard ] %.0f s rendered, mean power %.1f dBFS\n", seconds,
        10.0 * std::log10(energy / (2.0 * total) + 1e-30));
    EXPECT_TRUE(guard.clean()) << guard;
    EXPECT_GT(energy, 0.0);
    finish(e);
}

#endif // NORVAK_BANKS_DIR
