#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "dsp/simd_kernels.h"
#include "eng/piano/synth_generator.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"

using namespace kelm;

namespace {

struct Partial {
    double f, d, b, phi;
};

// Kernel variants: type for createKernel and, for the SIMD kernel, the AVX switch.
struct KernelKind {
    int type;
    bool avx;
    const char* name;
};

const KernelKind kKinds[] = {{0, false, "scalar"}, {1, false, "scalar2"}, {2, false, "sse"}, {2, true, "avx"}};

// Keeps AVX-512 out of the feature word for a test of the eight-lane kernel, which
// the sixteen-lane one replaces wherever the word has it (once the engine has
// started in the process, on a processor with AVX-512); detects again at its end.
class EightLaneFeatures {
public:
    EightLaneFeatures()
    {
        ScopedEnv avx512("KELM_AVX512", "0");
        detectQuietly();
    }
    ~EightLaneFeatures() { detectQuietly(); }
    EightLaneFeatures(const EightLaneFeatures&) = delete;
    EightLaneFeatures& operator=(const EightLaneFeatures&) = delete;

private:
    static void detectQuietly()
    {
        ::testing::internal::CaptureStderr();
        detectCpu();
        ::testing::internal::GetCapturedStderr();
    }
};

struct Bank {
    Arena arena{1 << 20};
    PartialSet set;
    SynthGenerator gen;
    SamplesChunk in{1, 64}, out{1, 64};

    // False when the kind cannot run here (AVX missing).
    bool make(const KernelKind& kind, uint32_t modeType, const std::vector<Partial>& partials, float rate = 48000.0f,
        uint32_t block = 64, uint32_t delay = 0, int quality = 2)
    {
        if (kind.avx && !simdAvxEnabled()) return false;
        gen.createKernel(kind.type);
        if (auto* sse = dynamic_cast<SGenImpl_SSE*>(gen.kernel.get())) sse->setUseAvx(kind.avx);
        set.reserve(2048);
        set.resize(1, uint32_t(partials.size()));
        for (size_t i = 0; i < partials.size(); ++i) {
            set.frequencies[i] = float(partials[i].f);
            set.decays[i] = float(partials[i].d);
            set.amplitudes[i] = float(partials[i].b);
            set.phases[i] = float(partials[i].phi);
        }
        in = SamplesChunk(1, block);
        out = SamplesChunk(1, block);
        return gen.setup(rate, modeType, 0.0f, true, block, delay, quality, set, arena);
    }

    std::vector<float> render(size_t blocks, const std::vector<float>& input = {})
    {
        std::vector<float> y;
        for (size_t b = 0; b < blocks; ++b) {
            in.clear();
            for (uint32_t k = 0; k < in.frames; ++k) {
                const size_t n = b * in.frames + k;
                if (n < input.size()) in.samples[k] = input[n];
            }
            gen.process(in, out);
            y.insert(y.end(), out.samples.data, out.samples.data + out.frames);
        }
        return y;
    }
};

double closedForm(const std::vector<Partial>& ps, double rate, long n)
{
    double s = 0.0;
    if (n < 0) return 0.0;
    for (const Partial& p : ps) {
        const double w = 2 * M_PI * p.f / rate, r = std::exp(-p.d / rate);
        s += p.b * std::pow(r, double(n)) * std::sin(double(n) * w + p.phi);
    }
    return s;
}

// A spread of partials, one close to a quarter of the sample rate (cos w near 0).
const std::vector<Partial> kPartials = {
    {440.0, 1.5, 0.1, 0.3}, {1234.5, 4.0, 0.15, -1.0}, {3000.0, 8.0, 0.1, 2.0},
    {11999.0, 20.0, 0.1, 0.7}, {12000.0, 30.0, 0.05, 0.0}, {17000.0, 40.0, 0.05, 1.2},
    {5000.0, 2.0, 0.1, -2.5}};

} // namespace

TEST(SynthGenerator, MatchesClosedFormOnEveryKernel)
{
    for (const KernelKind& kind : kKinds) {
        for (uint32_t modeType : {0u, 1u}) {
            Bank bank;
            if (!bank.make(kind, modeType, kPartials)) continue;
            std::vector<float> impulse(1, 1.0f);
            const auto y = bank.render(4, modeType ? impulse : std::vector<float>{});
            const long lag = modeType ? 2 : 0;
            double worst = 0.0;
            for (size_t n = 0; n < y.size(); ++n)
                worst = std::max(worst, std::fabs(y[n] - closedForm(kPartials, 48000.0, long(n) - lag)));
            EXPECT_LT(worst, 2e-5) << kind.name << " modeType " << modeType;
        }
    }
}

