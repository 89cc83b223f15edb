#include "eng/runtime/rt_updatable.h"
#include "eng/runtime/rt_updatable_array.h"

#include "bas/error.h"
#include "bas/realtime.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelm {
// Reaches the return mailboxes, for the one defect path that the calling order
// rules out.
struct RtUpdateContextTestAccess {
    static void fillReturnMailboxes(RtUpdateContext& context, std::int32_t free, std::int32_t oldFree)
    {
        context.free_.store(free);
        context.old_free_.store(oldFree);
    }
};
} // namespace kelm

namespace {

using kelm::RtUpdatable;
using kelm::RtUpdatableArray;
using kelm::RtUpdateContext;

std::atomic<int> g_livePayloads{0};
std::atomic<int> g_liveItems{0};

// The payload of transaction `value`; a merge makes it stand for the older ones too.
struct Numbered : RtUpdatable::Payload {
    explicit Numbered(int v) : value(v), first(v) { ++g_livePayloads; }
    ~Numbered() override { --g_livePayloads; }
    void merge(Payload& older) override
    {
        const Numbered& o = static_cast<const Numbered&>(older);
        first = o.first;
        stands += o.stands;
        ++merges;
    }
    int value;
    int first; // the oldest transaction whose change it carries
    int stands = 1; // how many payloads it carries
    int merges = 0;
};

int valueOf(const RtUpdatable::Payload* p)
{
    return p ? static_cast<const Numbered*>(p)->value : 0;
}

struct Item {
    static constexpr std::uint32_t kAlive = 0x17e3a11eu;
    explicit Item(int v) : value(v) { ++g_liveItems; }
    ~Item()
    {
        --g_liveItems;
        *const_cast<volatile std::uint32_t*>(&magic) = 0;
    }
    int value;
    std::uint32_t magic = kAlive;
};

using Adoption = std::pair<RtUpdatable*, int>;

// Control side: one transaction giving each object a payload of `value`.
void publish(RtUpdateContext& context, std::initializer_list<RtUpdatable*> objects, int value)
{
    ASSERT_TRUE(context.beginUpdate());
    for (RtUpdatable* o : objects) ASSERT_TRUE(o->setPayload(new Numbered(value)));
    ASSERT_TRUE(context.commitUpdate());
}

// Audio side: one block start adopting each object with its mode; true when a
// transaction was fetched.
bool block(RtUpdateContext& context, std::initializer_list<Adoption> objects)
{
    context.setAudioThread();
    const bool fetched = context.fetchUpdate();
    if (fetched)
        for (const Adoption& a : objects) a.first->adopt(a.second);
    context.releaseUpdate();
    context.clearAudioThread();
    return fetched;
}

// Runs f with reports captured, hands over what waits in the deferred ring and
// returns every report.
template <class F>
std::vector<kelm::CapturedReport> reportsOf(F&& f)
{
    kelm::drainDeferredReports();
    kelm::ScopedReportCapture capture;
    std::forward<F>(f)();
    kelm::drainDeferredReports();
    return capture.reports();
}

constexpr const char* kSource = "eng/runtime/rt_updatable";

// Exactly one internal error of the hand-over's sources.
template <class F>
void expectRefused(const char* what, F&& f)
{
    const std::vector<kelm::CapturedReport> reports = reportsOf(std::forward<F>(f));
    ASSERT_EQ(reports.size(), 1u) << what;
    EXPECT_EQ(reports[0].level, kelm::kReportInternalError) << what;
    EXPECT_EQ(reports[0].tag.rfind(kSource, 0), 0u) << what << ": " << reports[0].tag;
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override { livePayloads_ = g_livePayloads.load(); }
    void TearDown() override { EXPECT_EQ(g_livePayloads.load(), livePayloads_) << "payloads left alive"; }
    int livePayloads_ = 0;
};

// ---- RtUpdatable and RtUpdateContext ------------------------------------------------

TEST_F(HandOver, TwoCommitsWithoutABlockAreMergedIntoOnePublishedSlot)
{
    RtUpdateContext context;
    RtUpdatable a(&context), b(&context);
    publish(context, {&a, &b}, 1);
    publish(context, {&b}, 2);
    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 2); // b's first payload was merged away

