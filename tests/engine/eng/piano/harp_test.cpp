/*
 * Holds the vector resonator bank and the harp built on it to plain scalar recursions, within a
 * tolerance in some tests and bit for bit in others. The harp tests go through Rig: a duplex model
 * computed from a few keys is published on the control side, adopted in an audio block and then
 * read through current(), so publish, adopt and processing must come in that order. In a block the
 * bank rings to the sum of the keys' signals, and processKey() subtracts a key's own strings from
 * the same output. Filter state lives on between blocks, so earlier blocks shape later ones.
 */
#include "eng/piano/harp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "bas/cpu.h"
#include "dsp/simd_kernels.h"
#include "string_set_fixture.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"

namespace {

using kelm::DuplexModel;
using kelm::Harp;
using kelm::HarpData;
using kelm::HarpImpl_SIMD;
using kelm::RtUpdateContext;
using kelm_test::Keys;

constexpr float kHarpRate = 48000.0f;
// Signals are cut into whole blocks with no tail handling, so their lengths must be multiples of
// 256: 4096 is 16 blocks, 8192 is 32.
constexpr uint32_t kHarpBlock = 256;

// One lane comes first because the agreement test takes outs[0], the scalar result, as its
// reference. Eight is added last and only when the processor and the settings allow it.
std::vector<int> laneCounts()
{
    std::vector<int> lanes = {1, 4};
    if (kelm::simdAvxEnabled()) lanes.push_back(8);
    return lanes;
}

TEST(HarpBank, GroupCountsFollowTheLaneWidth)
{
    HarpImpl_SIMD four(4);
    four.setCount(5);
    EXPECT_EQ(four.groupCount, 2u);
    // Five resonators need two groups of four. Three coefficients per lane give 2 x 4 x 3 = 24
    // floats, and two past outputs per lane give 2 x 4 x 2 = 16.
    EXPECT_EQ(four.coeffs.size, 24u);
    EXPECT_EQ(four.state.size, 16u);
    if (!kelm::simdAvxEnabled()) GTEST_SKIP() << "no AVX: the eight-lane bank is not built";
    HarpImpl_SIMD eight(8);
    eight.setCount(5);
    // Groups still hold four resonators here, but their number is padded: five resonators fill two
    // groups, and the bank makes four of them.
    EXPECT_EQ(eight.groupCount, 4u);
    // The string set's own choice follows the feature word, which KELM_AVX=0 clears.
    for (const char* setting : {"0", "1"}) {
        ScopedEnv env("KELM_AVX", setting);
        ::testing::internal::CaptureStderr();
        // Detection has to run after the variable is set, since the bank's choice below follows
        // the feature word and not the variable itself.
        kelm::detectCpu();
        ::testing::internal::GetCapturedStderr();
        // Lane count 0 leaves the width to the bank. Expecting 8 for setting "1" holds because the
        // test has already been skipped where AVX is off.
        EXPECT_EQ(HarpImpl_SIMD(0).lanes(), setting[0] == '0' ? 4 : 8) << setting;
    }
    ScopedEnv unset("KELM_AVX", nullptr);
    // Without this last detection the feature word from the loop's final setting would stay in
    // force for the tests that run afterwards.
    kelm::detectCpu();
}

TEST(HarpBank, ImpulseResponseMatchesTheRecursionInDouble)
{
    // With c0 = sin(w) the impulse response is r^n sin((n + 1) w), so it stays within 1 and the
    // tolerance of 2e-5 is relative to a peak near 1. After 4096 samples r^n is still about 0.13,
    // so state lost at any block edge would show.
    const double r = 0.9995, w = 2 * M_PI * 440.0 / kHarpRate;
    const float c0 = float(std::sin(w)), b = float(-2 * r * std::cos(w)), c = float(r * r);
    for (int lanes : laneCounts()) {
        HarpImpl_SIMD bank(lanes);
        // Only one of the seven gets coefficients. The reference below has a single resonator, so
        // the other six must add nothing.
        bank.setCount(7);
        bank.setResonator(6, c0, b, c); // the second group, last lane
        std::vector<float> in(4096, 0.0f), out(4096, 0.0f);
        in[0] = 1.0f;
        for (size_t at = 0; at < in.size(); at += kHarpBlock) ASSERT_TRUE(bank.process(&in[at], &out[at], kHarpBlock));
        double y1 = 0, y2 = 0;
        for (size_t n = 0; n < in.size(); ++n) {
            // The reference widens the coefficients already rounded to float, so the two sides
            // differ by the rounding of the recursion and not by a slightly different pole.
            const double y = double(c0) * in[n] - double(b) * y1 - double(c) * y2;
            y2 = y1;
            y1 = y;
            ASSERT_NEAR(out[n], y, 2e-5) << lanes << " lanes, sample " << n;
        }
    }
}

TEST(HarpBank, ScalarFourAndEightLanesAgree)
{
    // 37 is nine groups of four and one left over, so the partly filled last group is tested at
    // each width.
    const uint32_t count = 37;
    std::vector<std::vector<float>> outs;
    for (int lanes : laneCounts()) {
        HarpImpl_SIMD bank(lanes);
        bank.setCount(count);
        for (uint32_t i = 0; i < count; ++i) {
            const double w = 2 * M_PI * (60.0 + 97.0 * i) / kHarpRate, r = 1.0 - 2e-4 * (1 + i % 5);
            // The radius cycles through five values from 0.9998 to 0.9990, which puts different
            // decays side by side in one group. The factor 0.01 keeps the sum of 37 resonators
            // small.
            bank.setResonator(i, float(0.01 * std::sin(w)), float(-2 * r * std::cos(w)), float(r * r));
        }
        std::vector<float> in(8192), out(8192, 0.0f);
        // A fixed, noise-like input: squares modulo 1009 scatter the phase, and each run and each
        // width sees the same samples.
        for (size_t n = 0; n < in.size(); ++n) in[n] = float(std::sin(0.7 * double(n * n % 1009)));
        for (size_t at = 0; at < in.size(); at += kHarpBlock) bank.process(&in[at], &out[at], kHarpBlock);
        outs.push_back(out);
    }
    // A tolerance is needed because the widths add the resonators in different orders, and float
    // sums depend on the order. Without AVX this compares four lanes with the scalar alone.
    for (size_t v = 1; v < outs.size(); ++v)
        for (size_t n = 0; n < outs[0].size(); ++n) ASSERT_NEAR(outs[v][n], outs[0][n], 1e-5) << v << " " << n;
}

// The eight-lane bank adds in a fixed order: per frame, lane l of an eight-wide
// accumulator takes group 4k + l/4's resonator l%4 plus group 4k + 2 + l/4's, for
// k = 0, 1, ... in turn; the output then takes the lanes' sum in pairs. Run as
// scalars, that order gives the same samples bit for bit, however many groups
// the vector pass runs together.
TEST(HarpBank, EightLanesAddInTheirFixedOrderBitForBit)
{
    if (!kelm::simdAvxEnabled()) GTEST_SKIP() << "no AVX: the eight-lane bank is not built";
    constexpr uint32_t kFrames = 64;
    for (uint32_t count : {13u, 32u, 45u, 80u}) { // 4, 8, 12 and 20 groups
        HarpImpl_SIMD bank(8);
        bank.setCount(count);
        const uint32_t groups = bank.groupCount;
        // Sized by the padded group count, not by count: the unused lanes stay zero and add
        // nothing, while the loops below can still index them.
        std::vector<float> c0(4 * groups, 0.0f), c1(4 * groups, 0.0f), c2(4 * groups, 0.0f);
        for (uint32_t i = 0; i < count; ++i) {
            const double w = 2 * M_PI * (50.0 + 131.0 * i) / kHarpRate, r = 1.0 - 1e-4 * (1 + i % 7);
            c0[i] = float(0.02 * std::sin(w));
            c1[i] = float(2 * r * std::cos(w));
            c2[i] = float(-r * r);
            // The arrays hold the signs of the additive recursion, while the bank takes the
            // denominator's. Negating a float is exact, so this costs no bit of equality.
            bank.setResonator(i, c0[i], -c1[i], -c2[i]);
        }
        std::vector<float> older(4 * groups, 0.0f), newer(4 * groups, 0.0f);
        std::vector<float> in(kFrames), out(kFrames), expected(kFrames);
        // Three driven blocks, then three free ones, with the state kept throughout: the free
        // blocks compare the ringing alone.
        for (int block = 0; block < 6; ++block) {
            for (uint32_t n = 0; n < kFrames; ++n) {
                in[n] = block < 3 ? float(std::sin(0.37 * double((block * kFrames + n) * 7 % 211))) : 0.0f;
                // The output starts non-zero, so a bank that overwrote it instead of adding to it
                // would fail.
                out[n] = expected[n] = float(n % 5) * 0.125f;
            }
            std::vector<float> acc(8 * kFrames, 0.0f);
            for (uint32_t g = 0; g < groups; g += 4)
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    // With g = 4 and lane 5, a = 4 x (4 + 1) + 1 = 21 and b = 29, which is lane 1
                    // of groups 5 and 7. The index stays in range because the group count is a
                    // multiple of four.
                    const uint32_t a = 4 * (g + lane / 4) + lane % 4, b = a + 8;
                    for (uint32_t n = 0; n < kFrames; ++n) {
                        // The brackets are part of the check: input and older output are added
                        // first, the newer output last. Another grouping could round differently
                        // and break the exact comparison.
                        const float ya = (c0[a] * in[n] + c2[a] * older[a]) + c1[a] * newer[a];
                        const float yb = (c0[b] * in[n] + c2[b] * older[b]) + c1[b] * newer[b];
                        older[a] = newer[a], newer[a] = ya;
                        older[b] = newer[b], newer[b] = yb;
                        acc[8 * n + lane] += ya + yb;
                    }
                }
            for (uint32_t n = 0; n < kFrames; ++n) {
                const float* l = &acc[8 * n];
                expected[n] += ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
            }
            bool ok = false;
            const rtguard::Counts counts = rtguard::measure([&] { ok = bank.process(in.data(), out.data(), kFrames); });
            ASSERT_TRUE(ok);
            EXPECT_TRUE(counts.clean()) << counts;
            for (uint32_t n = 0; n < kFrames; ++n)
                ASSERT_EQ(out[n], expected[n]) << count << " resonators, block " << block << ", frame " << n;
        }
    }
}

