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
#include <filesystem>
#include <string>
#include <vector>

#include "bas/error.h"

namespace kelm::fuzzing {

using Bytes = std::vector<uint8_t>;

// Warnings reported since the last resetWarnings(), and the tag of the last one.
inline int g_warnings = 0;
inline std::string g_lastWarningTag;

inline void resetWarnings()
{
    g_warnings = 0;
    g_lastWarningTag.clear();
}

inline void reportFinding(int level, const char* tag, const char* text)
{
    if (level == kReportWarning) {
        ++g_warnings;
        g_lastWarningTag = tag ? tag : "";
    }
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

// A scratch folder of the process (made once, under TMPDIR), which the per-user
// data and configuration folders point into, so that no target reads or
// writes the user's own.
inline const std::string& scratchFolder()
{
    // Kept past the static destructors: the folder is removed at exit.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvak-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (pattern + "/common").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

// Writes `size` bytes to `path` (whole file); false when it cannot.
inline bool writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The whole file at `path`, empty when it cannot be read.
inline Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) out.insert(out.end(), block, block + n);
    std::fclose(f);
    return out;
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
