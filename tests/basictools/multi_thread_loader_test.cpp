/*
 * Checks that a description path is read once per process and that each caller learns the outcome
 * through its return code: the caller that read it, one that came later, one that waited, or one
 * that met a failure. The tests pass in small read functions that count their calls, throw or
 * block on a promise, which lets them hold a reading open while other threads arrive. Because the
 * loader's table outlives each test, UniquePath supplies a fresh path each time, and LogCapture
 * shows what the loader logged.
 */
#include "MultiThreadLoader.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Norvak::MultiThreadLoader;
using Norvak::test::LogCapture;

namespace {

// The table is process-wide: every test uses paths of its own.
std::string UniquePath(const std::string& tag)
{
    // Atomic because the serial test calls this from several threads at once. The number makes
    // names such as "/descriptions/good-0.xml" unique even for a repeated tag.
    static std::atomic<int> counter{0};
    return "/descriptions/" + tag + "-" + std::to_string(counter++) + ".xml";
}

// Waits until the log shows `text` (the waiter logs before it blocks).
bool WaitForLine(LogCapture& log, const std::string& text)
{
    // Gives up after 2000 tries of 5 ms, about ten seconds, so a missing line fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
        if (log.Contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(MultiThreadLoader, ReadsOncePerPath)
{
    LogCapture log({"description", "timing"});
    const std::string path = UniquePath("good");
    int reads = 0;
    std::string seenPath;
    // Also records the path, to show that the loader hands its own argument on to the read
    // function.
    const auto read = [&](const std::string& p) {
        ++reads;
        seenPath = p;
        return int32_t{Norvak::kContentRead};
    };
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), Norvak::kContentRead);
    EXPECT_EQ(seenPath, path);
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), MultiThreadLoader::kAlreadyRead);
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), MultiThreadLoader::kAlreadyRead);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(log.Contains("Read Content Structure with path " + path));
    EXPECT_TRUE(log.Contains("File already initialized " + path));
    EXPECT_TRUE(log.Contains("[XML] Time to read file : "));
}

// A failed reading is not retried, and nobody after it is told it succeeded.
TEST(MultiThreadLoader, FailedReadingStaysFailed)
{
    LogCapture log({"description"});
    // The three ways a reading can fail: a standard exception, whose text must be logged, a thrown
    // value of another type, which has no text to log, and a plain failure code.
    const struct {
        const char* tag;
        std::function<int32_t(const std::string&)> read;
        const char* logged;
    } cases[] = {
        {"throws-std", [](const std::string&) -> int32_t { throw std::runtime_error("broken tag"); },
            " : broken tag"},
        {"throws-other", [](const std::string&) -> int32_t { throw 42; }, ""},
        {"returns-failure", [](const std::string&) { return int32_t{Norvak::kContentFailed}; }, ""},
    };
    for (const auto& c : cases) {
        const std::string path = UniquePath(c.tag);
        int reads = 0;
        const auto counted = [&](const std::string& p) {
            ++reads;
            return c.read(p);
        };
        // The first call runs the function and fails; the next two must report the same failure
        // without running it, not kAlreadyRead, which would claim that the content is there.
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(MultiThreadLoader::ReadContentOnce(counted, path), MultiThreadLoader::kReadFailed)
                << c.tag << " call " << call;
        EXPECT_EQ(reads, 1) << c.tag;
        // Only the throwing cases are expected to log a parse error, so the returned failure is
        // left out here.
        if (std::string(c.tag).rfind("throws", 0) == 0) {
            EXPECT_TRUE(log.Contains("[XML] Error on parse file " + path + c.logged)) << c.tag;
        }
    }
}

// A caller that arrives during the reading waits for it and shares its outcome.
TEST(MultiThreadLoader, CallerDuringReadingWaitsForItsOutcome)
{
    LogCapture log({"description"});
    for (bool fails : {false, true}) {
        const std::string path = UniquePath(fails ? "wait-fail" : "wait-ok");
        // "started" tells the test that the reader is inside its function; "release" keeps it
        // there until the second caller has been seen waiting.
        std::promise<void> started, release;
        auto releaseFuture = release.get_future();
        const auto slowRead = [&](const std::string&) -> int32_t {
            started.set_value();
            releaseFuture.wait();
            if (fails)
                throw std::runtime_error("bad");
            return Norvak::kContentRead;
        };
        auto reader = std::async(std::launch::async, [&] { return MultiThreadLoader::ReadContentOnce(slowRead, path); });
        // Without this wait the second caller could arrive first and become the reader itself.
        started.get_future().wait();

        std::atomic<bool> waiterDone{false};
        auto waiter = std::async(std::launch::async, [&] {
            // This function must never run; if it does, the path was read twice and the test
            // fails.
            const int32_t r = MultiThreadLoader::ReadContentOnce(
                [](const std::string&) -> int32_t { ADD_FAILURE() << "read twice"; return 0; }, path);
            waiterDone = true;
            return r;
        });
        // The log line is the only sign that the second caller has reached the waiting branch. It
        // is written before the caller blocks, so releasing the reader earlier could test the
        // kAlreadyRead path instead.
        ASSERT_TRUE(WaitForLine(log, "Init in progress, wait for join" + path));
        EXPECT_FALSE(waiterDone.load());
        release.set_value();
        EXPECT_EQ(reader.get(), fails ? MultiThreadLoader::kReadFailed : Norvak::kContentRead);
        // On success the waiter gets a code of its own, distinct from the reader's; on failure
        // both get kReadFailed.
        EXPECT_EQ(waiter.get(), fails ? MultiThreadLoader::kReadFailed : MultiThreadLoader::kWaitedForReader);
    }
}

