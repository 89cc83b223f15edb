// Process-wide soundboard impulse cache: keys, eviction, publishing, failures and
// concurrent requests. The computation is replaced by a small stand-in.
#include "bas/error.h"
#include "eng/soundboard/impulse_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelm;

namespace {

// The id is stored in the duration, so records with different ids differ in that one field, while
// mics sets how many impulses fakeCompute returns.
SoundboardIRParams record(int id, int mics = 2)
{
    SoundboardIRParams r;
    r.entryIndex = 1;
    r.duration = float(id);
    r.micPositions.assign(size_t(mics), {0, 0, 1});
    return r;
}

// One impulse per microphone whose samples tell the record and microphone apart.
bool fakeCompute(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out)
{
    out.resize(r.micPositions.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].samples = SimdVector(8);
        out[i].samples.fill(r.duration + 0.25f * float(i));
        // Record 2 with three microphones gives levels 20, 21 and 22 and samples of 2, 2.25 and
        // 2.5, so a mixed-up record or microphone shows in either.
        out[i].level = 10 * r.duration + float(i);
    }
    return true;
}

} // namespace

// Hits and misses are told apart by computeCount, which stays put on a hit and rises by one when
// the record has to be computed.
TEST(SoundboardIRCache, LeastRecentlyUsedEntryIsEvicted)
{
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, fakeCompute);
    ImpulseSet set;
    std::vector<float> levels;
    for (int id = 0; id < 20; ++id) ASSERT_TRUE(cache.getOrCompute(record(id), set, levels));
    EXPECT_EQ(cache.size(), 20u);
    ASSERT_TRUE(cache.getOrCompute(record(0), set, levels)); // a hit keeps 0 fresh
    EXPECT_EQ(cache.computeCount(), 20u);
    ASSERT_TRUE(cache.getOrCompute(record(20), set, levels)); // the 21st evicts 1
    EXPECT_EQ(cache.size(), 20u);
    // Record 0 was the oldest by insertion but not by use, so it survived and the count stays at
    // 21.
    ASSERT_TRUE(cache.getOrCompute(record(0), set, levels));
    EXPECT_EQ(cache.computeCount(), 21u);
    // Record 1 was the one dropped, so asking for it computes again and the count becomes 22.
    ASSERT_TRUE(cache.getOrCompute(record(1), set, levels));
    EXPECT_EQ(cache.computeCount(), 22u);
}

TEST(SoundboardIRCache, RecordsDifferingInOneFieldAreDifferentKeys)
{
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, fakeCompute);
    ImpulseSet set;
    std::vector<float> levels;
    SoundboardIRParams a = record(3);
    a.capsuleOffsets = {{1, 0, 0}, {0, 1, 0}};
    a.capsuleMic = {0, 1};
    SoundboardIRParams b = a, c = a, d = a;
    b.rimHeight = 0.01f;
    // Same values in another order: the key has to respect which capsule belongs to which
    // microphone.
    c.capsuleMic = {1, 0};
    d.headImpulses = SimdVector(6);
    // The closing repeat of a must hit, so five requests make four computations. A key that
    // ignored one of the changed fields would give fewer.
    for (const SoundboardIRParams* r : {&a, &b, &c, &d, &a}) ASSERT_TRUE(cache.getOrCompute(*r, set, levels));
    EXPECT_EQ(cache.computeCount(), 4u);
}

TEST(SoundboardIRCache, HitPublishesTheComputedImpulsesAndReplacesTheEntrysRoutes)
{
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, fakeCompute);
    SoundboardIRParams r = record(2, 3);
    r.entryIndex = 4;
    ImpulseSet set;
    const std::vector<float> otherSamples(16, 0.5f);
    const auto other = std::make_shared<const SimdVector>(otherSamples.data(), otherSamples.size());
    // Input 99 belongs to none of the inputs that entry 4 publishes, so replacing that entry's
    // routes must leave this one alone.
    set.addRoute(99, 0, set.addImpulse(other), 1.0f); // another entry's route and impulse stay
    std::vector<float> first, second;
    ASSERT_TRUE(cache.getOrCompute(r, set, first));
    // Copied before the second request, so that the set after a hit can be compared with the set
    // after the computation.
    const ImpulseSet once = set;
    ASSERT_TRUE(cache.getOrCompute(r, set, second));
    EXPECT_EQ(first, (std::vector<float>{20, 21, 22}));
    EXPECT_EQ(second, first);
    // Publishing the same entry again gives the same set: the convolver keeps
    // its heads and tails.
    EXPECT_TRUE(set.equals(once));
    // One foreign impulse plus three microphones. Were the hit to append instead of replace, there
    // would be seven routes.
    ASSERT_EQ(set.impulses.size(), 4u);
    ASSERT_EQ(set.routes.size(), 4u);
    EXPECT_EQ(set.routes[0].input, 99u);
    EXPECT_EQ(set.impulses[set.routes[0].impulse].samples, other);
    for (uint64_t i = 0; i < 3; ++i) {
        const ImpulseSet::Route& route = set.routes[1 + i];
        // Entry 4 takes inputs 12, 13 and 14 and sends them to outputs 0, 1 and 2, one for each
        // microphone.
        EXPECT_EQ(route.input, 3 * 4 + i);
        EXPECT_EQ(route.output, i);
        EXPECT_EQ(route.gain, 1.0f);
        const SimdVector& s = *set.impulses[route.impulse].samples;
        ASSERT_EQ(s.size, 8u);
        EXPECT_EQ(s[0], 2 + 0.25f * float(i));
        EXPECT_EQ(set.impulses[route.impulse].length, 8u);
        // The published digest must be that of the samples themselves, since it has to describe
        // the same content on a miss and on a hit.
        EXPECT_EQ(set.impulses[route.impulse].digest, digestOfSamples(s.data, s.size));
        // The hit hands out the very vectors the computation made.
        EXPECT_EQ(set.impulses[route.impulse].samples, once.impulses[once.routes[1 + i].impulse].samples);
    }
}

