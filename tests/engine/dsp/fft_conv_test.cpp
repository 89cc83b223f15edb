/*
 * Checks partitioned FFT convolution, streamed and offline, against a direct convolution computed
 * in double precision. An ImpulseSet gathers impulses, routes and a partition plan; a convolver
 * made from a block factory is configured with it and then fed one block at a time, carrying its
 * history from call to call. The helpers build seeded noise, stream it through and reduce the
 * difference to one relative error. Other tests compare two convolvers fed alike, sample for
 * sample, or expect exactly one report when a call is refused.
 */
#include "dsp/fft_conv.h"
#include "dsp/fft_conv_fftw.h"

#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelm {
namespace {

// Marks a partition level that is absent from a plan, both in the expected values and in the plans
// written out by hand.
constexpr uint64_t U = PartitionPlan::kUnused;

// Direct linear convolution in double precision: the reference.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h)
{
    // A full convolution has x + h - 1 samples, so 3000 inputs and 100 taps give 3099. Both
    // vectors must be non-empty, or the unsigned size goes wrong.
    std::vector<double> y(x.size() + h.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        // A zero input adds nothing to any output, so skipping it leaves the reference unchanged
        // and saves a pass over the impulse.
        if (x[i] == 0) continue;
        const double xi = x[i];
        double* out = y.data() + i;
        for (size_t j = 0; j < h.size(); ++j) out[j] += xi * h[j];
    }
    return y;
}

// Noise with a slow decay, so that late partitions still weigh in the error.
std::vector<float> impulseOf(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> h(n);
    // The last tap of a 100000-sample impulse is still scaled by exp(-1.67), about 0.19, so a
    // mistake in the largest partitions stays visible against the peak.
    for (size_t i = 0; i < n; ++i) h[i] = d(rng) * std::exp(-double(i) / 60000.0);
    return h;
}

// Noise with a silent stretch (whole silent blocks take the zero paths).
std::vector<float> inputOf(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> x(n);
    // With blocks of 64, the blocks starting at 640 to 1408 are wholly silent, 13 in a row, while
    // those on either side mix noise and zeros.
    for (size_t i = 0; i < n; ++i) x[i] = (i >= 600 && i < 1500) ? 0.0f : d(rng);
    return x;
}

// Returns the largest absolute error divided by the peak of the reference. `got` must be at least
// as long as `ref`; extra samples count as errors against silence. A reference that is all zero
// would make the division meaningless.
double relativeError(const std::vector<float>& got, const std::vector<double>& ref)
{
    double err = 0, peak = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::fabs(ref[i]));
        err = std::max(err, std::fabs(double(got[i]) - ref[i]));
    }
    for (size_t i = ref.size(); i < got.size(); ++i) err = std::max(err, std::fabs(double(got[i])));
    return err / peak;
}

SharedSamples shared(const std::vector<float>& v) { return std::make_shared<const SimdVector>(v.data(), v.size()); }

// Streams the input through the convolver block by block; returns `length` samples.
std::vector<float> stream(FftConvolver& conv, const std::vector<std::vector<float>>& inputs, size_t outputs,
    size_t length)
{
    const uint32_t n = uint32_t(conv.blockSize());
    SamplesChunk in(uint32_t(inputs.size()), n), out(uint32_t(outputs), n);
    // Outputs lie one after another, `length` samples each, so sample t of output c is at c *
    // length + t.
    std::vector<float> result(outputs * length);
    // Input past its end is fed as zeros to draw out the tail. The last block may be used in part:
    // for length 3099 and blocks of 64, the 49th block contributes 27 samples.
    for (size_t t = 0; t < length; t += n) {
        for (size_t c = 0; c < inputs.size(); ++c)
            for (size_t k = 0; k < n; ++k) in.channel(uint32_t(c))[k] = t + k < inputs[c].size() ? inputs[c][t + k] : 0.0f;
        conv.process(in, out, false);
        for (size_t c = 0; c < outputs; ++c)
            for (size_t k = 0; k < n && t + k < length; ++k) result[c * length + t + k] = out.channel(uint32_t(c))[k];
    }
    return result;
}

