#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "processor/effects_chain.h"
#include "tests/support/RtGuard.h"

using Norvak::dsp::CompressorModule;
using Norvak::dsp::DelayModule;
using Norvak::dsp::EqualizerModule;
using Norvak::Processor::Piano::PianoEffectsProcessor;

namespace {

constexpr int kDelayBypass = 78, kCompBypass = 83, kCompMeter = 84, kEqBypass = 103, kWet = 104, kRoom = 105, kDuration = 106,
              kSize = 107, kDecay = 108, kReverbBypass = 109;

// A chain at a rate, reset, with the given stages bypassed (delay, reverb,
// equaliser, compressor), fed with blocks of noise.
struct ChainRig {
    PianoEffectsProcessor chain;
    int n = 64;
    std::vector<float> inL = std::vector<float>(4096), inR = inL, outL = inL, outR = inL; // sized once
    std::mt19937 random{7};

    ChainRig(float rate, bool delay, bool reverb, bool eq, bool comp)
    {
        chain.SetSampleRate(rate);
        chain.Reset();
        chain.SetParam(kDelayBypass, delay ? 0.0f : 1.0f);
        chain.SetParam(kReverbBypass, reverb ? 0.0f : 1.0f);
        chain.SetParam(kEqBypass, eq ? 0.0f : 1.0f);
        chain.SetParam(kCompBypass, comp ? 0.0f : 1.0f);
    }

