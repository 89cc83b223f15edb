/*
 * Checks the named curves that map a control position in 0..1 to a value, the parser for their
 * names, and the Mapping class that spreads a curve over a plain range. GetPotardMapping turns a
 * text such as "X(2)" into a shared curve object or throws CException; the tests hold the returned
 * pointers without freeing them. Forward and Inverse are first compared with known numbers and
 * with each other, then names, errors and the cache are covered, also from several threads. The
 * last two tests build Mapping objects on top of those curves and check clamping, conversion both
 * ways and number formatting.
 */
#include "math/mapping/PotardMappingUtils.h"

#include "Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Norvak::MappingTools;

namespace {

// Fed in as a control position or plain value; the results expected for it are those of the low
// end, such as 11 for EnveloppeTime, so a NaN must not travel through to the output.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Expected values are the closed forms of each curve evaluated in double
// precision (python3 math module), or the table values of the fixed curves.
struct ForwardCase {
    const char* name;
    float x;
    // Kept in double so that the reference number and the tolerance derived from it carry no float
    // rounding of their own.
    double expected;
};

// The two-sided curves mirror one power around their centre. BipolarVariableCenterInvPow(2,0.3) at
// 0.15 gives 0.3 * (0.15 / 0.3)^2 = 0.075, and at 0.65 it gives 1 - 0.7 * (0.35 / 0.7)^2 = 0.825.
// BipolarX(2) at 0.25 gives 0.5 - 0.5 * 0.5^2 = 0.375. The table-driven curves also get positions
// outside 0..1, which must yield the end values.
const ForwardCase kForward[] = {
    {"linear", 0.3f, 0.3},
    {"linear(5)", 0.3f, 0.3}, // argument read and ignored
    {"X", 0.3f, 0.3}, // exponent defaults to 1
    {"X(2, 0.3)", 0.5f, 0.25}, // centre ignored
    {"X(2 )", 0.5f, 0.25}, // trailing characters of a number ignored
    {"X(2abc)", 0.5f, 0.25},
    {"X( 2)", 0.5f, 0.25}, // leading blanks skipped
    {"InvX(2)", 0.5f, 0.75},
    {"Exp", 0.5f, 0.3775406687981455}, // (e^0.5 - 1) / (e - 1)
    {"Exp(-3)", 0.5f, 0.8175744761936438},
    {"Exp(0)", 0.3f, 0.3}, // the limit of the curve for k -> 0
    {"BipolarExp(3)", 0.75f, 0.5912127619031782},
    {"BipolarExp(3)", 0.25f, 0.4087872380968218},
    {"BipolarExp(3)", 0.5f, 0.5},
    {"BipolarX(2)", 0.25f, 0.375},
    {"BipolarX(2)", 0.75f, 0.625},
    {"BipolarX(3)", 0.25f, 0.4375},
    {"BipolarX(2)", 0.5f, 0.5},
    {"BipolarX(2.5)", 0.25f, 0.5 - 0.5 * std::pow(0.5, 2.5)}, // sign-symmetric for any exponent
    {"BipolarVariableCenterInvPow(2,0.3)", 0.3f, 0.3},
    {"BipolarVariableCenterInvPow(2,0.3)", 0.15f, 0.075},
    {"BipolarVariableCenterInvPow(2,0.3)", 0.65f, 0.825},
    {"BipolarVariableCenterInvPow(0.5,1)", 0.25f, 0.5}, // centre 1: the lower branch everywhere
    {"BipolarVariableCenterInvPow(0.5,1)", 1.0f, 1.0},
    {"PotA", 0.0f, 0.0},
    {"PotA", 0.5f, 0.100000008},
    {"PotA", 1.0f, 1.0000001},
    {"PotA(1", 1.0f, 1.0000001}, // fixed curves read no arguments
    {"EnveloppeTime", 0.0f, 11},
    {"EnveloppeTime", 0.025f, 16.5},
    {"EnveloppeTime", 0.5f, 1524},
    {"EnveloppeTime", 0.999f, 39748.7},
    {"EnveloppeTime", 1.0f, 40000},
    {"EnveloppeTime", 3.0f, 40000},
    {"EnveloppeTime", -0.5f, 11},
    {"EnveloppeTime", kNaN, 11},
    {"MixerTime", 0.0f, 0},
    {"MixerTime", 0.5f, 1168},
    {"MixerTime", 1.0f, 40525},
    {"MixerTime", 1.5f, 40525},
    {"MixerTime", -0.1f, 0},
    {"MixerTime", kNaN, 0},
};

TEST(PotardMapping, ForwardMatchesClosedFormsAndTables)
{
    for (const auto& c : kForward) {
        const IPotardMapping* curve = GetPotardMapping(c.name);
        // Fatal, because the following lines dereference the pointer.
        ASSERT_NE(curve, nullptr) << c.name;
        // Absolute up to 1 and relative above it: 0.3 may be off by 2e-6, while 39748.7 may be off
        // by about 0.08, which a float of that size needs.
        const double tolerance = 2e-6 * std::max(1.0, std::fabs(c.expected));
        EXPECT_NEAR(curve->Forward(c.x), c.expected, tolerance) << c.name << " at " << c.x;
        EXPECT_FALSE(curve->HasOwnRange()) << c.name;
        // The name is the text exactly as requested, ignored parts included, so "X(2abc)" comes
        // back whole and not as "X(2)".
        EXPECT_EQ(curve->Name(), c.name);
    }
}

TEST(PotardMapping, InverseUndoesForwardOnBothSidesOfTheCentre)
{
    const char* names[] = {"linear", "X(2)", "X(0.5)", "InvX(3)", "Exp(3)", "Exp(-2)", "Exp(0)",
        "BipolarExp(4)", "BipolarExp(-4)", "BipolarX(2)", "BipolarX(3)",
        "BipolarVariableCenterInvPow(2,0.3)", "BipolarVariableCenterInvPow(3,0.8)", "BipolarVariableCenterInvPow(0.5,1)", "DelayTime",
        "PotA", "EnveloppeTime", "MixerTime"};
    for (const char* name : names) {
        const IPotardMapping* curve = GetPotardMapping(name);
        // The positions fall on both sides of the centres in use: 0.25 and 0.45 around 0.3, 0.75
        // and 0.95 around 0.8, and 0.5 itself, where a two-sided curve changes branch.
        for (float x : {0.0f, 0.05f, 0.25f, 0.45f, 0.5f, 0.55f, 0.75f, 0.95f, 1.0f})
            EXPECT_NEAR(curve->Inverse(curve->Forward(x)), x, 2e-5f) << name << " at " << x;
    }
    // A Forward and an Inverse sharing one mistake would still cancel out above, so these two
    // lines pin Inverse to fixed numbers: 0.375 = 0.5 - 0.5 * 0.5^2 and 0.4375 = 0.5 - 0.5 * 0.5^3
    // both come from 0.25.
    EXPECT_NEAR(GetPotardMapping("BipolarX(2)")->Inverse(0.375f), 0.25f, 1e-6f);
    EXPECT_NEAR(GetPotardMapping("BipolarX(3)")->Inverse(0.4375f), 0.25f, 1e-6f);
    // The fixed curves beyond their ends give their ends.
    for (const char* fixed : {"PotA", "EnveloppeTime", "MixerTime"}) {
        const IPotardMapping* curve = GetPotardMapping(fixed);
        // EnveloppeTime starts at 11 and ends at 40000, so this asks for 10 and the next line for
        // 40001. The comparison is exact because the ends are to be returned as such, not
        // approached.
        EXPECT_EQ(curve->Inverse(curve->Forward(0.0f) - 1.0f), 0.0f) << fixed;
        EXPECT_EQ(curve->Inverse(curve->Forward(1.0f) + 1.0f), 1.0f) << fixed;
    }
}

TEST(PotardMapping, BadNamesRaiseTheirErrors)
{
    const std::string notWellFormed = "Not well formed mapping tag ";
    const std::string notFound = "Potard Mapping not found ";
    // Empty parentheses differ from none: "Exp" takes default arguments, "Exp()" is an error.
    // Values that parse are still refused when the curve would degenerate, such as order 0 or a
    // centre of 0 or 1.5.
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"X(2", notWellFormed + "X(2 - Expected: Type(Order,Center), where order is a float and "
                                "type can be X,InvX,Exp,BipolarExp,BipolarX"},
        {"Exp()", notWellFormed + "Exp()"},
        {"X(,0.5)", notWellFormed + "X(,0.5)"},
        {"X(1e99)", notWellFormed + "X(1e99)"}, // out of float range
        {"BipolarVariableCenterInvPow(2,x)", notWellFormed + "BipolarVariableCenterInvPow(2,x)"},
        {"Foo(1,2", notWellFormed + "Foo(1,2"}, // arguments are read first
        {"X(0)", notWellFormed + "X(0)"}, // degenerate: every inverse infinite
        {"InvX(-1)", notWellFormed + "InvX(-1)"},
        {"Exp(nan)", notWellFormed + "Exp(nan)"},
        {"BipolarVariableCenterInvPow(2,0)", notWellFormed + "BipolarVariableCenterInvPow(2,0)"},
        {"BipolarVariableCenterInvPow(2,1.5)", notWellFormed + "BipolarVariableCenterInvPow(2,1.5)"},
        {"exp(3)", notFound + "exp(3)"}, // base names are case-sensitive
        {"Foo", notFound + "Foo"},
        {"", notFound},
    };
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) { // failures are not cached
            try {
                GetPotardMapping(c.name);
                // Reached when nothing was thrown. It records the failure without leaving the
                // loop, so the remaining names are still tried.
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const Norvak::CException& e) {
                const std::string what = e.what();
                // Searching backwards from position 0 can match at the start alone, which makes
                // this a prefix test; the text goes on with a source position.
                EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
                // The line number itself is left out of the check, so that edits to the source
                // that move the throw do not break the test.
                EXPECT_NE(what.find("(PotardMappingUtils::Line "), std::string::npos) << what;
            }
        }
    }
}