TEST(PartitionPlan, SetRoundsAndDropsLevels)
{
    struct Case {
        uint64_t a, b, c, first, second, third;
    };
    // Sizes round up to a power of two, so 100 becomes 128. A level that is zero or not larger
    // than the one before is dropped: in {64, 128, 100} the third rounds to 128 and goes. Dropping
    // the second level drops the third as well, even when that is 1000.
    const Case cases[] = {
        {64, 100, 1000, 64, 128, 1024},
        {64, 64, 1000, 64, U, U},
        {1, 2, 3, 1, 2, 4},
        {64, 0, 1000, 64, U, U},
        {64, 128, 100, 64, 128, U},
        {64, U, U, 64, U, U},
    };
    for (const Case& c : cases) {
        PartitionPlan p;
        p.set(c.a, c.b, c.c);
        EXPECT_EQ(p.first, c.first);
        EXPECT_EQ(p.second, c.second) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(p.third, c.third) << c.a << " " << c.b << " " << c.c;
    }
}

std::string hex(const ImpulseSet::Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    // High nibble first, which matches the usual printed form of an MD5 digest.
    for (uint8_t b : d) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

TEST(ImpulseSet, DigestsAndEquality)
{
    // References: python3 hashlib.md5(struct.pack('<3f', 1.0, -2.5, 0.125)) and md5 of nothing.
    ImpulseSet a;
    EXPECT_EQ(a.addImpulse(shared({1.0f, -2.5f, 0.125f})), 0u);
    EXPECT_EQ(hex(a.impulses[0].digest), "e123e4d24ff12104569a94928eb12294");
    EXPECT_EQ(a.impulses[0].length, 3u);
    EXPECT_EQ(a.addImpulse(std::make_shared<const SimdVector>()), 1u);
    EXPECT_EQ(hex(a.impulses[1].digest), "d41d8cd98f00b204e9800998ecf8427e");
    // The arguments are input, output, impulse and gain. Only output 1 is routed, yet the output
    // count is 2, because it follows the highest index used.
    a.addRoute(0, 1, 0, 0.5f);
    a.plan.set(64, 512, 0);
    EXPECT_EQ(a.inputCount(), 1u);
    EXPECT_EQ(a.outputCount(), 2u);

    // Equal: same plan, routes and digests, whatever vectors hold the samples.
    ImpulseSet b;
    b.addImpulse(shared({1.0f, -2.5f, 0.125f}));
    b.addImpulse(std::make_shared<const SimdVector>());
    b.addRoute(0, 1, 0, 0.5f);
    b.plan.set(64, 512, 0);
    EXPECT_TRUE(a.equals(b));
    // Each difference is undone before the next is made, so every failed comparison has a single
    // cause.
    b.routes[0].gain = 0.25f;
    EXPECT_FALSE(a.equals(b));
    b.routes[0].gain = 0.5f;
    b.plan.set(64, 1024, 0);
    EXPECT_FALSE(a.equals(b));
    b.plan.set(64, 512, 0);
    // The samples are untouched here; changing one bit of the stored digest is enough to make the
    // sets unequal.
    b.impulses[0].digest[3] ^= 1;
    EXPECT_FALSE(a.equals(b));
}

TEST(ConvBlockFFTW, RoundTripMultiplyAndChecks)
{
    FFTW_ConvBlockFactory factory;
    const size_t N = 16;
    auto a = factory.create(N), b = factory.create(N), acc = factory.create(N);
    EXPECT_TRUE(a->isZero);
    EXPECT_EQ(a->position, -1);

    // x convolved with a unit impulse delayed by 3: a shifted copy of x,
    // split between out (first N) and tail (second N).
    SimdVector x(N), d(N);
    for (size_t i = 0; i < N; ++i) x[i] = float(i + 1);
    d[3] = 1;
    a->load(x);
    a->forward();
    b->load(d);
    b->forward();
    acc->clear();
    acc->multiplyAccumulate(*a, *b, 2.0f);
    // The accumulating caller marks the sum as non-zero itself, after the clear and the
    // multiplication and before it asks for the inverse.
    acc->isZero = false;
    acc->inverseIfNeeded();
    SimdVector out(N), tail(N);
    tail.fill(100); // the previous tail is passed on
    acc->overlapAdd(out, tail);
    // `out` receives the old tail plus the first half of the result, and `tail` is replaced by the
    // second half. With gain 2, out[3] is 100 + 2 * 1 = 102 and tail[0] is 2 * x[13] = 28.
    for (size_t i = 0; i < N; ++i) {
        EXPECT_NEAR(out[i], 100 + (i >= 3 ? 2 * x[i - 3] : 0), 1e-4) << i;
        EXPECT_NEAR(tail[i], i < 3 ? 2 * x[N - 3 + i] : 0, 1e-4) << i;
    }

    SimdVector wrong(N - 4);
    EXPECT_REFUSED(a->load(wrong), "dsp/fft_conv_fftw");
    EXPECT_REFUSED(a->scaleAndSplit(out, tail), "dsp/fft_conv_fftw"); // content 1: not inverted
    // A block of another size is valid by itself, but its spectrum can't be combined with those of
    // N.
    auto other = factory.create(2 * N);
    EXPECT_REFUSED(acc->multiplyAccumulate(*a, *other, 1), "sBDC");
    EXPECT_REFUSED(acc->overlapAdd(out, wrong), "dsp/fft_conv");
    EXPECT_REFUSED(factory.create(18), "dsp/fft_conv_fftw");
}

struct Reference {
    std::vector<float> h;
    std::vector<double> y;
};

// Zero latency against direct convolution for the first block sizes 64, 512
// and 4096, with one, two and three levels, over impulses that fall short of,
// fill exactly and spill over the partitions.
TEST(FftConvolver, EqualsDirectConvolution)
{
    const std::vector<float> x = inputOf(3000, 1);
    std::map<size_t, Reference> refs;
    // The references depend only on the impulse length, so they are computed once and shared by
    // all plans; the longest takes some 200 million multiplications.
    for (size_t len : {1u, 100u, 4096u, 4097u, 100000u}) refs[len] = {impulseOf(len, unsigned(len)), {}};
    for (auto& [len, r] : refs) r.y = direct(x, r.h);

    // These plans bypass set(), so the sizes reach configure exactly as written.
    const PartitionPlan plans[] = {{64, U, U}, {64, 512, 4096}, {512, 4096, U}, {512, 1024, 8192}, {4096, U, U}};
    FFTW_ConvBlockFactory factory;
    for (const PartitionPlan& plan : plans) {
        for (auto& [len, r] : refs) {
            SCOPED_TRACE(testing::Message() << "plan " << plan.first << "/" << plan.second << "/" << plan.third
                                            << " impulse " << len);
            ImpulseSet set;
            set.addImpulse(shared(r.h));
            set.addRoute(0, 0, 0, 1.0f);
            set.plan = plan;
            // A new convolver for each pair of plan and impulse starts with no history from the
            // one before.
            FftConvolver conv(factory);
            conv.configure(set);
            // Streaming for the full reference length checks the whole tail too: 102999 samples
            // for the longest impulse.
            const std::vector<float> y = stream(conv, {x}, 1, r.y.size());
            EXPECT_LT(relativeError(y, r.y), 1e-5);
        }
    }
}

TEST(FftConvolver, UnitImpulseCopiesInputWithoutDelay)
{
    FFTW_ConvBlockFactory factory;
    ImpulseSet set;
    set.addImpulse(shared({1.0f}));
    set.addRoute(0, 0, 0, 1.0f);
    set.plan.set(64, 512, 4096);
    FftConvolver conv(factory);
    conv.configure(set);
    const std::vector<float> x = inputOf(640, 3);
    const std::vector<float> y = stream(conv, {x}, 1, 640);
    for (size_t i = 0; i < 640; ++i) ASSERT_NEAR(y[i], x[i], 1e-6) << i;
}

// Two inputs, three outputs, gains, an impulse window inside a shared vector,
// an unrouted output and accumulation onto existing output.
TEST(FftConvolver, RoutesGainsWindowsAndAccumulation)
{
    const std::vector<float> x0 = inputOf(2000, 5), x1 = inputOf(2000, 6);
    const std::vector<float> longVector = impulseOf(4000, 7), h1 = impulseOf(300, 8);
    ImpulseSet set;
    set.addImpulse(shared(longVector));
    // Only samples 8 to 3007 of the long vector take part. The window is set on the stored impulse
    // after it was added, and the reference below cuts out the same range.
    set.impulses[0].offset = 8;
    set.impulses[0].length = 3000;
    set.addImpulse(shared(h1));
    set.addRoute(0, 0, 0, 1.0f);
    set.addRoute(1, 0, 1, -0.5f);
    set.addRoute(1, 1, 0, 2.0f);
    // This route raises the number of outputs to four and leaves output 2 with no route at all.
    // Both must come out silent, which the fill value makes visible.
    set.addRoute(0, 3, 1, 0.0f); // zero gain: silent but routed
    set.plan.set(64, 256, 1024);

    const std::vector<float> window(longVector.begin() + 8, longVector.begin() + 3008);
    // The longest result is 2000 + 3000 - 1 = 4999 samples, so the last 400 or so also check that
    // the convolver falls silent.
    const size_t length = 5400;
    std::vector<std::vector<double>> ref(4, std::vector<double>(length, 0.0));
    auto addInto = [&](std::vector<double>& dst, const std::vector<double>& src, double g) {
        for (size_t i = 0; i < length && i < src.size(); ++i) dst[i] += g * src[i];
    };
    addInto(ref[0], direct(x0, window), 1.0);
    addInto(ref[0], direct(x1, h1), -0.5);
    addInto(ref[1], direct(x1, window), 2.0);

    FFTW_ConvBlockFactory factory;
    FftConvolver conv(factory);
    conv.configure(set);
    const uint32_t n = 64;
    SamplesChunk in(2, n), out(4, n);
    double peak = 0, err = 0;
    for (size_t t = 0; t < length; t += n) {
        for (uint32_t k = 0; k < n; ++k) {
            in.channel(0)[k] = t + k < x0.size() ? x0[t + k] : 0.0f;
            in.channel(1)[k] = t + k < x1.size() ? x1[t + k] : 0.0f;
        }
        const bool add = (t / n) % 2 == 1;
        out.samples.fill(add ? 1.0f : 7.0f); // accumulation adds to 1; assignment overwrites 7
        conv.process(in, out, add);
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t k = 0; k < n && t + k < length; ++k) {
                const double expect = ref[c][t + k] + (add ? 1.0 : 0.0);
                // The peak is taken over all outputs together, since the two silent ones have no
                // peak of their own to divide by.
                peak = std::max(peak, std::fabs(ref[c][t + k]));
                err = std::max(err, std::fabs(out.channel(c)[k] - expect));
            }
    }
    EXPECT_LT(err / peak, 1e-5);
}

