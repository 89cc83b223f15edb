/*
 * Exercises the platform layer against the real Linux system: module paths, XDG folders, dynamic
 * libraries, folder creation, thread priorities and thread ids. Where possible the expected value
 * comes from the kernel or the C library itself. Real-time scheduling may be refused to the test
 * process, so those checks accept a refusal. Changes to the environment go through ScopedEnv, and
 * real-time priorities are tried on short-lived threads.
 */
#include "platform/Platform.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Only its address matters: it lies in the test executable, so its module must be the executable
// itself.
int LocalSymbol() { return 42; }

} // namespace

TEST(Platform, ModulePathIsAbsoluteAndResolved)
{
    const std::string path = plat::ModulePathOf(reinterpret_cast<const void*>(&LocalSymbol));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(path, plat::ExecutablePath());
}

TEST(Platform, KnownFoldersFollowXdgAndIgnoreRelativeValues)
{
    // Covers one rule per variable: a trailing slash is dropped, a relative value falls back to
    // the default under HOME, a list yields its first absolute entry, and an unset variable gives
    // the default.
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv cfg("XDG_CONFIG_HOME", "/cfg/");
    ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
    ScopedEnv dirs("XDG_DATA_DIRS", "relative:/opt/share/:/usr/share");
    ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(plat::GetKnownFolder(plat::KnownFolder::UserConfig), "/cfg");
    EXPECT_EQ(plat::GetKnownFolder(plat::KnownFolder::UserData), "/home/someone/.local/share");
    EXPECT_EQ(plat::GetKnownFolder(plat::KnownFolder::SystemData), "/opt/share");
    EXPECT_EQ(plat::GetKnownFolder(plat::KnownFolder::Documents), "/home/someone/Documents");
}

TEST(Platform, DynamicLibraryReportsErrors)
{
    plat::DynamicLibrary lib;
    // The same object is used again after the failed Open, so a failure must leave it able to open
    // another library.
    EXPECT_FALSE(lib.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(lib.LastError().empty());
    ASSERT_TRUE(lib.Open("libm.so.6"));
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    EXPECT_NE(lib.LastError().find("no_such_symbol_here"), std::string::npos);
}

TEST(Platform, MakeDirectoriesCreatesPrivateFolders)
{
    const char* tmp = std::getenv("NORVAK_TEST_TMP");
    const std::string root = std::string(tmp ? tmp : NORVAK_BINARY_DIR "/test-tmp") + "/platform-mkdir";
    const std::string path = root + "/a/b/c";
    ASSERT_TRUE(plat::MakeDirectories(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Folders that already exist count as success, which also lets the test run again over what an
    // earlier run left behind.
    EXPECT_TRUE(plat::MakeDirectories(path)); // again: already there
}

TEST(Platform, SeparatorsAndPriorityNeverFail)
{
    EXPECT_EQ(plat::ToNativeSeparators("a\\b/c\\"), "a/b/c/");
    EXPECT_TRUE(plat::SetCurrentThreadPriority(plat::ThreadPriority::Normal));
    plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical); // may be refused
    plat::SetCurrentThreadPriority(plat::ThreadPriority::Normal);
    EXPECT_GE(plat::ProcessorCount(), 1u);
}

// Helper threads of the audio thread never get above it: a normal-priority audio
// thread keeps them normal; otherwise they land strictly below it, or stay normal
// where the system refuses real-time scheduling.
TEST(Platform, RealtimeBelowStaysUnderTheCeiling)
{
    const int bottom = ::sched_get_priority_min(SCHED_FIFO);
    const int top = ::sched_get_priority_max(SCHED_FIFO);
    // Covers no real-time priority, the lowest one, values just above it and the highest. On Linux
    // the range is 1 to 99, so a ceiling of 1 leaves no room below and must give 0, while 99 may
    // give at most (99 + 1) / 2 = 50.
    for (int ceiling : {0, bottom, bottom + 1, bottom + 5, top}) {
        int got = -1, now = -1;
        // A new thread for each ceiling keeps the main thread's scheduling unchanged, which the
        // last check confirms.
        std::thread([&] {
            got = plat::SetCurrentThreadRealtimeBelow(ceiling);
            now = plat::CurrentThreadRealtimePriority();
        }).join();
        EXPECT_EQ(got, now) << "ceiling " << ceiling;
        if (ceiling <= bottom) {
            EXPECT_EQ(got, 0) << "ceiling " << ceiling;
        } else if (got != 0) {
            EXPECT_LT(got, ceiling);
            EXPECT_GE(got, bottom);
            EXPECT_LE(got, (top + bottom) / 2);
        }
    }
    EXPECT_EQ(plat::CurrentThreadRealtimePriority(), 0);
}

// The id is remembered per thread, and a forked child, whose one thread is new to
// the kernel, gets its own and not the parent's.
TEST(Platform, CurrentThreadIdIsTheKernelsForEveryThreadAndAfterFork)
{
    // The direct system call always asks the kernel, so an outdated remembered id would show as a
    // difference.
    EXPECT_EQ(plat::CurrentThreadId(), unsigned(::syscall(SYS_gettid)));
    const unsigned main = plat::CurrentThreadId();
    unsigned other = 0, otherKernel = 0;
    std::thread([&] {
        other = plat::CurrentThreadId();
        otherKernel = unsigned(::syscall(SYS_gettid));
    }).join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, main);
    EXPECT_EQ(plat::CurrentThreadId(), main);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child reports through its exit status. _exit skips the exit handlers and buffer flushing
    // inherited from the parent, and keeps the child from running the remaining tests.
    if (child == 0) _exit(plat::CurrentThreadId() == unsigned(::syscall(SYS_gettid)) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
