#include "eng/piano/note_generator.h"

#include <chrono>
#include <cmath>
#include <complex>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "dsp/simd_kernels.h"
#include "eng/piano/model_piano.h"
#include "piano_fixture.h"
#include "tests/support/NoteHarness.h"
#include "tests/support/PartialAnalysis.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr float kRate = 48000.0f;

struct Line {
    float f, d, a, phi; // Hz, 1/s, amplitude, radians
};

// A key built by hand: one string, the given partials, every law neutral and
// every processor around the bank switched off.
struct HandKey {
    ModelShared shared;
    NoteModel note;
    InterpolatedData tilt{0.0f, 0.0f, 1000.0f, 0.5f, 20000.0f, 0.5f};

    HandKey(const std::vector<Line>& lines, int32_t bankBlock = 64)
    {
        shared.quadValues = {1.0f, 0.0f, 0.0f, 0.0f};
        shared.hammerWidthProfile = {0.0f, 1.0f};
        shared.pickupNonlinearityScale = 0.0f;
        shared.bankBlockLength = bankBlock;
        shared.spectralTiltCurve = tilt;
        shared.partialLimit = 100000;
        shared.squaredFadeSwitch = true;
        note.shared = &shared;
        note.listIndex = 0;
        note.note = 60;
        note.internalRate.set(kRate);
        note.fundamental.set(lines[0].f);
        note.spectralUnit.set(0.1f);
        note.noteGain.set(1.0f);
        note.stringCount.set(1);
        note.hammerVelocities = note.hammerVelocities2 = {0.0f, 1.0f};
        note.hammerHardness = note.hammerHardness2 = {0.5f, 0.5f};
        note.cutoffTriple.set({1000.0f, 1000.0f, 1000.0f});
        note.modeCurve1.assign(lines.size(), 0.0f);
        note.modeCurve2 = note.modeCurve1;
        note.maxDuration = 100.0f;
        note.bloomEnergy = 0.02f; // full-quality bank, no bloom (no velocity curve)
        note.dampingTime = note.baseDampingTime = 0.5f;
        note.velocityTableLow = note.velocityTableHigh = 2.0f;
        note.governorSettings[2] = 2000.0f;
        note.governorSettings[13] = 1.0f;
        PartialTable& t = note.fdp.table;
        const uint32_t n = uint32_t(lines.size());
        for (FloatMatrix* m : {&t.frequencies, &t.decays, &t.amplitudes, &t.phases}) m->resize(1, n);
        for (uint32_t i = 0; i < n; ++i) {
            t.frequencies.at(0, i) = lines[i].f;
            t.decays.at(0, i) = lines[i].d;
            t.amplitudes.at(0, i) = lines[i].a;
            t.phases.at(0, i) = lines[i].phi;
        }
    }
};

// Fills the request the way the manager does and starts the note.
bool strike(NoteGenerator& g, const NoteModel& m, XorShift128& random, float velocity, bool locking = true)
{
    g.request = NoteRequest{};
    g.request.model = &m;
    g.request.random = &random;
    g.request.velocity = velocity;
    g.locking = locking;
    g.kind = NoteGenerator::kStruck;
    g.prepareNote();
    return g.startNote();
}

struct Blocks {
    SamplesChunk s, k, b;
    explicit Blocks(uint32_t n) : s(1, n), k(1, n), b(1, n) {}
};

// Renders `seconds` of one note's string output (precomputing `ahead` blocks
// before every fourth render when ahead > 0).
std::vector<float> renderNote(NoteGenerator& g, uint32_t block, float seconds, uint32_t ahead = 0)
{
    Blocks io(block);
    std::vector<float> y;
    const size_t total = size_t(seconds * kRate);
    for (uint32_t i = 0; y.size() < total; ++i) {
        if (ahead && i % 4 == 0)
            for (uint32_t a = 0; a < ahead; ++a) g.precompute(block, 0);
        if (g.finished || !g.render(io.s, io.k, io.b, false, 0)) break;
        y.insert(y.end(), io.s.channel(0), io.s.channel(0) + block);
    }
    return y;
}

