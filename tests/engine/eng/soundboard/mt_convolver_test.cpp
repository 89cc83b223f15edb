#include "eng/soundboard/mt_convolver.h"

#include "bas/realtime.h"
#include "dsp/fft_conv_fftw.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace kelm {
namespace {

using Key = MTConvolver::Key;
constexpr Key kKey{0x4341424E, 666};

std::vector<float> noise(size_t n, unsigned seed, double decay)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(d(rng) * std::exp(-double(i) / decay));
    return v;
}

// Double-precision direct convolution, the first `length` samples.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h, size_t length)
{
    std::vector<double> y(length, 0.0);
    for (size_t i = 0; i < x.size() && i < length; ++i)
        for (size_t j = 0; j < h.size() && i + j < length; ++j) y[i + j] += double(x[i]) * h[j];
    return y;
}

double relativeError(const std::vector<float>& got, const std::vector<double>& ref)
{
    double err = 0, peak = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::fabs(ref[i]));
        err = std::max(err, std::fabs(got[i] - ref[i]));
    }
    return err / peak;
}

// One input, one output through h.
ImpulseSet monoSet(const std::vector<float>& h, float gain = 1.0f)
{
    ImpulseSet s;
    s.addImpulse(std::make_shared<const SimdVector>(h.data(), h.size()));
    s.addRoute(0, 0, 0, gain);
    return s;
}

// Forward transforms on threads that are not real-time stall while `stall` is
// set (a worker that falls behind on purpose) and take slowMicros longer (a
// worker that takes its time).
std::atomic<bool> stall{false};
std::atomic<bool> stalled{false};
std::atomic<int> slowMicros{0};
// Operations (transforms and products) on blocks of countedSize frames.
std::atomic<size_t> countedSize{0};
std::atomic<int> countedOps{0};

