// The amplifier's tone stack and the amplifier effect: the tone stack against
// scipy.signal.bilinear of its analogue response (numbers computed once and kept
// here), the saturator against its closed form, the cabinet's minimum-phase FIR
// against its linear-phase design, and the effect through the chain with the
// engine's shared convolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft_conv_fftw.h"
#include "effect_rig.h"
#include "eng/effects/combo_amp_effect.h"
#include "eng/effects/tone_stack.h"
#include "eng/presets/factory_presets.h"
#include "eng/presets/preset_header.h"
#include "eng/soundboard/mt_convolver.h"
#include "tests/support/RtGuard.h"

using kelm::ComboAmpEffect;
using kelm::ToneStack;

namespace {

// One row of the reference table: three knob positions and the third-order digital filter they
// must give at 48 kHz.
struct ToneCase {
    float bass, middle, treble;
    // Factors of z^0 to z^-3, scaled so that a[0] is 1. In the table a is the same for the three
    // treble settings of a bass and middle pair, so treble moves the numerator alone.
    double b[4], a[4];
};

// scipy.signal.bilinear(n, m, fs=48000) of the network's analogue polynomials,
// with the resistances taken from the knobs in single precision.
const ToneCase kToneCases[] = {
    {0.0f, 0.0f, 0.0f, {0.00932812565, -0.0166201961, 0.00715445429, 0.000137616207}, {1, -2.29379421, 1.70833513, -0.41424352}},
    {0.0f, 0.0f, 0.5f, {0.431465208, -1.10808088, 0.924106222, -0.247490548}, {1, -2.29379421, 1.70833513, -0.41424352}},
    {0.0f, 0.0f, 1.0f, {0.857866302, -2.21056643, 1.85032013, -0.497620006}, {1, -2.29379421, 1.70833513, -0.41424352}},
    {0.0f, 0.5f, 0.0f, {0.10332854, -0.237677218, 0.176504929, -0.0421562507}, {1, -2.2987804, 1.7162682, -0.417218618}},
    {0.0f, 0.5f, 0.5f, {0.485410927, -1.22557409, 1.00645125, -0.266288088}, {1, -2.2987804, 1.7162682, -0.417218618}},
    {0.0f, 0.5f, 1.0f, {0.871352732, -2.22344972, 1.84478087, -0.492683883}, {1, -2.2987804, 1.7162682, -0.417218618}},
    {0.0f, 1.0f, 0.0f, {0.181752608, -0.422103969, 0.31779317, -0.0774418092}, {1, -2.30294034, 1.72288671, -0.419700727}},
    {0.0f, 1.0f, 0.5f, {0.530417566, -1.32359808, 1.07515129, -0.28197078}, {1, -2.30294034, 1.72288671, -0.419700727}},
    {0.0f, 1.0f, 1.0f, {0.882604391, -2.23419819, 1.8401595, -0.488565701}, {1, -2.30294034, 1.72288671, -0.419700727}},
    {0.25f, 0.0f, 0.0f, {0.0102357817, -0.019249314, 0.0100010664, -0.000987534001}, {1, -2.65412587, 2.32505339, -0.670890998}},
    {0.25f, 0.0f, 0.5f, {0.431986101, -1.26302034, 1.23234637, -0.40131214}, {1, -2.65412587, 2.32505339, -0.670890998}},
    {0.25f, 0.0f, 1.0f, {0.857996525, -2.5193547, 2.4670386, -0.805680428}, {1, -2.65412587, 2.32505339, -0.670890998}},
    {0.25f, 0.5f, 0.0f, {0.104093152, -0.274311598, 0.23950034, -0.0692818938}, {1, -2.65932806, 2.33502086, -0.675659747}},
    {0.25f, 0.5f, 0.5f, {0.485849728, -1.40013829, 1.34593308, -0.431644514}, {1, -2.65932806, 2.33502086, -0.675659747}},
    {0.25f, 0.5f, 1.0f, {0.871462432, -2.53733697, 2.4635419, -0.797667363}, {1, -2.65932806, 2.33502086, -0.675659747}},
    {0.25f, 1.0f, 0.0f, {0.182407006, -0.48713357, 0.430992736, -0.126266173}, {1, -2.66366872, 2.34333764, -0.679638753}},
    {0.25f, 1.0f, 0.5f, {0.530793117, -1.51454844, 1.44070893, -0.45695361}, {1, -2.66366872, 2.34333764, -0.679638753}},
    {0.25f, 1.0f, 1.0f, {0.882698279, -2.55234123, 2.46062428, -0.790981324}, {1, -2.66366872, 2.34333764, -0.679638753}},
    {0.5f, 0.0f, 0.0f, {0.010298486, -0.0194309433, 0.0101977209, -0.00106526358}, {1, -2.67901893, 2.36765858, -0.688621164}},
    {0.5f, 0.0f, 0.5f, {0.432022087, -1.27372413, 1.25364075, -0.411938709}, {1, -2.67901893, 2.36765858, -0.688621164}},
    {0.5f, 0.0f, 1.0f, {0.858005522, -2.54068695, 2.50964382, -0.826962392}, {1, -2.67901893, 2.36765858, -0.688621164}},
    {0.5f, 0.5f, 0.0f, {0.104145978, -0.27684261, 0.243852594, -0.0711559618}, {1, -2.68423773, 2.3777695, -0.693515037}},
    {0.5f, 0.5f, 0.5f, {0.485880045, -1.41219866, 1.36938734, -0.443068729}, {1, -2.68423773, 2.3777695, -0.693515037}},
    {0.5f, 0.5f, 1.0f, {0.871470011, -2.55902294, 2.50629112, -0.818738191}, {1, -2.68423773, 2.3777695, -0.693515037}},
    {0.5f, 1.0f, 0.0f, {0.18245222, -0.491626617, 0.438813959, -0.129639562}, {1, -2.68859229, 2.38620604, -0.69759848}},
    {0.5f, 1.0f, 0.5f, {0.530819065, -1.52774164, 1.46596616, -0.469043583}, {1, -2.68859229, 2.38620604, -0.69759848}},
    {0.5f, 1.0f, 1.0f, {0.882704766, -2.57432248, 2.50349364, -0.811875928}, {1, -2.68859229, 2.38620604, -0.69759848}},
    {0.75f, 0.0f, 0.0f, {0.0103509976, -0.0195830486, 0.0103624092, -0.00113035815}, {1, -2.6998656, 2.40333828, -0.703469278}},
    {0.75f, 0.0f, 0.5f, {0.432052222, -1.28268802, 1.27147372, -0.420837922}, {1, -2.6998656, 2.40333828, -0.703469278}},
    {0.75f, 0.0f, 1.0f, {0.858013056, -2.55855162, 2.54532352, -0.844784956}, {1, -2.6998656, 2.40333828, -0.703469278}},
    {0.75f, 0.5f, 0.0f, {0.104190217, -0.278962221, 0.247497415, -0.0727254113}, {1, -2.70509848, 2.41356962, -0.708468058}},
    {0.75f, 0.5f, 0.5f, {0.485905433, -1.42229868, 1.38902925, -0.452636007}, {1, -2.70509848, 2.41356962, -0.708468058}},
    {0.75f, 0.5f, 1.0f, {0.871476358, -2.57718399, 2.54209172, -0.836384083}, {1, -2.70509848, 2.41356962, -0.708468058}},
    {0.75f, 1.0f, 0.0f, {0.182490085, -0.495389372, 0.445363933, -0.132464647}, {1, -2.70946482, 2.42210669, -0.712639062}},
    {0.75f, 1.0f, 0.5f, {0.530840795, -1.53879045, 1.48711813, -0.479168472}, {1, -2.70946482, 2.42210669, -0.712639062}},
    {0.75f, 1.0f, 1.0f, {0.882710199, -2.59273093, 2.53939509, -0.829374356}, {1, -2.70946482, 2.42210669, -0.712639062}},
    {1.0f, 0.0f, 0.0f, {0.01035631, -0.0195984367, 0.0103790702, -0.00113694357}, {1, -2.70197459, 2.40694788, -0.704971416}},
    {1.0f, 0.0f, 0.5f, {0.432055271, -1.28359487, 1.27327782, -0.421738228}, {1, -2.70197459, 2.40694788, -0.704971416}},
    {1.0f, 0.0f, 1.0f, {0.858013818, -2.56035893, 2.54893313, -0.84658801}, {1, -2.70197459, 2.40694788, -0.704971416}},
    {1.0f, 0.5f, 0.0f, {0.104194693, -0.279176656, 0.247866152, -0.0728841883}, {1, -2.70720891, 2.41719142, -0.709980815}},
    {1.0f, 0.5f, 0.5f, {0.485908001, -1.42332047, 1.39101637, -0.453603903}, {1, -2.70720891, 2.41719142, -0.709980815}},
    {1.0f, 0.5f, 1.0f, {0.871477, -2.5790213, 2.54571357, -0.838169271}, {1, -2.70720891, 2.41719142, -0.709980815}},
    {1.0f, 1.0f, 0.0f, {0.182493916, -0.495770041, 0.446026579, -0.132750454}, {1, -2.71157645, 2.42573868, -0.714160682}},
    {1.0f, 1.0f, 0.5f, {0.530842993, -1.53990823, 1.48925802, -0.480192783}, {1, -2.71157645, 2.42573868, -0.714160682}},
    {1.0f, 1.0f, 1.0f, {0.882710748, -2.59459327, 2.54302715, -0.831144631}, {1, -2.71157645, 2.42573868, -0.714160682}},
};

// Evaluates the filter on the unit circle at w radians per sample; the local z holds z^-i for the
// current coefficient. At w = 0 each power is 1, so the result is the sum of b over the sum of a.
// Doubles keep rounding in these sums far below the tolerances of the test.
std::complex<double> response(const std::array<float, 4>& b, const std::array<float, 4>& a, double w)
{
    std::complex<double> num = 0.0, den = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const std::complex<double> z = std::polar(1.0, -w * double(i));
        num += double(b[i]) * z;
        den += double(a[i]) * z;
    }
    return num / den;
}

