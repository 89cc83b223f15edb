// What every fuzz target shares: an engine report hook that turns an internal
// or fatal error into a finding (the process aborts, so libFuzzer keeps the
// input), a check for properties that must hold (a written record reads back),
// and a path under which a reader that insists on files sees the input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bas/error.h"

namespace kelm::fuzzing {

using Bytes = std::vector<uint8_t>;

inline void reportFinding(int level, const char* tag, const char* text)
{
    if (level == kReportInternalError || level == kReportFatalError) {
        std::fprintf(stderr, "finding: %s report [%s] %s\n", level == kReportInternalError ? "internal" : "fatal",
            tag ? tag : "", text ? text : "");
        std::abort();
    }
}

// Call once, from LLVMFuzzerInitialize or a static initialiser.
inline void installFindingHook()
{
    setAbortOnError(false);
    setReportHook(&reportFinding);
}

inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "finding: %s\n", what);
        std::abort();
    }
}

// A memory file holding the input, as a path ("/proc/self/fd/N") that stays
// valid until the next call.
inline std::string inputAsFile(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz-input", 0);
    require(fd >= 0, "memfd_create failed");
    require(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "memory file reset failed");
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        require(n > 0, "memory file write failed");
        done += size_t(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace kelm::fuzzing
