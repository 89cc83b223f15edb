/*
 * Takes internal errors, fatal errors and warnings from the engine and passes them to one
 * replaceable hook. On an ordinary thread a report is formatted, handed to the hook by deliver
 * and, if it is an error, followed by endIfPolicy, which may write a crash report and abort. A
 * real-time thread only pushes the report into the deferred ring, and drainDeferredReports
 * delivers it later from an ordinary thread. With the abort policy off the error functions return,
 * so callers need a failure path after them. The application identity kept here supplies the names
 * and versions in messages and crash file names.
 */
#include "bas/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "bas/crashdump.h"
#include "bas/realtime.h"
#include "bas/report_ring.h"

namespace kelm {

namespace {

constexpr std::size_t kTextBuffer = 4096;

#ifdef NDEBUG
constexpr bool kAbortByDefault = false;
#else
constexpr bool kAbortByDefault = true;
#endif

// These atomics are constant-initialised, so a report raised while other static objects are being
// built already finds a hook.
std::atomic<ReportFn> g_hook{&defaultReport};
std::atomic<KalLogCallback> g_hostCallback{nullptr};
std::atomic<bool> g_abort{kAbortByDefault};
std::atomic<unsigned> g_errorCount{0};
std::atomic<unsigned> g_warningCount{0};

// The last error this thread reported: what a crash report names when the
// process ends on it.
thread_local char t_lastError[512];

void deliver(int level, const char* tag, const char* text)
{
    // Errors are counted here, whichever hook is installed. The text is stored before the hook
    // runs, so it is ready when endIfPolicy follows on this thread; anything beyond 511 characters
    // is cut.
    if (level == kReportInternalError || level == kReportFatalError) {
        g_errorCount.fetch_add(1, std::memory_order_relaxed);
        std::snprintf(t_lastError, sizeof t_lastError, "%s %s", tag ? tag : "", text ? text : "");
    }
    // The hook gets empty strings in place of null, which lets hooks use both texts without a
    // test.
    ReportFn hook = g_hook.load(std::memory_order_acquire);
    if (hook)
        hook(level, tag ? tag : "", text ? text : "");
}

// Ends the process when the policy says so (debug builds), after writing a
// crash report with the error and the call stack. The report's own fatal error
// then ends the process at once, as does any error while the report is written.
void endIfPolicy()
{
    if (!g_abort.load(std::memory_order_relaxed))
        return;
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true))
        crashWithDump(t_lastError);
    std::abort();
}

// Texts longer than the buffer are cut.
void formatAndDeliver(int level, const char* tag, const char* format, va_list args)
{
    // Pushes out pending normal output first, so that it appears ahead of the message on standard
    // error.
    std::fflush(stdout);
    char buffer[kTextBuffer];
    buffer[0] = '\0';
    // A negative result means a formatting failure; the report still goes out, with an empty text.
    if (format && std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
        buffer[0] = '\0';
    deliver(level, tag, buffer);
}

// Application identity; written at library initialisation, read anywhere.
struct AppInfo {
    std::mutex mutex;
    std::string product;
    std::string vendor;
    std::string suffix;
    std::string version = "1.0.0";
    std::string buildSuffix;
    std::string variant;
    std::string webSite;
    std::string contact;
};

AppInfo& appInfo()
{
    static AppInfo* info = new AppInfo; // kept until process exit: reports may come late
    return *info;
}

template <typename F>
std::string readInfo(F field)
{
    // The field function returns its string by value while the lock is held, so the caller gets a
    // copy that a later change of identity can't touch. Two separate reads may still fall on
    // either side of an update.
    AppInfo& info = appInfo();
    std::lock_guard<std::mutex> hold(info.mutex);
    return field(info);
}

// The capture that record() writes to. A hook is a plain function with no context argument, so it
// has to find its object here.
ScopedReportCapture* g_capture = nullptr;

// Held by the thread that drains the deferred ring.
std::mutex g_drainMutex;

// The tag of an internal error: "file:line", or the file alone for a negative line.
void internalErrorTag(char (&tag)[512], const char* file, int line)
{
    if (line >= 0)
        std::snprintf(tag, sizeof tag, "%s:%d", file ? file : "", line);
    else
        std::snprintf(tag, sizeof tag, "%s", file ? file : "");
}

} // namespace

