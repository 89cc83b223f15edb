// The piano's real-time half over the concert-grand fixture: model application,
// events in, audio out.
#include "eng/runtime/piano_realtime.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "eng/params/engine_event.h"
#include "eng/piano/model_piano.h"
#include "tests/support/PlayablePiano.h"
#include "tests/support/RtGuard.h"
#include "tests/support/SpectralPeak.h"

namespace {

constexpr float kPianoRealtimeRate = kelm_test::kPlayableRate;
constexpr uint32_t kPianoRealtimeBlock = kelm_test::kPlayableBlock;

kelm::RParam pianoParam()
{
    kelm::RParam p = kelm_test::playablePianoParam();
    p.user.volume = 0.0f;
    return p;
}

const kelm::ModelPiano& pianoModel()
{
    return *kelm_test::playablePianoModel();
}

struct Piano {
    Piano()
    {
        params.sets.push_back(pianoParam());
        models.push_back(const_cast<kelm::ModelPiano*>(&pianoModel()));
    }

    bool apply(bool full = true) { return piano->applyModel(params, models, full); }

    void send(int32_t kind, int32_t number, float value)
    {
        kelm::EngineEvent e;
        e.kind = kind;
        e.engineId = 0;
        e.number = number;
        e.value = value;
        EXPECT_TRUE(piano->pushEvent(e));
    }

    // Renders `seconds` and appends the left channel to `out`; the audio path is
    // measured by the real-time guard.
    void render(double seconds, std::vector<float>& out)
    {
        const auto blocks = size_t(std::ceil(seconds * kPianoRealtimeRate / kPianoRealtimeBlock));
        const size_t start = out.size();
        out.resize(start + blocks * kPianoRealtimeBlock);
        const rtguard::Counts c = rtguard::measure([&] {
            for (size_t b = 0; b < blocks; ++b) {
                piano->process(chunk, info, 0);
                std::copy_n(chunk.channel(0), kPianoRealtimeBlock, out.begin() + std::ptrdiff_t(start + b * kPianoRealtimeBlock));
            }
        });
        guard.allocations += c.allocations;
        guard.frees += c.frees;
        guard.blockingWaits += c.blockingWaits;
    }

