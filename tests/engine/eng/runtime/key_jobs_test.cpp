#include "eng/runtime/key_jobs.h"
#include "eng/runtime/render_ahead.h"

#include "bas/error.h"

#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SyntheticRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using kelm::KeyJobPool;
using kelm::MulticoreSplit;

TEST(MulticoreSetting, DigitsGiveThreadsWorkersAndDeferral)
{
    struct Case {
        int setting;
        unsigned processors;
        bool modelDefers;
        MulticoreSplit expected;
    };
    const Case cases[] = {
        {0, 8, true, {0, 0, false}},
        {1, 8, false, {1, 0, false}},
        {21, 1, false, {0, 0, false}}, // one processor: no threads at all
        {21, 2, false, {1, 1, false}}, // workers = min(2, 2 - 1)
        {10, 2, false, {0, 1, false}},
        {131, 4, false, {1, 3, true}},
        {131, 2, false, {1, 1, true}},
        {100, 8, false, {0, 0, false}}, // deferral needs a worker
        {10, 8, true, {0, 1, true}}, // the model asks for deferral
        {5, 8, true, {5, 0, false}},
        {1234, 16, false, {4, 3, false}}, // hundreds digit 2: no deferral; thousands unused
        {99, 4, false, {9, 3, false}},
        {-21, 8, false, {0, 0, false}},
    };
    for (const Case& c : cases) {
        const MulticoreSplit got = kelm::splitMulticoreSetting(c.setting, c.processors, c.modelDefers);
        EXPECT_EQ(got, c.expected) << "setting " << c.setting << " on " << c.processors << " processors: " << got.renderAheadThreads
                                   << "/" << got.keyJobWorkers << "/" << got.deferredPrecompute;
    }
}

TEST(KeyJobPool, EveryRowRunsOnceOnAWorkerOfThePool)
{
    struct Rows {
        std::array<std::atomic<int>, 2048> runs{};
        std::atomic<int> badWorker{0};
        std::vector<int> order; // reserved: filled only without workers
        int workers = 0;
        void renderRow(std::uint32_t row, std::uint32_t worker) noexcept
        {
            runs[row].fetch_add(1);
            if (static_cast<int>(worker) > workers) badWorker.fetch_add(1);
            if (workers == 0) order.push_back(static_cast<int>(row));
        }
    };
    std::vector<std::uint32_t> rows(2048);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    for (int workers : {0, 1, 3}) {
        KeyJobPool pool(workers);
        ASSERT_EQ(pool.workerCount(), workers);
        Rows set;
        set.workers = workers;
        set.order.reserve(rows.size() * 3);
        for (int round = 0; round < 3; ++round) {
            const rtguard::Counts c = rtguard::measure([&] { pool.renderRows(rows.data(), static_cast<std::uint32_t>(rows.size()), set); });
            EXPECT_TRUE(c.clean()) << workers << " workers: " << c;
        }
        for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(set.runs[r].load(), 3) << "row " << r << ", " << workers << " workers";
        EXPECT_EQ(set.badWorker.load(), 0);
        if (workers == 0) {
            // Without workers the rows run on the caller in order.
            ASSERT_EQ(set.order.size(), rows.size() * 3);
            for (std::size_t i = 0; i < set.order.size(); ++i) ASSERT_EQ(set.order[i], static_cast<int>(i % rows.size()));
        }
    }
}

