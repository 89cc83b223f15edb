/*
 * Compares the UTF-8 and UTF-16 conversions with utfcpp on valid text and with fixed tables on
 * malformed text. The two directions treat bad input differently: UTF-8 input is cut at the first
 * bad sequence, while unpaired surrogates in UTF-16 are mostly encoded as they stand. Both stop at
 * an embedded zero and refuse text at the length limit.
 */
#include "bas/utf.h"

#include "bas/error.h"

#include <gtest/gtest.h>
#include <utf8.h> // utfcpp, the reference for well-formed input

#include <random>
#include <string>

namespace {

// Takes ints because braced char values above 0x7F would be narrowing conversions where char is
// signed.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// Well-formed text in both directions must agree with utfcpp, over every plane
// (surrogate pairs included) and every encoded length.
TEST(Utf, WellFormedTextAgreesWithUtfcpp)
{
    std::mt19937 random(1234);
    // Zero is left out because the conversions end at it.
    std::uniform_int_distribution<uint32_t> codePoint(1, 0x10FFFF);
    for (int round = 0; round < 200; ++round) {
        std::u32string text;
        for (int i = 0; i < 50; ++i) {
            // Unshifted, about 94% of the values would lie above U+FFFF and need four bytes.
            // Shifting by 0 to 20 bits spreads them over the shorter lengths too.
            uint32_t cp = codePoint(random) >> (random() % 21); // favour short sequences
            // Surrogates are not valid code points and utf32to8 throws on them, so they and zero
            // are replaced by a three-byte character.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0x20AC;
            text += char32_t(cp);
        }
        const std::string utf8 = utf8::utf32to8(text);
        const std::u16string utf16 = utf8::utf8to16(utf8);
        ASSERT_EQ(kelm::utf8ToWide(utf8), utf16);
        ASSERT_EQ(kelm::wideToUtf8(utf16), utf8);
    }
}

TEST(Utf, Utf8InputStopsAtTheFirstBadSequence)
{
    // Only the text before the fault is kept, and nothing after it is picked up again. The
    // overlong C0 A9 would decode to 0x29, which fits in one byte; ED A0 80 would give the
    // surrogate D800, and F4 90 80 80 would give 0x110000, one past the last code point.
    const struct {
        const char* what;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"two-byte e acute", bytes({0xC3, 0xA9}), u"\u00E9"},
        {"overlong two-byte", bytes({0xC0, 0xA9}), u""},
        {"overlong three-byte", bytes({'a', 0xE0, 0x80, 0xAF}), u"a"},
        {"encoded surrogate", bytes({'a', 0xED, 0xA0, 0x80, 'b'}), u"a"},
        {"above U+10FFFF", bytes({'a', 0xF4, 0x90, 0x80, 0x80}), u"a"},
        {"five-byte form", bytes({'a', 0xF8, 0x88, 0x80, 0x80, 0x80}), u"a"},
        {"lone continuation byte", bytes({'a', 0x80, 'b'}), u"a"},
        {"truncated at the end", bytes({'a', 'b', 0xE2, 0x82}), u"ab"},
        {"bad continuation", bytes({'a', 0xE2, 0x28, 0xA1}), u"a"},
        {"embedded zero", std::string("ab\0cd", 5), u"ab"},
        {"four-byte becomes a pair", bytes({0xF0, 0x9F, 0x8E, 0xB9}), u"\U0001F3B9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelm::utf8ToWide(c.in), c.out) << c.what;
}

TEST(Utf, Utf16InputIsEncodedLeniently)
{
    // A lone surrogate becomes three bytes, DC00 giving ED B0 80, which utf8ToWide does not accept
    // back. The explicit length of 5 carries the zero into the string; the literal alone would end
    // there.
    const struct {
        const char* what;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), bytes({0xED, 0xB0, 0x80})},
        {"lone high surrogate before a letter", {char16_t(0xD800), u'a'}, bytes({0xED, 0xA0, 0x80, 'a'})},
        {"high surrogate at the end is dropped", {u'a', char16_t(0xD83C)}, "a"},
        {"pair", u"\U0001F3B9", bytes({0xF0, 0x9F, 0x8E, 0xB9})},
        {"embedded zero", std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelm::wideToUtf8(c.in), c.out) << c.what;
}

// Texts of a million units or more are an internal error: reported, and refused.
TEST(Utf, OversizedInputIsRefused)
{
    // The limit itself is already too long: one unit less converts, and ASCII keeps one byte per
    // unit.
    const std::u16string justBelow(kelm::kMaxUtfConversionLength - 1, u'x');
    EXPECT_EQ(kelm::wideToUtf8(justBelow).size(), justBelow.size());
    EXPECT_EQ(kelm::utf8ToWide(std::string(kelm::kMaxUtfConversionLength - 1, 'x')).size(),
        kelm::kMaxUtfConversionLength - 1);

    kelm::ScopedReportCapture reports;
    EXPECT_EQ(kelm::wideToUtf8(std::u16string(kelm::kMaxUtfConversionLength, u'x')), "");
    EXPECT_EQ(kelm::utf8ToWide(std::string(kelm::kMaxUtfConversionLength, 'x')), u"");
    ASSERT_EQ(reports.count(), 2u);
    EXPECT_EQ(reports.reports()[0].level, 1); // internal error, reported and refused
}

} // namespace