// The reference for the saturator, in double precision. Without the clamp an input such as -1000
// would divide infinity by infinity. Large positive input tends to 1, while -40 gives about
// -exp(40 * 0.0087) = -1.42, so the curve is not symmetric.
double saturated(double x)
{
    const double a = std::clamp(x, -40.0, 40.0);
    return (1.0 - std::exp(-a * (2.0 + std::exp(-0.75 * std::sqrt(std::fabs(a)))))) / (1.0 + std::exp(-2.0 * a));
}

// The chain of fxtest::Rig with the engine's shared convolver on the same
// hand-over context, driven as the real-time manager drives them.
struct AmpRig {
    // The body runs after the member initializers and replaces the default rate in config, so the
    // chain and the convolver work at the same rate.
    explicit AmpRig(float rate = 48000.0f) : rig(rate) { config.sampleRate = rate; }

    void apply()
    {
        // The chain is updated between the convolver's begin and commit, because the amplifier
        // sets up its cabinet routes there. Both sit inside the update of the shared context,
        // which is committed last, after the convolver has finished its part.
        rig.context.beginUpdate();
        convolver.beginUpdate(config);
        rig.chain.update(rig.param, rig.perChannel);
        convolver.commitUpdate();
        rig.context.commitUpdate();
    }
    void render(kelm::SamplesChunk& block)
    {
        // The convolver and the chain both begin their block between fetchUpdate and
        // releaseUpdate, before any audio is processed. Swapping these steps would let processing
        // start before the newest update has been taken over.
        rig.context.setAudioThread();
        rig.context.fetchUpdate();
        convolver.beginBlock();
        rig.chain.beginBlock();
        rig.context.releaseUpdate();
        // Two passes work in place on the same block, the second on the result of the first.
        rig.chain.process(block, rig.renderContext, 0);
        rig.chain.process(block, rig.renderContext, 1);
        rig.context.clearAudioThread();
    }
    // Runs channel-major `input` in 256-frame blocks (a whole number of them),
    // after one silent block that lets the chain's switch-on ramps settle.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input)
    {
        const uint32_t nc = uint32_t(input.size());
        // The output length is taken from channel 0, so there must be at least one channel and the
        // others must be just as long.
        std::vector<std::vector<float>> out(nc, std::vector<float>(input[0].size()));
        kelm::SamplesChunk block(nc, 256);
        block.clear();
        render(block);
        // A remainder shorter than 256 frames would not be rendered, and its place in the output
        // would stay at zero.
        for (size_t at = 0; at + 256 <= input[0].size(); at += 256) {
            for (uint32_t c = 0; c < nc; ++c) std::copy_n(input[c].begin() + long(at), 256, block.channel(c));
            render(block);
            for (uint32_t c = 0; c < nc; ++c) std::copy_n(block.channel(c), 256, out[c].begin() + long(at));
        }
        return out;
    }