    void fill()
    {
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (int i = 0; i < n; ++i) inL[i] = u(random), inR[i] = u(random);
    }
    void block(bool offline = false) { chain.Process(inL.data(), inR.data(), outL.data(), outR.data(), n, offline); }
    bool passedDry() const
    {
        for (int i = 0; i < n; ++i)
            if (outL[i] != inL[i] || outR[i] != inR[i]) return false;
        return true;
    }
    // Runs blocks until the reverb is fully faded in with no change pending;
    // false after a minute. Sleeps (outside any guarded span) while the worker
    // rebuilds.
    bool settle(rtguard::Counts* counts = nullptr)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            fill();
            if (counts) {
                const rtguard::Counts c = rtguard::measure([&] { block(); });
                counts->allocations += c.allocations, counts->frees += c.frees, counts->blockingWaits += c.blockingWaits;
            } else {
                block();
            }
            if (chain.crossFade() == 1.0f && !chain.rebuildPending()) return true;
            if (chain.crossFade() == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

} // namespace

// With every stage bypassed the chain copies its input, also in place.
TEST(PianoEffectsChain, AllBypassedIsIdentity)
{
    ChainRig rig(48000.0f, false, false, false, false);
    for (int n : {1, 64, 4096}) {
        rig.n = n;
        rig.fill();
        rig.block();
        EXPECT_TRUE(rig.passedDry()) << n;
        rig.outL = rig.inL, rig.outR = rig.inR;
        rig.chain.Process(rig.outL.data(), rig.outR.data(), rig.outL.data(), rig.outR.data(), n, false);
        EXPECT_TRUE(rig.passedDry()) << n;
    }
}

// The delay stage lifts its input by 1 + 0.69824 x "dry/wet": the chain equals a
// lone delay block fed with the lifted input.
TEST(PianoEffectsChain, DelayInputGain)
{
    for (float dryWet : {0.0f, 0.5f, 1.0f}) {
        ChainRig rig(48000.0f, true, false, false, false);
        rig.chain.SetParam(74, dryWet);
        rig.chain.SetParam(75, 0.2f); // time
        rig.chain.SetParam(76, 0.4f); // feedback
        rig.fill();
        rig.block(); // binds and pulls the chain's values into its delay

        DelayModule alone;
        alone.reset();
        for (std::size_t i = 0; i < DelayModule::kSlots; ++i) alone.params.set(i, rig.chain.delay().params[i]);
        std::vector<float> l(rig.n), r(rig.n), oL(rig.n), oR(rig.n);
        Norvak::dsp::EffectBlockInfo info;
        info.sampleRate = 48000.0f, info.numSamples = rig.n;
        const float lift = 1.0f + 0.69824f * dryWet;
        double worst = 0;
        for (int b = 0; b < 200; ++b) {
            if (b > 0) {
                rig.fill();
                rig.block();
            }
            for (int i = 0; i < rig.n; ++i) l[i] = rig.inL[i] * lift, r[i] = rig.inR[i] * lift;
            alone.process(l.data(), r.data(), oL.data(), oR.data(), info);
            for (int i = 0; i < rig.n; ++i)
                worst = std::max({worst, double(std::fabs(oL[i] - rig.outL[i])), double(std::fabs(oR[i] - rig.outR[i]))});
        }
        EXPECT_LT(worst, 1e-6) << dryWet;
    }
}

// Make-up gain from the table's corners and centre; the compressor's
// "output_gain" adds it to the 0 dB setting.
TEST(PianoEffectsChain, MakeUpTableCorners)
{
    struct Case {
        float threshold, ratio, makeUpDb, outputGain;
    };
    const Case cases[] = {{0.0f, 0.0f, 2.0f, 0.36111f}, {1.0f, 1.0f, 2.0f, 0.36111f}, {0.0f, 1.0f, 30.0f, 0.75f}, {1.0f, 0.0f, 1.2f, 0.35f},
        {0.5f, 0.5f, 8.3f, 0.44861f}};
    ChainRig rig(48000.0f, false, false, false, true);
    for (const Case& c : cases) {
        rig.chain.SetParam(79, c.threshold);
        rig.chain.SetParam(80, c.ratio);
        rig.block();
        EXPECT_FLOAT_EQ(rig.chain.makeUpDb(), c.makeUpDb) << c.threshold << " " << c.ratio;
        EXPECT_NEAR(rig.chain.compressor().params[CompressorModule::OutputGain], c.outputGain, 1e-5f);
        EXPECT_FLOAT_EQ(rig.chain.GetParam(79), c.threshold);
        EXPECT_FLOAT_EQ(rig.chain.GetParam(80), c.ratio);
    }
    rig.chain.SetParam(kCompBypass, 1.0f);
    EXPECT_EQ(rig.chain.GetParam(kCompMeter), 1.0f);
}

// While the compressor works, the gain-reduction meter follows, sample by
// sample, r = (|out L| + |out R|) / make-up / (|in L| + |in R|): it rises to r
// at once and falls towards it as h c + L d, c = 1 / (0.7383006 rate),
// d = e^-c. Silence reads as no reduction (1) at once.
TEST(PianoEffectsChain, GainReductionMeterFollowsItsLawWhileCompressing)
{
    const float rate = 48000.0f;
    ChainRig rig(rate, false, false, false, true);
    rig.chain.SetParam(79, 0.1f); // threshold low
    rig.chain.SetParam(80, 0.9f); // ratio high
    const double c = 1.0 / (0.7383006 * rate), d = std::exp(-c);
    double lowest = 1.0;
    for (int b = 0; b < 60; ++b) {
        double level = rig.chain.GetParam(kCompMeter);
        rig.fill();
        const float loud = b < 40 ? 1.8f : 0.05f; // loud, then quiet: the meter releases
        for (int i = 0; i < rig.n; ++i) rig.inL[i] *= loud, rig.inR[i] *= loud;
        rig.block();
        const double makeUp = std::pow(10.0, double(rig.chain.makeUpDb()) * 0.05);
        for (int i = 0; i < rig.n; ++i) {
            const double num = std::fabs(rig.outL[i]) + std::fabs(rig.outR[i]);
            const double den = std::fabs(rig.inL[i]) + std::fabs(rig.inR[i]);
            double h = (num == 0.0 || den == 0.0) ? 1.0 : num / makeUp / den;
            if (h <= level) h = h * c + level * d;
            level = std::clamp(h, 0.0, 1.0);
        }
        ASSERT_NEAR(rig.chain.GetParam(kCompMeter), level, 1e-4) << "block " << b;
        lowest = std::min(lowest, level);
    }
    EXPECT_LT(lowest, 0.5); // it did compress
    std::fill(rig.inL.begin(), rig.inL.end(), 0.0f);
    std::fill(rig.inR.begin(), rig.inR.end(), 0.0f);
    for (int b = 0; b < 200; ++b) rig.block(); // the compressor's own tail dies out
    EXPECT_EQ(rig.chain.GetParam(kCompMeter), 1.0f);
}

// An inactive band or shelf hands the equaliser the neutral 0.5 while the stored
// gain is kept and reported; switching it on applies the stored gain.
TEST(PianoEffectsChain, InactiveBandsAreNeutral)
{
    struct Case {
        int active, gain, slot;
    };
    const Case cases[] = {{85, 87, EqualizerModule::LsGain}, {88, 94, EqualizerModule::P1Gain}, {89, 95, EqualizerModule::P2Gain},
        {90, 96, EqualizerModule::P3Gain}, {100, 102, EqualizerModule::HsGain}};
    ChainRig rig(48000.0f, false, false, true, false);
    for (const Case& c : cases) {
        rig.chain.SetParam(c.active, 0.0f);
        rig.chain.SetParam(c.gain, 0.8f);
        rig.block();
        EXPECT_EQ(rig.chain.equalizer().params[c.slot], 0.5f) << c.gain;
        EXPECT_FLOAT_EQ(rig.chain.GetParam(c.gain), 0.8f);
        rig.chain.SetParam(c.active, 1.0f);
        rig.block();
        EXPECT_FLOAT_EQ(rig.chain.equalizer().params[c.slot], 0.8f) << c.gain;
        EXPECT_EQ(rig.chain.GetParam(c.active), 1.0f);
        rig.chain.SetParam(c.gain, 0.3f);
        rig.block();
        EXPECT_FLOAT_EQ(rig.chain.equalizer().params[c.slot], 0.3f) << c.gain;
        rig.chain.SetParam(c.active, 0.2f);
        rig.block();
        EXPECT_EQ(rig.chain.equalizer().params[c.slot], 0.5f) << c.gain;
        EXPECT_FLOAT_EQ(rig.chain.GetParam(c.gain), 0.3f);
    }
}

// Values the chain refuses or ignores.
TEST(PianoEffectsChain, RefusedValues)
{
    ChainRig rig(48000.0f, false, true, false, false);
    for (float room : {-1.0f, 14.0f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_FALSE(rig.chain.SetParam(kRoom, room)) << room;
    EXPECT_FALSE(rig.chain.SetParam(73, 0.5f));
    EXPECT_FALSE(rig.chain.SetParam(110, 0.5f));
    EXPECT_FALSE(rig.chain.SetParam(76, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(rig.chain.SetReverbRoom(0)); // the current room
    EXPECT_FALSE(rig.chain.rebuildPending());
    // Shaping outside its range is stored but leaves the reverb alone.
    for (auto [index, value] : {std::pair{kDuration, 1.5f}, {kSize, 0.3f}, {kSize, 2.5f}, {kDecay, -0.1f}}) {
        EXPECT_TRUE(rig.chain.SetParam(index, value));
        EXPECT_EQ(rig.chain.GetParam(index), value);
        EXPECT_FALSE(rig.chain.rebuildPending()) << index << " " << value;
    }
    EXPECT_EQ(rig.chain.reverb().duration.load(), 1.0f);
    EXPECT_EQ(rig.chain.reverb().roomSize.load(), 1.0f);
    EXPECT_EQ(rig.chain.reverb().decay.load(), 1.0f);
}

// A rate the reverb cannot take is refused without throwing; every block keeps
// the previous rate and the reverb its impulses.
TEST(PianoEffectsChain, RefusedRateKeepsThePreviousOne)
{
    ChainRig rig(48000.0f, false, true, false, false);
    const int length = rig.chain.reverb().impulse(7).length();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -44100.0f}) {
        EXPECT_FALSE(rig.chain.SetSampleRate(bad)) << bad;
        EXPECT_EQ(rig.chain.appliedSampleRate(), 48000.0f);
        EXPECT_EQ(rig.chain.reverb().sampleRate(), 48000.0f);
        EXPECT_EQ(rig.chain.reverb().impulse(7).length(), length);
    }
    EXPECT_TRUE(rig.chain.SetSampleRate(96000.0f));
    EXPECT_EQ(rig.chain.appliedSampleRate(), 96000.0f);
    EXPECT_GT(rig.chain.reverb().impulse(7).length(), length);
}

// A room change fades the reverb out, passes the dry signal while the worker
// rebuilds, then fades the new room in. The increment is 32 / (2 x 48000 x 0.2) =
// 1/600 per step and a blended block takes two steps: 300 blocks of 64 samples
// (0.4 s) each way.
TEST(PianoEffectsChain, RoomChangeFadesOutRebuildsAndFadesIn)
{
    ChainRig rig(48000.0f, false, true, false, false);
    rig.chain.SetParam(kWet, 1.0f);
    ASSERT_TRUE(rig.settle());
    const std::uint64_t rebuilds = rig.chain.rebuildCount();

    ASSERT_TRUE(rig.chain.SetParam(kRoom, 7.0f));
    EXPECT_TRUE(rig.chain.rebuildPending());
    EXPECT_EQ(rig.chain.GetParam(kRoom), 7.0f);
    int fadingOut = 0, dryBlocks = 0, fadingIn = 0, notDry = 0;
    float last = 1.0f;
    enum { Out,
        Rebuild,
        In } phase = Out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        rig.fill();
        rig.block();
        const float t = rig.chain.crossFade();
        if (phase == Out && t == 0.0f) phase = Rebuild;
        if (phase == Rebuild && t > 0.0f) phase = In;
        if (phase == Out) {
            EXPECT_LT(t, last);
            ++fadingOut;
        } else if (phase == Rebuild) {
            ++dryBlocks;
            notDry += !rig.passedDry();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            EXPECT_GT(t, last);
            ++fadingIn;
            if (t == 1.0f) break;
        }
        last = t;
    }
    EXPECT_NEAR(fadingOut, 300, 2);
    EXPECT_NEAR(fadingIn, 300, 2);
    EXPECT_GT(dryBlocks, 0);
    EXPECT_EQ(notDry, 0);
    EXPECT_EQ(rig.chain.rebuildCount(), rebuilds + 1);
    EXPECT_EQ(rig.chain.reverb().currentRoom(), 7);
    EXPECT_FALSE(rig.chain.SetReverbRoom(7));
}

// Offline, values set between blocks are heard at once: a chain whose room,
// reverb level, compressor threshold and equaliser shelf change renders, from the
// next block on, the samples of a chain that started on the new values (both
// silent until then), the reverb at full level throughout.
TEST(PianoEffectsChain, OfflineChangesSoundAsInAChainThatStartedOnThem)
{
    constexpr int kThreshold = 79, kHighShelfActive = 100, kHighShelfGain = 102;
    const std::pair<int, float> before[] = {{kRoom, 3.0f}, {kWet, 0.2f}, {kThreshold, 0.9f}, {kHighShelfActive, 0.0f}, {kHighShelfGain, 0.5f}};
    const std::pair<int, float> after[] = {{kRoom, 7.0f}, {kWet, 0.35f}, {kThreshold, 0.64f}, {kHighShelfActive, 1.0f}, {kHighShelfGain, 0.58f}};
    ChainRig changed(48000.0f, false, true, true, true), started(48000.0f, false, true, true, true);
    for (auto [index, value] : before) changed.chain.SetParam(index, value);
    for (auto [index, value] : after) started.chain.SetParam(index, value);
    // Silence until the reverb is in with its offline convolution.
    for (ChainRig* rig : {&changed, &started}) {
        for (int b = 0; b < 5000 && !(rig->chain.crossFade() == 1.0f && !rig->chain.rebuildPending() && !rig->chain.reverb().convolver().threaded()); ++b)
            rig->block(true);
        ASSERT_EQ(rig->chain.crossFade(), 1.0f);
        ASSERT_FALSE(rig->chain.reverb().convolver().threaded());
    }
    for (auto [index, value] : after) changed.chain.SetParam(index, value);
    float worst = 0.0f;
    int faded = 0;
    for (int b = 0; b < 100; ++b) {
        changed.fill();
        started.fill();
        changed.block(true);
        started.block(true);
        faded += changed.chain.crossFade() != 1.0f;
        for (int i = 0; i < changed.n; ++i)
            worst = std::max({worst, std::fabs(changed.outL[i] - started.outL[i]), std::fabs(changed.outR[i] - started.outR[i])});
    }
    EXPECT_EQ(faded, 0) << "blocks with the reverb faded";
    EXPECT_EQ(changed.chain.reverb().currentRoom(), 7);
    EXPECT_LT(worst, 1e-6f);
}

// Changes of room, duration, size, decay, the bypasses and the switch to offline
// rendering and back leave the real-time blocks free of allocation and waiting
// (offline blocks may rebuild the reverb themselves).
TEST(PianoEffectsChain, AudioPathIsRealTimeSafeAcrossChanges)
{
    ChainRig rig(48000.0f, true, true, true, true);
    rig.chain.SetParam(kWet, 0.7f);
    rtguard::Counts total;
    auto audio = [&](auto&& f) {
        const rtguard::Counts c = rtguard::measure(f);
        total.allocations += c.allocations, total.frees += c.frees, total.blockingWaits += c.blockingWaits;
    };
    ASSERT_TRUE(rig.settle(&total));
    const std::pair<int, float> changes[] = {{kRoom, 7.0f}, {kDuration, 0.5f}, {kSize, 1.5f}, {kDecay, 0.4f}, {kRoom, 3.0f},
        {kDelayBypass, 1.0f}, {kEqBypass, 1.0f}, {kCompBypass, 1.0f}, {kReverbBypass, 1.0f}, {kReverbBypass, 0.0f}, {kDelayBypass, 0.0f},
        {kEqBypass, 0.0f}, {kCompBypass, 0.0f}};
    for (auto [index, value] : changes) {
        audio([&] { rig.chain.SetParam(index, value); });
        ASSERT_TRUE(rig.settle(&total)) << index;
    }
    ASSERT_TRUE(rig.chain.reverb().convolver().threaded());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool offline : {true, false}) {
        const std::uint64_t switches = rig.chain.threadingSwitches();
        while (rig.chain.threadingSwitches() == switches) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            rig.fill();
            if (offline) {
                rig.block(true);
            } else {
                audio([&] { rig.block(false); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(rig.chain.reverb().convolver().threaded(), !offline);
    }
    ASSERT_TRUE(rig.settle(&total));
    EXPECT_TRUE(rig.chain.reverb().convolver().threaded());
    EXPECT_TRUE(total.clean()) << total;
}

namespace {

// A 100 Hz sine of amplitude 0.5 through the reverb alone (wet 1): blocks of
// `offline` or real-time rendering, real-time ones paced so that the reverb's tail
// thread is never late. Returns the largest step between neighbouring samples.
struct SineRig : ChainRig {
    double phase = 0;
    float last = 0;
    bool started = false;

    SineRig() : ChainRig(48000.0f, false, true, false, false) { chain.SetParam(kWet, 1.0f); }
    float run(bool offline)
    {
        for (int i = 0; i < n; ++i, phase += 2.0 * M_PI * 100.0 / 48000.0) inL[i] = inR[i] = float(0.5 * std::sin(phase));
        if (!offline) chain.reverb().convolver().waitForWorker();
        block(offline);
        float step = 0;
        for (int i = 0; i < n; ++i) {
            if (started) step = std::max(step, std::fabs(outL[i] - last));
            last = outL[i];
            started = true;
        }
        return step;
    }
};

} // namespace

// Real time, offline, real time again: each switch fades the reverb out, reloads
// its convolver and fades it back in, so the output never steps further than the
// steady signal does; no block passes the reverb over while it is at full level.
TEST(PianoEffectsChain, SwitchToOfflineAndBackFadesWithoutAStep)
{
    SineRig rig;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Real time until the reverb is in and steady.
    while (!(rig.chain.crossFade() == 1.0f && !rig.chain.rebuildPending())) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        rig.run(false);
        if (rig.chain.crossFade() == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int b = 0; b < 3000; ++b) rig.run(false); // the sine's reverberation builds up
    float own = 0;
    for (int b = 0; b < 1000; ++b) own = std::max(own, rig.run(false));
    ASSERT_GT(own, 0.0f);

    float worst = 0;
    for (bool offline : {true, false}) {
        const std::uint64_t switches = rig.chain.threadingSwitches();
        bool switched = false;
        while (!switched || rig.chain.crossFade() < 1.0f) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            worst = std::max(worst, rig.run(offline));
            switched = rig.chain.threadingSwitches() > switches;
            if (!offline && rig.chain.crossFade() == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(rig.chain.reverb().convolver().threaded(), !offline);
    }
    EXPECT_LE(worst, 1.5f * own) << "steady steps up to " << own;
}
