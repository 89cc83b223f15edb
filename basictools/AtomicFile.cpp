/*
 * Collects the new contents in memory first, so a failing writer never creates a file, then brings
 * them to the target through a temporary file and a rename.
 */
#include "AtomicFile.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvak {

namespace {

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& target, const std::function<bool(std::ostream&)>& write,
    unsigned mode)
{
    std::ostringstream contents;
    try {
        if (!write(contents) || !contents)
            return false;
    } catch (...) {
        return false;
    }

    std::string temp = target + ".XXXXXX";
    // Replaces the X's with a unique ending. The file lies beside the target because rename cannot
    // cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, contents.str()) && ::fsync(fd) == 0;
    // close comes first in the test so that it runs even after a failed step.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

} // namespace Norvak
