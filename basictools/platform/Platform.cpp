/*
 * Implements the platform layer on Linux with thin wrappers over libc, pthreads and system calls,
 * reporting ordinary failures as an empty string, false, 0 or null. Folder queries pass through
 * small file-local helpers that ask the environment first, then configuration files or the
 * password database, and last use a fixed fallback. Library, mutex and event objects own their
 * system resource and release it in their destructors. The rest are free functions, mostly acting
 * on the calling thread or on the address given. Their one piece of shared state is the key for
 * cached thread ids, set up by static initialisers when the library loads.
 */
#include "Platform.h"
#include "Pages.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace plat {

namespace {

// Resolves symlinks and relative parts. A path that cannot be resolved comes back unchanged, so
// the result may still be relative; ModulePathOf tests for that.
std::string Canonical(const char* path)
{
    if (!path || !*path)
        return {};
    // With a null buffer realpath allocates the result by malloc, so it must go back through free
    // once copied.
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Stops at one character so that the root survives: "/home/a//" becomes "/home/a", but "//"
// becomes "/".
std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Treats a relative or empty value like an unset one, so callers need only test for an empty
// result.
std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return StripTrailingSlashes(value);
}

// HOME takes precedence over the password database, so a user or launcher can redirect it. The
// database serves processes started without a usable HOME.
std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return StripTrailingSlashes(pw->pw_dir);
    return {};
}

// Reads one entry of the user's user-dirs.dirs file (XDG_DESKTOP_DIR="$HOME/Desktop").
std::string UserDirsEntry(const std::string& key)
{
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    const std::string home = HomeFolder();
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (config.empty())
        return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    // The '=' belongs to the prefix so that a longer key starting with the same letters does not
    // match.
    const std::string prefix = key + "=";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is expanded: with home "/home/a", "$HOME/Desktop" becomes
        // "/home/a/Desktop".
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        // A value that is still not absolute is passed over and the search goes on, so the first
        // usable line wins.
        if (!value.empty() && value[0] == '/')
            return StripTrailingSlashes(value);
    }
    return {};
}

// Tries the environment, then the user-dirs file, then `fallback` below the home folder. The
// folder is not checked for existence.
std::string UserDir(const char* key, const char* fallback)
{
    std::string value = AbsoluteEnv(key);
    if (value.empty())
        value = UserDirsEntry(key);
    if (value.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty())
            value = home + "/" + fallback;
    }
    return value;
}

// Like UserDir, but without consulting the user-dirs file.
std::string XdgHome(const char* variable, const char* fallback)
{
    std::string value = AbsoluteEnv(variable);
    if (value.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty())
            value = home + "/" + fallback;
    }
    return value;
}

// Walks the colon-separated list and takes the first absolute entry. For "rel::/opt/share/" it
// skips "rel" and the empty entry and returns "/opt/share".
std::string FirstSystemDataFolder()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (dirs && *dirs) ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        // The last entry has no colon after it; ending it at the list's size moves start past the
        // size below, which ends the loop.
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/')
            return StripTrailingSlashes(entry);
        start = end + 1;
    }
    return "/usr/share";
}

} // namespace

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return ExecutablePath();
    // The main program reports its name as given on the command line.
    std::string path = Canonical(info.dli_fname);
    // A name that realpath could not resolve, for example a bare command found through PATH, is
    // still relative here, so the kernel's own link to the executable is used instead.
    if (!path.empty() && path[0] != '/')
        return ExecutablePath();
    return path;
}

std::string ExecutablePath()
{
    return Canonical("/proc/self/exe");
}

std::string GetKnownFolder(KnownFolder kind)
{
    switch (kind) {
    case KnownFolder::Home: return HomeFolder();
    case KnownFolder::Documents: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Desktop: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::Downloads: return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
    case KnownFolder::UserData: return XdgHome("XDG_DATA_HOME", ".local/share");
    case KnownFolder::UserConfig: return XdgHome("XDG_CONFIG_HOME", ".config");
    case KnownFolder::UserCache: return XdgHome("XDG_CACHE_HOME", ".cache");
    case KnownFolder::SystemData: return FirstSystemDataFolder();
    }
    // Reached only for a value outside the enumerators.
    return {};
}

// Creates one prefix after another, parents first: "/a/b" makes "/a", then "/a/b". The search
// starts at pos + 1, which steps over a leading slash. The process's umask still applies to
// `mode`.
bool MakeDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    std::string current;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        current = path.substr(0, pos);
        if (current.empty())
            continue;
        // An existing entry is no failure, since most parents are usually there already.
        if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported for a plain file of that name, so only this test proves that the
    // path is a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ToNativeSeparators(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