std::shared_ptr<ModelPiano> fixtureModel(size_t partials = 64)
{
    static std::map<size_t, std::shared_ptr<ModelPiano>> cache;
    auto& m = cache[partials];
    if (!m) {
        auto inst = kelm_test::makePianoInstrument(partials);
        kelm::RParam param = kelm_test::makePianoParam(inst);
        m = std::make_shared<ModelPiano>();
        if (!m->update(param)) m.reset();
    }
    return m;
}

const NoteModel* keyOf(const ModelPiano& model, uint32_t midi)
{
    for (const NoteModel& n : model.notes)
        if (n.note == midi) return &n;
    return nullptr;
}

// One strike of a fixture key: the strike's table and `seconds` of its string output.
struct Struck {
    PartialSet set;
    std::vector<float> y;
};

Struck strikeKey(const NoteModel& m, float velocity, float seconds)
{
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    Struck out;
    if (!strike(g, m, random, velocity)) return out;
    out.set = g.sharedSet();
    out.y = renderNote(g, 64, seconds);
    pool.release(&g);
    return out;
}

// The shared measurements at this file's rate.
double magnitudeAt(const std::vector<float>& x, size_t from, size_t len, double f)
{
    return kelm_test::magnitudeAt(x, from, len, f, kRate);
}

double peakNear(const std::vector<float>& x, size_t from, size_t len, double f, double rangeCents)
{
    return kelm_test::peakNear(x, from, len, f, rangeCents, kRate);
}

std::vector<double> envelopeDb(const std::vector<float>& x, double f, size_t window)
{
    return kelm_test::envelopeDb(x, f, window, kRate);
}

using kelm_test::slope;

} // namespace

// The bank of a note renders sum_i A_i e^(-d_i t) sin(2 pi f_i t + phi_i) of the
// table the strike built, scaled by the note's output gain, on the SSE and the
// AVX kernel, whether blocks are rendered live or computed ahead in the queue:
// both paths give the same samples.
TEST(NoteGenerator, HandBuiltTableRendersItsDampedSines)
{
    const std::vector<Line> lines = {{220.0f, 1.0f, 1.0f, 0.3f}, {441.3f, 2.0f, 0.5f, -1.0f},
        {1234.5f, 4.0f, 0.3f, 2.0f}, {5000.0f, 9.0f, 0.2f, 0.7f}, {11999.0f, 20.0f, 0.1f, -2.5f}};
    HandKey key(lines);
    for (bool avx : {false, true}) {
        if (avx && !simdAvxEnabled()) continue;
        std::vector<float> live;
        for (uint32_t ahead : {0u, 3u}) {
            NoteGeneratorPool pool(1, 64);
            NoteGenerator& g = *pool.acquire();
            auto* sse = dynamic_cast<SGenImpl_SSE*>(g.bank.kernel.get());
            ASSERT_NE(sse, nullptr);
            sse->setUseAvx(avx);
            XorShift128 random;
            ASSERT_TRUE(strike(g, key.note, random, 0.6f));
            const PartialSet set = g.sharedSet();
            ASSERT_EQ(set.partialCount, lines.size());
            // The neutral strike keeps the table's shape: one common factor.
            const float factor = set.amplitudes[0] / lines[0].a;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_NEAR(set.amplitudes[i], factor * lines[i].a, 1e-6f);
                EXPECT_FLOAT_EQ(set.frequencies[i], lines[i].f);
            }
            const double gain = double(g.outputGain) * g.outputTrim;
            ASSERT_GT(gain, 0.0);
            const std::vector<float> y = renderNote(g, 64, 0.5f, ahead);
            ASSERT_EQ(y.size(), size_t(0.5f * kRate));
            if (ahead == 0)
                live = y;
            else
                EXPECT_EQ(y, live) << "blocks computed ahead differ from live ones";
            // Least-squares gain of the closed form, then the residual.
            const size_t from = size_t(0.05 * kRate);
            std::vector<double> want(y.size(), 0.0);
            double yw = 0.0, ww = 0.0;
            for (size_t n = from; n < y.size(); ++n) {
                const double t = double(n) / kRate;
                for (uint32_t i = 0; i < set.partialCount; ++i)
                    want[n] += set.amplitudes[i] * std::exp(-set.decays[i] * t) *
                        std::sin(2.0 * M_PI * set.frequencies[i] * t + set.phases[i]);
                yw += y[n] * want[n];
                ww += want[n] * want[n];
            }
            const double fitted = yw / ww;
            double worst = 0.0;
            for (size_t n = from; n < y.size(); ++n) worst = std::max(worst, std::fabs(y[n] - fitted * want[n]));
            // Residual measured: 2.5e-3 on a peak of about 1.5, the same on every
            // kernel and path; the bank alone meets 2e-5 (synth_generator_test).
            EXPECT_LT(worst, 3e-3) << (avx ? "avx" : "sse") << " ahead " << ahead;
            EXPECT_NEAR(fitted / gain, 1.0, 0.01) << (avx ? "avx" : "sse") << " ahead " << ahead;
            pool.release(&g);
        }
    }
}

