#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processor/dsp/convolution/complex_fft.h"
#include "processor/dsp/convolution/partitioned_convolver.h"
#include "processor/dsp/convolution/threaded_convolver.h"
#include "processor/dsp/convolution/uniform_convolver.h"
#include "tests/processor/dsp/convolution/convolution_test_support.h"
#include "tests/support/RtGuard.h"

using namespace Norvak::dsp;
using namespace convtest;

namespace {

enum class Kind { Uniform,
    Partitioned,
    Threaded,
    Offline };

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Uniform: return "uniform";
    case Kind::Partitioned: return "partitioned";
    case Kind::Threaded: return "threaded";
    case Kind::Offline: return "offline";
    }
    return "";
}

// Convolves a stereo input with a stereo impulse in the given engine; returns the
// two output channels, `length` samples each.
void convolve(Kind kind, const ImpulseResponse& ir, const Signal& left, const Signal& right, int block, int length, Signal& outL, Signal& outR)
{
    if (kind == Kind::Uniform) {
        UniformConvolver c;
        c.setImpulse(ir, 0, 0, 0, false);
        stream(c, left, right, block, length, outL, outR);
    } else if (kind == Kind::Partitioned) {
        PartitionedConvolver c;
        c.setImpulse(ir, 4096, 0);
        stream(c, left, right, block, length, outL, outR);
    } else {
        ThreadedConvolver c;
        c.setThreadingAllowed(kind == Kind::Threaded);
        c.setImpulse(ir);
        stream(c, left, right, block, length, outL, outR, [&] { c.waitForWorker(); });
        EXPECT_EQ(c.stats().lateSamples, 0u);
    }
}

} // namespace

// Every engine against a double-precision direct convolution, for a spike, noise
// and a 4 s room-like impulse, at several block sizes.
TEST(Convolver, MatchesDirectConvolution)
{
    struct Impulse {
        const char* name;
        Signal left, right;
    };
    const std::vector<Impulse> impulses = {
        {"spike", spike(1), spike(1)},
        {"noise", noise(20000, 1, 0.2f), noise(20000, 2, 0.2f)},
        {"4 s", decayingNoise(4 * 44100, 3), decayingNoise(4 * 44100, 4)},
    };
    const Signal inL = noise(30000, 11), inR = noise(30000, 12);
    for (const Impulse& imp : impulses) {
        const ImpulseResponse ir = stereoImpulse(imp.left, imp.right);
        const int length = int(inL.size() + imp.left.size()) + 100;
        const Reference refL(imp.left, inL, length), refR(imp.right, inR, length);
        for (Kind kind : {Kind::Uniform, Kind::Partitioned, Kind::Threaded, Kind::Offline}) {
            for (int block : {1, 32, 64, 100, 4096}) {
                if (block == 1 && imp.left.size() > 30000) continue; // the same paths as 32, much slower
                Signal outL, outR;
                convolve(kind, ir, inL, inR, block, length, outL, outR);
                SCOPED_TRACE(std::string(imp.name) + " " + kindName(kind) + " block " + std::to_string(block));
                EXPECT_LT(refL.errorDb(outL), -100.0);
                EXPECT_LT(refR.errorDb(outR), -100.0);
            }
        }
    }
}

// With threading forbidden the whole convolution runs on the caller's thread and
// gives the threaded result (the block boundaries differ: rounding only).
TEST(Convolver, ThreadedEqualsOffline)
{
    const Signal h = decayingNoise(60000, 5);
    const ImpulseResponse ir = stereoImpulse(h, h);
    const Signal in = noise(40000, 6);
    Signal tL, tR, oL, oR;
    convolve(Kind::Threaded, ir, in, in, 64, 90000, tL, tR);
    convolve(Kind::Offline, ir, in, in, 64, 90000, oL, oR);
    double peak = 0, err = 0;
    for (std::size_t i = 0; i < tL.size(); ++i) {
        peak = std::max(peak, double(std::fabs(oL[i])));
        err = std::max(err, double(std::fabs(tL[i] - oL[i])));
    }
    EXPECT_LT(err, peak * 1e-5);
}