// Bass partials over half a second: the bank follows the closed form within 1e-4
// and the lowest partials keep their frequency within 0.1 cent. A coefficient
// 2 r cos w rounded to single precision puts A0 about 2.4 cents sharp at 48 kHz.
TEST(SynthGenerator, BassPartialsKeepPhaseOverHalfASecond)
{
    const std::vector<Partial> bass = {{27.5, 0.5, 0.2, 0.3}, {32.7, 0.8, 0.15, 1.0}, {55.0, 1.0, 0.1, -0.7},
        {110.0, 1.5, 0.1, 2.0}, {3000.0, 8.0, 0.05, 0.1}, {11999.0, 20.0, 0.05, -2.0}};
    for (const KernelKind& kind : kKinds) {
        for (uint32_t modeType : {0u, 1u}) {
            Bank bank;
            if (!bank.make(kind, modeType, bass)) continue;
            const auto y = bank.render(375, modeType ? std::vector<float>{1.0f} : std::vector<float>{});
            const long lag = modeType ? 2 : 0;
            double worst = 0.0;
            for (size_t n = 0; n < y.size(); ++n)
                worst = std::max(worst, std::fabs(y[n] - closedForm(bass, 48000.0, long(n) - lag)));
            EXPECT_LT(worst, 1e-4) << kind.name << " modeType " << modeType;
        }
    }
    // One partial alone: its zero crossings, regressed on their count, give the
    // half period. Decay does not move the zeros of B r^n sin(wn + phi).
    struct Case {
        double f, rate;
    } cases[] = {{27.5, 48000.0}, {32.7, 48000.0}, {27.5, 96000.0}, {65.4, 96000.0}, {27.5, 192000.0}};
    for (const KernelKind& kind : kKinds) {
        for (const Case& c : cases) {
            Bank bank;
            const std::vector<Partial> one = {{c.f, 0.5, 0.3, 0.4}};
            if (!bank.make(kind, 0, one, float(c.rate))) continue;
            const auto y = bank.render(size_t(c.rate * 0.5 / 64));
            std::vector<double> crossings;
            for (size_t n = 0; n + 1 < y.size(); ++n)
                if ((y[n] > 0.0f) != (y[n + 1] > 0.0f)) crossings.push_back(double(n) + y[n] / (y[n] - y[n + 1]));
            ASSERT_GE(crossings.size(), 20u);
            const double count = double(crossings.size());
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (size_t k = 0; k < crossings.size(); ++k) {
                sx += double(k);
                sy += crossings[k];
                sxx += double(k) * double(k);
                sxy += double(k) * crossings[k];
            }
            const double halfPeriod = (count * sxy - sx * sy) / (count * sxx - sx * sx);
            const double cents = 1200.0 * std::log2(c.rate / (2.0 * halfPeriod) / c.f);
            EXPECT_LT(std::fabs(cents), 0.1) << kind.name << " " << c.f << " Hz at " << c.rate;
        }
    }
}

TEST(SynthGenerator, ScalarKernelsAgreeBitForBitAndSimdWithinTolerance)
{
    std::vector<Partial> many;
    for (int i = 0; i < 37; ++i) many.push_back({100.0 + 431.0 * i, 1.0 + i, 0.02, 0.1 * i});
    std::vector<float> input(512);
    for (size_t n = 0; n < input.size(); ++n) input[n] = float(std::sin(0.37 * n) * std::exp(-0.01 * n));
    std::vector<std::vector<float>> outs;
    for (const KernelKind& kind : kKinds) {
        Bank bank;
        if (!bank.make(kind, 1, many)) continue;
        outs.push_back(bank.render(8, input));
    }
    ASSERT_GE(outs.size(), 3u);
    EXPECT_EQ(outs[0], outs[1]);
    // Every kernel rounds its modes alike; they differ only in the order of the
    // output sum.
    for (size_t n = 0; n < outs[0].size(); ++n) ASSERT_NEAR(outs[2][n], outs[0][n], 1e-4) << n;
    if (outs.size() > 3) {
        for (size_t n = 0; n < outs[0].size(); ++n) ASSERT_NEAR(outs[3][n], outs[2][n], 1e-6) << n;
    }
}

