// The realism report's measurements, first on tones whose parameters are known
// exactly, then on our three pianos as the build makes them, played through the
// engine library's entry point: the hard targets every instrument must meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "realism-report/measure.h"
#include "realism-report/realism.h"

using namespace kelm::realism;

namespace {

constexpr double kRealismRate = 48000.0;

// A stiff string's partials f_n = n f0 sqrt(1 + B n^2) with amplitudes 1/n,
// every one decaying at `dbPerSecond`.
Signal stiffTone(double f0, double b, int partials, double dbPerSecond, double seconds)
{
    Signal x(std::size_t(seconds * kRealismRate));
    const double sigma = dbPerSecond / (20.0 * std::log10(M_E));
    for (int n = 1; n <= partials; ++n) {
        const double f = n * f0 * std::sqrt(1.0 + b * n * n);
        if (f > 16000.0) break;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / kRealismRate;
            x[i] += float(0.1 / n * std::exp(-sigma * t) * std::sin(2.0 * M_PI * f * t + 0.7 * n));
        }
    }
    return x;
}

} // namespace

// The fit finds f0 and B of stiff-string tones from the deep bass to the
// treble, and the level envelope gives the decay it was made with.
TEST(RealismMeasures, RecoversTheParametersOfKnownTones)
{
    struct Case {
        double f0, b;
        int partials;
        double dbPerSecond;
    };
    const Case cases[] = {
        {32.7, 8e-5, 20, 2.0}, // C1, a concert grand's bass
        {261.6, 3.5e-4, 10, 3.0}, // C4
        {2093.0, 7.6e-3, 5, 15.0}, // C7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f0);
        const Signal x = stiffTone(c.f0, c.b, c.partials, c.dbPerSecond, 2.0);
        const PartialFit fit = fitPartials(x, 0, std::size_t(kRealismRate), c.f0 * std::sqrt(1.0 + c.b), c.partials, kRealismRate);
        EXPECT_GE(fit.partials, 3);
        EXPECT_NEAR(cents(fit.f0, c.f0), 0.0, 0.05);
        EXPECT_NEAR(fit.b / c.b, 1.0, 0.02);
        const double first = c.f0 * std::sqrt(1.0 + c.b);
        EXPECT_NEAR(cents(peakNear(x, 0, std::size_t(kRealismRate), first, 30.0, kRealismRate), first), 0.0, 0.01);
        const std::vector<double> env = envelopeDb(x, 0, x.size(), first, std::size_t(0.1 * kRealismRate), kRealismRate);
        EXPECT_NEAR(slope(env, 0, env.size()) / 0.1, -c.dbPerSecond, 0.02 * c.dbPerSecond);
    }
}

// A unison's fundamental: a prompt component and two slow ones a fraction of
// a hertz either side, which beat against each other (at C4 for the whole
// window: a straight line through the level lands far from the slow decay,
// checked below). The fit gives
// each component's decay, offset and level back, in the bass-to-treble range
// of decays and beat rates our pianos make.
TEST(RealismMeasures, SplitsABeatingUnisonIntoItsComponents)
{
    struct Component {
        double decay, offset, amplitude; // 1/s, Hz, linear
    };
    struct Case {
        double f;
        Component c[3];
        double seconds;
        bool lineMisses; // a straight line through the level misses the slow decay
    };
    const Case cases[] = {
        {261.6, {{2.3, 0.0, 0.5}, {0.23, 0.045, 0.2}, {0.25, -0.05, 0.2}}, 9.9, true}, // C4, beat period 10 s
        {523.3, {{3.5, 0.01, 0.4}, {0.35, 0.18, 0.3}, {0.37, -0.17, 0.3}}, 9.9, false}, // C5, 2.9 s
        {2093.0, {{9.0, 0.0, 0.3}, {1.5, 0.6, 0.2}, {1.6, -0.5, 0.15}}, 4.9, false}, // C7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        Signal x(std::size_t(c.seconds * kRealismRate));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / kRealismRate;
            double v = 0.0;
            for (const Component& m : c.c)
                v += m.amplitude * std::exp(-m.decay * t) * std::cos(2.0 * M_PI * (c.f + m.offset) * t + 0.3);
            x[i] = float(v);
        }
        const std::vector<DecayMode> modes = fitDecayModes(x, 0, x.size(), c.f, std::size_t(0.1 * kRealismRate), 3, kRealismRate);
        ASSERT_EQ(modes.size(), 3u);
        for (const Component& m : c.c) {
            const DecayMode* found = nullptr;
            for (const DecayMode& d : modes)
                if (!found || std::fabs(d.offset - m.offset) < std::fabs(found->offset - m.offset)) found = &d;
            EXPECT_NEAR(found->offset, m.offset, 0.01);
            EXPECT_NEAR(found->decay / m.decay, 1.0, 0.01);
            EXPECT_NEAR(found->amplitude / m.amplitude, 1.0, 0.02);
        }
        if (!c.lineMisses) continue;
        const std::vector<double> env = envelopeDb(x, std::size_t(1.5 * kRealismRate), x.size(), c.f,
            std::size_t(0.1 * kRealismRate), kRealismRate);
        const double line = -slope(env, 0, env.size()) / 0.1 / (20.0 * std::log10(M_E));
        EXPECT_GT(std::fabs(line / c.c[1].decay - 1.0), 0.1);
    }
}

