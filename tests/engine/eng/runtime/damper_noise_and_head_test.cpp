// What the instrument record says about the damper noise and the listener's
// head, as the manager applies it. An instrument that asks for the synthesised
// damper noise whooshes when the dampers move (the sustain pedal, a key going
// down or coming up), the louder the faster they move, and is silent while
// they rest; one that does not ask never whooshes. The noise excites the open
// strings, so it reaches the output through them. In the head output mode the
// instrument's head differences shape the two ears.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "eng/params/engine_event.h"
#include "eng/piano/model_piano.h"
#include "eng/runtime/note_voice.h"
#include "eng/runtime/rt_manager.h"
#include "tests/support/PlayablePiano.h"
#include "tests/support/RtGuard.h"
#include "tests/support/StrungPiano.h"

namespace {

using kelm::EngineEvent;

constexpr float kDamperNoiseAndHeadRate = kelm_test::kPlayableRate;
constexpr uint32_t kDamperNoiseAndHeadBlock = kelm_test::kPlayableBlock;

struct WooshPiano {
    // `edit` changes the sound before it is applied.
    explicit WooshPiano(bool synthesized, const std::function<void(kelm::RParam&, kelm::InstrumentData&)>& edit = {})
        : voices(48), manager(voices.pool())
    {
        voices.attach(&manager);
        kelm::RParam p = kelm_test::playablePianoParam();
        instrument = std::make_shared<kelm::InstrumentData>(p.instrumentData());
        instrument->synthesizedDamperNoise = synthesized ? 1 : 0;
        instrument->damperNoiseEqualizer = {800.0f, 3.0f, 0.7f, 1.0f}; // one peak band
        p.instrument = instrument.get();
        p.user.actionNoisesOn = 1;
        p.user.damperNoise = 0.0f; // dB
        if (edit) edit(p, *instrument);
        params.sets.push_back(p);
        manager.forceLoad(0.0f, 0.0f);
        std::vector<kelm::ModelPiano*> models{const_cast<kelm::ModelPiano*>(kelm_test::strungModel())};
        EXPECT_TRUE(manager.applyModel(params, models, true));
    }

    void send(int32_t kind, int32_t number, float value)
    {
        EXPECT_TRUE(manager.pushEvent(kelm::EventQueue::makeEvent(kind, 0, number, value, 0)));
    }