// A bank big enough for every grouping of the eight-lane free kernel (eight,
// four and two pairs of mode groups) rings out as the other kernels do.
TEST(SynthGenerator, LargeFreeBankAgreesAcrossKernels)
{
    std::vector<Partial> many;
    for (int i = 0; i < 300; ++i) many.push_back({60.0 + 60.0 * i, 0.5 + 0.1 * i, 0.01, 0.37 * i});
    std::vector<std::vector<float>> outs;
    for (const KernelKind& kind : kKinds) {
        Bank bank;
        if (!bank.make(kind, 0, many)) continue;
        ASSERT_EQ(bank.gen.activeModes(), 300u) << kind.name;
        outs.push_back(bank.render(16));
    }
    ASSERT_GE(outs.size(), 3u);
    double peak = 0.0;
    for (float v : outs[0]) peak = std::max(peak, std::fabs(double(v)));
    ASSERT_GT(peak, 0.1);
    for (size_t k = 1; k < outs.size(); ++k)
        for (size_t n = 0; n < outs[0].size(); ++n) ASSERT_NEAR(outs[k][n], outs[0][n], 1e-5 * peak) << k << " " << n;
}

// The eight-lane free kernel leaves out a last pair of groups with no active
// mode: the spare modes add exact zeros, so the sums match those of the bank
// padded to whole sets of four groups, bit for bit, and so do the states.
TEST(SynthGeneratorKernel, FreeAvxSkipsEmptyPairsBitForBit)
{
    if (!simdAvxEnabled()) GTEST_SKIP() << "no AVX";
    const EightLaneFeatures eightLanes;
    for (const uint32_t active : {1u, 5u, 8u, 9u, 16u, 23u, 24u, 40u, 72u, 127u}) {
        SynthGenerator holder;
        holder.createKernel(2);
        auto& k = static_cast<SGenImpl_SSE&>(*holder.kernel);
        k.setUseAvx(true);
        Arena arena(1 << 16);
        k.resize(active, 0, arena);
        for (uint32_t i = 0; i < active; ++i) {
            const uint32_t s = k.slotIndex(i);
            const float w = 0.01f + 0.023f * float(i);
            k.coeffs[s] = 1e-4f * float(i + 1);
            k.coeffs[s + 4] = 2.0f * (1.0f - std::cos(w));
            k.state[s] = std::sin(0.7f * float(i));
            k.state[s + 4] = 0.1f * std::cos(1.3f * float(i));
        }
        std::vector<float> padded(k.state.begin(), k.state.end());
        padded.resize((active + 15) / 16 * 32, 0.0f);
        std::vector<float> coeffs(k.coeffs.begin(), k.coeffs.end());
        coeffs.resize(padded.size(), 0.0f);
        alignas(32) float y[64], reference[64];
        k.runFree(y, 64);
        alignas(32) float st[512], cf[512];
        std::copy(padded.begin(), padded.end(), st);
        std::copy(coeffs.begin(), coeffs.end(), cf);
        detail::sgenFreeAvx(st, cf, (active + 15) / 16 * 4, reference, 64);
        EXPECT_EQ(std::memcmp(y, reference, sizeof y), 0) << active << " modes";
        EXPECT_EQ(std::memcmp(k.state.data, st, 2 * ((active + 7) / 8 * 8) * sizeof(float)), 0) << active;
    }
}

namespace {

// A spread of damped modes for the free kernels: mode i rings at
// low + span * i / modes radians a sample with radius top - step * (i % cycle);
// its state starts at sin(phase * i + offset) and ring * cos(turn * i), written to
// two copies of the state.
struct DampedModes {
    float low, span, top, step;
    uint32_t cycle;
    float phase, offset, ring, turn;
};

void setDampedModes(float* first, float* second, float* coeffs, uint32_t modes, const DampedModes& m)
{
    for (uint32_t i = 0; i < modes; ++i) {
        const uint32_t s = 8 * (i / 4) + i % 4;
        const float w = m.low + m.span * float(i) / float(modes), r = m.top - m.step * float(i % m.cycle);
        coeffs[s] = 1.0f - r * r;
        coeffs[s + 4] = 2.0f * r * (1.0f - std::cos(w)) + (1.0f - r) * (1.0f - r);
        first[s] = second[s] = std::sin(m.phase * float(i) + m.offset);
        first[s + 4] = second[s + 4] = m.ring * std::cos(m.turn * float(i));
    }
}

} // namespace