// Parsing is separate from knowing the curves: "Odd" is no curve, yet its arguments and base name
// are read like those of the others.
TEST(PotardMapping, ArgumentsAndBaseNames)
{
    const struct {
        const char* name;
        bool ok;
        float order, center;
        const char* base;
    } cases[] = {
        {"Exp", true, 1.0f, 0.5f, "Exp"},
        {"BipolarVariableCenterInvPow(2,0.3)", true, 2.0f, 0.3f, "BipolarVariableCenterInvPow"},
        {"X(+2.5)", true, 2.5f, 0.5f, "X"},
        {"Odd(1)(2)", true, 2.0f, 0.5f, "Odd(1)"}, // the last '(' counts
        {"X(a)", false, 0, 0, "X"},
    };
    for (const auto& c : cases) {
        // Values that no case expects. A successful parse that forgot to write a default, order 1
        // or centre 0.5, would leave -7 behind and be noticed.
        float order = -7.0f, center = -7.0f;
        EXPECT_EQ(ParsePotardArguments(c.name, order, center), c.ok) << c.name;
        // After a failed parse the two outputs carry no promise, so they are not compared.
        if (c.ok) {
            EXPECT_FLOAT_EQ(order, c.order) << c.name;
            EXPECT_FLOAT_EQ(center, c.center) << c.name;
        }
        // Also checked for "X(a)": the base name is available even when the arguments cannot be
        // read.
        EXPECT_EQ(GetPotardBaseName(c.name), c.base);
    }
}

