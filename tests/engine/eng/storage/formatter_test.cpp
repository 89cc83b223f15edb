#include "eng/storage/formatter.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm {
namespace {

TEST(Formatter, ConversionsAndDirectives)
{
    EXPECT_EQ(Formatter("missing chunk %08x").arg(0x4d746474u).str(), "missing chunk 4d746474");
    EXPECT_EQ(Formatter("wrong chunk %08x%08x").arg(0x4d746474u).arg(0x55737250u).str(),
        "wrong chunk 4d74647455737250");
    EXPECT_EQ(Formatter("Corrupt Archive err#%s:%d").arg("eng\\archive").arg(611).str(),
        "Corrupt Archive err#eng\\archive:611");
    EXPECT_EQ(Formatter("100%% of %d").arg(5).str(), "100% of 5");
    EXPECT_EQ(Formatter("%*").arg(-3).str(), "-3");
    EXPECT_EQ(Formatter("[%*]").arg(std::string("a b%d")).str(), "[a b%d]");
    EXPECT_EQ(Formatter("%5s|%-3d|").arg("ab").arg(7).str(), "   ab|7  |");
    EXPECT_EQ(Formatter("a %d").arg(1).arg(2).str(), "a 1[FORMAT_ERROR]");
    EXPECT_EQ(Formatter("ab%5<c").str(), "ab   c");
    EXPECT_EQ(Formatter("abcdef%|3<g").str(), "abcg");
    EXPECT_EQ(Formatter("ab%|5<c").str(), "ab   c");
    EXPECT_EQ(Formatter("x\nab%4<c").str(), "x\nab c");
    // A value through a printf conversion is cut to 511 characters; "%*" is not.
    const std::string longText(600, 'q');
    EXPECT_EQ(Formatter("%s").arg(longText).str().size(), 511u);
    EXPECT_EQ(Formatter("%*").arg(longText).str().size(), 600u);
}

TEST(Formatter, MissingArgumentsAreReportedOnStandardError)
{
    testing::internal::CaptureStderr();
    const std::string text = Formatter("a %d b %d c").str();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "a  b ");
    EXPECT_EQ(diagnostics, "unterminated!!!\nunterminated2!!!\n");
}

TEST(Formatter, ArgumentOfTheWrongKindIsPrintedPlainly)
{
    // A string fed to an integer conversion (or the reverse) must not reach printf.
    EXPECT_EQ(Formatter("<%d>").arg("text").str(), "<text>");
    EXPECT_EQ(Formatter("<%s>").arg(12).str(), "<12>");
    EXPECT_EQ(Formatter("<%nd>").arg(12).str(), "<12>");
}

TEST(Formatter, LengthLettersDoNotChangeTheArgumentKind)
{
    // Each argument is handed over as an int, an unsigned or a char pointer, so a
    // length letter must not make printf read a long, a char or a wide string.
    struct Case {
        const char* format;
        int value;
        const char* expected;
    };
    for (const Case& c : {Case{"%ld", -5, "-5"}, Case{"%lld", -5, "-5"}, Case{"%jd", -5, "-5"},
             Case{"%zd", -5, "-5"}, Case{"%td", -5, "-5"}, Case{"%Ld", -5, "-5"}, Case{"%qd", -5, "-5"},
             Case{"%hd", 70000, "70000"}, Case{"%hhd", 300, "300"}, Case{"%08hx", 0x12345, "00012345"}})
        EXPECT_EQ(Formatter(c.format).arg(c.value).str(), c.expected) << c.format;
    EXPECT_EQ(Formatter("%lu|%zx").arg(4294967295u).arg(255u).str(), "4294967295|ff");
    EXPECT_EQ(Formatter("<%-6ls>").arg("text").str(), "<text  >");
}

} // namespace
} // namespace kelm
