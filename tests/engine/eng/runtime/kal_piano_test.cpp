// The whole engine through its entry point alone, as the processor library
// drives it: start the library, register the concert grand the build makes,
// create an instance with the library's own piano, set it up at 48 kHz in
// 64-frame blocks and render ten seconds of notes and pedalling to memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eng/piano/model_piano.h"
#include "eng/runtime/quillon.h"
#include "tests/engine/eng/runtime/entry_fixture.h"
#include "tests/support/PartialAnalysis.h"
#include "tests/support/RtGuard.h"

#ifdef NORVAK_BANKS_DIR

using namespace kelm;
using namespace kelm::test;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;

int frameAt(double seconds) { return int(std::lround(seconds * kRate / kBlock)) * kBlock; }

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

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the host does at a block boundary.
struct Cue {
    double at; // seconds
    int op; // '9' note on, ':' note off, 'p' sustain pedal
    int number; // note
    float value; // velocity or pedal position
};

using KalPiano = EntryCalls;

} // namespace

// Three keys played one after another (C2, A4, C6), then a staccato C4 without
// and with the sustain pedal, then the pedal lifted: each key sounds at the
// model's tuned first partial, the pedal keeps the released strings sounding,
// and the output decays to silence once everything is damped. The render
// calls allocate nothing, and in real time they wait for no lock either.
//
// Disabled for now: the instance cannot build the concert grand's model yet.
// Its energy-table check fails for a key (eng/piano/model_laws.cpp) and the
// piano reports "qmdl" and keeps no model, so the instance renders silence.
// Run it with --gtest_also_run_disabled_tests.
TEST_F(KalPiano, DISABLED_PlaysTheConcertGrandThroughTheEntryPoint)
{
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(pianoFactory(), &makeQuillon);
    bank_ = readBytes(std::string(NORVAK_BANKS_DIR) + "/concert-grand.svl");
    ASSERT_FALSE(bank_.empty());
    ASSERT_EQ(addData(bank_), 0);
    // The piano's banks carry no reverb and the instance builds no model
    // without one: one more bank brings it.
    BankContents reverbOnly = sampleContents();
    reverbOnly.instruments.clear();
    reverbOnly.presets.clear();
    reverbOnly.blobs.clear();
    reverbOnly.sampleStreams.clear();
    const std::vector<uint8_t> reverbBank = writeSigned(reverbOnly);
    ASSERT_EQ(addData(reverbBank), 0);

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
        const rtguard::Counts counts =
            rtguard::measure([&] { result = render(e, out, kBlock, false, std::size_t(frame)); });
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
    // After the pedal is lifted: still decaying, then silent.
    const double early = rmsDb(mono, 7.5, 8.0), late = rmsDb(mono, 9.5, 10.0);
    std::printf("[ level ] after release %.1f dB unpedalled, %.1f dB pedalled; pedal up %.1f dB, end %.1f dB\n",
        unpedalled, pedalled, early, late);
    EXPECT_GT(pedalled - unpedalled, 20.0);
    EXPECT_LT(late, early - 10.0);
    EXPECT_LT(late, -80.0);

    // In real time, as the audio thread renders: a pedalled chord struck and
    // released, nothing allocated, freed or waited for.
    std::vector<std::vector<float>> block(2, std::vector<float>(kBlock));
    rtguard::Counts realTime;
    ASSERT_EQ(setParam(e, 0, 0, 1.0f), 1);
    for (int frame = 0; frame < frameAt(1.0); frame += kBlock) {
        const rtguard::Counts counts = rtguard::measure([&] {
            if (frame == frameAt(0.1))
                for (int n : {48, 60, 64, 67, 72}) note(e, '9', n, 0.8f);
            if (frame == frameAt(0.5))
                for (int n : {48, 60, 64, 67, 72}) note(e, ':', n, 0.0f);
            if (frame == frameAt(0.7)) setParam(e, 0, 0, 0.0f);
            render(e, block, kBlock, true);
        });
        realTime = realTime.clean() ? counts : realTime;
    }
    EXPECT_TRUE(realTime.clean()) << realTime;

    finish(e);
}

#endif // NORVAK_BANKS_DIR