// The key is the text, not the parsed order. "Exp(3)" and "Exp(3.0)" are therefore two objects,
// though they compute the same curve, so comparing pointers does not tell whether two curves are
// equal.
TEST(PotardMapping, CacheKeepsOneObjectPerExactName)
{
    const IPotardMapping* a = GetPotardMapping("Exp(3)");
    EXPECT_EQ(GetPotardMapping("Exp(3)"), a);
    const IPotardMapping* b = GetPotardMapping("Exp(3.0)");
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Forward(0.4f), b->Forward(0.4f));
}

// The cache is filled by the editor's and the processor's threads at once.
TEST(PotardMapping, CacheIsSafeFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 300;
    // Sized before the threads start, so the outer vector does not move and each thread appends to
    // its own element without a lock.
    std::vector<std::vector<const IPotardMapping*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i) {
                const int n = (i + t * 37) % kNames; // each thread walks the names from elsewhere
                seen[t].push_back(GetPotardMapping("X(" + std::to_string(1 + n) + ".5)"));
            }
        });
    }
    // The results may be read only once the writers have finished.
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < kNames; ++i) {
        const IPotardMapping* expected = GetPotardMapping("X(" + std::to_string(1 + i) + ".5)");
        // Finds the step at which thread t asked for name i by undoing its offset; adding kNames
        // keeps the index from going negative. For t = 7 the offset is 259, so name 10 was asked
        // for at step 10 - 259 + 300 = 51, and (51 + 259) % 300 is 10 again.
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][(i - t * 37 % kNames + kNames) % kNames], expected);
    }
}