// A string set over `keys` adopted on the audio side.
struct Rig {
    // Declared before harp, whose constructor takes its address: members are built in declaration
    // order and destroyed in reverse.
    RtUpdateContext context;
    Harp harp;
    kelm::InterpolatedDataRt curve; // no points: the lift itself
    explicit Rig(int lanes = 0) : harp(&context, lanes) {}

    // The update is committed even when setModel() refuses the model, so that an opened update is
    // always closed; the caller learns of the refusal from the result.
    bool publish(const DuplexModel& m)
    {
        context.beginUpdate();
        const bool ok = harp.setModel(m, m.noteResonators.size());
        context.commitUpdate();
        return ok;
    }
    // Needed after publish(): until the audio side has taken the payload, current() does not give
    // the newly published model.
    void adopt()
    {
        kelm_test::audioBlock(
            context, [&] { harp.adoptPayload(); }, [] {});
    }
    // One block: key lifts, floor, each key's own signal, the banks.
    void block(const std::vector<float>& lifts, float floor, const std::vector<const float*>& keySignals, float* out,
        bool cancel = true)
    {
        // Lifts and floor are set before any signal runs, so that the block is computed with the
        // dampers' new positions.
        HarpData* d = harp.current();
        for (size_t k = 0; k < lifts.size(); ++k) d->setKeyLift(uint32_t(k), lifts[k], curve);
        harp.setFloor(floor);
        float bankIn[kHarpBlock] = {};
        float none[kHarpBlock] = {};
        float none2[kHarpBlock] = {};
        for (size_t k = 0; k < keySignals.size(); ++k) {
            if (keySignals[k] == nullptr) continue;
            // This takes the key's own response out of the output while the bank adds the response
            // to all keys. Leaving it out, with cancel false, gives the uncancelled sound for
            // comparison.
            if (cancel) harp.processKey(uint32_t(k), keySignals[k], out, kHarpBlock);
            for (uint32_t n = 0; n < kHarpBlock; ++n) bankIn[n] += keySignals[k][n];
        }
        // Keys without input must run too: the bank goes on ringing from their earlier signals,
        // and their own strings have to ring on alike to cancel it.
        for (size_t k = 0; k < keySignals.size(); ++k)
            if (keySignals[k] == nullptr && cancel) harp.processKey(uint32_t(k), nullptr, out, kHarpBlock);
        harp.process(bankIn, none, none2, out, kHarpBlock);
    }
};

