// The whole engine through its entry point alone, as the processor library
// drives it: start the library, register the concert grand the build makes,
// create an instance with the library's own piano, set it up at 48 kHz in
// 64-frame blocks and render ten seconds of notes and pedalling to memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "eng/piano/model_piano.h"
#include "eng/presets/presets.h"
#include "eng/runtime/quillon.h"
#include "tests/engine/eng/runtime/authored_sound.h"
#include "tests/support/PartialAnalysis.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

double rmsDb(const std::vector<float>& x, double from, double to)
{
    const std::size_t a = std::size_t(frameAt(from)), b = std::size_t(frameAt(to));
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * double(x[i]);
    return 10.0 * std::log10(sum / double(b - a) + 1e-30);
}

// The key's first partial as the model tunes it: the mean over its strings.
double tunedFirstPartial(const ModelPiano& model, uint32_t midi)
{
    for (const NoteModel& n : model.notes) {
        if (n.note != midi) continue;
        const PartialTable& t = n.fdp.table;
        double sum = 0.0;
        for (uint32_t s = 0; s < t.frequencies.rows; ++s) sum += t.frequencies.at(s, 0);
        return sum / t.frequencies.rows;
    }
    return 0.0;
}

// What the host does at a block boundary.
struct Cue {
    double at; // seconds
    int op; // '9' note on, ':' note off, 'p' sustain pedal
    int number; // note
    float value; // velocity or pedal position
};

// The largest second difference over [from, to): a step or a kink stands out
// against the smooth curve of a piano tone.
double largestKink(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double peak = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 2); i < to; ++i)
        peak = std::max(peak, std::fabs(double(x[i]) - 2.0 * double(x[i - 1]) + double(x[i - 2])));
    return peak;
}

class KalPiano : public AuthoredPiano {};

} // namespace