class StallingBlock : public ConvBlock_FFTW {
public:
    using ConvBlock_FFTW::ConvBlock_FFTW;
    void multiplyAccumulate(const ConvBlock& a, const ConvBlock& b, float gain) override
    {
        count();
        ConvBlock_FFTW::multiplyAccumulate(a, b, gain);
    }
    void inverse() override
    {
        count();
        ConvBlock_FFTW::inverse();
    }
    void count() const
    {
        if (N == countedSize.load()) countedOps.fetch_add(1);
    }
    void forward() override
    {
        count();
        if (!isRealTimeThread()) {
            if (stall.load()) {
                stalled.store(true);
                while (stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (const int us = slowMicros.load(); us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
        ConvBlock_FFTW::forward();
    }
};

class StallingFactory : public FFTW_ConvBlockFactory {
public:
    std::unique_ptr<ConvBlock> create(size_t n) override
    {
        auto plain = FFTW_ConvBlockFactory::create(n);
        return std::make_unique<StallingBlock>(n, static_cast<ConvBlock_FFTW&>(*plain).setup);
    }
};

class MtConvolver : public ::testing::Test {
protected:
    RtUpdateContext context;
    StallingFactory factory;
    MTConvolver conv{&context, factory};

    void publish(const MTConvolver::Config& config, uint32_t block, const ImpulseSet* set)
    {
        ASSERT_TRUE(context.beginUpdate());
        ASSERT_TRUE(conv.beginUpdate(config));
        if (set)
            ASSERT_TRUE(conv.setRoutes(kKey, block, 1, *set));
        else
            ASSERT_TRUE(conv.removeRoute(kKey));
        ASSERT_TRUE(conv.commitUpdate());
        ASSERT_TRUE(context.commitUpdate());
        // Let the audio side take a removal, so that the next route for the key is
        // a fresh start rather than a replacement (which would arm the suppressors).
        if (!set) audioBlock([] {});
    }

    // One audio block: adopt what was published, then f().
    template <class F>
    void audioBlock(F&& f)
    {
        context.setAudioThread();
        if (context.fetchUpdate()) conv.beginBlock();
        context.releaseUpdate();
        f();
        context.clearAudioThread();
    }

    SamplesChunk inChunk, outChunk;

    // Sizes the blocks stream() uses, so that a measured stream allocates nothing.
    void prepareBlocks(uint32_t block)
    {
        if (inChunk.frames == block) return;
        inChunk = SamplesChunk(1, block);
        outChunk = SamplesChunk(1, block);
    }

    // Streams x through the route block by block (mono) over [from, to) of y.
    void stream(const std::vector<float>& x, std::vector<float>& y, uint32_t block, size_t from = 0,
        size_t to = ~size_t(0), const std::function<void()>& betweenBlocks = {})
    {
        prepareBlocks(block);
        SamplesChunk& in = inChunk;
        SamplesChunk& out = outChunk;
        to = std::min(to, y.size());
        for (size_t t = from; t + block <= to; t += block) {
            if (betweenBlocks) betweenBlocks();
            for (uint32_t k = 0; k < block; ++k) in.channel(0)[k] = t + k < x.size() ? x[t + k] : 0.0f;
            audioBlock([&] { conv.process(kKey, in, out, false); });
            std::copy_n(out.channel(0), block, y.begin() + long(t));
        }
    }
};

TEST_F(MtConvolver, MatchesDirectConvolutionWithAndWithoutTailWorkers)
{
    // blockUnit 256: tail block M = 256, head 2M = 512 samples when multi-threaded.
    struct Case {
        size_t impulse;
        uint32_t block;
        bool multiThreaded;
        bool worker;
    };
    const Case cases[] = {
        {300, 64, true, false}, // head only
        {5000, 64, true, false}, // tail converted on the audio thread
        {5000, 64, true, true}, // tail converted by a worker
        {5000, 96, true, true}, // M not a multiple of the block: blocks split across tail blocks
        {5000, 256, true, false},
        {5000, 64, false, false}, // single-threaded: all in the head
        {1500, 64, false, false}, // short: split all the same, the tail converted on the audio thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.impulse << " " << c.block << " " << c.multiThreaded << " " << c.worker);
        const std::vector<float> h = noise(c.impulse, 3, 2000.0);
        const std::vector<float> x = noise(12000, 4, 1e9);
        ImpulseSet set = monoSet(h);
        const MTConvolver::Stats before = conv.stats();
        publish({256, 48000.0f, c.multiThreaded}, c.block, &set);

        std::atomic<bool> stop{false};
        std::thread worker;
        if (c.worker)
            worker = std::thread([&] {
                while (!stop.load()) conv.runJobs();
            });
        // Paced like real time: the worker is given the time it would have.
        auto pace = [&] {
            if (!c.worker) return;
            while (conv.tailBacklog(kKey) > 0) std::this_thread::yield();
        };
        std::vector<float> y(x.size() / c.block * c.block);
        rtguard::Counts rt;
        if (c.worker) {
            stream(x, y, c.block, 0, y.size(), pace);
        } else {
            prepareBlocks(c.block);
            rt = rtguard::measure([&] { stream(x, y, c.block); });
        }
        stop.store(true);
        if (worker.joinable()) worker.join();
        EXPECT_TRUE(rt.clean()) << rt;
        EXPECT_LT(relativeError(y, direct(x, h, y.size())), 1e-5);
        const MTConvolver::Stats after = conv.stats();
        EXPECT_EQ(after.skippedTailBlocks, before.skippedTailBlocks);
        EXPECT_EQ(after.droppedInputBlocks, before.droppedInputBlocks);
        if (c.impulse > 512 && (c.multiThreaded || c.impulse <= 8 * 256)) {
            const uint64_t converted = c.worker ? after.workerConversions - before.workerConversions
                                                : after.audioConversions - before.audioConversions;
            EXPECT_GT(converted, 0u);
        }
        publish({256, 48000.0f, c.multiThreaded}, c.block, nullptr); // a fresh route for the next case
    }
}

// Without workers the audio thread converts a tail block a share per block
// instead of whole when it is due, and gives the samples of a multi-threaded
// configuration (the same split), where it converts a tail block whole when due.
TEST_F(MtConvolver, WithoutWorkersATailBlockIsConvertedASharePerBlock)
{
    // Block unit 1024: tail blocks of 1024 frames (16 blocks of 64) in one level of
    // 1024-frame partitions, larger than the head's; the impulse is short enough
    // for a tail when single-threaded.
    constexpr uint32_t kBlock = 64;
    const std::vector<float> h = noise(8000, 31, 3000.0);
    const std::vector<float> x = noise(24000, 32, 1e9);
    const ImpulseSet set = monoSet(h);
    // The most operations on tail partitions in one block.
    struct Run {
        std::vector<float> y;
        int most = 0;
        uint64_t conversions = 0;
    };
    auto render = [&](bool multiThreaded) {
        publish({1024, 48000.0f, multiThreaded}, kBlock, &set);
        const uint64_t before = conv.stats().audioConversions;
        Run run;
        run.y.resize(x.size());
        countedSize.store(1024);
        countedOps.store(0);
        const auto tally = [&] { run.most = std::max(run.most, countedOps.exchange(0)); };
        prepareBlocks(kBlock);
        const rtguard::Counts rt = rtguard::measure([&] { stream(x, run.y, kBlock, 0, x.size(), tally); });
        tally();
        countedSize.store(0);
        EXPECT_TRUE(rt.clean()) << rt;
        run.conversions = conv.stats().audioConversions - before;
        publish({1024, 48000.0f, multiThreaded}, kBlock, nullptr);
        return run;
    };
    const Run stepped = render(false);
    const Run whole = render(true);
    ASSERT_GT(stepped.conversions, 20u);
    // A tail block is a transform each way and one product per partition; spread,
    // no block does more than a quarter of what a whole one does.
    EXPECT_LE(stepped.most * 4, whole.most);
    EXPECT_EQ(std::memcmp(stepped.y.data(), whole.y.data(), sizeof(float) * x.size()), 0);
    EXPECT_LT(relativeError(stepped.y, direct(x, h, x.size())), 1e-5);
}

TEST_F(MtConvolver, SingleTapArrivesExactlyItsDelayLater)
{
    for (size_t t : {0u, 63u, 511u, 512u, 700u, 1999u}) {
        std::vector<float> h(2000, 0.0f);
        h[t] = 0.75f;
        ImpulseSet set = monoSet(h);
        publish({256, 48000.0f, true}, 64, &set);
        std::vector<float> x(64 * 40, 0.0f), y(x.size());
        x[5] = 1.0f;
        stream(x, y, 64);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], i == t + 5 ? 0.75f : 0.0f, 1e-6) << "tap " << t << " at " << i;
        publish({256, 48000.0f, true}, 64, nullptr);
    }
}

TEST_F(MtConvolver, KeyWithoutRouteGivesSilenceOrLeavesTheOutput)
{
    publish({256, 48000.0f, true}, 64, nullptr);
    SamplesChunk in(1, 64), out(1, 64);
    for (uint32_t k = 0; k < 64; ++k) in.channel(0)[k] = out.channel(0)[k] = 1.0f;
    audioBlock([&] { conv.process(kKey, in, out, true); });
    EXPECT_EQ(out.channel(0)[10], 1.0f);
    audioBlock([&] { conv.process(kKey, in, out, false); });
    EXPECT_EQ(out.energy(), 0.0f);
}

TEST_F(MtConvolver, EqualSetKeepsTheRouteAndItsStateAndAChangedRateRebuildsIt)
{
    const std::vector<float> h = noise(3000, 7, 1000.0);
    const std::vector<float> x = noise(64 * 120, 8, 1e9);
    const ImpulseSet first = monoSet(h);
    publish({256, 48000.0f, true}, 64, &first);
    std::vector<float> y(x.size());
    stream(x, y, 64, 0, 64 * 60);
    ASSERT_EQ(conv.ownedRouteCount(), 1u);

    // An equal set made from other vectors: the same route goes on where it was.
    const ImpulseSet equal = monoSet(h);
    publish({256, 48000.0f, true}, 64, &equal);
    EXPECT_EQ(conv.ownedRouteCount(), 1u);
    stream(x, y, 64, 64 * 60, y.size());
    EXPECT_LT(relativeError(y, direct(x, h, y.size())), 1e-5);

    // Another sample rate alone builds a new route.
    publish({256, 44100.0f, true}, 64, &equal);
    EXPECT_EQ(conv.ownedRouteCount(), 2u);
    stream(x, y, 64, 0, 64 * 4);
    // The old route is freed once the audio thread has moved past it.
    conv.collectGarbage();
    EXPECT_EQ(conv.ownedRouteCount(), 1u);
}

TEST_F(MtConvolver, GenerationsWrapAndOldRoutesAreStillFreed)
{
    // Every update changes the payload; the generations start ten below the signed
    // limit and pass it on the eleventh update. Routes are set and removed in
    // turn, so each new route starts fresh and its output can be checked exactly.
    const std::vector<float> x(64 * 4, 0.25f);
    std::vector<float> y(x.size());
    // One update first, so that a route is stamped with the largest signed value
    // and freed after the audio side has passed it.
    publish({256, 48000.0f, true}, 64, nullptr);
    for (int update = 0; update < 16; ++update) {
        std::vector<float> h = noise(1200, unsigned(update), 500.0);
        const ImpulseSet set = monoSet(h);
        publish({256, 48000.0f, true}, 64, &set);
        EXPECT_EQ(conv.ownedRouteCount(), 1u) << "update " << update;
        stream(x, y, 64);
        EXPECT_LT(relativeError(y, direct(x, h, y.size())), 1e-5) << "update " << update;
        publish({256, 48000.0f, true}, 64, nullptr);
    }
    conv.collectGarbage();
    EXPECT_EQ(conv.ownedRouteCount(), 0u);
}

TEST_F(MtConvolver, ResetSilencesHeadAndTailWithoutWaiting)
{
    const std::vector<float> h = noise(4000, 11, 1500.0);
    const std::vector<float> x = noise(64 * 100, 12, 1e9);
    const ImpulseSet set = monoSet(h);
    publish({256, 48000.0f, true}, 64, &set);
    std::vector<float> y(x.size());
    stream(x, y, 64, 0, 64 * 37); // stop inside a tail block
    // After the reset the route sounds like a fresh one fed from here on.
    const rtguard::Counts rt = rtguard::measure([&] { audioBlock([&] { conv.reset(kKey); }); });
    std::vector<float> z(64 * 63);
    const std::vector<float> rest(x.begin() + 64 * 37, x.end());
    const rtguard::Counts during = rtguard::measure([&] { stream(rest, z, 64); });
    EXPECT_TRUE(rt.clean()) << rt;
    EXPECT_TRUE(during.clean()) << during;
    const std::vector<double> ref = direct(rest, h, z.size());
    for (size_t i = 0; i < z.size(); ++i)
        if (std::fabs(z[i] - ref[i]) > 1e-3) {
            ADD_FAILURE() << "first difference at " << i << ": " << z[i] << " vs " << ref[i];
            break;
        }
    EXPECT_LT(relativeError(z, ref), 1e-5);
}

TEST_F(MtConvolver, DueBlockAWorkerHoldsIsSkippedInRealTimeNotWaitedFor)
{
    const std::vector<float> h = noise(6000, 5, 3000.0);
    const ImpulseSet set = monoSet(h);
    publish({256, 48000.0f, true}, 64, &set);
    const std::vector<float> x = noise(64 * 8, 6, 1e9);
    std::vector<float> y(x.size());
    stream(x, y, 64); // two tail blocks filled, none converted yet

    stall.store(true);
    stalled.store(false);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) conv.runJobs();
    });
    while (!stalled.load()) std::this_thread::yield(); // the worker holds the route's claim
    const MTConvolver::Stats before = conv.stats();
    std::vector<float> more(64 * 40);
    const rtguard::Counts rt = rtguard::measure([&] { stream(x, more, 64); });
    const MTConvolver::Stats after = conv.stats();
    stall.store(false);
    stop.store(true);
    worker.join();

    EXPECT_TRUE(rt.clean()) << rt;
    EXPECT_GT(after.skippedTailBlocks, before.skippedTailBlocks);
    EXPECT_GT(after.droppedInputBlocks, before.droppedInputBlocks);
    EXPECT_EQ(after.audioConversions, before.audioConversions);
    // Not one block waited for the worker.
    EXPECT_EQ(after.waitedTailBlocks, before.waitedTailBlocks);
    for (float v : more) ASSERT_TRUE(std::isfinite(v));

    // Once the worker catches up the route converts again.
    std::vector<float> tail(64 * 40);
    stream(x, tail, 64);
    const MTConvolver::Stats last = conv.stats();
    EXPECT_GT(last.audioConversions, after.audioConversions)
        << last.workerConversions << " " << last.skippedTailBlocks << " " << last.droppedInputBlocks;
}