// A model of one three-string key. The noteDamper value reaches the key's gain: 0.25 gives the
// 0.75 checked in the last test.
DuplexModel oneKeyModel(float noteDamper)
{
    kelm::DuplexSettings s = kelm_test::duplexSettings(kHarpRate);
    s.FDUPLEX = s.FVRAIDUPLEX = 20000.0f; // no copies
    s.noteDamperCurve.setConstant(noteDamper);
    static Keys k;
    // The key list is static, so it is emptied first; otherwise a second call would build a model
    // of two keys.
    k = Keys();
    k.add(kelm_test::midiHz(48), 3, 16, 27.0f);
    DuplexModel m;
    EXPECT_TRUE(kelm::computeDuplex(s, k.keys, m));
    return m;
}

TEST(Harp, DamperLiftLowersTheDecayAtOnceAndDroppingItRaisesItByMaxRise)
{
    const DuplexModel m = oneKeyModel(0.0f);
    Rig rig;
    ASSERT_TRUE(rig.publish(m));
    rig.adopt();
    HarpData* d = rig.harp.current();
    ASSERT_NE(d, nullptr);
    float out[kHarpBlock] = {};
    // A floor of -1 lies below any lift used here, so the key's own lift decides alone.
    rig.block({0.0f}, -1.0f, {nullptr}, out);
    // A reference into the live model: each rig.block() below changes what it shows. It stays
    // usable because nothing new is published in this test.
    const kelm::ResonatorState& s = d->resonators[0];
    const float weight = s.keys.at(0).second;
    EXPECT_EQ(s.decay, s.dampedDecay);
    rig.block({1.0f}, -1.0f, {nullptr}, out);
    // decaySpan is negative, so lifting lowers the decay, and the whole step is taken in one
    // block.
    EXPECT_FLOAT_EQ(s.decay, s.dampedDecay + std::min(weight, 1.0f) * s.decaySpan); // one update
    ASSERT_LT(s.decay, s.dampedDecay);
    int updates = 0;
    float before = s.decay;
    // The cap of 10000 ends the loop if the decay stops rising, so that a failure is reported
    // instead of a hang.
    while (s.decay < s.dampedDecay && updates < 10000) {
        rig.block({0.0f}, -1.0f, {nullptr}, out);
        EXPECT_LE(s.decay - before, s.maxRise * 1.0001f);
        before = s.decay;
        ++updates;
    }
    EXPECT_NEAR(s.decay, s.dampedDecay, 1e-3f * s.dampedDecay);
    // The distance back is -weight x span in steps of maxRise: with weight 1, a span of -8 and a
    // step of 2 it would take four blocks. One block of slack covers rounding at the last step.
    EXPECT_NEAR(updates, std::ceil(-weight * s.decaySpan / s.maxRise), 1.0);
    EXPECT_GT(updates, 3);
}