    // The declaration order matters: the convolver is built from the address of rig.context and
    // from factory, so both must exist before it and be destroyed after it.
    fxtest::Rig rig;
    kelm::FFTW_ConvBlockFactory factory;
    kelm::MTConvolver convolver{&rig.context, factory};
    kelm::MTConvolver::Config config{256, 48000.0f, false};
    // A member that exists for its initializer: it runs once the convolver is built, hands its
    // address to the chain's parameters and then yields 0. As that address points into this
    // object, an AmpRig must stay where it was created.
    int wired = (rig.perChannel.convolver = &convolver, 0);
};

// The second channel runs one radian ahead of the first, so swapped or mixed channels would change
// the result.
std::vector<std::vector<float>> sine(size_t frames, double hz, float level = 0.3f, double rate = 48000.0)
{
    std::vector<std::vector<float>> x(2, std::vector<float>(frames));
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = 0; n < frames; ++n) x[c][n] = level * float(std::sin(2.0 * std::numbers::pi * hz * double(n) / rate + double(c)));
    return x;
}

} // namespace

// ---- tone stack -------------------------------------------------------------------

TEST(ToneStack, CoefficientsMatchTheBilinearTransformOfTheNetworkWithoutDcAndWithoutGain)
{
    for (const ToneCase& k : kToneCases) {
        ToneStack t;
        ASSERT_TRUE(t.setup(2, k.bass, k.middle, k.treble, 48000.0f));
        // Relative tolerance alone would be too strict for a coefficient that nearly cancels. In
        // the first row b[3] is 0.000138 and the largest is 0.0166, so the floor of 1% of that
        // applies and the allowed error is about 1.7e-9.
        const double scaleB = std::max({std::fabs(k.b[0]), std::fabs(k.b[1]), std::fabs(k.b[2]), std::fabs(k.b[3])});
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(t.b[i], k.b[i], 1e-5 * std::max(std::fabs(k.b[i]), 1e-2 * scaleB)) << k.bass << " " << k.middle << " " << k.treble << " b" << i;
            EXPECT_NEAR(t.a[i], k.a[i], 1e-5 * std::fabs(k.a[i])) << k.bass << " " << k.middle << " " << k.treble << " a" << i;
        }
        // The numerator vanishes at z = 1 (DC) within float rounding.
        EXPECT_LT(std::fabs(double(t.b[0]) + t.b[1] + t.b[2] + t.b[3]), 1e-6 * scaleB) << k.bass << " " << k.middle << " " << k.treble;
        double peak = 0.0;
        // Steps of 1% from 5 Hz up to half the sample rate give about 850 points, as dense in the
        // bass as in the treble. The upper bound says that no setting amplifies; the lower one
        // rejects a filter that lets almost nothing through.
        for (double f = 5.0; f < 24000.0; f *= 1.01) peak = std::max(peak, std::abs(response(t.b, t.a, 2.0 * std::numbers::pi * f / 48000.0)));
        EXPECT_LE(peak, 1.0 + 1e-4) << k.bass << " " << k.middle << " " << k.treble;
        EXPECT_GT(peak, 0.01) << k.bass << " " << k.middle << " " << k.treble;
    }
}

