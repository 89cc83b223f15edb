/*
 * Binds the SQLite library at run time and runs SQL on one connection per Database object.
 * Construction loads the library, opens the file in WAL mode and, if an integrity check reports
 * damage, moves the file aside and starts a new one. Statements go through execute, which hands
 * them to Run for preparing, binding, stepping and retrying, and the rows reach the caller through
 * a callback. Without a library the object stays usable but execute returns kNotLoaded, whereas a
 * failed open throws. Transaction and the SqlFragment helpers build on execute and on its rule
 * that values are bound from left to right.
 */
#include "PresetBrowser/Database.h"

#include <chrono>
#include <ctime>
#include <thread>

#include <boost/filesystem.hpp>

#include "Log.h"
#include "Resources.h"
#include "platform/Platform.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace {

constexpr const char* kCategory = "database";
// These are SQLite's own result codes, repeated because its header is not included; they must keep
// the library's values.
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kCorrupt = 11;
constexpr int kNotADatabase = 26;
constexpr int kRow = 100;
constexpr int kDone = 101;
constexpr int kAbort = 4;
// Counts the pauses, not the attempts: one statement is tried up to four times.
constexpr int kMaxRetries = 3;
// A column type, not a result code; it shares its number with kBusy but is compared with
// columnType alone.
constexpr int kNullType = 5;
// SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
constexpr int kConfigNoCheckpointOnClose = 1006;

// SQLITE_TRANSIENT: the library copies bound texts at once.
void* const kTransient = reinterpret_cast<void*>(-1);

} // namespace

// Cuts at the first NUL, so "ab", NUL, "cd" gives "ab". Without a NUL, find returns npos and the
// whole text is kept.
std::string StoredText(const std::string& text) { return text.substr(0, text.find('\0')); }

// The entry points bound by name from the loaded library.
struct SqliteApi {
    // The pointers below lead into this library and are valid only while it stays loaded, so a
    // connection has to be closed before the table is destroyed.
    plat::DynamicLibrary library;
    int (*open)(const char*, void**) = nullptr;
    int (*close)(void*) = nullptr;
    int (*busyTimeout)(void*, int) = nullptr;
    int (*prepare)(void*, const char*, int, void**, const char**) = nullptr;
    int (*step)(void*) = nullptr;
    int (*reset)(void*) = nullptr;
    int (*finalize)(void*) = nullptr;
    // The last parameter is a destructor function in SQLite; declaring it as a plain pointer lets
    // kTransient be passed.
    int (*bindText)(void*, int, const char*, int, void*) = nullptr;
    int (*bindInt64)(void*, int, long long) = nullptr;
    int (*bindDouble)(void*, int, double) = nullptr;
    int (*bindNull)(void*, int) = nullptr;
    int (*bindCount)(void*) = nullptr;
    int (*columnCount)(void*) = nullptr;
    const unsigned char* (*columnText)(void*, int) = nullptr;
    const char* (*columnName)(void*, int) = nullptr;
    int (*columnType)(void*, int) = nullptr;
    const char* (*errmsg)(void*) = nullptr;
    int (*checkpoint)(void*, const char*, int, int*, int*) = nullptr;
    // Declared variadic because the real function is, and calling it through another signature
    // would be undefined behaviour.
    int (*dbConfig)(void*, int, ...) = nullptr;

    template <class F>
    bool Bind(F& slot, const char* name)
    {
        slot = reinterpret_cast<F>(library.Symbol(name));
        return slot != nullptr;
    }

