// Tremolo, chorus, flanger, wah and phaser through the chain, against responses
// computed independently (scipy.signal, kept here as numbers) and against the
// timing the effects promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_rig.h"
#include "eng/effects/phaser_effect.h"
#include "eng/effects/wah_effect.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_header.h"
#include "tests/support/RtGuard.h"

using fxtest::impulse;
using fxtest::magnitudeDb;
using fxtest::Rig;
using Signal = std::vector<std::vector<float>>;

namespace {

Signal constant(uint32_t channels, size_t frames, float v = 1.0f)
{
    return Signal(channels, std::vector<float>(frames, v));
}

} // namespace

// ---- tremolo ------------------------------------------------------------------

TEST(Tremolo, SquareShapeSwitchesBetweenFullAndReducedGainThroughTheSmoother)
{
    // 32768 Hz and 8 Hz make every phase step exact.
    Rig rig(32768.0f);
    const float depth = 12.0f;
    rig.set(0, kelm::kEffectTremolo, {{1, 8.0f}, {2, depth}, {3, 0.0f}, {4, 0.0f}, {5, 0.0f}});
    rig.apply();
    const size_t n = 3 * 4096;
    const Signal y = rig.run(constant(2, n));
    const size_t warmUp = 256; // the silent block run() starts with
    // scipy.signal.butter(1, 700, fs=32768): b = [b0, b0], a = [1, a1].
    const double b0 = 0.06297957677, a1 = -0.8740408465;
    const double reduction = 1.0 - std::pow(10.0, -depth / 20.0);
    for (size_t c = 0; c < 2; ++c) {
        double state = 0.0, previous = 0.0;
        for (size_t i = 0; i < warmUp + n; ++i) {
            // The gain falls over the middle half of each cycle; the second channel
            // runs half a cycle later.
            const double phase = std::fmod(double(i) / 4096.0 + 0.5 * double(c), 1.0);
            const double g = phase > 0.25 && phase < 0.75 ? reduction : 0.0;
            state = b0 * g + b0 * previous - a1 * state;
            previous = g;
            if (i >= warmUp) {
                ASSERT_NEAR(y[c][i - warmUp], 1.0 - state, 1e-5) << c << " " << i;
            }
        }
    }
    // The two levels the gain moves between.
    EXPECT_NEAR(*std::max_element(y[0].begin(), y[0].end()), 1.0f, 1e-6f);
    EXPECT_NEAR(*std::min_element(y[0].begin(), y[0].end()), std::pow(10.0f, -depth / 20.0f), 1e-4f);
}

TEST(Tremolo, ChannelsArePhasedByChannelCountAndMonoJoinsThem)
{
    struct Case {
        int32_t outputMode;
        int micCount;
        float mono;
        size_t channels;
        size_t shift; // frames between neighbouring channels (period 4096)
    };
    const Case cases[] = {{1, 0, 0.0f, 2, 2048}, {3, 4, 0.0f, 4, 1024}, {1, 0, 1.0f, 2, 0}};
    for (const Case& k : cases) {
        Rig rig(32768.0f, k.outputMode);
        rig.param.user.microphones.assign(size_t(k.micCount), kelm::Microphone());
        for (auto& m : rig.param.user.microphones) m.on = 1;
        rig.param.buildChannelMap();
        rig.set(0, kelm::kEffectTremolo, {{1, 8.0f}, {2, 10.0f}, {3, k.mono}, {4, 1.0f}, {5, 0.0f}});
        rig.apply();
        const Signal y = rig.run(constant(uint32_t(k.channels), 4 * 4096));
        ASSERT_EQ(y.size(), k.channels);
        for (size_t c = 1; c < k.channels; ++c)
            for (size_t i = 4096; i < 2 * 4096; i += 7)
                // Channel c reads the waveform c shifts ahead of channel 0.
                ASSERT_NEAR(y[c][i], y[0][i + c * k.shift], 1e-4) << k.channels << " " << c << " " << i;
    }
}

TEST(Tremolo, TempoSyncOfAWholeNoteAt120BpmGivesTwoHertz)
{
    Rig rig(32768.0f);
    kelm::EffectSlot& s = rig.set(0, kelm::kEffectTremolo, {{1, 5.0f}, {2, 20.0f}, {3, 1.0f}, {4, 0.0f}, {5, 0.0f}});
    s.sync = 1;
    s.syncSpeed = 14;
    rig.renderContext.tempo = 120.0;
    rig.apply();
    const Signal y = rig.run(constant(2, 3 * 32768));
    // Gain drops (crossing half way down) after the rate has settled.
    std::vector<size_t> drops;
    for (size_t i = 16384; i < y[0].size(); ++i)
        if (y[0][i - 1] >= 0.55f && y[0][i] < 0.55f) drops.push_back(i);
    ASSERT_GE(drops.size(), 3u);
    for (size_t k = 1; k < drops.size(); ++k) EXPECT_NEAR(double(drops[k] - drops[k - 1]), 16384.0, 1.0);
}

