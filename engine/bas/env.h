// The engine library's process-wide environment: environment switches, locked
// scratch memory, the arena allocator, aligned allocation, a uniform random number,
// the library's own module handle, digest text, and the one-time start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelm {

// Reads a boolean environment variable: unset gives `defaultValue`; otherwise true
// exactly for "1", "y", "on" or "true" in any letter case (the empty value is false).
bool envFlag(const char* name, bool defaultValue);

// 32 upper-case hexadecimal digits of a 16-byte digest, high nibble first.
std::string toHex(const std::uint8_t digest[16]);

// Zero-filled byte buffer whose pages can be kept in physical memory, so the voice
// kernels never touch paged-out scratch memory on the audio thread. Locking is best
// effort: when the system refuses (the default lock limit is small) the locked flag
// stays clear and the buffer works as ordinary memory.
class LockedBuffer {
public:
    LockedBuffer() = default;
    ~LockedBuffer();
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    // Replaces the array by n zero bytes (contents not kept); keeps it locked when it
    // was. Refused (internal error, false) while the busy count is not 0.
    bool resize(std::size_t n);
    bool grow(std::size_t extra) { return resize(size_ + extra); }

    // Tries to lock the current array; returns the locked flag.
    bool lock();
    void unlock();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return size_; }
    bool locked() const { return locked_; }

    int busy = 0; // owned by the user; must be 0 when the buffer is resized

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

// Bump allocator over one byte array sized by its owner. Pieces are never freed one
// by one: the owner resets the used offset or drops the arena.
class Arena {
public:
    Arena() = default;
    explicit Arena(std::size_t bytes) { reserve(bytes); }
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Replaces the storage by `bytes` zero bytes and resets the used offset.
    void reserve(std::size_t bytes);
    // Lays the arena over outside memory that the caller keeps alive.
    void attach(void* memory, std::size_t bytes);

    // Address of `size` bytes aligned to `alignment` (a power of two; 0 counts as
    // 1). Running out is the fatal error "Aabx"; then null is returned and nothing
    // is taken. A block must end strictly before the end of the storage.
    void* allocBytes(std::size_t size, std::size_t alignment);

    void reset() { used_ = 0; }
    std::size_t used() const { return used_; }
    std::size_t capacity() const { return capacity_; }
    std::uint8_t* begin() const { return begin_; }

private:
    std::uint8_t* begin_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool owned_ = false;
};

// Allocation whose address is a multiple of `alignment` (a power of two); null on
// failure. Release with alignedFree.
void* alignedMalloc(std::size_t size, std::size_t alignment);
void alignedFree(void* pointer);

// A pseudo-random float in [0, 1] in steps of 1/32767.
float randomUnit();

// The engine library's own module handle; asking keeps the library loaded until the
// process ends.
void* moduleHandle();

// ---- Library start-up --------------------------------------------------------------

// Runs once per process; later calls only count and return the first call's result
// (a call made while the first one works waits for it). Calibrates the clocks,
// detects the processor and runs the self-tests (number texts in the classic locale,
// MD5). A failed self-test is an internal error, and the call then returns false so
// the caller can refuse to start the engine. `keepFpuMasks` leaves the floating-point
// exception masks as the host set them (the only value in use is true).
bool initialiseEnvironment(bool keepFpuMasks);

// Number of initialiseEnvironment calls so far.
int startCount();

// The number text checks of the start-up: formatDouble(2.1, 16) gives "2.1" and
// parseDouble(" 2.1,3") gives 2.1 from 4 characters. True when they pass.
bool numberSelfTest();

// MD5 of an RFC 1321 test text compared with its published digest. True on success.
bool md5SelfTest();

} // namespace kelm
