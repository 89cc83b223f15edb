// "log.conf": grammar, the log file and where it may be written, and the
// registration of plug-in instances.
#include "Log.h"
#include "LogTestSupport.h"
#include "Resources.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>
#include <vector>

using Norvak::CLog;
using NorvakTest::ReadFile;
using NorvakTest::WriteFile;

namespace {

// Gives each test its own scratch folder and points XDG_DATA_HOME into it, so the logger's folder
// becomes data/Norvak/logs under that scratch folder and no test touches the user's real logs.
// Tests feed configuration text through Parse or Read, which return what was printed, and then
// inspect the CLog singleton.
class LogConfig : public NorvakTest::FreshLog {
protected:
    void SetUp() override
    {
        // The variable has to be in place before the base SetUp runs, so that whatever the base
        // class does with the logger already sees the redirected data folder.
        scratch = NorvakTest::MakeScratchFolder("logconf");
        ASSERT_FALSE(scratch.empty());
        data = std::make_unique<NorvakTest::ScopedEnv>("XDG_DATA_HOME", scratch + "/data");
        logs = scratch + "/data/Norvak/logs";
        NorvakTest::FreshLog::SetUp();
    }
    void TearDown() override
    {
        // Undone in reverse order: the base class finishes with the logger while XDG_DATA_HOME
        // still points into the scratch folder, and only then is the variable given back.
        NorvakTest::FreshLog::TearDown();
        data.reset();
    }
    // Applies `text` as a configuration file and returns what it printed.
    std::string Parse(const std::string& text)
    {
        const std::string path = scratch + "/log.conf";
        WriteFile(path, text);
        // googletest allows one stdout capture at a time, so neither Parse nor Read may be called
        // while a test holds a capture of its own.
        testing::internal::CaptureStdout();
        CLog::GetInstance()->ParseConfigurationFile(path);
        return testing::internal::GetCapturedStdout();
    }
    // Goes through the full ReadConfiguration instead of the parser alone: the old thresholds are
    // dropped first, and the output file is settled afterwards, which is why its output ends with
    // the lines about the final output file.
    std::string Read(const std::string& text)
    {
        const std::string path = scratch + "/log.conf";
        WriteFile(path, text);
        testing::internal::CaptureStdout();
        CLog::GetInstance()->ReadConfiguration(path, "");
        return testing::internal::GetCapturedStdout();
    }
    std::string scratch, logs;
    std::unique_ptr<NorvakTest::ScopedEnv> data;
};

} // namespace

TEST_F(LogConfig, Grammar)
{
    // The level words map to debug 0, info 1, notice 2, warning 3, error 4, except 5 and assert 6.
    // An unknown word, even "Debug" with a capital, is reported and stored as 4. The first line
    // for a category wins, so "gui debug" followed by "gui error" stays 0. DebugAllFlag affects
    // only the lines after it: "preset error" before it keeps 4, while "midi warning" after it
    // becomes 0. A value that is no number or is too large leaves the flag without effect.
    struct Case {
        std::string text;
        std::map<std::string, int> thresholds; // -1: no entry
        // Matched as substrings, so further output does not fail a case, and an empty list checks
        // nothing about the output. "//" marks a comment only at the very start of a line; after
        // blanks it is read as a category name.
        std::vector<std::string> printed;
    } cases[] = {
        {"// comment\n\n \t \ngui debug\ngui error\n", {{"gui", 0}, {"comment", -1}}, {}},
        {"preset error\nDebugAllFlag 1\nmidi warning\n", {{"preset", 4}, {"midi", 0}}, {"## DebugAllFlag : 1\n"}},
        {"DebugAllFlag x\nmidi warning\n", {{"midi", 3}}, {"## DebugAllFlag : x\n"}},
        {"DebugAllFlag 99999999999\nmidi info\n", {{"midi", 1}}, {}},
        {"DebugAllFlag 2\nDebugAllFlag 0\nmidi info\n", {{"midi", 1}}, {}},
        {"  // note\n", {{"//", 4}}, {"Log level note not existing.\n"}},
        {"OutputFile my file.txt\nstate notice\n", {{"state", 2}},
            {"## WARNING : this line is ignored as not well-formed OutputFile my file.txt\n"}},
        {"gui info\r\nmidi\tnotice\r\nexit \t except", {{"gui", 1}, {"midi", 2}, {"exit", 5}}, {}},
        {"Gui debug\ngui Debug\n", {{"Gui", 0}, {"gui", 4}}, {"Log level Debug not existing.\n"}},
        {"Preferences  assert\nlonely\n", {{"Preferences", 6}, {"lonely", -1}},
            {"## WARNING : this line is ignored as not well-formed lonely\n"}},
        {std::string(300, 'a') + " debug\ngui debug\n", {{"gui", 0}},
            {"## WARNING : this line is ignored as longer than 255 characters"}},
        {std::string(250, 'b') + " debug\n", {{std::string(250, 'b'), 0}}, {}},
    };
    for (const Case& c : cases) {
        // Since the first entry for a category wins, one left by the previous case would hide the
        // result of this one.
        CLog::GetInstance()->Levels().Clear();
        const std::string printed = Parse(c.text);
        for (const auto& [category, threshold] : c.thresholds)
            EXPECT_EQ(CLog::GetInstance()->Levels().Find(category), threshold) << c.text << " / " << category;
        for (const std::string& message : c.printed)
            EXPECT_NE(printed.find(message), std::string::npos) << c.text << "\nprinted: " << printed;
    }
}