    context.setAudioThread();
    ASSERT_TRUE(context.fetchUpdate());
    EXPECT_EQ(context.lastFetchedStamp(), 1u); // the second transaction
    const auto* pa = static_cast<const Numbered*>(a.pendingPayload());
    const auto* pb = static_cast<const Numbered*>(b.pendingPayload());
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->value, 1); // only in the first: kept
    EXPECT_EQ(pa->merges, 0);
    EXPECT_EQ(pb->value, 2); // in both: the newer, with the older merged in
    EXPECT_EQ(pb->first, 1);
    EXPECT_EQ(pb->merges, 1);
    EXPECT_TRUE(a.adopt(1));
    EXPECT_TRUE(b.adopt(1));
    context.releaseUpdate();
    context.clearAudioThread();
    EXPECT_EQ(valueOf(a.payload(0)), 1);
    EXPECT_EQ(valueOf(b.payload(0)), 2);

    EXPECT_FALSE(block(context, {{&a, 1}, {&b, 1}})); // only one slot was published
}

TEST_F(HandOver, BlockWithoutATransactionAdoptsNothing)
{
    RtUpdateContext context;
    RtUpdatable a(&context);
    publish(context, {&a}, 1);
    ASSERT_TRUE(block(context, {{&a, 1}}));

    const std::vector<kelm::CapturedReport> reports = reportsOf([&] {
        context.setAudioThread();
        EXPECT_FALSE(context.fetchUpdate());
        EXPECT_EQ(a.pendingPayload(), nullptr);
        EXPECT_FALSE(a.adopt(1));
        context.releaseUpdate(); // ends the fetch window
        context.clearAudioThread();
    });
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(valueOf(a.payload(0)), 1);
    // The next transaction goes through as usual.
    publish(context, {&a}, 2);
    EXPECT_TRUE(block(context, {{&a, 1}}));
    EXPECT_EQ(valueOf(a.payload(0)), 2);
}

TEST_F(HandOver, ModeTwoKeepsThePreviousAndTheOneBeforeIsFreedOnTheControlSide)
{
    RtUpdateContext context;
    RtUpdatable a(&context);
    publish(context, {&a}, 1);
    block(context, {{&a, 2}});
    EXPECT_EQ(valueOf(a.payload(0)), 1);
    EXPECT_EQ(a.payload(1), nullptr);

    publish(context, {&a}, 2);
    block(context, {{&a, 2}});
    publish(context, {&a}, 3);
    block(context, {{&a, 2}});
    EXPECT_EQ(valueOf(a.payload(0)), 3);
    EXPECT_EQ(valueOf(a.payload(1)), 2);
    // Payload 1 went back to the control side and is freed there, not before.
    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 3);
    ASSERT_TRUE(context.beginUpdate());
    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 2);
    ASSERT_TRUE(context.commitUpdate());

    // Mode 1 replaces the current one and leaves the previous alone.
    publish(context, {&a}, 4);
    block(context, {{&a, 1}});
    EXPECT_EQ(valueOf(a.payload(0)), 4);
    EXPECT_EQ(valueOf(a.payload(1)), 2);
    EXPECT_EQ(a.payload(2), nullptr);
}

TEST_F(HandOver, DestroyingAnObjectDestroysItsThreeSlotsCurrentAndPrevious)
{
    RtUpdateContext context;
    RtUpdatable b(&context);
    auto a = std::make_unique<RtUpdatable>(&context);
    publish(context, {a.get()}, 1);
    block(context, {{a.get(), 2}});
    publish(context, {a.get()}, 2);
    block(context, {{a.get(), 2}});
    publish(context, {a.get(), &b}, 3);

    // The audio side adopts transaction 3 but returns its slot (holding payload 1)
    // only after the control side published 4 and opened 5.
    context.setAudioThread();
    ASSERT_TRUE(context.fetchUpdate());
    a->adopt(2);
    b.adopt(1);
    publish(context, {a.get()}, 4);
    ASSERT_TRUE(context.beginUpdate());
    ASSERT_TRUE(a->setPayload(new Numbered(5)));
    context.releaseUpdate();
    context.clearAudioThread();

    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 6); // a: 1 returned, 2 previous, 3 current, 4, 5; b: 3
    a.reset();
    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 1);
    EXPECT_EQ(context.attachedCount(), 1u);
    ASSERT_TRUE(context.commitUpdate());
    EXPECT_TRUE(block(context, {{&b, 1}}));
    EXPECT_EQ(valueOf(b.payload(0)), 3);
}

