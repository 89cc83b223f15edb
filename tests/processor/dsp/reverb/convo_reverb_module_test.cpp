#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <vector>

#include "processor/dsp/reverb/builtin_rooms.h"
#include "processor/dsp/reverb/convo_reverb_module.h"
#include "tests/support/RtGuard.h"

using namespace Norvak::dsp;

namespace {

double sum(const float* x, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i) s += x[i];
    return s;
}

// A module bound to its own dry and wet values, set to a rate and ready.
struct ReverbRig {
    ConvoReverbModule module;
    float values[6] = {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f}; // dry, wet, impulse, duration, decay, room size
    std::vector<float> inL = std::vector<float>(4096), inR = inL, outL = inL, outR = inL; // sized once: run() must not allocate

    explicit ReverbRig(float rate, int room = 10)
    {
        for (int i = 0; i < 6; ++i) module.bindParameter(i, &values[i], i);
        module.requestedRoom = room;
        module.changeSampleRate(rate);
        module.ready = true;
    }

    // Runs `blocks` blocks of n samples of a steady input; returns the last output.
    void run(int blocks, int n = 64, int offline = 0, float input = 0.25f)
    {
        std::fill_n(inL.begin(), n, input), std::fill_n(inR.begin(), n, -input);
        EffectBlockInfo info;
        info.sampleRate = module.sampleRate(), info.numSamples = n, info.offline = offline;
        for (int b = 0; b < blocks; ++b) module.process(inL.data(), inR.data(), outL.data(), outR.data(), info);
    }
};

} // namespace

// How each room is prepared for the rate and the shaping values.
TEST(ConvoReverbModule, ImpulsePreparation)
{
    ConvoReverbModule m;
    m.changeSampleRate(44100.0f);
    for (int room = 0; room < 14; ++room) {
        const float* right = nullptr;
        const float* left = impulseSamples(room, &right);
        EXPECT_EQ(m.impulse(room).samples(0), left) << "borrowed, not copied";
        EXPECT_EQ(m.impulse(room).samples(1), right);
    }

    // 48 kHz: room 10 becomes 52245 samples, its low-frequency gain (sum) unchanged.
    m.changeSampleRate(48000.0f);
    const ImpulseResponse& r10 = m.impulse(10);
    EXPECT_EQ(r10.length(), 52245);
    EXPECT_NEAR(sum(r10.samples(0), r10.length()) / sum(impulseSamples(10, nullptr), 48000), 1.0, 1e-3);

    // Room size 2 doubles the length at the same gain; duration 0.5 halves it.
    m.roomSize = 2.0f;
    m.changeSampleRate(44100.0f);
    EXPECT_EQ(m.impulse(10).length(), 96000);
    EXPECT_NEAR(sum(m.impulse(10).samples(0), 96000) / sum(impulseSamples(10, nullptr), 48000), 1.0, 1e-3);
    m.roomSize = 1.0f;
    m.duration = 0.5f;
    m.changeSampleRate(44100.0f);
    EXPECT_EQ(m.impulse(10).length(), 24000);
    EXPECT_EQ(m.impulse(10).samples(0)[12345], impulseSamples(10, nullptr)[12345]);

    // Decay 0.5 multiplies sample k by exp(-2.5 k / rate).
    m.duration = 1.0f;
    m.decay = 0.5f;
    m.changeSampleRate(44100.0f);
    const float* built = impulseSamples(10, nullptr);
    for (int k : {100, 20000, 47000}) EXPECT_FLOAT_EQ(m.impulse(10).samples(0)[k], float(built[k] * std::exp(-2.5 * k / 44100.0)));
}

// Duration 0 (and rates above 1536000 Hz) empty the impulses: the wet path is then
// silent and the output is the dry signal alone, never dry plus input.
TEST(ConvoReverbModule, EmptyImpulseLeavesTheDrySignal)
{
    ReverbRig rig(44100.0f);
    rig.module.duration = 0.0f;
    rig.module.rebuildCurrentImpulse();
    EXPECT_EQ(rig.module.impulse(10).length(), 0);
    rig.run(700); // the gains have settled at 1
    EXPECT_FLOAT_EQ(rig.outL[63], 0.25f);
    EXPECT_FLOAT_EQ(rig.outR[63], -0.25f);
}

