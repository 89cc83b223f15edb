#include "eng/piano/note_generator.h"

#include <atomic>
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

constexpr float kNoteGeneratorRate = 48000.0f;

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
        note.internalRate.set(kNoteGeneratorRate);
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
bool strike(NoteGenerator& g, const NoteModel& m, XorShift128& random, float velocity, bool locking = true,
    int kind = NoteGenerator::kStruck, float bendCents = 0.0f)
{
    g.request = NoteRequest{};
    g.request.model = &m;
    g.request.random = &random;
    g.request.velocity = velocity;
    g.request.pitchBendCents = bendCents;
    g.locking = locking;
    g.kind = kind;
    if (kind == NoteGenerator::kBowed) {
        g.request.bowValue = 0.8f;
        g.bowPressure = 0.5f;
    }
    g.prepareNote();
    return g.startNote();
}

struct Blocks {
    SamplesChunk s, k, b;
    explicit Blocks(uint32_t n) : s(1, n), k(1, n), b(1, n) {}
};

// Renders `seconds` of one note's string output at the note's internal rate
// (precomputing `ahead` blocks before every fourth render when ahead > 0).
std::vector<float> renderNote(NoteGenerator& g, uint32_t block, float seconds, uint32_t ahead = 0, float rate = kNoteGeneratorRate)
{
    Blocks io(block);
    std::vector<float> y;
    const size_t total = size_t(seconds * rate);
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

// One strike of a fixture key: the strike's table and `seconds` of its string
// output at the key's internal rate.
struct Struck {
    PartialSet set;
    std::vector<float> y;
    double rate = kNoteGeneratorRate;
};

Struck strikeKey(const NoteModel& m, float velocity, float seconds)
{
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    Struck out;
    if (!strike(g, m, random, velocity)) return out;
    out.set = g.sharedSet();
    out.rate = m.internalRate.value();
    out.y = renderNote(g, 64, seconds, 0, float(out.rate));
    pool.release(&g);
    return out;
}

using kelm_test::magnitudeAt;

// Hann-weighted least-squares fit of damped lines to x[from, from+len): the lines
// sit at the frequencies f (Hz, all raised by `cents`) with decays d (1/s), each
// with its own amplitude and phase.
struct LineFit {
    double residual = 0.0; // energy left after the fit
    std::vector<double> amplitudes; // of each line at the window's start
};

LineFit fitLines(const std::vector<float>& x, size_t from, size_t len, double rate, const std::vector<double>& f,
    const std::vector<double>& d, double cents)
{
    const size_t lines = f.size(), m = 2 * lines;
    std::vector<std::complex<double>> z(lines, 1.0), step(lines);
    for (size_t i = 0; i < lines; ++i)
        step[i] = std::exp(std::complex<double>(-d[i], 2.0 * M_PI * f[i] * std::exp2(cents / 1200.0)) / rate);
    std::vector<double> gram(m * m, 0.0), proj(m, 0.0), basis(m);
    double energy = 0.0;
    for (size_t n = 0; n < len; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(len));
        const double y = w * x[from + n];
        for (size_t i = 0; i < lines; ++i) {
            basis[2 * i] = w * z[i].real();
            basis[2 * i + 1] = w * z[i].imag();
            z[i] *= step[i];
        }
        energy += y * y;
        for (size_t a = 0; a < m; ++a) {
            proj[a] += basis[a] * y;
            for (size_t b = a; b < m; ++b) gram[a * m + b] += basis[a] * basis[b];
        }
    }
    for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < a; ++b) gram[a * m + b] = gram[b * m + a];
    // Cholesky solve of gram * c = proj; the residual is energy - proj . c.
    std::vector<double> l(m * m, 0.0), c(proj);
    for (size_t a = 0; a < m; ++a) {
        for (size_t b = 0; b <= a; ++b) {
            double v = gram[a * m + b];
            for (size_t k = 0; k < b; ++k) v -= l[a * m + k] * l[b * m + k];
            l[a * m + b] = a == b ? std::sqrt(std::max(v, 1e-300)) : v / l[b * m + b];
        }
    }
    for (size_t a = 0; a < m; ++a) {
        for (size_t k = 0; k < a; ++k) c[a] -= l[a * m + k] * c[k];
        c[a] /= l[a * m + a];
    }
    LineFit fit;
    fit.residual = energy;
    for (size_t a = 0; a < m; ++a) fit.residual -= c[a] * c[a];
    for (size_t a = m; a-- > 0;) {
        for (size_t k = a + 1; k < m; ++k) c[a] -= l[k * m + a] * c[k];
        c[a] /= l[a * m + a];
    }
    for (size_t i = 0; i < lines; ++i) fit.amplitudes.push_back(std::hypot(c[2 * i], c[2 * i + 1]));
    return fit;
}

