/*
 * Runs the expression evaluator through its single static call and pins down results, error texts
 * and the nesting limit. Each test walks a table whose rows are independent, with the constants
 * passed in on each call. Valid rows compare a number; faulty rows must throw a CException whose
 * text starts with the message, the expression without its blanks and the name of the reporting
 * function.
 */
#include "ArithmeticExpression.h"

#include "Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using Norvak::ArithmeticExpression;

namespace {

TEST(ArithmeticExpression, EvaluatesValidExpressions)
{
    // Three names share the start "w", so a reader that stops at the first fit turns "width" into
    // 100 plus leftover text. The empty name fits anywhere, and its 99 must not show up in a
    // result.
    const ArithmeticExpression::Constants constants = {
        {"w", 100.0}, {"width", 200.0}, {"widthMax", 300.0}, {"pi", 3.14}, {"+one", 1.0}, {"", 99.0}};
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"8/2/2", 2},
        {"8-2-2", 4},
        {"-2*3", -6},
        {"2*-3", -6},
        {"2--3", 5},
        {"--2", 2},
        {"-(-2)", 2},
        {" 1 + 2 ", 3},
        {".5", 0.5},
        {"5.", 5},
        {".", 0},
        {"0.3", 3 * 0.1}, // digits accumulated as d * 0.1^n
        {"12.25*4", 49},
        {"w*2", 200},
        {"width", 200}, // the longest fitting name wins
        {"widthMax-width", 100},
        {"w idth", 200}, // spaces are removed before reading
        {"(width-w)/4", 25},
        {"+one+1", 2}, // no unary plus, but a name may begin with '+'
        {"pi*2", 6.28},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ArithmeticExpression::evaluate(c.text, constants), c.expected) << c.text;

    // The comparison is exact on purpose: 3 * 0.1 lies one step above the literal 0.3, and
    // EXPECT_DOUBLE_EQ would accept either.
    EXPECT_EQ(ArithmeticExpression::evaluate("0.3", {}), 0.30000000000000004);
    // Division by zero is not an error here; it follows floating-point rules.
    EXPECT_EQ(ArithmeticExpression::evaluate("1/0", {}), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(ArithmeticExpression::evaluate("0/0", {})));
}

TEST(ArithmeticExpression, ErrorsNameTheFaultAndTheExpression)
{
    const ArithmeticExpression::Constants constants = {{"w", 100.0}, {"pi", 3.14}};
    const std::string unknown = "Unknown character in expression ";
    const std::string end = "Unexpected end of expression ";
    const std::string paren = "Mismatching parenthesis in expression";
    // The source tells the faults apart: constant when no known name starts where a value is due,
    // factor when the text ends early or a parenthesis stays open, evaluate when text is left over
    // after a complete expression.
    const std::string inConstant = "Norvak::ArithmeticExpression::constant";
    const std::string inEvaluate = "Norvak::ArithmeticExpression::evaluate";
    const std::string inFactor = "Norvak::ArithmeticExpression::factor";
    const struct {
        const char* text;
        std::string message;
        std::string source;
    } cases[] = {
        {"+3", unknown + "+3", inConstant},
        {"1\t+2", unknown + "1\t+2", inEvaluate}, // only blanks are removed
        {"", end, inFactor},
        {"   ", end, inFactor},
        {"2*", end + "2*", inFactor},
        {"-", end + "-", inFactor},
        {"(1+2", paren + "(1+2", inFactor},
        {"1+2)", unknown + "1+2)", inEvaluate},
        {"2(3)", unknown + "2(3)", inEvaluate}, // no implicit multiplication
        {"1.5.2", unknown + "1.5.2", inEvaluate},
        {"1e3", unknown + "1e3", inEvaluate}, // no exponent notation
        {"pi2", unknown + "pi2", inEvaluate}, // a name is read, then '2' is left over
        {"x", unknown + "x", inConstant},
        {"2 * $", unknown + "2*$", inConstant}, // '$' inside the text is ordinary
    };
    for (const auto& c : cases) {
        try {
            ArithmeticExpression::evaluate(c.text, constants);
            ADD_FAILURE() << '"' << c.text << "\" was accepted";
        } catch (const Norvak::CException& e) {
            // rfind with position 0 tests for a prefix, which leaves the line number after "Line "
            // open.
            EXPECT_EQ(std::string(e.what()).rfind(c.message + "(" + c.source + "::Line ", 0), 0u)
                << "for \"" << c.text << "\": " << e.what();
        }
    }
}

// Runs of unary minus or open parentheses from a damaged attribute must end in an
// error, not in a stack overflow.
TEST(ArithmeticExpression, NestingIsBounded)
{
    const int limit = ArithmeticExpression::kMaxNesting;
    auto repeat = [](const std::string& part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += part;
        return text;
    };
    // These rows need a limit divisible by 4: an odd count of minus signs would give -3, and the
    // third row has limit / 2 of them. The last row spends the full depth twice, so depth must be
    // given back after each operand.
    const struct {
        std::string text;
        double expected;
    } accepted[] = {
        {repeat("-", limit) + "3", 3},
        {repeat("(", limit) + "3" + repeat(")", limit), 3},
        {repeat("-(", limit / 2) + "3" + repeat(")", limit / 2), 3},
        {repeat("(1+", limit) + "0" + repeat(")", limit), limit}, // depth is not length
        {repeat("-", limit) + "1+" + repeat("-", limit) + "1", 2},
    };
    for (const auto& c : accepted)
        EXPECT_DOUBLE_EQ(ArithmeticExpression::evaluate(c.text, {}), c.expected) << c.text;

    // The first two rows exceed the limit by one. The unclosed parentheses must fail on depth
    // before the missing end is noticed.
    const std::string refused[] = {
        repeat("-", limit + 1) + "3",
        repeat("(", limit + 1) + "3" + repeat(")", limit + 1),
        repeat("-", 1'000'000) + "3",
        repeat("(", 1'000'000),
        repeat("-(", 500'000) + "3",
    };
    for (const std::string& text : refused) {
        try {
            ArithmeticExpression::evaluate(text, {});
            ADD_FAILURE() << text.size() << " characters were accepted";
        } catch (const Norvak::CException& e) {
            const std::string expected =
                "Too deeply nested expression " + text + "(Norvak::ArithmeticExpression::factor::Line ";
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << std::string(e.what()).substr(0, 80);
        }
    }
}

} // namespace
