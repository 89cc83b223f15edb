// Our three pianos as the build makes them (tools/instruments, signed by
// kelm-bank with the build's key): each bank verifies with the engine's
// compiled-in key and loads, its instrument builds a model, and notes rendered
// through the note generator meet the tuning, inharmonicity, decay and
// brightness of the instrument's physical description (the `.keys` file the
// builder writes beside each description).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bas/error.h"
#include "eng/piano/model_piano.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/ustream_provider.h"
#include "tests/engine/eng/params/param_fixture.h"
#include "tests/support/NoteHarness.h"
#include "tests/support/PartialAnalysis.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

const char* const kInstruments[] = {"concert-grand", "medium-grand", "upright"};

struct KeyTarget {
    int strings = 0;
    double partial1 = 0.0, cents = 0.0, b = 0.0, lateT60 = 0.0; // Hz of the first partial, its stretch
};

std::map<int, KeyTarget> readTargets(const std::string& name)
{
    std::map<int, KeyTarget> out;
    std::ifstream in(std::string(NORVAK_BANKS_DIR) + "/src/" + name + ".keys");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        int midi = 0;
        KeyTarget t;
        s >> midi >> t.strings >> t.partial1 >> t.cents >> t.b >> t.lateT60;
        out[midi] = t;
    }
    return out;
}

// One instrument: its bank loaded through the engine's collection, the targets
// and the model built with neutral user values.
struct Instrument {
    BankCollection banks;
    std::vector<std::unique_ptr<Preset>> presets;
    BankHeader header;
    BankLoadError error;
    const BankInstrument* data = nullptr;
    std::shared_ptr<InstrumentData> copy;
    std::map<int, KeyTarget> keys;
    ModelPiano model;
    bool built = false;
    size_t reports = 0; // while loading and building
};

RParam neutralParam(const std::shared_ptr<InstrumentData>& inst)
{
    RParam p = kelm_test::makeParam(inst);
    AllUserParams& u = p.user;
    u.condition = 0.0f;
    u.character = 1.0f;
    u.octaveStretching = 1.0f;
    u.unison = 1.0f;
    u.unisonBalance = 0.0f;
    u.lastDamper = -1.0f; // the instrument's damper range
    u.dampingDuration = 1.0f;
    u.impedance = 1.0f;
    u.cutoffFreq = 1.0f;
    u.qFactor = 1.0f;
    u.equalizerOn = 0;
    u.directSound = 0.0f;
    u.userImpulseFile.clear();
    u.hammer.hardnessPiano = u.hammer.hardnessMezzo = u.hammer.hardnessForte = 1.0f;
    u.stringLength = 10.0f * std::pow(0.183f, 1.0f / 0.85f); // the register term of B is 1
    for (InterpolatedData* c : {&u.stringLengthFine, &u.unisonFine, &u.impedanceFine, &u.cutoffFreqFine,
             &u.qFactorFine, &u.characterFine, &u.dampingDurationFine, &u.hammer.hardnessPianoFine, &u.hammer.hardnessMezzoFine,
             &u.hammer.hardnessForteFine})
        c->setConstant(1.0f);
    p.firstKey = 21;
    p.lastKey = 108;
    // The strings reach the outputs through the board's impulses, whose
    // cabinet the model builds for the sound's microphones.
    p.buildChannelMap();
    return p;
}

Instrument& instrument(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Instrument>> cache;
    std::unique_ptr<Instrument>& slot = cache[name];
    if (slot) return *slot;
    slot = std::make_unique<Instrument>();
    Instrument& i = *slot;
    ScopedReportCapture capture;
    const std::string path = std::string(NORVAK_BANKS_DIR) + "/" + name + ".svl";
    i.banks.loadBank(std::make_unique<UStreamProviderForFileData>(path), i.presets, i.header, i.error);
    const std::vector<const BankInstrument*> list = i.banks.instrumentList();
    if (list.size() == 1) i.data = list[0];
    i.keys = readTargets(name);
    if (i.data) {
        i.copy = std::make_shared<InstrumentData>(*i.data);
        const RParam param = neutralParam(i.copy);
        i.built = i.model.update(param);
    }
    i.reports = capture.count();
    return i;
}