TEST_F(HandOver, SecondPayloadInOneTransactionIsRefusedAndNullIsHarmless)
{
    RtUpdateContext context;
    RtUpdatable a(&context);
    ASSERT_TRUE(context.beginUpdate());
    ASSERT_TRUE(a.setPayload(new Numbered(1)));
    EXPECT_TRUE(a.setPayload(nullptr));
    expectRefused("second payload", [&] { EXPECT_FALSE(a.setPayload(new Numbered(2))); });
    EXPECT_EQ(g_livePayloads.load() - livePayloads_, 1); // the refused one is gone
    ASSERT_TRUE(context.commitUpdate());
    block(context, {{&a, 1}});
    EXPECT_EQ(valueOf(a.payload(0)), 1);
    EXPECT_EQ(a.placedCount(), 1u);
}

TEST_F(HandOver, MisuseIsRefusedAndKeepsTheState)
{
    RtUpdateContext context;
    RtUpdatable a(&context), loose;
    expectRefused("attach twice", [&] { EXPECT_FALSE(a.attach(&context)); });
    EXPECT_EQ(context.attachedCount(), 1u);
    expectRefused("payload outside a transaction", [&] { EXPECT_FALSE(a.setPayload(new Numbered(1))); });
    expectRefused("payload of a detached object", [&] {
        ASSERT_TRUE(context.beginUpdate());
        EXPECT_FALSE(loose.setPayload(new Numbered(1)));
        ASSERT_TRUE(context.commitUpdate());
    });
    expectRefused("commit without begin", [&] { EXPECT_FALSE(context.commitUpdate()); });
    expectRefused("stamp without a transaction", [&] { EXPECT_EQ(context.preparedStamp(), 0u); });
    expectRefused("begin twice", [&] {
        ASSERT_TRUE(context.beginUpdate());
        EXPECT_FALSE(context.beginUpdate());
        EXPECT_TRUE(a.setPayload(new Numbered(7))); // the open transaction is intact
        ASSERT_TRUE(context.commitUpdate());
    });
    expectRefused("unknown adoption mode", [&] {
        context.setAudioThread();
        ASSERT_TRUE(context.fetchUpdate());
        EXPECT_FALSE(a.adopt(3));
        EXPECT_TRUE(a.adopt(1));
        context.releaseUpdate();
        context.clearAudioThread();
    });
    EXPECT_EQ(valueOf(a.payload(0)), 7);
    expectRefused("pending payload outside the fetch window", [&] { EXPECT_EQ(a.pendingPayload(), nullptr); });
    expectRefused("release without fetch", [&] { context.releaseUpdate(); });
    expectRefused("fetch twice", [&] {
        context.setAudioThread();
        EXPECT_FALSE(context.fetchUpdate());
        EXPECT_FALSE(context.fetchUpdate());
        context.releaseUpdate();
        context.clearAudioThread();
    });
    expectRefused("context gone before its object", [&] {
        auto early = std::make_unique<RtUpdateContext>();
        RtUpdatable orphan(early.get());
        early.reset();
        EXPECT_EQ(orphan.context(), nullptr);
    });
}

