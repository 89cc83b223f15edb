#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "report_counting.h"

using namespace kelm;
using cd = std::complex<double>;

namespace {

// Response of a designed section at normalized frequency v (1 = Nyquist).
cd sectionResponse(const EqualizerSection& s, double v)
{
    const cd z1 = std::polar(1.0, -M_PI * v);
    return double(s.g) * (1.0 + double(s.c0) * z1 + double(s.c1) * z1 * z1) /
        (1.0 + double(s.d1) * z1 + double(s.d2) * z1 * z1);
}

// The cookbook sections are bilinear transforms of analog prototypes prewarped at
// w0: at digital frequency v the prototype is read at S = j tan(pi v / 2) / tan(pi v0 / 2).
// Prototypes (Audio EQ Cookbook, Q form; A = 10^(dB/40)), times G = A^2 for the
// level-carrying types.
cd prototype(int type, double v, double v0, double q, double db)
{
    const double A = std::pow(10.0, db / 40.0);
    const cd s(0.0, std::tan(M_PI * v / 2) / std::tan(M_PI * v0 / 2));
    const double G = A * A;
    auto den = [&] { return s * s + s / q + 1.0; };
    switch (type) {
    case 0: return 1.0;
    case 1: return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
    case 2: return A * (s * s + std::sqrt(A) / q * s + A) / (A * s * s + std::sqrt(A) / q * s + 1.0);
    case 3: return A * (A * s * s + std::sqrt(A) / q * s + 1.0) / (s * s + std::sqrt(A) / q * s + A);
    case 4: return G / den();
    case 5: return G * s * s / den();
    case 6: return G * (s / q) / den();
    case 7: return G * (s * s + 1.0) / den();
    case 8: return G * (s * s - s / q + 1.0) / den();
    case 9: return G / (s + 1.0);
    case 10: return G * s / (s + 1.0);
    case 11: return G * (1.0 - s) / (1.0 + s);
    case 12: return prototype(4, v, v0, 0.5, db);
    case 13: return -prototype(5, v, v0, 0.5, db);
    case 14: return prototype(4, v, v0, M_SQRT1_2, db);
    case 15: return prototype(5, v, v0, M_SQRT1_2, db);
    }
    return 0.0;
}

} // namespace

TEST(ParametricEqualizer, EverySectionTypeMatchesItsAnalogPrototype)
{
    for (int type = 0; type <= 15; ++type) {
        for (double db : {-9.0, 0.0, 6.0}) {
            const double v0 = 0.25, q = 1.3;
            EqualizerSection s;
            ASSERT_TRUE(designEqualizerSection(type, float(v0), float(q), float(db), s));
            for (double v : {0.01, 0.1, 0.2, 0.25, 0.3, 0.5, 0.8, 0.97}) {
                const double got = std::abs(sectionResponse(s, v)), want = std::abs(prototype(type, v, v0, q, db));
                EXPECT_NEAR(got, want, 2e-5 + 1e-4 * want) << "type " << type << " dB " << db << " v " << v;
            }
            // Polarity: the real part near DC (or the Nyquist frequency for high-passes).
            const double probe = (type == 5 || type == 10 || type == 13 || type == 15) ? 0.99 : 0.001;
            if (type != 6 && type != 7) {
                EXPECT_GT(sectionResponse(s, probe).real() * prototype(type, probe, v0, q, db).real(), 0.0) << type;
            }
        }
    }
}

TEST(ParametricEqualizer, DesignEdgeCases)
{
    // First-order all-pass at the half band (p close to 0): still a unity-magnitude pass.
    EqualizerSection s;
    ASSERT_TRUE(designEqualizerSection(11, 0.5f, 1.0f, 0.0f, s));
    for (double v : {0.05, 0.5, 0.9}) EXPECT_NEAR(std::abs(sectionResponse(s, v)), 1.0, 1e-5) << v;
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/parametric_equalizer", [&] { designEqualizerSection(16, 0.5f, 1, 0, s); }),
        1u);
    // Flat lists: (frequency, gain, Q, type).
    const std::vector<float> flat = {1000, 3, 0.7f, 1, 200, 0, 1, 14};
    const auto list = ParametricEqualizer::BandList::fromFlat(flat);
    ASSERT_EQ(list.bands.size(), 2u);
    EXPECT_EQ(list.bands[1].type, 14);
    EXPECT_EQ(list.bands[0].gainDb, 3.0f);
    for (const std::vector<float>& bad : {std::vector<float>{1, 2, 3}, std::vector<float>{1, 2, 3, 2.5f},
             std::vector<float>{1, 2, 3, 16}, std::vector<float>{1, 2, 3, NAN}}) {
        size_t size = 99;
        EXPECT_EQ(dsptest::internalErrorsFrom("dsp/parametric_equalizer",
                      [&] { size = ParametricEqualizer::BandList::fromFlat(bad).bands.size(); }),
            1u);
        EXPECT_EQ(size, 0u);
    }
}