// Every multicore choice renders what the audio thread alone renders.
TEST(RenderThreads, MulticoreSettingsMatchTheSerialOutput)
{
    constexpr int kRows = 88, kVoices = 120, kBlocks = 240;
    auto render = [&](int setting, std::vector<float>& out, std::uint64_t* ahead) {
        // Voices of different lengths, so that some finish during the run.
        synth::RowSet varied(kRows, kVoices, 180);
        synth::Renderer renderer(varied);
        ASSERT_TRUE(renderer.apply(setting));
        std::array<float, synth::kBlock> block{};
        out.clear();
        for (int b = 0; b < kBlocks; ++b) {
            renderer.renderBlock(block);
            out.insert(out.end(), block.begin(), block.end());
            if (b % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200)); // room for rendering ahead
        }
        if (ahead) *ahead = varied.aheadRendered();
    };
    std::vector<float> serial, parallel;
    render(0, serial, nullptr);
    double energy = 0;
    for (float s : serial) energy += double(s) * s;
    ASSERT_GT(energy, 1.0);
    for (int setting : {1, 10, 21, 131, 3, 32}) {
        std::uint64_t ahead = 0;
        render(setting, parallel, &ahead);
        ASSERT_EQ(parallel.size(), serial.size());
        double worst = 0;
        for (std::size_t i = 0; i < serial.size(); ++i) worst = std::max(worst, double(std::fabs(parallel[i] - serial[i])));
        EXPECT_LE(worst, 1e-6) << "setting " << setting;
        if (setting % 10 != 0) {
            EXPECT_GT(ahead, 0u) << "setting " << setting << ": nothing was rendered ahead";
        }
    }
}

// The control side switches the setting while the audio thread renders: no
// allocation or blocking lock on the audio thread, no race, output stays finite.
TEST(RenderThreads, ToggledSettingKeepsTheAudioThreadClean)
{
    synth::RowSet rows(88, 64, 1 << 30);
    synth::Renderer renderer(rows);
    ASSERT_TRUE(renderer.apply(0));
    kelm::drainDeferredReports();
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    rtguard::Counts counts;
    bool finite = true;
    std::thread audio([&] {
        std::array<float, synth::kBlock> block{};
        counts = rtguard::measure([&] {
            while (!done.load()) {
                renderer.renderBlock(block);
                for (float s : block) finite = finite && std::isfinite(s);
                blocks.fetch_add(1);
            }
        });
    });
    const int settings[] = {21, 0, 131, 1, 10, 32, 0, 3, 131, 21};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        ASSERT_TRUE(renderer.apply(settings[i % 10]));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(kelm::drainDeferredReports(), 0u) << "the audio thread reported a fault";
    EXPECT_TRUE(finite);
    EXPECT_GT(blocks.load(), 100);
}