    // Every symbol is looked up even after one is missing, and a single missing one makes the
    // result false, so Load rejects the library.
    bool BindAll()
    {
        bool ok = true;
        ok &= Bind(close, "sqlite3_close");
        ok &= Bind(open, "sqlite3_open");
        ok &= Bind(busyTimeout, "sqlite3_busy_timeout");
        ok &= Bind(prepare, "sqlite3_prepare_v2");
        ok &= Bind(step, "sqlite3_step");
        ok &= Bind(reset, "sqlite3_reset");
        ok &= Bind(finalize, "sqlite3_finalize");
        ok &= Bind(bindText, "sqlite3_bind_text");
        ok &= Bind(bindInt64, "sqlite3_bind_int64");
        ok &= Bind(bindDouble, "sqlite3_bind_double");
        ok &= Bind(bindNull, "sqlite3_bind_null");
        ok &= Bind(bindCount, "sqlite3_bind_parameter_count");
        ok &= Bind(columnCount, "sqlite3_column_count");
        ok &= Bind(columnText, "sqlite3_column_text");
        ok &= Bind(columnName, "sqlite3_column_name");
        ok &= Bind(columnType, "sqlite3_column_type");
        ok &= Bind(errmsg, "sqlite3_errmsg");
        ok &= Bind(checkpoint, "sqlite3_wal_checkpoint_v2");
        ok &= Bind(dbConfig, "sqlite3_db_config");
        return ok;
    }
};

// Keeps the value of a one-column row, with NULL turned into an empty string. If several rows
// arrive the last one wins, and with no rows the caller's string is untouched, so it should be
// initialised beforehand.
int SingleValueCallback(void* user, int columns, char** values, char**)
{
    if (user != nullptr && columns == 1)
        *static_cast<std::string*>(user) = values[0] != nullptr ? values[0] : "";
    return 0;
}

// Appends the values of all columns to one flat list and skips NULLs, so a row with two values
// adds two entries.
int StringListCallback(void* user, int columns, char** values, char**)
{
    auto* list = static_cast<std::vector<std::string>*>(user);
    if (list == nullptr)
        return 0;
    for (int i = 0; i < columns; ++i)
        if (values[i] != nullptr)
            list->emplace_back(values[i]);
    return 0;
}

// A NULL or non-numeric value makes std::stoul throw; Run catches that, ends the statement and
// returns 1.
int CountCallback(void* user, int columns, char** values, char**)
{
    if (user != nullptr && columns == 1)
        *static_cast<uint64_t*>(user) = std::stoul(values[0] != nullptr ? values[0] : "");
    return 0;
}

// The copy beside the resources comes first, the system's library second. The latter has no slash,
// which tells Load to leave the search to the dynamic loader.
std::vector<std::string> Database::DefaultLibraryCandidates()
{
    std::vector<std::string> candidates;
    std::string resources = Resources::GetInstance()->GetResourcesFolder();
    if (!resources.empty()) {
        if (resources.back() != '/')
            resources += '/';
        candidates.push_back(resources + "../Shared/x86_64/libsqlite3.so");
    }
    candidates.push_back("libsqlite3.so.0");
    return candidates;
}

Database::Database(const std::string& path) : Database(path, DefaultLibraryCandidates()) {}

// After a failed load the object exists without a connection. A failed open leaves the constructor
// as a DatabaseError, so callers have to be ready for both.
Database::Database(const std::string& path, const std::vector<std::string>& libraryCandidates) : path_(path)
{
    Load(libraryCandidates);
    if (!loaded_)
        return;
    openDatabase(path_, kDefaultBusyTimeoutMs);
    if (IsDamaged())
        ReCreateDatabase();
}

Database::~Database()
{
    Close();
}

// Picks the first candidate that exists, or that is a bare name and cannot be checked here, and
// then loads that one.
void Database::Load(const std::vector<std::string>& candidates)
{
    const std::string* chosen = nullptr;
    for (const std::string& candidate : candidates) {
        const bool isFile = candidate.find('/') != std::string::npos;
        boost::system::error_code ec;
        if (!isFile || boost::filesystem::exists(candidate, ec)) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        std::string tried;
        for (const std::string& c : candidates)
            tried += (tried.empty() ? "" : "  ; ") + c;
        CLog::Log(kCategory, CLog::eError, "Failed to find sqlite dynamic library", tried);
        return;
    }
    auto api = std::make_unique<SqliteApi>();
    if (!api->library.Open(*chosen)) {
        CLog::Log(kCategory, CLog::eError, "Failed to load sqlite dynamic library from ", *chosen, " : ",
            api->library.LastError());
        return;
    }
    if (!api->BindAll()) {
        CLog::Log(kCategory, CLog::eError, "Failed to load sqlite functions");
        return;
    }
    // The table is handed over once everything is bound, so api_ never holds a half-filled one.
    api_ = std::move(api);
    loaded_ = true;
}