    // One block; keeps the damper noise's envelope peak and the output.
    void block()
    {
        const rtguard::Counts c = rtguard::measure([&] { manager.process(frame.data(), 2, kDamperNoiseAndHeadBlock, kelm::BlockInfo{}); });
        guard.allocations += c.allocations;
        guard.frees += c.frees;
        guard.blockingWaits += c.blockingWaits;
        envelope.push_back(manager.stringSet().damperNoise.peak);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    void rest(double seconds)
    {
        for (int b = 0; b < int(seconds * kDamperNoiseAndHeadRate / kDamperNoiseAndHeadBlock); ++b) block();
    }
    // The sustain pedal from `from` to `to` in even steps over `seconds`.
    void movePedal(float from, float to, double seconds)
    {
        const int blocks = std::max(1, int(seconds * kDamperNoiseAndHeadRate / kDamperNoiseAndHeadBlock));
        for (int b = 1; b <= blocks; ++b) {
            send(EngineEvent::kSustainPedal, 64, from + (to - from) * float(b) / float(blocks));
            block();
        }
    }
    double now() const { return double(envelope.size()) * kDamperNoiseAndHeadBlock / kDamperNoiseAndHeadRate; }
    // The largest envelope peak over [from, to) seconds.
    float peak(double from, double to) const
    {
        float p = 0.0f;
        for (size_t b = size_t(from * kDamperNoiseAndHeadRate / kDamperNoiseAndHeadBlock); b < envelope.size() && b < size_t(to * kDamperNoiseAndHeadRate / kDamperNoiseAndHeadBlock); ++b)
            p = std::max(p, envelope[b]);
        return p;
    }

    kelm::NoteVoices voices;
    kelm::MidiManager manager;
    std::shared_ptr<kelm::InstrumentData> instrument;
    kelm::MultiRParam params;
    std::vector<float> frame = std::vector<float>(2 * kDamperNoiseAndHeadBlock);
    std::vector<float> out; // interleaved stereo
    std::vector<float> envelope; // per block
    rtguard::Counts guard;
};

// Presses the pedal fully in `seconds`, holds it, lets it up as fast; the
// whoosh of the press, and whether it fell silent while the pedal rested.
struct PedalRun {
    float press = 0.0f, release = 0.0f, resting = 0.0f;
    std::vector<float> out;
    rtguard::Counts guard;
};

PedalRun pedalRun(bool synthesized, double seconds)
{
    WooshPiano piano(synthesized);
    piano.rest(0.2);
    const double t0 = piano.now();
    piano.movePedal(0.0f, 1.0f, seconds);
    piano.rest(1.5);
    const double t1 = piano.now();
    piano.movePedal(1.0f, 0.0f, seconds);
    piano.rest(1.5);
    PedalRun r;
    r.press = piano.peak(t0, t0 + seconds + 0.3);
    r.release = piano.peak(t1, t1 + seconds + 0.3);
    r.resting = std::max({piano.peak(0.0, t0), piano.peak(t1 - 0.3, t1), piano.peak(piano.now() - 0.3, piano.now())});
    r.out = std::move(piano.out);
    r.guard = piano.guard;
    return r;
}

TEST(DamperNoise, ThePedalWhooshesWithItsSpeedAndIsSilentAtRest)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    const double speeds[] = {0.01, 0.1, 0.5}; // seconds for a full stroke
    std::vector<PedalRun> runs;
    for (double s : speeds) {
        runs.push_back(pedalRun(true, s));
        const PedalRun& r = runs.back();
        std::printf("[ damper noise ] stroke %.2f s: press envelope %.3g, release %.3g\n", s, r.press, r.release);
        EXPECT_GT(r.press, 0.0f) << s;
        EXPECT_GT(r.release, 0.0f) << s;
        EXPECT_EQ(r.resting, 0.0f) << s << ": the noise goes on while the pedal rests";
        EXPECT_TRUE(r.guard.clean()) << r.guard;
    }
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_GT(runs[i - 1].press, 1.2f * runs[i].press) << "a faster press is not louder: " << speeds[i - 1];
        EXPECT_GT(runs[i - 1].release, 1.2f * runs[i].release) << "a faster release is not louder: " << speeds[i - 1];
    }

    // Without the flag nothing whooshes, and the difference the flag makes is
    // heard at the output while the pedal moves.
    const PedalRun plain = pedalRun(false, speeds[0]);
    EXPECT_EQ(plain.press, 0.0f);
    EXPECT_EQ(plain.release, 0.0f);
    EXPECT_TRUE(plain.guard.clean()) << plain.guard;
    ASSERT_EQ(plain.out.size(), runs[0].out.size());
    const size_t from = size_t(0.2 * kDamperNoiseAndHeadRate) * 2, to = size_t(0.7 * kDamperNoiseAndHeadRate) * 2;
    double difference = 0.0;
    for (size_t i = 0; i < from; ++i) ASSERT_EQ(plain.out[i], runs[0].out[i]) << "before the press, frame " << i / 2;
    for (size_t i = from; i < to; ++i) difference = std::max(difference, double(std::fabs(plain.out[i] - runs[0].out[i])));
    std::printf("[ damper noise ] at the output: %.1f dBFS\n", 20.0 * std::log10(std::max(difference, 1e-30)));
    EXPECT_GT(difference, 1e-6);
}

// A key's own damper: it lifts when the key goes down and falls when the key
// comes up, and each movement whooshes; a held key is silent. (The manager
// sleeps through silence and its first block awake takes the dampers as it
// finds them, so the pedal, left up, wakes it first.)
TEST(DamperNoise, KeysWhooshWhenTheirDampersMove)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    WooshPiano piano(true);
    piano.send(EngineEvent::kSustainPedal, 64, 0.0f);
    piano.rest(0.2);
    const double down = piano.now();
    piano.send(EngineEvent::kNoteOn, 48, 0.6f);
    piano.rest(1.2);
    const double up = piano.now();
    piano.send(EngineEvent::kNoteOff, 48, 0.5f);
    piano.rest(1.5);
    EXPECT_GT(piano.peak(down, down + 0.3), 0.0f);
    EXPECT_EQ(piano.peak(up - 0.2, up), 0.0f) << "a held key whooshes";
    EXPECT_GT(piano.peak(up, up + 0.3), 0.0f) << "the damper's fall is silent";
    EXPECT_EQ(piano.peak(piano.now() - 0.2, piano.now()), 0.0f);
    EXPECT_TRUE(piano.guard.clean()) << piano.guard;
}