// Levels and spectra of plain sines: a full-scale sine's mean square is -3 dB,
// the centroid of two equal sines lies halfway between them, and the energy in
// a band holds a sine inside it and not one outside.
TEST(RealismMeasures, LevelsCentroidAndBandsOfSines)
{
    const std::size_t length = std::size_t(kRealismRate);
    Signal x(length), pair(length);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRealismRate;
        x[i] = float(std::sin(2.0 * M_PI * 440.0 * t));
        pair[i] = float(0.5 * std::sin(2.0 * M_PI * 500.0 * t) + 0.5 * std::sin(2.0 * M_PI * 1500.0 * t));
    }
    EXPECT_NEAR(peakLevelDb(x, 0, x.size(), kRealismRate), -3.01, 0.02);
    EXPECT_NEAR(spectralCentroid(pair, 0, pair.size(), kRealismRate), 1000.0, 5.0);
    const double inside = bandEnergyDb(x, 0, x.size(), {440.0}, 3.0, kRealismRate);
    const double outside = bandEnergyDb(x, 0, x.size(), {466.2}, 3.0, kRealismRate);
    EXPECT_GT(inside - outside, 60.0);
}

// Partial richness: a stiff tone whose n-th partial has amplitude 1/n^2 holds
// its first 7 partials within 35 dB of the fundamental and 3 within 20 dB, in
// the deep bass and the middle alike.
TEST(RealismMeasures, CountsThePartialsWithinARange)
{
    struct Case {
        double f0, b, rangeDb;
        int expected;
    };
    const Case cases[] = {{55.0, 1e-4, 35.0, 7}, {55.0, 1e-4, 20.0, 3}, {261.6, 3.5e-4, 35.0, 7},
        {261.6, 3.5e-4, 20.0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f0);
        Signal x(static_cast<std::size_t>(kRealismRate));
        for (int n = 1; n <= 30; ++n) {
            const double f = n * c.f0 * std::sqrt(1.0 + c.b * n * n);
            if (f > 16000.0) break;
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += float(1.0 / (n * n) * std::sin(2.0 * M_PI * f * double(i) / kRealismRate + 0.3 * n));
        }
        EXPECT_EQ(partialsWithin(x, 0, x.size() / 2, c.f0, c.rangeDb, kRealismRate), c.expected);
    }
}

// Beating: each of eight partials is two components a fraction of a hertz
// apart with amplitudes 1 and r, decaying together; the level swings
// 20 log10((1 + r) / (1 - r)) about its decay, whatever the decay.
TEST(RealismMeasures, BeatingSwingOfTwoComponentPartials)
{
    struct Case {
        double f0, r, beat, dbPerSecond;
    };
    const Case cases[] = {{220.0, 0.5, 1.2, 3.0}, {220.0, 0.2, 1.0, 6.0}, {880.0, 0.5, 1.4, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        Signal x(std::size_t(6.0 * kRealismRate));
        const double sigma = c.dbPerSecond / (20.0 * std::log10(M_E));
        for (int n = 1; n <= 8; ++n) {
            const double f = n * c.f0;
            if (f > 16000.0) break;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double t = double(i) / kRealismRate;
                x[i] += float(0.05 / n * std::exp(-sigma * t) *
                    (std::sin(2.0 * M_PI * f * t) + c.r * std::sin(2.0 * M_PI * (f + c.beat) * t + n)));
            }
        }
        EXPECT_NEAR(beatingSwingDb(x, std::size_t(kRealismRate), x.size(), c.f0, 0.0, 8, kRealismRate),
            20.0 * std::log10((1.0 + c.r) / (1.0 - c.r)), 0.6);
    }
}

