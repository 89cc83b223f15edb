// Error reporting of the engine and the application identity texts.
//
// Every problem the engine detects goes through one process-wide report hook:
//   internalError  level 1, a broken invariant, tagged "source:line";
//   fatalError     level 2, a condition the engine cannot go on with, 4-char tag;
//   warning        level 10, work goes on.
//
// internalError and fatalError abort the process after the report only when the
// abort policy is on (the default in debug builds). In release builds they RETURN,
// so every caller must leave the failing operation itself: refuse the input, keep
// the previous state and return an error. Write checks as
//
//     if (!KELM_CHECK(index < size)) return false;
//
// so they are correct in both builds.
//
// On a thread marked real-time (bas/realtime.h) none of the report functions
// formats a message, calls the hook or ends the process: the report goes into the
// deferred report ring (bas/report_ring.h), its text formatted into a fixed
// buffer, and reaches the hook when a control thread calls drainDeferredReports,
// where the abort policy then applies.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kelm {

enum ReportLevel : int {
    kReportInternalError = 1,
    kReportFatalError = 2,
    kReportWarning = 10,
    kReportTrace = 42,
    kReportTraceDetail = 4242,
};

// The report hook: (level, tag, text). Must be callable from any thread.
using ReportFn = void (*)(int level, const char* tag, const char* text);

// The host's log callback: host level 0 trace, 1 warning, 2 fatal error.
using KalLogCallback = void (*)(int level, const char* tag, const char* text);

// Reports a broken invariant of `file` (an engine-relative source path) at `line`;
// a negative line gives the path alone as the tag. See the note at the top.
void internalError(const char* file, int line);

// An internal error with a text, formatted with the printf rules (cut to 4095
// characters, to the ring's text size on a real-time thread).
void internalErrorDetail(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Reports a fatal condition: the text is formatted with the printf rules and cut
// to 4095 characters. See the note at the top.
void fatalError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports a warning and returns.
void warning(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Control side: hands the reports that real-time threads left in the deferred
// ring to the hook, oldest first, each internal or fatal error followed by the
// abort policy; then, when the ring was full meanwhile, a warning "rrFl" with the
// number of reports it dropped. Returns the number of reports delivered (the drop
// warning included). Returns 0 at once when another thread is draining, and on a
// real-time thread.
std::size_t drainDeferredReports();

// The current hook; initially defaultReport.
ReportFn reportHook();

// Replaces the hook and returns the previous one. The entry point installs the
// host adapter through installHostLogCallback; tests install capturing hooks.
ReportFn setReportHook(ReportFn hook);

// Stores the host's callback (when not null) and routes every later report to it
// through hostReportAdapter. Never undone.
void installHostLogCallback(KalLogCallback callback);

// Forwards a report to the stored host callback (levels 1 and 2 as host level 2,
// 10 as 1, 42 and 4242 as 0, others dropped); without one, to defaultReport.
void hostReportAdapter(int level, const char* tag, const char* text);

// Presents a report without a host: everything goes to standard error.
void defaultReport(int level, const char* tag, const char* text);
void showInternalError(const char* tag, const char* text);
void showFatalError(const char* tag, const char* text);
void showWarning(const char* tag, const char* text);

// The texts that showFatalError and showWarning write, without the newline.
std::string fatalErrorMessage(const char* tag, const char* text);
std::string warningMessage(const char* tag, const char* text);
std::string internalErrorText(const char* tag, const char* text);

// Whether internal and fatal errors end the process after their report. Defaults
// to true in debug builds (NDEBUG not defined) and false in release builds.
bool abortOnError();
void setAbortOnError(bool abort);

// Count of internal and fatal errors reported in this process (any hook).
unsigned errorReportCount();

// Count of warnings presented by the default reporter.
unsigned warningCount();

// Does nothing and returns false; the real-time manager calls it when it adopts
// new data.
bool noOpHook(int);

// ---- Guard words ----------------------------------------------------------------

// Checks a guard word; a mismatch is the fatal error "1322" with the expected and
// the found word (and the check site when `site` is not negative). True when intact.
bool checkGuardWord(std::uint32_t expected, std::uint32_t found, int site = -1);

// A 32-bit guard word placed in long-lived records: set at construction, checked on
// every hand-over, overwritten with `Dead` on destruction so a dangling use is caught.
template <std::uint32_t Value, std::uint32_t Dead = ~Value>
struct GuardWord {
    std::uint32_t word = Value;

    GuardWord() = default;
    GuardWord(const GuardWord&) : word(Value) {}
    GuardWord& operator=(const GuardWord&) { return *this; }
    ~GuardWord() { *const_cast<volatile std::uint32_t*>(&word) = Dead; }

    bool ok() const { return word == Value; }
    bool check(int site = -1) const { return ok() || checkGuardWord(Value, word, site); }
};

// ---- Tags of internal errors -----------------------------------------------------

namespace detail {
// The part of a compiler file path below the engine folder ("bas/mutex.cpp").
constexpr const char* engineRelative(const char* path)
{
    const char* result = path;
    for (const char* p = path; *p; ++p)
        if (p[0] == 'e' && p[1] == 'n' && p[2] == 'g' && p[3] == 'i' && p[4] == 'n' && p[5] == 'e' &&
            p[6] == '/' && (p == path || p[-1] == '/'))
            result = p + 7;
    return result;
}
} // namespace detail

// Reports an internal error at the current source line.
#define KELM_INTERNAL_ERROR() ::kelm::internalError(::kelm::detail::engineRelative(__FILE__), __LINE__)

// Reports an internal error with a printf-formatted text at the current source line.
#define KELM_INTERNAL_ERROR_DETAIL(...) \
    ::kelm::internalErrorDetail(::kelm::detail::engineRelative(__FILE__), __LINE__, __VA_ARGS__)

// Evaluates to the condition; reports an internal error when it is false.
#define KELM_CHECK(cond) ((cond) ? true : (KELM_INTERNAL_ERROR(), false))

// ---- Capturing reports (tests and diagnostics) ----------------------------------

struct CapturedReport {
    int level;
    std::string tag;
    std::string text;
};

// While alive, every report is recorded here instead of being presented, and the
// abort policy is off. Reports still waiting in the deferred ring when it begins
// are delivered first, to the hook they were raised under. Nesting is not supported.
class ScopedReportCapture {
public:
    ScopedReportCapture();
    ~ScopedReportCapture();
    ScopedReportCapture(const ScopedReportCapture&) = delete;
    ScopedReportCapture& operator=(const ScopedReportCapture&) = delete;

    std::vector<CapturedReport> reports() const;
    std::size_t count() const;
    void clear();
    // True when a report of `level` with exactly `tag` was recorded.
    bool has(int level, const std::string& tag) const;

private:
    static void record(int level, const char* tag, const char* text);

    mutable std::mutex mutex_;
    std::vector<CapturedReport> reports_;
    ReportFn previousHook_;
    bool previousAbort_;
};

// ---- Application identity --------------------------------------------------------

void setHostIdentity(const std::string& vendor, const std::string& product, const std::string& suffix);
void setHostVersion(const std::string& version, const std::string& buildSuffix, const std::string& variant);

std::string appBaseName();
std::string appName();
std::string appFullName();
std::string appVersion(bool withSuffix);
std::string appVendor();
std::string appBuildSuffix();
std::string appWebSite();
std::string appContact();

} // namespace kelm