// ---- chorus and flanger -------------------------------------------------------

TEST(Chorus, WithoutDepthTheFourTapsSitAtTheirDelays)
{
    Rig rig(50000.0f); // 20 ms = 1000 frames
    rig.set(0, kelm::kEffectChorus, {{1, 0.5f}, {2, 1.0f}, {3, 0.0f}, {4, 1.0f}});
    rig.apply();
    const Signal y = rig.run(impulse(2, 2048));
    const size_t taps[] = {670, 1000, 1310, 1520}; // 20 ms x {0.67, 1, 1.31, 1.52}
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_GT(y[c][0], 0.99f); // dry gain 1 (through the 50 Hz high-pass)
        for (size_t i = 1; i < y[c].size(); ++i) {
            const bool tap = std::find(std::begin(taps), std::end(taps), i) != std::end(taps);
            // Wet gain 0.7 shared by four voices.
            if (tap) {
                EXPECT_NEAR(y[c][i], 0.7f / 4.0f, 0.002f) << c << " " << i;
            } else {
                ASSERT_LT(std::fabs(y[c][i]), 0.01f) << c << " " << i;
            }
        }
    }
}

TEST(Flanger, StaticCombMatchesItsTransferFunction)
{
    Rig rig;
    // Delay 1 ms (48 frames), no sweep, feedback 0.5, mix 0.5.
    rig.set(0, kelm::kEffectFlanger, {{1, 0.5f}, {2, 1.0f}, {3, 0.0f}, {4, 1.0f}, {5, 1.0f}, {6, 0.5f}});
    rig.apply();
    const Signal y = rig.run(impulse(2, 48000));
    // scipy.signal.freqz of sqrt(1 - 0.45^2) (d + (w - g d) z^-48) / (1 - g z^-48),
    // d = w = sqrt(0.5), g = 0.5, times scipy.signal.butter(1, 50, 'high', fs=48000).
    const double freqs[] = {1000, 1500, 2500, 4000, 7000, 11000, 17000};
    const double expected[] = {5.53862, -13.54021, -13.53712, 5.54878, 5.54924, 5.54937, 5.54942};
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < std::size(freqs); ++k)
            EXPECT_NEAR(magnitudeDb(y[c], freqs[k], 48000.0), expected[k], 0.1) << c << " " << freqs[k];
}

TEST(Chorus, LongestFlangerDelayNeverReadsTheNewestFrame)
{
    // 20 ms at 51225 Hz is 1024.5 frames: the interpolated read takes frames 1024
    // and 1025 back, one past the power of two 1024.
    Rig rig(51225.0f);
    rig.set(0, kelm::kEffectFlanger, {{1, 1.0f}, {2, 0.01f}, {3, 0.0f}, {4, 0.0f}, {5, 20.0f}, {6, 0.0f}});
    rig.apply();
    const Signal y = rig.run(impulse(2, 4096));
    for (size_t i = 0; i < 1024; ++i) ASSERT_LT(std::fabs(y[0][i]), 1e-3f) << i;
    EXPECT_NEAR(y[0][1024], 0.5f, 0.01f);
    EXPECT_NEAR(y[0][1025], 0.5f, 0.01f);
}

// ---- wah ------------------------------------------------------------------------

TEST(Wah, StaticResponseIsTheLowPassPlusBandPassOfTheVoicing)
{
    Rig rig;
    rig.set(0, kelm::kEffectWah, {{1, 1.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}});
    rig.renderContext.pedals[0] = 0.5f; // 1400 Hz with the default voicing
    rig.apply();
    const Signal y = rig.run(impulse(2, 24000));
    // scipy.signal.freqz of 10^(-20/20) LP + 10^(8/20) (1 - AP) / 2: the
    // second-order Butterworth low-pass at 1400 + 210 Hz and the all-pass of
    // bandwidth 420 Hz at 1400 Hz.
    const double freqs[] = {100, 300, 700, 1000, 1400, 2000, 3000, 6000, 12000};
    const double expected[] = {-19.12664, -14.94715, -6.75038, -0.32666, 8.05802, -0.02990, -6.84071, -14.97034, -23.05344};
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < std::size(freqs); ++k)
            EXPECT_NEAR(magnitudeDb(y[c], freqs[k], 48000.0), expected[k], 0.1) << c << " " << freqs[k];
}