namespace {

ParametricEqualizer::BandList oneBand(int type, float f, float db, float q, float master = 1.0f)
{
    ParametricEqualizer::BandList l;
    l.masterGain = master;
    l.bands.push_back({type, f, db, q});
    return l;
}

// Steady-state gain of a sine at f through the equalizer (channel 0).
double sineGain(ParametricEqualizer& eq, double f, uint32_t channels = 1)
{
    SamplesChunk block(channels, 4096);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t n = 0; n < 4096; ++n) block.channel(c)[n] = float(std::sin(2 * M_PI * f / 48000.0 * n));
    eq.process(block);
    double peak = 0;
    for (uint32_t n = 2048; n < 4096; ++n) peak = std::max(peak, std::fabs(double(block.channel(0)[n])));
    return peak;
}

} // namespace

TEST(ParametricEqualizer, FiltersAndAppliesGains)
{
    // A peak of +12 dB at 1 kHz and a low-pass level of 6 dB, in cascade.
    ParametricEqualizer::BandList l;
    l.masterGain = 0.5f;
    l.bands = {{1, 1000.0f, 12.0f, 2.0f}, {4, 20000.0f, 6.0f, 0.70710677f}};
    ParametricEqualizer eq;
    ASSERT_TRUE(eq.setup({&l, 1}, 48000.0f, 1));
    EXPECT_NEAR(sineGain(eq, 1000.0), 0.5 * std::pow(10.0, 12.0 / 20) * std::pow(10.0, 6.0 / 20), 0.005);
    // No band: untouched, master gain not applied.
    ParametricEqualizer none;
    ParametricEqualizer::BandList empty;
    empty.masterGain = 3.0f;
    ASSERT_TRUE(none.setup({&empty, 1}, 48000.0f, 1));
    EXPECT_NEAR(sineGain(none, 1000.0), 1.0, 1e-3);
    // Frequencies above the limit (or NaN) are held at 0.49975 fs.
    ParametricEqualizer high;
    const auto nanBand = oneBand(1, NAN, 6.0f, 1.0f);
    ASSERT_TRUE(high.setup({&nanBand, 1}, 48000.0f, 1));
    EXPECT_FLOAT_EQ(high.channels[0].bands[0].frequency.value, float(0.49975012493753124 * 48000.0));
    // Frames must come in groups of 8; the channel count must match.
    SamplesChunk twelve(1, 12), two(2, 16);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/parametric_equalizer", [&] { eq.process(twelve); }), 1u);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/parametric_equalizer", [&] { eq.process(two); }), 1u);
    // Tiny states are cleared at the next call.
    eq.channels[0].states.assign(eq.channels[0].states.size(), 1e-22f);
    SamplesChunk zeros(1, 8);
    eq.process(zeros);
    EXPECT_EQ(zeros.channel(0)[0], 0.0f);
}

TEST(ParametricEqualizer, SmoothTakeOverGlidesInSampleRateOver560Steps)
{
    const auto flat = oneBand(1, 1000.0f, 0.0f, 1.0f);
    const auto boosted = oneBand(1, 1000.0f, 12.0f, 1.0f);
    for (bool smooth : {true, false}) {
        ParametricEqualizer old, eq;
        ASSERT_TRUE(old.setup({&flat, 1}, 44100.0f, 1));
        SamplesChunk block(1, 8);
        old.process(block);
        ASSERT_TRUE(eq.setup({&boosted, 1}, 44100.0f, 1));
        eq.takeStateFrom(old, smooth);
        int redesigns = 0;
        while (eq.channels[0].dirty && redesigns < 1000) {
            eq.process(block);
            ++redesigns;
        }
        EXPECT_EQ(redesigns, smooth ? 78 : 1);
        EXPECT_FLOAT_EQ(eq.channels[0].bands[0].gainDb.value, 12.0f);
        EXPECT_NEAR(eq.channels[0].bands[0].sectionGain, 1.0, 0.5); // peaking: b0/a0 near 1
    }
    // Another band type: nothing taken over, the new equalizer starts from zero states.
    ParametricEqualizer old, eq;
    ASSERT_TRUE(old.setup({&flat, 1}, 44100.0f, 1));
    old.channels[0].states.assign(old.channels[0].states.size(), 0.5f);
    const auto shelf = oneBand(2, 1000.0f, 12.0f, 1.0f);
    ASSERT_TRUE(eq.setup({&shelf, 1}, 44100.0f, 1));
    eq.takeStateFrom(old, true);
    EXPECT_EQ(eq.channels[0].states[0], 0.0f);
    EXPECT_EQ(eq.channels[0].bands[0].gainDb.remaining, 0u);
}