// Three keys played one after another (C2, A4, C6), then a staccato C4 without
// and with the sustain pedal, then the pedal lifted: each key sounds at the
// model's tuned first partial, the pedal keeps the released strings sounding,
// and the output decays to silence once everything is damped. The render
// calls allocate nothing, and in real time they wait for no lock either.
// The piano's banks carry no reverb: the sound plays dry.
TEST_F(KalPiano, PlaysTheConcertGrandThroughTheEntryPoint)
{
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(pianoFactory(), &makeQuillon);
    bank_ = readBytes(std::string(NORVAK_BANKS_DIR) + "/concert-grand.svl");
    ASSERT_FALSE(bank_.empty());
    ASSERT_EQ(addData(bank_), 0);

    const auto t0 = std::chrono::steady_clock::now();
    KEPlugEngine* e = create();
    ASSERT_NE(e, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(prepare(e, kRate, 2, kBlock), 0);
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("[ timing ] create %.2f s, set up at 48 kHz %.2f s\n", std::chrono::duration<double>(t1 - t0).count(),
        std::chrono::duration<double>(t2 - t1).count());

    auto* piano = dynamic_cast<Quillon*>(e->piano());
    ASSERT_NE(piano, nullptr);
    ASSERT_TRUE(piano->modelReady());
    ASSERT_EQ(restore(e, soundOn(kConcertGrand)), 0);
    settle(e);
    ASSERT_NE(piano->model(0), nullptr);
    const ModelPiano& model = *piano->model(0);

    const Cue cues[] = {
        {0.0, '9', 36, 0.7f},
        {1.5, ':', 36, 0.0f},
        {1.5, '9', 69, 0.7f},
        {3.0, ':', 69, 0.0f},
        {3.0, '9', 84, 0.7f},
        {4.5, ':', 84, 0.0f},
        {4.5, '9', 60, 0.7f},
        {4.7, ':', 60, 0.0f}, // unpedalled
        {5.5, 'p', 0, 1.0f},
        {5.6, '9', 60, 0.7f},
        {5.8, ':', 60, 0.0f}, // pedalled
        {7.0, 'p', 0, 0.0f},
    };
    // Offline, as a render to a file goes: the render completes every update
    // handed over before the block and synchronises the controls under the
    // settings lock, so only allocations are counted here.
    const int total = frameAt(10.0);
    std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(total)));
    rtguard::Counts offline;
    std::size_t next = 0;
    for (int frame = 0; frame < total; frame += kBlock) {
        for (; next < std::size(cues) && frameAt(cues[next].at) <= frame; ++next) {
            const Cue& c = cues[next];
            if (c.op == 'p')
                ASSERT_EQ(setParam(e, 0, 0, c.value), 1);
            else
                ASSERT_EQ(note(e, c.op, c.number, c.value), 0);
        }
        int result = -1;
        float* channels[2] = {out[0].data() + frame, out[1].data() + frame};
        KalRequest r = blankRequest();
        r.data.set(channels);
        r.a = kBlock;
        const rtguard::Counts counts = rtguard::measure([&] { result = call(';', e, r); });
        ASSERT_EQ(result, 0);
        offline.allocations += counts.allocations;
        offline.frees += counts.frees;
    }
    EXPECT_TRUE(offline.clean()) << offline;

    std::vector<float> mono(static_cast<std::size_t>(total));
    float peak = 0.0f;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.5f * (out[0][i] + out[1][i]);
        ASSERT_TRUE(std::isfinite(out[0][i]) && std::isfinite(out[1][i])) << i;
        peak = std::max(peak, std::max(std::fabs(out[0][i]), std::fabs(out[1][i])));
    }
    EXPECT_LT(peak, 1.0f);

    struct Pitch {
        uint32_t midi;
        double from, to;
    };
    for (const Pitch& p : {Pitch{36, 0.3, 1.45}, Pitch{69, 1.8, 2.95}, Pitch{84, 3.3, 4.45}}) {
        const double tabled = tunedFirstPartial(model, p.midi);
        ASSERT_GT(tabled, 0.0) << p.midi;
        const std::size_t from = std::size_t(frameAt(p.from));
        const double measured =
            kelm_test::peakNear(mono, from, std::size_t(frameAt(p.to)) - from, tabled, 8.0, double(kRate));
        std::printf("[ pitch ] MIDI %u: tuned %.3f Hz, rendered %+.3f cents\n", p.midi, tabled, cents(measured, tabled));
        EXPECT_LT(std::fabs(cents(measured, tabled)), 1.0) << "MIDI " << p.midi;
    }

    // The same staccato C4, 0.2 s to 0.7 s after its release.
    const double unpedalled = rmsDb(mono, 4.9, 5.4), pedalled = rmsDb(mono, 6.0, 6.5);
    // As the pedal is lifted the strings still sound; the dampers silence them.
    const double early = rmsDb(mono, 7.0, 7.2), late = rmsDb(mono, 9.5, 10.0);
    std::printf("[ level ] after release %.1f dB unpedalled, %.1f dB pedalled; pedal up %.1f dB, end %.1f dB\n",
        unpedalled, pedalled, early, late);
    EXPECT_GT(pedalled - unpedalled, 20.0);
    EXPECT_LT(late, early - 10.0);
    EXPECT_LT(late, -80.0);

    // In real time, as the audio thread renders: a pedalled chord struck and
    // released, nothing allocated, freed or waited for.
    std::vector<float> left(kBlock), right(kBlock);
    float* block[2] = {left.data(), right.data()};
    KalRequest live = blankRequest();
    live.data.set(block);
    live.a = kBlock;
    live.b = 1;
    rtguard::Counts realTime;
    ASSERT_EQ(setParam(e, 0, 0, 1.0f), 1);
    for (int frame = 0; frame < frameAt(1.0); frame += kBlock) {
        const rtguard::Counts counts = rtguard::measure([&] {
            if (frame == frameAt(0.1))
                for (int n : {48, 60, 64, 67, 72}) note(e, '9', n, 0.8f);
            if (frame == frameAt(0.5))
                for (int n : {48, 60, 64, 67, 72}) note(e, ':', n, 0.0f);
            if (frame == frameAt(0.7)) setParam(e, 0, 0, 0.0f);
            call(';', e, live);
        });
        realTime = realTime.clean() ? counts : realTime;
    }
    EXPECT_TRUE(realTime.clean()) << realTime;

    finish(e);
}