TEST_F(LogConfig, OnlyCommentsGiveNoFile)
{
    // An entry from before the reading, which must be gone afterwards even though the file
    // configures nothing.
    CLog::GetInstance()->Levels().Set("used-before", 0);
    const std::string printed = Read("// a\n\n  \n");
    EXPECT_EQ(printed, "## Final Output File : \n#### Output file not open ()\n");
    EXPECT_EQ(CLog::GetInstance()->Levels().Count(), 0u); // emptied before reading
    EXPECT_FALSE(CLog::GetInstance()->HasFile());

    // A missing file is reported but does not end the call: the same two closing lines follow as
    // for a file without settings.
    testing::internal::CaptureStdout();
    CLog::GetInstance()->ReadConfiguration(scratch + "/absent.conf", "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Conf file " + scratch + "/absent.conf not found.\n## Final Output File : \n"
                                                                               "#### Output file not open ()\n");
}

// Reading "log.conf" again while other threads log: the threads keep seeing the
// configured thresholds throughout, and one entering a category meanwhile never
// leaves the default in place of the configured threshold.
TEST_F(LogConfig, RereadingKeepsThresholdsForLoggingThreads)
{
    // Four different thresholds, so that a lookup returning another category's entry or one common
    // fallback value is noticed.
    const std::map<std::string, int> configured = {{"gui", 0}, {"midi", 4}, {"preset", 1}, {"state", 6}};
    std::string text;
    // LevelName turns the numbers back into the words the parser accepts, giving "gui debug",
    // "midi error", "preset info" and "state assert".
    for (const auto& [category, threshold] : configured)
        text += category + " " + CLog::LevelName(threshold) + "\n";
    const std::string path = scratch + "/log.conf";
    WriteFile(path, text);
    // One capture spans all the readings, hence the direct calls to ReadConfiguration instead of
    // Read. The first reading must be complete before the threads start, or they would rightly see
    // unconfigured thresholds and count them as wrong.
    testing::internal::CaptureStdout();
    CLog::GetInstance()->ReadConfiguration(path, "");

    std::atomic<bool> stop{false};
    std::atomic<int> wrongWhileReading{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            // The reference is taken once and used across all the rereadings, so the levels object
            // has to stay in place while its contents are replaced.
            auto& levels = CLog::GetInstance()->Levels();
            // Relaxed order is enough: the flag only ends the loop and guards no other data, and
            // the counter is checked after the joins.
            while (!stop.load(std::memory_order_relaxed))
                for (const auto& [category, threshold] : configured)
                    if (levels.ThresholdOf(category) != threshold)
                        wrongWhileReading.fetch_add(1, std::memory_order_relaxed);
        });
    // Needs no atomic, as only the main thread touches it. It checks the stored entry through Find
    // after each reading, while the threads check ThresholdOf during the readings.
    int wrongAfterReading = 0;
    for (int i = 0; i < 300; ++i) {
        CLog::GetInstance()->ReadConfiguration(path, "");
        for (const auto& [category, threshold] : configured)
            wrongAfterReading += CLog::GetInstance()->Levels().Find(category) != threshold;
    }
    stop = true;
    for (auto& logger : loggers)
        logger.join();
    // The capture ends before the expectations, so that a failure message reaches the real output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrongWhileReading.load(), 0);
    EXPECT_EQ(wrongAfterReading, 0);
}