// A model curve that is empty rather than unset (a stored instrument reads an
// unset curve back so) counts as absent: striking the key reports nothing.
TEST(NoteGenerator, EmptyModelCurveReadsAsAbsent)
{
    HandKey key({{220.0f, 1.0f, 1.0f, 0.0f}});
    key.shared.hammerShiftCurve.clear();
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    ScopedReportCapture capture;
    EXPECT_TRUE(strike(g, key.note, random, 0.7f));
    EXPECT_EQ(capture.count(), 0u);
    pool.release(&g);
}

// The rendered partials of C2, C4 and C6 of the concert-grand fixture lie close
// to the strike's partial table. The peak of a partial's unresolved unison lines
// is measured over two seconds; the bound is 3 cents (measured: up to 2.7).
TEST(NoteGenerator, FixturePartialsFollowTheModelTable)
{
    auto model = fixtureModel();
    ASSERT_TRUE(model);
    for (uint32_t midi : {36u, 60u, 84u}) {
        const NoteModel* m = keyOf(*model, midi);
        ASSERT_NE(m, nullptr);
        const Struck note = strikeKey(*m, 0.7f, 2.5f);
        const PartialSet& set = note.set;
        const std::vector<float>& y = note.y;
        ASSERT_GE(y.size(), size_t(2.4f * kRate));
        const size_t from = size_t(0.3 * kRate), len = size_t(2.0 * kRate);
        const uint32_t S = set.stringCount;
        for (uint32_t p = 0; p < 4; ++p) {
            double mean = 0.0;
            for (uint32_t s = 0; s < S; ++s) mean += set.frequencies[p * S + s] / S;
            const double peak = peakNear(y, from, len, mean, 4.0);
            double nearest = 1e9;
            for (uint32_t s = 0; s < S; ++s)
                nearest = std::min(nearest, std::fabs(1200.0 * std::log2(peak / set.frequencies[p * S + s])));
            EXPECT_LT(nearest, 3.0) << "MIDI " << midi << " partial " << p + 1;
        }
    }
}

// Coupled unison strings give a prompt sound and a slower aftersound: the
// fundamental's level falls fast, then slowly. A lone string decays at one rate.
TEST(NoteGenerator, TrichordShowsDoubleDecaySingleStringDoesNot)
{
    auto model = fixtureModel();
    ASSERT_TRUE(model);
    struct Case {
        uint32_t midi;
        bool knee;
    } cases[] = {{60, true}, {24, false}};
    for (const Case& c : cases) {
        const NoteModel* m = keyOf(*model, c.midi);
        ASSERT_NE(m, nullptr);
        const Struck note = strikeKey(*m, 0.7f, 10.0f);
        const PartialSet& set = note.set;
        const std::vector<float>& y = note.y;
        ASSERT_GE(y.size(), size_t(9.9f * kRate));
        double f1 = 0.0;
        for (uint32_t s = 0; s < set.stringCount; ++s) f1 += set.frequencies[s] / set.stringCount;
        const size_t window = size_t(0.25 * kRate);
        const std::vector<double> db = envelopeDb(y, f1, window);
        const double early = slope(db, 1, 5); // 0.25 .. 1.25 s
        const double late = slope(db, 16, 39); // 4 .. 9.75 s
        ASSERT_LT(early, 0.0);
        if (c.knee)
            EXPECT_GT(early / late, 2.0) << "early " << early << " late " << late << " dB per 0.25 s";
        else
            EXPECT_NEAR(early / late, 1.0, 0.25) << "early " << early << " late " << late;
    }
}

