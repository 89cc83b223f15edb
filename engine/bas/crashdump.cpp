/*
 * Writes a crash report as plain text (message, program name and version, process and thread, call
 * stack) and then reports a fatal error that names the file. The code and the error module call
 * each other: with the abort policy on, an error leads to crashWithDump, and writeMinidump in turn
 * calls fatalError. The counter dumpCalls keeps such a nested call from writing a second file.
 */
#include "bas/crashdump.h"

#include "bas/error.h"
#include "bas/fstools.h"
#include "platform/Platform.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kelm {

namespace {

// Calls of writeMinidump in progress over all threads; each return path gives its own count back,
// so a later report can be written.
std::atomic<int> dumpCalls{0};

void writeText(int fd, const std::string& text)
{
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written; an error or a zero result drops the rest.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

void installInvalidParameterHandler() {}

std::string crashDumpFolder()
{
    const std::string data = specialFolder(kUserDataFolder);
    if (data.empty())
        return {};
    // appName is empty until a product is set, hence the fixed folder name as a fallback.
    const std::string product = appName();
    return data + "/" + (product.empty() ? std::string("Kaldera") : product);
}

std::string crashDumpFileName(const std::string& fullName, const std::string& version,
    const std::string& buildSuffix, const std::tm& t, long processId, long threadId)
{
    char name[1024];
    // tm counts years from 1900 and months from 0, so tm_mon 0 prints as 01.
    std::snprintf(name, sizeof name, "%s-v%s-%s-%04d%02d%02dT%02d%02d%02d-%ld-%ld.dmp", fullName.c_str(),
        version.c_str(), buildSuffix.c_str(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
        t.tm_min, t.tm_sec, processId, threadId);
    return name;
}

int writeMinidump(const char* message)
{
    if (!message)
        message = "";
    // The first call sees 0 and goes on; a nested or concurrent one sees 1 or more and only
    // reports.
    if (dumpCalls.fetch_add(1) != 0) {
        fatalError("mdmp", "%s. Minidump recursion.. too bad", message);
        dumpCalls.fetch_sub(1);
        return 0;
    }

    const std::string folder = crashDumpFolder();
    std::string path;
    int fd = -1;
    // A missing folder leaves fd at -1 and so shares the failure branch of a refused open.
    if (!folder.empty() && plat::MakeDirectories(folder)) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        path = folder + "/" + crashDumpFileName(appFullName(), appVersion(false), appBuildSuffix(), local, long(::getpid()), long(::gettid()));
        fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        fatalError("mdmp", "%s. Minidump FAILED: Could not create minidump file", message);
        dumpCalls.fetch_sub(1);
        return 0;
    }

    writeText(fd, std::string(message) + "\n" + appFullName() + " " + appVersion(true) + "\nprocess " + std::to_string(::getpid()) + " thread " + std::to_string(::gettid()) + "\n\n");
    void* frames[128];
    // Keeps at most 128 frames; the symbol names then go straight to the descriptor, with no
    // string array to allocate and free.
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);

    std::fprintf(stderr, "Minidump created.\n%s\n", path.c_str());
    // Comes last, once the file is closed, because with the abort policy on this call may not
    // return.
    fatalError("mdmp", "%s.\nA minidump file has been saved in %s.", message, path.c_str());
    dumpCalls.fetch_sub(1);
    return 1;
}

void crashWithDump(const char* message)
{
    writeMinidump(message);
}

} // namespace kelm