// Mend: render-ahead threads wait for the very configuration that started them; a
// newer stamp than the adopted one is no reason to run.
TEST(RenderAhead, ThreadsWaitForTheAudioThreadToAdoptTheirConfiguration)
{
    synth::RowSet rows(8, 8, 1 << 30);
    synth::Renderer renderer(rows);
    auto& ahead = renderer.ahead();
    std::array<float, synth::kBlock> block{};

    ASSERT_TRUE(renderer.apply(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ahead.runningThreads(), 0) << "ran before any adoption";
    renderer.renderBlock(block);
    const auto until = [&](int n) {
        for (int i = 0; i < 400 && ahead.runningThreads() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ahead.runningThreads();
    };
    EXPECT_EQ(until(2), 2);
    const std::uint64_t first = ahead.adoptedStamp();

    // A restart (block size changes) while the first configuration is the adopted one.
    ASSERT_TRUE(renderer.context().beginUpdate());
    ASSERT_TRUE(ahead.configure(3, 48000.0 / 128, 128));
    ASSERT_TRUE(renderer.context().commitUpdate());
    EXPECT_GT(ahead.startStamp(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ahead.runningThreads(), 0) << "restarted threads ran on the old configuration";
    renderer.renderBlock(block);
    EXPECT_EQ(until(3), 3);
    EXPECT_EQ(ahead.adoptedStamp(), ahead.startStamp());
}

TEST(RenderAhead, OnlyChangedValuesRestartTheThreads)
{
    synth::RowSet rows(8, 8, 1 << 30);
    synth::Renderer renderer(rows);
    auto& ahead = renderer.ahead();
    auto& context = renderer.context();
    ASSERT_TRUE(renderer.apply(21));
    const std::uint64_t placed = ahead.placedCount();
    const std::uint64_t pools = renderer.pool().placedCount();
    // Same setting: nothing placed; worker change only: the pool, not the threads.
    ASSERT_TRUE(renderer.apply(21));
    EXPECT_EQ(ahead.placedCount(), placed);
    EXPECT_EQ(renderer.pool().placedCount(), pools);
    ASSERT_TRUE(renderer.apply(31));
    EXPECT_EQ(ahead.placedCount(), placed);
    EXPECT_EQ(renderer.pool().placedCount(), pools + 1);
    // Block size or rate only: a restart.
    ASSERT_TRUE(context.beginUpdate());
    ASSERT_TRUE(ahead.configure(1, 48000.0 / 64, 32));
    ASSERT_TRUE(context.commitUpdate());
    EXPECT_EQ(ahead.placedCount(), placed + 1);
    ASSERT_TRUE(context.beginUpdate());
    ASSERT_TRUE(ahead.configure(1, 44100.0 / 32, 32));
    ASSERT_TRUE(context.commitUpdate());
    EXPECT_EQ(ahead.placedCount(), placed + 2);
    EXPECT_EQ(ahead.threadCount(), 1);
}

// Background work that runs until the pool asks it to stop, counting how many
// such jobs are inside.
struct BackgroundUntilStopped {
    std::atomic<int> aheadInside{0};
    static void ahead(void* self, int, int, const std::atomic<int>& stop, std::uint32_t) noexcept
    {
        auto& w = *static_cast<BackgroundUntilStopped*>(self);
        w.aheadInside.fetch_add(1);
        while (!stop.load()) kelm::spinPause();
        w.aheadInside.fetch_sub(1);
    }
};

// Mend: when the audio thread switches to a new pool, no job of the old one may
// still run (the jobs' data is reused by the new pool).
TEST(KeyJobPool, SwitchStopsAndDrainsTheOldPool)
{
    BackgroundUntilStopped spinner;
    kelm::RtUpdateContext context;
    kelm::FastThreadPool pool(&context);
    auto publish = [&](int n) {
        ASSERT_TRUE(context.beginUpdate());
        ASSERT_TRUE(pool.setThreadCount(n));
        ASSERT_TRUE(context.commitUpdate());
    };
    auto adopt = [&] {
        context.setAudioThread();
        bool adopted = false;
        const rtguard::Counts c = rtguard::measure([&] {
            if (context.fetchUpdate()) adopted = pool.adoptPending();
            context.releaseUpdate();
        });
        context.clearAudioThread();
        EXPECT_TRUE(c.clean()) << c;
        return adopted;
    };
    publish(2);
    ASSERT_TRUE(adopt());
    kelm::KeyJobPool* old = pool.current();
    ASSERT_NE(old, nullptr);
    old->startBackground(nullptr, &BackgroundUntilStopped::ahead, &spinner);
    for (int i = 0; i < 2000 && spinner.aheadInside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(spinner.aheadInside.load(), 2);

    publish(3);
    ASSERT_TRUE(adopt());
    EXPECT_NE(pool.current(), old);
    EXPECT_EQ(spinner.aheadInside.load(), 0) << "a job of the old pool still runs";
    EXPECT_EQ(pool.current()->workerCount(), 3);
    pool.current()->drain();
}

// Rows and the background work go out under one wake-up: every row runs once,
// and the call returns once the rows are done while the background work still
// runs (here it spins until it is stopped, so waiting for it, or taking it on the
// calling thread, would never return).
TEST(KeyJobPool, RowsFinishAheadOfTheBackgroundWorkBehindThem)
{
    struct Work : BackgroundUntilStopped {
        std::array<std::atomic<int>, 300> runs{};
        void renderRow(std::uint32_t row, std::uint32_t) noexcept { runs[row].fetch_add(1); }
    };
    std::vector<std::uint32_t> rows(300);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        KeyJobPool pool(workers);
        Work work;
        for (int round = 1; round <= 20; ++round) {
            const auto count = static_cast<std::uint32_t>(round % 2 == 0 ? rows.size() : 3);
            const rtguard::Counts c = rtguard::measure(
                [&] { pool.renderRows(rows.data(), count, work, nullptr, &BackgroundUntilStopped::ahead, static_cast<BackgroundUntilStopped*>(&work)); });
            EXPECT_TRUE(c.clean()) << c;
            for (std::uint32_t r = 0; r < rows.size(); ++r)
                ASSERT_EQ(work.runs[r].load(), r < 3 ? round : round / 2) << "row " << r << ", round " << round;
        }
        pool.drain();
        EXPECT_EQ(work.aheadInside.load(), 0);
    }
}

// The rows come back in order, each only once it has finished, while the
// background work behind them goes on.
TEST(KeyJobPool, RowsInOrderAreHandedOverOnceEachAfterItFinished)
{
    struct Work : BackgroundUntilStopped {
        std::array<std::atomic<int>, 300> runs{};
        void renderRow(std::uint32_t row, std::uint32_t) noexcept
        {
            // Uneven rows, so that later ones often finish first.
            for (std::uint32_t i = 0; i < (row * 7919u) % 4000u; ++i) kelm::spinPause();
            runs[row].fetch_add(1);
        }
    };
    std::vector<std::uint32_t> rows(300);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint32_t>(rows.size()) - 1 - i;
    for (int workers : {0, 1, 3}) {
        SCOPED_TRACE(workers);
        KeyJobPool pool(workers);
        Work work;
        std::array<std::uint32_t, 300> handed{};
        for (int round = 1; round <= 10; ++round) {
            const auto count = static_cast<std::uint32_t>(round % 2 == 0 ? rows.size() : 5);
            std::uint32_t next = 0;
            bool inOrder = true, finishedFirst = true;
            const rtguard::Counts c = rtguard::measure([&] {
                pool.renderRowsInOrder(rows.data(), count, work, nullptr, &BackgroundUntilStopped::ahead, static_cast<BackgroundUntilStopped*>(&work), [&](std::uint32_t i) {
                    inOrder = inOrder && i == next++;
                    finishedFirst = finishedFirst && work.runs[rows[i]].load() == int(handed[rows[i]]) + 1;
                    ++handed[rows[i]];
                });
            });
            EXPECT_TRUE(c.clean()) << c;
            EXPECT_TRUE(inOrder) << "round " << round;
            EXPECT_TRUE(finishedFirst) << "round " << round;
            EXPECT_EQ(next, count);
        }
        for (std::uint32_t r = 0; r < rows.size(); ++r) ASSERT_EQ(work.runs[r].load(), int(handed[r])) << "row " << r;
        pool.drain();
        EXPECT_EQ(work.aheadInside.load(), 0);
    }
}

// A hand-out order decides which rows start first (on the calling thread alone,
// the order they run in); the rows still come back in their own order, once each.
TEST(KeyJobPool, HandOutOrderLeavesTheHandOverInRowOrder)
{
    constexpr std::uint32_t kRows = 64;
    struct Work {
        std::array<std::atomic<int>, kRows> runs{};
        std::array<std::uint32_t, kRows> ran{};
        std::atomic<std::uint32_t> ranCount{0};
        void renderRow(std::uint32_t row, std::uint32_t) noexcept
        {
            for (std::uint32_t i = 0; i < (row * 7919u) % 3000u; ++i) kelm::spinPause();
            ran[ranCount.fetch_add(1) % kRows] = row;
            runs[row].fetch_add(1);
        }
    };
    std::array<std::uint32_t, kRows> rows{}, order{};
    for (std::uint32_t i = 0; i < kRows; ++i) {
        rows[i] = kRows - 1 - i;
        order[i] = (i * 7) % kRows; // a permutation: 7 and 64 share no factor
    }
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        KeyJobPool pool(workers);
        for (int round = 1; round <= 10; ++round) {
            Work work;
            std::uint32_t next = 0;
            bool inOrder = true, finishedFirst = true;
            const rtguard::Counts c = rtguard::measure([&] {
                pool.renderRowsInOrder(
                    rows.data(), kRows, work, nullptr, nullptr, nullptr,
                    [&](std::uint32_t i) {
                        inOrder = inOrder && i == next++;
                        finishedFirst = finishedFirst && work.runs[rows[i]].load() == 1;
                    },
                    order.data());
            });
            EXPECT_TRUE(c.clean()) << c;
            EXPECT_TRUE(inOrder) << "round " << round;
            EXPECT_TRUE(finishedFirst) << "round " << round;
            EXPECT_EQ(next, kRows);
            for (std::uint32_t r = 0; r < kRows; ++r) ASSERT_EQ(work.runs[r].load(), 1) << "row " << r;
            if (workers == 0) {
                for (std::uint32_t k = 0; k < kRows; ++k) ASSERT_EQ(work.ran[k], rows[order[k]]) << "job " << k;
            }
        }
        pool.drain();
    }
}

// Rows with home threads: whatever the homes and the hand-out order (a bad one
// falls back to row order), every row runs once per block on a thread of the
// pool and comes back in row order once it has finished.
TEST(KeyJobPool, RowsAtHomeRunOnceEachAndComeBackInOrder)
{
    constexpr std::uint32_t kRows = 48;
    struct Work {
        std::array<std::atomic<int>, kRows> runs{};
        std::atomic<int> badWorker{0};
        std::uint32_t slots = 1;
        static void row(void* self, std::uint32_t i, std::uint32_t worker) noexcept
        {
            auto& w = *static_cast<Work*>(self);
            for (std::uint32_t n = 0; n < (i * 7919u) % 3000u; ++n) kelm::spinPause();
            if (worker >= w.slots) w.badWorker.fetch_add(1);
            w.runs[i].fetch_add(1);
        }
    };
    struct Case {
        const char* name;
        std::uint8_t (*home)(std::uint32_t row, std::uint32_t slots);
        bool validOrder;
    };
    const Case cases[] = {
        {"spread", [](std::uint32_t r, std::uint32_t s) { return std::uint8_t(r % s); }, true},
        {"all on the last worker", [](std::uint32_t, std::uint32_t s) { return std::uint8_t(s - 1); }, true},
        {"homes out of range", [](std::uint32_t r, std::uint32_t) { return std::uint8_t(200 + r % 3); }, true},
        {"order not a permutation", [](std::uint32_t r, std::uint32_t s) { return std::uint8_t(r % s); }, false},
    };
    for (int workers : {0, 1, 3}) {
        KeyJobPool pool(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << c.name);
            std::array<std::uint8_t, kRows> home{};
            for (std::uint32_t i = 0; i < kRows; ++i) home[i] = c.home(i, pool.workerSlots());
            for (int round = 0; round < 6; ++round) {
                const auto count = round % 2 == 0 ? kRows : 5u;
                std::array<std::uint32_t, kRows> order{};
                for (std::uint32_t k = 0; k < count; ++k) order[k] = (k * 7) % count; // 7 shares no factor with 48 or 5
                if (!c.validOrder) order[3] = order[4];
                Work work;
                work.slots = pool.workerSlots();
                struct Handed {
                    Work* work;
                    std::uint32_t next = 0;
                    bool inOrder = true, finishedFirst = true;
                } handed{&work};
                const rtguard::Counts counts = rtguard::measure([&] {
                    pool.renderRowsAtHome(
                        count, &Work::row, &work, home.data(), order.data(), nullptr, nullptr, nullptr,
                        [](void* h, std::uint32_t i) noexcept {
                            auto& s = *static_cast<Handed*>(h);
                            s.inOrder = s.inOrder && i == s.next++;
                            s.finishedFirst = s.finishedFirst && s.work->runs[i].load() == 1;
                        },
                        &handed);
                });
                EXPECT_TRUE(counts.clean()) << counts;
                EXPECT_TRUE(handed.inOrder) << "round " << round;
                EXPECT_TRUE(handed.finishedFirst) << "round " << round;
                EXPECT_EQ(handed.next, count);
                EXPECT_EQ(work.badWorker.load(), 0);
                for (std::uint32_t r = 0; r < kRows; ++r) ASSERT_EQ(work.runs[r].load(), r < count ? 1 : 0) << "row " << r;
            }
        }
        pool.drain();
    }
}

// Mend: with one worker the two render-ahead jobs walked every third voice, so
// a third of the voices was never computed ahead. Whatever the pool, the jobs
// together walk every voice once.
TEST(KeyJobPool, RenderAheadJobsTogetherWalkEveryVoice)
{
    constexpr int kVoices = 64;
    struct Walks {
        std::array<std::atomic<int>, kVoices> seen{};
        std::atomic<int> walks{0};
        static void ahead(void* self, int start, int stride, const std::atomic<int>&, std::uint32_t) noexcept
        {
            auto& w = *static_cast<Walks*>(self);
            for (int i = start; i < kVoices; i += std::max(stride, 1)) w.seen[i].fetch_add(1);
            w.walks.fetch_add(1);
        }
    };
    for (int workers : {1, 2, 3, 5}) {
        SCOPED_TRACE(workers);
        KeyJobPool pool(workers);
        Walks walks;
        pool.startBackground(nullptr, &Walks::ahead, &walks);
        const int jobs = std::min(workers + 1, KeyJobPool::kMaxAheadJobs);
        for (int i = 0; i < 5000 && walks.walks.load() < jobs; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pool.drain();
        ASSERT_EQ(walks.walks.load(), jobs);
        for (int v = 0; v < kVoices; ++v) EXPECT_EQ(walks.seen[v].load(), 1) << "voice " << v;
    }
}

// A worker that found nothing to do for a while sleeps; the next block's jobs
// wake it (the audio thread posts only for sleepers), so no wake-up is lost.
TEST(KeyJobPool, SleepingWorkersWakeForTheNextBlock)
{
    struct Rows {
        std::atomic<int> onWorkers{0};
        std::atomic<int> stuck{0};
        void renderRow(std::uint32_t, std::uint32_t worker) noexcept
        {
            if (worker != 0) {
                onWorkers.fetch_add(1);
                return;
            }
            // The calling thread holds its first row until a worker has run one.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (onWorkers.load() == 0)
                if (std::chrono::steady_clock::now() > until) {
                    stuck.fetch_add(1);
                    return;
                }
        }
    };
    std::vector<std::uint32_t> rows(8);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        KeyJobPool pool(workers);
        for (int round = 0; round < 5; ++round) {
            // Well past the workers' spin: they are asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Rows set;
            pool.renderRows(rows.data(), static_cast<std::uint32_t>(rows.size()), set);
            EXPECT_EQ(set.stuck.load(), 0) << "round " << round;
            EXPECT_GE(set.onWorkers.load(), 1) << "round " << round;
        }
    }
}

TEST(KeyJobPool, AffinitySwitchIsReadFromTheEnvironment)
{
    {
        ScopedEnv env("SVL_CPUAFFINITY", "1");
        EXPECT_TRUE(kelm::readCpuAffinitySwitch());
    }
    {
        ScopedEnv env("SVL_CPUAFFINITY", nullptr);
        EXPECT_FALSE(kelm::readCpuAffinitySwitch());
    }
}

} // namespace