// The host's audio thread renders in real time, a pedalled chord sounding,
// while its control thread restores a sound on another instrument: the new
// model is built on the piano's worker and the audio thread takes it between
// two blocks, without allocating, without waiting and without a click (no kink
// in the output more than -60 dBFS above what the chord itself makes).
TEST_F(KalPiano, SwitchesTheInstrumentWhileNotesPlay)
{
    KEPlugEngine* e = openWith({"concert-grand", "medium-grand"});
    ASSERT_NE(e, nullptr);
    auto* piano = dynamic_cast<Quillon*>(e->piano());
    ASSERT_NE(piano, nullptr);
    ASSERT_TRUE(piano->modelReady());
    ASSERT_EQ(restore(e, soundOn(kConcertGrand)), 0);
    settle(e);
    const std::string before = piano->model(0)->instrumentName;
    const std::vector<uint8_t> sound = soundOn(kMediumGrand);
    ASSERT_FALSE(sound.empty());

    // Audio: the chord at 0.1 s with the pedal down, the switch asked for at
    // 1 s; rendering goes on in real time until 0.5 s after the new model
    // plays, or 20 s at most.
    const int limit = frameAt(20.0), switchAt = frameAt(1.0);
    std::vector<std::vector<float>> out(2, std::vector<float>(std::size_t(limit)));
    std::atomic<int> rendered{0};
    std::atomic<int> stopAt{limit};
    rtguard::Counts audio;
    std::thread host([&] {
        const auto t0 = std::chrono::steady_clock::now();
        float* channels[2];
        KalRequest r = blankRequest();
        r.data.set(channels);
        r.a = kBlock;
        r.b = 1;
        for (int frame = 0; frame < stopAt.load() && frame < limit; frame += kBlock) {
            std::this_thread::sleep_until(t0 + std::chrono::duration<double>(double(frame) / kRate));
            channels[0] = out[0].data() + frame;
            channels[1] = out[1].data() + frame;
            const rtguard::Counts counts = rtguard::measure([&] {
                if (frame == frameAt(0.05)) setParam(e, 0, 0, 1.0f);
                if (frame == frameAt(0.1))
                    for (int n : {36, 48, 55, 60, 64, 67, 72, 76}) note(e, '9', n, 0.8f);
                if (frame == frameAt(0.4))
                    for (int n : {36, 48, 55, 60, 64, 67, 72, 76}) note(e, ':', n, 0.0f);
                kal_callback(';', e, &r);
            });
            audio.allocations += counts.allocations;
            audio.frees += counts.frees;
            audio.blockingWaits += counts.blockingWaits;
            rendered.store(frame + kBlock);
        }
    });
    while (rendered.load() < switchAt) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = std::chrono::steady_clock::now();
    const int askedFrame = rendered.load();
    EXPECT_EQ(restore(e, sound), 0);
    KalInfo info{};
    KalRequest r = blankRequest();
    r.data.set(&info);
    double switchSeconds = -1.0;
    int switchedFrame = limit;
    while (rendered.load() < limit) {
        ASSERT_EQ(call('7', e, r), 0);
        if (info.state == 1 && before != info.name) {
            switchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            switchedFrame = rendered.load();
            stopAt.store(switchedFrame + frameAt(0.5));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.join();
    std::printf("[ switch ] request to first block of the new model: %.3f s (%s -> %s)\n", switchSeconds,
        before.c_str(), info.name);
    EXPECT_GT(switchSeconds, 0.0) << "the new model never played";
    EXPECT_EQ(piano->model(0)->instrumentName, std::string(info.name));
    EXPECT_TRUE(audio.clean()) << audio;

    std::vector<float> mono(std::size_t(std::min(stopAt.load(), limit)));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (out[0][i] + out[1][i]);
    const double steady = largestKink(mono, std::size_t(frameAt(0.3)), std::size_t(askedFrame));
    const double around = largestKink(mono, std::size_t(askedFrame), mono.size());
    std::printf("[ switch ] largest kink %.2e before, %.2e from the request on\n", steady, around);
    EXPECT_GT(steady, 0.0) << "the chord is silent";
    EXPECT_LE(around, steady + 1e-3);
    // The switch resets what still rings (strings, reverbs): the sound fades
    // out before it, never stops dead. Where the output falls silent for good,
    // its last frames are more than 40 dB below its peak over the 20 ms before
    // (a 10 ms fade leaves less than 1 % there; a cut leaves the chord's level).
    std::size_t silentFrom = mono.size();
    while (silentFrom > std::size_t(askedFrame) && mono[silentFrom - 1] == 0.0f) --silentFrom;
    ASSERT_GT(silentFrom, std::size_t(askedFrame) + std::size_t(frameAt(0.02)) + 4) << "silent at the request";
    float last = 0.0f, body = 0.0f;
    for (std::size_t i = silentFrom - 4; i < silentFrom; ++i) last = std::max(last, std::fabs(mono[i]));
    for (std::size_t i = silentFrom - 4 - std::size_t(frameAt(0.02)); i < silentFrom - 4; ++i)
        body = std::max(body, std::fabs(mono[i]));
    std::printf("[ switch ] silent from frame %zu (request at %d): last frames %.2e, 20 ms before %.2e\n", silentFrom,
        askedFrame, double(last), double(body));
    EXPECT_LT(last, 0.01f * body) << "the sound stops dead at the switch";
    finish(e);
}

// As the processor library drives the engine: blocks of its engine block size
// (64 frames, 128 from 88.2 kHz up) sent as the block size and rendered one per
// call. A note struck anywhere in a call starts at its frame at every rate,
// never a further engine block later: the first sample above 1e-5 comes within
// the board impulse's first part (its leading samples are small; up to a third
// of a millisecond) and, at 96 kHz, the upsampler's filter (10 internal frames,
// 20 host frames of group delay): less than half an engine block in all. (The
// strings fade in over a few milliseconds, so a note's first samples are small,
// never silent.)
TEST_F(KalPiano, ANoteStartsAtItsFrameAtEveryRate)
{
    ASSERT_EQ(start(), 1);
    bank_ = readBytes(std::string(NORVAK_BANKS_DIR) + "/concert-grand.svl");
    ASSERT_EQ(addData(bank_), 0);
    struct Rate {
        int rate, block, filterDelay;
    } rates[] = {{44100, 64, 0}, {48000, 64, 0}, {96000, 128, 20}};
    for (const Rate& r : rates) {
        for (const int offset : {0, 37, 100}) {
            if (offset >= r.block) continue;
            SCOPED_TRACE(testing::Message() << r.rate << " Hz, note at " << offset);
            KEPlugEngine* e = create();
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(prepare(e, r.rate, 2, r.block), 0);
            EXPECT_EQ(restore(e, soundOn(kConcertGrand)), 0);
            EXPECT_EQ(setParam(e, 47, 0, float(r.rate)), 1);
            EXPECT_EQ(setParam(e, 49, 0, float(r.block)), 0);
            // Settled with calls of the engine block, as the processor library
            // always calls.
            {
                std::vector<std::vector<float>> scratch(2);
                KalInfo info{};
                KalRequest q = blankRequest();
                q.data.set(&info);
                for (int round = 0, ready = 0; round < 200 && ready < 3; ++round) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    render(e, scratch, r.block, false);
                    call('7', e, q);
                    ready = info.state == 1 ? ready + 1 : 0;
                }
                ASSERT_EQ(info.state, 1);
            }
            const int noteCall = 10, calls = 20;
            std::vector<std::vector<float>> out(2);
            for (int i = 0; i < calls; ++i) {
                if (i == noteCall) {
                    ASSERT_EQ(note(e, '9', 84, 1.0f, offset), 0);
                }
                ASSERT_EQ(render(e, out, r.block, false, std::size_t(i * r.block)), 0);
            }
            const int noteFrame = noteCall * r.block + offset;
            int onset = -1;
            for (int i = 0; i < calls * r.block && onset < 0; ++i)
                if (std::fabs(out[0][std::size_t(i)]) > 1e-5f) onset = i;
            std::printf("[ onset ] %d Hz, note at %d of a %d-frame call: first sample above 1e-5 at %+d\n", r.rate,
                offset, r.block, onset - noteFrame);
            EXPECT_GE(onset, noteFrame);
            EXPECT_LT(onset, noteFrame + r.filterDelay + r.block / 2);
            call('.', e);
        }
    }
    EXPECT_EQ(call('+'), 0);
}

// A Volume the host sets once the model is built (a restored state whose model was
// already made, an automation point) builds nothing: it plays from the first frame
// of the next offline call, as the same Volume does when the model was built with it.
TEST_F(KalPiano, AVolumeSetAfterTheModelWasBuiltPlaysFromTheNextOfflineCall)
{
    ASSERT_EQ(start(), 1);
    bank_ = readBytes(std::string(NORVAK_BANKS_DIR) + "/concert-grand.svl");
    ASSERT_EQ(addData(bank_), 0);
    constexpr float kVolume = -12.0f;
    const auto play = [&](bool built) {
        KEPlugEngine* e = create();
        EXPECT_NE(e, nullptr);
        if (!e) return std::vector<float>{};
        EXPECT_EQ(prepare(e, kRate, 2, kBlock), 0);
        EXPECT_EQ(restore(e, soundOn(kConcertGrand, [&](AllUserParams& u) {
            if (built) u.volume = kVolume;
        })),
            0);
        settle(e);
        if (!built) {
            EXPECT_EQ(setParam(e, 8, 0, kVolume), 1);
        }
        std::vector<std::vector<float>> out(2);
        EXPECT_EQ(note(e, '9', 60, 0.7f), 0);
        EXPECT_EQ(render(e, out, 512, false), 0);
        call('.', e);
        return out[0];
    };
    const std::vector<float> built = play(true), set = play(false);
    ASSERT_EQ(built.size(), set.size());
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < built.size(); ++i)
        a += double(built[i]) * built[i], b += double(set[i]) * set[i];
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(10.0 * std::log10(b / a), 0.0, 0.05) << "the first call after the Volume was set";
    EXPECT_EQ(call('+'), 0);
}

#endif // NORVAK_BANKS_DIR