void internalError(const char* file, int line)
{
    // A real-time thread leaves before any formatting, hook call or abort; the abort policy is
    // applied when the entry is drained.
    if (isRealTimeThread()) {
        deferredReportRing().pushInternalError(file, line);
        return;
    }
    char tag[512];
    internalErrorTag(tag, file, line);
    deliver(kReportInternalError, tag, "");
    endIfPolicy();
}

void internalErrorDetail(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (isRealTimeThread()) {
        deferredReportRing().pushInternalError(file, line, format, args);
    } else {
        char tag[512];
        internalErrorTag(tag, file, line);
        formatAndDeliver(kReportInternalError, tag, format, args);
    }
    va_end(args);
    // Runs after va_end because it may not return.
    if (!isRealTimeThread()) endIfPolicy();
}

void fatalError(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Same split as for internal errors: the ring on a real-time thread, direct delivery
    // elsewhere.
    if (isRealTimeThread())
        deferredReportRing().push(kReportFatalError, tag, format, args);
    else
        formatAndDeliver(kReportFatalError, tag, format, args);
    va_end(args);
    if (!isRealTimeThread()) endIfPolicy();
}

void warning(const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Warnings take the same two routes but are not followed by endIfPolicy, so they do not end
    // the process.
    if (isRealTimeThread())
        deferredReportRing().push(kReportWarning, tag, format, args);
    else
        formatAndDeliver(kReportWarning, tag, format, args);
    va_end(args);
}

std::size_t drainDeferredReports()
{
    if (isRealTimeThread()) return 0;
    // One thread drains at a time. A second caller returns 0 at once instead of waiting, so 0 does
    // not prove that the ring is empty.
    std::unique_lock<std::mutex> hold(g_drainMutex, std::try_to_lock);
    if (!hold.owns_lock()) return 0;
    ReportRing& ring = deferredReportRing();
    std::size_t delivered = 0;
    ReportRing::Entry entry;
    while (ring.pop(entry)) {
        // A file name marks an entry pushed as an internal error; its "file:line" tag is put
        // together here, not on the real-time thread.
        if (entry.file) {
            char tag[512];
            internalErrorTag(tag, entry.file, entry.line);
            deliver(entry.level, tag, entry.text);
        } else {
            deliver(entry.level, entry.tag, entry.text);
        }
        ++delivered;
        // Applies the policy that the real-time thread skipped. With aborting on, the process ends
        // at the first deferred error, and entries behind it are not delivered.
        if (entry.level == kReportInternalError || entry.level == kReportFatalError) endIfPolicy();
    }
    // Lost reports are summed up in one warning, which counts as one more delivered report: three
    // entries and five dropped ones return 4.
    if (const std::uint64_t dropped = ring.takeDropped()) {
        char text[128];
        std::snprintf(text, sizeof text, "%llu reports of real-time threads dropped: the deferred ring was full",
            static_cast<unsigned long long>(dropped));
        deliver(kReportWarning, "rrFl", text);
        ++delivered;
    }
    return delivered;
}

ReportFn reportHook()
{
    return g_hook.load(std::memory_order_acquire);
}

ReportFn setReportHook(ReportFn hook)
{
    // Null selects the default hook, so g_hook is not left empty. The previous hook is returned so
    // that the caller can put it back.
    return g_hook.exchange(hook ? hook : &defaultReport, std::memory_order_acq_rel);
}

void installHostLogCallback(KalLogCallback callback)
{
    // Null is ignored and leaves the present hook in place.
    if (!callback)
        return;
    // The callback is stored before the adapter becomes the hook, so a thread that sees the
    // adapter through this store also sees the callback.
    g_hostCallback.store(callback, std::memory_order_release);
    g_hook.store(&hostReportAdapter, std::memory_order_release);
}