// Two half blocks give the samples of one whole block: the history is carried.
TEST(ToneStack, HistoryCarriesFromBlockToBlock)
{
    ToneStack whole, split;
    ASSERT_TRUE(whole.setup(1, 0.3f, 0.6f, 0.8f, 44100.0f));
    ASSERT_TRUE(split.setup(1, 0.3f, 0.6f, 0.8f, 44100.0f));
    kelm::SamplesChunk a(1, 64), b(1, 32);
    for (uint32_t n = 0; n < 64; ++n) a.channel(0)[n] = std::sin(0.1f * float(n));
    std::vector<float> pieces;
    // split sees the signal as two blocks of 32 frames. If process() started from an empty
    // history, samples from index 32 on would differ from those of the whole block.
    for (uint32_t half = 0; half < 2; ++half) {
        std::copy_n(a.channel(0) + 32 * half, 32, b.channel(0));
        split.process(b);
        pieces.insert(pieces.end(), b.channel(0), b.channel(0) + 32);
    }
    // This must come after the loop: process() overwrites a, which is also the source of the two
    // halves.
    whole.process(a);
    EXPECT_EQ(pieces, std::vector<float>(a.channel(0), a.channel(0) + 64));
}

// ---- saturator and cabinet ------------------------------------------------------

TEST(ComboAmp, SaturatorEqualsItsClosedForm)
{
    std::vector<float> x;
    // Goes from -50 to 50 in steps of 0.001, past the clamp at 40 on both sides.
    for (int i = -50000; i <= 50000; ++i) x.push_back(float(i) * 0.001f);
    // Rounds the length up to a multiple of four, from 100001 to 100004, and fills the added
    // places with 50. The last output therefore still belongs to an input of 50.
    x.resize((x.size() + 3) & ~size_t(3), 50.0f);
    std::vector<float> y = x;
    ComboAmpEffect::saturate(y.data(), y.size());
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double ref = saturated(double(x[i]));
        // The error is absolute while the reference is within 1 and relative beyond it, so values
        // near zero do not blow up the quotient.
        worst = std::max(worst, std::fabs(double(y[i]) - ref) / std::max(1.0, std::fabs(ref)));
    }
    EXPECT_LT(worst, 1e-5);
    // Small signals get a gain of 1.5; the two ends differ.
    EXPECT_NEAR(saturated(1e-8) / 1e-8, 1.5, 1e-3);
    EXPECT_NEAR(y.back(), 1.0, 1e-6);
    // The first input is -50, yet the expected value is the one for -40, which checks the lower
    // clamp.
    EXPECT_NEAR(y.front(), saturated(-40.0), 1e-5);
    EXPECT_LT(y.front(), -1.4f);
}