// The return mailbox is two deep, which the calling order never overfills. If it
// ever were, the audio side must not write to a stream or deliver the report.
TEST_F(HandOver, FullReturnMailboxIsReportedThroughTheDeferredRing)
{
    RtUpdateContext context;
    RtUpdatable a(&context);
    publish(context, {&a}, 1);
    context.setAudioThread();
    ASSERT_TRUE(context.fetchUpdate());
    a.adopt(1);
    kelm::RtUpdateContextTestAccess::fillReturnMailboxes(context, 0, 1);

    kelm::drainDeferredReports();
    kelm::ScopedReportCapture capture;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    context.releaseUpdate();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    context.clearAudioThread();
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(out + err, "");

    EXPECT_EQ(kelm::drainDeferredReports(), 1u);
    ASSERT_EQ(capture.count(), 1u);
    const kelm::CapturedReport r = capture.reports()[0];
    EXPECT_EQ(r.level, kelm::kReportInternalError);
    EXPECT_EQ(r.tag.rfind(kSource, 0), 0u) << r.tag;
    EXPECT_EQ(r.text, "very bad: old_free=1, prert_current=-666666, rt_current=2, idx_rt=-333333");
}

// The control side decides on what it built last, which the audio side may not
// have adopted (or may have dropped), never on what the audio side holds.
TEST_F(HandOver, LastPayloadIsWhatTheControlSideBuiltLast)
{
    RtUpdateContext context;
    RtUpdatable a(&context);
    publish(context, {&a}, 1);
    EXPECT_EQ(valueOf(a.lastPayload()), 1);
    EXPECT_EQ(a.payload(0), nullptr);
    block(context, {{&a, 1}});
    publish(context, {&a}, 2);
    EXPECT_EQ(valueOf(a.lastPayload()), 2);
    EXPECT_EQ(valueOf(a.payload(0)), 1);

    block(context, {}); // fetched, not adopted: payload 2 goes back and dies
    ASSERT_TRUE(context.beginUpdate());
    EXPECT_EQ(a.lastPayload(), nullptr);
    ASSERT_TRUE(context.commitUpdate());
    EXPECT_EQ(valueOf(a.payload(0)), 1);
}

TEST_F(HandOver, AudioSideNeitherAllocatesNorBlocks)
{
    RtUpdateContext context;
    std::vector<std::unique_ptr<RtUpdatable>> objects;
    for (int i = 0; i < 20; ++i) objects.push_back(std::make_unique<RtUpdatable>(&context));
    RtUpdatableArray<Item> list(&context);
    auto startBlock = [&](int mode) {
        context.setAudioThread();
        if (context.fetchUpdate()) {
            for (auto& o : objects) o->adopt(mode);
            list.beginBlock();
        }
        context.releaseUpdate();
        context.clearAudioThread();
    };
    auto commit = [&](int value, bool withList) {
        ASSERT_TRUE(context.beginUpdate());
        for (auto& o : objects) ASSERT_TRUE(o->setPayload(new Numbered(value)));
        if (withList) {
            ASSERT_TRUE(list.update({new Item(value)}));
        }
        ASSERT_TRUE(context.commitUpdate());
    };
    commit(1, true);
    EXPECT_TRUE(rtguard::measure([&] { startBlock(1); }).clean());
    commit(2, true);
    commit(3, false); // merged
    EXPECT_TRUE(rtguard::measure([&] { startBlock(2); }).clean());
    EXPECT_TRUE(rtguard::measure([&] { startBlock(1); }).clean()); // nothing published
    commit(4, true);
    const rtguard::Counts counts = rtguard::measure([&] { startBlock(2); });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(valueOf(objects[19]->payload(0)), 4);
    EXPECT_EQ(list.list()->items[0]->value, 4);
}

// ---- RtUpdatableArray -------------------------------------------------------------

class UpdatableList : public HandOver {
protected:
    void SetUp() override
    {
        HandOver::SetUp();
        liveItems_ = g_liveItems.load();
    }
    void TearDown() override
    {
        EXPECT_EQ(g_liveItems.load(), liveItems_) << "objects left alive";
        HandOver::TearDown();
    }
    int items() const { return g_liveItems.load() - liveItems_; }
    static void update(RtUpdateContext& context, RtUpdatableArray<Item>& list, const std::vector<Item*>& items)
    {
        ASSERT_TRUE(context.beginUpdate());
        ASSERT_TRUE(list.update(items));
        ASSERT_TRUE(context.commitUpdate());
    }
    static void startBlock(RtUpdateContext& context, RtUpdatableArray<Item>& list)
    {
        context.setAudioThread();
        if (context.fetchUpdate()) list.beginBlock();
        context.releaseUpdate();
        context.clearAudioThread();
    }
    int liveItems_ = 0;
};