void hostReportAdapter(int level, const char* tag, const char* text)
{
    KalLogCallback host = g_hostCallback.load(std::memory_order_acquire);
    // Possible when the adapter was set through setReportHook with no callback installed; the
    // report then goes to standard error.
    if (!host) {
        defaultReport(level, tag, text);
        return;
    }
    // The host knows three severities: 2 for both kinds of error, 1 for warnings and 0 for traces.
    // Other levels are dropped.
    switch (level) {
    case kReportInternalError:
    case kReportFatalError: host(2, tag, text); break;
    case kReportWarning: host(1, tag, text); break;
    case kReportTrace:
    case kReportTraceDetail: host(0, tag, text); break;
    default: break;
    }
}

void defaultReport(int level, const char* tag, const char* text)
{
    switch (level) {
    case kReportInternalError: showInternalError(tag, text); break;
    case kReportFatalError: showFatalError(tag, text); break;
    case kReportWarning: showWarning(tag, text); break;
    // Trace levels end here: the default output shows errors and warnings only.
    default: break;
    }
}

std::string internalErrorText(const char* tag, const char* text)
{
    // Tag "a.cpp:12" with no text and no contact gives "Internal Error [a.cpp:12]." and, on the
    // next line, "Please report this bug".
    std::string message = "Internal Error";
    if (tag && *tag)
        message += std::string(" [") + tag + "]";
    if (text && *text)
        message += std::string(" ; ") + text;
    message += ".\nPlease report this bug";
    const std::string contact = appContact();
    if (!contact.empty())
        message += " to " + contact;
    return message;
}

void showInternalError(const char* tag, const char* text)
{
    // The tag is already inside the text, so an empty one is passed to keep it from appearing
    // twice.
    showFatalError("", internalErrorText(tag, text).c_str());
}

std::string fatalErrorMessage(const char* tag, const char* text)
{
    const std::string full = appFullName();
    // Full name "P", version "1.0.0", build suffix "b7" and tag "mdmp" give "P 1.0.0/b7 fatal
    // error [mdmp]: " and the text. Without a product the title is just "Fatal error" and the tag.
    std::string title = full.empty() ? "Fatal error" : full + " " + appVersion(true) + " fatal error";
    if (tag && *tag)
        title += std::string(" [") + tag + "]";
    return title + ": " + (text ? text : "");
}

std::string warningMessage(const char* tag, const char* text)
{
    const std::string full = appFullName();
    // Built like the fatal title, but with the version alone, without the build suffix.
    std::string title = full.empty() ? "Warning" : full + " " + appVersion(false) + " warning";
    if (tag && *tag)
        title += std::string(" [") + tag + "]";
    return title + ": " + (text ? text : "");
}

// There is no dialog on this platform: the message goes to standard error, and
// whether the process ends is decided by the caller's abort policy.
void showFatalError(const char* tag, const char* text)
{
    const std::string message = fatalErrorMessage(tag, text) + "\n";
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
}

void showWarning(const char* tag, const char* text)
{
    // Counted where the warning is shown, so warnings taken by a host callback or a capture do not
    // raise this number; errors are counted in deliver.
    g_warningCount.fetch_add(1, std::memory_order_relaxed);
    const std::string message = warningMessage(tag, text) + "\n";
    std::fputs(message.c_str(), stderr);
}

bool abortOnError()
{
    return g_abort.load(std::memory_order_relaxed);
}

void setAbortOnError(bool abort)
{
    g_abort.store(abort, std::memory_order_relaxed);
}

unsigned errorReportCount()
{
    return g_errorCount.load(std::memory_order_relaxed);
}

unsigned warningCount()
{
    return g_warningCount.load(std::memory_order_relaxed);
}

bool noOpHook(int)
{
    return false;
}

