// The database connection: run-time loading, statements with bound values, retries,
// transactions, repair of a damaged file; and the schema and Status rows on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "PresetBrowser/Database.h"
#include "PresetBrowser/PresetStore.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace Norvak::JuceNorvakLib;
using Norvak::test::LogCapture;
using Norvak::test::TempDir;

namespace {

const std::vector<std::string> kSystemLibrary = {"libsqlite3.so.0"};

int CountLines(LogCapture& log, const std::string& text)
{
    Norvak::CLog::Flush();
    int n = 0;
    for (const auto& line : log.Lines())
        n += line.find(text) != std::string::npos;
    return n;
}

using Norvak::test::Single;

} // namespace

TEST(PresetDatabase, WithoutLibraryEveryStatementAnswersDeadAndNoFileAppears)
{
    TempDir dir;
    LogCapture log({"database"});
    Database db(dir / "db.db3", {});
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_EQ(db.execute("SELECT 1"), Database::kNotLoaded);
    EXPECT_EQ(db.GetUserVersion(), 0);
    EXPECT_TRUE(db.CheckIntegrity());
    EXPECT_FALSE(std::filesystem::exists(dir / "db.db3"));
    EXPECT_EQ(CountLines(log, "Failed to find sqlite dynamic library"), 1);

    // A candidate that exists but is no library ends the search: the next is not tried.
    const std::string bogus = dir.Write("libsqlite3.so", "not a library");
    Database refused(dir / "db.db3", {bogus, "libsqlite3.so.0"});
    EXPECT_FALSE(refused.IsLoaded());
    EXPECT_TRUE(log.Contains("Failed to load sqlite dynamic library from " + bogus));
    // A missing file is skipped in favour of the next candidate.
    Database loaded(dir / "db.db3", {dir / "missing/libsqlite3.so", "libsqlite3.so.0"});
    EXPECT_TRUE(loaded.IsLoaded());
    // Nothing is ever loaded from the host's current folder.
    for (const std::string& candidate : Database::DefaultLibraryCandidates())
        EXPECT_TRUE(candidate.find('/') == std::string::npos || candidate.front() == '/') << candidate;
}

TEST(PresetDatabase, NewFileRunsInWalModeAndValuesAreBound)
{
    TempDir dir;
    Database db(dir / "db.db3", kSystemLibrary);
    ASSERT_TRUE(db.IsLoaded());
    EXPECT_EQ(Single(db, "PRAGMA journal_mode"), "wal");
    ASSERT_EQ(db.execute("CREATE TABLE t (a TEXT, b INTEGER)"), 0);
    // Quotes, percent signs and SQL in a value stay data.
    const std::string hostile = "x'); DROP TABLE t; --";
    ASSERT_EQ(db.execute("INSERT INTO t VALUES (?, ?), (?, ?)", {hostile, int64_t(7), std::string("O'Brien"), nullptr}),
        0);
    EXPECT_EQ(Single(db, "SELECT b FROM t WHERE a = ?", {hostile}), "7");
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM t WHERE b IS NULL AND a = ?", {std::string("O'Brien")}), "1");
    EXPECT_FALSE(db.CheckIntegrity());
}

TEST(PresetDatabase, ThrowingRowCallbackFailsTheStatementCleanly)
{
    TempDir dir;
    LogCapture log({"database"});
    Database db(dir / "db.db3", kSystemLibrary);
    db.execute("CREATE TABLE t (a TEXT)");
    db.execute("INSERT INTO t VALUES ('12'), ('not a number')");
    uint64_t count = 0;
    EXPECT_NE(db.execute("SELECT a FROM t ORDER BY a", CountCallback, &count), 0);
    EXPECT_TRUE(log.Contains("[execute] PREVIOUS CMD THROW"));
    // The connection is usable afterwards: the statement was finished.
    EXPECT_EQ(db.execute("INSERT INTO t VALUES ('3')"), 0);
}

TEST(PresetDatabase, BusyStatementRunsFourTimesThenFails)
{
    TempDir dir;
    Database holder(dir / "db.db3", kSystemLibrary);
    holder.execute("CREATE TABLE t (a INTEGER)");
    Database waiter(dir / "db.db3", kSystemLibrary);
    waiter.SetBusyTimeout(1);
    int pauses = 0;
    waiter.SetRetryPause([&] { ++pauses; });
    Transaction hold(holder);
    ASSERT_TRUE(hold.Began());
    holder.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(waiter.execute("INSERT INTO t VALUES (2)"), 5);
    EXPECT_EQ(pauses, 3);
}

