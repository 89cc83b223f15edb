// One connection to the preset database file. SQLite is not linked into the plug-in:
// the library is found and loaded when a Database is constructed, and its entry
// points are bound by name. Without a usable library the object stays "not loaded":
// every statement then answers 57005 (0xDEAD) and no file is touched, so the browser
// keeps working with empty lists.
//
// Statements are prepared and their values bound; only names that the code itself
// chooses (table and column names from fixed lists) ever become part of SQL text. A
// statement that meets a lock of another connection (SQLITE_BUSY) is retried three
// times, 50 ms apart, after the library's own busy timeout; in a text of several
// statements only that statement and those after it run again. Nothing here throws
// except the constructor and openDatabase (DatabaseError).
//
// A Database belongs to one thread at a time: the user-interface thread and the
// background update task each open their own connection to the same file, which runs
// in write-ahead-log mode so that readers go on while one writer works.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace Norvak {
namespace JuceNorvakLib {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// A text as the database keeps it: up to its first NUL byte. Rows come back as C
// texts, so a text is bound in this form too, and what a statement stores or
// compares is what a reader of its rows gets back.
std::string StoredText(const std::string& text);

// One value bound to a statement parameter ("?"), in order; a text binds as its
// StoredText.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

// The row callback of a statement: user data, column count, column texts (null for
// NULL) and column names. Returning non-zero abandons the statement (SQLITE_ABORT).
using RowCallback = int (*)(void* user, int columns, char** values, char** names);

// One column's text, or the empty text for NULL: the last one-column row wins.
int SingleValueCallback(void* user, int columns, char** values, char** names);
// Every non-NULL column of every row is appended to a std::vector<std::string>.
int StringListCallback(void* user, int columns, char** values, char** names);
// One-column rows read as an unsigned decimal (std::stoul rules) into a uint64_t;
// a text that is not a number throws, which fails the statement.
int CountCallback(void* user, int columns, char** values, char** names);

struct SqliteApi;

class Database {
public:
    static constexpr int kNotLoaded = 57005;
    static constexpr int kDefaultBusyTimeoutMs = 1000;
    static constexpr int kCheckpointPassive = 0;
    static constexpr int kCheckpointFull = 1;

    // The library files tried, first existing one only: the copy shipped beside the
    // resources ("<resources>/../Shared/x86_64/libsqlite3.so"), else the system's
    // "libsqlite3.so.0". An entry holding a '/' is a file that must exist; an entry
    // without one is a library name that the dynamic loader looks up.
    static std::vector<std::string> DefaultLibraryCandidates();

    // Loads the library, opens (or creates) the file and checks it. A damaged file
    // is moved aside with its side files (Recreate) and a new one is started.
    explicit Database(const std::string& path);
    Database(const std::string& path, const std::vector<std::string>& libraryCandidates);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens or creates `path`; switches it to write-ahead logging. Throws
    // DatabaseError when the library refuses the file.
    void openDatabase(const std::string& path, int busyTimeoutMs);
    // Closes the connection, renames the file and its "-wal"/"-shm" side files to
    // "<file>.damaged-<seconds>" and opens a new, empty file at the same path.
    void ReCreateDatabase();

    // Runs one or several statements. The parameters are bound in order across the
    // statements (each statement takes as many as it has "?"). A statement is retried
    // alone when it meets a lock before it gives a row; the text stops at the first
    // statement that fails, and those before it stay done. Returns the SQLite result
    // code: 0 on success, kNotLoaded without a library.
    int execute(const std::string& sql, RowCallback callback = nullptr, void* user = nullptr);
    int execute(const std::string& sql, const SqlParams& params, RowCallback callback = nullptr,
        void* user = nullptr);

    // Rows as a lambda: fn(columns, values, names).
    template <class Fn>
    int forEachRow(const std::string& sql, const SqlParams& params, Fn&& fn)
    {
        auto trampoline = [](void* user, int n, char** v, char** names) -> int {
            (*static_cast<Fn*>(user))(n, v, names);
            return 0;
        };
        return execute(sql, params, trampoline, &fn);
    }

    // True (damaged) when "PRAGMA integrity_check" fails or does not answer "ok".
    bool CheckIntegrity();
    int GetUserVersion();
    void SetUserVersion(int version);
    bool IsLoaded() const { return loaded_; }
    void SetBusyTimeout(int milliseconds);
    int GetBusyTimeout() const { return busyTimeoutMs_; }
    void CheckpointWal(int mode);
    const std::string& GetPath() const { return path_; }

    // The last SQLite result code of the library (after execute) for diagnostics.
    int LastCode() const { return lastCode_; }

    // Test seam: sees every statement text and its parameters before it runs.
    using StatementObserver = std::function<void(const std::string& sql, const SqlParams& params)>;
    void SetStatementObserver(StatementObserver observer) { observer_ = std::move(observer); }

    // Test seam: replaces the 50 ms pause between retries.
    void SetRetryPause(std::function<void()> pause) { retryPause_ = std::move(pause); }

private:
    void Load(const std::vector<std::string>& candidates);
    void Close();
    // 0, or the code of the first statement that failed.
    int Run(const std::string& sql, const SqlParams& params, RowCallback callback, void* user, bool& threw);
    // Waits before another try when `rc` is a lock and `retries` allows one more.
    bool PauseBeforeRetry(int rc, int& retries);
    bool IsDamaged();

    std::unique_ptr<SqliteApi> api_;
    void* connection_ = nullptr;
    std::string path_;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    bool loaded_ = false;
    int lastCode_ = 0;
    StatementObserver observer_;
    std::function<void()> retryPause_;
};

// A scoped transaction. "BEGIN IMMEDIATE" takes the write lock at once, so two
// connections never both read and then both try to write. Commit runs "COMMIT";
// a transaction destroyed without Commit runs "ROLLBACK". The results are kept but
// never thrown.
class Transaction {
public:
    explicit Transaction(Database& database, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // The result of "COMMIT"; the transaction counts as ended whatever it was.
    int Commit();
    bool Began() const { return beginCode_ == 0; }

private:
    Database& database_;
    int beginCode_ = 0;
    bool committed_ = false;
};

// Every single quote doubled. Only for the rare text that must be SQL itself.
std::string EscapeSql(const std::string& text);

// The items formatted by `format`, joined with `separator`.
template <class Container, class Format>
std::string JoinItems(const Container& items, const std::string& separator, Format format)
{
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            text += separator;
        first = false;
        text += format(item);
    }
    return text;
}

// `count` placeholders "?" joined with `separator` ("?, ?, ?").
std::string Placeholders(std::size_t count, const std::string& separator = ", ");

// A piece of SQL with the values its placeholders take, in order.
struct SqlFragment {
    std::string text;
    SqlParams params;
    bool empty() const { return text.empty(); }
};

// Appends the fragment to the query: " WHERE " before the first condition, " AND "
// before each later one. Nothing for an empty fragment.
void AppendClause(SqlFragment& query, const SqlFragment& clause);
// Appends text and values as they are.
void AppendRaw(SqlFragment& query, const SqlFragment& piece);

} // namespace JuceNorvakLib
} // namespace Norvak