// A failed rate change keeps everything the module had.
TEST(ConvoReverbModule, FailedRateChangeKeepsThePreviousImpulses)
{
    ReverbRig rig(48000.0f);
    rig.run(200);
    const float* before = rig.module.impulse(10).samples(0);
    const float dry = rig.module.dryGain();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -48000.0f, 0.0f}) {
        EXPECT_THROW(rig.module.changeSampleRate(bad), std::invalid_argument);
        EXPECT_EQ(rig.module.impulse(10).samples(0), before);
        EXPECT_EQ(rig.module.impulse(10).length(), 52245);
        EXPECT_EQ(rig.module.sampleRate(), 48000.0f);
        EXPECT_EQ(rig.module.dryGain(), dry);
    }
}

// Gains: untouched output before ready, and a fresh ramp from 0 after each rate change.
TEST(ConvoReverbModule, ReadyAndGainRamps)
{
    ReverbRig rig(44100.0f);
    rig.module.ready = false;
    std::fill(rig.outL.begin(), rig.outL.end(), 7.0f);
    EffectBlockInfo info;
    info.numSamples = 64;
    const float in[64] = {};
    float outR[64];
    rig.module.process(in, in, rig.outL.data(), outR, info);
    EXPECT_EQ(rig.outL[0], 7.0f);

    rig.module.ready = true;
    rig.run(1000, 32);
    EXPECT_EQ(rig.module.dryGain(), 1.0f);
    rig.module.changeSampleRate(44100.0f);
    EXPECT_EQ(rig.module.dryGain(), 0.0f);
    EXPECT_EQ(rig.module.wetGain(), 0.0f);
    EXPECT_FLOAT_EQ(rig.module.gainStep(), 2.5f / 44100.0f * 32.0f);
}

// The audio thread only asks for the switch between real-time and offline
// rendering; the owner's worker makes it, reloading (and so clearing) the room.
TEST(ConvoReverbModule, OfflineSwitchIsMadeByTheWorker)
{
    ReverbRig rig(44100.0f, 7);
    ASSERT_TRUE(rig.module.convolver().threaded());
    const rtguard::Counts counts = rtguard::measure([&] { rig.run(4, 64, 1); });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_TRUE(rig.module.threadingSwitchPending());
    EXPECT_TRUE(rig.module.convolver().threadingAllowed());
    EXPECT_TRUE(rig.module.applyThreadingMode());
    EXPECT_FALSE(rig.module.convolver().threaded());
    EXPECT_FALSE(rig.module.threadingSwitchPending());
    rig.run(4, 64, 0);
    EXPECT_TRUE(rig.module.applyThreadingMode());
    EXPECT_TRUE(rig.module.convolver().threaded());
}

// The audio path stays free of allocation and waiting across changes of room,
// duration, size and decay, rate changes and offline switches made by the owner's
// threads between blocks.
TEST(ConvoReverbModule, AudioPathIsRealTimeSafeAcrossChanges)
{
    ReverbRig rig(48000.0f, 7);
    rtguard::Counts total;
    auto audio = [&](int blocks, int offline) {
        const rtguard::Counts c = rtguard::measure([&] { rig.run(blocks, 64, offline); });
        total.allocations += c.allocations, total.frees += c.frees, total.blockingWaits += c.blockingWaits;
    };
    audio(50, 0);
    rig.module.requestedRoom = 3;
    rig.module.switchRoom();
    audio(50, 0);
    rig.module.duration = 0.5f;
    rig.module.rebuildCurrentImpulse();
    audio(50, 0);
    rig.module.roomSize = 1.5f;
    rig.module.decay = 0.3f;
    rig.module.rebuildCurrentImpulse();
    audio(50, 0);
    audio(5, 1);
    rig.module.applyThreadingMode();
    audio(50, 1);
    rig.module.changeSampleRate(96000.0f);
    audio(5, 0);
    rig.module.applyThreadingMode();
    audio(50, 0);
    rig.values[1] = 0.0f; // wet down, as a bypass fade would
    audio(50, 0);
    EXPECT_TRUE(total.clean()) << total;
}