// A noise burst over a note whose strings are damped at the same moment: the
// burst's level and band come back; the damped note alone gives nothing near
// it. The burst is 66 sines 20 Hz apart (two bins of the 100 ms window, where
// its Hann window's transform is zero), 200 Hz to 1.5 kHz, with scattered
// phases: its windowed mean power is 66 a^2/2, and 95 % of it lies below the
// 63rd sine, 1440 Hz.
TEST(RealismMeasures, FindsANoiseBurstOverADampedNote)
{
    const std::size_t at = std::size_t(0.5 * kRealismRate), len = std::size_t(0.1 * kRealismRate);
    Signal note(at + 2 * len), burst(note.size());
    const double f0 = 261.6, sigma = 450.0 / (20.0 * std::log10(M_E));
    for (int n = 1; n <= 12; ++n)
        for (std::size_t i = 0; i < note.size(); ++i) {
            const double t = double(i) / kRealismRate, after = std::max(0.0, t - double(at) / kRealismRate);
            note[i] += float(0.3 / n * std::exp(-sigma * after) * std::sin(2.0 * M_PI * n * f0 * t + n));
        }
    const double a = 1e-3;
    for (int k = 0; k < 66; ++k) {
        const double f = 200.0 + 20.0 * k, phase = 2.0 * M_PI * std::fmod(0.618034 * k * k, 1.0);
        for (std::size_t i = at; i < burst.size(); ++i)
            burst[i] += float(a * std::sin(2.0 * M_PI * f * double(i) / kRealismRate + phase));
    }
    Signal both(note.size());
    for (std::size_t i = 0; i < both.size(); ++i) both[i] = note[i] + burst[i];
    const double level = 10.0 * std::log10(66.0 * a * a / 2.0);
    const Burst alone = soundIn(burst, at, len, kRealismRate);
    EXPECT_NEAR(alone.levelDb, level, 0.2);
    EXPECT_NEAR(alone.top, 1440.0, 10.0);
    EXPECT_NEAR(alone.centroid, 850.0, 10.0);
    const Burst found = noiseBurst(both, at, len, f0, kRealismRate);
    EXPECT_NEAR(found.levelDb, level, 1.0);
    EXPECT_NEAR(found.top, 1440.0, 40.0);
    const Burst quiet = noiseBurst(note, at, len, f0, kRealismRate);
    EXPECT_TRUE(std::isnan(quiet.levelDb) || quiet.levelDb < level - 20.0) << quiet.levelDb;
}

// The rise of a sine whose amplitude ramps up linearly over T takes 0.89 T
// from 1 % to 90 %; a sine that starts at full level rises within a window.
// A sine's second difference has a crest factor of sqrt 2; one sample knocked
// out of place is a click in its window.
TEST(RealismMeasures, RiseTimesAndClicks)
{
    for (double ramp : {0.0, 0.004, 0.02, 0.04}) {
        SCOPED_TRACE(ramp);
        Signal x(std::size_t(0.3 * kRealismRate));
        const std::size_t start = std::size_t(0.05 * kRealismRate);
        for (std::size_t i = start; i < x.size(); ++i) {
            const double t = double(i - start) / kRealismRate;
            x[i] = float(std::min(1.0, ramp > 0.0 ? t / ramp : 1.0) * std::sin(2.0 * M_PI * 1000.0 * t));
        }
        EXPECT_NEAR(riseTime(x, 0, x.size(), kRealismRate), 0.89 * ramp, 0.0015);
    }
    Signal x(static_cast<std::size_t>(kRealismRate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / kRealismRate));
    const Clicks smooth = secondDifferenceCrest(x, 0, x.size(), 8.0, kRealismRate);
    EXPECT_NEAR(smooth.largest, std::sqrt(2.0), 0.05);
    EXPECT_EQ(smooth.over, 0);
    EXPECT_EQ(smooth.windows, 99); // the first and last samples have no second difference
    x[std::size_t(0.505 * kRealismRate)] += 0.1f;
    const Clicks click = secondDifferenceCrest(x, 0, x.size(), 8.0, kRealismRate);
    EXPECT_GT(click.largest, 8.0);
    EXPECT_EQ(click.over, 1);
}