// The engine may convolve a block in place.
TEST(FftConvolver, InPlaceEqualsSeparateBuffers)
{
    const std::vector<float> h = impulseOf(3000, 12), x = inputOf(2500, 13);
    ImpulseSet set;
    set.addImpulse(shared(h));
    set.addRoute(0, 0, 0, 1.0f);
    set.plan.set(64, 256, 1024);
    FFTW_ConvBlockFactory factory;
    FftConvolver a(factory), b(factory);
    a.configure(set);
    b.configure(set);
    SamplesChunk in(1, 64), out(1, 64), both(1, 64);
    for (size_t t = 0; t < 6000; t += 64) {
        // `both` is refilled for every block because the call below overwrites it with output.
        for (size_t k = 0; k < 64; ++k) in.channel(0)[k] = both.channel(0)[k] = t + k < x.size() ? x[t + k] : 0.0f;
        a.process(in, out, false);
        b.process(both, both, false);
        // The two convolvers have seen the same input since configure, so even one differing
        // sample means that writing the output disturbed input still in use.
        ASSERT_FALSE(out.samples.differs(both.samples)) << t;
    }
}

// A block run in pieces (begin, advance by any budget, finish) gives the bits
// process gives, over three levels, two inputs and two outputs.
TEST(FftConvolver, PiecesEqualProcessToTheBit)
{
    const std::vector<float> h0 = impulseOf(9000, 14), h1 = impulseOf(2500, 15);
    const std::vector<float> x0 = inputOf(12000, 16), x1 = inputOf(12000, 17);
    ImpulseSet set;
    set.addImpulse(shared(h0));
    set.addImpulse(shared(h1));
    set.addRoute(0, 0, 0, 1.0f);
    set.addRoute(1, 0, 1, 0.5f);
    set.addRoute(1, 1, 0, -1.0f);
    set.plan.set(256, 1024, 4096);
    FFTW_ConvBlockFactory factory;
    FftConvolver whole(factory);
    whole.configure(set);
    SamplesChunk in(2, 256), expected(2, 256), got(2, 256);
    for (const uint64_t budget : {uint64_t(0), uint64_t(1), uint64_t(3000), uint64_t(40000)}) {
        SCOPED_TRACE(budget);
        // Each budget gets a new convolver for the pieces, while the reference one is only reset;
        // both must then start from silence for the comparison to hold.
        FftConvolver pieces(factory);
        pieces.configure(set);
        whole.reset();
        // This runs 55 blocks of 256, enough to fill the 4096 partition three times, so work of
        // the largest level falls due several times within the run.
        for (size_t t = 0; t < 14000; t += 256) {
            for (size_t k = 0; k < 256; ++k) {
                in.channel(0)[k] = t + k < x0.size() ? x0[t + k] : 0.0f;
                in.channel(1)[k] = t + k < x1.size() ? x1[t + k] : 0.0f;
            }
            whole.process(in, expected, false);
            pieces.begin(in);
            // A zero budget leaves it all to finish.
            for (uint64_t left = pieces.workLeft(); budget > 0 && left > 0; left = pieces.workLeft()) {
                pieces.advance(budget);
                // Every advance has to reduce the remaining work, even with a budget of 1;
                // otherwise this loop would never end.
                ASSERT_LT(pieces.workLeft(), left);
            }
            pieces.finish(got, false);
            ASSERT_EQ(pieces.workLeft(), 0u);
            ASSERT_FALSE(got.samples.differs(expected.samples)) << t;
        }
    }
}

