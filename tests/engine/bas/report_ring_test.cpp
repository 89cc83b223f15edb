/*
 * Checks that reports raised on threads marked real-time wait in a shared ring and reach the
 * report hook only when an unmarked thread drains it. The fixture installs a hook that appends
 * each delivery, with the id of the delivering thread, to a list guarded by a mutex. A typical
 * test raises reports on a marked thread, calls drainDeferredReports() and compares the list with
 * what it raised. Ring, hook, abort policy and list outlive a single test, so SetUp empties the
 * ring and the list, and TearDown puts the previous hook and policy back.
 */
#include "bas/report_ring.h"

#include "bas/error.h"
#include "bas/realtime.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tag and text are held as strings, so a record does not depend on how long the pointers given to
// the hook stay valid.
struct Delivered {
    int level;
    std::string tag;
    std::string text;
    std::thread::id thread;
};

std::mutex g_mutex;
std::vector<Delivered> g_delivered;

// Runs on whichever thread delivers the report, so the id stored here tells an immediate delivery
// from a drained one.
void recordingHook(int level, const char* tag, const char* text)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_delivered.push_back({level, tag, text, std::this_thread::get_id()});
}

// Installs a hook that records the calling thread as well; the abort policy off.
class DeferredReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the new hook is installed, so that old reports go to the previous hook
        // and not into this test's list.
        kelm::drainDeferredReports(); // whatever earlier tests left
        previousAbort_ = kelm::abortOnError();
        kelm::setAbortOnError(false);
        previousHook_ = kelm::setReportHook(&recordingHook);
        std::lock_guard<std::mutex> hold(g_mutex);
        g_delivered.clear();
    }
    void TearDown() override
    {
        kelm::setReportHook(previousHook_);
        kelm::setAbortOnError(previousAbort_);
    }
    // Returns a copy made under the lock, so callers can walk the list while the hook may still
    // append to it.
    static std::vector<Delivered> delivered()
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        return g_delivered;
    }

    // Runs f on a new thread marked real-time and returns what the marked threads
    // allocated and waited for meanwhile.
    template <class F>
    static rtguard::Counts onRealTimeThread(F&& f)
    {
        // Written by the new thread and read only after the join, which also keeps f alive for as
        // long as the thread uses it.
        rtguard::Counts counts;
        std::thread t([&] { counts = rtguard::measure(f); });
        t.join();
        return counts;
    }

    kelm::ReportFn previousHook_ = nullptr;
    bool previousAbort_ = false;
};

TEST_F(DeferredReports, ReachTheHookInOrderOnTheControlSideOnly)
{
    // Even with the abort policy on, nothing on a real-time thread ends the process.
    kelm::setAbortOnError(true);
    const rtguard::Counts counts = onRealTimeThread([] {
        kelm::warning("dlyS", "delayed sample %g out of range", 1e6);
        // A check that must fail: it raises an internal error with an empty text and the source
        // position as its tag.
        KELM_CHECK(1 + 1 == 3);
        kelm::internalError("eng/sample", -1);
        kelm::fatalError("1322", "corrupted %08x:%08x!!\n", 0xfe8e2aa0u, 0x018e2aa0u);
        KELM_INTERNAL_ERROR_DETAIL("AntiClick, N=%u, nc=%u", 1u, 2u);
        kelm::warning("IDKF", "Not enough storage reserved (%d/%d)", 8, 6);
    });
    // Switched off before the drain, which hands internal and fatal errors to the hook on this
    // thread.
    kelm::setAbortOnError(false);
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_TRUE(delivered().empty()); // nothing was delivered on the real-time thread

    EXPECT_EQ(kelm::drainDeferredReports(), 6u);
    const std::vector<Delivered> got = delivered();
    ASSERT_EQ(got.size(), 6u);
    // The tags are prefixes, so the source line that ends the two macro tags need not be known
    // here. The thread field stays empty because the loop compares it with the draining thread
    // instead.
    const Delivered expected[] = {
        {kelm::kReportWarning, "dlyS", "delayed sample 1e+06 out of range", {}},
        {kelm::kReportInternalError, "bas/report_ring_test.cpp:", "", {}}, // and the line
        {kelm::kReportInternalError, "eng/sample", "", {}},
        {kelm::kReportFatalError, "1322", "corrupted fe8e2aa0:018e2aa0!!\n", {}},
        {kelm::kReportInternalError, "bas/report_ring_test.cpp:", "AntiClick, N=1, nc=2", {}},
        {kelm::kReportWarning, "IDKF", "Not enough storage reserved (8/6)", {}},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].level, expected[i].level) << i;
        EXPECT_EQ(got[i].tag.rfind(expected[i].tag, 0), 0u) << i << ": " << got[i].tag;
        EXPECT_EQ(got[i].text, expected[i].text) << i;
        EXPECT_EQ(got[i].thread, std::this_thread::get_id()) << i;
    }
    EXPECT_EQ(kelm::drainDeferredReports(), 0u);
}

TEST_F(DeferredReports, ControlThreadsReportAtOnceAndCannotDrainWhileMarked)
{
    kelm::warning("ctl1", "now");
    EXPECT_EQ(delivered().size(), 1u);
    onRealTimeThread([] { kelm::warning("rt01", "later"); });
    {
        // Marks the test's own thread: the drain then delivers nothing, returns 0 and keeps "rt01"
        // queued, and the same call succeeds once the scope has ended.
        kelm::RealTimeThreadScope marked;
        EXPECT_EQ(kelm::drainDeferredReports(), 0u);
    }
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(kelm::drainDeferredReports(), 1u);
    EXPECT_EQ(delivered().back().tag, "rt01");
}

