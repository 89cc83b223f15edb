/*
 * Replaces a file's contents by way of a fresh file in the same folder, so the target's name
 * refers to either the old bytes or the new ones in full. ReplaceFileContents writes, flushes and
 * closes the fresh file, lets the caller's check read it, and renames it last; a failure after its
 * creation ends in its removal. One process-wide predicate, set through the test seam, can cut a
 * write short.
 */
#include "Preset/PresetFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Norvak {
namespace JuceNorvakLib {

namespace {

std::function<bool(const std::string&)>& WriteFault()
{
    static std::function<bool(const std::string&)> fault;
    return fault;
}

bool WriteAll(int fd, std::string_view bytes, std::size_t stopAt)
{
    std::size_t done = 0;
    const std::size_t end = std::min(bytes.size(), stopAt);
    // write() may take fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    while (done < end) {
        const ssize_t n = ::write(fd, bytes.data() + done, end - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (end < bytes.size()) {
        // No system call failed here, so errno is set by hand for the caller's strerror text.
        errno = EIO;
        return false;
    }
    return true;
}

bool Fail(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

} // namespace

bool ReplaceFileContents(const std::string& target, std::string_view bytes,
    const std::function<bool(const std::string&)>& check, std::string* why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec)
            return Fail(why, "cannot create " + parent.string() + ": " + ec.message());
    }

    // A short hidden name beside the target: the target's own name may already use
    // all the bytes a file name can have.
    std::string fresh = (parent.empty() ? std::string(".new-XXXXXX") : (parent / ".new-XXXXXX").string());
    const int fd = ::mkstemp(fresh.data());
    if (fd < 0)
        return Fail(why, std::string("cannot create a file beside it: ") + std::strerror(errno));
    const bool faulty = WriteFault() && WriteFault()(target);
    // mkstemp creates the file readable by its owner alone, hence the fchmod. The fsync comes
    // before the rename so that the new name does not reach the disk ahead of its data.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes, faulty ? bytes.size() / 2 : bytes.size()) &&
        ::fsync(fd) == 0;
    std::string reason = ok ? "" : std::string("write failed: ") + std::strerror(errno);
    // close() stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (ok && check && !check(fresh)) {
        ok = false;
        reason = "the written file does not read back as written";
    }
    if (ok && std::rename(fresh.c_str(), target.c_str()) != 0) {
        ok = false;
        reason = std::string("rename failed: ") + std::strerror(errno);
    }
    if (!ok) {
        std::remove(fresh.c_str());
        // The reason is still empty when close() was the step that failed.
        return Fail(why, reason.empty() ? "write failed" : reason);
    }
    return true;
}

void SetFileWriteFaultForTesting(std::function<bool(const std::string&)> fault)
{
    WriteFault() = std::move(fault);
}

} // namespace JuceNorvakLib
} // namespace Norvak
