// Reads each description file once per process. Several plug-in instances of one
// host start by reading the same description XML into process-wide tables: the
// first caller for a path reads it, a caller that arrives during that reading waits
// for it to end, and later callers return at once. A failed reading is never
// retried, and every later caller for that path is told it failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Norvak {

// Results of one reading of a description file by its content loader.
enum ContentReadResult : int32_t {
    kContentRead = 0, // read, and the mandatory internal parameters are present
    kContentFailed = 3, // no path, a parse error or a missing mandatory parameter
};

class MultiThreadLoader {
public:
    enum class eState : int32_t { kReading = 1,
        kInitialized = 2 };

    // Results of ReadContentOnce besides the content loader's own.
    static constexpr int32_t kAlreadyRead = 1; // read earlier with success
    static constexpr int32_t kWaitedForReader = 2; // another caller read it successfully meanwhile
    static constexpr int32_t kReadFailed = 3; // this or an earlier reading failed

    // Reads the file at `path` (given to `read`, which returns a ContentReadResult and
    // may throw). Returns the reader's result for the caller that read, otherwise one
    // of the codes above. Never throws for a failed reading. Readings of all paths are
    // serialised, as they fill shared tables.
    using ReadFunction = std::function<int32_t(const std::string& path)>;
    static int32_t ReadContentOnce(const ReadFunction& read, const std::string& path);

    // Forgets every finished reading, so that the next caller for a path reads it
    // again: for a module that frees the tables it filled before it unloads. Answers
    // false, and forgets nothing, while a reading is under way.
    static bool Forget();
};

} // namespace Norvak