DynamicLibrary::~DynamicLibrary()
{
    Close();
}

// Emptying the source's handle leaves one owner; otherwise both destructors would close the same
// library.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    // Without this test a self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

// Closes the library held so far before trying the new one, so after a failure the object is
// closed, not back on the old library.
bool DynamicLibrary::Open(const std::string& path, bool keepMapped)
{
    Close();
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call, perhaps on the
    // audio thread. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
    // later.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "unknown error loading " + path;
        return false;
    }
    error_.clear();
    return true;
}

// Harmless when repeated. Pointers obtained from Symbol must not be used afterwards unless
// something keeps the library mapped.
void DynamicLibrary::Close()
{
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name)
{
    if (!handle_) {
        error_ = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    // A symbol whose value really is null also counts as missing. dlerror then has no text, hence
    // the message made here.
    if (!symbol) {
        const char* text = ::dlerror();
        error_ = text ? text : std::string("symbol not found: ") + name;
    }
    return symbol;
}

void SetCurrentThreadName(const char* name)
{
    // Linux allows 16 bytes with the terminator and refuses longer names outright, so the name is
    // cut first: "AudioWorkerThread01" becomes "AudioWorkerThre". A null name gives an empty one.
    char shortName[16] = {};
    for (size_t i = 0; name && name[i] && i < sizeof(shortName) - 1; ++i)
        shortName[i] = name[i];
    ::pthread_setname_np(::pthread_self(), shortName);
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    sched_param param{};
    if (priority == ThreadPriority::TimeCritical || priority == ThreadPriority::Highest) {
        const int top = ::sched_get_priority_max(SCHED_FIFO);
        const int bottom = ::sched_get_priority_min(SCHED_FIFO);
        // With Linux's usual range of 1 to 99, time-critical gets 98 and highest gets (99 + 1) / 2
        // = 50.
        param.sched_priority = priority == ThreadPriority::TimeCritical ? top - 1 : (top + bottom) / 2;
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0)
            return true;
    }
    // Also reached when SCHED_FIFO was refused. SCHED_OTHER accepts only priority 0, and the
    // switch takes a thread that was real-time before back to normal scheduling.
    param.sched_priority = 0;
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
    // On Linux the nice value belongs to the thread, so passing the kernel thread id changes this
    // thread alone.
    if (priority == ThreadPriority::BelowNormal)
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), 5) == 0;
    // AboveNormal has no setting of its own and reports false, as does a refused real-time
    // request.
    return priority == ThreadPriority::Normal;
}

int CurrentThreadRealtimePriority()
{
    // For these calls 0 means the calling thread. A failure returns -1, which matches neither
    // policy and so yields 0.
    const int policy = ::sched_getscheduler(0);
    if (policy != SCHED_FIFO && policy != SCHED_RR) return 0;
    sched_param param{};
    if (::sched_getparam(0, &param) != 0) return 0;
    return param.sched_priority;
}

int SetCurrentThreadRealtimeBelow(int ceiling)
{
    const int top = ::sched_get_priority_max(SCHED_FIFO);
    const int bottom = ::sched_get_priority_min(SCHED_FIFO);
    // For a range of 1 to 99, a ceiling of 98 gives 50 and one of 20 gives 19. A ceiling of 1
    // gives 0, which is below the range, so nothing is changed.
    const int wanted = std::min((top + bottom) / 2, ceiling - 1);
    if (top < 0 || bottom < 0 || wanted < bottom) return 0;
    sched_param param{};
    param.sched_priority = wanted;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0) return 0;
    return wanted;
}

unsigned ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors the calling thread may run on, which can be fewer than the machine
    // has. The call fails if the kernel's mask is larger than cpu_set_t; the hardware count then
    // stands in.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

// ---- Threads, locks and events -------------------------------------------------

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t must fit the handle");

