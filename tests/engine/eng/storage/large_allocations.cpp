// The test program's global operator new and delete: malloc and free, with a
// per-thread count of large requests (large_allocations.h).
#include "tests/engine/eng/storage/large_allocations.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "bas/error.h"

namespace {

// Replaces the global allocation functions to count large requests, and runs a task under a memory
// cap in a child process. Every form of new goes through allocate, which adds to this per-thread
// counter, and every form of delete ends in free. The counter starts as a constant zero, so it is
// usable by allocations made before main. runWithinMemory reports through the child's exit code: 0
// for success, 1 for a false result or a reported error, 2 for an exception, 3 when no cap could
// be set.
thread_local std::size_t largeRequests = 0;

void* allocate(std::size_t bytes)
{
    // Counted before malloc runs, so a request that then fails counts too.
    if (bytes >= kelm::test::kLargeAllocationBytes)
        ++largeRequests;
    // malloc may return null for zero bytes, which would look like a failure.
    return std::malloc(bytes ? bytes : 1);
}

void* allocateOrThrow(std::size_t bytes)
{
    if (void* p = allocate(bytes))
        return p;
    throw std::bad_alloc();
}

} // namespace

std::size_t kelm::test::largeAllocations() { return largeRequests; }

bool kelm::test::memoryCapWorks()
{
#ifdef NORVAK_SANITIZED
    return false;
#else
    return true;
#endif
}

bool kelm::test::runWithinMemory(std::size_t extraBytes, const std::function<bool()>& task)
{
    // Output still buffered would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The address space in use now (first field of statm, in pages) plus the allowance.
        unsigned long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        // For example, 5000 pages of 4096 bytes plus an allowance of 1048576 give a cap of
        // 21528576 bytes.
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extraBytes;
        const rlimit limit{cap, cap};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        kelm::setAbortOnError(false);
        // The child inherits the parent's count, so only the difference belongs to the task.
        const unsigned errorsBefore = kelm::errorReportCount();
        bool ok = false;
        try {
            ok = task();
        } catch (...) {
            // An exception must not leave this block, or the child would carry on with the rest of
            // the test program.
            _exit(2);
        }
        _exit(ok && kelm::errorReportCount() == errorsBefore ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::fprintf(stderr, "bounded-memory child: %s %d\n", WIFEXITED(status) ? "exit" : "signal",
        WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return false;
}

void* operator new(std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes); }
// The nothrow forms return null on failure where the others throw.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