// The rate the notes render at.
double rateOf(const ModelPiano& model)
{
    return model.notes.empty() ? 48000.0 : double(model.notes[0].internalRate.value());
}

// `seconds` of one note struck at `velocity` (0..1); its blocks are rendered
// under the real-time guard, whose counts go to `counts`. Nothing is reported.
std::vector<float> render(const ModelPiano& model, uint32_t midi, float velocity, double seconds,
    rtguard::Counts* counts = nullptr)
{
    kelm_test::NoteHarness harness(model, {});
    std::vector<float> y(size_t(seconds * rateOf(model)) / 64 * 64);
    ScopedReportCapture capture;
    if (!harness.noteOn(midi, velocity)) return {};
    const rtguard::Counts c = rtguard::measure([&] {
        for (size_t at = 0; at < y.size(); at += 64) harness.render(y.data() + at);
    });
    if (counts) *counts = c;
    EXPECT_EQ(capture.count(), 0u) << "MIDI " << midi;
    return y;
}

const NoteModel* keyOf(const ModelPiano& model, uint32_t midi)
{
    for (const NoteModel& n : model.notes)
        if (n.note == midi) return &n;
    return nullptr;
}

double CentsBetween(double a, double b) { return 1200.0 * std::log2(a / b); }

// Mean frequency and smallest decay of partial p over a key's strings.
struct Partial {
    double frequency = 0.0, slowestDecay = 1e30;
};
Partial partialOf(const NoteModel& m, uint32_t p)
{
    const PartialTable& t = m.fdp.table;
    Partial out;
    for (uint32_t s = 0; s < t.frequencies.rows; ++s) {
        out.frequency += t.frequencies.at(s, p) / t.frequencies.rows;
        out.slowestDecay = std::min(out.slowestDecay, double(t.decays.at(s, p)));
    }
    return out;
}

// The frequency a partial's modes are heard at over [from, to) s after the
// strike: their frequencies weighted by the RMS amplitude each has there. Where
// the bridge is reactive the in-phase mode lies cents below the others, so
// the heard pitch moves from it to them as it decays.
double heardFrequency(const NoteModel& m, uint32_t p, double from, double to)
{
    const PartialTable& t = m.fdp.table;
    double weighted = 0.0, total = 0.0;
    for (uint32_t s = 0; s < t.frequencies.rows; ++s) {
        const double a = t.amplitudes.at(s, p), d = t.decays.at(s, p);
        const double energy = a * a * (d > 0.0 ? (std::exp(-2.0 * d * from) - std::exp(-2.0 * d * to)) / (2.0 * d) : to - from);
        weighted += std::sqrt(energy) * t.frequencies.at(s, p);
        total += std::sqrt(energy);
    }
    return total > 0.0 ? weighted / total : partialOf(m, p).frequency;
}

class Instruments : public ::testing::TestWithParam<const char*> {};

// The bank verifies with the engine's key, holds one instrument and its
// preset, and the model builds from it without a report; the instrument
// carries the string counts and B of its physical description.
TEST_P(Instruments, BankVerifiesLoadsAndBuildsAModel)
{
    Instrument& i = instrument(GetParam());
    ASSERT_EQ(i.error.code, kBankLoaded) << i.error.text;
    EXPECT_EQ(i.reports, 0u);
    ASSERT_NE(i.data, nullptr);
    EXPECT_EQ(i.presets.size(), 1u);
    ASSERT_EQ(i.keys.size(), 88u);
    EXPECT_TRUE(i.built);
    ASSERT_EQ(i.model.notes.size(), 88u);
    for (const auto& [midi, t] : i.keys) {
        EXPECT_EQ(int(i.data->stringsPerKey[size_t(midi)]), t.strings) << midi;
        EXPECT_NEAR(i.model.inharmonicite.coefficients[size_t(midi)].value() / t.b, 1.0, 1e-2) << midi;
    }
    // The recorded pedal noises, not the synthesised damper noise; a head
    // that shadows the far ear.
    EXPECT_EQ(i.data->synthesizedDamperNoise, 0);
    EXPECT_EQ(i.data->damperNoiseEqualizer.size(), 8u);
    EXPECT_EQ(i.data->pedalNoiseDuration, 0.05f);
    EXPECT_EQ(i.data->head.levelScale, 1.0f);
    EXPECT_EQ(i.data->head.shelfScale, 7.5f);
    EXPECT_EQ(i.data->head.shelfFrequency, 1500.0f);
}