TEST(Wah, MixZeroPassesTheInputUnchanged)
{
    Rig rig;
    rig.set(0, kelm::kEffectWah, {{1, 0.0f}, {2, 2.0f}, {3, 0.8f}, {4, -15.0f}});
    rig.renderContext.pedals[0] = 0.7f;
    rig.apply();
    Signal x(2, std::vector<float>(4096));
    for (size_t i = 0; i < 4096; ++i) x[0][i] = x[1][i] = float(std::sin(0.05 * double(i))) * 0.5f;
    EXPECT_EQ(rig.run(x), x);
}

TEST(Wah, ExtremeSweepsAndVoicingsStayFinite)
{
    // Pedal, envelope and waveform add up to 3 at the lowest internal rate; a
    // voicing with no envelope range and negative times.
    struct Case {
        float rate;
        std::array<float, 8> voicing;
    };
    const Case cases[] = {
        {11025.0f, {8, 300, -20, 0.1f, 0.1f, 400, 9000, 12}},
        {48000.0f, {8, 300, -20, -0.1f, -1.0f, 400, 2400, 0}},
        {11025.0f, {8, 3000, -20, 0.0f, 0.0f, -500, 30000, -6}},
    };
    for (const Case& k : cases) {
        Rig rig(k.rate);
        rig.instrument.eightValues.values = k.voicing;
        rig.set(0, kelm::kEffectWah, {{1, 1.0f}, {2, 20.0f}, {3, 1.0f}, {4, -32.0f}});
        rig.renderContext.pedals[0] = 1.0f;
        rig.apply();
        kelm::ScopedReportCapture capture;
        const Signal y = rig.run(constant(2, 8192, 0.9f));
        rig.chain.reportFaults();
        EXPECT_TRUE(capture.reports().empty()) << k.rate << " " << capture.reports().front().text;
        for (const auto& ch : y)
            for (float v : ch) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f) << k.rate;
        const auto* wah = static_cast<const kelm::WahEffect*>(rig.effect(0));
        EXPECT_LE(wah->frequency(), 0.45f * k.rate * 1.0001f);
        EXPECT_GE(wah->frequency(), 20.0f * 0.9999f);
    }
}

TEST(Wah, EveryChannelHearsTheSameMixGlide)
{
    Rig rig;
    rig.set(0, kelm::kEffectWah, {{1, 1.0f}, {3, 0.0f}, {4, 0.0f}});
    rig.apply();
    Signal x = constant(2, 2048, 0.3f);
    rig.run(x);
    rig.slot(0).params[1] = 0.05f; // a 50 ms glide of the mix
    rig.apply();
    const Signal y = rig.run(constant(2, 2048, 0.3f));
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(y[0][i], y[1][i]) << i;
}

// ---- phaser ---------------------------------------------------------------------

// The cascade's own output y = 2 out - x at mix 1 (out = x / 2 + y / 2).
std::vector<float> phaserResponse(uint32_t stages, float feedback, size_t frames)
{
    Rig rig;
    rig.set(0, kelm::kEffectPhaser, {{1, 1.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}, {5, float(stages)}, {6, feedback}});
    rig.apply();
    const Signal out = rig.run(impulse(2, frames));
    std::vector<float> y(frames);
    for (size_t i = 0; i < frames; ++i) y[i] = 2.0f * out[0][i] - (i == 0 ? 1.0f : 0.0f);
    return y;
}

const double kPhaserFreqs[] = {20, 50, 100, 200, 500, 1000, 5000, 15000};

TEST(Phaser, WithoutFeedbackTheCascadeIsAnAllPass)
{
    for (uint32_t stages : {2u, 4u, 40u}) {
        const std::vector<float> y = phaserResponse(stages, 0.0f, 4 * 48000);
        for (double f : kPhaserFreqs)
            EXPECT_NEAR(std::pow(10.0, magnitudeDb(y, f, 48000.0) / 20.0), 1.0, 1e-4) << stages << " " << f;
    }
}

TEST(Phaser, StaticFeedbackMatchesTheClosedLoopResponse)
{
    // |A^N / (1 - 0.6 A^N)| in dB with A = (a + z^-1) / (1 + a z^-1) and
    // a = (t - 1) / (t + 1), t = tan(2 pi (480 / N) / 48000), evaluated with numpy
    // on the unit circle (for N = 2 and 4 also scipy.signal.freqz of the expanded
    // polynomials; at N = 40 those lose their precision).
    const std::pair<uint32_t, std::array<double, 8>> cases[] = {
        {2, {7.53014, 5.81902, 2.65598, -1.36587, -4.07561, -2.09254, 6.18186, 7.84550}},
        {4, {3.81162, -1.60353, -4.08212, 3.35263, -3.88611, -2.37380, 6.17641, 7.84553}},
        {40, {1.66687, -2.41850, 7.95817, -4.06545, -3.58384, -2.47255, 6.17461, 7.84554}},
    };
    for (const auto& [stages, expected] : cases) {
        const std::vector<float> y = phaserResponse(stages, 0.6f, 4 * 48000);
        for (size_t k = 0; k < std::size(kPhaserFreqs); ++k)
            EXPECT_NEAR(magnitudeDb(y, kPhaserFreqs[k], 48000.0), expected[k], 0.05) << stages << " " << kPhaserFreqs[k];
    }
}