TEST(FftConvolver, UnchangedPlanKeepsStateAndChangedGainResets)
{
    const std::vector<float> h = impulseOf(5000, 9), x = inputOf(1000, 10);
    ImpulseSet set;
    set.addImpulse(shared(h));
    set.addRoute(0, 0, 0, 1.0f);
    set.plan.set(64, 512, 0);
    FFTW_ConvBlockFactory factory;
    FftConvolver conv(factory);
    conv.configure(set);

    const uint32_t n = 64;
    SamplesChunk in(1, n), out(1, n);
    for (size_t t = 0; t < 1024; t += n) {
        // Past the 1000 input samples the index falls back to 0 and the factor is 0, so the read
        // stays in range and the last 24 samples of the 16 blocks are silent.
        for (uint32_t k = 0; k < n; ++k) in.channel(0)[k] = x[t + k < x.size() ? t + k : 0] * (t + k < x.size());
        conv.process(in, out, false);
    }
    // Same set again (a fresh copy of the same samples): the tail keeps ringing.
    ImpulseSet same;
    same.addImpulse(shared(h));
    same.addRoute(0, 0, 0, 1.0f);
    same.plan.set(64, 512, 0);
    conv.configure(same);
    in.clear();
    conv.process(in, out, false);
    EXPECT_GT(out.peak(), 0.0f);
    // The count goes on from 1024 rather than starting over, which shows that the second configure
    // left the running state alone.
    EXPECT_EQ(conv.samplesProcessed(), 1024u + n);

    same.routes[0].gain = 0.5f;
    conv.configure(same);
    EXPECT_EQ(conv.samplesProcessed(), 0u);
    // 200 blocks are 12800 samples, well beyond the 5000-sample impulse, so any history that
    // survived the reset would have had time to sound.
    for (int i = 0; i < 200; ++i) {
        conv.process(in, out, false);
        ASSERT_EQ(out.peak(), 0.0f) << i;
    }
}

