// Precompute hand-over: ring order, refusals, and a stress run of 10^4 blocks
// rendered on a real-time thread while two workers compute ahead, checked for
// order, torn inputs, allocations and blocking waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bas/error.h"
#include "bas/realtime.h"
#include "eng/piano/precompute_queue.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

// The claim is taken once and kept while the ring is filled, so this test covers the queue's rules
// on a single thread. Each block carries its own index as sample value, which lets a later take
// show which block came out.
TEST(PrecomputeQueue, RingOrderAndRefusals)
{
    PrecomputeQueue q;
    std::vector<float> storage(PrecomputeQueue::storageFloats(64));
    q.init(64, storage.data());
    float out[64];
    EXPECT_EQ(q.reserve(64), nullptr); // inactive until a note starts
    q.reset(true);
    ASSERT_TRUE(q.tryClaim());
    EXPECT_FALSE(q.tryClaim());
    for (uint32_t k = 0; k < PrecomputeQueue::kSlots; ++k) {
        float* s = q.reserve(32);
        ASSERT_NE(s, nullptr) << k;
        EXPECT_EQ(q.reserve(32), nullptr); // one block at a time
        std::fill(s, s + 32, float(k));
        q.publish();
    }
    EXPECT_EQ(q.reserve(32), nullptr); // full
    EXPECT_EQ(q.reserve(65), nullptr);
    q.release();
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(q.take(out, 32));
        EXPECT_EQ(out[31], float(k));
    }
    {
        ScopedReportCapture capture;
        // The refused take still consumes block 3. Of the eight published, 0 to 2 were taken and 3
        // is lost, so four remain and the next good take yields 4.
        EXPECT_FALSE(q.take(out, 64)); // another length: dropped, reported
        EXPECT_EQ(capture.count(), 1u);
    }
    EXPECT_EQ(q.readyCount(), 4u);
    ASSERT_TRUE(q.take(out, 32));
    EXPECT_EQ(out[0], 4.0f);
    q.reset(false);
    EXPECT_FALSE(q.take(out, 32));
    EXPECT_EQ(q.readyCount(), 0u);
}

namespace {

// The two fields are written together as n and -n. A reader that mixed two writes would see, say,
// 5 with -4, and the pair would no longer cancel.
struct Inputs {
    int32_t block;
    int32_t negated;
};

} // namespace

TEST(PrecomputeQueue, StressWithTwoWorkers)
{
    constexpr uint32_t kFrames = 64;
    constexpr int kBlocks = 10000;
    PrecomputeQueue q;
    std::vector<float> storage(PrecomputeQueue::storageFloats(kFrames));
    q.init(kFrames, storage.data());
    q.reset(true);
    InputMailbox<Inputs> mailbox;
    mailbox.write({0, 0});
    int nextBlock = 0; // only touched by the claim holder
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, aheadBlocks{0};

    auto worker = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (!q.tryClaim()) {
                std::this_thread::yield();
                continue;
            }
            // The mailbox is read only under the claim, so the two workers never read it at the
            // same time.
            const Inputs in = mailbox.read();
            if (in.block != -in.negated) torn.fetch_add(1);
            if (float* s = q.reserve(kFrames)) {
                // The block number fills the samples so the render loop can check order by value;
                // numbers of this size are exact in a float.
                for (uint32_t i = 0; i < kFrames; ++i) s[i] = float(nextBlock);
                ++nextBlock;
                q.publish();
                aheadBlocks.fetch_add(1, std::memory_order_relaxed);
            }
            q.release();
        }
    };
    std::vector<float> out(kFrames);
    int expected = 0, wrong = 0, deferred = 0, live = 0;
    std::thread a(worker), b(worker);
    const rtguard::Counts c = rtguard::measure([&] {
        for (int k = 0; k < kBlocks; ++k) {
            const bool mayDefer = (k % 3) == 0;
            bool done = q.take(out.data(), kFrames);
            if (!done) {
                if (!q.tryClaim()) {
                    if (mayDefer) {
                        ++deferred;
                        // Cancels the loop's increment, so the same block is tried again and stays
                        // deferrable. Blocks with k % 3 other than 0 go on to claim() instead.
                        --k; // asked again later in the block
                        continue;
                    }
                    q.claim();
                }
                // A worker may have published between the first take and the claim. Without this
                // second look, the live path would render a later number ahead of blocks already
                // queued.
                done = q.take(out.data(), kFrames);
                if (!done) {
                    for (uint32_t i = 0; i < kFrames; ++i) out[i] = float(nextBlock);
                    ++nextBlock;
                    ++live;
                }
                q.release();
            }
            if (out[0] != float(expected) || out[kFrames - 1] != float(expected)) ++wrong;
            ++expected;
            mailbox.write({expected, -expected});
        }
    });
    stop = true;
    a.join();
    b.join();
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(expected, kBlocks);
    // Both joins come first, so the plain nextBlock can be read here. Each number was rendered
    // either ahead or live, and the total may exceed kBlocks because workers can leave unplayed
    // blocks in the ring.
    EXPECT_EQ(aheadBlocks.load() + live, nextBlock);
    EXPECT_GE(nextBlock, kBlocks);
}