TEST(Harp, AKeyDoesNotHearItsOwnStrings)
{
    for (float floor : {-1.0f, 1.0f}) {
        const DuplexModel m = oneKeyModel(0.0f);
        std::vector<float> signal(48 * kHarpBlock);
        for (size_t n = 0; n < signal.size(); ++n)
            signal[n] = n < 2400 ? float(std::sin(0.13 * double(n)) * std::exp(-double(n) / 800.0)) : 0.0f;
        double heard[2] = {0, 0};
        for (int cancel = 0; cancel < 2; ++cancel) {
            // A fresh rig for each pass, so that no ringing from the uncancelled run leaks into
            // the cancelled one.
            Rig rig;
            ASSERT_TRUE(rig.publish(m));
            rig.adopt();
            std::vector<float> out(signal.size(), 0.0f);
            // Input is passed for blocks starting before 2400, the last at 2304. It contains the
            // signal's end and zeros after it, so nothing is cut off when later blocks pass null.
            for (size_t at = 0; at < signal.size(); at += kHarpBlock)
                rig.block({0.0f}, floor, {at < 2400 ? &signal[at] : nullptr}, &out[at], cancel == 1); // then rings on its own
            for (float v : out) heard[cancel] += double(v) * v;
        }
        ASSERT_GT(heard[0], 0.0);
        // -60 dB is a millionth of the uncancelled energy. Both floors are tried because the floor
        // changes the decays, and the key's strings must follow the bank's in either case.
        EXPECT_LT(10 * std::log10(heard[1] / heard[0]), -60.0) << "floor " << floor;
    }
}