TEST(ComboAmp, MinimumPhaseCabinetKeepsTheLinearPhaseMagnitude)
{
    // The tap count is 2 * round(rate * 0.0039002267) + 1, the formula of the factory test below:
    // 172 gives 345 at 44.1 kHz and 187 gives 375 at 48 kHz. It is odd, so the linear-phase design
    // has a middle tap.
    for (const auto& [rate, taps] : {std::pair{44100.0f, size_t(345)}, std::pair{48000.0f, size_t(375)}}) {
        const std::vector<float> linear = ComboAmpEffect::designCabinet(rate, false);
        const std::vector<float> minimum = ComboAmpEffect::designCabinet(rate, true);
        ASSERT_EQ(linear.size(), taps) << rate;
        ASSERT_EQ(minimum.size(), taps) << rate;
        double worst = 0.0;
        for (double f = 20.0; f < 0.45 * rate; f *= 1.02) {
            const double l = fxtest::magnitudeDb(linear, f, rate);
            if (l < -60.0) continue; // below the curve's floor float rounding rules
            worst = std::max(worst, std::fabs(fxtest::magnitudeDb(minimum, f, rate) - l));
        }
        EXPECT_LT(worst, 0.01) << rate;
        // The design follows the cabinet curve where it is smooth.
        EXPECT_NEAR(fxtest::magnitudeDb(minimum, 1600.0, rate), -8.0, 1.0) << rate;
        EXPECT_NEAR(fxtest::magnitudeDb(minimum, 400.0, rate), -2.0, 1.5) << rate;
        // Minimum phase: the energy comes first, the linear-phase FIR centres it.
        const auto peakAt = [](const std::vector<float>& h) {
            // Compares absolute values, as the largest tap may be negative. Of equal peaks the
            // first one counts.
            return size_t(std::max_element(h.begin(), h.end(), [](float p, float q) { return std::fabs(p) < std::fabs(q); }) - h.begin());
        };
        // At 375 taps the linear-phase peak must sit exactly at index 187, while the minimum-phase
        // one has to come before index 46.
        EXPECT_EQ(peakAt(linear), taps / 2) << rate;
        EXPECT_LT(peakAt(minimum), taps / 8) << rate;
    }
}