// The pedal-noise players take their full-speed stroke from the instrument
// (three strokes is the longest movement that still starts a noise), whichever
// damper noise it plays.
TEST(DamperNoise, PedalNoisePlayersFollowTheRecord)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    for (bool synthesized : {false, true}) {
        WooshPiano piano(synthesized, [](kelm::RParam&, kelm::InstrumentData& inst) { inst.pedalNoiseDuration = 0.2f; });
        for (const kelm::PedalWooshSample* player : {&piano.manager.stringSet().pedalDown, &piano.manager.stringSet().pedalUp}) {
            const auto* d = static_cast<const kelm::PedalWooshSample::Data*>(player->lastPayload());
            ASSERT_NE(d, nullptr);
            EXPECT_FLOAT_EQ(d->maxDuration, 0.6f) << synthesized;
        }
    }
}

// The level of a steady sine of f Hz through a copy of the filter, in dB.
double sineGainDb(kelm::FirstOrderFilter f, double hz)
{
    f.reset();
    const int n = int(kDamperNoiseAndHeadRate);
    double in = 0.0, out = 0.0;
    for (int i = 0; i < n; ++i) {
        const float x = float(std::sin(2.0 * M_PI * hz * i / kDamperNoiseAndHeadRate));
        const float y = f.process(x);
        if (i >= n / 2) {
            in += double(x) * x;
            out += double(y) * y;
        }
    }
    return 10.0 * std::log10(out / in);
}

// The listener's head between the two ears of the head output mode, 1 m in
// front of the board's centre: facing it (the ears symmetric about the line
// to the centre) both ears are unchanged; turned so that the centre lies
// straight towards ear 1, ear 0 loses levelScale dB broadband and shelfScale dB
// more above shelfFrequency, ear 1 gains as much. An instrument without head
// differences (an older record) changes nothing either way.
TEST(InstrumentHead, TheRecordsHeadDifferencesShapeTheEars)
{
    ASSERT_NE(kelm_test::strungModel(), nullptr);
    const struct {
        const char* what;
        float userAngle; // degrees: 0 faces the board, 90 turns ear 1 towards it
        bool differences;
        double low, high; // expected gain of ear 1 below and above the shelf, dB (ear 0 the negative)
    } cases[] = {
        {"facing the board", 0.0f, true, 0.0, 0.0},
        {"ear 1 towards the board", 90.0f, true, 2.0, 2.0 + 9.0},
        {"no head differences", 90.0f, false, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        WooshPiano piano(false, [&](kelm::RParam& p, kelm::InstrumentData& inst) {
            p.user.outputMode = 4;
            const std::array<float, 3> board = p.cabinetDimensions(0);
            p.user.headPosition = {board[0] / 2, board[1] / 2 - 1.0f, 1.2f};
            p.user.headAngle = c.userAngle;
            if (c.differences) inst.head = {0.0f, 2.0f, 9.0f, 2000.0f, 0.0f, 0.0f};
        });
        piano.rest(0.01);
        const kelm::HeadFilter& head = piano.manager.headFilter();
        for (const auto& [hz, expected] : {std::pair{100.0, c.low}, std::pair{20000.0, c.high}}) {
            EXPECT_NEAR(sineGainDb(head.filterB, hz), expected, 0.1) << c.what << ", ear 1 at " << hz << " Hz";
            EXPECT_NEAR(sineGainDb(head.filterA, hz), -expected, 0.1) << c.what << ", ear 0 at " << hz << " Hz";
        }
        EXPECT_TRUE(piano.guard.clean()) << piano.guard;
    }
}

} // namespace
