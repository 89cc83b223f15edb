// Big-integer arithmetic and the block transform of the signature check. Modular
// exponentiation is compared with Python's built-in pow() (/usr/bin/python3) at
// test time on a table of cases from small to full 46-word size.
#include "eng/storage/bigint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "tests/support/TempFolder.h"

using kelm::BigInt;

namespace {

// Works from the last digit upwards, eight hex digits to a word, least significant word first. The
// size formula leaves at least one zero word on top: "100000001" has 9 digits, so (9 + 7) / 8 + 1
// = 3 words, {1, 1, 0}. fromWords thus has to cope with leading zeros in every call. Digits are
// not validated.
BigInt fromHex(const std::string& hex)
{
    std::vector<uint32_t> words((hex.size() + 7) / 8 + 1, 0);
    for (size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[hex.size() - 1 - i];
        const uint32_t v = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        words[i / 8] |= v << (4 * (i % 8));
    }
    return BigInt::fromWords(words.data(), uint32_t(words.size()));
}

// Prints in the form of Python's format(x, 'x'), with no leading zeros and "0" for zero, so that
// results compare as strings. This depends on magnitude().length leaving out zero words at the
// top.
std::string toHex(const BigInt& x)
{
    const uint32_t n = x.magnitude().length;
    if (n == 0) return "0";
    std::vector<uint32_t> words(n);
    x.toWords(words.data(), n);
    std::string out;
    char buffer[9];
    for (uint32_t i = n; i-- > 0;) {
        // The top word is printed without padding and the lower ones as eight digits, so {1, 1}
        // gives "100000001" and not "11". The buffer holds eight digits and the terminator.
        std::snprintf(buffer, sizeof buffer, i + 1 == n ? "%x" : "%08x", words[i]);
        out += buffer;
    }
    return (x.isNegative() ? "-" : "") + out;
}

// Deterministic hex numbers of a given bit count (top bit set, optionally odd).
struct HexSource {
    // The seed is fixed, so every run tests the same numbers. The state carries over from call to
    // call, so an added or moved make() changes all numbers after it.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string make(unsigned bits, bool odd)
    {
        std::string hex;
        for (unsigned i = 0; i < (bits + 3) / 4; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            hex += "0123456789abcdef"[state >> 60];
        }
        // Top nibble: exactly the wanted bit length.
        const unsigned topBits = bits % 4 ? bits % 4 : 4;
        // For 1471 bits topBits is 3, so the digit is 4 plus two random bits, 4 to 7, and the
        // number has exactly 1471 bits. For 1441 bits topBits is 1 and the digit is 1.
        const unsigned top = (1u << (topBits - 1)) | (unsigned(state >> 40) & ((1u << (topBits - 1)) - 1));
        hex[0] = "0123456789abcdef"[top];
        if (odd) hex.back() = "0123456789abcdef"[(hex.back() <= '9' ? hex.back() - '0' : hex.back() - 'a' + 10) | 1];
        return hex;
    }
};

} // namespace