TEST(Harp, AbsentKeysCopiesAndSilentGroups)
{
    Keys k;
    k.add(300.0, 1, 12, 10.0f);
    k.add(450.0, 1, 12, 17.0f);
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(kelm_test::duplexSettings(kHarpRate), k.keys, m));
    ASSERT_GT(m.resonatorCount(), m.partialResonatorCount); // copies present
    Rig rig;
    ASSERT_TRUE(rig.publish(m));
    rig.adopt();
    HarpData* d = rig.harp.current();
    d->setKeyLift(0, kelm::KeyGroup::kAbsent, rig.curve);
    d->setKeyLift(1, 0.0f, rig.curve);
    ASSERT_TRUE(rig.harp.setFloor(1.0f)); // pedal down
    int absentOnly = 0;
    for (size_t j = 0; j < d->resonators.size(); ++j) {
        const kelm::ResonatorState& r = d->resonators[j];
        if (j >= d->partialResonatorCount) { // a duplex copy: always lifted
            EXPECT_EQ(r.lift, 1.0f) << j;
            EXPECT_EQ(r.decay, r.dampedDecay + r.decaySpan) << j;
            continue;
        }
        // The test for an empty list is needed because all_of is true on an empty range, which
        // would count a resonator without keys as belonging to the absent one.
        const bool onlyAbsent = !r.keys.empty() && std::all_of(r.keys.begin(), r.keys.end(), [](auto& e) { return e.first == 0; });
        if (onlyAbsent) {
            ++absentOnly;
            EXPECT_EQ(r.lift, kelm::KeyGroup::kAbsent) << j;
            EXPECT_EQ(r.decay, r.dampedDecay) << j << ": damped whatever the floor";
        } else if (!r.keys.empty()) {
            EXPECT_FLOAT_EQ(r.decay, r.dampedDecay + r.decaySpan) << j << ": the floor lifts it";
        }
    }
    // Guards the loop above: without a resonator heard by key 0 alone, the absent case would pass
    // unchecked.
    EXPECT_GT(absentOnly, 0);
    d->setKeyLift(1, 0.0f, rig.curve);
    EXPECT_TRUE(d->liftDirty.empty()); // the same lift again marks nothing
    EXPECT_EQ(d->keyLift(99, false), 1.0f);
    // With false the answer includes the floor, max(0, 1) = 1; with true, on the next line, it is
    // the key's own lift of 0.
    EXPECT_EQ(d->keyLift(1, false), 1.0f);
    EXPECT_EQ(d->keyLift(1, true), 0.0f);
    EXPECT_EQ(d->meanLift(0.5f), 0.5f); // over the present key only

    // A group without input falls silent below 1e-6.
    float out[kHarpBlock] = {};
    kelm::KeyGroup& g = d->keys[1];
    for (float peak : {9.9e-7f, 1.1e-6f}) {
        // The flag and the state are reset for each peak, so the result comes from this call and
        // from the one non-zero value, set just below and just above the threshold.
        g.silent = false;
        std::fill(g.state.begin(), g.state.end(), 0.0f);
        g.state[0] = peak;
        ASSERT_TRUE(rig.harp.processKey(1, nullptr, out, kHarpBlock));
        EXPECT_EQ(g.silent, peak < 1e-6f) << peak;
    }
}

