// Operating-system services used by every library of the product, in one place:
// module paths, per-user and system folders, run-time library loading and thread
// naming and priority. Everything above this layer is platform neutral.
#pragma once

#include <string>

namespace plat {

// Full, symlink-resolved path of the shared object (or executable) that contains
// `address`; empty when it cannot be determined.
std::string ModulePathOf(const void* address);

// Full path of the running executable; empty when unknown.
std::string ExecutablePath();

enum class KnownFolder {
    Home,        // the user's home folder
    Documents,   // XDG_DOCUMENTS_DIR
    Desktop,     // XDG_DESKTOP_DIR
    Downloads,   // XDG_DOWNLOAD_DIR
    UserData,    // XDG_DATA_HOME (mutable per-user data)
    UserConfig,  // XDG_CONFIG_HOME (mutable per-user settings)
    UserCache,   // XDG_CACHE_HOME
    SystemData,  // first entry of XDG_DATA_DIRS: read-only factory content
};

// The folder without a trailing separator; empty when it cannot be determined.
// Relative values in the XDG variables are ignored, as the XDG rules ask.
std::string GetKnownFolder(KnownFolder kind);

// Creates `path` and its missing parents; new folders get `mode`. True when the
// folder exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0700);

// Stored paths may come from Windows: both separators are read as '/'.
std::string ToNativeSeparators(std::string path);

// A run-time loaded shared library. Closing happens in the destructor.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    bool Open(const std::string& path);   // false with LastError() set on failure
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void* Symbol(const char* name);        // nullptr with LastError() set when missing
    const std::string& LastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// Names the calling thread (the system keeps at most 15 characters).
void SetCurrentThreadName(const char* name);

// Best effort: time-critical and highest use SCHED_FIFO when the process may,
// otherwise the thread stays at normal priority. Returns true when the requested
// priority is in effect.
bool SetCurrentThreadPriority(ThreadPriority priority);

// Number of processors available to this process (at least 1).
unsigned ProcessorCount();

} // namespace plat