// May be called repeatedly, because the pointer is cleared after closing. Run finalizes its
// statements, since sqlite3_close refuses a connection that still has open ones.
void Database::Close()
{
    if (api_ && connection_ != nullptr)
        api_->close(connection_);
    connection_ = nullptr;
}

// Replaces an open connection with a new one, creating the file if needed. The old connection is
// closed before the attempt, so after a throw there is none.
void Database::openDatabase(const std::string& path, int busyTimeoutMs)
{
    if (!loaded_)
        return;
    CLog::Log(kCategory, CLog::eDebug, "openDatabase");
    Close();
    void* connection = nullptr;
    const int rc = api_->open(path.c_str(), &connection);
    if (rc != 0) {
        // SQLite usually hands out a connection even when opening fails. It is needed for the
        // message, which is copied before the close because the text belongs to the connection,
        // and it must be closed to avoid a leak.
        const std::string message = connection != nullptr ? api_->errmsg(connection) : "out of memory";
        if (connection != nullptr)
            api_->close(connection);
        throw DatabaseError("Failed to open/create database : " + path + " : " + message, rc);
    }
    connection_ = connection;
    busyTimeoutMs_ = busyTimeoutMs;
    api_->busyTimeout(connection_, busyTimeoutMs_);
    std::string mode;
    // WAL mode is stored in the file, so the change is requested only when the file is not yet in
    // it; switching needs a lock that other connections may hold.
    if (execute("PRAGMA journal_mode", SingleValueCallback, &mode) == 0 && mode != "wal" && mode != "WAL")
        execute("PRAGMA journal_mode=WAL");
}

void Database::ReCreateDatabase()
{
    if (!loaded_)
        return;
    CLog::Log(kCategory, CLog::eDebug, "ReCreateDatabase");
    // Closed as it is: the last connection's close would otherwise copy the log into
    // the damaged file and delete the log and its index before they are moved aside.
    if (connection_ != nullptr)
        api_->dbConfig(connection_, kConfigNoCheckpointOnClose, 1, static_cast<int*>(nullptr));
    Close();
    namespace fs = boost::filesystem;
    const std::string suffix = ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    boost::system::error_code ec;
    const std::string aside = path_ + suffix;
    fs::rename(path_, aside, ec);
    // The log and its index keep their endings after the new name: p.db-wal becomes
    // p.db.damaged-N-wal beside p.db.damaged-N, so the set can still be opened together. Left in
    // place, they would be taken for the new file's log.
    for (const char* side : {"-wal", "-shm"}) {
        boost::system::error_code sideEc;
        if (fs::exists(path_ + side, sideEc))
            fs::rename(path_ + side, aside + side, sideEc);
    }
    CLog::Log(kCategory, CLog::eError, "The preset database was damaged; it was kept as ", aside,
        " and a new one is built", ec ? " (moving it failed: " + ec.message() + ")" : std::string());
    openDatabase(path_, busyTimeoutMs_);
}