// A key's strings, whatever their count, give exactly the single-precision
// recursion of each string, summed four strings at a time (lane pairs, then the
// pairs) and taken from the output group by group: counts that fill groups of
// four, split them and leave one over, over a driven and a free block.
TEST(Harp, KeyStringsGiveTheirRecursionSummedInGroupOrderExactly)
{
    for (size_t count : {1u, 3u, 4u, 5u, 8u, 9u, 12u, 13u}) {
        Rig rig;
        ASSERT_TRUE(rig.publish(oneKeyModel(0.0f)));
        rig.adopt();
        HarpData* d = rig.harp.current();
        kelm::KeyGroup& g = d->keys[0];
        // The model's strings are replaced by hand-made ones, which allows any count; the state
        // needs two past outputs per string.
        g.entries.assign(count, kelm::KeyResonator{});
        g.state.assign(2 * count, 0.0f);
        for (size_t e = 0; e < count; ++e) {
            const double r = 0.9990 + 0.0001 * double(e), w = 2 * M_PI * (110.0 + 97.0 * double(e)) / kHarpRate;
            g.entries[e].c0 = float(std::sin(w));
            g.entries[e].a1 = float(-2 * r * std::cos(w));
            g.entries[e].a2 = float(r * r);
        }
        g.gain = 0.75f;
        // The lift is marked as already applied. If it differed from the lift in force, the
        // hand-made coefficients could be recomputed before they are used.
        g.appliedLift = g.lift == kelm::KeyGroup::kAbsent ? 0.0f : std::max(g.liftCurve, d->floor); // no redesign
        std::vector<float> signal(kHarpBlock);
        for (size_t n = 0; n < kHarpBlock; ++n) signal[n] = float(std::sin(0.37 * double(n)) * std::exp(-double(n) / 40.0));
        // Starting from 0.25 instead of zero shows that the strings are subtracted from what is
        // there, and makes the order of subtraction matter to the last bit.
        std::vector<float> out(2 * kHarpBlock, 0.25f), expected(out);
        ASSERT_TRUE(rig.harp.processKey(0, signal.data(), out.data(), kHarpBlock));
        ASSERT_TRUE(rig.harp.processKey(0, nullptr, out.data() + kHarpBlock, kHarpBlock));

        std::vector<float> state(2 * count, 0.0f);
        for (size_t b = 0; b < 2; ++b) {
            const float* x = b == 0 ? signal.data() : nullptr;
            float* y = expected.data() + b * kHarpBlock;
            for (size_t e0 = 0; e0 < count; e0 += 4) {
                float gc[4] = {}, c1[4] = {}, c2[4] = {}, s0[4] = {}, s1[4] = {};
                for (size_t l = 0; l < 4 && e0 + l < count; ++l) {
                    const kelm::KeyResonator& r = g.entries[e0 + l];
                    // Gain and c0 are multiplied first and the product is then applied to the
                    // input; scaling the input first could round differently.
                    gc[l] = g.gain * r.c0;
                    c1[l] = -r.a1;
                    c2[l] = -r.a2;
                    const float p = state[2 * (e0 + l)], q = state[2 * (e0 + l) + 1];
                    // A string whose two past outputs together are below 1e-8 starts the block
                    // from zero. The reference has to do the same, or the exact comparison of
                    // samples and state would fail.
                    if (std::fabs(p) + std::fabs(q) >= 1e-8f) s0[l] = p, s1[l] = q;
                }
                for (size_t n = 0; n < kHarpBlock; n += 4) {
                    float v[4][4]; // frame, lane
                    for (size_t l = 0; l < 4; ++l) {
                        float older = s1[l], old = s0[l];
                        for (size_t j = 0; j < 4; ++j) {
                            // Here the two feedback terms are added first and the input last,
                            // unlike in the eight-lane bank. In a free block the input term is
                            // left out altogether.
                            float now = c1[l] * old + c2[l] * older;
                            if (x) now = now + gc[l] * x[n + j];
                            v[j][l] = now;
                            older = old;
                            old = now;
                        }
                        s0[l] = old;
                        s1[l] = older;
                    }
                    for (size_t j = 0; j < 4; ++j) y[n + j] -= (v[j][0] + v[j][1]) + (v[j][2] + v[j][3]);
                }
                for (size_t l = 0; l < 4 && e0 + l < count; ++l) {
                    state[2 * (e0 + l)] = s0[l];
                    state[2 * (e0 + l) + 1] = s1[l];
                }
            }
        }
        for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], expected[n]) << count << " strings, sample " << n;
        EXPECT_EQ(g.state, state) << count << " strings";
    }
}

