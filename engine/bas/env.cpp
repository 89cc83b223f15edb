/*
 * Provides process-level helpers: environment switches, hex text, a page-backed buffer that can be
 * locked in memory, a bump arena and aligned allocation. The pieces stand alone, except that Arena
 * takes its own storage from alignedMalloc. LockedBuffer::resize and Arena::reserve replace the
 * storage whole, so pointers into the old one must not be kept across them.
 */
#include "bas/env.h"

#include "bas/error.h"
#include "bas/string_utils.h"
#include "platform/Pages.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kelm {

bool envFlag(const char* name, bool defaultValue)
{
    const char* value = std::getenv(name);
    if (!value)
        return defaultValue;
    // The whole list of accepted words: "yes" or "2" reads as false, even when the default is
    // true.
    for (const char* yes : {"1", "y", "on", "true"})
        if (equalsIgnoreCase(value, yes))
            return true;
    return false;
}

std::string toHex(const std::uint8_t digest[16])
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // One byte fills two places: 0xA7 gives 'A', then '7'.
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

// ---- LockedBuffer ------------------------------------------------------------------

LockedBuffer::~LockedBuffer()
{
    // Unlocking comes first, while the pages still exist and data_ and size_ describe them.
    unlock();
    plat::FreePages(data_, size_);
}

bool LockedBuffer::lock()
{
    // An empty or already locked buffer is not locked again; the flag holds the system's answer,
    // so unlock() acts only after a lock that worked.
    if (!locked_ && data_ && size_)
        locked_ = plat::LockMemory(data_, size_);
    return locked_;
}

void LockedBuffer::unlock()
{
    if (locked_)
        plat::UnlockMemory(data_, size_);
    locked_ = false;
}

bool LockedBuffer::resize(std::size_t n)
{
    if (busy != 0) {
        KELM_INTERNAL_ERROR(); // resized while its user marks it busy
        return false;
    }
    // Remembered here because unlock() below clears the flag.
    const bool wasLocked = locked_;
    // Whole pages, zero and present from the start (no clearing pass, no page
    // faults when the array is first used).
    auto* fresh = static_cast<std::uint8_t*>(plat::AllocatePages(n));
    if (!fresh)
        return false; // keep the old array
    // The old pages go only after the new ones exist, so a failed allocation leaves data, size and
    // lock as they were.
    unlock();
    plat::FreePages(data_, size_);
    data_ = fresh;
    size_ = n;
    // The new lock may be refused although the old one held; resize still returns true, so ask
    // locked() if it matters.
    if (wasLocked)
        lock();
    return true;
}

// ---- Arena ---------------------------------------------------------------------------

Arena::~Arena()
{
    // Memory given to attach() belongs to the caller and is not freed here.
    if (owned_)
        alignedFree(begin_);
}

void Arena::reserve(std::size_t bytes)
{
    if (owned_)
        alignedFree(begin_);
    // Cleared before the new allocation: if that fails, the arena is empty and allocBytes refuses
    // requests, unlike LockedBuffer::resize, which keeps its old array.
    begin_ = nullptr;
    capacity_ = 0;
    used_ = 0;
    owned_ = false;
    if (bytes == 0)
        return;
    begin_ = static_cast<std::uint8_t*>(alignedMalloc(bytes, 64));
    if (!begin_)
        return;
    // Only fresh storage is cleared. After reset(), or over attached memory, pieces hold whatever
    // bytes were there before.
    std::memset(begin_, 0, bytes);
    capacity_ = bytes;
    owned_ = true;
}

void Arena::attach(void* memory, std::size_t bytes)
{
    if (owned_)
        alignedFree(begin_);
    begin_ = static_cast<std::uint8_t*>(memory);
    capacity_ = memory ? bytes : 0;
    used_ = 0;
    owned_ = false;
}

void* Arena::allocBytes(std::size_t size, std::size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (!KELM_CHECK((alignment & (alignment - 1)) == 0 && begin_ != nullptr))
        return nullptr;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(begin_);
    // Rounds up the address itself, not the offset, so the result is aligned wherever begin_ lies.
    // With begin_ at 0x1000, used_ 10, size 16 and alignment 16, the address is 0x1010 and newUsed
    // is 32.
    const std::uintptr_t address = (base + used_ + alignment - 1) & ~std::uintptr_t(alignment - 1);
    const std::size_t newUsed = static_cast<std::size_t>(address - base) + size;
    // In that example a capacity of 33 suffices and 32 does not. The second test is there for a
    // huge size that makes the sum wrap to a small value.
    if (newUsed < capacity_ && newUsed >= used_) {
        used_ = newUsed;
        return reinterpret_cast<void*>(address);
    }
    fatalError("Aabx", "allocBytes failed: %d %d %d %d", static_cast<int>(newUsed), static_cast<int>(size),
        static_cast<int>(capacity_), static_cast<int>(alignment));
    return nullptr;
}

// ---- Allocation and odds and ends -----------------------------------------------------

void* alignedMalloc(std::size_t size, std::size_t alignment)
{
    // posix_memalign needs a power of two that is a multiple of the pointer size. On a 64-bit
    // host, 0 to 7 therefore become 8, while 12 fails the test below.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    void* pointer = nullptr;
    // Size 0 asks for one byte, so null means failure.
    if (::posix_memalign(&pointer, alignment, size ? size : 1) != 0)
        return nullptr;
    return pointer;
}

void alignedFree(void* pointer)
{
    std::free(pointer);
}

float randomUnit()
{
    // The low 15 bits give 0 to 32767, both included, so 1.0 itself can be returned. The sequence
    // is that of std::rand, shared with its other users.
    return static_cast<float>(std::rand() & 0x7FFF) * (1.0f / 32767.0f);
}

void* moduleHandle()
{
    // The static local makes the pinning happen once, even with concurrent first calls; this
    // function's own address identifies the module.
    static void* handle = plat::PinModuleOf(reinterpret_cast<const void*>(&moduleHandle));
    return handle;
}

} // namespace kelm
