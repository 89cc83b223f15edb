/*
 * Checks how the voice bag keeps its voices sorted: active ones fill the first activeCount entries
 * of voices, free ones follow, and acquire and release move that border. The test voices count
 * their own destructions, which shows who owns a voice after add, after a refused add and after
 * deleteAll.
 */
#include <gtest/gtest.h>

#include "bas/error.h"
#include "eng/piano/voices_bag.h"

using namespace kelm;

namespace {

struct CountedVoice : AbstractVoice {
    explicit CountedVoice(int& deleted) : deleted(deleted) {}
    ~CountedVoice() override { ++deleted; }
    int& deleted;
};

struct Pool {
    // Each voice keeps a reference to this counter, so a Pool must stay at one address while its
    // voices live.
    int deleted = 0;
    VoicesBag bag;
    explicit Pool(int n)
    {
        for (int i = 0; i < n; ++i) bag.add(new CountedVoice(deleted));
    }
    // After an explicit deleteAll the bag is empty, so this call adds nothing to the count.
    ~Pool() { bag.deleteAll(); }
};

} // namespace

TEST(VoicesBag, AcquireUntilFullThenNull)
{
    Pool p(3);
    EXPECT_EQ(p.bag.voices[2]->bagIndex, 2);
    AbstractVoice* got[3];
    for (auto& v : got) {
        v = p.bag.acquire();
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->active);
    }
    EXPECT_EQ(p.bag.acquire(), nullptr);
    EXPECT_EQ(p.bag.activeCount, 3u);
    p.bag.releaseAll();
    EXPECT_EQ(p.bag.activeCount, 0u);
    for (auto* v : got) EXPECT_FALSE(v->active);
    p.bag.releaseAll(); // nothing active: nothing happens
    EXPECT_EQ(p.bag.activeCount, 0u);
}

TEST(VoicesBag, ReleaseSwapsWithLastActive)
{
    Pool p(4);
    AbstractVoice* a = p.bag.acquire();
    AbstractVoice* b = p.bag.acquire();
    ASSERT_TRUE(p.bag.release(a));
    EXPECT_EQ(p.bag.activeCount, 1u);
    // a sat at 0 and b at 1; the release moves b to 0 and leaves a at 1, just past the active
    // part.
    EXPECT_EQ(p.bag.voices[0], b);
    EXPECT_EQ(p.bag.acquire(), a); // the first free entry
}

TEST(VoicesBag, MisuseIsRefused)
{
    Pool p(2);
    AbstractVoice* a = p.bag.voices[0];
    ScopedReportCapture capture;
    EXPECT_FALSE(p.bag.release(a)); // empty bag
    p.bag.acquire();
    AbstractVoice* b = p.bag.voices[1];
    EXPECT_FALSE(p.bag.release(b)); // not active
    int deleted = 0;
    auto* busy = new CountedVoice(deleted);
    busy->active = true;
    EXPECT_FALSE(p.bag.add(busy));
    // A refused voice still belongs to the caller. Its count goes to the local variable, so
    // p.deleted stays at 2.
    delete busy;
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_EQ(p.bag.size(), 2u);
    p.bag.deleteAll();
    EXPECT_EQ(p.deleted, 2);
    EXPECT_EQ(p.bag.size(), 0u);
}
