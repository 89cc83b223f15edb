/*
 * Checks a small regular expression engine and a separate matcher for file name patterns. An
 * MRegex is compiled first, then match() tests it against a whole text, and the groups are read
 * back by number or converted straight into typed output variables. The tables include the points
 * where this engine differs from common ones, so an expected value that looks odd may be intended.
 * The file name matcher is also compared with the C library's fnmatch.
 */
#include "bas/mregex.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>
#include <vector>

namespace {

using kelm::MRegex;

TEST(MRegex, CompileErrors)
{
    const struct {
        const char* pattern;
        int error;
    } cases[] = {
        {")", MRegex::SyntaxError},
        {"a)", MRegex::SyntaxError},
        {"(?a)", MRegex::SyntaxError},
        {"(abc", MRegex::SyntaxError},
        {"[abc", MRegex::SyntaxError},
        {"ab\\", MRegex::SyntaxError},
        {"a\x01", MRegex::SyntaxError},
        {"[a-\\d]", MRegex::BadRange},
        {"[\\s-z]", MRegex::BadRange},
    };
    for (const auto& c : cases) {
        MRegex re;
        EXPECT_FALSE(re.compile(c.pattern)) << c.pattern;
        EXPECT_EQ(re.error(), c.error) << c.pattern;
    }
    // These compile although they look malformed. A star with nothing before it, a lone "]" and a
    // "-" at the end of a set have nothing to act on, and the match table below shows "*+" and
    // "]?" treating the first two as plain characters.
    for (const char* good : {"(RPN|NRPN|)", "*a", "]", "a**", "(?:)", "[\\b-\\n]", "[a-]"}) {
        MRegex re;
        EXPECT_TRUE(re.compile(good)) << good;
    }
}

// Whole-text matching and the captured groups, as texts.
TEST(MRegex, MatchesAndCaptures)
{
    // Flag 1 ignores case, inside sets as well. A match must cover the whole text, so "abc" fails
    // on "abcd". An empty text is not matched even by "a*", and "." accepts a newline. In
    // "((a)|b)+" on "ab", group 1 holds the last round, "b", while group 2 keeps the "a" of the
    // round before.
    const struct {
        const char* pattern;
        int flags;
        const char* text;
        bool matches;
        std::vector<std::string> groups;
    } cases[] = {
        // Captures follow the thread order of the simulation, not backtracking:
        // a thread that stays in a loop keeps its place ahead of the ones that
        // left it earlier, so the later exit reaches the next group first.
        {"(.*):(.*)", 0, "a:b:c", true, {"a:b", "c"}},
        {"(.*?):(.*)", 0, "a:b:c", true, {"a:b", "c"}},
        {"(a*)(a*)", 0, "aaa", true, {"aaa", ""}},
        {"(a*?)(a*)", 0, "aaa", true, {"", "aaa"}},
        {"(a+?)(a*)", 0, "aaa", true, {"a", "aa"}},
        {"(RPN|NRPN|)\\s*Controll?er\\s*(\\d+)", 1, "controller 7", true, {"", "7"}},
        {"(RPN|NRPN|)\\s*Controll?er\\s*(\\d+)", 1, "NRPN Controler 12", true, {"NRPN", "12"}},
        {"(.*?)\\s*/\\s*C(?:h(?:ann(?:el)?)?)?\\s*(\\d+)", 1, "controller 7 / ch 3", true, {"controller 7", "3"}},
        {"(.*?)\\s*/\\s*C(?:h(?:ann(?:el)?)?)?\\s*(\\d+)", 1, "Note 060 On / Channel16", true, {"Note 060 On", "16"}},
        {"(\\w+)\\b(.*)", 0, "abc def", true, {"abc", " def"}},
        {"(a)|(b)", 0, "b", true, {"", "b"}},
        {"abc", 0, "abcd", false, {}},
        {"abc", 0, "ab", false, {}},
        {"a*", 0, "", false, {}},
        {"a+b", 0, "aaab", true, {}},
        {"a+b", 0, "b", false, {}},
        {"colou?r", 0, "color", true, {}},
        {"[a-c]+", 0, "abcab", true, {}},
        {"[^a-c]", 0, "d", true, {}},
        {"[^a-c]", 0, "a", false, {}},
        {"[\\d_]+", 0, "1_2", true, {}},
        {"[\\b]", 0, "b", true, {}},
        {"a\\bb", 0, "ab", false, {}},
        {"x\\Bx", 0, "xx", true, {}},
        {"^ab$", 0, "ab", true, {}},
        {"a^b", 0, "ab", false, {}},
        {"a$b", 0, "ab", false, {}},
        {"ABC", 1, "abc", true, {}},
        {"ABC", 0, "abc", false, {}},
        {"[A-C]+", 1, "abc", true, {}},
        {"\\.", 0, ".", true, {}},
        {"\\.", 0, "a", false, {}},
        {".", 0, "\n", true, {}},
        {"\\t\\n", 0, "\t\n", true, {}},
        {"\\D\\S\\W", 0, "a_x", false, {}},
        {"\\D\\S\\W", 0, "a-,", true, {}},
        {"\\u\\l\\x\\p\\a", 0, "AbF!z", true, {}},
        {"*+", 0, "**", true, {}},
        {"]?", 0, "]", true, {}},
        {"((a)|b)+", 0, "ab", true, {"b", "a"}},
    };
    for (const auto& c : cases) {
        MRegex re;
        ASSERT_TRUE(re.compile(c.pattern, c.flags)) << c.pattern;
        EXPECT_EQ(re.match(c.text), c.matches) << c.pattern << " / " << c.text;
        // Groups are numbered from 1. Rows with an empty list have no groups checked, and a group
        // that took no part in the match reads as an empty string.
        for (size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ(re.group(int(g + 1)), c.groups[g]) << c.pattern << " / " << c.text << " group " << g + 1;
    }
}

TEST(MRegex, TypedOutputs)
{
    MRegex bank;
    ASSERT_TRUE(bank.compile("\\s*Bank\\s*Select\\s*(\\d+)\\.(\\d+)", 1));
    int msb = -1, lsb = -1;
    // Each output variable takes the next group, converted to the variable's type.
    EXPECT_TRUE(bank.match("Bank Select 3.4", msb, lsb));
    EXPECT_EQ(msb, 3);
    EXPECT_EQ(lsb, 4);
    EXPECT_FALSE(bank.match("Bank Select 3x4", msb, lsb));

    MRegex any;
    // The group takes everything after the "x", so the rows below test the conversion and not the
    // pattern.
    ASSERT_TRUE(any.compile("x(.*)"));
    const struct {
        const char* text;
        bool ok;
        int value;
    } ints[] = {
        {"x -12", true, -12},
        {"x+7", true, 7},
        {"x12 ", false, 0},
        {"x4294967296", false, 0},
        {"x2147483648", false, 0},
        {"x2147483647", true, 2147483647},
        {"x-2147483648", false, 0},
        {"x-", true, 0},
        {"x", false, 0},
        {"x1e3", false, 0},
    };
    // Blanks are accepted before the number but not after it. Values beyond the int range are
    // refused instead of wrapping around, and so is -2147483648, although an int can hold it. A
    // lone sign reads as 0, but an empty group fails.
    for (const auto& c : ints) {
        int value = 99;
        EXPECT_EQ(any.match(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    unsigned u = 0;
    // An unsigned output refuses a minus sign but accepts a plus.
    EXPECT_FALSE(any.match("x-1", u));
    EXPECT_TRUE(any.match("x+5", u));
    EXPECT_EQ(u, 5u);

    double d = -1;
    float f = -1;
    EXPECT_TRUE(any.match("x 1e3", d));
    EXPECT_EQ(d, 1000.0);
    EXPECT_TRUE(any.match("x2.5", f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_FALSE(any.match("x2.5z", f));
    // This differs from the int outputs, where an empty group makes the match fail.
    EXPECT_TRUE(any.match("x", d)); // a group that matched nothing gives 0.0
    EXPECT_EQ(d, 0.0);

    // Outputs before a failed conversion keep their new values; Skip leaves a group.
    MRegex two;
    ASSERT_TRUE(two.compile("(\\d)(.*)"));
    int first = 0, second = 0;
    // The pattern itself matches here. The result is false because the second group, "x", is not a
    // number, and by then the first output has been written.
    EXPECT_FALSE(two.match("5x", first, second));
    EXPECT_EQ(first, 5);
    std::string rest;
    EXPECT_TRUE(two.match("5xyz", MRegex::Skip{}, rest));
    EXPECT_EQ(rest, "xyz");
}

TEST(GlobMatch, Table)
{
    // Each row gives the expected result twice, with case respected and with case ignored. A
    // backslash makes the next character literal, and "]" directly after "[" belongs to the set.
    // The last row has many stars and no match, which would take very long with a matcher that
    // tries every way of dividing the text.
    const struct {
        const char* pattern;
        const char* text;
        bool sensitive;
        bool insensitive;
    } cases[] = {
        {"*.mid", "song.MID", false, true},
        {"*.mid", "song.mid", true, true},
        {"a[0-9]?", "a5x", true, true},
        {"a[0-9]?", "aax", false, false},
        {"a\\*", "a*", true, true},
        {"a\\*", "ab", false, false},
        {"*", "", true, true},
        {"?", "", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {"a*b*c", "aXbYc", true, true},
        {"a*b*c", "aXbY", false, false},
        {"*a", "ba", true, true},
        {"**a", "xa", true, true},
        {"[^a]x", "bx", true, true},
        {"[^a]x", "ax", false, false},
        {"[]]", "]", true, true},
        {"\\?", "?", true, true},
        {"\\?", "x", false, false},
        {"[A-Z]", "q", false, false},
        {"A?C", "abc", false, true},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelm::globMatch(c.pattern, c.text, true), c.sensitive) << c.pattern << " / " << c.text;
        EXPECT_EQ(kelm::globMatch(c.pattern, c.text, false), c.insensitive) << c.pattern << " / " << c.text;
        // fnmatch(3) is the reference for the case-sensitive form; without sets,
        // FNM_CASEFOLD is for the other one (our sets stay case-sensitive).
        EXPECT_EQ(fnmatch(c.pattern, c.text, 0) == 0, c.sensitive) << "fnmatch " << c.pattern;
        // Patterns with sets are left out because the two matchers may disagree there: "[A-Z]"
        // does not match "q" here even when case is ignored.
        if (std::string(c.pattern).find('[') == std::string::npos) {
            EXPECT_EQ(fnmatch(c.pattern, c.text, FNM_CASEFOLD) == 0, c.insensitive) << "fnmatch " << c.pattern;
        }
    }
}

} // namespace