// Another connection takes the write lock while a text of three statements runs,
// after its first insert: only the statement that met the lock runs again, so the
// insert before it and the query's row come once.
TEST(PresetDatabase, LockInTheMiddleOfATextRetriesOnlyWhatDidNotRun)
{
    TempDir dir;
    Database holder(dir / "db.db3", kSystemLibrary);
    holder.execute("CREATE TABLE t (a INTEGER)");
    Database waiter(dir / "db.db3", kSystemLibrary);
    waiter.SetBusyTimeout(1);
    std::optional<Transaction> hold;
    int pauses = 0;
    waiter.SetRetryPause([&] {
        ++pauses;
        if (hold)
            hold->Commit();
    });
    struct Rows {
        std::optional<Transaction>& hold;
        Database& holder;
        int count = 0;
    } rows{hold, holder};
    const auto takeTheLock = [](void* user, int, char**, char**) {
        auto& r = *static_cast<Rows*>(user);
        if (++r.count == 1)
            r.hold.emplace(r.holder);
        return 0;
    };
    EXPECT_EQ(waiter.execute("INSERT INTO t VALUES (?); SELECT 1; INSERT INTO t VALUES (?)", {int64_t(1), int64_t(2)},
                  takeTheLock, &rows),
        0);
    ASSERT_TRUE(hold && hold->Began());
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(rows.count, 1);
    std::vector<std::string> values;
    holder.execute("SELECT a FROM t ORDER BY rowid", StringListCallback, &values);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

TEST(PresetDatabase, TransactionRollsBackUnlessCommitted)
{
    TempDir dir;
    Database db(dir / "db.db3", kSystemLibrary);
    db.execute("CREATE TABLE t (a INTEGER)");
    {
        Transaction t(db);
        db.execute("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM t"), "0");
    {
        Transaction t(db);
        db.execute("INSERT INTO t VALUES (1)");
        EXPECT_EQ(t.Commit(), 0);
    }
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM t"), "1");
    // A nested BEGIN fails; its scope then must not roll back the outer transaction.
    {
        Transaction outer(db);
        db.execute("INSERT INTO t VALUES (2)");
        {
            Transaction inner(db);
            EXPECT_FALSE(inner.Began());
        }
        outer.Commit();
    }
    EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM t"), "2");
}

TEST(PresetDatabase, DamagedFileIsKeptAsideWithItsSideFiles)
{
    TempDir dir;
    const std::string path = dir / "db.db3";
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    // A file checkpointed after 200 rows, and the log of three rows written after it.
    std::string truncated, laterRows;
    {
        Database db(path, kSystemLibrary);
        db.execute("CREATE TABLE t (a TEXT)");
        for (int i = 0; i < 200; ++i)
            db.execute("INSERT INTO t VALUES (?)", {std::string(100, 'x')});
        db.CheckpointWal(Database::kCheckpointFull);
        truncated = Norvak::test::ReadWholeFile(path);
        for (int i = 0; i < 3; ++i)
            db.execute("INSERT INTO t VALUES ('later row')");
        laterRows = Norvak::test::ReadWholeFile(path + "-wal");
    }
    ASSERT_GT(laterRows.size(), 32u);
    truncated.resize(truncated.size() / 2 + 100);
    const std::string staleLog(300, 'L');
    struct Case {
        const char* what;
        std::string bytes;
        std::string log;
    };
    for (const Case& c : {Case{"random bytes", noise, staleLog}, Case{"truncated", truncated, staleLog},
             Case{"truncated, with the log of later rows", truncated, laterRows}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.Path());
        std::filesystem::create_directories(dir.Path());
        dir.Write("db.db3", c.bytes);
        dir.Write("db.db3-wal", c.log);
        dir.Write("db.db3-shm", std::string(300, 'S'));
        LogCapture log({"database"});
        Database db(path, kSystemLibrary);
        EXPECT_EQ(db.execute("CREATE TABLE fresh (a INTEGER)"), 0);
        EXPECT_EQ(CountLines(log, "was damaged"), 1);
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().rfind("db.db3.damaged-", 0) == 0)
                aside.push_back(entry.path().string());
        std::sort(aside.begin(), aside.end());
        // The damaged file, its log and the log's index, side by side and as they were
        // (the index is the library's own once it has opened the log).
        ASSERT_EQ(aside.size(), 3u);
        EXPECT_EQ(Norvak::test::ReadWholeFile(aside[0]), c.bytes);
        EXPECT_EQ(aside[1], aside[0] + "-shm");
        EXPECT_EQ(aside[2], aside[0] + "-wal");
        EXPECT_EQ(Norvak::test::ReadWholeFile(aside[2]), c.log);
        // The new database carries nothing of the old log.
        EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), "0");
        EXPECT_EQ(Norvak::test::ReadWholeFile(path + "-wal").find("later row"), std::string::npos);
    }
}