TEST(Phaser, StageCountIsTruncatedAndClamped)
{
    const std::pair<float, uint32_t> cases[] = {{1.0f, 2u}, {4.9f, 4u}, {41.0f, 40u}, {-3.0f, 2u}};
    for (const auto& [value, stages] : cases) {
        Rig rig;
        rig.set(0, kelm::kEffectPhaser, {{1, 1.0f}, {5, value}});
        rig.apply();
        kelm::SamplesChunk block(2, 64);
        rig.render(block);
        const auto* d = static_cast<const kelm::PhaserEffect::Data*>(rig.effect(0)->data());
        EXPECT_EQ(d->stages, stages) << value;
    }
}

// ---- real time ------------------------------------------------------------------

TEST(EffectChainRealTime, EveryEffectRunsAndAdoptsNewSettingsWithoutAllocatingOrLocking)
{
    for (int32_t type : {0, 1, 2, 3, 4, 5, 11, 12, 13, 99}) {
        Rig rig;
        rig.set(0, type, {{1, 0.8f}, {2, 3.0f}, {3, 0.5f}, {4, -20.0f}, {5, 4.0f}, {6, 0.5f}});
        rig.set(1, kelm::kEffectChorus, {{1, 1.0f}, {2, 1.0f}, {3, 0.3f}});
        rig.slot(1).sync = 1;
        rig.slot(1).syncSpeed = 8;
        rig.renderContext.pedals = {0.3f, 0.6f, 0.9f};
        rig.apply();
        kelm::SamplesChunk block(2, 256);
        for (int round = 0; round < 6; ++round) {
            // New values (and after round 3 a new channel layout) reach the audio
            // side inside the measured blocks.
            rig.slot(0).params[2] = 1.0f + float(round);
            rig.slot(0).on = round != 2;
            if (round == 3) {
                rig.param.user.outputMode = 2;
                rig.param.buildChannelMap();
                block = kelm::SamplesChunk(1, 256);
            }
            if (round == 4) rig.chain.requestReset();
            rig.apply();
            for (uint32_t c = 0; c < block.channels; ++c)
                for (uint32_t f = 0; f < block.frames; ++f) block.channel(c)[f] = float(std::sin(0.01 * f + c));
            const rtguard::Counts counts = rtguard::measure([&] {
                for (int i = 0; i < 4; ++i) rig.render(block);
            });
            EXPECT_TRUE(counts.clean()) << "type " << type << " round " << round << ": " << counts;
        }
    }
}

// Every factory effect setting of the modulation effects, with the pedals moving
// and the tempo synced: bounded output, nothing allocated or locked.
TEST(EffectChainRealTime, FactoryEffectSettingsRunBoundedAndRealTimeSafe)
{
    const auto presets = kelm::buildFactorySubPresets();
    size_t tried = 0;
    for (const auto& preset : presets) {
        if (preset->partType != kelm::kPartEffectSlot) continue;
        const kelm::EffectSlot& slot = preset->params.effectSlots[0];
        if (slot.type < 1 || (slot.type > 4 && slot.type != kelm::kEffectPhaser)) continue;
        ++tried;
        Rig rig;
        rig.slot(0) = slot;
        rig.slot(0).on = 1;
        rig.slot(0).sync = 1; // the presets' own speed, or a whole note
        rig.apply();
        kelm::SamplesChunk block(2, 256);
        float peak = 0.0f;
        bool finite = true;
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int i = 0; i < 200; ++i) {
                rig.renderContext.pedals[0] = float(i % 50) / 49.0f;
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t f = 0; f < 256; ++f) block.channel(c)[f] = 0.5f * std::sin(0.03f * float(256 * i + f) + float(c));
                rig.render(block);
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t f = 0; f < 256; ++f) {
                        finite = finite && std::isfinite(block.channel(c)[f]);
                        peak = std::max(peak, std::fabs(block.channel(c)[f]));
                    }
            }
        });
        EXPECT_TRUE(counts.clean()) << preset->nameOf(0) << ": " << counts;
        EXPECT_TRUE(finite) << preset->nameOf(0);
        EXPECT_LT(peak, 4.0f) << preset->nameOf(0);
        EXPECT_GT(peak, 0.05f) << preset->nameOf(0);
    }
    EXPECT_EQ(tried, 19u);
}
