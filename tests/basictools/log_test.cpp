/*
 * Checks the logger from the layout of one line up to many threads logging at once. The LogLine
 * tests call static helpers directly; the others log through CLog, which queues lines, and read
 * them back from the fixture's view, whose Lines() flushes first. A category without a set level
 * has the warning threshold, which is why many tests log at eError without any setup.
 */
#include "Log.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using Norvak::CLog;
using NorvakTest::FreshLog;
using NorvakTest::MessageOf;

namespace {
// Counts how often it is streamed, which shows whether a message was formatted at all.
struct Probe {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const Probe& p)
{
    ++*p.count;
    return os << "p";
}
struct Thrower {};
std::ostream& operator<<(std::ostream&, const Thrower&)
{
    throw std::runtime_error("boom");
}
struct Nested {};
std::ostream& operator<<(std::ostream& os, const Nested&)
{
    CLog::Log("gui", CLog::eError, "inner"); // logging from inside a part
    return os << "outer";
}
} // namespace

TEST(LogLine, ExactFormat)
{
    // The fields are padded to 6, 5, 15 and 6 characters. A level without a name, such as 9, is
    // written as its number.
    struct Case {
        uint32_t ms, tid;
        const char* category;
        int level;
        const char* message;
        const char* expected;
    } cases[] = {
        {0, 7, "gui", 1, "hello", "[LOG] 0      | 7     | gui             | info   | hello\n"},
        {123456, 54321, "audio_engine", 3, "x=1", "[LOG] 123456 | 54321 | audio_engine    | warning | x=1\n"},
        // longer values are written whole and shift the rest of the line
        {1234567, 123456, "Local Preset Manager", 6, "", "[LOG] 1234567 | 123456 | Local Preset Manager | assert | \n"},
        {5, 1, "Preferences ", 0, "a\nb", "[LOG] 5      | 1     | Preferences     | debug  | a\nb\n"},
        {5, 1, "x", 9, "odd", "[LOG] 5      | 1     | x               | 9      | odd\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLog::FormatLineFields(c.ms, c.tid, c.category, static_cast<CLog::eLevel>(c.level), c.message),
            c.expected);
}

TEST(LogLine, ElapsedMillisecondsWrapAfter32Bits)
{
    const int64_t start = 1'000'000'000;
    EXPECT_EQ(CLog::ElapsedMilliseconds(start, start + 15'000), 1u);
    // With 10,000 ticks to the millisecond, 2^32 + 5 milliseconds keep their low 32 bits, which is
    // 5.
    EXPECT_EQ(CLog::ElapsedMilliseconds(start, start + ((int64_t(1) << 32) + 5) * 10'000), 5u);
    EXPECT_EQ(CLog::ElapsedMilliseconds(start, start + ((int64_t(1) << 32) - 1) * 10'000), 0xFFFFFFFFu);
}

TEST_F(FreshLog, UnknownCategoryDefaultsToWarning)
{
    CLog::Log("fresh", CLog::eNotice, "hidden");
    EXPECT_EQ(CLog::GetInstance()->Levels().Find("fresh"), 3);
    CLog::Log("fresh", CLog::eWarning, "shown ", 42, ' ', 1.5);
    const auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "shown 42 1.5");
    EXPECT_NE(lines[0].find(" | fresh           | warning | "), std::string::npos);
}

TEST_F(FreshLog, ThresholdSelectsLevels)
{
    auto& levels = CLog::GetInstance()->Levels();
    levels.Set("all", 0);
    levels.Set("only-assert", 6);
    for (int level = 0; level <= 6; ++level) {
        CLog::Log("all", static_cast<CLog::eLevel>(level), "a", level);
        CLog::Log("only-assert", static_cast<CLog::eLevel>(level), "o", level);
    }
    std::vector<std::string> messages;
    for (const auto& line : view.Lines())
        messages.push_back(MessageOf(line));
    // Threshold 0 lets all seven levels through and threshold 6 just the last. Both categories log
    // from one thread, so a6 comes before o6.
    EXPECT_EQ(messages, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "o6"}));
}

TEST_F(FreshLog, DisabledPartsAreNotFormatted)
{
    int formatted = 0;
    CLog::Log("quiet", CLog::eDebug, Probe{&formatted});
    EXPECT_EQ(formatted, 0);
    CLog::Log("quiet", CLog::eError, Probe{&formatted});
    EXPECT_EQ(formatted, 1);
}

TEST_F(FreshLog, ViewOnlyWithoutFileAndDetachedViewIsNotCalled)
{
    // Capturing standard output shows that the line goes to the view and is not echoed there.
    testing::internal::CaptureStdout();
    CLog::Log("gui", CLog::eError, "to the view");
    CLog::Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(view.Lines().size(), 1u);

    CLog::SetOutput(nullptr);
    CLog::Log("gui", CLog::eError, "nowhere");
    CLog::Flush();
    EXPECT_EQ(view.Lines().size(), 1u);
}

TEST_F(FreshLog, NeverThrowsAndStreamStateDoesNotLeak)
{
    // A part that throws ends its message: the text before it is still written, the text after it
    // is dropped.
    EXPECT_NO_THROW(CLog::Log("gui", CLog::eError, "before ", Thrower{}, " after"));
    // The inner call runs while the outer message is being built and yields no line, so four calls
    // give four lines.
    CLog::Log("gui", CLog::eError, Nested{});
    // std::hex must last for this message alone; the same number in the next call is decimal
    // again.
    CLog::Log("gui", CLog::eError, std::hex, 255);
    CLog::Log("gui", CLog::eError, 255);
    const auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(MessageOf(lines[0]), "before ");
    EXPECT_EQ(MessageOf(lines[1]), "outer");
    EXPECT_EQ(MessageOf(lines[2]), "ff");
    EXPECT_EQ(MessageOf(lines[3]), "255");
}

TEST_F(FreshLog, OverlongMessageIsCutToOneLine)
{
    CLog::Log("gui", CLog::eError, std::string(3 * CLog::kMaxLineLength, 'x'));
    const auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The exact cut is left open, but the closing newline must survive it.
    EXPECT_LE(lines[0].size(), CLog::kMaxLineLength + 256);
    EXPECT_EQ(lines[0].back(), '\n');
}

TEST_F(FreshLog, AssertAndImpossibleReports)
{
    const int value = -1;
    // This must stay directly above the macro, because the expected text contains the macro's line
    // number.
    const int assertLine = __LINE__ + 1;
    NORVAK_LOG_ASSERT("parameters", value > 0, "not internal param id", Norvak::LogVar("value", value));
    CLog::LogAssert("internal", "x", "f.cpp", 12);
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(MessageOf(lines[0]), "assert fail  => value > 0\nat file : log_test.cpp +" + std::to_string(assertLine) + "\nnot internal param id\n[LOG] ## value = -1");
    EXPECT_NE(lines[0].find("| parameters      | error  |"), std::string::npos);
    EXPECT_EQ(MessageOf(lines[1]), "assert fail  => x\nat file : f.cpp +12\n");

    // At the default threshold the report ends in a logic_error. With the category raised to
    // eAssert, as below, the call returns normally.
    EXPECT_THROW(CLog::LogImpossible("internal", "f.cpp", 3), std::logic_error);
    CLog::GetInstance()->Levels().Set("lenient", CLog::eAssert);
    EXPECT_NO_THROW(CLog::LogImpossible("lenient", "f.cpp", 4));
}

// Many threads (more than there are per-thread rings) log while the configuration
// side clears and refills the table and the view is swapped: every line arrives,
// whole and in its thread's order.
TEST_F(FreshLog, ConcurrentLoggingKeepsEveryLine)
{
    constexpr int kThreads = Norvak::CLogBuffers::kRingCount + 8;
    constexpr int kLines = 200;
    CLog::GetInstance()->Levels().Set("worker", 0);
    std::atomic<bool> stop{false};
    std::thread configurer([&] {
        auto& levels = CLog::GetInstance()->Levels();
        while (!stop.load()) {
            // Until the next Set, "worker" is unknown and falls back to warning. The counted lines
            // are errors and pass either way, while the info lines to "other" stay hidden under
            // both its level 4 and the default.
            levels.Clear();
            levels.Set("worker", 0);
            levels.Set("other", 4);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Wait until all threads exist, so that they log at the same time instead of one after
            // another.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                CLog::Log("worker", CLog::eError, "t", t, " n", i);
                CLog::Log("other", CLog::eInfo, "hidden");
                // Short pauses, four per thread with 200 lines, give the flush thread time to keep
                // up, since no line may be lost.
                if (i % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& th : threads)
        th.join();
    stop = true;
    configurer.join();

    // Holds the number each thread's next line must carry. Lines of different threads may mix
    // freely.
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (const auto& line : view.Lines()) {
        int t = -1, n = -1;
        // Fatal checks, since t is used as an index below.
        ASSERT_EQ(std::sscanf(MessageOf(line).c_str(), "t%d n%d", &t, &n), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
        ++total;
    }
    // The order check cannot notice lines missing at the end of a thread's run; the total does.
    EXPECT_EQ(total, kThreads * kLines);
    EXPECT_EQ(CLog::GetInstance()->Buffers().LostLines(), 0u);
}

TEST_F(FreshLog, StoppingTheWorkerWritesWhatIsQueued)
{
    auto& buffers = CLog::GetInstance()->Buffers();
    CLog::Log("gui", CLog::eError, "queued");
    buffers.StopFlushThread();
    EXPECT_FALSE(buffers.IsFlushThreadRunning());
    // Snapshot is used because Lines() would flush by itself and hide whether stopping the thread
    // had written the queue.
    EXPECT_EQ(view.Snapshot().size(), 1u);
    buffers.StopFlushThread(); // nothing to stop
    // A stopped flush thread can be started again on the same buffers.
    buffers.StartFlushThread();
    EXPECT_TRUE(buffers.IsFlushThreadRunning());
}