// Keys run together (several keys' groups side by side, more groups than one
// window holds) give what each key gives alone, bit for bit: outputs, what was
// written and the state, with and without input, some silent, outputs of their
// own or one shared in job order, on four and eight lanes.
TEST(Harp, KeysRunTogetherGiveEachKeyAloneBitForBit)
{
    kelm::DuplexSettings settings = kelm_test::duplexSettings(kHarpRate);
    Keys k;
    kelm_test::addKeyboard(k, 28, 88);
    DuplexModel m;
    ASSERT_TRUE(kelm::computeDuplex(settings, k.keys, m));
    const uint32_t keys = uint32_t(m.noteResonators.size());
    // Width 0 leaves the choice to the harp and is tried only with AVX on, where the bank picks
    // eight lanes.
    std::vector<int> widths = {4};
    if (kelm::simdAvxEnabled()) widths.push_back(0);
    for (int lanes : widths) {
        // Both rigs live through all cases of a width, so their states must stay equal from case
        // to case. The free cases also depend on this: their sound is what the driven case before
        // them left ringing.
        Rig alone(lanes), together(lanes);
        ASSERT_TRUE(alone.publish(m));
        ASSERT_TRUE(together.publish(m));
        alone.adopt();
        together.adopt();
        size_t groups = 0;
        // The division rounds up, so a key with five strings counts as two groups.
        for (const kelm::KeyGroup& g : together.harp.current()->keys) groups += (g.entries.size() + 3) / 4;
        ASSERT_GT(groups, 64u); // more than a window
        std::vector<std::vector<float>> signals(keys, std::vector<float>(kHarpBlock));
        for (uint32_t key = 0; key < keys; ++key)
            for (uint32_t n = 0; n < kHarpBlock; ++n)
                signals[key][n] = float(std::sin(0.01 * (key + 1) * n) * std::exp(-double(n) / (20.0 + key)));
        // Per block and key: 0 no input, 1 input; outputs: own, or one shared.
        struct Case {
            const char* name;
            int input; // 1 all, 0 none, 2 every third key, 3 every fifth key without
            bool shared;
            bool reversed;
        };
        const Case cases[] = {{"driven, own outputs", 3, false, false}, {"free, shared", 0, true, false},
            {"mixed, shared", 2, true, false}, {"mixed, own, reversed", 2, false, true},
            {"driven, shared", 1, true, true}, {"free, own", 0, false, false}};
        for (const Case& c : cases) {
            std::vector<kelm::Harp::KeyJob> jobs;
            for (uint32_t i = 0; i < keys; ++i) {
                const uint32_t key = c.reversed ? keys - 1 - i : i;
                const bool driven = c.input == 1 || (c.input == 2 && key % 3 == 0) || (c.input == 3 && key % 5 != 0);
                kelm::Harp::KeyJob job;
                job.key = key;
                job.input = driven ? signals[key].data() : nullptr;
                jobs.push_back(job);
            }
            // With one shared output the jobs subtract from the same samples in turn, so the job
            // order affects the rounding and must be the same in both rigs.
            const size_t outputs = c.shared ? 1 : keys;
            std::vector<float> outAlone(outputs * kHarpBlock, 0.125f), outTogether(outAlone);
            auto outputOf = [&](std::vector<float>& out, size_t i) { return out.data() + (c.shared ? 0 : i * kHarpBlock); };
            // The pointers go into outTogether, which must not be resized after this.
            for (size_t i = 0; i < jobs.size(); ++i) jobs[i].output = outputOf(outTogether, i);
            std::vector<bool> wrote;
            kelm_test::audioBlock(
                alone.context, [] {}, [&] {
                    alone.harp.setFloor(1.0f);
                    for (size_t i = 0; i < jobs.size(); ++i) {
                        bool w = false;
                        alone.harp.processKey(jobs[i].key, jobs[i].input, outputOf(outAlone, i), kHarpBlock, &w);
                        wrote.push_back(w);
                    } });
            kelm_test::audioBlock(
                together.context, [] {}, [&] {
                    together.harp.setFloor(1.0f);
                    EXPECT_TRUE(together.harp.processKeys(jobs.data(), jobs.size(), kHarpBlock)); });
            size_t written = 0;
            for (size_t i = 0; i < jobs.size(); ++i) {
                EXPECT_EQ(jobs[i].wrote, wrote[i]) << c.name << ", key " << jobs[i].key;
                written += wrote[i] ? 1 : 0;
            }
            EXPECT_GT(written, 0u) << c.name;
            // Comparing bytes is stricter than comparing values: it also tells 0 from -0.
            ASSERT_EQ(0, std::memcmp(outAlone.data(), outTogether.data(), outAlone.size() * sizeof(float)))
                << c.name << ", lanes " << lanes;
            for (uint32_t key = 0; key < keys; ++key)
                ASSERT_EQ(alone.harp.current()->keys[key].state, together.harp.current()->keys[key].state)
                    << c.name << ", key " << key;
        }
    }
}