// A capture counts only what is raised while it lives: a report an earlier
// real-time thread left undelivered reaches the hook of its own time.
TEST_F(DeferredReports, ACaptureStartsWithoutReportsLeftFromBefore)
{
    onRealTimeThread([] { kelm::warning("ofiz", "Not enough voices!"); });
    {
        kelm::ScopedReportCapture capture;
        onRealTimeThread([] { kelm::warning("mine", "raised while capturing"); });
        kelm::drainDeferredReports();
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.reports()[0].tag, "mine");
    }
    // The only drain written in this test runs inside the capture, yet "ofiz" arrives at the
    // fixture's hook and is absent from the capture.
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].tag, "ofiz");
}

TEST_F(DeferredReports, FullRingCountsItsDropsAndLongTextsAreCut)
{
    // The total keeps growing across tests, so only the difference from this starting value is
    // compared.
    const std::uint64_t droppedBefore = kelm::deferredReportRing().droppedTotal();
    const std::string longText(3 * kelm::ReportRing::kTextSize, 'x');
    // Nothing drains while the thread writes, so exactly the last five of these reports find no
    // room.
    const size_t pushed = kelm::ReportRing::kCapacity + 5;
    const rtguard::Counts counts = onRealTimeThread([&] {
        for (size_t i = 0; i < pushed; ++i) kelm::warning("too-long-tag-of-twenty", "%zu %s", i, longText.c_str());
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(kelm::deferredReportRing().droppedTotal() - droppedBefore, 5u);

    // The one beyond the capacity is the notice about the drops, tagged "rrFl", which arrives
    // after the reports that were kept.
    EXPECT_EQ(kelm::drainDeferredReports(), kelm::ReportRing::kCapacity + 1);
    const std::vector<Delivered> got = delivered();
    ASSERT_EQ(got.size(), kelm::ReportRing::kCapacity + 1);
    for (size_t i = 0; i < kelm::ReportRing::kCapacity; ++i) {
        // The tag of 22 characters is cut to its first 15, and the text to one less than
        // kTextSize.
        EXPECT_EQ(got[i].tag, "too-long-tag-of");
        ASSERT_EQ(got[i].text.size(), kelm::ReportRing::kTextSize - 1);
        EXPECT_EQ(got[i].text.substr(0, got[i].text.find(' ')), std::to_string(i)); // the oldest are kept
    }
    EXPECT_EQ(got.back().level, kelm::kReportWarning);
    EXPECT_EQ(got.back().tag, "rrFl");
    EXPECT_EQ(got.back().text.rfind("5 reports", 0), 0u) << got.back().text;

    // The drop count was handed over once; the ring is usable again.
    onRealTimeThread([] { kelm::warning("next", "after"); });
    EXPECT_EQ(kelm::drainDeferredReports(), 1u);
    EXPECT_EQ(delivered().back().tag, "next");
}

// Several real-time threads report while the control thread drains: every report
// arrives once or is counted as dropped, and each thread's reports keep their order.
TEST_F(DeferredReports, ManyWritersOneDrainer)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    const std::uint64_t droppedBefore = kelm::deferredReportRing().droppedTotal();
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t, &running] {
            kelm::RealTimeThreadScope marked;
            for (int i = 0; i < kEach; ++i) kelm::warning("mwod", "%d %d", t, i);
            // Lowered only after the thread's last report, so once the control thread reads 0,
            // nothing more will be pushed.
            running.fetch_sub(1);
        });
    while (running.load() > 0) kelm::drainDeferredReports();
    for (std::thread& w : writers) w.join();
    // Picks up reports pushed after the loop's last drain had passed; without it the final sum
    // could fall short.
    kelm::drainDeferredReports();

    // Starts at -1 so that report 0 passes the strict comparison below.
    std::vector<int> last(kThreads, -1);
    size_t received = 0;
    std::uint64_t droppedReported = 0;
    for (const Delivered& d : delivered()) {
        if (d.tag == "rrFl") {
            // The notice begins with its count and stoull stops at the first character that is not
            // a digit, so "5 reports" gives 5. Drains during the run may each bring a notice,
            // hence the sum.
            droppedReported += std::stoull(d.text);
            continue;
        }
        ASSERT_EQ(d.tag, "mwod");
        // A text such as "2 17" gives thread 2 here and, from behind the space, report 17 on the
        // next line.
        const int t = std::stoi(d.text);
        const int i = std::stoi(d.text.substr(d.text.find(' ') + 1));
        // Gaps are allowed, as reports may be dropped; a repeated or reordered report fails.
        ASSERT_GT(i, last[size_t(t)]) << "thread " << t;
        last[size_t(t)] = i;
        ++received;
    }
    const std::uint64_t dropped = kelm::deferredReportRing().droppedTotal() - droppedBefore;
    EXPECT_EQ(droppedReported, dropped);
    // Each of the 4 * 2000 = 8000 reports must be either received or counted as dropped.
    EXPECT_EQ(received + dropped, size_t(kThreads * kEach));
}

} // namespace