// True tells the caller to try again after a pause; false means the code is not a lock or the
// retries are used up. The caller owns the counter, and retryPause_ replaces the fixed sleep if it
// is set.
bool Database::PauseBeforeRetry(int rc, int& retries)
{
    if ((rc != kBusy && rc != kLocked) || retries >= kMaxRetries)
        return false;
    ++retries;
    if (retryPause_)
        retryPause_();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

// Runs every statement in sql in turn and stops at the first that fails; those before it keep
// their effect unless the caller holds a transaction. Returns 0, SQLite's code, kAbort when the
// callback asks to stop, or 1 with threw set when it throws.
int Database::Run(const std::string& sql, const SqlParams& params, RowCallback callback, void* user, bool& threw)
{
    const char* tail = sql.c_str();
    const char* const end = sql.c_str() + sql.size();
    std::size_t consumed = 0;
    std::vector<std::string> texts;
    std::vector<char*> values;
    std::vector<char*> names;
    std::vector<std::string> nameTexts;
    while (tail != nullptr && tail < end) {
        void* statement = nullptr;
        const char* next = nullptr;
        // Shared by preparing and stepping, so one statement gets kMaxRetries pauses altogether.
        int retries = 0;
        int rc = 0;
        do
            rc = api_->prepare(connection_, tail, static_cast<int>(end - tail), &statement, &next);
        while (rc != 0 && PauseBeforeRetry(rc, retries));
        if (rc != 0)
            return rc;
        tail = next;
        if (statement == nullptr) // white space or a comment only
            continue;
        const int wanted = api_->bindCount(statement);
        for (int i = 1; i <= wanted; ++i) {
            // Values are used up across statements: for "UPDATE a SET x=?; DELETE FROM b WHERE
            // y=?" with two values, the second goes to the DELETE. Placeholders beyond the last
            // value become NULL, and surplus values are ignored.
            if (consumed >= params.size()) {
                api_->bindNull(statement, i);
                continue;
            }
            const SqlValue& v = params[consumed++];
            if (const auto* s = std::get_if<std::string>(&v))
                api_->bindText(statement, i, s->c_str(), static_cast<int>(StoredText(*s).size()), kTransient);
            else if (const auto* n = std::get_if<int64_t>(&v))
                api_->bindInt64(statement, i, *n);
            else if (const auto* d = std::get_if<double>(&v))
                api_->bindDouble(statement, i, *d);
            else
                api_->bindNull(statement, i);
        }
        // Only this statement runs again after a lock: those before it have run.
        // One that has already given rows is not repeated (its rows would come twice).
        bool gaveRows = false;
        for (;;) {
            while ((rc = api_->step(statement)) == kRow) {
                gaveRows = true;
                if (callback == nullptr)
                    continue;
                const int n = api_->columnCount(statement);
                // The texts are copied because the library's pointers last just until the next
                // step, and the callback expects writable char pointers.
                texts.assign(static_cast<std::size_t>(n), std::string());
                nameTexts.assign(static_cast<std::size_t>(n), std::string());
                values.assign(static_cast<std::size_t>(n), nullptr);
                names.assign(static_cast<std::size_t>(n), nullptr);
                for (int c = 0; c < n; ++c) {
                    const char* name = api_->columnName(statement, c);
                    nameTexts[c] = name != nullptr ? name : "";
                    names[c] = nameTexts[c].data();
                    // The entry stays a null pointer, so a callback can tell NULL from an empty
                    // text.
                    if (api_->columnType(statement, c) == kNullType)
                        continue;
                    const unsigned char* text = api_->columnText(statement, c);
                    texts[c] = text != nullptr ? reinterpret_cast<const char*>(text) : "";
                    values[c] = texts[c].data();
                }
                int stop = 0;
                // An exception is held back here so that the statement is finalized before Run
                // returns; the caller learns of it through threw.
                try {
                    stop = callback(user, n, values.data(), names.data());
                } catch (...) {
                    threw = true;
                    stop = 1;
                }
                if (stop != 0) {
                    api_->finalize(statement);
                    return threw ? 1 : kAbort;
                }
            }
            if (rc == kDone || gaveRows || !PauseBeforeRetry(rc, retries))
                break;
            // A statement has to be reset before it can be stepped again after an error.
            api_->reset(statement); // the values bound stay
        }
        api_->finalize(statement);
        if (rc != kDone)
            return rc;
    }
    return 0;
}

int Database::execute(const std::string& sql, RowCallback callback, void* user)
{
    static const SqlParams none;
    return execute(sql, none, callback, user);
}

// Common path for both overloads. The observer sees the call before it runs, and lastCode_ keeps
// the result of the last call that reached the library.
int Database::execute(const std::string& sql, const SqlParams& params, RowCallback callback, void* user)
{
    if (!loaded_ || connection_ == nullptr)
        return kNotLoaded;
    if (observer_)
        observer_(sql, params);
    CLog::Log(kCategory, CLog::eNotice, "[execute] ", sql);
    bool threw = false;
    const int rc = Run(sql, params, callback, user, threw);
    lastCode_ = rc;
    if (threw)
        CLog::Log(kCategory, CLog::eNotice, "[execute] PREVIOUS CMD THROW");
    if (rc == 0)
        return 0;
    // The library's message describes its own last error, so it is not used when the callback
    // threw.
    const char* message = api_->errmsg(connection_);
    CLog::Log(kCategory, CLog::eError, "[execute] query failed with error code ", rc, " (",
        threw || message == nullptr ? "Unknown sqlite error" : message, "): ", sql);
    return rc;
}

// True means trouble: the check could not run or reported something other than "ok". IsDamaged is
// stricter about what counts as damage.
bool Database::CheckIntegrity()
{
    std::string value;
    const int rc = execute("PRAGMA integrity_check", SingleValueCallback, &value);
    return rc != 0 || value != "ok";
}

// Only a file that the library calls damaged is moved aside: a check that failed
// because another connection held a lock says nothing about the file.
bool Database::IsDamaged()
{
    // sqlite3_open does not read the file's content, so a file that is no database shows up only
    // in a later statement such as this one.
    std::string value;
    const int rc = execute("PRAGMA integrity_check", SingleValueCallback, &value);
    if (rc == kCorrupt || rc == kNotADatabase)
        return true;
    return rc == 0 && value != "ok";
}

// Reads an optional minus and the digits after it: "-12" gives -12, and an empty value, as after a
// failed query, gives 0.
int Database::GetUserVersion()
{
    std::string value;
    execute("PRAGMA user_version", SingleValueCallback, &value);
    int version = 0;
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && value[i] == '-') {
        negative = true;
        ++i;
    }
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        version = version * 10 + (value[i] - '0');
    return negative ? -version : version;
}

