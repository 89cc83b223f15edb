/*
 * Checks how errors and warnings travel from the reporting calls through one replaceable hook to
 * standard error, to a host's callback or to a capture object, and how the texts are worded on the
 * way. The hook, the abort policy and the host's name and version are state of the whole process.
 * The fixture therefore puts them into a known condition before each of its tests and sets them
 * back afterwards. The death test at the end stands outside the fixture, because it needs the
 * abort policy switched on in a process of its own.
 */
#include "bas/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// One call received by recordingHost. The tag and text are copied into strings, so they can be
// examined after the call, whatever becomes of the pointers passed in.
struct HostCall {
    int level;
    std::string tag;
    std::string text;
};
// Global because the callback is a plain function pointer with no argument for user data. SetUp()
// empties it, so calls from an earlier test are not counted.
std::vector<HostCall> g_hostCalls;

void recordingHost(int level, const char* tag, const char* text)
{
    g_hostCalls.push_back({level, tag, text});
}

// Restores the identity texts and the hook after each test.
class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelm::setHostIdentity("", "", "");
        kelm::setHostVersion("1.0.0", "", "");
        previousAbort_ = kelm::abortOnError();
        // With the abort policy on, the first internal error raised by a test could end the whole
        // test program.
        kelm::setAbortOnError(false);
        g_hostCalls.clear();
    }
    void TearDown() override
    {
        // installHostLogCallback(nullptr) leaves the hook in place, so HostAdapterMapsLevels
        // depends on this line to remove the adapter.
        kelm::setReportHook(&kelm::defaultReport);
        kelm::setAbortOnError(previousAbort_);
        kelm::setHostIdentity("", "", "");
        kelm::setHostVersion("1.0.0", "", "");
    }
    bool previousAbort_ = false;
};

TEST_F(ErrorReporting, ApplicationTexts)
{
    // The full name joins product, suffix and variant without adding blanks: "X" + " Pro" + "
    // Demo" gives "X Pro Demo". Without a product the names are empty, whatever the suffix and
    // variant say. A build is joined to the version by a slash, "2.0/b7", and an empty build
    // leaves the slash out.
    struct Case {
        const char* product;
        const char* suffix;
        const char* version;
        const char* build;
        const char* variant;
        const char* fullName;
        const char* versionWithSuffix;
        const char* versionPlain;
    } cases[] = {
        {"X", "", "2.0", "b7", "", "X", "2.0/b7", "2.0"},
        {"X", "", "2.0", "", "", "X", "2.0", "2.0"},
        {"X", " Pro", "3.1", "", " Demo", "X Pro Demo", "3.1", "3.1"},
        {"", " Pro", "2.0", "b7", " Demo", "", "2.0/b7", "2.0"},
    };
    for (const Case& c : cases) {
        kelm::setHostIdentity("Vendor", c.product, c.suffix);
        kelm::setHostVersion(c.version, c.build, c.variant);
        EXPECT_EQ(kelm::appFullName(), c.fullName) << c.product << c.suffix;
        EXPECT_EQ(kelm::appVersion(true), c.versionWithSuffix);
        EXPECT_EQ(kelm::appVersion(false), c.versionPlain);
        EXPECT_EQ(kelm::appBaseName(), c.product);
        EXPECT_EQ(kelm::appName(), *c.product ? std::string(c.product) + c.suffix : std::string());
        EXPECT_EQ(kelm::appVendor(), "Vendor");
        EXPECT_EQ(kelm::appBuildSuffix(), c.build);
    }
}

TEST_F(ErrorReporting, InternalErrorTagIsFileColonLine)
{
    kelm::ScopedReportCapture capture;
    kelm::internalError("bas/mutex", 47);
    // A negative line number leaves out the colon and the number.
    kelm::internalError("bas/mutex", -1);
    KELM_INTERNAL_ERROR();
    // Must stay directly below the macro, since the expected line is worked out as one less than
    // this one.
    const int line = __LINE__ - 1;
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].level, 1);
    EXPECT_EQ(reports[0].tag, "bas/mutex:47");
    EXPECT_EQ(reports[0].text, "");
    EXPECT_EQ(reports[1].tag, "bas/mutex");
    // The macro names the source below the engine folder.
    EXPECT_EQ(reports[2].tag, "bas/error_test.cpp:" + std::to_string(line));
}