double lineFitResidual(const std::vector<float>& x, size_t from, size_t len, double rate, const std::vector<double>& f,
    const std::vector<double>& d, double cents)
{
    return fitLines(x, from, len, rate, f, d, cents).residual;
}

// The common offset (cents) of the lines f that fits x best: the vertex of the
// residual's parabola, refined once around the first estimate.
double fittedOffsetCents(const std::vector<float>& x, size_t from, size_t len, double rate,
    const std::vector<double>& f, const std::vector<double>& d)
{
    double centre = 0.0;
    for (double span : {1.0, 0.1}) {
        const double lo = lineFitResidual(x, from, len, rate, f, d, centre - span);
        const double mid = lineFitResidual(x, from, len, rate, f, d, centre);
        const double hi = lineFitResidual(x, from, len, rate, f, d, centre + span);
        const double curve = lo - 2.0 * mid + hi;
        if (curve <= 0.0) return centre + (lo < hi ? -span : span);
        centre += 0.5 * span * (lo - hi) / curve;
    }
    return centre;
}

// Frequency (Hz) of a lone sinusoid in x[from, to): its zero crossings, regressed
// on their count, give the half period. Decay does not move the zeros.
double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    std::vector<double> t;
    for (size_t n = from; n + 1 < to; ++n)
        if ((x[n] > 0.0f) != (x[n + 1] > 0.0f)) t.push_back(double(n) + x[n] / (x[n] - x[n + 1]));
    if (t.size() < 3) return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double count = double(t.size());
    for (size_t k = 0; k < t.size(); ++k) {
        sx += double(k);
        sy += t[k];
        sxx += double(k) * double(k);
        sxy += double(k) * t[k];
    }
    return rate / (2.0 * (count * sxy - sx * sy) / (count * sxx - sx * sx));
}

double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t n = from; n < to; ++n) e += double(x[n]) * x[n];
    return std::sqrt(e / double(to - from));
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
            ASSERT_EQ(y.size(), size_t(0.5f * kNoteGeneratorRate));
            if (ahead == 0)
                live = y;
            else
                EXPECT_EQ(y, live) << "blocks computed ahead differ from live ones";
            // Least-squares gain of the closed form, then the residual.
            const size_t from = size_t(0.05 * kNoteGeneratorRate);
            std::vector<double> want(y.size(), 0.0);
            double yw = 0.0, ww = 0.0;
            for (size_t n = from; n < y.size(); ++n) {
                const double t = double(n) / kNoteGeneratorRate;
                for (uint32_t i = 0; i < set.partialCount; ++i)
                    want[n] += set.amplitudes[i] * std::exp(-set.decays[i] * t) *
                        std::sin(2.0 * M_PI * set.frequencies[i] * t + set.phases[i]);
                yw += y[n] * want[n];
                ww += want[n] * want[n];
            }
            const double fitted = yw / ww;
            double worst = 0.0;
            for (size_t n = from; n < y.size(); ++n) worst = std::max(worst, std::fabs(y[n] - fitted * want[n]));
            EXPECT_LT(worst, 1e-4) << (avx ? "avx" : "sse") << " ahead " << ahead;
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

// The rendered partials of C2, C4 and C6 of the concert-grand fixture lie at the
// strike's partial table. The unison lines of a partial (and any phantom line
// among them) are too close to resolve in two seconds, so they are fitted
// jointly: their common offset from the table is the measure.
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
        ASSERT_GE(y.size(), size_t(2.4 * note.rate));
        const size_t from = size_t(0.3 * note.rate), len = size_t(2.0 * note.rate);
        const uint32_t S = set.stringCount;
        for (uint32_t p = 0; p < 4; ++p) {
            double mean = 0.0;
            for (uint32_t s = 0; s < S; ++s) mean += set.frequencies[p * S + s] / S;
            std::vector<double> f, d;
            for (size_t i = 0; i < set.frequencies.size; ++i)
                if (std::fabs(1200.0 * std::log2(set.frequencies[i] / mean)) < 20.0) {
                    f.push_back(set.frequencies[i]);
                    d.push_back(set.decays[i]);
                }
            ASSERT_GE(f.size(), size_t(S));
            const double offset = fittedOffsetCents(y, from, len, note.rate, f, d);
            EXPECT_LT(std::fabs(offset), 0.5) << "MIDI " << midi << " partial " << p + 1 << ", " << f.size() << " lines";
        }
    }
}