// The impulse conversion's filter, measured on a converted unit impulse: DC gain,
// passband ripple to 20 kHz, rejection above 22.05 kHz and where the impulse lands.
TEST(ConvoReverbModule, ResamplerFigures)
{
    constexpr int kLength = 4000, kAt = 2000;
    std::vector<float> spike(kLength, 0.0f);
    spike[kAt] = 1.0f;
    for (double rate : {48000.0, 88200.0, 96000.0, 192000.0}) {
        const int n = int(rate / 44100.0 * kLength + 0.5);
        std::vector<float> out(static_cast<std::size_t>(n));
        ASSERT_TRUE(ConvoReverbModule::convertImpulseChannel(spike.data(), kLength, out.data(), n, rate));
        // Response in units of the 44100-Hz input: the 44100/rate scaling keeps DC at 1.
        auto gainAt = [&](double f) {
            std::complex<double> h = 0;
            for (int i = 0; i < n; ++i) h += double(out[std::size_t(i)]) * std::polar(1.0, -2 * M_PI * f * i / rate);
            return std::abs(h);
        };
        const double dc = gainAt(0);
        double lo = 1e9, hi = 0, stop = 0, centre = 0, energy = 0;
        for (double f = 20; f <= 20000; f += 997) lo = std::min(lo, gainAt(f)), hi = std::max(hi, gainAt(f));
        for (double f = 22050 + 50; f < rate / 2; f += 331) stop = std::max(stop, gainAt(f));
        for (int i = 0; i < n; ++i) centre += i * double(out[std::size_t(i)]) * out[std::size_t(i)], energy += double(out[std::size_t(i)]) * out[std::size_t(i)];
        const double ripple = 20 * std::log10(hi / lo), rejection = -20 * std::log10(stop);
        const double offset = centre / energy - kAt * rate / 44100.0;
        std::printf("44100 -> %.0f: DC %.6f, ripple %.4f dB, rejection %.1f dB, centre offset %.3f samples\n", rate, dc, ripple, rejection, offset);
        EXPECT_NEAR(dc, 1.0, 1e-3);
        EXPECT_LT(ripple, 0.1);
        EXPECT_GT(rejection, 90.0);
        EXPECT_NEAR(offset, 0.0, 0.5);
    }
}

// A room converted as the module converts it gives, sample for sample, what the
// resampler gives when handed the whole room at once: longer and shorter targets
// than the converted room, up- and down-sampling.
TEST(ConvoReverbModule, ConversionMatchesTheResamplerInOneGo)
{
    const float* right = nullptr;
    const float* left = impulseSamples(3, &right);
    const int length = impulseLength(3);
    ASSERT_GT(length, 3 * 8192);
    struct Case {
        double rate, fraction;
    };
    for (const Case& c : {Case{48000.0, 1.0}, Case{96000.0, 0.6}, Case{32000.0, 1.2}}) {
        const int n = int(c.rate / 44100.0 * length * c.fraction + 0.5);
        std::vector<double> in(left, left + length), whole(static_cast<std::size_t>(n), 0.0);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
        std::size_t produced = 0;
        ASSERT_EQ(soxr_oneshot(44100.0, c.rate, 1, in.data(), in.size(), nullptr, whole.data(), whole.size(), &produced, &io, &quality, nullptr), nullptr);
        std::vector<float> expected(static_cast<std::size_t>(n), 0.0f), out(static_cast<std::size_t>(n), 1.0f);
        for (std::size_t i = 0; i < produced; ++i) expected[i] = static_cast<float>(whole[i] * (44100.0 / c.rate));
        ASSERT_TRUE(ConvoReverbModule::convertImpulseChannel(left, length, out.data(), n, c.rate));
        EXPECT_EQ(out, expected) << "at " << c.rate << " Hz, " << n << " samples";
    }
}
