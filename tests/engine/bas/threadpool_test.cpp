/*
 * Checks the pool's promises from outside: where a job runs, which jobs may overlap, how waiting
 * and helping behave, and what happens to misused jobs. The tests wrap lambdas in a job type and
 * steer the timing with atomic flags, so that a worker can be held busy while the test thread
 * acts. Most jobs live on the test's stack or in unique_ptrs, so each has to be waited for before
 * its owner goes away. The flag waits give up after ten seconds, which turns a scheduling fault
 * into a failed expectation.
 */
#include "bas/threadpool.h"

#include "bas/error.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using kelm::ThreadPool;
using Clock = std::chrono::steady_clock;

// Spins (yielding) until the flag is set; false after 10 s so a fault fails the
// test instead of hanging it.
bool waitFor(const std::atomic<bool>& flag)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!flag.load())
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// A job running a function.
class FnJob : public ThreadPool::Job {
public:
    // A negative tag means no exclusion; jobs sharing a tag of 0 or more must not run at the same
    // time.
    explicit FnJob(std::function<void()> fn, int tag = -1) : fn_(std::move(fn)) { setExclusionTag(tag); }
    void run() override { fn_(); }
    // Flips one bit so that the guard no longer equals kAlive; repair() puts the value back before
    // the job is destroyed.
    void damage() { guard_ ^= 0x100; }
    void repair() { guard_ = kAlive; }

private:
    std::function<void()> fn_;
};

TEST(ThreadPool, WithoutWorkersJobsRunOnTheCaller)
{
    ThreadPool pool(0, "None");
    std::thread::id ranOn;
    FnJob job([&] { ranOn = std::this_thread::get_id(); });
    job.setExclusionTag(3);
    pool.submit(&job);
    EXPECT_EQ(ranOn, std::this_thread::get_id()); // before submit returned
    EXPECT_EQ(job.workerIndex(), 0);
    pool.waitJob(&job); // already done: just released
}

TEST(ThreadPool, SameTagNeverRunsBesideItselfButOthersDo)
{
    ThreadPool pool(2, "Tags");
    std::atomic<bool> untaggedStarted{false}, secondStarted{false}, sawUntagged{false}, sawSecond{false};
    // This job occupies one worker and tag 5 until the untagged job has started. The other worker
    // therefore has to pass over the queued second job to reach the untagged one; stopping at it
    // would let the wait time out and leave sawUntagged false.
    FnJob first([&] {
        sawUntagged = waitFor(untaggedStarted); // the untagged job runs meanwhile
        // Leaves the idle worker time to start the second job wrongly before the flag is sampled.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sawSecond = secondStarted.load();
    },
        5);
    FnJob second([&] { secondStarted = true; }, 5);
    FnJob untagged([&] { untaggedStarted = true; });
    ThreadPool::Job* jobs[] = {&first, &second, &untagged};
    // The false keeps ownership here: these jobs are on the stack and must not be deleted by the
    // pool.
    pool.submit(jobs, 3, false);
    pool.waitAll(false);
    EXPECT_TRUE(sawUntagged);
    EXPECT_FALSE(sawSecond);
    EXPECT_TRUE(secondStarted);
}

TEST(ThreadPool, HelpingCallerRunsQueuedJobs)
{
    ThreadPool pool(1, "Help");
    std::atomic<int> helped{0};
    std::atomic<bool> blockerRunning{false}, release{false};
    FnJob blocker([&] {
        blockerRunning = true;
        waitFor(release);
    });
    pool.submit(&blocker);
    // The blocker must be on the worker before the caller starts helping. Otherwise the caller
    // could take the blocker itself and the worker the three short jobs, which would swap the
    // indexes checked at the end.
    ASSERT_TRUE(waitFor(blockerRunning));
    std::vector<std::unique_ptr<FnJob>> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(std::make_unique<FnJob>([&] {
            // The third helped job frees the blocker, so waitAll can finish only after the caller
            // has run all three.
            if (++helped == 3)
                release = true;
        }));
        pool.submit(jobs.back().get());
    }
    pool.waitAll(true); // the only worker is busy until the caller has run the three
    EXPECT_EQ(helped.load(), 3);
    for (const auto& job : jobs)
        EXPECT_EQ(job->workerIndex(), 0);
    // Index 0 stands for the calling thread; the pool's own threads count from 1.
    EXPECT_EQ(blocker.workerIndex(), 1);
}