// The preset plays each key's knock (its attack layer) at the instrument's
// per-key level: the preset's hammer-noise factor times the key's table value
// lies inside the 0.1..10 a note takes as it is, so the knock rises from the
// bass to the top octave as the table does rather than resting on the note's
// floor on every key.
TEST_P(Instruments, PresetPlaysTheKnockCurve)
{
    Instrument& i = instrument(GetParam());
    ASSERT_TRUE(i.data != nullptr && i.presets.size() == 1u);
    RParam p = kelm_test::makeParam(i.copy);
    p.user = i.presets[0]->params;
    const std::vector<float>& table = i.data->hammerNoisePerKey;
    ASSERT_GE(table.size(), 108u);
    const float bass = p.hammerNoiseAt(21.0f);
    for (int midi = 21; midi <= 108; ++midi) {
        const float v = p.hammerNoiseAt(float(midi));
        EXPECT_TRUE(v >= 0.1f && v <= 10.0f) << midi << ": " << v;
        EXPECT_NEAR(v / bass, table[size_t(midi) - 1] / table[20], 1e-3f) << midi;
    }
    EXPECT_GT(p.hammerNoiseAt(108.0f), 5.0f * bass);
}

// The model tunes A4's first partial to 440 Hz (within 1 cent) and every key
// from A1 to C6 within 8 cents of the partial-matched target; outside, within
// 15 cents (the model matches one interval over the whole keyboard and has no
// treble stretch term). The rendered first partial lies within 1 cent of the
// model's partial.
TEST_P(Instruments, PitchFollowsTheStretchedTuning)
{
    Instrument& i = instrument(GetParam());
    ASSERT_TRUE(i.built);
    const double rate = rateOf(i.model);
    double worst[2] = {0.0, 0.0}; // A1..C6, outside
    for (const auto& [midi, t] : i.keys) {
        const double off = std::fabs(CentsBetween(keyOf(i.model, uint32_t(midi))->fundamental.value(), t.partial1));
        if (midi == 69) EXPECT_LT(off, 1.0) << GetParam();
        const bool middle = midi >= 33 && midi <= 84;
        EXPECT_LT(off, middle ? 8.0 : 15.0) << GetParam() << " MIDI " << midi;
        worst[middle ? 0 : 1] = std::max(worst[middle ? 0 : 1], off);
    }
    std::printf("[ tuning ] %s: model within %.1f cents of the target A1..C6, %.1f outside\n", GetParam(), worst[0],
        worst[1]);
    for (uint32_t midi : {33u, 45u, 60u, 69u, 84u, 96u}) {
        const NoteModel* m = keyOf(i.model, midi);
        const double tabled = heardFrequency(*m, 0, 0.2, 1.1);
        const std::vector<float> y = render(i.model, midi, 0.6f, 1.2);
        const double measured = kelm_test::peakNear(y, size_t(0.2 * rate), size_t(0.9 * rate), tabled, 8.0, rate);
        EXPECT_LT(std::fabs(CentsBetween(measured, tabled)), 1.0) << GetParam() << " MIDI " << midi;
        std::printf("[ pitch ] %s MIDI %u: model %+.2f cents from the target, rendered %+.2f from the model\n",
            GetParam(), midi, CentsBetween(m->fundamental.value(), i.keys.at(int(midi)).partial1), CentsBetween(measured, tabled));
    }
}

