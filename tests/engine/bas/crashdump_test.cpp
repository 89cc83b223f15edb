/*
 * Checks that crash reports get the right name, place and content. The tests redirect the user
 * data folder to a temporary one, trigger a report directly or through a fatal error, then read
 * the folder back and look at the captured reports. The folder override and the host identity are
 * process-wide settings, so tests that set them in their own process clear them again.
 */
#include "bas/crashdump.h"

#include "bas/error.h"
#include "bas/fstools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(CrashDump, FileNameScheme)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // The empty third argument leaves its place between two dashes. Months count from zero in the
    // structure, so 2 becomes 03, and the last two arguments close the name in the order given.
    EXPECT_EQ(kelm::crashDumpFileName("X", "1.2", "", t, 100, 200), "X-v1.2--20240305T070809-100-200.dmp");
}

TEST(CrashDump, ReportGoesToTheUserDataFolder)
{
    TempFolder dir;
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, dir.path());
    kelm::setHostIdentity("Vendor", "Xprod", "");
    kelm::ScopedReportCapture reports;
    EXPECT_EQ(kelm::writeMinidump("Invalid parameter for the C runtime"), 1);
    // Reset before the first check that can leave the test early, so that a failure doesn't
    // redirect the tests that follow.
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, "");
    kelm::setHostIdentity("", "", "");

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Xprod"))
        files.push_back(entry.path());
    // Must stop the test on a mismatch, as the lines below use the first element.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("Xprod-v", 0), 0u);
    EXPECT_EQ(files[0].extension(), ".dmp");
    std::ifstream in(files[0]);
    std::stringstream text;
    text << in.rdbuf();
    // Searching backwards from position 0 can match just at the start, so this demands that the
    // reason is the first line of the file.
    EXPECT_EQ(text.str().rfind("Invalid parameter for the C runtime\n", 0), 0u);
    EXPECT_NE(text.str().find("[0x"), std::string::npos) << text.str(); // the call stack

    ASSERT_EQ(reports.count(), 1u);
    EXPECT_TRUE(reports.has(2, "mdmp"));
    // The report has to name the file by its full path, so that a user can find it.
    EXPECT_NE(reports.reports()[0].text.find(files[0].string()), std::string::npos);
}

TEST(CrashDump, NoFolderNoFile)
{
    TempFolder dir;
    // A regular file takes the folder's place, so nothing can be created below it. This fails for
    // any user, while a permission bit would not stop root.
    std::ofstream(dir / "blocker") << "a file where the folder should be";
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, dir / "blocker");
    kelm::ScopedReportCapture reports;
    EXPECT_EQ(kelm::writeMinidump("boom"), 0);
    kelm::setSpecialFolderOverride(kelm::kUserDataFolder, "");
    ASSERT_EQ(reports.count(), 1u);
    EXPECT_EQ(reports.reports()[0].text, "boom. Minidump FAILED: Could not create minidump file");
}

// Where the error policy ends the process (the debug builds), a crash report
// naming the error, with the call stack, is written first.
TEST(CrashDumpDeathTest, AnErrorThatEndsTheProcessLeavesAReport)
{
    TempFolder dir;
    // The statement runs in a child process, so the folder, identity and abort settings don't
    // reach this one and need no reset. The file the child leaves on disk is what can be examined
    // afterwards. The text is matched against the child's error output.
    EXPECT_DEATH(
        {
            kelm::setSpecialFolderOverride(kelm::kUserDataFolder, dir.path());
            kelm::setHostIdentity("Vendor", "Xprod", "");
            kelm::setAbortOnError(true);
            kelm::internalError("eng/runtime/somewhere.cpp", 1234);
        },
        "Minidump created");
    std::vector<std::filesystem::path> files;
    // Iterating over a missing folder would throw; with this check the missing report shows up as
    // a wrong count.
    if (std::filesystem::is_directory(dir / "Xprod"))
        for (const auto& entry : std::filesystem::directory_iterator(dir / "Xprod")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("eng/runtime/somewhere.cpp:1234"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("[0x"), std::string::npos) << text.str();
}

} // namespace
