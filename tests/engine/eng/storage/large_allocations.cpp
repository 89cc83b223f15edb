// The test program's global operator new and delete: malloc and free, with a
// per-thread count of large requests (large_allocations.h).
#include "tests/engine/eng/storage/large_allocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t largeRequests = 0;

void* allocate(std::size_t bytes)
{
    if (bytes >= kelm::test::kLargeAllocationBytes)
        ++largeRequests;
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

void* operator new(std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
