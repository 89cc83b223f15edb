/*
 * Checks interpolation in a table of positions and values, and a root finder for polynomials of
 * low degree. Each is tested first on good input against known results, then on input it must
 * refuse, with a ScopedReportCapture counting one report for each refusal. The interpolation
 * signals refusal by returning 0, which is also a possible result, so only the report tells the
 * two apart. The root finder returns false.
 */
#include "bas/math_utils.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "bas/error.h"

using kelm::interpolateTable;
using Complex = std::complex<double>;

TEST(MathUtils, TableLookupHoldsOrExtendsEndsAndTakesTheRightValueAtEqualPositions)
{
    // Position 1 occurs twice, which makes a jump from 10 to 20. Outside the table, clamping holds
    // the end value, and otherwise the end segment is extended: its slope (40 - 20) / (3 - 1) = 10
    // gives 50 at x = 4.
    const std::vector<float> xs = {0.0f, 1.0f, 1.0f, 3.0f};
    const std::vector<float> ys = {0.0f, 10.0f, 20.0f, 40.0f};
    struct Case {
        float x;
        bool clamp;
        float expected;
    } cases[] = {{-1.0f, true, 0.0f}, {-1.0f, false, -10.0f}, {0.5f, true, 5.0f}, {1.0f, true, 10.0f},
        {2.0f, false, 30.0f}, {4.0f, true, 40.0f}, {4.0f, false, 50.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(interpolateTable(xs.data(), ys.data(), xs.size(), c.x, c.clamp), c.expected) << c.x;
    // Equal neighbouring positions: the right-hand value.
    const std::vector<float> stepX = {0.0f, 2.0f, 2.0f};
    const std::vector<float> stepY = {0.0f, 5.0f, 9.0f};
    // The last segment has no width, so a slope taken from it would divide by zero.
    EXPECT_FLOAT_EQ(interpolateTable(stepX.data(), stepY.data(), 3, 2.0f, false), 9.0f);
    EXPECT_FLOAT_EQ(interpolateTable(stepX.data(), stepY.data(), 3, 2.5f, true), 9.0f);

    kelm::ScopedReportCapture capture;
    // The two vectors differ in length. The second refusal below is for positions that decrease.
    EXPECT_EQ(interpolateTable(std::vector<uint32_t>{1, 2}, std::vector<float>{1.0f}, 1.5f, true), 0.0f);
    const std::vector<float> falling = {2.0f, 1.0f};
    EXPECT_EQ(interpolateTable(falling.data(), ys.data(), 2, 1.5f, true), 0.0f);
    EXPECT_EQ(capture.count(), 2u);
}

TEST(MathUtils, RootsMatchNumpy)
{
    // numpy.roots of the same polynomials (tests/engine/eng/piano/reference/roots_reference.py).
    struct Case {
        // For example, {2, -3, 1} is 2 - 3x + x², which has the roots 1 and 2.
        std::vector<Complex> coefficients; // increasing powers
        std::vector<Complex> roots; // by real, then imaginary part
    } cases[] = {
        {{2.0, -3.0, 1.0}, {{1.0, 0.0}, {2.0, 0.0}}},
        {{{1, 1}, {-2, 0.5}, {0.3, -1}, {1, 0}},
            {{-1.6250890851664879, 0.47209943395481124}, {0.24380360588148042, 0.7207410673674611},
                {1.0812854792850055, -0.19284050132227207}}},
        {{24.0, -50.0, 35.0, -10.0, 1.0}, {{1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}, {4.0, 0.0}}},
    };
    for (const Case& c : cases) {
        std::vector<Complex> roots;
        ASSERT_TRUE(kelm::polynomialRoots(c.coefficients, roots));
        // The finder's order is not relied on. Sorting by real part works because these real parts
        // lie much further apart than the rounding error. Roots with equal real parts, such as a
        // conjugate pair, could change places and fail the comparison.
        std::sort(roots.begin(), roots.end(), [](Complex a, Complex b) {
            return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
        });
        ASSERT_EQ(roots.size(), c.roots.size());
        for (size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(std::abs(roots[i] - c.roots[i]), 0.0, 1e-9);
    }
}

TEST(MathUtils, RootFinderRefusesWhatIsNotAPolynomialOfDegreeOneToFour)
{
    kelm::ScopedReportCapture capture;
    std::vector<Complex> roots;
    // Three coefficients promise degree 2, but with a leading 0 the polynomial is really of degree
    // 1.
    EXPECT_FALSE(kelm::polynomialRoots({1.0, 2.0, 0.0}, roots)); // top coefficient 0
    EXPECT_FALSE(kelm::polynomialRoots({1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, roots)); // degree 5
    EXPECT_FALSE(kelm::polynomialRoots({1.0, std::numeric_limits<double>::quiet_NaN()}, roots));
    EXPECT_EQ(capture.count(), 3u);
}