// The free kernel with fused sums gives the eight-lane kernel's samples and
// states bit for bit (a product fused into the recursion would not), over many
// blocks of damped modes across the band, for mode counts that fill the kernel's
// runs of eight, four, two and one pairs of groups.
TEST(SynthGeneratorKernel, FusedSumsGiveTheEightLaneSamplesBitForBit)
{
    if (!simdFmaEnabled()) GTEST_SKIP() << "no FMA";
    for (const uint32_t groups : {2u, 4u, 6u, 14u, 16u, 30u, 34u}) {
        const uint32_t modes = 4 * groups;
        alignas(32) float st[2][8 * 34], cf[8 * 34];
        setDampedModes(st[0], st[1], cf, modes, {0.003f, 2.9f, 0.99995f, 0.00004f, 5, 0.7f, 0.2f, 0.3f, 1.3f});
        alignas(32) float plain[192], fused[192];
        for (int b = 0; b < 20; ++b) {
            detail::sgenFreeAvx(st[0], cf, groups, plain, 192);
            detail::sgenFreeFma(st[1], cf, groups, fused, 192);
            ASSERT_EQ(std::memcmp(plain, fused, sizeof plain), 0) << modes << " modes, block " << b;
        }
        EXPECT_EQ(std::memcmp(st[0], st[1], 8 * groups * sizeof(float)), 0) << modes << " modes";
        double peak = 0.0;
        for (float v : plain) peak = std::max(peak, std::fabs(double(v)));
        EXPECT_GT(peak, 1e-3) << modes << " modes still ring";
    }
}

// The sixteen-lane free kernel rings as the eight-lane kernel does, within rounding:
// every mode count up to 130 (one pass of one to nine registers, the last partly
// used) and a few larger banks (two and three passes), damped modes across the band, over
// blocks whose frame counts are not all multiples of 4, 16 or the chunk, so that
// a sum reaching the wrong frame or mode shows; and two runs from the same state
// give the same bits.
TEST(SynthGeneratorKernel, SixteenLanesRingAsTheEightLaneKernel)
{
    if (!simdAvx512Enabled()) GTEST_SKIP() << "no AVX-512";
    // The sixteen-lane kernel reads and writes whole registers of sixteen modes.
    constexpr uint32_t kMostGroups = 132;
    constexpr uint32_t kFrameCounts[] = {1, 3, 4, 7, 64, 126, 128, 129, 131, 200};
    std::vector<uint32_t> modeCounts;
    for (uint32_t m = 1; m <= 130; ++m) modeCounts.push_back(m);
    for (const uint32_t m : {255u, 300u, 400u, 520u}) modeCounts.push_back(m);
    alignas(64) static float st[3][8 * kMostGroups], cf[8 * kMostGroups];
    alignas(64) static float eight[204], sixteen[204], again[204];
    for (const uint32_t modes : modeCounts) {
        const uint32_t groups = (modes + 7) / 8 * 2;
        ASSERT_LE((modes + 15) / 16 * 4, kMostGroups);
        std::fill(&st[0][0], &st[0][0] + 3 * 8 * kMostGroups, 0.0f);
        std::fill(cf, cf + 8 * kMostGroups, 0.0f);
        setDampedModes(st[0], st[1], cf, modes, {0.002f, 3.0f, 0.9999f, 0.0002f, 7, 0.9f, 0.3f, 0.2f, 1.7f});
        // The ring's scale: every mode's amplitude is at most about 1.
        const float tolerance = 2e-5f * float(modes);
        for (uint32_t b = 0; b < 20; ++b) {
            const uint32_t frames = kFrameCounts[(b + modes) % std::size(kFrameCounts)];
            std::copy_n(st[1], 8 * groups, st[2]);
            detail::sgenFreeAvx(st[0], cf, groups, eight, frames);
            detail::sgenFreeAvx512(st[1], cf, groups, sixteen, frames);
            detail::sgenFreeAvx512(st[2], cf, groups, again, frames);
            ASSERT_EQ(std::memcmp(sixteen, again, frames * sizeof(float)), 0) << modes << " modes, block " << b;
            for (uint32_t n = 0; n < frames; ++n)
                ASSERT_NEAR(sixteen[n], eight[n], tolerance)
                    << modes << " modes, block " << b << ", frame " << n << " of " << frames;
        }
        // Twenty blocks of rounding apart, slow modes drift in phase the most.
        for (uint32_t i = 0; i < 8 * groups; ++i) ASSERT_NEAR(st[1][i], st[0][i], 1e-3f) << modes << " modes, slot " << i;
        EXPECT_GT(std::fabs(st[0][0]) + std::fabs(st[0][4]), 1e-3f) << modes << " modes still ring";
    }
}