// Coupled unison strings give a prompt sound and a slower aftersound: the
// fundamental's level falls fast, then slowly. A lone string decays at one rate.
// The fixture's unison lines beat slowly (C4: 0.13 Hz), so the level is not read
// from a spectral bin: the lines are fitted in each one-second window and their
// energies summed. Lines closer than the windows resolve count as one. C4's
// table (three equal lines decaying at 0.165, 0.081 and 0.008 per second)
// predicts an early slope 1.8 times the late one; a lone string gives 1.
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
        ASSERT_GE(y.size(), size_t(9.9 * note.rate));
        std::vector<double> f;
        for (uint32_t s = 0; s < set.stringCount; ++s) {
            const double line = set.frequencies[s];
            if (std::none_of(f.begin(), f.end(), [&](double g) { return std::fabs(g - line) < 0.05; }))
                f.push_back(line);
        }
        const std::vector<double> undamped(f.size(), 0.0);
        const size_t window = size_t(note.rate), hop = window / 4;
        std::vector<double> db;
        for (size_t from = 0; from + window <= size_t(9.9 * note.rate); from += hop) {
            double energy = 0.0;
            for (double a : fitLines(y, from, window, note.rate, f, undamped, 0.0).amplitudes) energy += a * a;
            db.push_back(10.0 * std::log10(energy + 1e-30));
        }
        const double early = slope(db, 1, 5); // windows from 0.25 .. 1.25 s
        const double late = slope(db, 16, 32); // 4 .. 8 s
        ASSERT_LT(early, 0.0);
        if (c.knee)
            EXPECT_GT(early / late, 1.4) << "early " << early << " late " << late << " dB per 0.25 s";
        else
            EXPECT_NEAR(early / late, 1.0, 0.25) << "early " << early << " late " << late;
    }
}

// A harder strike is brighter: the rms frequency (the square root of the power
// spectrum's second moment) of C4's first quarter second grows with the
// velocity. It comes from the signal and its differences, exactly, where a
// centroid read off a grid of frequencies depends on where the grid falls.
TEST(NoteGenerator, BrightnessGrowsWithVelocity)
{
    auto model = fixtureModel();
    ASSERT_TRUE(model);
    const NoteModel* m = keyOf(*model, 60);
    ASSERT_NE(m, nullptr);
    double previous = 0.0, softest = 0.0;
    for (float v : {0.15f, 0.4f, 0.7f, 1.0f}) {
        const Struck note = strikeKey(*m, v, 0.25f);
        const std::vector<float>& y = note.y;
        ASSERT_GT(y.size(), 1u);
        double power = 0.0, slopePower = 0.0;
        for (size_t n = 1; n < y.size(); ++n) {
            power += double(y[n]) * y[n];
            const double step = double(y[n]) - y[n - 1];
            slopePower += step * step;
        }
        // |1 - e^(-iw)|^2 = 4 sin^2(w/2): the differences weigh each frequency by it.
        const double rms = note.rate / M_PI * std::asin(0.5 * std::sqrt(slopePower / power));
        EXPECT_GT(rms, previous) << "velocity " << v;
        if (softest == 0.0) softest = rms;
        previous = rms;
    }
    EXPECT_GT(previous, softest * 1.05);
}

// A pitch bend moves every partial by its cents, whether it is there at the
// strike or arrives while the note sounds (after the smoother has settled).
TEST(NoteGenerator, PitchBendMovesThePartialsByItsCents)
{
    HandKey key({{220.0f, 0.5f, 1.0f, 0.3f}});
    struct Case {
        float atStrike, later;
    } cases[] = {{100.0f, 100.0f}, {0.0f, 100.0f}, {0.0f, -200.0f}, {-50.0f, 700.0f}};
    for (const Case& c : cases) {
        NoteGeneratorPool pool(1, 64);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        ASSERT_TRUE(strike(g, key.note, random, 0.6f, true, NoteGenerator::kStruck, c.atStrike));
        std::vector<float> y = renderNote(g, 64, 0.5f);
        const size_t half = y.size();
        EXPECT_NEAR(1200.0 * std::log2(zeroCrossingHz(y, size_t(0.1 * kNoteGeneratorRate), half, kNoteGeneratorRate) / 220.0), c.atStrike,
            0.05)
            << "at the strike " << c.atStrike;
        g.pitchBendCents = c.later;
        const std::vector<float> more = renderNote(g, 64, 1.0f);
        y.insert(y.end(), more.begin(), more.end());
        EXPECT_NEAR(1200.0 * std::log2(zeroCrossingHz(y, half + size_t(0.5 * kNoteGeneratorRate), y.size(), kNoteGeneratorRate) / 220.0),
            c.later, 0.05)
            << "bent from " << c.atStrike << " to " << c.later;
        pool.release(&g);
    }
}

