// The counting half of the real-time guard; see RtGuard.h.
#include "tests/support/RtGuard.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>

#if defined(NORVAK_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RT_GUARD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RT_GUARD_SANITIZER 1
#endif
#endif

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_waits{0};

inline void noteAllocation() noexcept
{
    if (kelm::isRealTimeThread()) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void noteFree(const volatile void* p) noexcept
{
    if (p && kelm::isRealTimeThread()) g_frees.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] inline void noteWait() noexcept
{
    if (kelm::isRealTimeThread()) g_waits.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

namespace rtguard {

Counts counts()
{
    return {g_allocations.load(std::memory_order_relaxed), g_frees.load(std::memory_order_relaxed),
        g_waits.load(std::memory_order_relaxed)};
}

#ifdef RT_GUARD_SANITIZER

bool countsAllocations()
{
    return true;
}

bool countsBlockingWaits()
{
    return false;
}

} // namespace rtguard

// The sanitizers call these hooks for every allocation and free they serve.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
    void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t)
{
    noteAllocation();
}

void onFree(const volatile void* p)
{
    noteFree(p);
}

[[maybe_unused]] const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);

} // namespace

#else // the plain build replaces the calls themselves

bool countsAllocations()
{
    return true;
}

bool countsBlockingWaits()
{
    return true;
}

} // namespace rtguard

// The C library's own entry points, which its public names forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}

namespace {

// The next definition of a C library function after this program's own.
template <class Fn>
Fn nextDefinition(std::atomic<Fn>& cache, const char* name) noexcept
{
    Fn f = cache.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        if (!f) {
            std::fprintf(stderr, "real-time guard: no %s to forward to\n", name);
            std::abort();
        }
        cache.store(f, std::memory_order_release);
    }
    return f;
}

using MutexLockFn = int (*)(pthread_mutex_t*);
using MutexTimedLockFn = int (*)(pthread_mutex_t*, const struct timespec*);
using RwLockFn = int (*)(pthread_rwlock_t*);
std::atomic<MutexLockFn> g_mutexLock{nullptr};
std::atomic<MutexTimedLockFn> g_mutexTimedLock{nullptr};
std::atomic<RwLockFn> g_readLock{nullptr};
std::atomic<RwLockFn> g_writeLock{nullptr};

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(p, size);
}

void* reallocarray(void* p, std::size_t count, std::size_t size) noexcept
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc(size);
}

void free(void* p) noexcept
{
    noteFree(p);
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    noteWait();
    return nextDefinition(g_mutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) noexcept
{
    noteWait();
    return nextDefinition(g_mutexTimedLock, "pthread_mutex_timedlock")(mutex, until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    noteWait();
    return nextDefinition(g_readLock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    noteWait();
    return nextDefinition(g_writeLock, "pthread_rwlock_wrlock")(lock);
}

} // extern "C"

#endif