#if defined(KALDERA_LIBRARY) && defined(NORVAK_BANKS_DIR)

// Each of our pianos, played through kal_callback, and the recorded grand
// (FluidSynth with Debian's General MIDI sound font; the test command's set-up
// installs both) on the same notes, measured by the same code. Every hard row
// must hold: the partials' stretch follows the published inharmonicity within
// 1.5x over the keyboard; at C4 the loudest blow is at least 1.5x brighter than
// a pianissimo one and 20-30 dB louder; after a staccato C3 with the sustain
// pedal down the open strings ring at least 10 dB above the same figure with
// the pedal up, 30 to 50 dB below the note's peak; every key from C1 to C8
// sounds within a cent of the instrument's stretched tuning, and its
// aftersound falls 60 dB in the time real pianos of its size take. Beside the
// recording, A0 to A5 at velocity 90: the first 200 ms are 0.7-1.4x as bright,
// 2 s after the strike at least 0.7x as many partials lie within 40 dB of the
// strongest, the partials' beating swings at most 1.3x as much (in the first
// two octaves, every third key from A0 to G#2, both within 0.6-1.6x), the onset
// rises to 90 % in 10-40 ms below C3 and 2-10 ms above, every key release is a
// burst 35-50 dB below the note kept below 3 kHz, the pedal's press and release
// peak 35-50 dB below a fortissimo note and stay below 2 kHz, no 10 ms window
// clicks where the recording has none, and none is sharper than the
// recording's sharpest. Every third key from A0 to C7 struck at velocity 110 is
// 0.8-1.25x as bright in its first 200 ms as the recording's.
TEST(RealismReport, OurPianosMeetTheHardTargets)
{
    const Recording recording = findRecording();
    ASSERT_FALSE(recording.synth.empty())
        << "FluidSynth or Debian's General MIDI sound font is missing: run scripts/setup.sh --reference";
    std::vector<float> recorded;
    std::string error;
    ASSERT_TRUE(renderRecorded(recording, 48000, recorded, error)) << error;
    for (const char* instrument : {"concert-grand", "medium-grand", "upright"}) {
        SCOPED_TRACE(instrument);
        ReportSetup s;
        s.engine = KALDERA_LIBRARY;
        s.banks = NORVAK_BANKS_DIR;
        s.keys = std::string(NORVAK_BANKS_DIR) + "/src";
        s.instrument = instrument;
        std::vector<Row> rows;
        ASSERT_TRUE(measureInstrument(s, rows, error, &recorded)) << error;
        std::map<std::string, int> checked;
        for (const Row& r : rows) {
            std::printf("[ %s ] %-17s %3d %9.4g %9.4g  [%g, %g] %s\n", instrument, r.metric.c_str(), r.note, r.value,
                r.recorded, r.low, r.high, r.pass() ? "" : "out");
            if (!r.hard) continue; // the soft rows are printed only
            ++checked[r.metric];
            EXPECT_TRUE(r.pass()) << r.metric << " at " << r.note << ": " << r.value << " " << r.unit;
        }
        EXPECT_EQ(checked["B"], 9);
        EXPECT_EQ(checked["f0"], 9);
        EXPECT_EQ(checked["T60"], 9);
        EXPECT_EQ(checked["sympathetic"] + checked["sympathetic-level"] + checked["centroid"] + checked["dynamics"], 4);
        EXPECT_EQ(checked["centroid-200ms"], 7);
        EXPECT_EQ(checked["richness-2s"], 13);
        EXPECT_EQ(checked["beating-swing"], 13);
        EXPECT_EQ(checked["brightness-110"], 26);
        EXPECT_EQ(checked["rise"], 7);
        EXPECT_EQ(checked["release-level"] + checked["release-top"], 14);
        EXPECT_EQ(checked["pedal-down-top"] + checked["pedal-up-top"], 2);
        EXPECT_EQ(checked["pedal-down-level"] + checked["pedal-up-level"], 2);
        EXPECT_EQ(checked["click-windows"] + checked["click-crest"], 2);
    }
}

#endif