// ---- through the chain ------------------------------------------------------------

TEST(ComboAmp, MixZeroPassesTheInputAndSilenceStaysSilent)
{
    AmpRig amp;
    // Parameter 1 at 0 has to bypass the amplifier exactly, in spite of the other settings, so the
    // samples are compared without tolerance. run() sends a silent block first; the switch-on
    // ramps would otherwise alter the start.
    amp.rig.set(0, ComboAmpEffect::kType, {{1, 0.0f}, {3, 12.0f}, {4, 0.5f}});
    amp.apply();
    const auto x = sine(256 * 8, 440.0);
    const auto y = amp.run(x);
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = 0; n < x[c].size(); ++n) ASSERT_EQ(y[c][n], x[c][n]) << c << " " << n;

    AmpRig quiet;
    // The saturator maps 0 to (1 - 1) / 2 = 0, so even with parameter 3 at 30 silence must come
    // out as exact zeros, with no offset or residue.
    quiet.rig.set(0, ComboAmpEffect::kType, {{1, 1.0f}, {3, 30.0f}, {6, 1.0f}});
    quiet.apply();
    const auto z = quiet.run(std::vector<std::vector<float>>(2, std::vector<float>(256 * 8, 0.0f)));
    for (const auto& ch : z)
        for (float v : ch) ASSERT_EQ(v, 0.0f);
}

// The amplified signal is the cabinet's convolution: the wet path carries the
// cabinet's band (a 6 kHz sine comes out far weaker than a 150 Hz one).
TEST(ComboAmp, WetPathRunsThroughTheCabinetOnTheSharedConvolver)
{
    const auto level = [](double hz) {
        AmpRig amp;
        amp.rig.set(0, ComboAmpEffect::kType, {{1, 1.0f}, {3, -30.0f}});
        amp.apply();
        const auto y = amp.run(sine(256 * 40, hz, 0.01f));
        double e = 0.0;
        // Measures the RMS over the last 20 of the 40 blocks, so the start of the tone and the
        // build-up of the filters do not count.
        for (size_t n = 256 * 20; n < y[0].size(); ++n) e += double(y[0][n]) * y[0][n];
        return std::sqrt(e / double(y[0].size() - 256 * 20));
    };
    const double low = level(150.0), high = level(9000.0);
    // A silent wet path would also pass the ratio test, so the low tone must be heard. The limit
    // of -25 dB then keeps the 9 kHz tone below about 5.6% of the 150 Hz one.
    EXPECT_GT(low, 1e-3);
    EXPECT_LT(20.0 * std::log10(high / low), -25.0);
}