void Database::SetUserVersion(int version)
{
    // A pragma takes no bound value; the number is the code's own.
    execute("PRAGMA user_version = " + std::to_string(version));
}

void Database::SetBusyTimeout(int milliseconds)
{
    if (!loaded_)
        return;
    // Remembered so that ReCreateDatabase reopens with the same timeout.
    busyTimeoutMs_ = milliseconds;
    if (connection_ != nullptr)
        api_->busyTimeout(connection_, milliseconds);
}

void Database::CheckpointWal(int mode)
{
    // The null name covers all attached databases, and the result is ignored.
    if (loaded_ && connection_ != nullptr)
        api_->checkpoint(connection_, nullptr, mode, nullptr, nullptr);
}

// BEGIN IMMEDIATE takes the write lock at once, while plain BEGIN waits until a statement needs
// one. The database must outlive this object.
Transaction::Transaction(Database& database, bool immediate) : database_(database)
{
    beginCode_ = database_.execute(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

// Rolls back unless Commit was called, which covers early returns and exceptions.
Transaction::~Transaction()
{
    // A BEGIN that failed opened nothing: a ROLLBACK would end someone else's.
    if (!committed_ && Began())
        database_.execute("ROLLBACK");
}

// Returns the code of BEGIN if that failed, otherwise that of COMMIT. A further call does nothing
// and returns 0.
int Transaction::Commit()
{
    if (committed_)
        return 0;
    committed_ = true;
    return Began() ? database_.execute("COMMIT") : beginCode_;
}

// Doubles single quotes, so it's becomes it''s. The enclosing quotes are left to the caller.
std::string EscapeSql(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

// With count 3 and separator ", " this gives "?, ?, ?"; count 0 gives an empty text.
std::string Placeholders(std::size_t count, const std::string& separator)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "?" : separator + "?");
    return text;
}

// The first clause gets WHERE and later ones AND, judged by whether query.text is empty, so query
// must hold conditions alone and not the SELECT before them. A clause containing OR needs its own
// parentheses.
void AppendClause(SqlFragment& query, const SqlFragment& clause)
{
    if (clause.text.empty())
        return;
    query.text += query.text.empty() ? " WHERE " : " AND ";
    AppendRaw(query, clause);
}

// Text and values are appended together, which keeps the placeholders in the order in which Run
// binds them.
void AppendRaw(SqlFragment& query, const SqlFragment& piece)
{
    query.text += piece.text;
    query.params.insert(query.params.end(), piece.params.begin(), piece.params.end());
}

} // namespace JuceNorvakLib
} // namespace Norvak