// A harder strike is brighter: the spectral centroid of C4's first half second
// grows with the velocity.
TEST(NoteGenerator, CentroidGrowsWithVelocity)
{
    auto model = fixtureModel();
    ASSERT_TRUE(model);
    const NoteModel* m = keyOf(*model, 60);
    ASSERT_NE(m, nullptr);
    double previous = 0.0, softest = 0.0;
    for (float v : {0.15f, 0.4f, 0.7f, 1.0f}) {
        const std::vector<float> y = strikeKey(*m, v, 0.25f).y;
        ASSERT_FALSE(y.empty());
        double num = 0.0, den = 0.0;
        for (double f = 100.0; f < 12000.0; f += 25.0) {
            const double a = magnitudeAt(y, 0, y.size(), f);
            num += f * a * a;
            den += a * a;
        }
        const double centroid = num / den;
        EXPECT_GT(centroid, previous) << "velocity " << v;
        if (softest == 0.0) softest = centroid;
        previous = centroid;
    }
    EXPECT_GT(previous, softest * 1.05);
}

// A block that runs out of control is reported through the deferred ring, not
// at once; both outputs and the blend are silence and the note is finished.
TEST(NoteGenerator, OutOfControlBlockIsSilencedFinishedAndReportedLater)
{
    HandKey key({{220.0f, 0.1f, 1.0f, 0.0f}});
    key.shared.partialGainNorm = 1e4f; // the bank's peak far above any sane string
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    ScopedReportCapture capture;
    ASSERT_TRUE(strike(g, key.note, random, 0.6f));
    Blocks io(64);
    bool rendered = false;
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int i = 0; i < 200 && !g.finished; ++i) rendered = g.render(io.s, io.k, io.b, false, 0);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_TRUE(rendered);
    EXPECT_TRUE(g.finished);
    EXPECT_EQ(g.guardTrips, 1u);
    for (const SamplesChunk* c : {&io.s, &io.k, &io.b})
        for (uint32_t n = 0; n < 64; ++n) ASSERT_EQ(c->channel(0)[n], 0.0f);
    EXPECT_FALSE(capture.has(kReportFatalError, "dkiI"));
    drainDeferredReports();
    EXPECT_TRUE(capture.has(kReportFatalError, "dkiI"));
    pool.release(&g);
}

// The pool sizes each note for 128-frame blocks, yet the render settings may ask
// for internal blocks of 256 (the default) and more: a full 2048-mode table with
// 1024-frame bank blocks starts and renders without exhausting the arena.
TEST(NoteGenerator, ArenaHoldsTheLongestBankBlock)
{
    std::vector<Line> lines;
    for (int i = 0; i < 2048; ++i) lines.push_back({50.0f + 9.0f * float(i), 1.0f, 0.01f, 0.0f});
    for (int32_t block : {256, 1024}) {
        HandKey key(lines, block);
        NoteGeneratorPool pool(1, 128);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        ScopedReportCapture capture;
        ASSERT_TRUE(strike(g, key.note, random, 0.6f));
        EXPECT_EQ(capture.count(), 0u);
        EXPECT_GT(g.bankModes(), 2000u);
        Blocks io{uint32_t(block)};
        EXPECT_TRUE(g.render(io.s, io.k, io.b, false, 0));
        drainDeferredReports();
        EXPECT_EQ(capture.count(), 0u) << "block " << block;
        pool.release(&g);
    }
}