TEST(PresetDatabase, TextHelpers)
{
    EXPECT_EQ(EscapeSql("a'b'"), "a''b''");
    EXPECT_EQ(EscapeSql("plain"), "plain");
    SqlFragment q;
    AppendClause(q, {});
    EXPECT_EQ(q.text, "");
    AppendClause(q, {"a=?", {int64_t(1)}});
    AppendClause(q, {"b=?", {std::string("x")}});
    EXPECT_EQ(q.text, " WHERE a=? AND b=?");
    EXPECT_EQ(q.params.size(), 2u);
    EXPECT_EQ(Placeholders(3), "?, ?, ?");
}

// ---- schema and status rows

namespace {

int TableCount(Database& db)
{
    return std::stoi(Single(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"));
}

} // namespace

TEST(PresetSchema, VersionRules)
{
    struct Case {
        int version;
        bool tablesBefore;
        int versionAfter;
        bool rowsKept;
    };
    for (const Case& c : {Case{12, true, 20, false}, Case{-3, true, 20, false}, Case{0, false, 20, true},
             Case{0, true, 20, true}, Case{20, true, 20, true}, Case{25, true, 25, true}}) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        const std::string path = dir / "db.db3";
        {
            Database db(path, kSystemLibrary);
            if (c.tablesBefore) {
                // An old file with some of the tables and a row in one of them.
                db.execute(TableCreateTexts()[7]);
                db.execute("INSERT INTO Types (name) VALUES ('Kept')");
            }
            db.SetUserVersion(c.version);
        }
        struct stat before {};
        ::stat(path.c_str(), &before);
        Database db(path, kSystemLibrary);
        PresetStore store(db);
        const auto keys = store.OpenDatabase({"Ostinel V2", "Velmora", "Unknown"});
        EXPECT_EQ(db.GetUserVersion(), c.versionAfter);
        EXPECT_EQ(TableCount(db), 12);
        EXPECT_EQ(Single(db, "SELECT COUNT(*) FROM Types WHERE name = 'Kept'"), c.tablesBefore && c.rowsKept ? "1" : "0");
        EXPECT_EQ(keys, (std::vector<std::string>{"28", "1"}));
        // Listed by its display name, named by its own.
        EXPECT_EQ(Single(db, "SELECT name FROM Instruments WHERE key_id = 28"), "Ostinel");
        // The file stays where it was: other instances may hold it open.
        struct stat after {};
        ::stat(path.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged-0"));
    }
}

TEST(PresetSchema, UpdateLockAndCounter)
{
    TempDir dir;
    int64_t now = 1'000'000;
    Database db(dir / "db.db3", kSystemLibrary);
    PresetStore store(db, [&] { return now; });
    store.OpenDatabase({});

    std::string value = "1";
    uint64_t timestamp = 7;
    bool taken = false;
    EXPECT_EQ(store.AcquireUpdateLock(value, timestamp, taken), 0);
    EXPECT_TRUE(taken);
    EXPECT_EQ(value, "");
    EXPECT_EQ(timestamp, 0u);

    // A fresh lock is not overwritten: its holder's time stays.
    struct Step {
        int64_t advance;
        bool taken;
        const char* previous;
    };
    for (const Step& s : {Step{60, false, "1"}, Step{120, false, "1"}, Step{121, true, "1"}}) {
        now = 1'000'000 + s.advance;
        value = "1";
        store.AcquireUpdateLock(value, timestamp, taken);
        EXPECT_EQ(taken, s.taken) << s.advance;
        EXPECT_EQ(value, s.previous);
    }
    // A lock written in the future (clock change) is stale as well.
    now = 1'000'000 + 121 - 200;
    value = "1";
    store.AcquireUpdateLock(value, timestamp, taken);
    EXPECT_TRUE(taken);

    store.ReleaseUpdateLock();
    value = "1";
    store.AcquireUpdateLock(value, timestamp, taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(value, "0");

    std::string counter;
    for (const auto& [stored, next] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, "0"}, {"7", "8"}, {"abc", "0"}}) {
        if (stored == nullptr)
            db.execute("DELETE FROM Status WHERE name = 'UpdateCounter'");
        else
            store.SetStatus(kStatusUpdateCounter, stored);
        EXPECT_TRUE(store.IncrementUpdateCounter());
        store.GetStatus(kStatusUpdateCounter, counter, timestamp);
        EXPECT_EQ(counter, next);
    }

    // A transaction already open on the connection: the count cannot begin its own,
    // and says so once; the count stays as it was.
    LogCapture log({"database"});
    store.SetStatus(kStatusUpdateCounter, "3");
    std::string before = "untouched", after = "untouched";
    {
        Transaction outer(db);
        ASSERT_TRUE(outer.Began());
        EXPECT_FALSE(store.IncrementUpdateCounter(&before, &after));
    }
    EXPECT_EQ(before + after, "untoucheduntouched");
    store.GetStatus(kStatusUpdateCounter, counter, timestamp);
    EXPECT_EQ(counter, "3");
    EXPECT_EQ(CountLines(log, "The presets' change count is not counted: its transaction did not begin"), 1);
}

// Two instances count a change at the same moment, each on its own connection: the
// second reaches the count while the first is between reading and writing it. It
// waits for the first and counts on from it, so each sees a count it did not write.
TEST(PresetSchema, TwoInstancesCountingAtOnceCountOnFromEachOther)
{
    TempDir dir;
    Database first(dir / "db.db3", kSystemLibrary);
    PresetStore firstStore(first);
    firstStore.OpenDatabase({});
    firstStore.SetStatus(kStatusUpdateCounter, "4");
    Database second(dir / "db.db3", kSystemLibrary);
    PresetStore secondStore(second);
    second.SetBusyTimeout(1);

    std::mutex mutex;
    std::condition_variable changed;
    bool secondWaits = false, secondDone = false, firstDone = false;
    second.SetRetryPause([&] {
        std::unique_lock<std::mutex> lock(mutex);
        secondWaits = true;
        changed.notify_all();
        changed.wait(lock, [&] { return firstDone; });
    });
    std::string secondBefore, secondAfter;
    std::thread secondInstance;
    first.SetStatementObserver([&](const std::string& sql, const SqlParams&) {
        if (sql.rfind("INSERT OR REPLACE INTO Status", 0) != 0 || secondInstance.joinable())
            return;
        secondInstance = std::thread([&] {
            secondStore.IncrementUpdateCounter(&secondBefore, &secondAfter);
            std::lock_guard<std::mutex> lock(mutex);
            secondDone = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return secondWaits || secondDone; });
    });
    std::string firstBefore, firstAfter;
    firstStore.IncrementUpdateCounter(&firstBefore, &firstAfter);
    {
        std::lock_guard<std::mutex> lock(mutex);
        firstDone = true;
    }
    changed.notify_all();
    ASSERT_TRUE(secondInstance.joinable());
    secondInstance.join();

    EXPECT_EQ(firstBefore + ">" + firstAfter, "4>5");
    EXPECT_EQ(secondBefore + ">" + secondAfter, "5>6");
    std::string counter;
    uint64_t timestamp = 0;
    firstStore.GetStatus(kStatusUpdateCounter, counter, timestamp);
    EXPECT_EQ(counter, "6");
}

TEST(PresetSchema, KeyLookupsFindQuotedNames)
{
    TempDir dir;
    Database db(dir / "db.db3", kSystemLibrary);
    PresetStore store(db);
    store.OpenDatabase({});
    int statements = 0;
    db.SetStatementObserver([&](const std::string&, const SqlParams&) { ++statements; });
    EXPECT_EQ(store.GetPackKey(""), "");
    EXPECT_EQ(statements, 0);
    const int64_t key = store.getOrCreatePackKey("Rock 'n' roll", false);
    EXPECT_EQ(store.GetPackKey("Rock 'n' roll"), std::to_string(key));
    EXPECT_EQ(store.getOrCreatePackKey("Rock 'n' roll", true) != key, true);
}