TEST_F(ErrorReporting, CheckMacroReportsOnlyFalseConditions)
{
    kelm::ScopedReportCapture capture;
    // The macro yields the value of its condition, so callers can test and report in one
    // expression.
    EXPECT_TRUE(KELM_CHECK(1 + 1 == 2));
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_FALSE(KELM_CHECK(1 + 1 == 3));
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(ErrorReporting, DefaultPresentationTexts)
{
    // SetUp() has cleared the product name, so these texts begin with a capital and name no
    // program. An empty tag drops its brackets as well.
    EXPECT_EQ(kelm::fatalErrorMessage("GScn", "QueryPerformanceFrequency failed"),
        "Fatal error [GScn]: QueryPerformanceFrequency failed");
    EXPECT_EQ(kelm::warningMessage("", "careful"), "Warning: careful");
    EXPECT_EQ(kelm::internalErrorText("bas/mutex:47", ""),
        "Internal Error [bas/mutex:47].\nPlease report this bug");
    EXPECT_EQ(kelm::internalErrorText("", "why"), "Internal Error ; why.\nPlease report this bug");

    kelm::setHostIdentity("V", "Piano", "");
    kelm::setHostVersion("2.0", "b7", "");
    // Once a product is set, it leads the text. A fatal error quotes the version with the build,
    // "2.0/b7", a warning the plain "2.0".
    EXPECT_EQ(kelm::fatalErrorMessage("1322", "x"), "Piano 2.0/b7 fatal error [1322]: x");
    EXPECT_EQ(kelm::warningMessage("ofiz", "y"), "Piano 2.0 warning [ofiz]: y");
}

TEST_F(ErrorReporting, DefaultReporterWritesStandardErrorAndReturns)
{
    // The counter runs on for the whole process, so the test compares the difference and not the
    // total.
    const unsigned warningsBefore = kelm::warningCount();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 9; ++i)
        kelm::warning("wArn", "number %d", i);
    kelm::fatalError("GScn", "QueryPerformanceFrequency failed");
    kelm::internalError("bas/env", 12);
    // Level 42 is neither printed nor counted as a warning by the default reporter.
    kelm::defaultReport(42, "trce", "ignored");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kelm::warningCount(), warningsBefore + 9);
    EXPECT_NE(err.find("Warning [wArn]: number 8\n"), std::string::npos);
    EXPECT_NE(err.find("Fatal error [GScn]: QueryPerformanceFrequency failed\n"), std::string::npos);
    EXPECT_NE(err.find("Fatal error: Internal Error [bas/env:12].\nPlease report this bug\n"), std::string::npos);
    EXPECT_EQ(err.find("ignored"), std::string::npos);
}

TEST_F(ErrorReporting, HostAdapterMapsLevels)
{
    // Sets the adapter as the hook. From here each report passes through hostReportAdapter, which
    // translates the engine's level before it calls recordingHost.
    kelm::installHostLogCallback(&recordingHost);
    EXPECT_EQ(kelm::reportHook(), &kelm::hostReportAdapter);
    const unsigned errorsBefore = kelm::errorReportCount();

    kelm::warning("763D", "value %d", 5);
    kelm::internalError("eng/param", 10);
    kelm::fatalError("Aabx", "allocBytes failed: %d %d %d %d", 1, 2, 3, 4);
    kelm::hostReportAdapter(42, "t", "a");
    kelm::hostReportAdapter(4242, "t", "b");
    kelm::hostReportAdapter(7, "t", "dropped");

    // Six reports go in and five come out. The warning arrives as level 1, the internal and the
    // fatal error both as 2, and levels 42 and 4242 as 0, while level 7 is dropped. The error
    // counter rises by 2, for the internal and the fatal error.
    ASSERT_EQ(g_hostCalls.size(), 5u);
    EXPECT_EQ(g_hostCalls[0].level, 1);
    EXPECT_EQ(g_hostCalls[0].text, "value 5");
    EXPECT_EQ(g_hostCalls[1].level, 2);
    EXPECT_EQ(g_hostCalls[1].tag, "eng/param:10");
    EXPECT_EQ(g_hostCalls[2].level, 2);
    EXPECT_EQ(g_hostCalls[2].text, "allocBytes failed: 1 2 3 4");
    EXPECT_EQ(g_hostCalls[3].level, 0);
    EXPECT_EQ(g_hostCalls[4].level, 0);
    EXPECT_EQ(kelm::errorReportCount(), errorsBefore + 2);

    // A null callback changes nothing.
    kelm::installHostLogCallback(nullptr);
    EXPECT_EQ(kelm::reportHook(), &kelm::hostReportAdapter);
}

TEST_F(ErrorReporting, LongTextIsCutNotOverflowed)
{
    kelm::ScopedReportCapture capture;
    const std::string huge(10000, 'z');
    kelm::warning("long", "%s", huge.c_str());
    ASSERT_EQ(capture.count(), 1u);
    // Formatted text is cut to its first 4095 characters, and the report is still delivered.
    EXPECT_EQ(capture.reports()[0].text, std::string(4095, 'z'));
}

TEST_F(ErrorReporting, DamagedGuardWordReachesHookWithTag)
{
    // The guard's template argument is the value its word must hold. It sits behind the payload,
    // where a write past the payload would change it.
    struct Record {
        int payload = 0;
        kelm::GuardWord<0x9aeff012> guard;
    } record;
    kelm::ScopedReportCapture capture;
    EXPECT_TRUE(record.guard.check());
    EXPECT_EQ(capture.count(), 0u);

    record.guard.word = 0x12345678; // a stray write
    EXPECT_FALSE(record.guard.check());
    // The optional argument appears as a third field in the text, "9aeff012:12345678:3", so that
    // reports from several places of checking can be told apart. check() repairs nothing: the
    // second call fails as well.
    EXPECT_FALSE(record.guard.check(3));
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].level, 2);
    EXPECT_EQ(reports[0].tag, "1322");
    EXPECT_EQ(reports[0].text, "corrupted 9aeff012:12345678!!\n");
    EXPECT_EQ(reports[1].text, "corrupted 9aeff012:12345678:3!!\n");

    // Copies get a fresh word.
    Record copy = record;
    // The source is still damaged here, so a guard that copied its word would fail this check and
    // spread the damage.
    EXPECT_TRUE(copy.guard.ok());
}

TEST(ErrorReportingDeath, AbortPolicyEndsProcessAfterReport)
{
    // In this style the child process runs the test program afresh instead of continuing from a
    // fork, which is dependable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the changed abort policy does not reach the tests that
    // follow in this process. The pattern is a regular expression matched against the child's
    // standard error, hence the escaped brackets.
    EXPECT_DEATH(
        {
            kelm::setAbortOnError(true);
            kelm::internalError("bas/mutex", 47);
        },
        "Internal Error \\[bas/mutex:47\\]");
}

} // namespace