bool StartThread(ThreadHandle& handle, void (*entry)(void*), void* argument)
{
    struct Start {
        void (*entry)(void*);
        void* argument;
    };
    // pthread_create passes a single pointer, and this function may return before the new thread
    // reads it, so the pair lives on the heap.
    auto* start = new (std::nothrow) Start{entry, argument};
    if (!start)
        return false;
    pthread_t thread{};
    const int rc = ::pthread_create(
        &thread, nullptr, [](void* raw) -> void* {
            // Copied and freed before the entry runs, so the block is not held for the thread's
            // lifetime or lost if the entry never returns.
            Start s = *static_cast<Start*>(raw);
            delete static_cast<Start*>(raw);
            s.entry(s.argument);
            return nullptr;
        },
        start);
    if (rc != 0) {
        // No thread came into being to free the block.
        delete start;
        handle = {};
        return false;
    }
    handle.native = static_cast<unsigned long>(thread);
    handle.valid = true;
    return true;
}

void JoinThread(ThreadHandle& handle)
{
    if (!handle.valid)
        return;
    ::pthread_join(static_cast<pthread_t>(handle.native), nullptr);
    // Makes a second call on this handle do nothing. Copies of the handle still say valid and must
    // not be joined.
    handle = {};
}

namespace {
// Each thread's id, asked of the kernel once, is kept as a thread-specific value
// (id + 1; null: not asked yet) rather than a thread_local: a library loaded at
// run time would allocate its thread-local block on a thread's first access,
// perhaps the audio thread's. The key is made when the library loads, and the one
// thread of a forked child forgets the parent thread's id.
pthread_key_t makeThreadIdKey(bool& made)
{
    pthread_key_t key{};
    made = ::pthread_key_create(&key, nullptr) == 0;
    return key;
}
// False until the key's initialiser has run, so a call from an earlier static initialiser goes
// straight to the kernel.
bool threadIdKeyMade = false;
const pthread_key_t threadIdKey = makeThreadIdKey(threadIdKeyMade);
void forgetThreadIdInChild()
{
    if (threadIdKeyMade)
        ::pthread_setspecific(threadIdKey, nullptr);
}
// The variable exists only to have the handler registered during static initialisation.
[[maybe_unused]] const int forkHandler = ::pthread_atfork(nullptr, nullptr, forgetThreadIdInChild);
} // namespace

// The first call on a thread asks the kernel and stores the answer; later calls read it back. If
// storing fails, the next call simply asks again.
unsigned CurrentThreadId()
{
    if (!threadIdKeyMade)
        return static_cast<unsigned>(::syscall(SYS_gettid));
    if (void* known = ::pthread_getspecific(threadIdKey))
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(known) - 1);
    const auto id = static_cast<unsigned>(::syscall(SYS_gettid));
    ::pthread_setspecific(threadIdKey, reinterpret_cast<void*>(static_cast<uintptr_t>(id) + 1));
    return id;
}

// The header reserves raw bytes to stay free of pthread.h; this stops the build where the real
// mutex would not fit.
static_assert(sizeof(pthread_mutex_t) <= 64, "RecursiveMutex storage too small");

// The recursive type has to be set before the mutex is initialised. Each successful Lock or
// TryLock needs its own Unlock.
RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), &attr);
    ::pthread_mutexattr_destroy(&attr);
}

RecursiveMutex::~RecursiveMutex()
{
    ::pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}

void RecursiveMutex::Lock()
{
    ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

// Also succeeds, and counts one level more, when the calling thread already holds the lock.
bool RecursiveMutex::TryLock()
{
    return ::pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage_)) == 0;
}

void RecursiveMutex::Unlock()
{
    ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

struct AutoResetEvent::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex; the condition variable only announces that it changed.
    bool signalled = false;
};

AutoResetEvent::AutoResetEvent() : state_(new State) {}

AutoResetEvent::~AutoResetEvent()
{
    delete state_;
}

void AutoResetEvent::Set()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing it between testing the flag
        // and going to sleep.
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->signalled = true;
    }
    state_->changed.notify_one();
}

void AutoResetEvent::Wait()
{
    std::unique_lock<std::mutex> hold(state_->mutex);
    // The predicate lets an earlier Set through at once and sends spurious wake-ups back to sleep.
    // The lock is still held when the flag is cleared, so one signal releases one waiter.
    state_->changed.wait(hold, [this] { return state_->signalled; });
    state_->signalled = false;
}

// A time-out of 0 polls: a pending signal is consumed, otherwise the result is false.
bool AutoResetEvent::WaitFor(unsigned milliseconds)
{
    std::unique_lock<std::mutex> hold(state_->mutex);
    // condition_variable measures the time-out on the steady clock.
    if (!state_->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
            [this] { return state_->signalled; }))
        return false;
    state_->signalled = false;
    return true;
}