// Callers that find a path unread at the same moment must not both read it.
TEST(MultiThreadLoader, SimultaneousFirstCallersReadOnce)
{
    constexpr int kThreads = 8;
    // A race may not show in a single try, so it is repeated with a new path each round.
    for (int round = 0; round < 40; ++round) {
        const std::string path = UniquePath("race");
        std::atomic<int> reads{0};
        std::atomic<int> ready{0};
        std::vector<std::future<int32_t>> results;
        for (int t = 0; t < kThreads; ++t) {
            // launch::async is required: a deferred task would first run inside get(), alone, and
            // spin forever waiting for the other seven.
            results.push_back(std::async(std::launch::async, [&] {
                ++ready;
                // Busy waiting lets all eight threads go at nearly the same instant, which a
                // sleeping wait would spread out.
                while (ready.load() < kThreads) {
                }
                return MultiThreadLoader::ReadContentOnce(
                    [&](const std::string&) {
                        ++reads;
                        return int32_t{Norvak::kContentRead};
                    },
                    path);
            }));
        }
        // Counts the callers told that they did the reading; it must agree with the one real call.
        int readers = 0;
        for (auto& r : results) {
            const int32_t code = r.get();
            EXPECT_TRUE(code == Norvak::kContentRead || code == MultiThreadLoader::kAlreadyRead || code == MultiThreadLoader::kWaitedForReader)
                << code;
            readers += code == Norvak::kContentRead;
        }
        ASSERT_EQ(reads.load(), 1) << "round " << round;
        EXPECT_EQ(readers, 1);
    }
}

// Readings fill shared tables, so two paths are never read at the same time.
TEST(MultiThreadLoader, ReadingsOfDifferentPathsDoNotOverlap)
{
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    const auto read = [&](const std::string&) {
        // fetch_add returns the earlier value, so anything but 0 means another reading was already
        // inside.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Holds each reading open long enough for a second one to run into it if the loader
        // allowed that.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
        return int32_t{Norvak::kContentRead};
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                MultiThreadLoader::ReadContentOnce(read, UniquePath("serial"));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(overlaps.load(), 0);
}

// A module that frees the tables its readings filled makes the loader forget them,
// so the next caller reads again; a reading under way is never forgotten.
TEST(MultiThreadLoader, ForgottenReadingsAreReadAgainButNotOneUnderWay)
{
    LogCapture log({"description", "timing"});
    const std::string path = UniquePath("forget");
    int reads = 0;
    const auto read = [&](const std::string&) {
        ++reads;
        return int32_t{Norvak::kContentRead};
    };
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), Norvak::kContentRead);
    // Forget takes no path and answers true when no reading is in progress; the same path is then
    // read a second time.
    EXPECT_TRUE(MultiThreadLoader::Forget());
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), Norvak::kContentRead);
    EXPECT_EQ(reads, 2);

    // A second path whose reader blocks inside its function, so that Forget is called in the
    // middle of a reading.
    const std::string slow = UniquePath("forget-slow");
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread reader([&] {
        MultiThreadLoader::ReadContentOnce(
            [&](const std::string&) {
                started.set_value();
                released.wait();
                return int32_t{Norvak::kContentRead};
            },
            slow);
    });
    started.get_future().wait();
    EXPECT_FALSE(MultiThreadLoader::Forget());
    release.set_value();
    reader.join();
    // The refused Forget dropped nothing: neither the slow path nor the one finished earlier is
    // read again, so the count stays at 2.
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, slow), MultiThreadLoader::kAlreadyRead);
    EXPECT_EQ(MultiThreadLoader::ReadContentOnce(read, path), MultiThreadLoader::kAlreadyRead);
    EXPECT_EQ(reads, 2);
}

} // namespace