    kelm::MultiRParam params;
    std::vector<kelm::ModelPiano*> models;
    std::unique_ptr<kelm::PianoRealtime> piano = kelm::makePianoRealtime();
    kelm::SamplesChunk chunk{2, kPianoRealtimeBlock};
    kelm::RenderInfo info;
    rtguard::Counts guard;
};

float peakOf(const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

const kelm::NoteModel* keyOf(uint32_t midi)
{
    for (const kelm::NoteModel& n : pianoModel().notes)
        if (n.note == midi) return &n;
    return nullptr;
}

} // namespace

// Before any model the output is silence; after one, a note-on sounds at the
// key's tuned fundamental, and after its note-off the tone decays to silence.
// The bass allows 2 cents: the resonator bank's frequency precision leaves
// about 1.4 cents at C2.
TEST(PianoRealtime, NotesSoundAtTheirTunedPitchAndEndInSilence)
{
    Piano p;
    std::vector<float> before;
    p.render(0.1, before);
    EXPECT_EQ(peakOf(before, 0, before.size()), 0.0f);
    ASSERT_TRUE(p.apply());

    struct Case {
        uint32_t midi;
        double bound;
    } cases[] = {{36, 2.0}, {69, 1.0}, {84, 1.0}};
    for (const Case& c : cases) {
        const kelm::NoteModel* m = keyOf(c.midi);
        ASSERT_NE(m, nullptr);
        std::vector<float> y;
        p.send(kelm::EngineEvent::kNoteOn, int32_t(c.midi), 0.7f);
        p.render(1.6, y);
        p.send(kelm::EngineEvent::kNoteOff, int32_t(c.midi), 0.5f);
        p.render(4.0, y);
        const double f0 = m->fundamental.value();
        const double peak = kelm_test::spectralPeak(y, size_t(0.3 * kPianoRealtimeRate), size_t(1.2 * kPianoRealtimeRate), f0, 40.0, kPianoRealtimeRate);
        EXPECT_NEAR(1200.0 * std::log2(peak / f0), 0.0, c.bound) << "MIDI " << c.midi << " table " << f0;
        EXPECT_GT(peakOf(y, 0, size_t(0.2 * kPianoRealtimeRate)), 1e-3f) << c.midi;
        // Silence (below -100 dBFS) over the last half second.
        EXPECT_LT(peakOf(y, y.size() - size_t(0.5 * kPianoRealtimeRate), y.size()), 1e-5f) << c.midi;
    }
    EXPECT_TRUE(p.guard.clean()) << p.guard;
}

namespace {

// The largest second difference of x over [from, to): a step or a kink in the
// waveform (a click) shows as a spike far above a tone's own.
double largestCurvature(const std::vector<float>& x, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, 2); i < std::min(to, x.size()); ++i)
        worst = std::max(worst, std::fabs(double(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    return worst;
}

} // namespace

// A model switch while a chord sounds, done the way the piano object does it
// (note-on lock, application, unlock): the chord fades out without a click,
// nothing on the audio thread allocates or waits, and the next note plays the
// new model.
TEST(PianoRealtime, ModelSwitchWhileNotesSoundFadesWithoutAClick)
{
    Piano p;
    ASSERT_TRUE(p.apply());
    for (int note : {48, 60, 64, 67, 72}) p.send(kelm::EngineEvent::kNoteOn, note, 0.8f);
    std::vector<float> y;
    p.render(0.5, y);
    const size_t at = y.size();
    const double before = largestCurvature(y, at - size_t(0.2 * kPianoRealtimeRate), at);
    ASSERT_GT(peakOf(y, at - size_t(0.05 * kPianoRealtimeRate), at), 0.01f);

    p.params.sets[0].user.volume = -6.0f; // another sound of the same keys
    p.piano->setNoteOnLock(true);
    ASSERT_TRUE(p.apply(false));
    p.piano->setNoteOnLock(false);
    p.render(0.3, y);
    const double across = largestCurvature(y, at, at + size_t(0.05 * kPianoRealtimeRate));
    EXPECT_LT(across, before + 1e-3) << "before " << before;
    EXPECT_LT(peakOf(y, at + size_t(0.05 * kPianoRealtimeRate), y.size()), 1e-5f) << "the chord went on";

    p.send(kelm::EngineEvent::kNoteOn, 60, 0.8f);
    p.render(0.3, y);
    EXPECT_GT(peakOf(y, y.size() - size_t(0.25 * kPianoRealtimeRate), y.size()), 1e-3f);
    EXPECT_TRUE(p.guard.clean()) << p.guard;
}

// A sound whose sample set names an item that is not loaded is refused with one
// warning; the note that sounds goes on with the previous model, and new notes
// still play. An empty model list is refused the same way.
TEST(PianoRealtime, ModelWithoutItsSampleDataIsRefusedAndThePreviousOneKeepsPlaying)
{
    Piano p;
    ASSERT_TRUE(p.apply());
    p.send(kelm::EngineEvent::kNoteOn, 69, 0.7f);
    std::vector<float> y;
    p.render(0.3, y);
    const float level = peakOf(y, y.size() - size_t(0.05 * kPianoRealtimeRate), y.size());
    ASSERT_GT(level, 1e-3f);

    kelm::MultiRParam broken = p.params;
    kelm::SampleSet set;
    set.rate = kPianoRealtimeRate;
    set.items.resize(2); // neither loaded
    broken.sets[0].sampleSet.reset(set);
    {
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(p.piano->applyModel(broken, p.models, true));
        EXPECT_FALSE(p.piano->applyModel(p.params, {}, true));
        EXPECT_EQ(capture.count(), 2u);
    }
    p.render(0.3, y);
    const float after = peakOf(y, size_t(0.3 * kPianoRealtimeRate), size_t(0.35 * kPianoRealtimeRate));
    EXPECT_GT(after, 0.5f * level) << "the sounding note was cut";
    p.send(kelm::EngineEvent::kNoteOn, 72, 0.7f);
    p.render(0.2, y);
    EXPECT_GT(peakOf(y, size_t(0.6 * kPianoRealtimeRate), y.size()), 1e-3f);
}

// Diatonic mode on: F#2 flattens C, after which C4 sounds at B3's pitch; the C#
// key itself sounds nothing, and a reset of the controllers brings C back.
TEST(PianoRealtime, DiatonicModeRetunesWhiteKeysAndSwallowsBlackOnes)
{
    Piano p;
    p.params.sets[0].user.diatonicMode = 1;
    ASSERT_TRUE(p.apply());
    std::vector<float> y;
    p.send(kelm::EngineEvent::kNoteOn, 61, 0.8f); // C#4: swallowed
    p.render(0.2, y);
    EXPECT_EQ(peakOf(y, 0, y.size()), 0.0f);

    p.send(kelm::EngineEvent::kNoteOn, 42, 0.8f); // F#2: C flat
    p.render(0.05, y);
    EXPECT_EQ(p.piano->diatonicState() & 0xfu, 15u);
    EXPECT_EQ(peakOf(y, 0, y.size()), 0.0f);
    std::vector<float> c;
    p.send(kelm::EngineEvent::kNoteOn, 60, 0.7f);
    p.render(1.5, c);
    const double f0 = keyOf(60)->fundamental.value();
    const double flat = f0 * std::exp2(-100.0 / 1200.0);
    const double peak = kelm_test::spectralPeak(c, size_t(0.3 * kPianoRealtimeRate), size_t(1.1 * kPianoRealtimeRate), flat, 40.0, kPianoRealtimeRate);
    EXPECT_NEAR(1200.0 * std::log2(peak / flat), 0.0, 1.0);

    p.send(kelm::EngineEvent::kResetControllers, 0, 0.0f);
    p.render(0.05, c);
    EXPECT_EQ(p.piano->diatonicState(), 0u);
    EXPECT_TRUE(p.guard.clean()) << p.guard;
}

// Dense pedalled playing (chords of ten over the keyboard, about 40 notes
// sounding, voices stolen at the polyphony limit, pedal changes and releases),
// on the audio thread alone and with key-job workers: nothing on the audio path
// allocates or waits, and the output stays finite and in range.
TEST(PianoRealtime, DensePedalledPlayingNeverAllocatesOrWaits)
{
    for (int multicore : {0, 20}) {
        Piano p;
        p.params.sets[0].render.multicoreRendering = multicore;
        ASSERT_TRUE(p.apply());
        std::vector<float> y;
        p.send(kelm::EngineEvent::kSustainPedal, 0, 1.0f);
        for (int chord = 0; chord < 16; ++chord) {
            for (int i = 0; i < 10; ++i) p.send(kelm::EngineEvent::kNoteOn, 24 + (chord * 7 + i * 6) % 80, 0.9f);
            p.render(0.1, y);
            for (int i = 0; i < 10; ++i) p.send(kelm::EngineEvent::kNoteOff, 24 + (chord * 7 + i * 6) % 80, 0.5f);
            if (chord % 4 == 3) p.send(kelm::EngineEvent::kSustainPedal, 0, chord % 8 == 3 ? 0.0f : 1.0f);
            p.render(0.1, y);
        }
        EXPECT_TRUE(p.guard.clean()) << "multicore " << multicore << ": " << p.guard;
        float worst = 0.0f;
        bool finite = true;
        for (float v : y) {
            finite = finite && std::isfinite(v);
            worst = std::max(worst, std::fabs(v));
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(worst, 0.01f);
        EXPECT_LT(worst, 100.0f);
    }
}

// Output stage at a host rate of 72 kHz over the 48 kHz internal rate (3:2): A4
// keeps its pitch at the host rate, and the images of its fundamental that a
// plain sample hold would leave around 24 kHz (48 kHz - f0, folded at the host
// Nyquist, and 48 kHz + f0 folded) stay 70 dB below the tone.
TEST(PianoRealtime, HostRateAboveTheInternalRateIsInterpolatedWithoutImages)
{
    constexpr double kHost = 72000.0;
    Piano p;
    p.params.sets[0].render.sampleRate = float(kHost);
    ASSERT_TRUE(p.apply());
    std::vector<float> y;
    p.send(kelm::EngineEvent::kNoteOn, 69, 0.8f);
    p.render(1.2, y); // host frames: 0.8 s at 72 kHz
    const double f0 = keyOf(69)->fundamental.value();
    const size_t from = size_t(0.2 * kHost), len = size_t(0.5 * kHost);
    ASSERT_GE(y.size(), from + len);
    const double peak = kelm_test::spectralPeak(y, from, len, f0, 40.0, kHost);
    EXPECT_NEAR(1200.0 * std::log2(peak / f0), 0.0, 1.0);
    const double tone = kelm_test::hannMagnitudeAt(y, from, len, f0, kHost);
    for (double image : {24000.0 + f0, 24000.0 - f0}) {
        const double m = kelm_test::hannMagnitudeAt(y, from, len, image, kHost);
        EXPECT_LT(20.0 * std::log10(m / tone), -70.0) << image << " Hz";
    }
    EXPECT_TRUE(p.guard.clean()) << p.guard;
}

namespace {

// The largest mean magnitude over windows of `window` samples: the level the
// limiter's envelope follows.
float loudestWindow(const std::vector<float>& x, size_t window)
{
    float worst = 0.0f;
    for (size_t at = 0; at + window <= x.size(); at += window / 2) {
        double sum = 0.0;
        for (size_t i = at; i < at + window; ++i) sum += std::fabs(x[i]);
        worst = std::max(worst, float(sum / double(window)));
    }
    return worst;
}

} // namespace

// The peak limiter on the output: a chord raised by 30 dB goes far over full
// scale without it; with it on at a 0 dB threshold the chord's level (its mean
// magnitude over 10 ms, close to what the limiter's envelope follows) stays
// within 3 dB of full scale.
TEST(PianoRealtime, LimiterHoldsALoudChordAtFullScale)
{
    float levels[2] = {};
    for (int on : {0, 1}) {
        Piano p;
        p.params.sets[0].user.volume = 30.0f;
        p.params.sets[0].user.limiterOn = on;
        p.params.sets[0].user.limiterThreshold = 0.0f;
        p.params.sets[0].user.limiterGain = 0.0f;
        ASSERT_TRUE(p.apply());
        std::vector<float> y;
        for (int note : {36, 48, 55, 60, 64, 67, 72}) p.send(kelm::EngineEvent::kNoteOn, note, 1.0f);
        p.render(1.0, y);
        levels[on] = loudestWindow(y, size_t(0.01 * kPianoRealtimeRate));
        EXPECT_TRUE(p.guard.clean()) << p.guard;
    }
    EXPECT_GT(levels[0], 2.0f);
    EXPECT_LT(levels[1], 1.4f) << "without the limiter " << levels[0];
    EXPECT_GT(levels[1], 0.5f);
}

// The strike factor and the mute level the host sent stay when another model is
// adopted, as the pedals do: a model built later (from settings of any age) never
// puts them back, so what the host holds and what the keys play cannot part. A
// note struck after the switch sounds as in a piano that had the value and the new
// model from the start. Until the host sends a level, the mute follows the models.
TEST(PianoRealtime, TheHostsStrikeAndMuteStayWhenAnotherModelIsAdopted)
{
    struct Case {
        const char* what;
        int32_t event;
        kelm::LiveControl control;
        float value;
        void (*setting)(kelm::RParam&, float);
    };
    const Case cases[] = {
        {"strike factor", kelm::EngineEvent::kStrikePoint, kelm::LiveControl::StrikePosition, 0.6f, nullptr},
        {"mute level", kelm::EngineEvent::kMute, kelm::LiveControl::Mute, 0.4f,
            [](kelm::RParam& p, float v) { p.user.mute = v; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // `switched`: the value sent, then a model built from the settings before it
        // adopted; else the value is the settings' own where they hold it.
        const auto struck = [&](bool switched) {
            Piano p;
            if (!switched && k.setting) k.setting(p.params.sets[0], k.value);
            EXPECT_TRUE(p.apply());
            if (switched || !k.setting) p.send(k.event, 0, k.value);
            std::vector<float> y;
            p.render(0.05, y);
            EXPECT_FLOAT_EQ(p.piano->liveValue(k.control), k.value);
            if (switched) {
                p.params.sets[0].user.volume = -3.0f;
                EXPECT_TRUE(p.apply(false));
                p.render(0.05, y);
                EXPECT_FLOAT_EQ(p.piano->liveValue(k.control), k.value) << "the new model put it back";
            }
            p.send(kelm::EngineEvent::kNoteOn, 60, 0.8f);
            p.send(kelm::EngineEvent::kNoteOff, 60, 0.0f);
            y.clear();
            p.render(0.3, y);
            EXPECT_TRUE(p.guard.clean()) << p.guard;
            return y;
        };
        const std::vector<float> switched = struck(true);
        ASSERT_GT(peakOf(switched, 0, switched.size()), 1e-3f);
        // The reference adopts the louder model once; the switched piano plays 3 dB down.
        const std::vector<float> reference = struck(false);
        float worst = 0.0f;
        for (size_t i = 0; i < switched.size(); ++i)
            worst = std::max(worst, std::fabs(switched[i] - reference[i] * std::pow(10.0f, -3.0f / 20.0f)));
        EXPECT_LT(worst, 1e-4f * peakOf(switched, 0, switched.size()));
    }
}