// While a render-ahead worker holds a note's bank, a render that may defer
// returns at once with its outputs untouched; one that may not waits for the
// claim and then produces its block.
TEST(NoteGenerator, DeferringRenderLeavesAClaimedNoteAlone)
{
    HandKey key({{220.0f, 1.0f, 0.5f, 0.0f}});
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    ASSERT_TRUE(strike(g, key.note, random, 0.6f));
    Blocks io(64);
    std::fill(io.s.channel(0), io.s.channel(0) + 64, 7.0f);
    ASSERT_TRUE(g.queue.tryClaim());
    EXPECT_FALSE(g.render(io.s, io.k, io.b, true, 0));
    EXPECT_EQ(io.s.channel(0)[5], 7.0f);
    EXPECT_EQ(g.framesRendered, 0u);
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g.queue.release();
    });
    EXPECT_TRUE(g.render(io.s, io.k, io.b, false, 0));
    holder.join();
    EXPECT_EQ(g.framesRendered, 64u);
    EXPECT_NE(io.s.channel(0)[5], 7.0f);
    pool.release(&g);
}

// A key released while the hold-off runs and before minFrames were rendered ends
// the note at its next render; the half-pedal latch keeps it.
TEST(NoteGenerator, StrikeReleasedBeforeItSoundedEnds)
{
    HandKey key({{220.0f, 1.0f, 0.5f, 0.0f}});
    for (bool latched : {false, true}) {
        NoteGeneratorPool pool(1, 64);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        g.minFrames = 1000;
        ASSERT_TRUE(strike(g, key.note, random, 0.6f));
        g.halfPedalLatched = latched;
        g.damperUpdate = DamperUpdate{true, true, false, 0.0f, false};
        Blocks io(64);
        g.render(io.s, io.k, io.b, false, 0);
        EXPECT_EQ(g.finished, !latched);
        pool.release(&g);
    }
}

// Many random notes on a small pool with two render-ahead workers: nothing on
// the audio thread or the workers allocates or waits on a lock, no check trips,
// and every note started finishes and goes back to the pool.
TEST(NoteGeneratorStress, RandomNotesWithTwoPrecomputeWorkers)
{
    auto model = fixtureModel(12);
    ASSERT_TRUE(model);
    ScopedReportCapture capture;
    kelm_test::NoteHarness::Options options;
    options.block = 64;
    options.notes = 24;
    options.workers = 2;
    const uint32_t total = 10000;
    std::vector<float> out(options.block);
    rtguard::Counts counts;
    uint64_t blocks = 0;
    {
        kelm_test::NoteHarness harness(*model, options);
        XorShift128 dice;
        std::vector<std::pair<NoteGenerator*, uint32_t>> held; // note, blocks left
        held.reserve(options.notes);
        const rtguard::Counts before = rtguard::counts();
        {
            RealTimeThreadScope audio;
            uint32_t asked = 0;
            while (asked < total || harness.soundingCount() > 0) {
                for (int i = 0; i < 3 && asked < total; ++i) {
                    const uint32_t midi = 21 + dice.next() % 88;
                    const float v = 0.05f + 0.95f * float(dice.next() % 1000) / 1000.0f;
                    ++asked;
                    if (NoteGenerator* n = harness.noteOn(midi, v))
                        if (held.size() < held.capacity()) held.emplace_back(n, 1 + dice.next() % 8);
                }
                for (size_t i = 0; i < held.size();) {
                    if (--held[i].second == 0 || !harness.isSounding(held[i].first)) {
                        if (harness.isSounding(held[i].first)) harness.noteOff(held[i].first);
                        held[i] = held.back();
                        held.pop_back();
                    } else {
                        ++i;
                    }
                }
                harness.render(out.data());
                if (++blocks > 2000000) break;
            }
        }
        counts = rtguard::counts() - before;
        EXPECT_EQ(harness.soundingCount(), 0u);
        EXPECT_EQ(harness.started, harness.finished);
        EXPECT_GT(harness.started, total / 4);
        EXPECT_EQ(harness.guardTrips, 0u);
        EXPECT_GT(harness.precomputed.load(), 0u);
        EXPECT_EQ(harness.pool().bag.activeCount, 0u);
    }
    EXPECT_TRUE(counts.clean()) << counts;
    drainDeferredReports();
    EXPECT_EQ(capture.count(), 0u) << (capture.count() ? capture.reports()[0].tag + " " + capture.reports()[0].text : "");
}