TEST_F(LogConfig, CategoriesBeyondTheTableAreReported)
{
    // Distinct names c0, c1 and so on fill the table and then overrun it by five; each of those
    // five must give one warning.
    const size_t extra = 5;
    std::string text;
    for (size_t i = 0; i < Norvak::CLogLevels::kSlots + extra; ++i)
        text += "c" + std::to_string(i) + " info\n";
    const std::string printed = Read(text);
    EXPECT_EQ(CLog::GetInstance()->Levels().Count(), Norvak::CLogLevels::kSlots);
    size_t warnings = 0;
    // Each search resumes one character past the previous match, so every warning is counted once.
    for (size_t at = 0; (at = printed.find("## WARNING : category not kept (too many categories) c", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, extra) << printed;
}

TEST_F(LogConfig, FlagsAndStamp)
{
    Parse("ExtendedFilename 0\n");
    EXPECT_FALSE(CLog::GetInstance()->ExtendedFileName());
    // The value is read as a leading integer and switches the flag on when positive: "2abc" counts
    // as 2 and "+7" as 7.
    for (const char* value : {"1", "2abc", "+7"}) {
        Parse(std::string("ExtendedFilename ") + value + "\n");
        EXPECT_TRUE(CLog::GetInstance()->ExtendedFileName()) << value;
    }
    // The first value has to switch the flag off after the loop above left it on; the other two
    // then show that they do not switch it on.
    for (const char* value : {"-3", "x", "0"}) {
        Parse(std::string("ExtendedFilename ") + value + "\n");
        EXPECT_FALSE(CLog::GetInstance()->ExtendedFileName()) << value;
    }
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. A one-digit day
    // is padded with an underscore, which gives the double underscore in "Jan__5".
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 9, t.tm_min = 3, t.tm_sec = 7;
    EXPECT_EQ(CLog::FormatFileStamp(t), "2024_Jan__5_09-03-07");
    t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 0;
    EXPECT_EQ(CLog::FormatFileStamp(t), "2024_Dec_31_23-59-00");
}

// The log file lies in the logger's own folder; the host's standard output stays
// where it was.
TEST_F(LogConfig, FileInLogFolderAndStdoutUntouched)
{
    // The inode behind descriptor 1 identifies the host's standard output. It must be the same
    // after the log file is opened, and must not be that of the log file.
    struct stat before {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);
    // ExtendedFilename 0 keeps the time stamp out of the name, so the test can predict the exact
    // path.
    Read("OutputFile out.txt\nExtendedFilename 0\ngui debug\n");
    const std::string file = logs + "/out.txt";
    ASSERT_TRUE(CLog::GetInstance()->HasFile());
    EXPECT_EQ(CLog::GetInstance()->OutputFileName(), file);

    struct stat after {
    }, logFile{};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);
    ASSERT_EQ(::stat(file.c_str(), &logFile), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_NE(after.st_ino, logFile.st_ino);
    EXPECT_EQ(logFile.st_mode & 0777, 0600u);

    testing::internal::CaptureStdout();
    // "gui" has threshold 0, so even a debug message passes. Flush must come before the file is
    // read, or the line might not be there yet.
    CLog::Log("gui", CLog::eDebug, "into the file");
    CLog::Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string text = ReadFile(file);
    // Searching backwards from position 0 can match only at the start, so this requires the header
    // to be the first line.
    EXPECT_EQ(text.rfind("#### Log written to file " + file + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("| gui             | debug  | into the file\n"), std::string::npos) << text;
}

TEST_F(LogConfig, StampedName)
{
    // Without an ExtendedFilename line the stamp is appended, after the extension rather than
    // before it.
    Read("OutputFile logs.txt\n");
    const std::string name = CLog::GetInstance()->OutputFileName();
    EXPECT_TRUE(std::regex_match(name, std::regex(logs + R"(/logs\.txt_\d{4}_[A-Z][a-z]{2}_[_ \d]\d_\d\d-\d\d-\d\d)")))
        << name;
    EXPECT_TRUE(CLog::GetInstance()->HasFile());
}

TEST(LogFile, NamesThatLeaveTheFolderAreRefused)
{
    // ResolveOutputFile is checked on text alone, with a folder that need not exist. An empty
    // result means refused. Backslashes count as separators and "//./" collapses, but the file
    // must lie directly in the folder: a subfolder is refused, and so is a path that begins with
    // the folder and then climbs out through "..".
    const std::string logs = "/home/u/.local/share/Norvak/logs";
    struct {
        std::string configured, expected;
    } cases[] = {
        {"x.txt", logs + "/x.txt"},
        {logs + "/x.txt", logs + "/x.txt"},
        {logs + "//./x.txt", logs + "/x.txt"},
        {"\\home\\u\\.local\\share\\Norvak\\logs\\x.txt", logs + "/x.txt"},
        {"../escape.txt", ""},
        {"..\\escape.txt", ""},
        {"sub/x.txt", ""},
        {"/tmp/x.txt", ""},
        {logs + "/../x.txt", ""},
        {logs + "/sub/x.txt", ""},
        {logs + "/", ""},
        {"..", ""},
        {".", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLog::ResolveOutputFile(c.configured, logs, ""), c.expected) << c.configured;
    EXPECT_EQ(CLog::ResolveOutputFile("x.txt", logs, "2024_Jan__5_09-03-07"), logs + "/x.txt_2024_Jan__5_09-03-07");
    // With no log folder known, even a plain name is refused.
    EXPECT_EQ(CLog::ResolveOutputFile("x.txt", "", ""), "");
}

// A configured path elsewhere, or a link planted in the log folder, must not empty
// the file it points at.
TEST_F(LogConfig, FilesElsewhereAreNeverTruncated)
{
    // Lies in the scratch folder but outside the log folder, so the configured path is refused by
    // name before anything is opened.
    const std::string victim = scratch + "/precious.txt";
    WriteFile(victim, "keep me");
    std::string printed = Read("OutputFile " + victim + "\nExtendedFilename 0\n");
    EXPECT_FALSE(CLog::GetInstance()->HasFile());
    EXPECT_NE(printed.find("#### Output file refused (" + victim + ")"), std::string::npos) << printed;
    EXPECT_EQ(ReadFile(victim), "keep me");

    // The folder has to exist before the link can be planted in it. The name link.txt is
    // acceptable in itself, so here it is the opening that must fail, hence "not open" instead of
    // "refused".
    ASSERT_TRUE(plat::MakeDirectories(logs));
    ASSERT_EQ(::symlink(victim.c_str(), (logs + "/link.txt").c_str()), 0);
    // The stamp must stay off, or the logger would open a different name and never meet the link.
    printed = Read("OutputFile link.txt\nExtendedFilename 0\n");
    EXPECT_FALSE(CLog::GetInstance()->HasFile());
    EXPECT_NE(printed.find("#### Output file not open (" + logs + "/link.txt)"), std::string::npos) << printed;
    EXPECT_EQ(ReadFile(victim), "keep me");
}

TEST_F(LogConfig, RegistrationReadsConfigurationOnceAndKillsWithTheLast)
{
    WriteFile(scratch + "/log.conf", "// only a comment\ngui debug\n");
    // RegisterInstance takes no path; it finds log.conf through the resource folders, so the
    // scratch folder is added first.
    CSingleton<Norvak::Resources>::GetInstance()->AddNewResourcesPath(scratch);
    testing::internal::CaptureStdout();
    CLog::RegisterInstance();
    // Results are kept in variables and checked after the capture ends, so failure messages are
    // not swallowed.
    const bool configured = CLog::GetInstance()->Levels().Find("gui") == 0;
    CLog::RegisterInstance();
    CLog::UnregisterInstance("Last Destructor BaseProcessor");
    CLog::UnregisterInstance("Last Destructor BaseController");
    const bool killed = !CSingleton<CLog>::Exists();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(configured);
    EXPECT_TRUE(killed);
    // The configuration lines appear once, ahead of the first count, although two instances
    // register. The numbers are the instances now registered: 1, 2, then 1 and 0, and reaching 0
    // destroys the logger.
    EXPECT_EQ(printed, "## Final Output File : \n#### Output file not open ()\nFirstCtor 1\nFirstCtor 2\n"
                       "Last Destructor BaseProcessor 1\nLast Destructor BaseController 0\n KILL\n");
}

// The AAX wrapper's build reports the engine's life and the configuration in detail.
TEST_F(LogConfig, WrapperMessages)
{
    // The logger prints a message when it is created, so an existing one must go and the setting
    // must be made before GetInstance builds the next.
    CSingleton<CLog>::Kill();
    CLog::SetWrapperMessages(true);
    WriteFile(scratch + "/log.conf", "gui debug\n");
    testing::internal::CaptureStdout();
    CLog* log = CLog::GetInstance();
    // Copied into a string because the logger is destroyed before the expected text is put
    // together.
    const std::string module = log->Buffers().ModulePath();
    log->ReadConfiguration(scratch + "/log.conf", "");
    CSingleton<CLog>::Kill();
    const std::string printed = testing::internal::GetCapturedStdout();
    // The setting outlives the logger, so it is switched off before the checks to keep later tests
    // free of these messages.
    CLog::SetWrapperMessages(false);
    const std::string frame = "###################### \n";
    EXPECT_EQ(printed, "#### Log engine initialization.\nLOG - START THREAD " + module + "\n## Config File : " + scratch + "/log.conf\n" + frame + "## Log Conf parsing ## \n" + frame + "## Category : gui level : debug\n" + frame + "## Final Output File : \n#### Output file not open ()\n#### Log engine destruction.\n"
                                                                                                                                                                                                                                       "LOG - STOP THREAD asked " +
            module + "\nLOG FLUSH DONE " + module + "\n");
}