// Turning the tone knobs keeps the filter history and the convolution: no step
// larger than the signal's own ones appears at the change, and the route is kept.
TEST(ComboAmp, ToneKnobChangesLeaveNoDiscontinuity)
{
    AmpRig amp;
    amp.rig.set(0, ComboAmpEffect::kType, {{1, 1.0f}, {3, 6.0f}, {4, -0.5f}, {5, 0.0f}, {6, 0.0f}});
    amp.apply();
    const auto x = sine(256 * 60, 220.0, 0.2f);
    std::vector<float> out;
    kelm::SamplesChunk block(2, 256);
    // Read after the first apply, so it includes the amplifier's route. An equal count at the end
    // shows that the knob change left no additional route behind.
    const size_t routes = amp.convolver.ownedRouteCount();
    for (size_t b = 0; b < 60; ++b) {
        // The knobs jump between two blocks, so the first sample that can be affected is 256 * 30
        // = 7680.
        if (b == 30) {
            amp.rig.slot(0).params[4] = 0.8f;
            amp.rig.slot(0).params[5] = -1.0f;
            amp.rig.slot(0).params[6] = 1.0f;
            amp.apply();
        }
        for (uint32_t c = 0; c < 2; ++c) std::copy_n(x[c].begin() + long(256 * b), 256, block.channel(c));
        amp.render(block);
        out.insert(out.end(), block.channel(0), block.channel(0) + 256);
    }
    EXPECT_EQ(amp.convolver.ownedRouteCount(), routes);
    double before = 0.0, at = 0.0;
    // Finds the largest step between neighbouring samples in blocks 20 to 29, when the tone has
    // settled. This is the measure of what the signal does by itself.
    for (size_t n = 256 * 20 + 1; n < 256 * 30; ++n) before = std::max(before, double(std::fabs(out[n] - out[n - 1])));
    // Looks from 8 samples before the change to 63 after it, so the step from sample 7679 to 7680
    // is included. A click would stand out against the limit of 1.5 times the normal step.
    for (size_t n = 256 * 30 - 8; n < 256 * 30 + 64; ++n) at = std::max(at, double(std::fabs(out[n] - out[n - 1])));
    EXPECT_GT(before, 1e-3);
    EXPECT_LT(at, 1.5 * before);
}

// When a slot stops being an amplifier, the chain's update removes the slot's
// cabinet route from the convolver; the amplifier of another slot keeps its own.
TEST(ComboAmp, LeavingTheAmplifierTypeRemovesTheSlotsRoute)
{
    AmpRig amp;
    amp.rig.set(0, ComboAmpEffect::kType, {{1, 1.0f}});
    amp.rig.set(2, ComboAmpEffect::kType, {{1, 1.0f}});
    amp.apply();
    kelm::SamplesChunk block(2, 256);
    block.clear();
    amp.render(block);
    // Two amplifier slots own one route apiece, as both channels of a slot belong to the same
    // route key.
    EXPECT_EQ(amp.convolver.ownedRouteCount(), 2u);
    amp.rig.set(0, kelm::kEffectTremolo, {{1, 1.0f}});
    amp.apply();
    // The audio side must take over the list without the first amplifier before its route can be
    // collected. This render does that, and the apply after it then brings the count down.
    amp.render(block);
    amp.apply(); // the commit collects what the audio side let go
    EXPECT_EQ(amp.convolver.ownedRouteCount(), 1u);
    EXPECT_EQ(amp.convolver.tailBacklog(ComboAmpEffect::routeKey(2)), 0u);
}