TEST(ParametricEqualizer, UndesignableBandPassesAudioUnchanged)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Each bad band follows a good +12 dB peak at 1 kHz; alone it would turn the
    // whole channel into NaN.
    const ParametricEqualizer::Band bad[] = {
        {1, 1000.0f, 6.0f, 0.0f},
        {1, 1000.0f, 6.0f, -1.0f},
        {2, 1000.0f, 6.0f, NAN},
        {6, 1000.0f, 6.0f, inf},
        {1, 1000.0f, NAN, 1.0f},
        {3, 1000.0f, -inf, 1.0f},
        {2, -inf, 6.0f, 1.0f},
        {4, 1000.0f, 2000.0f, 0.7f}, // the level overflows
        {1, 1000.0f, -2000.0f, 1.0f},
    };
    const double boost = std::pow(10.0, 12.0 / 20);
    for (const ParametricEqualizer::Band& b : bad) {
        SCOPED_TRACE(testing::Message() << "type " << b.type << " f " << b.frequency << " dB " << b.gainDb << " Q " << b.q);
        EqualizerSection s;
        bool designed = true;
        EXPECT_EQ(dsptest::internalErrorsFrom("dsp/parametric_equalizer",
                      [&] { designed = designEqualizerSection(b.type, 2 * b.frequency / 48000, b.q, b.gainDb, s); }),
            1u);
        EXPECT_FALSE(designed);
        EXPECT_NEAR(std::abs(sectionResponse(s, 0.3)), 1.0, 1e-6);

        ParametricEqualizer::BandList l;
        l.bands = {{1, 1000.0f, 12.0f, 2.0f}, b};
        ParametricEqualizer eq;
        double gain = 0;
        const auto counts = dsptest::reportsOf("dsp/parametric_equalizer", [&] {
            ASSERT_TRUE(eq.setup({&l, 1}, 48000.0f, 2));
            gain = sineGain(eq, 1000.0, 2);
        });
        EXPECT_EQ(counts.warnings, 1u); // both channels share the list
        EXPECT_EQ(counts.internalErrors, 0u);
        EXPECT_NEAR(gain, boost, 0.01);
        EXPECT_EQ(dsptest::reportsOf("dsp/parametric_equalizer", [&] { eq.setBands(1, l); }).warnings, 1u);
    }
    // A master gain that is not a number is taken as 1.
    ParametricEqualizer eq;
    const auto nanMaster = oneBand(1, 1000.0f, 12.0f, 2.0f, NAN);
    EXPECT_EQ(dsptest::reportsOf("dsp/parametric_equalizer", [&] { eq.setup({&nanMaster, 1}, 48000.0f, 1); }).warnings,
        1u);
    EXPECT_NEAR(sineGain(eq, 1000.0), boost, 0.01);
}

TEST(ParametricEqualizer, NonFiniteStateIsClearedAtTheNextBlock)
{
    const auto l = oneBand(1, 1000.0f, 12.0f, 2.0f);
    for (const float poison : {NAN, std::numeric_limits<float>::infinity()}) {
        ParametricEqualizer eq;
        ASSERT_TRUE(eq.setup({&l, 1}, 48000.0f, 1));
        SamplesChunk block(1, 64);
        block.channel(0)[5] = poison;
        ASSERT_TRUE(eq.process(block));
        EXPECT_FALSE(std::isfinite(block.channel(0)[63])); // this block is lost
        EXPECT_FALSE(eq.channels[0].stateWasReset);
        // The next blocks are filtered as by a fresh equalizer.
        EXPECT_NEAR(sineGain(eq, 1000.0), std::pow(10.0, 12.0 / 20), 0.01);
        EXPECT_TRUE(eq.channels[0].stateWasReset);
    }
}