TEST(SoundboardIRCache, FailedComputationLeavesNoEntry)
{
    bool fail = true;
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, [&](const SoundboardIRParams& r, auto& out) {
        if (fail) {
            out.resize(r.micPositions.size()); // half-filled result
            return false;
        }
        return fakeCompute(r, out);
    });
    ImpulseSet set;
    // Filled beforehand so that the check below can show that a failure leaves the caller's levels
    // untouched.
    std::vector<float> levels{7};
    EXPECT_FALSE(cache.getOrCompute(record(5), set, levels));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(set.routes.empty());
    EXPECT_EQ(levels, std::vector<float>{7});
    fail = false;
    ASSERT_TRUE(cache.getOrCompute(record(5), set, levels));
    // Failed attempts count as computations too: one failed and one succeeded. A remembered
    // failure would have left the count at 1.
    EXPECT_EQ(cache.computeCount(), 2u);
    ASSERT_EQ(set.routes.size(), 2u);
    // Eight samples prove that the impulses come from the second run and not from the empty ones
    // the failed run left in its output.
    EXPECT_EQ(set.impulses[set.routes[0].impulse].samples->size, 8u);
}

TEST(SoundboardIRCache, ConcurrentRequestsForOneRecordComputeOnce)
{
    std::atomic<int> running{0};
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, [&](const SoundboardIRParams& r, auto& out) {
        ++running;
        // Keeps the first computation running long enough for the other threads to arrive during
        // it; they have to wait for its result instead of starting their own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fakeCompute(r, out);
    });
    std::vector<std::thread> threads;
    std::vector<std::vector<float>> levels(4);
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread publishes into its own set and its own levels slot, so the cache is the
            // only object they share.
            ImpulseSet set;
            ok += cache.getOrCompute(record(9), set, levels[size_t(t)]) ? 1 : 0;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(running.load(), 1);
    // Every caller gets the full result, including those that did not compute it: 10 * 9 plus the
    // microphone's index.
    for (const auto& l : levels) EXPECT_EQ(l, (std::vector<float>{90, 91}));
}

TEST(SoundboardIRCache, AComputationDoesNotBlockOtherRecords)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    SoundboardIRCache cache(SoundboardIRCache::kCapacity, [&](const SoundboardIRParams& r, auto& out) {
        // Only record 1 is held back; other records pass straight through.
        if (r.duration == 1) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        }
        return fakeCompute(r, out);
    });
    // The main thread spins until computeCount shows that this computation has begun. That relies
    // on the count being raised before the compute function returns, because the function is
    // blocked until release is set further down.
    std::thread slow([&] {
        ImpulseSet set;
        std::vector<float> levels;
        cache.getOrCompute(record(1), set, levels);
    });
    while (cache.computeCount() == 0) std::this_thread::yield();
    // Served while the first computation still runs: no computation under the lock.
    ImpulseSet set;
    std::vector<float> levels;
    EXPECT_TRUE(cache.getOrCompute(record(2), set, levels));
    // Only record 2 is stored so far; a computation in progress does not count towards the size.
    EXPECT_EQ(cache.size(), 1u);
    {
        // The flag is written under the mutex the waiting predicate is read with, so the wake-up
        // cannot slip in between the check and the wait.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    slow.join();
    EXPECT_EQ(cache.size(), 2u);
}

TEST(SoundboardIRCache, ProcessWideInstanceIsCountedByUsers)
{
    // Models built by other tests of this program may still hold the cache.
    const int others = SoundboardIRCache::userCount();
    SoundboardIRCache::acquire();
    SoundboardIRCache::acquire();
    // Counts are compared relative to the starting value, because other holders may exist in the
    // same process.
    EXPECT_EQ(SoundboardIRCache::userCount(), others + 2);
    SoundboardIRCache* cache = SoundboardIRCache::instance();
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(SoundboardIRCache::release());
    // One of the two holds remains, so the instance must still be the same object.
    EXPECT_EQ(SoundboardIRCache::instance(), cache);
    EXPECT_TRUE(SoundboardIRCache::release());
    EXPECT_EQ(SoundboardIRCache::userCount(), others);
    // With other users present, one more release would give up a hold that belongs to them, so the
    // empty state is checked only when there are none.
    if (others > 0) return;
    ScopedReportCapture capture;
    EXPECT_FALSE(SoundboardIRCache::release());
    EXPECT_EQ(SoundboardIRCache::instance(), nullptr);
    // The unmatched release and the lookup without an instance together make two reports.
    EXPECT_EQ(capture.count(), 2u);
}