// B fitted to the rendered partials ((f_n / n)^2 against n^2, partials 2 and
// up) lies within 1.5x of the instrument's B.
TEST_P(Instruments, InharmonicityOfRenderedPartials)
{
    Instrument& i = instrument(GetParam());
    ASSERT_TRUE(i.built);
    const double rate = rateOf(i.model);
    for (uint32_t midi : {33u, 60u, 84u}) {
        const KeyTarget& t = i.keys.at(int(midi));
        const NoteModel* m = keyOf(i.model, midi);
        const std::vector<float> y = render(i.model, midi, 0.8f, 1.2);
        const int partials = midi < 48 ? 16 : (midi < 72 ? 8 : 4);
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int n = 2; n <= partials; ++n) {
            const double guess = partialOf(*m, uint32_t(n - 1)).frequency;
            const double fn = kelm_test::peakNear(y, size_t(0.1 * rate), size_t(1.0 * rate), guess, 15.0, rate);
            const double x = double(n) * n, v = (fn / n) * (fn / n);
            sx += x;
            sy += v;
            sxx += x * x;
            sxy += x * v;
        }
        const double k = partials - 1;
        const double slope = (k * sxy - sx * sy) / (k * sxx - sx * sx);
        const double b = slope / ((sy - slope * sx) / k);
        EXPECT_GT(b, t.b / 1.5) << GetParam() << " MIDI " << midi;
        EXPECT_LT(b, t.b * 1.5) << GetParam() << " MIDI " << midi;
        std::printf("[ B ] %s MIDI %u: fitted %.3g, authored %.3g\n", GetParam(), midi, b, t.b);
    }
}

// The slowest mode of the fundamental gives a late T60 inside the register's
// band (C2-B3 20-60 s, C4 15-40 s, C6 5-12 s, C7 2.5-6 s on the concert
// grand; the medium grand x0.8-0.9 and the upright x0.6-0.8 of those), and a
// rendered note allocates and locks nothing.
TEST_P(Instruments, LateDecayInsideTheRegisterBands)
{
    Instrument& i = instrument(GetParam());
    ASSERT_TRUE(i.built);
    const std::string name = GetParam();
    const double lo = name == "concert-grand" ? 1.0 : (name == "medium-grand" ? 0.8 : 0.6);
    const double hi = name == "concert-grand" ? 1.0 : (name == "medium-grand" ? 0.9 : 0.8);
    struct Band {
        uint32_t midi;
        double lo, hi;
    } bands[] = {{48, 20.0, 60.0}, {60, 15.0, 40.0}, {84, 5.0, 12.0}, {96, 2.5, 6.0}};
    for (const Band& band : bands) {
        const double t60 = 3.0 * std::log(10.0) / partialOf(*keyOf(i.model, band.midi), 0).slowestDecay;
        EXPECT_GT(t60, band.lo * lo) << name << " MIDI " << band.midi;
        EXPECT_LT(t60, band.hi * hi) << name << " MIDI " << band.midi;
        std::printf("[ T60 ] %s MIDI %u: %.1f s\n", name.c_str(), band.midi, t60);
    }
    rtguard::Counts counts;
    EXPECT_FALSE(render(i.model, 60, 0.6f, 1.0, &counts).empty());
    EXPECT_TRUE(counts.clean()) << counts;
}

// The spectral centroid (sum f |X| / sum |X| over 20 Hz..12 kHz, bins more
// than 60 dB below the peak left out) of C4's first 200 ms at velocity 127 is
// at least 1.5x that at velocity 16.
TEST_P(Instruments, HarderStrikeIsBrighter)
{
    Instrument& i = instrument(GetParam());
    ASSERT_TRUE(i.built);
    const double rate = rateOf(i.model);
    double centroid[2] = {0.0, 0.0};
    int at = 0;
    for (float v : {16.0f / 127.0f, 1.0f}) {
        const std::vector<float> y = render(i.model, 60, v, 0.2);
        std::vector<double> a;
        for (double f = 20.0; f < 12000.0; f += 10.0) a.push_back(kelm_test::magnitudeAt(y, 0, y.size(), f, rate));
        const double floor = *std::max_element(a.begin(), a.end()) * 1e-3; // -60 dB
        double num = 0.0, den = 0.0;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k] >= floor) {
                num += (20.0 + 10.0 * double(k)) * a[k];
                den += a[k];
            }
        centroid[at++] = num / den;
    }
    EXPECT_GE(centroid[1], 1.5 * centroid[0]) << GetParam();
    std::printf("[ centroid ] %s C4: %.0f Hz at 16, %.0f Hz at 127\n", GetParam(), centroid[0], centroid[1]);
}

INSTANTIATE_TEST_SUITE_P(Banks, Instruments, ::testing::ValuesIn(kInstruments),
    [](const ::testing::TestParamInfo<const char*>& p) {
        std::string n = p.param;
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

} // namespace