// Two identical impulse channels are kept as one and two input channels packed into
// one transform; a stereo impulse with equal input channels shares one transform.
// Both must equal separate per-channel convolution, also when the input channels
// part and meet again.
TEST(Convolver, PackingAndSharingEqualSeparateConvolution)
{
    const Signal hL = noise(3000, 21, 0.2f), hR = noise(3000, 22, 0.2f);
    Signal a = noise(20000, 23), b = a;
    for (int i = 8000; i < 9000; ++i) b[std::size_t(i)] = -b[std::size_t(i)]; // channels part for a while
    struct Case {
        const char* name;
        Signal impL, impR, inL, inR;
        int impulseChannels;
    };
    const std::vector<Case> cases = {
        {"packed", hL, hL, a, noise(20000, 24), 1},
        {"shared", hL, hR, a, b, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UniformConvolver c;
        c.setImpulse(stereoImpulse(k.impL, k.impR), 1024, 0, 0, false);
        EXPECT_EQ(c.impulseChannels(), k.impulseChannels);
        Signal outL, outR;
        stream(c, k.inL, k.inR, 100, 24000, outL, outR);
        EXPECT_GT(c.pairedBlocks(), 0);
        EXPECT_LT(errorDb(k.impL, k.inL, outL), -100.0);
        EXPECT_LT(errorDb(k.impR, k.inR, outR), -100.0);
    }
}

// The stage layouts: a direct first stage, then stages whose block equals their
// start, up to the largest transform.
TEST(Convolver, PartitionLayouts)
{
    struct Layout {
        int length, maxArg, limit;
        std::vector<std::array<int, 3>> stages; // start, end, transform (0 direct)
    };
    const std::vector<Layout> layouts = {
        {8192 * 3, 1024, 8192, {{0, 64, 0}, {64, 256, 128}, {256, 1024, 512}, {1024, 8192, 2048}}},
        {0, 4096, 0, {{0, 0, 0}}},
        {100, 4096, 0, {{0, 100, 0}}},
        {1000, 4096, 0, {{0, 64, 0}, {64, 256, 128}, {256, 1000, 512}}},
        {287859, 4096, 0, {{0, 64, 0}, {64, 256, 128}, {256, 1024, 512}, {1024, 4096, 2048}, {4096, 287859, 8192}}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.length);
        const Signal h = noise(l.length, 31);
        PartitionedConvolver c;
        c.setImpulse(stereoImpulse(h, h), l.maxArg, l.limit);
        ASSERT_EQ(c.stageCount(), int(l.stages.size()));
        for (int i = 0; i < c.stageCount(); ++i) {
            const UniformConvolver& s = c.stage(i);
            EXPECT_EQ(s.stageOffset, l.stages[std::size_t(i)][0]);
            EXPECT_EQ(s.stageOffset + s.segmentLength(), l.stages[std::size_t(i)][1]);
            EXPECT_EQ(s.fftSize(), l.stages[std::size_t(i)][2]);
        }
    }
    // The automatic transform size holds twice the segment, at most 32768 points.
    UniformConvolver u;
    u.setImpulse(stereoImpulse(noise(100, 1), noise(100, 1)), 0, 0, 0, false);
    EXPECT_EQ(u.fftSize(), 256);
    u.setImpulse(stereoImpulse(noise(40000, 1), noise(40000, 1)), 0, 0, 0, false);
    EXPECT_EQ(u.fftSize(), 32768);
    EXPECT_EQ(u.partitionCount(), 3);
}

// The head takes [0, 8192) on the caller's thread; only a longer impulse has a
// tail, delayed to start where the head ends.
TEST(Convolver, TailStartsWhereTheHeadEnds)
{
    for (int length : {8192, 8193}) {
        const Signal h = spike(length, length - 1);
        ThreadedConvolver c;
        c.setImpulse(stereoImpulse(h, h));
        EXPECT_EQ(c.tailDelay(), length > 8192 ? 8192 : -1);
        Signal outL, outR;
        const Signal in = spike(64);
        stream(c, in, in, 64, 9000, outL, outR, [&] { c.waitForWorker(); });
        for (int t = 0; t < 9000; ++t) ASSERT_NEAR(outL[std::size_t(t)], t == length - 1 ? 1.0f : 0.0f, 1e-6) << t;
    }
    // A unit spike passes the input unchanged and undelayed.
    const ImpulseResponse unit = stereoImpulse(spike(100000), spike(100000));
    ThreadedConvolver c;
    c.setImpulse(unit);
    const Signal in = noise(20000, 41);
    Signal outL, outR;
    stream(c, in, in, 64, 20000, outL, outR, [&] { c.waitForWorker(); });
    for (int t = 0; t < 20000; ++t) ASSERT_NEAR(outL[std::size_t(t)], in[std::size_t(t)], 1e-6) << t;
}

// An empty impulse (a duration of 0) gives silence, not the input: the wet path
// must not double the dry signal.
TEST(Convolver, EmptyImpulseIsSilent)
{
    const ImpulseResponse empty;
    const Signal in = noise(5000, 51);
    Signal outL, outR;
    UniformConvolver direct;
    direct.setImpulse(empty, 0, 0, 0, true);
    stream(direct, in, in, 64, 4000, outL, outR);
    EXPECT_EQ(*std::max_element(outL.begin(), outL.end()), 0.0f);
    UniformConvolver fft;
    fft.setImpulse(empty, 256, 0, 0, false);
    stream(fft, in, in, 64, 4000, outL, outR);
    EXPECT_EQ(*std::max_element(outL.begin(), outL.end()), 0.0f);
    ThreadedConvolver threaded;
    threaded.setImpulse(empty);
    stream(threaded, in, in, 64, 4000, outL, outR);
    EXPECT_EQ(*std::max_element(outL.begin(), outL.end()), 0.0f);
}

// FFT mode: silent input costs no transform; infinities and NaNs count as zero;
// a block's output appears only once its input block is complete.
TEST(Convolver, FftModeInputHandling)
{
    const Signal h = noise(512, 61, 0.2f);
    UniformConvolver c;
    c.setImpulse(stereoImpulse(h, h), 512, 0, 0, false);
    const long long before = c.transforms();
    Signal outL, outR;
    stream(c, Signal(4096, 0.0f), Signal(4096, 0.0f), 256, 4096, outL, outR);
    EXPECT_EQ(c.transforms(), before);
    EXPECT_EQ(*std::max_element(outL.begin(), outL.end()), 0.0f);

    Signal dirty = noise(2048, 62);
    Signal clean = dirty;
    dirty[100] = std::numeric_limits<float>::infinity();
    dirty[700] = std::numeric_limits<float>::quiet_NaN();
    dirty[900] = 1e-30f;
    clean[100] = clean[700] = clean[900] = 0.0f;
    Signal cL, cR;
    c.reset();
    stream(c, dirty, dirty, 256, 2048, outL, outR);
    c.reset();
    stream(c, clean, clean, 256, 2048, cL, cR);
    EXPECT_EQ(outL, cL);

    c.reset();
    const float* in[2] = {clean.data(), clean.data()};
    c.push(in, 255, 2);
    EXPECT_EQ(c.available(64), 0);
    c.push(in, 1, 2);
    EXPECT_EQ(c.available(64), 256);
}

// A stalled worker: the late tail is left out of the mix, counted, and reported
// once from the control side; the caller never waits for it.
TEST(Convolver, LateTailIsCountedAndReported)
{
    const Signal h = decayingNoise(20000, 71);
    ThreadedConvolver c;
    c.setImpulse(stereoImpulse(h, h));
    c.setWorkerHeld(true);
    const Signal in = noise(19968, 72); // 312 blocks
    Signal outL, outR;
    stream(c, in, in, 64, 19968, outL, outR);
    // Without the tail the output is the head's part alone: h[0, 8192) * x.
    const Signal headOnly(h.begin(), h.begin() + 8192);
    EXPECT_LT(errorDb(headOnly, in, outL), -100.0);
    EXPECT_EQ(c.stats().lateSamples, 19968u - 8192u);
    EXPECT_EQ(c.reportLateness(), 19968u - 8192u);
    EXPECT_EQ(c.reportLateness(), 0u);
}

// Every transform size runs without allocating (FFTW plans may buffer).
TEST(ComplexFft, TransformsDoNotAllocate)
{
    ASSERT_TRUE(ComplexFft::init());
    GrowBuffer buffer;
    auto* data = static_cast<float*>(buffer.resize(2 * ComplexFft::kMaxSize * sizeof(float)));
    for (int n = ComplexFft::kMinSize; n <= ComplexFft::kMaxSize; n *= 2) {
        for (int i = 0; i < 2 * n; ++i) data[i] = float(i % 7);
        const rtguard::Counts c = rtguard::measure([&] {
            ComplexFft::forward(data, n);
            ComplexFft::inverse(data, n);
        });
        EXPECT_TRUE(c.clean()) << n << " points: " << c;
        EXPECT_NEAR(data[2], 2.0f * n, 1e-3f * n) << "inverse(forward(x)) = n x";
    }
}

// The audio calls of all three engines neither allocate nor wait, across blocks of
// 1 to 4096 samples and a room-sized impulse.
TEST(Convolver, AudioCallsAreRealTimeSafe)
{
    const Signal h = decayingNoise(200000, 81);
    const ImpulseResponse ir = stereoImpulse(h, noise(200000, 82, 0.01f));
    ThreadedConvolver threaded;
    threaded.setImpulse(ir);
    PartitionedConvolver partitioned;
    partitioned.setImpulse(ir, 4096, 0);
    const Signal in = noise(4096, 83);
    const float* ch[2] = {in.data(), in.data()};
    auto run = [&](auto& conv) {
        return rtguard::measure([&] {
            for (int round = 0; round < 30; ++round) {
                for (int block : {1, 32, 64, 100, 4096, 333}) {
                    conv.push(ch, block, 2);
                    conv.consume(conv.available(block));
                }
            }
        });
    };
    const rtguard::Counts t = run(threaded);
    EXPECT_TRUE(t.clean()) << "threaded: " << t;
    const rtguard::Counts p = run(partitioned);
    EXPECT_TRUE(p.clean()) << "partitioned: " << p;
}