TEST_F(UpdatableList, ReplacedObjectIsDeletedOnlyAfterANewerListWasAdopted)
{
    RtUpdateContext context;
    {
        RtUpdatableArray<Item> list(&context);
        Item *a = new Item(1), *b = new Item(2), *c = new Item(3);
        update(context, list, {a, b});
        startBlock(context, list);
        EXPECT_EQ(list.adoptedVersion(), -99);

        update(context, list, {a, c}); // b leaves with version -98
        EXPECT_EQ(items(), 3);
        startBlock(context, list); // the list that dropped b
        update(context, list, {a, c, nullptr});
        EXPECT_EQ(items(), 3); // the audio side has not adopted a newer list yet
        EXPECT_EQ(list.retiredCount(), 1u);

        startBlock(context, list);
        EXPECT_EQ(list.adoptedVersion(), -97);
        update(context, list, {a});
        EXPECT_EQ(items(), 2); // b is gone, c waits
        EXPECT_EQ(list.retiredCount(), 1u);
        EXPECT_EQ(list.list()->items.size(), 3u); // what the audio side still reads
        EXPECT_EQ(list.list()->items[1]->value, 3);
    }
    EXPECT_EQ(items(), 0); // the listed and the retired died with the list
}

TEST_F(UpdatableList, RepublishingAnUnchangedListPublishesNothing)
{
    RtUpdateContext context;
    RtUpdatableArray<Item> list(&context);
    update(context, list, {}); // the first list is published even when empty
    EXPECT_EQ(list.version(), -99);
    Item* a = new Item(1);
    update(context, list, {a, nullptr});
    update(context, list, {a, nullptr});
    EXPECT_EQ(list.version(), -98);
    EXPECT_EQ(list.placedCount(), 2u);
    startBlock(context, list);
    EXPECT_EQ(list.adoptedVersion(), -98);
    update(context, list, {a, nullptr});
    startBlock(context, list);
    EXPECT_EQ(list.placedCount(), 2u);
    EXPECT_EQ(list.adoptedVersion(), -98);
}

// An object that comes back into the list before it was deleted belongs to the list
// again and must outlive the next publications.
TEST_F(UpdatableList, ObjectListedAgainIsKept)
{
    RtUpdateContext context;
    RtUpdatableArray<Item> list(&context);
    Item *a = new Item(1), *b = new Item(2);
    update(context, list, {a});
    startBlock(context, list);
    update(context, list, {}); // a retired under -98
    startBlock(context, list);
    update(context, list, {a});
    startBlock(context, list); // adopted -97
    update(context, list, {a, b});
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(list.retiredCount(), 0u);
    startBlock(context, list);
    EXPECT_EQ(list.list()->items[0]->magic, Item::kAlive);
}

TEST_F(UpdatableList, UpdateOutsideATransactionIsRefused)
{
    RtUpdateContext context;
    RtUpdatableArray<Item> list(&context);
    Item* a = new Item(1);
    update(context, list, {a});
    expectRefused("update outside a transaction", [&] { EXPECT_FALSE(list.update({})); });
    EXPECT_EQ(list.version(), -99);
    EXPECT_EQ(list.items().size(), 1u);
    EXPECT_EQ(list.retiredCount(), 0u);
}

// ---- Stress -----------------------------------------------------------------------