// The excitation-table kind drives the bank with the key's excitation (here the
// unit impulse alone): it rings at its partials and dies away. The bowed kind
// keeps its string sounding at its pitch while the bow presses.
TEST(NoteGenerator, ExcitedAndBowedKindsSoundAtTheirPartials)
{
    HandKey key({{220.0f, 2.0f, 1.0f, 0.0f}, {660.0f, 3.0f, 0.3f, 0.0f}});
    for (int kind : {NoteGenerator::kExcited, NoteGenerator::kBowed}) {
        const bool bowed = kind == NoteGenerator::kBowed;
        NoteGeneratorPool pool(1, 64);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        ASSERT_TRUE(strike(g, key.note, random, bowed ? 1.0f : 0.6f, true, kind));
        std::vector<float> y(size_t(2.0f * kNoteGeneratorRate));
        Blocks io(64);
        size_t done = 0;
        const rtguard::Counts counts = rtguard::measure([&] {
            for (; done + 64 <= y.size() && !g.finished && g.render(io.s, io.k, io.b, false, 0); done += 64)
                std::copy(io.s.channel(0), io.s.channel(0) + 64, y.data() + done);
        });
        EXPECT_TRUE(counts.clean()) << counts;
        ASSERT_EQ(done, y.size()) << kind;
        for (float v : y) ASSERT_TRUE(std::isfinite(v)) << kind;
        const size_t a = size_t(0.2 * kNoteGeneratorRate), b = size_t(0.7 * kNoteGeneratorRate), c = size_t(1.5 * kNoteGeneratorRate), d = y.size();
        const double early = rmsOf(y, a, b), late = rmsOf(y, c, d);
        EXPECT_GT(early, 1e-4) << kind;
        if (bowed)
            EXPECT_GT(late, 0.5 * early) << "the bowed string sustains";
        else
            EXPECT_LT(late, 0.2 * early) << "the excited string dies away";
        // Pitched: both partials stand far above the spectrum between them.
        const double p1 = magnitudeAt(y, a, b - a, 220.0, kNoteGeneratorRate), p3 = magnitudeAt(y, a, b - a, 660.0, kNoteGeneratorRate);
        const double between = magnitudeAt(y, a, b - a, 440.0, kNoteGeneratorRate);
        EXPECT_GT(p1, 30.0 * between) << kind;
        EXPECT_GT(p3, 10.0 * between) << kind;
        pool.release(&g);
    }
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

// The notes of a pool share one mapping: each note's arena (filled to its last
// mode here), blocks computed ahead and echo line are its own, so notes played
// together, one of them rendered ahead, sound as a lone note does.
TEST(NoteGenerator, NotesOfOnePoolKeepToTheirOwnMemory)
{
    std::vector<Line> lines;
    for (int i = 0; i < 2048; ++i) lines.push_back({50.0f + 9.0f * float(i), 1.0f, 0.01f, 0.0f});
    HandKey key(lines, 1024);
    const uint32_t block = 1024;
    std::vector<float> alone;
    {
        NoteGeneratorPool pool(1, 128);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        ASSERT_TRUE(strike(g, key.note, random, 0.6f));
        alone = renderNote(g, block, 0.1f);
        pool.release(&g);
    }
    ASSERT_FALSE(alone.empty());

    NoteGeneratorPool pool(3, 128);
    std::vector<NoteGenerator*> notes;
    for (int i = 0; i < 3; ++i) {
        notes.push_back(pool.acquire());
        XorShift128 random;
        ASSERT_TRUE(strike(*notes.back(), key.note, random, 0.6f));
    }
    std::vector<std::vector<float>> played(3);
    Blocks io(block);
    while (played[0].size() < alone.size()) {
        notes[1]->precompute(block, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(notes[i]->render(io.s, io.k, io.b, false, 0));
            played[i].insert(played[i].end(), io.s.channel(0), io.s.channel(0) + block);
        }
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(played[i].size(), alone.size());
        for (size_t n = 0; n < alone.size(); ++n) ASSERT_EQ(played[i][n], alone[n]) << "note " << i << " frame " << n;
        pool.release(notes[i]);
    }
}

// After the block length changed, every block computed ahead at the old length
// is dropped (however many wait), and the render computes its block itself.
TEST(NoteGenerator, EveryBlockOfAnOlderLengthIsDropped)
{
    HandKey key({{220.0f, 1.0f, 0.5f, 0.0f}});
    NoteGeneratorPool pool(1, 64);
    NoteGenerator& g = *pool.acquire();
    XorShift128 random;
    ASSERT_TRUE(strike(g, key.note, random, 0.6f));
    Blocks io(64);
    ASSERT_TRUE(g.render(io.s, io.k, io.b, false, 0));
    for (const uint32_t stale : {1u, 2u, 3u}) {
        ASSERT_TRUE(g.queue.tryClaim());
        for (uint32_t k = 0; k < stale; ++k) {
            float* slot = g.queue.reserve(32);
            ASSERT_NE(slot, nullptr);
            std::fill(slot, slot + 32, 1e6f);
            g.queue.publish();
        }
        g.queue.release();
        ScopedReportCapture capture;
        ASSERT_TRUE(g.render(io.s, io.k, io.b, false, 0)) << stale;
        drainDeferredReports();
        EXPECT_EQ(capture.count(), 0u) << stale;
        EXPECT_EQ(g.queue.readyCount(), 0u) << stale;
        EXPECT_FALSE(g.finished) << stale;
        for (uint32_t i = 0; i < 64; ++i) ASSERT_LT(std::fabs(io.s.channel(0)[i]), 10.0f) << stale;
    }
    pool.release(&g);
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

// Bank blocks computed ahead are the blocks a render computes, also while the
// pitch bend and the damper change between renders: a worker only computes the
// block whose inputs the last render posted. Ahead: 0 never, 1 eager calls on
// this thread before every render, 2 a worker thread spinning on the note.
TEST(NoteGenerator, BlocksComputedAheadFollowChangingInputs)
{
    HandKey key({{220.0f, 1.0f, 0.5f, 0.0f}, {663.0f, 3.0f, 0.3f, 1.0f}, {1500.0f, 6.0f, 0.2f, -1.0f}});
    auto play = [&](int ahead, uint64_t& computedAhead) {
        NoteGeneratorPool pool(1, 64);
        NoteGenerator& g = *pool.acquire();
        XorShift128 random;
        EXPECT_TRUE(strike(g, key.note, random, 0.6f));
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> computed{0};
        std::thread worker;
        if (ahead == 2)
            worker = std::thread([&] {
                while (!stop.load(std::memory_order_acquire))
                    if (g.precompute(64, 1)) computed.fetch_add(1, std::memory_order_relaxed);
            });
        Blocks io(64);
        std::vector<float> y;
        for (int b = 0; b < 300 && !g.finished; ++b) {
            if (ahead == 1)
                for (int a = 0; a < 4; ++a) computed += g.precompute(64, 1) ? 1 : 0;
            if (ahead == 2) // let the worker catch up now and then
                while (b % 3 == 0 && !g.blockReady() && b > 0) std::this_thread::yield();
            if (b % 5 == 2) g.pitchBendCents = float((b * 37) % 200) - 100.0f;
            if (b == 150) g.damperUpdate = DamperUpdate{true, true, false, 0.0f, false}; // key up, damper down
            if (!g.render(io.s, io.k, io.b, false, 0)) break;
            y.insert(y.end(), io.s.channel(0), io.s.channel(0) + 64);
        }
        stop.store(true, std::memory_order_release);
        if (worker.joinable()) worker.join();
        computedAhead = computed.load();
        pool.release(&g);
        return y;
    };
    uint64_t none = 0;
    const std::vector<float> live = play(0, none);
    ASSERT_GT(live.size(), 200u * 64u); // sounding past the damper's fall
    for (int ahead : {1, 2}) {
        uint64_t computed = 0;
        EXPECT_EQ(play(ahead, computed), live) << "ahead " << ahead;
        EXPECT_GT(computed, 50u) << "ahead " << ahead;
    }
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