TEST(Harp, AudioSideNeitherAllocatesNorLocks)
{
    Rig rig;
    ASSERT_TRUE(rig.publish(oneKeyModel(0.0f)));
    rig.adopt();
    // Left unadopted here, so that the change of model happens inside the measured region, in the
    // first round.
    ASSERT_TRUE(rig.publish(oneKeyModel(0.25f))); // a changed model: carried over at adoption
    std::vector<float> signal(kHarpBlock, 0.0f), out(kHarpBlock, 0.0f), in1(kHarpBlock, 0.0f), in2(kHarpBlock, 0.0f);
    signal[3] = 1.0f;
    const rtguard::Counts counts = rtguard::measure([&] {
        // Eight rounds reach the paths that could allocate or lock: adoption, a reset in round 5,
        // the key's damper falling in round 4, and a floor that alternates between 0 and 1.
        for (int b = 0; b < 8; ++b) {
            rig.context.setAudioThread();
            if (rig.context.fetchUpdate()) rig.harp.adoptPayload();
            rig.context.releaseUpdate();
            if (b == 5) rig.harp.resetPending = true;
            HarpData* d = rig.harp.current();
            d->setKeyLift(0, b < 4 ? 1.0f : 0.0f, rig.curve);
            d->setKeyLift(7, 1.0f, rig.curve); // past the last key: nothing
            rig.harp.setFloor(b % 2 ? 1.0f : 0.0f);
            rig.harp.processKey(0, b == 0 ? signal.data() : nullptr, out.data(), kHarpBlock);
            // The same buffer feeds the bank in each round, so the bank is struck eight times
            // while the key itself gets input in round 0 only.
            std::vector<float>& in0 = signal;
            rig.harp.process(in0.data(), in1.data(), in2.data(), out.data(), kHarpBlock);
            rig.context.clearAudioThread();
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    // The gain follows the second model's damper value, 1 - 0.25, which shows that the new model
    // was really taken over.
    EXPECT_EQ(rig.harp.current()->keys[0].gain, 0.75f);
    // Raised in round 5, the request must have been used up by the end of the run.
    EXPECT_FALSE(rig.harp.resetPending);
}

} // namespace