// The control thread commits 100000 transactions while the audio thread runs blocks
// as fast as it can. Every block must see, for every object, the newest payload or
// one with the missed ones merged in, never read anything freed (ThreadSanitizer and
// AddressSanitizer builds watch this), and never allocate or block.
TEST_F(UpdatableList, HundredThousandCommitsAgainstAFastAudioLoop)
{
    constexpr int kCommits = 100000;
    constexpr int kObjects = 4;
    constexpr size_t kListSize = 4;
    struct AudioLog {
        std::array<int, kObjects> stood{};
        std::array<int, kObjects> lastValue{};
        int orderErrors = 0;
        int guardErrors = 0;
        int itemErrors = 0;
        std::uint64_t blocks = 0;
        std::uint64_t fetched = 0;
    };
    AudioLog log;
    rtguard::Counts audioCounts;
    std::array<int, kObjects> placed{}, lastPlaced{};
    int controlErrors = 0;
    std::uint64_t observed = 0;
    {
        RtUpdateContext context;
        std::vector<std::unique_ptr<RtUpdatable>> objects;
        for (int k = 0; k < kObjects; ++k) objects.push_back(std::make_unique<RtUpdatable>(&context));
        RtUpdatableArray<Item> list(&context);
        update(context, list, std::vector<Item*>{new Item(0), new Item(0), new Item(0), new Item(0)});

        std::atomic<bool> controlDone{false};
        std::atomic<std::uint64_t> finalStamp{0};
        std::thread audio([&] {
            audioCounts = rtguard::measure([&] {
                for (;;) {
                    const bool done = controlDone.load(std::memory_order_acquire);
                    context.setAudioThread();
                    if (context.fetchUpdate()) {
                        ++log.fetched;
                        for (int k = 0; k < kObjects; ++k) {
                            const auto* p = static_cast<const Numbered*>(objects[size_t(k)]->pendingPayload());
                            if (!p) continue;
                            if (p->first <= log.lastValue[size_t(k)]) ++log.orderErrors;
                            log.stood[size_t(k)] += p->stands;
                            log.lastValue[size_t(k)] = p->value;
                            objects[size_t(k)]->adopt(k % 2 ? 2 : 1);
                        }
                        list.beginBlock();
                    }
                    context.releaseUpdate();
                    // The block renders with what it adopted.
                    for (const auto& o : objects)
                        for (int role = 0; role < 2; ++role)
                            if (const RtUpdatable::Payload* p = o->payload(role); p && !p->checkGuard()) ++log.guardErrors;
                    if (const auto* d = list.list())
                        for (const Item* item : d->items)
                            if (!item || item->magic != Item::kAlive) ++log.itemErrors;
                    context.clearAudioThread();
                    ++log.blocks;
                    if (done && context.lastFetchedStamp() == finalStamp.load(std::memory_order_relaxed)) break;
                }
            });
        });

        for (int i = 1; i <= kCommits; ++i) {
            if (!context.beginUpdate()) ++controlErrors;
            for (int k = 0; k < kObjects; ++k) {
                if (i % (k + 1) != 0) continue;
                if (!objects[size_t(k)]->setPayload(new Numbered(i))) ++controlErrors;
                ++placed[size_t(k)];
                lastPlaced[size_t(k)] = i;
            }
            if (i % 8 == 0) { // one object of the list replaced
                std::vector<Item*> items = list.items();
                items[size_t(i / 8) % kListSize] = new Item(i);
                if (!list.update(items)) ++controlErrors;
            }
            if (i == kCommits) finalStamp.store(context.preparedStamp(), std::memory_order_relaxed);
            if (!context.commitUpdate()) ++controlErrors;
            // Other threads may look at what the audio side holds.
            observed += objects[0]->payload(0) != nullptr;
            observed += objects[0]->onAudioThread();
        }
        controlDone.store(true, std::memory_order_release);
        audio.join();
    }
    EXPECT_EQ(controlErrors, 0);
    EXPECT_TRUE(audioCounts.clean()) << audioCounts;
    EXPECT_EQ(log.orderErrors, 0);
    EXPECT_EQ(log.guardErrors, 0);
    EXPECT_EQ(log.itemErrors, 0);
    for (int k = 0; k < kObjects; ++k) {
        EXPECT_EQ(log.stood[size_t(k)], placed[size_t(k)]) << "object " << k; // nothing lost
        EXPECT_EQ(log.lastValue[size_t(k)], lastPlaced[size_t(k)]) << "object " << k; // the newest arrived
    }
    EXPECT_GT(log.fetched, 0u);
    EXPECT_GE(log.blocks, log.fetched);
    EXPECT_GT(observed, 0u);
}

} // namespace