// While one thread waits for its job, another keeps submitting, and the workers
// run what it submits.
TEST(ThreadPool, WaitingForAJobDoesNotBlockSubmission)
{
    ThreadPool pool(2, "Wait");
    pool.startWorkers();
    std::atomic<bool> release{false}, slowRunning{false}, otherDone{false};
    FnJob slow([&] {
        slowRunning = true;
        waitFor(release);
    });
    pool.submit(&slow);
    ASSERT_TRUE(waitFor(slowRunning));
    std::thread waiter([&] { pool.waitJob(&slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it start waiting
    FnJob other([&] { otherDone = true; });
    pool.submit(&other);
    // The slow job is released only after this, so the waiter is still blocked in waitJob while
    // the other job is submitted and run.
    EXPECT_TRUE(waitFor(otherDone));
    release = true;
    waiter.join();
    pool.waitJob(&other);
}

// Many threads submitting and helping at once: every job runs exactly once and no
// two jobs of one tag ever overlap.
TEST(ThreadPool, ExclusionStress)
{
    constexpr int kTags = 4;
    constexpr int kSubmitters = 3;
    constexpr int kBatches = 60;
    constexpr int kBatchSize = 12;
    ThreadPool pool(4, "Stress");
    std::atomic<int> active[kTags] = {};
    std::atomic<int> overlaps{0}, runs{0};

    auto body = [&](int tag) {
        // The tag is captured by value because the parameter is gone once body returns; the
        // counters are the test's own locals and outlive the jobs.
        return [&, tag] {
            // fetch_add returns the count before the increment, so a second job entering while one
            // of its tag is still inside sees 1 and records an overlap.
            if (tag >= 0 && active[tag].fetch_add(1) != 0)
                ++overlaps;
            // Stretches the time between entry and exit, and the yield invites other threads in,
            // so a broken exclusion has a better chance to show.
            for (int i = 0; i < 200; ++i)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            std::this_thread::yield();
            if (tag >= 0)
                active[tag].fetch_sub(1);
            ++runs;
        };
    };

    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&, s] {
            std::mt19937 random{unsigned(s)};
            for (int b = 0; b < kBatches; ++b) {
                std::vector<std::unique_ptr<FnJob>> kept;
                std::vector<ThreadPool::Job*> batch;
                // Even batches belong to the pool, which deletes their jobs, so the pointers must
                // not be used after submit. Odd batches stay in kept and are waited for one by one
                // before the vector frees them.
                const bool autoDelete = b % 2 == 0;
                for (int j = 0; j < kBatchSize; ++j) {
                    // Five equally likely outcomes, -1 to 3: untagged or one of the four tags.
                    const int tag = int(random() % (kTags + 1)) - 1;
                    auto* job = new FnJob(body(tag), tag);
                    batch.push_back(job);
                    if (!autoDelete)
                        kept.emplace_back(job);
                }
                pool.submit(batch.data(), int(batch.size()), autoDelete);
                if (autoDelete) {
                    if (b % 4 == 0)
                        pool.runOneJob(0);
                } else {
                    for (auto& job : kept)
                        pool.waitJob(job.get());
                }
            }
        });
    }
    for (auto& t : submitters)
        t.join();
    // Auto-deleted jobs may still be queued after the submitters have ended, and they refer to
    // this test's counters.
    pool.waitAll(true);
    EXPECT_EQ(overlaps.load(), 0);
    // 3 submitters * 60 batches * 12 jobs = 2160 runs; a lost or repeated job changes the total.
    EXPECT_EQ(runs.load(), kSubmitters * kBatches * kBatchSize);
}

TEST(ThreadPool, WorkerThreadNames)
{
    auto namesOf = [](const std::string& poolName) {
        ThreadPool pool(2, poolName);
        std::vector<std::string> names(2);
        std::atomic<int> arrived{0};
        std::vector<std::unique_ptr<FnJob>> jobs;
        for (int i = 0; i < 2; ++i) {
            jobs.push_back(std::make_unique<FnJob>([&, i] {
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                // Each job writes its own element, so the vector needs no lock.
                names[size_t(i)] = name;
                ++arrived; // hold both workers so each job gets its own thread
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (arrived.load() < 2 && Clock::now() < deadline)
                    std::this_thread::yield();
            }));
            pool.submit(jobs.back().get());
        }
        pool.waitAll(false);
        // Which worker takes which job is not fixed, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(namesOf("Render"), (std::vector<std::string>{"Render-1", "Render-2"}));
    char own[32] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    // With an empty pool name the workers keep the name inherited from the thread that created
    // them.
    EXPECT_EQ(namesOf(""), (std::vector<std::string>{own, own}));
}

TEST(ThreadPool, MisuseAndDamageAreReportedAndRefused)
{
    ThreadPool pool(1, "Guard");
    std::atomic<bool> blockerRunning{false}, release{false}, damagedRan{false};
    FnJob blocker([&] {
        blockerRunning = true;
        waitFor(release);
    });
    pool.submit(&blocker);
    ASSERT_TRUE(waitFor(blockerRunning));

    kelm::ScopedReportCapture reports;
    FnJob damaged([&] { damagedRan = true; });
    // The only worker is held by the blocker, so this job is certain to be in the queue when it is
    // submitted again and damaged.
    pool.submit(&damaged);
    pool.submit(&damaged); // still queued: refused
    EXPECT_EQ(reports.count(), 1u);
    EXPECT_EQ(reports.reports()[0].level, 1);

    damaged.damage();
    release = true;
    // Returning from here also shows that a refused job counts as finished; otherwise this wait
    // would hang.
    pool.waitAll(false);
    EXPECT_FALSE(damagedRan);
    EXPECT_TRUE(reports.has(2, "1322"));
    damaged.repair();

    FnJob autoJob([] {});
    reports.clear();
    pool.waitJob(&autoJob); // never submitted
    EXPECT_EQ(reports.count(), 1u);
}

} // namespace