TEST(BigInt, ModPowMatchesPython)
{
    if (std::system("/usr/bin/python3 -c 'pass' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 is missing; it computes the reference values";
    struct Case {
        std::string base, exponent, modulus;
    };
    std::vector<Case> cases = {
        {"3", "5", "7"},
        {"0", "10001", "f"},
        {"1", "10001", "b"},
        {"5", "0", "b"},
        {"64", "1", "b"},
        {"ffffffff", "3", "100000001"},
        {"123456789abcdef", "10001", "fffffffffffffffffffffffd"},
    };
    HexSource gen;
    // Full-size moduli (46 words), one just below, one with a short top word, and
    // a word-aligned one; bases below, at and above the modulus; exponents from the
    // usual public ones to full length.
    for (unsigned bits : {1472u, 1471u, 1441u, 1024u, 65u}) {
        const std::string n = gen.make(bits, true);
        // One bit less than the modulus keeps the base below it, since the top bit of n is set.
        // The base of equal length two lines down may fall on either side.
        cases.push_back({gen.make(bits - 1, false), "10001", n});
        cases.push_back({gen.make(bits - 3, false), "3", n});
        cases.push_back({gen.make(bits, false), gen.make(bits, false), n});
        cases.push_back({gen.make(bits + 40, false), "10001", n}); // base above N
        cases.push_back({n, "10001", n}); // base equal to N
    }
    TempFolder folder;
    const std::string in = folder / "cases.txt", out = folder / "pow.txt";
    {
        std::ofstream f(in);
        for (const Case& c : cases) f << c.base << ' ' << c.exponent << ' ' << c.modulus << '\n';
    }
    const std::string command = "/usr/bin/python3 -c \"import sys\nfor l in sys.stdin:\n b,e,m=(int(x,16) for x in "
                                "l.split())\n print(format(pow(b,e,m),'x'))\" < '" +
        in + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream results(out);
    for (const Case& c : cases) {
        std::string expected;
        // Results are matched to cases by position, one output line per input line, so both loops
        // must go through the table in the same order.
        ASSERT_TRUE(std::getline(results, expected));
        SCOPED_TRACE(c.modulus.size() * 4);
        const BigInt base = fromHex(c.base), exponent = fromHex(c.exponent), modulus = fromHex(c.modulus);
        EXPECT_EQ(toHex(kelm::modPow(base, exponent, modulus)), expected) << c.base << " ^ " << c.exponent;
        // The case with exponent 0 comes through here too: publicTransform must give 1 for it,
        // although transformBlocks refuses a key with that exponent.
        kelm::RsaKey key(exponent, modulus);
        EXPECT_EQ(toHex(key.publicTransform(base)), expected);
    }
}

// The expected values come from C++ itself, whose division rounds towards zero: -17 / 5 is -3 with
// remainder -2, and 17 / -5 is -3 with remainder 2. The remainder takes the sign of the dividend.
TEST(BigInt, SignedArithmeticFollowsTruncatingDivision)
{
    const int64_t values[][2] = {{17, 5}, {-17, 5}, {17, -5}, {-17, -5}, {4, 9}, {0, 3}, {-9, 3},
        {0x7fffffffffffll, 0x12345}, {-0x100000000ll, 0xffffffffll}};
    auto big = [](int64_t v) {
        const uint64_t m = v < 0 ? uint64_t(-v) : uint64_t(v);
        const uint32_t w[2] = {uint32_t(m), uint32_t(m >> 32)};
        BigInt b = BigInt::fromWords(w, 2);
        b.setSign(v < 0);
        return b;
    };
    auto value = [](const BigInt& b) {
        // The array starts uninitialised, so toWords must fill both words, also for zero and for
        // numbers of one word.
        uint32_t w[2];
        b.toWords(w, 2);
        const int64_t m = int64_t(uint64_t(w[0]) | uint64_t(w[1]) << 32);
        return b.isNegative() ? -m : m;
    };
    for (const auto& v : values) {
        const int64_t a = v[0], b = v[1];
        SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
        EXPECT_EQ(value(BigInt::add(big(a), big(b))), a + b);
        EXPECT_EQ(value(BigInt::subtract(big(a), big(b))), a - b);
        EXPECT_EQ(value(BigInt::quotient(big(a), big(b))), a / b);
        EXPECT_EQ(value(BigInt::remainder(big(a), big(b))), a % b);
        // Larger values are left out because the reference product a * b would overflow int64_t:
        // 0x7fffffffffff * 0x12345 is above 2^63.
        if (a > -0x80000000ll && a < 0x80000000ll) {
            EXPECT_EQ(value(BigInt::multiply(big(a), big(b))), a * b);
        }
    }
    EXPECT_EQ(value(kelm::modInverse(big(3), big(11))), 4);
    EXPECT_EQ(BigInt::fromWords(nullptr, 0).bitLength(), 0u);
    // The zero word in the middle must not shorten the number: two full words and the 8 bits of
    // 0x80 make 2 * 32 + 8 = 72.
    const uint32_t w[3] = {1, 0, 0x80};
    EXPECT_EQ(BigInt::fromWords(w, 3).bitLength(), 72u);
    EXPECT_EQ(BigInt::fromWords(w, 3).magnitude().length, 3u);
}

// shareCount counts the holders beyond the first: 1 while a and b share a magnitude, 0 again once
// b has taken its own copy through detach().
TEST(BigInt, CopiesShareUntilChanged)
{
    const uint32_t w[2] = {5, 6};
    BigInt a = BigInt::fromWords(w, 2);
    BigInt b = a;
    EXPECT_EQ(&a.magnitude(), &b.magnitude());
    EXPECT_EQ(a.magnitude().shareCount, 1u);
    b.detach().words[0] = 9;
    EXPECT_NE(&a.magnitude(), &b.magnitude());
    EXPECT_EQ(a.magnitude().words[0], 5u);
    EXPECT_EQ(a.magnitude().shareCount, 0u);
}

TEST(RsaKey, BlockTransform)
{
    HexSource gen;
    const BigInt n = fromHex(gen.make(1472, true)), e = 65537u;
    kelm::RsaKey key(e, n);
    constexpr size_t kBlock = 184;
    ASSERT_EQ((n.bitLength() + 31) / 32 * 4, kBlock);

    // Blocks 0 and 1 map to themselves; a random block equals modPow of its value;
    // two blocks at once equal each block alone; trailing bytes are left alone.
    std::vector<uint8_t> input(2 * kBlock + 7, 0), output(input.size(), 0xAA);
    input[0] = 0;
    // The last byte is 367 * 37 + 11 = 13590, which is 0x16 after truncation. Read with the least
    // significant byte first, the block is therefore below n, whose top bit is set.
    for (size_t i = kBlock; i < 2 * kBlock; ++i) input[i] = uint8_t(i * 37 + 11);
    ASSERT_TRUE(key.transformBlocks(input.data(), output.data(), input.size()));
    for (size_t i = 0; i < kBlock; ++i) EXPECT_EQ(output[i], 0) << i;
    for (size_t i = 2 * kBlock; i < output.size(); ++i) EXPECT_EQ(output[i], 0xAA) << i;
    std::vector<uint32_t> words(kBlock / 4);
    std::memcpy(words.data(), &input[kBlock], kBlock);
    const BigInt expected = kelm::modPow(BigInt::fromWords(words.data(), 46), e, n);
    expected.toWords(words.data(), 46);
    EXPECT_EQ(std::memcmp(words.data(), &output[kBlock], kBlock), 0);

    std::vector<uint8_t> single(kBlock, 0xAA);
    ASSERT_TRUE(key.transformBlocks(&input[kBlock], single.data(), kBlock));
    EXPECT_EQ(std::memcmp(single.data(), &output[kBlock], kBlock), 0);

    std::vector<uint8_t> one(kBlock, 0), oneOut(kBlock, 0xAA);
    one[0] = 1;
    ASSERT_TRUE(key.transformBlocks(one.data(), oneOut.data(), kBlock));
    EXPECT_EQ(oneOut, one);

    std::vector<uint8_t> untouched(kBlock, 0xAA);
    // One byte less than a block holds no complete block: the call succeeds and writes nothing.
    ASSERT_TRUE(key.transformBlocks(input.data(), untouched.data(), kBlock - 1));
    EXPECT_EQ(untouched, std::vector<uint8_t>(kBlock, 0xAA));
}

TEST(RsaKey, UnusableKeysAreRefused)
{
    // Capturing starts before the keys are built, so the count of two holds wherever a refusal is
    // reported, in the constructor or in transformBlocks.
    kelm::ScopedReportCapture capture;
    std::vector<uint8_t> in(8, 1), out(8, 0xAA);
    kelm::RsaKey zeroExponent(0u, BigInt(0xFFFFFFFBu));
    EXPECT_FALSE(zeroExponent.transformBlocks(in.data(), out.data(), in.size()));
    kelm::RsaKey evenModulus(3u, BigInt(0xFFFFFFFAu));
    EXPECT_FALSE(evenModulus.transformBlocks(in.data(), out.data(), in.size()));
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xAA));
    EXPECT_EQ(capture.count(), 2u);
}
