/*
 * Checks the string helpers against tables of inputs and exact results, with emphasis on empty,
 * truncated and invalid input. The number checks sit in checkNumbers(), which runs once under the
 * current locale and once with a decimal comma installed, and must give the same texts and values
 * both times. The locale is shared by the whole process, so the second run saves it and puts it
 * back.
 */
#include "bas/string_utils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtils, Split)
{
    // A text with n separators gives n + 1 pieces, so "," gives two empty ones; the empty text is
    // the exception and gives none.
    struct Case {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"", {}},
        {"abc", {"abc"}},
        {",", {"", ""}},
    };
    for (const Case& c : cases) {
        // The old entry must vanish: split replaces the contents of the vector and does not append
        // to them.
        Pieces out = {"stale"};
        kelm::split(c.text, ',', out);
        EXPECT_EQ(out, c.pieces) << '"' << c.text << '"';
        EXPECT_EQ(kelm::split(c.text, ','), c.pieces);
    }
}

TEST(StringUtils, PrefixSuffixAndCase)
{
    EXPECT_TRUE(kelm::startsWith("preset.fxp", "pre"));
    EXPECT_TRUE(kelm::startsWith("x", ""));
    EXPECT_FALSE(kelm::startsWith("pr", "pre"));
    EXPECT_TRUE(kelm::endsWith("preset.fxp", ".fxp"));
    EXPECT_TRUE(kelm::endsWith("", ""));
    EXPECT_FALSE(kelm::endsWith("fxp", ".fxp"));

    EXPECT_TRUE(kelm::equalsIgnoreCase("TRUE", "true"));
    EXPECT_TRUE(kelm::equalsIgnoreCase("", ""));
    EXPECT_FALSE(kelm::equalsIgnoreCase("true", "true "));
    // The second bytes differ by just 32 (0x89 and 0xA9), so folding bytes outside A-Z would make
    // these equal.
    EXPECT_FALSE(kelm::equalsIgnoreCase("\xC3\x89", "\xC3\xA9")); // only A-Z fold
    EXPECT_FALSE(kelm::equalsIgnoreCase("[", "{")); // '[' + 32 == '{'
}

TEST(StringUtils, HashAndEditDistance)
{
    EXPECT_EQ(kelm::stringHash(""), 1125899906842597ULL);
    EXPECT_EQ(kelm::stringHash("A"), 1125899906842597ULL * 31ULL + 65ULL);
    // A high byte counts as unsigned; the value wraps modulo 2^64 (python3:
    // h = 1125899906842597; for b in b"\xffpiano": h = (h*31 + b) % 2**64).
    EXPECT_EQ(kelm::stringHash("\xffpiano"), 0xed03fffc253703cfULL);

    // "kitten" becomes "sitting" by two replacements and one insertion, "flaw" becomes "lawn" by
    // one removal and one insertion, and a change of case costs 1.
    struct Case {
        const char* a;
        const char* b;
        int distance;
    } cases[] = {{"kitten", "sitting", 3}, {"piano", "", 5}, {"", "abc", 3},
        {"flaw", "lawn", 2}, {"Same", "same", 1}, {"same", "same", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(kelm::editDistance(c.a, c.b), c.distance) << c.a << "/" << c.b;
        EXPECT_EQ(kelm::editDistance(c.b, c.a), c.distance);
    }
}

TEST(StringUtils, Utf8)
{
    // The available length is passed apart from the string, so a case can cut a sequence short: C3
    // A9 with one byte available gives 0.
    auto len = [](const std::string& s, std::size_t avail) {
        return kelm::utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()), avail);
    };
    EXPECT_EQ(len("a", 1), 1);
    EXPECT_EQ(len("\xC3\xA9", 2), 2);
    EXPECT_EQ(len("\xE2\x82\xAC", 3), 3);
    EXPECT_EQ(len("\xF0\x9F\x8E\xB9", 4), 4);
    // The five- and six-byte forms are accepted too, although current UTF-8 ends at four bytes.
    EXPECT_EQ(len("\xF8\x80\x80\x80\x80", 5), 5);
    EXPECT_EQ(len("\xFC\x80\x80\x80\x80\x80", 6), 6);
    EXPECT_EQ(len("\x80", 1), 0); // lone continuation byte
    EXPECT_EQ(len("\xFE", 1), 0);
    EXPECT_EQ(len("\xC3\xA9", 1), 0); // truncated
    EXPECT_EQ(len("\xE2\x41\xAC", 3), 0); // bad continuation
    EXPECT_EQ(len("a", 0), 0);

    // The literals are split because a hex escape swallows every hex digit that follows, and b and
    // c are hex digits. Each invalid byte becomes one space, and the valid pair C3 A9 stays.
    EXPECT_EQ(kelm::sanitizeUtf8("a\x80"
                                 "b\xC3\xA9"
                                 "c\xC3"),
        "a b\xC3\xA9"
        "c ");
    // Only the lead byte is replaced; the 'A' that broke the sequence is read afresh and kept.
    EXPECT_EQ(kelm::sanitizeUtf8("\xE2\x41"), " A");
}

TEST(StringUtils, FormatAndConcat)
{
    EXPECT_EQ(kelm::strFormat("Program%d", 12), "Program12");
    // Longer results than the 1024-byte buffer come back whole.
    const std::string longText(3000, 'q');
    EXPECT_EQ(kelm::strFormat("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(kelm::concat("ab", "cd"), "abcd");
}

// consumed counts from the start of the text, skipped white space included: " 2.1,3" gives 4, one
// space and three characters of number. It is 0 when no number is found.
struct NumberCase {
    const char* text;
    double value;
    std::size_t consumed;
};
const NumberCase kNumberCases[] = {
    {" 2.1,3", 2.1, 4},
    {"2.5", 2.5, 3},
    {"abc", 0.0, 0},
    {"", 0.0, 0},
    {"-1e3x", -1000.0, 4},
    {"\t7 ", 7.0, 2},
    {"1,5", 1.0, 1},
};

void checkNumbers()
{
    for (const NumberCase& c : kNumberCases) {
        // No case expects 99, so a call that leaves consumed unset is noticed.
        std::size_t consumed = 99;
        EXPECT_DOUBLE_EQ(kelm::parseDouble(c.text, &consumed), c.value) << '"' << c.text << '"';
        EXPECT_EQ(consumed, c.consumed) << '"' << c.text << '"';
    }
    EXPECT_EQ(kelm::formatDouble(2.1, 16), "2.1");
    // The second argument counts significant digits, not decimals: 1234567 with 3 becomes
    // 1.23e+06.
    EXPECT_EQ(kelm::formatDouble(1234567.0, 3), "1.23e+06");
    EXPECT_EQ(kelm::formatDouble(0.5, 6), "0.5");
    EXPECT_EQ(kelm::formatDouble(1e21, 16), "1e+21");
}

TEST(StringUtils, NumbersUseTheClassicLocale)
{
    checkNumbers();
}

// A decimal comma and digit grouping in the global C++ locale (and, when the system
// has one, a German C locale) must not change the engine's number texts.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3 asks for groups of three digits, so a stream that used this
    // locale would write 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(StringUtils, NumbersIgnoreTheProcessLocale)
{
    // The new locale owns the facet and deletes it, so the new here needs no delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    checkNumbers();
    std::setlocale(LC_ALL, previousC.c_str());
    std::locale::global(previous);
    if (!german)
        GTEST_LOG_(INFO) << "no German C locale installed; checked the C++ global locale only";
}

} // namespace
