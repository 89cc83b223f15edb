#include "rev/digest_archive.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const kelm::DigestArchive::Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// RFC 1321's test suite: what the archive writes is hashed byte for byte, its
// numbers little-endian.
TEST(DigestArchive, HashesWhatTheArchiveWritesAsMd5)
{
    kelm::DigestArchive empty;
    EXPECT_EQ(hex(empty.digest()), "d41d8cd98f00b204e9800998ecf8427e");

    kelm::DigestArchive abc;
    abc.addBytes("ab", 2);
    abc.addBytes("c", 1);
    EXPECT_EQ(hex(abc.digest()), "900150983cd24fb0d6963f7d28e17f72");

    kelm::DigestArchive word; // "abcd" as one little-endian u32
    word.ar().writeU32(0x64636261u);
    EXPECT_EQ(hex(word.digest()), "e2fc714c4727ee9395f324cd2e7f331f");
}

// After the archive's first error nothing more is hashed.
TEST(DigestArchive, StopsHashingAfterTheArchiveFailed)
{
    kelm::DigestArchive failed;
    failed.addBytes("ab", 2);
    failed.ar().fail("broken");
    failed.addBytes("c", 1);
    kelm::DigestArchive ab;
    ab.addBytes("ab", 2);
    EXPECT_EQ(failed.digest(), ab.digest());
}

} // namespace