TEST(FftConvolver, MisuseIsAnInternalError)
{
    FFTW_ConvBlockFactory factory;
    FftConvolver conv(factory);
    SamplesChunk in(1, 64), out(1, 64), wrong(1, 128);
    EXPECT_REFUSED(conv.process(in, out, false), "dsp/fft_conv");

    ImpulseSet set;
    set.addImpulse(shared(impulseOf(100, 1)));
    set.addRoute(0, 0, 1, 1.0f); // no impulse 1
    set.plan.set(64, 0, 0);
    EXPECT_REFUSED(conv.configure(set), "dsp/fft_conv");

    set.routes[0].impulse = 0;
    // The plan is written directly because set() would round 96 up to 128 and hide the mistake.
    set.plan = {64, 96, U}; // not a multiple of the first size
    EXPECT_REFUSED(conv.configure(set), "dsp/fft_conv");

    set.plan.set(64, 0, 0);
    set.routes[0].output = 256;
    EXPECT_REFUSED(conv.configure(set), "dsp/fft_conv");

    set.routes[0].output = 0;
    conv.configure(set);
    EXPECT_REFUSED(conv.process(wrong, wrong, false), "dsp/fft_conv");
    // After the refused block, one of the configured size is still accepted.
    conv.process(in, out, false);
}

