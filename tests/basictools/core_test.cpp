// Exceptions, singletons, timers, parameter value conversions and the user-sample
// reference.
#include "Exception.h"
#include "ISamplesManager.h"
#include "Log.h"
#include "LogTestSupport.h"
#include "ParamMath.h"
#include "Singleton.h"
#include "Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace Norvak;

TEST(CException, TextNamesFileAndLine)
{
    EXPECT_STREQ(CException("bad value", "reader", 12).what(), "bad value(reader::Line 12)");
    EXPECT_STREQ(CException("", "", 0).what(), "(::Line 0)");
    try {
        NORVAK_THROW("thrown");
    } catch (const std::exception& e) {
        // The text must survive a copy. The check below leaves the line number open, so the throw
        // may move.
        const CException copy = dynamic_cast<const CException&>(e);
        EXPECT_EQ(std::string(copy.what()).rfind("thrown(core_test.cpp::Line ", 0), 0u) << copy.what();
    }
}

namespace {
std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};
struct Counted : CSingleton<Counted> {
    Counted()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // widen the race window
        ++g_constructed;
    }
    ~Counted() override { ++g_destroyed; }
    int value = 7;
};
} // namespace

TEST(CSingleton, OneInstanceUnderRacingFirstUseAndKillRenews)
{
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    // Each thread writes its own slot of a vector that is already at full size, so the slots need
    // no lock; join makes them visible to this thread.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = CSingleton<Counted>::GetInstance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(g_constructed.load(), 1);
    for (Counted* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->value, 7);
    }
    CSingleton<Counted>::Kill();
    EXPECT_EQ(g_destroyed.load(), 1);
    CSingleton<Counted>::Kill(); // nothing left to kill
    EXPECT_EQ(g_destroyed.load(), 1);
    // After Kill the next request builds a new object, which raises the construction count to 2.
    EXPECT_NE(CSingleton<Counted>::GetInstance(), nullptr);
    EXPECT_EQ(g_constructed.load(), 2);
    CSingleton<Counted>::Kill();
}

TEST(ParamMath, Conversions)
{
    // The result is min plus the rounded share of the span, with halves going away from zero: 0.5
    // * 3 = 1.5 gives 2, 0.5 * -3 = -1.5 gives -2, and 0.25 * 10 = 2.5 gives 3. A range may run
    // downwards.
    struct {
        float x;
        int min, max, expected;
    } ranges[] = {
        {0.5f, 0, 3, 2},
        {0.5f, 0, -3, -2},
        {0.0f, 10, 20, 10},
        {1.0f, 10, 20, 20},
        {0.24f, 0, 10, 2},
        {0.25f, 0, 10, 3},
        // Ranges wider than an int: the span is taken in 64 bits.
        {1.0f, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {1.0f, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), std::numeric_limits<int>::min()},
        {0.0f, std::numeric_limits<int>::max(), -2, std::numeric_limits<int>::max()},
    };
    for (const auto& c : ranges)
        EXPECT_EQ(ParamMath::NormalizedToRange(c.x, c.min, c.max), c.expected) << c.x << " " << c.min << " " << c.max;

    // The value is multiplied by the count and truncated, then held within 0 and count - 1: 0.74 *
    // 4 = 2.96 gives 2, 0.75 * 4 gives 3, and 1.0 * 4 = 4 is pulled back to 3. Counts of zero or
    // less and NaN give 0. 1e30 does not fit an int, so the limits must apply before any
    // conversion.
    struct {
        float x;
        int count, expected;
    } indices[] = {
        {1.0f, 4, 3},
        {0.0f, 4, 0},
        {-0.2f, 4, 0},
        {0.5f, 0, 0},
        {0.5f, -2, 0},
        {0.74f, 4, 2},
        {0.75f, 4, 3},
        {7.0f, 4, 3},
        {1e30f, 4, 3},
        {-1e30f, 4, 0},
        {std::numeric_limits<float>::quiet_NaN(), 4, 0},
    };
    for (const auto& c : indices)
        EXPECT_EQ(ParamMath::NormalizedToIndex(c.x, c.count), c.expected) << c.x << " " << c.count;

    // The index is divided by count - 1, so 2 of 5 gives 2 / 4. A count of 1 would divide by zero
    // and yields 0 instead; a count of 0 divides by -1. For the smallest int, count - 1 must be
    // computed in a wider type or it overflows.
    EXPECT_FLOAT_EQ(ParamMath::IndexToNormalized(2, 5), 0.5f);
    EXPECT_FLOAT_EQ(ParamMath::IndexToNormalized(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(ParamMath::IndexToNormalized(3, 0), -3.0f);
    EXPECT_FLOAT_EQ(ParamMath::IndexToNormalized(1, std::numeric_limits<int>::min()), -1.0f / 2147483649.0f);
}

TEST(AudioSample, EmptyStateAndPathCut)
{
    using Sample = JuceNorvakLib::ISamplesManager::AudioSample;
    Sample s;
    EXPECT_EQ(s.pathLength, 0u);
    EXPECT_EQ(s.indexerId, -1);
    EXPECT_EQ(s.fileIndex, -1);
    EXPECT_EQ(std::memcmp(s.path, std::string(256, '\0').data(), 256), 0);

    s.indexerId = 4;
    s.fileIndex = 9;
    // Of 300 characters 255 are kept, as the last of the 256 bytes holds the terminator. The two
    // ids must stay as they were.
    s.SetPath(std::string(300, 'p'));
    EXPECT_EQ(s.pathLength, 255u);
    EXPECT_EQ(std::string(s.path), std::string(255, 'p'));
    EXPECT_EQ(s.path[255], '\0');
    EXPECT_EQ(s.indexerId, 4);
    EXPECT_EQ(s.fileIndex, 9);

    s.SetPath("short");
    EXPECT_EQ(s.pathLength, 5u);
    EXPECT_EQ(std::memcmp(s.path, "short\0\0\0", 8), 0); // the old text is gone
    s.SetPath("");
    EXPECT_EQ(s.pathLength, 0u);
    EXPECT_EQ(s.path[0], '\0');
}

TEST(CTiming, UnitsTruncate)
{
    // A tick is 100 ns: 10,000 make a millisecond and 10 a microsecond. The flag selects
    // milliseconds.
    EXPECT_EQ(CTiming::TicksToUnits(15'000, true), 1); // 1.5 ms
    EXPECT_EQ(CTiming::TicksToUnits(9'999, true), 0);
    EXPECT_EQ(CTiming::TicksToUnits(15'000, false), 1500);
}

class TimingLog : public NorvakTest::FreshLog {};

TEST_F(TimingLog, DestructorLogsNameValueAndUnit)
{
    // Without this the category would have the default warning threshold and the notices would be
    // dropped.
    CLog::GetInstance()->Levels().Set("timing", CLog::eNotice);
    {
        CTiming t("Reading stage");
    }
    {
        CTiming t("Fine", false);
    }
    const auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("| timing          | notice | Reading stage : "), std::string::npos) << lines[0];
    // The measured time varies, so just the unit at the end is compared.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " ms\n");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " micros\n");
}
