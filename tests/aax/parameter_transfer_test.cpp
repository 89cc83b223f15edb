// The lock-free hand-over of parameter changes: changes arrive in order, a full ring
// still delivers each parameter's latest value, and a change overtaken by a later
// one is never delivered after it.
#include "ParameterTransfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Fennick;

namespace {
struct Seen {
    std::vector<ParameterChange> changes;
    double Last(uint32_t id) const
    {
        double last = -1.0;
        for (const ParameterChange& c : changes)
            if (c.id == id)
                last = c.value;
        return last;
    }
};
} // namespace

TEST(ParameterTransfer, FullRingsStillDeliverTheLatestValue)
{
    ParameterTransfer transfer(4, 8);
    Seen seen;
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(transfer.Push(ParameterTransfer::kHost, {1, double(i), 5}), i <= 7) << i;
    transfer.Push(ParameterTransfer::kEditor, {3, 0.5, 0});
    transfer.Drain([&](const ParameterChange& c) { seen.changes.push_back(c); });
    ASSERT_EQ(seen.changes.size(), 9u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(seen.changes[size_t(i)].value, i + 1.0);
        EXPECT_EQ(seen.changes[size_t(i)].offset, 5);
    }
    EXPECT_EQ(seen.changes[7].value, 20.0);
    EXPECT_EQ(seen.changes[7].offset, kAfterLastPoint);
    EXPECT_EQ(seen.changes[8].id, 3u);
    seen.changes.clear();
    transfer.Drain([&](const ParameterChange& c) { seen.changes.push_back(c); });
    EXPECT_TRUE(seen.changes.empty());
}

// Changes pushed while the consumer drains: the ones that fill the ring arrive after
// the latest value that overflowed, and must not replace it.
TEST(ParameterTransfer, OvertakenChangesAreNotDeliveredLate)
{
    ParameterTransfer transfer(2, 8);
    Seen seen;
    transfer.Push(ParameterTransfer::kHost, {0, 1.0, 0});
    bool pushed = false;
    transfer.Drain([&](const ParameterChange& c) {
        seen.changes.push_back(c);
        if (!pushed) {
            pushed = true; // the producer runs on while the first change is taken
            for (int i = 2; i <= 17; ++i)
                transfer.Push(ParameterTransfer::kHost, {0, double(i), 0});
        }
    });
    transfer.Drain([&](const ParameterChange& c) { seen.changes.push_back(c); });
    EXPECT_EQ(seen.Last(0), 17.0);
}

TEST(ParameterTransfer, ThreadsEndOnTheLatestValue)
{
    for (int round = 0; round < 20; ++round) {
        ParameterTransfer transfer(4, 8);
        std::atomic<bool> done{false};
        double last = -1.0;
        std::thread consumer([&] {
            while (!done.load())
                transfer.Drain([&](const ParameterChange& c) { last = c.value; });
        });
        std::thread producer([&] {
            for (int i = 1; i <= 3000; ++i)
                transfer.Push(ParameterTransfer::kHost, {2, i / 3000.0, 0});
        });
        producer.join();
        done.store(true);
        consumer.join();
        transfer.Drain([&](const ParameterChange& c) { last = c.value; });
        ASSERT_EQ(last, 1.0) << "round " << round;
    }
}
