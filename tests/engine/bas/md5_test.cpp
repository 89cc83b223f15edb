/*
 * Checks the MD5 class against published and independently computed digests. The calls follow a
 * fixed order: init(), then any number of update() calls, then final(), which writes 16 bytes that
 * toHex() turns into upper-case text. The main concern is that the digest depends on the bytes
 * alone, and not on how they were divided among the updates.
 */
#include "bas/env.h"
#include "bas/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hashes the text in one update when chunk is 0, otherwise in pieces of chunk bytes.
std::string digestOf(const std::string& text, size_t chunk = 0)
{
    kelm::Md5 md5;
    md5.init();
    if (chunk == 0) {
        md5.update(text.data(), int(text.size()));
    } else {
        // The last piece may be shorter: 65 bytes in pieces of 64 are fed as 64 and 1.
        for (size_t i = 0; i < text.size(); i += chunk)
            md5.update(text.data() + i, int(std::min(chunk, text.size() - i)));
    }
    uint8_t digest[16];
    md5.final(digest);
    return kelm::toHex(digest);
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
            "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digestOf(c.text), c.digest) << '"' << c.text << '"';
}

// Lengths around the 64-byte block and the 56-byte padding boundary, fed whole
// and in awkward pieces. Digests from python3 hashlib.md5(b"a" * n).
TEST(Md5, PaddingBoundariesAndSplitUpdates)
{
    // Padding adds one marker byte and eight length bytes. 55 + 9 = 64 just fills a block, while
    // 56 needs a second one. 119 and 120 repeat this one block later, as 119 + 9 = 128.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"},
        {56, "3B0C8AC703F828B04C6C197006D17218"},
        {63, "B06521F39153D618550606BE297466D5"},
        {64, "014842D480B571495A4A0363793F7367"},
        {65, "C743A45E0D2E6A95CB859ADAE0248435"},
        {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},
        {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
        {1000, "CABE45DCC9AE5B66BA86600CCA6B8BA8"},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'a');
        // Pieces of 63 and 100 bytes leave a partly filled block between updates, and pieces of 64
        // never do.
        for (size_t chunk : {size_t(0), size_t(1), size_t(7), size_t(63), size_t(64), size_t(100)})
            EXPECT_EQ(digestOf(text, chunk), c.digest) << c.length << " bytes in pieces of " << chunk;
    }
}

TEST(Md5, NonPositiveLengthAddsNothing)
{
    kelm::Md5 md5;
    md5.init();
    md5.update("xyz", 0);
    // The length is signed. Converted to an unsigned size, -5 would become a huge count and read
    // far beyond the text. The result must be the digest of no bytes at all.
    md5.update("xyz", -5);
    uint8_t digest[16];
    md5.final(digest);
    EXPECT_EQ(kelm::toHex(digest), "D41D8CD98F00B204E9800998ECF8427E");
}

} // namespace