// The engine takes the sixteen-lane path only where the feature word keeps AVX-512:
// KELM_AVX512=0 leaves it the eight-lane one with fused sums, KELM_AVX=0 the
// four-lane one. Each runs a bank without allocating or waiting.
TEST(SynthGeneratorKernel, FeatureWordChoosesTheFreePath)
{
    struct Case {
        const char *name, *avx, *avx512;
        bool eight, sixteen;
    } const cases[] = {{"default", nullptr, nullptr, true, true}, {"KELM_AVX512=0", nullptr, "0", true, false},
        {"KELM_AVX=0", "0", nullptr, false, false}};
    for (const Case& c : cases) {
        {
            ScopedEnv avx("KELM_AVX", c.avx), avx512("KELM_AVX512", c.avx512);
            ::testing::internal::CaptureStderr();
            detectCpu();
            ::testing::internal::GetCapturedStderr();
        }
        SynthGenerator holder;
        holder.createKernel(2);
        auto& k = static_cast<SGenImpl_SSE&>(*holder.kernel);
        EXPECT_EQ(k.useAvx, c.eight && simdAvxEnabled()) << c.name;
        EXPECT_EQ(k.useFma, c.eight && simdFmaEnabled()) << c.name;
        EXPECT_EQ(k.useAvx512, c.sixteen && simdAvx512Enabled()) << c.name;
        Arena arena(1 << 16);
        k.resize(300, 0, arena);
        for (uint32_t i = 0; i < 300; ++i) {
            k.coeffs[k.slotIndex(i) + 4] = 2.0f * (1.0f - std::cos(0.01f * float(i + 1)));
            k.state[k.slotIndex(i)] = 1.0f;
        }
        alignas(32) float y[128];
        const rtguard::Counts counts = rtguard::measure([&] { k.runFree(y, 128); });
        EXPECT_TRUE(counts.clean()) << c.name << ": " << counts;
        EXPECT_EQ(y[0], 300.0f) << c.name;
    }
    detectCpu();
}

// The eight-lane mode energies equal the four-lane ones bit for bit, culling alike.
TEST(SynthGenerator, EightLaneEnergiesEqualFourLaneOnes)
{
    const EightLaneFeatures eightLanes;
    std::vector<Partial> many;
    for (int i = 0; i < 45; ++i) many.push_back({80.0 + 377.0 * i, 2.0 + 9.0 * i, 0.001 + 0.002 * (i % 7), 0.4 * i});
    std::vector<std::vector<float>> energies;
    for (const KernelKind& kind : {kKinds[2], kKinds[3]}) {
        Bank bank;
        if (!bank.make(kind, 0, many, 48000.0f, 64, 0, 0)) continue;
        for (int b = 0; b < 40; ++b) {
            bank.render(1);
            if (b % 8 == 0) energies.emplace_back(bank.gen.energy.begin(), bank.gen.energy.begin() + 48);
            if (b % 8 == 0) energies.back().push_back(float(bank.gen.activeModes()));
        }
    }
    if (energies.size() < 10) GTEST_SKIP() << "no AVX";
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::memcmp(energies[i].data(), energies[i + 5].data(), energies[i].size() * sizeof(float)), 0)
            << "block " << 8 * i;
    }
    EXPECT_LT(energies[4].back(), 45.0f); // some modes were retired
}