bool checkGuardWord(std::uint32_t expected, std::uint32_t found, int site)
{
    if (expected == found)
        return true;
    // A negative site means that the caller has no place number to give, so the text leaves it
    // out.
    if (site >= 0)
        fatalError("1322", "corrupted %08x:%08x:%d!!\n", expected, found, site);
    else
        fatalError("1322", "corrupted %08x:%08x!!\n", expected, found);
    return false;
}

ScopedReportCapture::ScopedReportCapture()
    : previousAbort_(abortOnError())
{
    g_capture = this;
    // Must come before the drain: a deferred error delivered there would otherwise end the process
    // under the old policy.
    setAbortOnError(false);
    // Reports real-time threads left before the capture began are not its own:
    // they go to the hook that was in place when they were raised.
    drainDeferredReports();
    previousHook_ = setReportHook(&ScopedReportCapture::record);
}

ScopedReportCapture::~ScopedReportCapture()
{
    // Undoes the constructor: the hook goes back first, so new reports stop coming to record()
    // before g_capture is cleared.
    setReportHook(previousHook_);
    setAbortOnError(previousAbort_);
    g_capture = nullptr;
}

void ScopedReportCapture::record(int level, const char* tag, const char* text)
{
    ScopedReportCapture* capture = g_capture;
    if (!capture)
        return;
    // Several threads may report during one capture, so the list is touched only under its mutex.
    std::lock_guard<std::mutex> hold(capture->mutex_);
    capture->reports_.push_back({level, tag, text});
}

std::vector<CapturedReport> ScopedReportCapture::reports() const
{
    // Returns a copy, which stays valid while further reports arrive.
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
}

std::size_t ScopedReportCapture::count() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_.size();
}

void ScopedReportCapture::clear()
{
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.clear();
}

bool ScopedReportCapture::has(int level, const std::string& tag) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (const CapturedReport& r : reports_)
        if (r.level == level && r.tag == tag)
            return true;
    return false;
}

void setHostIdentity(const std::string& vendor, const std::string& product, const std::string& suffix)
{
    // All three parts change under one lock, so a name read by appFullName does not mix old and
    // new parts from this call.
    AppInfo& info = appInfo();
    std::lock_guard<std::mutex> hold(info.mutex);
    info.vendor = vendor;
    info.product = product;
    info.suffix = suffix;
}

void setHostVersion(const std::string& version, const std::string& buildSuffix, const std::string& variant)
{
    AppInfo& info = appInfo();
    std::lock_guard<std::mutex> hold(info.mutex);
    info.version = version;
    info.buildSuffix = buildSuffix;
    info.variant = variant;
}

std::string appBaseName()
{
    return readInfo([](AppInfo& i) { return i.product; });
}

std::string appName()
{
    // A suffix without a product gives the empty string, not the suffix alone; crashDumpFolder
    // relies on this to choose its fallback name.
    return readInfo([](AppInfo& i) { return i.product.empty() ? std::string() : i.product + i.suffix; });
}

std::string appFullName()
{
    return readInfo([](AppInfo& i) {
        return i.product.empty() ? std::string() : i.product + i.suffix + i.variant;
    });
}

std::string appVersion(bool withSuffix)
{
    return readInfo([withSuffix](AppInfo& i) {
        // Version "1.0.0" and build suffix "b7" give "1.0.0/b7"; if either is empty, the version
        // stands alone without a slash.
        if (withSuffix && !i.version.empty() && !i.buildSuffix.empty())
            return i.version + "/" + i.buildSuffix;
        return i.version;
    });
}

std::string appVendor()
{
    return readInfo([](AppInfo& i) { return i.vendor; });
}

std::string appBuildSuffix()
{
    return readInfo([](AppInfo& i) { return i.buildSuffix; });
}

std::string appWebSite()
{
    return readInfo([](AppInfo& i) { return i.webSite; });
}

std::string appContact()
{
    return readInfo([](AppInfo& i) { return i.contact; });
}

} // namespace kelm
