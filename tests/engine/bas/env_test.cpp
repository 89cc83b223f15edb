/*
 * Checks the low-level helpers of the engine: flags read from environment variables, digests
 * written as hex, an arena that hands out aligned blocks in sequence, a resizable buffer that can
 * be locked in memory, aligned allocation, random numbers and the module handle. For the arena and
 * the busy buffer, a refusal is checked twice: by the null or false that is returned, and by the
 * report that a ScopedReportCapture collects. The capture has to exist before the call that fails.
 * Steps within one arena or buffer test build on each other, so their order matters.
 */
#include "bas/env.h"

#include "bas/error.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Env, FlagReading)
{
    // The rows show that the default counts only while the variable is unset. A variable that is
    // set but empty or unrecognised, such as "yes" or "2", reads as false even when the default is
    // true. Case is ignored, but a trailing blank already spoils "true ".
    struct Case {
        const char* value; // null: unset
        bool defaultValue;
        bool expected;
    } cases[] = {
        {nullptr, true, true},
        {nullptr, false, false},
        {"", true, false},
        {"yes", true, false},
        {"1", false, true},
        {"Y", false, true},
        {"ON", false, true},
        {"TRUE", false, true},
        {"true ", false, false},
        {"0", true, false},
        {"2", false, false},
    };
    for (const Case& c : cases) {
        ScopedEnv env("KELM_TEST_FLAG", c.value);
        EXPECT_EQ(kelm::envFlag("KELM_TEST_FLAG", c.defaultValue), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(Env, ToHex)
{
    // RFC 1321's digest of "abc".
    const std::uint8_t abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
        0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(kelm::toHex(abc), "900150983CD24FB0D6963F7D28E17F72");
    // The other 14 bytes are zero-initialised. The check covers the leading zero digit, which a
    // conversion without padding would lose, and the upper-case letters.
    const std::uint8_t lead[16] = {0x00, 0xAB};
    EXPECT_EQ(kelm::toHex(lead).substr(0, 4), "00AB");
}

TEST(Arena, AlignsAndRefusesOverrun)
{
    // The storage itself is aligned to 64, so an alignment of 32 falls on offsets 0 and 32
    // exactly. With weaker alignment the pointer comparisons below would depend on where the stack
    // puts the array.
    alignas(64) std::uint8_t storage[64];
    kelm::Arena arena;
    arena.attach(storage, sizeof storage);
    kelm::ScopedReportCapture capture;

    void* first = arena.allocBytes(16, 32);
    EXPECT_EQ(first, storage);
    arena.allocBytes(1, 0); // 0 counts as 1
    // The blocks of 16 and 1 bytes end at offset 17. Rounding up to a multiple of 32 gives offset
    // 32, and 8 more bytes bring used() to 40, padding included.
    void* second = arena.allocBytes(8, 32);
    EXPECT_EQ(second, storage + 32);
    EXPECT_EQ(arena.used(), 40u);
    EXPECT_EQ(capture.count(), 0u);

    // A block that would end exactly at the end of the storage is refused.
    EXPECT_EQ(arena.allocBytes(24, 1), nullptr);
    EXPECT_TRUE(capture.has(kelm::kReportFatalError, "Aabx"));
    // With 40 bytes used, 24 more would end at 40 + 24 = 64, the full size, which is already too
    // far. A request for 23 ends at 63 and passes.
    EXPECT_EQ(capture.reports().back().text, "allocBytes failed: 64 24 64 1");
    EXPECT_EQ(arena.used(), 40u); // nothing was taken
    EXPECT_NE(arena.allocBytes(23, 1), nullptr);

    capture.clear();
    EXPECT_EQ(arena.allocBytes(1, 3), nullptr); // not a power of two
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.reports()[0].level, kelm::kReportInternalError);

    // A huge request must not wrap around the address space.
    capture.clear();
    arena.reset();
    // Adding this size to the address of the storage would overflow to a small address, which a
    // simple comparison with the end would accept.
    EXPECT_EQ(arena.allocBytes(SIZE_MAX - 8, 16), nullptr);
    EXPECT_TRUE(capture.has(kelm::kReportFatalError, "Aabx"));

    kelm::Arena owned(256);
    // This arena brings its own storage, whose start the test does not know, so the alignment is
    // checked on the address and not on an offset.
    void* p = owned.allocBytes(100, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
}

TEST(LockedBuffer, ResizeKeepsLockingAndRefusesWhileBusy)
{
    kelm::LockedBuffer buffer;
    ASSERT_TRUE(buffer.resize(4096));
    EXPECT_EQ(buffer.size(), 4096u);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer.data()[i], 0);
    buffer.data()[10] = 7;

    const bool locked = buffer.lock(); // may be refused by the lock limit
    // grow() takes the number of bytes to add, not the new size: 4096 + 4096 = 8192.
    ASSERT_TRUE(buffer.grow(4096));
    EXPECT_EQ(buffer.size(), 8192u);
    EXPECT_EQ(buffer.data()[10], 0); // contents are not kept
    if (locked) {
        EXPECT_TRUE(buffer.locked());
    }

    kelm::ScopedReportCapture capture;
    // A nonzero busy makes resize() refuse with one report and leave both the pointer and the size
    // as they were, so whoever is using the data keeps a valid block.
    buffer.busy = 1;
    std::uint8_t* before = buffer.data();
    EXPECT_FALSE(buffer.resize(16));
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(buffer.size(), 8192u);
    EXPECT_EQ(capture.count(), 1u);
    buffer.busy = 0;

    buffer.unlock();
    EXPECT_FALSE(buffer.locked());
}

// The voices' buffers are set up before the audio thread plays them: every page
// must be in memory straight after the resize, not faulted in at first use.
TEST(LockedBuffer, PagesArePresentBeforeFirstUse)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    kelm::LockedBuffer buffer;
    // The sizes cover a single byte, a last page that is partly used, and a block of many pages.
    for (const std::size_t bytes : {std::size_t(1), 40 * page + 123, 600 * page}) {
        ASSERT_TRUE(buffer.resize(bytes));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % page, 0u);
        // Rounds up to whole pages, as mincore writes one byte for each page touched. With
        // 4096-byte pages, 40 * 4096 + 123 bytes need 41 entries.
        const std::size_t pages = (bytes + page - 1) / page;
        std::vector<unsigned char> resident(pages);
        // mincore accepts only a page-aligned start, hence the assertion above. It reports without
        // touching the pages, so this must come before the reads of data() below, which would
        // fault absent pages in.
        ASSERT_EQ(mincore(buffer.data(), bytes, resident.data()), 0);
        std::size_t absent = 0;
        for (const unsigned char r : resident) absent += (r & 1u) ? 0 : 1;
        EXPECT_EQ(absent, 0u) << bytes << " bytes";
        EXPECT_EQ(buffer.data()[0], 0);
        EXPECT_EQ(buffer.data()[bytes - 1], 0);
    }
}

TEST(Env, AlignedAllocationRandomAndModule)
{
    for (std::size_t alignment : {1u, 8u, 16u, 32u, 64u, 4096u}) {
        void* p = kelm::alignedMalloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
        kelm::alignedFree(p);
    }
    // 48 is a multiple of 16 but not a power of two, and is refused with null.
    EXPECT_EQ(kelm::alignedMalloc(16, 48), nullptr);

    for (int i = 0; i < 1000; ++i) {
        const float r = kelm::randomUnit();
        ASSERT_GE(r, 0.0f);
        ASSERT_LE(r, 1.0f);
    }

    void* handle = kelm::moduleHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, kelm::moduleHandle());
    // Linked into this test program, the engine's module is the program itself.
    EXPECT_EQ(handle, ::dlopen(nullptr, RTLD_NOW));
}

} // namespace