// Several threads make factories and plans at once: the planner is serialised.
TEST(FftConvolver, FactoriesOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Slots start at 1.0, so a thread that never stored its result fails the check. Each thread
    // writes only its own slot, and they are read after the joins.
    std::vector<double> errors(4, 1.0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &errors] {
            const std::vector<float> h = impulseOf(700 + 100 * t, t), x = inputOf(900, t + 20);
            const std::vector<double> ref = direct(x, h);
            FFTW_ConvBlockFactory factory;
            ImpulseSet set;
            set.addImpulse(shared(h));
            set.addRoute(0, 0, 0, 1.0f);
            // The threads use different sizes, from 16 and 64 up to 128 and 512, so the plans made
            // at the same time are not all alike.
            set.plan.set(16 << t, 64 << t, 0);
            FftConvolver conv(factory);
            conv.configure(set);
            errors[t] = relativeError(stream(conv, {x}, 1, ref.size()), ref);
        });
    for (auto& th : threads) th.join();
    for (double e : errors) EXPECT_LT(e, 1e-5);
}

TEST(ConvolveOffline, BlockSizeRule)
{
    // The results fit the largest power of two strictly below the sum of both lengths, with 256 as
    // the minimum: 100 + 1000 = 1100 gives 1024, and 10 + 10 gives 256.
    EXPECT_EQ(convolveOfflineBlockSize(100, 1000), 1024u);
    EXPECT_EQ(convolveOfflineBlockSize(40000, 10), 32768u);
    EXPECT_EQ(convolveOfflineBlockSize(10, 10), 256u);
    EXPECT_EQ(convolveOfflineBlockSize(512, 512), 512u); // strictly below 1024
}

TEST(ConvolveOffline, EqualsDirectConvolutionWithLatency)
{
    const std::vector<float> x = inputOf(3000, 11);
    for (size_t len : {1u, 100u, 4096u, 4097u, 100000u}) {
        const std::vector<float> h = impulseOf(len, unsigned(len) + 1);
        const std::vector<double> full = direct(x, h);
        // Zero latency is checked over the full result. The others keep the input's length: a
        // positive latency drops leading samples, and -37 puts 37 zeros in front.
        for (int latency : {0, int(len / 2), -37}) {
            SCOPED_TRACE(testing::Message() << "impulse " << len << " latency " << latency);
            const size_t outLen = latency == 0 ? full.size() : x.size();
            SimdVector out(outLen);
            out.fill(5); // every sample is written
            convolveOffline(SimdVector(h.data(), h.size()), SimdVector(x.data(), x.size()), out, latency);
            std::vector<double> ref(outLen);
            for (size_t k = 0; k < outLen; ++k) {
                // Output k is sample k + latency of the full convolution, and zero where that
                // index lies outside it.
                const int64_t i = int64_t(k) + latency;
                ref[k] = (i >= 0 && size_t(i) < full.size()) ? full[size_t(i)] : 0.0;
            }
            EXPECT_LT(relativeError(std::vector<float>(out.begin(), out.end()), ref), 1e-5);
        }
    }
}

TEST(ConvolveOffline, SymmetricKernelWithHalfLatencyKeepsTiming)
{
    // A 5-tap moving average centred with latency 2 leaves a linear ramp unchanged
    // away from its ends.
    const float taps[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    std::vector<float> ramp(400);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 400;
    SimdVector out(ramp.size());
    convolveOffline(SimdVector(taps, 5), SimdVector(ramp.data(), ramp.size()), out, 2);
    // The two samples at each end are left out because the average there reaches past the ramp
    // into zeros.
    for (size_t i = 2; i + 2 < ramp.size(); ++i) ASSERT_NEAR(out[i], ramp[i], 1e-6) << i;

    // An empty operand gives silence, and the output is still written: the fill of 3 has to
    // disappear.
    SimdVector empty, silent(8);
    silent.fill(3);
    convolveOffline(empty, SimdVector(taps, 5), silent, 0);
    EXPECT_TRUE(silent.isZero());
}

} // namespace
} // namespace kelm