TEST(SynthGeneratorKernel, DrivenImpulseOnOneMode)
{
    // One mode at rest, impulse at frame 0: frames 0, 1 give 0, frame 2 gives Ga,
    // frame 3 gives (2 - B - K) Ga + Gb, 2 - B - K being 2 r cos w.
    for (const KernelKind& kind : kKinds) {
        if (kind.avx && !simdAvxEnabled()) continue;
        SynthGenerator holder;
        holder.createKernel(kind.type);
        auto* sse = dynamic_cast<SGenImpl_SSE*>(holder.kernel.get());
        if (sse) sse->setUseAvx(kind.avx);
        SGenImpl_Base& k = *holder.kernel;
        Arena arena(1 << 16);
        k.resize(1, 1, arena);
        const float b = 0.19f, kk = 0.31f, ga = 0.25f, gb = -0.125f;
        k.coeffs[0] = b;
        k.coeffs[4] = kk;
        k.gains[0] = ga;
        k.gains[4] = gb;
        k.relayout(true, true, true);
        alignas(32) float x[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        alignas(32) float y[8] = {};
        k.runDriven(x + 4, y, 8);
        EXPECT_EQ(y[0], 0.0f) << kind.name;
        EXPECT_EQ(y[1], 0.0f) << kind.name;
        EXPECT_FLOAT_EQ(y[2], ga) << kind.name;
        EXPECT_FLOAT_EQ(y[3], (2.0f - b - kk) * ga + gb) << kind.name;
    }
}

TEST(SynthGeneratorKernel, FiveModesPadToGranuleAndRemoveModeMovesLast)
{
    SynthGenerator holder;
    holder.createKernel(2);
    auto& k = static_cast<SGenImpl_SSE&>(*holder.kernel);
    Arena arena(1 << 16);
    k.resize(5, 0, arena);
    EXPECT_EQ(k.state.size, size_t(2 * (k.useAvx ? 16 : 8)));
    // Modes 0..4 ring at different rates; their values p = i + 1.
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t s = k.slotIndex(i);
        k.coeffs[s] = -0.5f / (0.5f + 0.1f * i);
        k.coeffs[s + 4] = 0.9f + 0.1f * i;
        k.state[s] = float(i + 1);
        k.state[s + 4] = 0.5f * float(i + 1);
    }
    const std::vector<float> before(k.state.begin(), k.state.end());
    k.removeMode(1);
    EXPECT_EQ(k.activeCount, 4u);
    EXPECT_EQ(k.state[k.slotIndex(1)], before[k.slotIndex(4)]);
    EXPECT_EQ(k.coeffs[k.slotIndex(1) + 4], 0.9f + 0.4f);
    EXPECT_EQ(k.state[k.slotIndex(4)], 0.0f);
    EXPECT_EQ(k.state[k.slotIndex(4) + 4], 0.0f);
    alignas(32) float y[8];
    k.runFree(y, 8);
    EXPECT_FLOAT_EQ(y[0], 1.0f + 5.0f + 3.0f + 4.0f);
}

TEST(SynthGeneratorKernel, FlushesTinyStateOfLastGroup)
{
    SynthGenerator holder;
    holder.createKernel(2);
    SGenImpl_Base& k = *holder.kernel;
    Arena arena(1 << 16);
    k.resize(2, 0, arena);
    k.state[0] = 1e-20f;
    k.state[1] = -1e-20f;
    alignas(32) float y[4];
    k.runFree(y, 4);
    EXPECT_EQ(y[0], -1e-20f);
}

TEST(SynthGenerator, PruningDropsInaudibleAndTooHighPartials)
{
    // 48 kHz, threshold 1e-4 (quality 0).
    const std::vector<Partial> ps = {
        {25000.0, 1.0, 0.5, 0.0}, // above 0.485 fs: never rendered
        {1000.0, 1.0, 0.5, 0.0}, // audible
        {1000.0, 0.0, 0.0, 0.0}, // null partial: dropped silently
        {1000.0, 1.0, 5e-5, 0.0}, // below the threshold
        // (1 - 64 d / fs) a < thr; the bound uses a's exponent -12:
        {1000.0, 600.0, 4e-4, 0.0}, // 48000 ln2 / 600 (-12 + 13.29) = 71.6 samples: kept
        {1000.0, 700.0, 4e-4, 0.0}, // 61.4 samples: dropped
    };
    Bank bank;
    ScopedReportCapture capture;
    ASSERT_TRUE(bank.make(kKinds[2], 0, ps, 48000.0f, 64, 0, 0));
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(bank.gen.modeCount, 2u);
    EXPECT_EQ(bank.gen.frequency[0], 1000.0f);
    EXPECT_EQ(bank.gen.decay[1], 600.0f);
    EXPECT_EQ(bank.gen.firstDecay, 1.0f);
}