unsigned long long CurrentThreadAffinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::pthread_getaffinity_np(::pthread_self(), sizeof(set), &set) != 0)
        return 0;
    unsigned long long mask = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            if (cpu >= 64)
                return 0; // not expressible: callers then leave the affinity alone
            // Processors 0 and 2 give the mask 5.
            mask |= 1ULL << cpu;
        }
    return mask;
}

bool SetCurrentThreadAffinity(unsigned long long mask)
{
    // CurrentThreadAffinity reports failure as 0, so restoring such a saved value changes nothing.
    if (mask == 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (1ULL << cpu))
            CPU_SET(cpu, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0;
}

// ---- Clocks --------------------------------------------------------------------

// The counter runs at 10 MHz: fine enough for block timing, and coarse enough that
// the clock calibration's wait of a thousand ticks spans a useful 100 microseconds.
unsigned long long PerformanceCounter()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are scaled to 100 ns ticks: 2 s and 550 ns give 20000000 + 5.
    return static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 100ULL;
}

unsigned long long PerformanceFrequency()
{
    // Must agree with the scaling in PerformanceCounter.
    return 10000000ULL;
}

unsigned TickCountMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
    // Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned differences stay right
    // across the wrap: from 4294967290 to 4 is 10.
    return static_cast<unsigned>(ms);
}

unsigned long long CycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor may reorder this read with nearby instructions, so very short spans are
    // approximate.
    return __rdtsc();
#else
    return 0;
#endif
}

// ---- Processor -----------------------------------------------------------------

bool Cpuid(unsigned leaf, CpuidResult& out)
{
    // Cleared first, so a refused leaf leaves zeros rather than old values.
    out = {};
#if defined(__x86_64__) || defined(__i386__)
    return __get_cpuid_count(leaf, 0, &out.eax, &out.ebx, &out.ecx, &out.edx) != 0;
#else
    return false;
#endif
}

namespace {

// The low word of XCR0: which register states the OS saves (0 where there is no
// such register).
unsigned StateSavedByOs()
{
#if defined(__x86_64__) || defined(__i386__)
    // The instruction writes edx as well, so it is declared as an output although only eax is
    // used. Without OSXSAVE, xgetbv raises an illegal-instruction fault, so the CPUID check must
    // come first.
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv"
                     : "=a"(eax), "=d"(edx)
                     : "c"(0));
    return eax;
#else
    return 0;
#endif
}

} // namespace

bool OsSavesAvxState()
{
    return (StateSavedByOs() & 0x6u) == 0x6u; // XMM and YMM state saved by the OS
}

// Every bit must be set, so the mask is compared rather than tested for non-zero. It includes the
// bits of OsSavesAvxState, so true here implies true there.
bool OsSavesAvx512State()
{
    // XMM, YMM, the opmask registers and both halves of the ZMM state.
    return (StateSavedByOs() & 0xE6u) == 0xE6u;
}

unsigned ReadMxcsr()
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

// Replaces the whole register; to change single bits, start from ReadMxcsr and write the old value
// back afterwards.
void WriteMxcsr(unsigned value)
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(value);
#else
    (void)value;
#endif
}

// ---- Memory --------------------------------------------------------------------

bool LockMemory(const void* address, std::size_t bytes)
{
    if (!address || bytes == 0)
        return false;
    return ::mlock(address, bytes) == 0;
}

// Locks do not nest and cover whole pages: one call undoes every earlier lock on these pages,
// including those of neighbouring data sharing them.
void UnlockMemory(const void* address, std::size_t bytes)
{
    if (address && bytes)
        ::munlock(address, bytes);
}

void* AllocatePages(std::size_t bytes)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    // mmap refuses a length of 0, so at least one byte is asked for; FreePages applies the same
    // minimum.
    void* p = ::mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE, flags, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* address, std::size_t bytes)
{
    if (address)
        ::munmap(address, std::max<std::size_t>(bytes, 1));
}

void* PinModuleOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return nullptr;
    // The main program has no file name of its own here; dlopen(nullptr) names it.
    const char* name = (info.dli_fname[0] && info.dli_fbase != nullptr) ? info.dli_fname : nullptr;
    // RTLD_NOLOAD only takes a reference on an object already loaded, and RTLD_NODELETE keeps it
    // mapped even if the handle is closed later.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // The loader may not know the main program by the name dladdr gave, so the program's own
    // handle is asked for instead.
    if (!handle && name)
        handle = ::dlopen(nullptr, RTLD_NOW);
    return handle;
}

} // namespace plat