TEST(Mapping, ConvertsBetweenNormalizedAndPlain)
{
    const Mapping exp3(20.0f, 20000.0f, GetPotardMapping("Exp(3)"));
    // A range may run downwards: 0.25 gives 1 + 0.25 * (0 - 1) = 0.75. Clamping a plain value has
    // to cope with min above max, so 2 becomes 1 and normalizes to 0.
    const Mapping falling(1.0f, 0.0f, GetPotardMapping("linear"));
    // A range of zero width: dividing by max - min is impossible here, and the expected normalized
    // value is 0 for whatever comes in.
    const Mapping flat(5.0f, 5.0f, GetPotardMapping("X(2)"));
    const Mapping potA(0.0f, 10.0f, GetPotardMapping("PotA"));
    // The table values are multiplied by the width and not brought back into the range: 1524 *
    // 0.001 = 1.524, far above max.
    const Mapping envelope(0.0f, 0.001f, GetPotardMapping("EnveloppeTime"));

    const struct {
        const Mapping* mapping;
        bool toPlain;
        float in, out;
    } cases[] = {
        {&exp3, true, 0.0f, 20.0f},
        {&exp3, true, 1.0f, 20000.0f},
        {&exp3, true, -0.5f, 20.0f}, // clamped into [0, 1]
        {&exp3, true, 2.0f, 20000.0f},
        {&exp3, true, kNaN, 20.0f},
        {&exp3, false, 50000.0f, 1.0f}, // clamped into the range first
        {&exp3, false, 5.0f, 0.0f},
        {&exp3, false, 20000.0f, 1.0f},
        {&exp3, false, kNaN, 0.0f},
        {&falling, true, 0.25f, 0.75f},
        {&falling, false, 0.75f, 0.25f},
        {&falling, false, 2.0f, 0.0f},
        {&flat, true, 0.7f, 5.0f},
        {&flat, false, 5.0f, 0.0f},
        {&flat, false, 9.0f, 0.0f},
        {&envelope, true, 0.5f, 1.524f}, // table value scaled by the range
    };
    for (const auto& c : cases) {
        const float got = c.toPlain ? c.mapping->NormalizedToPlain(c.in) : c.mapping->PlainToNormalized(c.in);
        EXPECT_NEAR(got, c.out, 1e-3f * std::max(1.0f, std::fabs(c.out)))
            << c.mapping->curve->Name() << (c.toPlain ? " to plain " : " to normalized ") << c.in;
    }

    // Plain -> normalized -> plain returns the value inside the range.
    for (float v : {20.0f, 100.0f, 1000.0f, 19999.0f})
        EXPECT_NEAR(exp3.NormalizedToPlain(exp3.PlainToNormalized(v)), v, v * 1e-4f);
    // So does a curve whose inverse is searched for, on both sides of its centre.
    for (float v : {0.5f, 2.0f, 5.0f, 9.5f})
        EXPECT_NEAR(potA.NormalizedToPlain(potA.PlainToNormalized(v)), v, 1e-3f) << "PotA " << v;

    const Mapping byDefault;
    EXPECT_EQ(byDefault.min, 0.0f);
    EXPECT_EQ(byDefault.max, 1.0f);
    // With -1 the number of decimals follows the size of the value, as the formatting test below
    // shows for a default mapping.
    EXPECT_EQ(byDefault.precision, -1);
    EXPECT_EQ(byDefault.fineTunePrecision, -1);
    EXPECT_EQ(byDefault.curve, GetPotardMapping("linear"));
}

} // namespace

// Without set precisions a value gets fewer decimals as it grows: 0.12345 shows three, 2.345 two,
// 12.25 one and 250.5 none. Zero shows two. 12.25 and 250.5 are exact ties in binary and are
// expected to round away from zero, to 12.3 and 251, where printf's usual rounding to even would
// give 12.2 and 250.
TEST(MappingText, FormatsAtTheDisplayPrecisionAndKeepsTheFinePart)
{
    using Norvak::MappingTools::GetPotardMapping;
    using Norvak::MappingTools::Mapping;
    const Mapping automatic;
    const struct {
        float x;
        const char* text;
    } byMagnitude[] = {{0.0f, "0.00"}, {0.12345f, "0.123"}, {-0.5f, "-0.500"}, {2.345f, "2.35"}, {12.25f, "12.3"},
        {-12.25f, "-12.3"}, {250.5f, "251"}, {1e-20f, "0.000"}};
    for (const auto& c : byMagnitude)
        EXPECT_EQ(automatic.FormatValue(c.x, false), c.text) << c.x;
    // One decimal for display and three for fine tuning; the flag of FormatValue picks between
    // them.
    const Mapping coarse(0, 1, GetPotardMapping("linear"), 1, 3);
    EXPECT_EQ(coarse.FormatValue(0.1234f, false), "0.1");
    EXPECT_EQ(coarse.FormatValue(0.1234f, true), "0.123");
    // The result is what the display hides, not the rounded value: 0.123 at the fine precision
    // minus 0.1 as displayed leaves 0.023.
    EXPECT_NEAR(coarse.RoundToDisplayPrecision(0.1234f), 0.023f, 1e-6f);
    for (const float x : {0.0f, 0.1234f, 7.77f, 512.5f})
        EXPECT_EQ(automatic.RoundToDisplayPrecision(x), 0.0f) << x;
    // Values that are not finite round to nothing and keep no fine part.
    float rounded = 5.0f;
    // On false the output argument keeps its earlier value, which the check for 5 below relies on.
    EXPECT_FALSE(coarse.RoundThroughText(NAN, false, rounded));
    EXPECT_FALSE(coarse.RoundThroughText(INFINITY, true, rounded));
    EXPECT_EQ(rounded, 5.0f);
    EXPECT_EQ(coarse.RoundToDisplayPrecision(NAN), 0.0f);
}