TEST(SynthGenerator, FreeModesAreRetiredAndDrivenPassRestoresThem)
{
    const std::vector<Partial> ps = {{440.0, 1.0, 0.3, 0.5}, {2000.0, 600.0, 0.3, 0.5}, {3000.0, 2.0, 0.2, 0.0}};
    Bank bank;
    ASSERT_TRUE(bank.make(kKinds[2], 1, ps, 48000.0f, 64, 0, 0));
    std::vector<float> impulse(1, 1.0f);
    bank.render(1, impulse);
    EXPECT_EQ(bank.gen.activeModes(), 3u);
    // The fast mode falls below 1e-4 after about 0.015 s: removed in a free pass.
    bank.render(40);
    EXPECT_EQ(bank.gen.activeModes(), 2u);
    EXPECT_EQ(bank.gen.frequency[2], 2000.0f); // kept just past the active ones
    EXPECT_LT(bank.gen.totalEnergy, 0.2f);
    // A new impulse restores it, ringing at its own frequency again.
    const long at = 41 * 64;
    const auto restored = bank.render(4, std::vector<float>{1.0f});
    const std::vector<Partial> slow = {ps[0], ps[2]};
    for (size_t n = 0; n < restored.size(); ++n)
        ASSERT_NEAR(restored[n], closedForm(slow, 48000.0, at + long(n) - 2) + closedForm(ps, 48000.0, long(n) - 2),
            1e-3)
            << n;
}

// A free bank stops a mode far under its loudest one only when it dies at least
// as fast; one that outlasts the loudest, or a driven bank's, rings on.
TEST(SynthGenerator, FreeBankStopsModesMaskedByItsLoudest)
{
    const std::vector<Partial> ps = {
        {440.0, 1.0, 0.3, 0.5}, // the loudest
        {3000.0, 5.0, 3e-6, 0.5}, // -100 dB under it, dying faster
        {5000.0, 0.5, 3e-6, 0.5}, // -100 dB under it, outlasting it
        {7000.0, 1.0, 3e-3, 0.5}}; // -40 dB under it
    for (uint32_t modeType : {0u, 1u}) {
        Bank bank;
        ASSERT_TRUE(bank.make(kKinds[2], modeType, ps)); // threshold 1e-9: none is under it
        if (modeType == 1) bank.render(1, std::vector<float>(1, 1.0f));
        bank.in.clear();
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int b = 0; b < 12; ++b) bank.gen.process(bank.in, bank.out);
        });
        EXPECT_TRUE(counts.clean()) << counts;
        std::vector<float> ringing(bank.gen.frequency.begin(), bank.gen.frequency.begin() + bank.gen.activeModes());
        std::sort(ringing.begin(), ringing.end());
        if (modeType == 0)
            EXPECT_EQ(ringing, (std::vector<float>{440.0f, 5000.0f, 7000.0f}));
        else
            EXPECT_EQ(ringing.size(), 4u) << "driven bank";
    }
}

// The same rule over a bank of many modes, the masked ones spread over its runs
// of four and its last, partly filled run: exactly those that die faster stop.
TEST(SynthGenerator, LargeFreeBankStopsEveryMaskedModeThatDiesFaster)
{
    std::vector<Partial> ps;
    std::vector<float> kept;
    for (int i = 0; i < 15; ++i) {
        const double f = 440.0 + 430.0 * i;
        // Masked, -100 dB under the loudest (0): 1, 3, 4, 6, 11 and 14 die
        // faster, 7 outlasts it; the others are -40 dB under it.
        const bool dying = i == 1 || i == 3 || i == 4 || i == 6 || i == 11 || i == 14;
        if (i == 0)
            ps.push_back({f, 1.0, 0.3, 0.5});
        else if (dying)
            ps.push_back({f, 5.0, 3e-6, 0.5});
        else if (i == 7)
            ps.push_back({f, 0.5, 3e-6, 0.5});
        else
            ps.push_back({f, 1.0, 3e-3, 0.5});
        if (!dying) kept.push_back(float(f));
    }
    Bank bank;
    ASSERT_TRUE(bank.make(kKinds[2], 0, ps));
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 0; b < 12; ++b) bank.gen.process(bank.in, bank.out);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    std::vector<float> ringing(bank.gen.frequency.begin(), bank.gen.frequency.begin() + bank.gen.activeModes());
    std::sort(ringing.begin(), ringing.end());
    EXPECT_EQ(ringing, kept);
}

