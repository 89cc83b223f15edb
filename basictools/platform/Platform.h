// Operating-system services used by every library of the product, in one place:
// module paths, per-user and system folders, run-time library loading and thread
// naming and priority. Everything above this layer is platform neutral.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Full, symlink-resolved path of the shared object (or executable) that contains
// `address`; empty when it cannot be determined.
std::string ModulePathOf(const void* address);

// Full path of the running executable; empty when unknown.
std::string ExecutablePath();

enum class KnownFolder {
    Home, // the user's home folder
    Documents, // XDG_DOCUMENTS_DIR
    Desktop, // XDG_DESKTOP_DIR
    Downloads, // XDG_DOWNLOAD_DIR
    UserData, // XDG_DATA_HOME (mutable per-user data)
    UserConfig, // XDG_CONFIG_HOME (mutable per-user settings)
    UserCache, // XDG_CACHE_HOME
    SystemData, // first entry of XDG_DATA_DIRS: read-only factory content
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

    // False with LastError() set on failure. `keepMapped`: the library stays in
    // the process after Close (for a program that keeps it to its end).
    bool Open(const std::string& path, bool keepMapped = false);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void* NativeHandle() const { return handle_; } // the dlopen handle, null when closed
    void* Symbol(const char* name); // nullptr with LastError() set when missing
    const std::string& LastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

enum class ThreadPriority { BelowNormal,
    Normal,
    AboveNormal,
    Highest,
    TimeCritical };

// Names the calling thread (the system keeps at most 15 characters).
void SetCurrentThreadName(const char* name);

// Best effort: time-critical and highest use SCHED_FIFO when the process may,
// otherwise the thread stays at normal priority; below-normal raises the thread's
// nice value. Returns true when the requested priority is in effect.
bool SetCurrentThreadPriority(ThreadPriority priority);

// The calling thread's real-time priority (SCHED_FIFO or SCHED_RR), 0 when it runs
// under normal scheduling. Two system calls, no lock: the audio thread may ask.
int CurrentThreadRealtimePriority();

// Best effort for helper threads of the audio thread: SCHED_FIFO at the middle of
// the real-time range, but strictly below `ceiling` (the audio thread's real-time
// priority). With a ceiling at or below the lowest real-time priority, or when the
// system refuses, the thread stays under normal scheduling. Returns the priority in
// effect (0 for normal scheduling).
int SetCurrentThreadRealtimeBelow(int ceiling);

// Number of processors available to this process (at least 1).
unsigned ProcessorCount();

// ---- Threads, locks and events -------------------------------------------------

// A joinable operating-system thread. The handle is a plain value: copies share the
// thread, and whoever joins it must be the only one to do so.
struct ThreadHandle {
    unsigned long native = 0; // pthread_t
    bool valid = false;
};

// Starts `entry(argument)` on a new thread with the default stack size. False when
// the system refuses (the handle stays invalid).
bool StartThread(ThreadHandle& handle, void (*entry)(void*), void* argument);

// Waits for the thread to end and invalidates the handle. Nothing for an invalid one.
void JoinThread(ThreadHandle& handle);

// Kernel identifier of the calling thread.
unsigned CurrentThreadId();

// Recursive lock. Lock() blocks; TryLock() never does.
class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    void Lock();
    bool TryLock();
    void Unlock();

private:
    alignas(8) unsigned char storage_[64];
};

// Auto-reset event: Set() leaves it signalled until one wait consumes the signal;
// several Set() calls before a wait count as one.
class AutoResetEvent {
public:
    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;
    void Set();
    void Wait();
    // False when the time-out expired before a signal came.
    bool WaitFor(unsigned milliseconds);

private:
    struct State;
    State* state_;
};

// The calling thread's processor affinity as a bit mask of processors 0 to 63
// (0 when it cannot be read or includes higher processors). SetCurrentThreadAffinity
// returns false on failure.
unsigned long long CurrentThreadAffinity();
bool SetCurrentThreadAffinity(unsigned long long mask);

// ---- Clocks --------------------------------------------------------------------

// Monotonic high-resolution counter and its fixed frequency (ticks per second).
unsigned long long PerformanceCounter();
unsigned long long PerformanceFrequency();

// Milliseconds of a monotonic clock, wrapping at 2^32 like a system tick count.
unsigned TickCountMs();

// The processor's time-stamp counter (0 where the processor has none).
unsigned long long CycleCounter();

// ---- Processor -----------------------------------------------------------------

struct CpuidResult {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// CPUID of `leaf` (sub-leaf 0); false when the processor lacks the instruction or
// the leaf is beyond the highest one it reports.
bool Cpuid(unsigned leaf, CpuidResult& out);

// True when the operating system saves and restores the AVX register state (XCR0
// holds the SSE and AVX bits). Only ask when CPUID reports OSXSAVE.
bool OsSavesAvxState();
// The same for the AVX-512 state (XCR0 also holds the opmask and ZMM bits).
bool OsSavesAvx512State();

// The SSE control and status register of the calling thread (0 where absent), and
// its replacement. The x87 control word is not used by this product.
unsigned ReadMxcsr();
void WriteMxcsr(unsigned value);

// ---- Memory --------------------------------------------------------------------

// Keeps the pages of [address, address + bytes) in physical memory; best effort,
// false when the system refuses (for example above the process's lock limit).
bool LockMemory(const void* address, std::size_t bytes);
void UnlockMemory(const void* address, std::size_t bytes);

// Takes a lasting reference on the shared object that contains `address` and
// returns its handle; the object stays loaded until the process ends. Null when it
// cannot be found.
void* PinModuleOf(const void* address);

} // namespace plat