// The factory amplifier runs 10 s of noise at 44.1 and 96 kHz bounded, with knob
// and drive changes and a reset on the way, without allocating or locking; a
// new rate designs the cabinet for it.
TEST(ComboAmp, FactorySettingRunsBoundedAndRealTimeSafe)
{
    const auto presets = kelm::buildFactorySubPresets();
    const kelm::EffectSlot* factory = nullptr;
    // The pointer refers into presets, which therefore has to live until the end of the test. If
    // several presets match, the last one is used.
    for (const auto& preset : presets)
        if (preset->partType == kelm::kPartEffectSlot && preset->params.effectSlots[0].type == ComboAmpEffect::kType) factory = &preset->params.effectSlots[0];
    ASSERT_NE(factory, nullptr);
    for (float rate : {44100.0f, 96000.0f}) {
        AmpRig amp(rate);
        amp.rig.slot(0) = *factory;
        // The slot is switched on whatever the preset says, or the run might test a bypassed
        // effect.
        amp.rig.slot(0).on = 1;
        amp.apply();
        // At 96 kHz the product is 374.4, which rounds to 374, so the impulse must have 749 taps.
        const size_t n = size_t(std::floor(rate * 0.0039002267f + 0.5f));
        auto* effect = static_cast<ComboAmpEffect*>(amp.rig.effect(0));
        ASSERT_EQ(effect->cabinetRoutes().impulses.size(), 1u);
        EXPECT_EQ(effect->cabinetRoutes().impulses[0].length, 2 * n + 1);
        // One impulse serves two routes, so the two channels share the cabinet's response.
        EXPECT_EQ(effect->cabinetRoutes().routes.size(), 2u);
        // The fixed seed makes the noise, and with it the measured peak, the same in each run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        kelm::SamplesChunk block(2, 256);
        const size_t blocks = size_t(10.0f * rate / 256.0f);
        float peak = 0.0f;
        bool finite = true;
        // Works in groups of 100 blocks with settings changed between them. At 44.1 kHz there are
        // 1722 blocks, so the last group has 22; the min in the inner loop takes care of that.
        for (size_t b = 0; b < blocks; b += 100) {
            if (b > 0) {
                // Moves parameter 3 through -30 to 30 and, on the next line, parameter 5 through
                // -1, 0 and 1. For b = 100 they become 39 - 30 = 9 and 1 - 1 = 0.
                amp.rig.slot(0).params[3] = float(b % 61) - 30.0f;
                amp.rig.slot(0).params[5] = float(b % 3) - 1.0f;
                if (b == 500) amp.rig.chain.requestReset();
                amp.apply();
            }
            // The update above stays outside the measurement, because the control side may
            // allocate and lock. What is counted here is rendering, together with a noise
            // generator that does neither.
            const rtguard::Counts counts = rtguard::measure([&] {
                for (size_t i = b; i < std::min(blocks, b + 100); ++i) {
                    for (uint32_t c = 0; c < 2; ++c)
                        for (uint32_t f = 0; f < 256; ++f) block.channel(c)[f] = noise(rng);
                    amp.render(block);
                    for (uint32_t c = 0; c < 2; ++c)
                        for (uint32_t f = 0; f < 256; ++f) {
                            // Results go into plain variables, since a failing check would
                            // allocate inside the measured part. The finite flag is needed beside
                            // the peak: std::max keeps its first argument when the second is NaN,
                            // so the peak alone would hide it.
                            finite = finite && std::isfinite(block.channel(c)[f]);
                            peak = std::max(peak, std::fabs(block.channel(c)[f]));
                        }
                }
            });
            ASSERT_TRUE(counts.clean()) << rate << " block " << b << ": " << counts;
        }
        EXPECT_TRUE(finite) << rate;
        EXPECT_LT(peak, 150.0f) << rate; // small signals: 10 x 1.5 x cabinet
        // Rules out a run that stays bounded because the amplifier is almost silent.
        EXPECT_GT(peak, 0.05f) << rate;
    }
}