// A three-second impulse at 64-frame blocks through the tail, rendered offline, once
// converted all on the rendering thread and then with the convolver's workers slowed
// down: whichever thread converts a tail block and however late, the output is the
// same, sample for sample, and the rendering thread neither allocates nor locks.
TEST(MtConvolverTailWorkers, SlowWorkersNeverChangeAnOfflineRender)
{
    const std::vector<float> h = noise(3 * 48000, 21, 30000.0);
    const std::vector<float> x = noise(48000, 22, 1e9);
    const ImpulseSet set = monoSet(h);
    constexpr uint32_t kBlock = 64;

    struct Run {
        int workers;
        int slowMicros;
        int pauseEvery; // blocks between 100-microsecond pauses of the audio thread (0: none)
    };
    auto render = [&](const Run& run, MTConvolver::Stats& stats, rtguard::Counts& rt) {
        RtUpdateContext context;
        StallingFactory factory;
        MTConvolver conv{&context, factory};
        EXPECT_TRUE(context.beginUpdate());
        EXPECT_TRUE(conv.beginUpdate({256, 48000.0f, true}));
        EXPECT_TRUE(conv.setRoutes(kKey, kBlock, 1, set));
        EXPECT_TRUE(conv.commitUpdate());
        EXPECT_TRUE(context.commitUpdate());
        EXPECT_EQ(conv.startTailWorkers(run.workers), run.workers);
        slowMicros.store(run.slowMicros);
        std::vector<float> y(x.size());
        SamplesChunk in(1, kBlock), out(1, kBlock);
        rt = rtguard::measure([&] {
            for (size_t t = 0, b = 0; t + kBlock <= x.size(); t += kBlock, ++b) {
                std::copy_n(x.begin() + long(t), kBlock, in.channel(0));
                context.setAudioThread();
                if (context.fetchUpdate()) conv.beginBlock();
                context.releaseUpdate();
                conv.setOfflineRendering(true);
                conv.process(kKey, in, out, false);
                context.clearAudioThread();
                std::copy_n(out.channel(0), kBlock, y.begin() + long(t));
                if (run.pauseEvery && b % size_t(run.pauseEvery) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        slowMicros.store(0);
        conv.stopTailWorkers();
        stats = conv.stats();
        return y;
    };

    MTConvolver::Stats serialStats;
    rtguard::Counts rt;
    const std::vector<float> serial = render({0, 0, 0}, serialStats, rt);
    EXPECT_TRUE(rt.clean()) << rt;
    ASSERT_GT(serialStats.audioConversions, 100u);
    EXPECT_EQ(serialStats.workerConversions, 0u);
    double energy = 0;
    for (float v : serial) energy += double(v) * v;
    ASSERT_GT(energy, 1.0);

    const Run runs[] = {
        {1, 0, 4}, // workers keep up now and then
        {1, 300, 0}, // a slow worker behind an audio thread that never pauses
        {2, 1000, 16}, // two slow workers
    };
    // Which thread converts what depends on the machine's load; over the runs the
    // workers convert some blocks and the audio thread waits for some.
    uint64_t byWorkers = 0, waited = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(::testing::Message() << run.workers << " workers, " << run.slowMicros << " us");
        MTConvolver::Stats stats;
        const std::vector<float> y = render(run, stats, rt);
        EXPECT_TRUE(rt.clean()) << rt;
        EXPECT_EQ(stats.skippedTailBlocks, 0u);
        EXPECT_EQ(stats.droppedInputBlocks, 0u);
        EXPECT_GE(stats.workerConversions + stats.audioConversions, serialStats.audioConversions);
        byWorkers += stats.workerConversions;
        waited += stats.waitedTailBlocks;
        size_t differing = 0;
        for (size_t i = 0; i < y.size(); ++i) differing += std::memcmp(&y[i], &serial[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_GT(byWorkers, 0u);
    EXPECT_GT(waited, 0u);
}

// Audio thread, four workers and a control thread replacing and resetting the
// route: run under ThreadSanitizer.
TEST_F(MtConvolver, StressAudioWorkersAndUpdates)
{
    constexpr int kBlocks = 100000;
    const std::vector<float> h1 = noise(3000, 1, 800.0), h2 = noise(1800, 2, 800.0);
    const ImpulseSet s1 = monoSet(h1), s2 = monoSet(h2, 0.5f);
    publish({256, 48000.0f, true}, 64, &s1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
                if (!conv.runJobs()) std::this_thread::yield();
        });
    std::atomic<int> updates{0};
    std::thread control([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            context.beginUpdate();
            conv.beginUpdate({256, 48000.0f, true});
            if (i % 5 == 4)
                conv.removeRoute(kKey);
            else
                conv.setRoutes(kKey, 64, 1, i % 2 ? s2 : s1);
            conv.commitUpdate();
            context.commitUpdate();
            updates.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    SamplesChunk in(1, 64), out(1, 64);
    std::mt19937 rng(9);
    bool finite = true;
    {
        RealTimeThreadScope realTime;
        for (int b = 0; b < kBlocks; ++b) {
            for (uint32_t k = 0; k < 64; ++k) in.channel(0)[k] = float(rng() % 1000) * 0.001f - 0.5f;
            context.setAudioThread();
            if (context.fetchUpdate()) conv.beginBlock();
            context.releaseUpdate();
            if (b % 997 == 0) conv.reset(kKey);
            if (b % 301 == 0) conv.fadeIn(kKey);
            conv.process(kKey, in, out, false);
            context.clearAudioThread();
            finite = finite && std::isfinite(out.channel(0)[63]);
        }
    }
    stop.store(true);
    control.join();
    for (auto& w : workers) w.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(updates.load(), 10);
    const MTConvolver::Stats st = conv.stats();
    EXPECT_GT(st.workerConversions + st.audioConversions, 1000u);
}

} // namespace
} // namespace kelm
