/*
 * Tests a fixed-size sample ring that one thread fills and another empties, and the registry that
 * hands out handles to such rings. Push and Pop return how many samples they moved, and callers
 * must use that count, since a full ring takes nothing and an empty one gives nothing.
 */
#include "ScopeTap.h"

#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

using Norvak::ScopeSource;
using Norvak::ScopeTapRegistry;

TEST(ScopeTap, RingKeepsOrderAndDropsWhatDoesNotFit)
{
    ScopeSource ring(8, 48000.0f);
    std::vector<float> in(6);
    std::iota(in.begin(), in.end(), 1.0f);
    EXPECT_EQ(ring.Push(in.data(), 6), 6u);
    std::vector<float> out(4);
    EXPECT_EQ(ring.Pop(out.data(), 4), 4u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
    // Across the end of the storage; the two that do not fit are dropped.
    EXPECT_EQ(ring.Push(in.data(), 6), 6u);
    // Two samples were left and six came in, so the ring of eight is full and takes nothing.
    EXPECT_EQ(ring.Push(in.data(), 3), 0u);
    std::vector<float> rest(10);
    EXPECT_EQ(ring.Pop(rest.data(), 10), 8u);
    EXPECT_EQ(std::vector<float>(rest.begin(), rest.begin() + 8), (std::vector<float>{5, 6, 1, 2, 3, 4, 5, 6}));
}

TEST(ScopeTap, PushIsRealTimeSafe)
{
    ScopeSource ring(1024, 48000.0f);
    std::vector<float> block(256, 0.5f);
    const rtguard::Counts c = rtguard::measure([&] {
        // Eight blocks of 256 meet room for 1024: four fill the ring and four find it full, so
        // both paths are measured.
        for (int i = 0; i < 8; ++i)
            ring.Push(block.data(), block.size());
    });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_EQ(ring.Available(), 1024u);
}

TEST(ScopeTap, RegistryHandles)
{
    auto& registry = ScopeTapRegistry::Instance();
    auto source = std::make_shared<ScopeSource>(16, 44100.0f);
    const auto a = registry.Register(source);
    // One source may be registered twice; the handles are independent, so removing the first
    // leaves the second working.
    const auto b = registry.Register(source);
    EXPECT_NE(a, ScopeTapRegistry::kNoTap);
    EXPECT_NE(a, b);
    EXPECT_EQ(registry.Find(a), source);
    EXPECT_EQ(registry.Find(ScopeTapRegistry::kNoTap), nullptr);
    registry.Unregister(a);
    EXPECT_EQ(registry.Find(a), nullptr);
    EXPECT_EQ(registry.Find(b), source);
    registry.Unregister(b);
}

// One producer and one consumer on their own threads: every sample arrives once,
// in order.
TEST(ScopeTap, ProducerAndConsumerThreads)
{
    ScopeSource ring(64, 48000.0f);
    constexpr int kCount = 20000;
    std::thread producer([&] {
        int next = 0;
        while (next < kCount) {
            const float v = static_cast<float>(next);
            // Push returns 0 while the ring is full, so the same value is tried again.
            next += static_cast<int>(ring.Push(&v, 1));
        }
    });
    int expected = 0;
    bool inOrder = true;
    std::vector<float> out(16);
    while (expected < kCount) {
        const size_t n = ring.Pop(out.data(), out.size());
        for (size_t i = 0; i < n; ++i)
            inOrder = inOrder && out[i] == static_cast<float>(expected++);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}