TEST(SynthGenerator, TiltKeepsTotalEnergyDecay)
{
    // Free bank; the tilt moves damping from the high to the low modes while the
    // offset keeps the total energy after one refresh interval.
    std::vector<Partial> ps;
    for (int i = 0; i < 16; ++i) ps.push_back({200.0 + 300.0 * i, 2.0, 0.1, 0.3 * i});
    auto energyAfter = [&](bool tilt) {
        Bank bank;
        EXPECT_TRUE(bank.make(kKinds[2], 0, ps, 48000.0f, 64, 0, 2));
        bank.render(1);
        if (tilt) {
            bank.gen.tiltA.setSizeWithinCapacity(16);
            for (int i = 0; i < 16; ++i) bank.gen.tiltA[i] = float(i) - 7.5f;
            bank.gen.tiltWeightA = 20.0f;
            bank.gen.tiltB.setSizeWithinCapacity(16);
        }
        bank.gen.extraDamping = 5.0f;
        bank.gen.dirty = true;
        bank.render(1);
        bank.gen.modeEnergies();
        double e = 0;
        for (int i = 0; i < 16; ++i) e += bank.gen.energy[i];
        return std::make_pair(e, bank.gen.dampingOffset);
    };
    const auto [plain, offset0] = energyAfter(false);
    const auto [tilted, offset] = energyAfter(true);
    EXPECT_EQ(offset0, 0.0f);
    EXPECT_NE(offset, 0.0f);
    EXPECT_NEAR(tilted / plain, 1.0, 2e-3);
}

TEST(SynthGenerator, OutputDelayOfTwoAndAHalfBlocks)
{
    const std::vector<Partial> ps = {{1000.0, 3.0, 0.3, 0.4}};
    Bank bank;
    ASSERT_TRUE(bank.make(kKinds[2], 0, ps, 48000.0f, 64, 160, 2));
    const auto y = bank.render(6);
    for (size_t n = 0; n < 128; ++n) ASSERT_EQ(y[n], 0.0f);
    // Two silent blocks, then a constant delay of 32 samples.
    for (size_t n = 128; n < y.size(); ++n) ASSERT_NEAR(y[n], closedForm(ps, 48000.0, long(n) - 160), 1e-5) << n;
}

TEST(SynthGenerator, FadeInRampShapes)
{
    // Length 4 without smoothing: squared quarter sine, ending at exactly 1.
    FadeInRamp f;
    f.setup(2, 4, true, 48000.0f);
    std::vector<float> block(8, 1.0f);
    f.apply(block.data(), 8);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(block[1], 0.0f);
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(block[1 + k], std::pow(std::sin(k * M_PI / 8), 2), 1e-6);
    EXPECT_EQ(block[6], 1.0f);
    // Length 1 with smoothing: gains of 1 through the low-pass, then untouched.
    FadeInRamp s;
    s.setup(0, 1, false, 48000.0f);
    std::vector<float> ones(16, 1.0f);
    s.apply(ones.data(), 16);
    EXPECT_NEAR(ones[0], s.b0, 1e-7); // first output of the low-pass fed by 1
    EXPECT_EQ(s.remaining, 0u);
    EXPECT_EQ(ones[7], 1.0f);
}

TEST(SynthGenerator, ModeAboveNineTenthsPiIsDampedAway)
{
    const std::vector<Partial> ps = {{10000.0, 1.0, 0.3, 0.0}};
    Bank bank;
    ASSERT_TRUE(bank.make(kKinds[2], 0, ps, 48000.0f, 64, 0, 2));
    bank.gen.pitchFactor = 2.3f; // w = 0.958 pi
    bank.render(1);
    EXPECT_FLOAT_EQ(bank.gen.decay[0], 1036.1633f);
}

TEST(SynthGenerator, InitReservesEnoughArenaForBothBanksOfAVoice)
{
    LockedBuffer buffer;
    SynthGenerator main, secondary;
    main.init(2048, 128, buffer);
    secondary.init(64, 128, buffer);
    ASSERT_NE(main.kernel, nullptr);
    Arena arena;
    arena.attach(buffer.data(), buffer.size());
    PartialSet big, small;
    big.reserve(2048);
    small.reserve(64);
    ASSERT_TRUE(big.resize(2, 1024));
    ASSERT_TRUE(small.resize(1, 64));
    for (PartialSet* s : {&big, &small})
        for (size_t i = 0; i < s->frequencies.size; ++i) {
            s->frequencies[i] = 50.0f + float(i);
            s->decays[i] = 1.0f;
            s->amplitudes[i] = 0.01f;
            s->phases[i] = 0.0f;
        }
    ScopedReportCapture capture;
    EXPECT_TRUE(main.setup(48000.0f, 1, 2.0f, false, 128, 0, 2, big, arena));
    EXPECT_TRUE(secondary.setup(48000.0f, 0, 2.0f, false, 128, 0, 2, small, arena));
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(main.modeCount, 2048u);
    // A table beyond the capacity is refused.
    EXPECT_FALSE(small.resize(2, 64));
    EXPECT_TRUE(capture.has(kReportFatalError, "oPo2"));
}
