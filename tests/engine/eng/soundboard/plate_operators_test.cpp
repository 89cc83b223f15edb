// Grid, stencil, Poisson profile and block operators of the soundboard plate.
#include "bas/error.h"
#include "eng/soundboard/plate_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kelm;

namespace {

// 7 x 5 cells, the corner beyond the line from (0.6 L, W) to (L, 0.5 W) cut off.
PlateGrid cutGrid()
{
    PlateGrid g;
    // Nodes are numbered row by row with a stride of nx + 1 = 8, so node (x, y) is y * 8 + x and
    // the grid has 8 x 6 = 48 of them.
    g.nx = 7;
    g.ny = 5;
    g.h = 0.1f;
    g.dt = 1e-5f;
    EXPECT_TRUE(buildPlateGeometry(0.6f, 0.5f, {0.3f, 0.6f, 0.8f, 0.2f}, g));
    return g;
}

} // namespace

TEST(PlateOperators, StencilRowsForBothWeights)
{
    struct Case {
        float weight;
        float centre, direct, diagonal;
    };
    // Both rows sum to zero, so a constant displacement gives no force: -4 + 4 * 1, and -3 + 4 *
    // 0.5 + 4 * 0.25.
    for (const Case c : {Case{1.0f, -4, 1, 0}, Case{0.5f, -3, 0.5f, 0.25f}}) {
        SparseMatrix l;
        laplacianStencil(4, 25, c.weight, l);
        const size_t g = 2 * 5 + 2; // an inner node, stride 5
        EXPECT_FLOAT_EQ(l(g, g), c.centre);
        for (size_t n : {g - 1, g + 1, g - 5, g + 5}) EXPECT_FLOAT_EQ(l(g, n), c.direct) << c.weight;
        for (size_t n : {g - 6, g - 4, g + 4, g + 6}) EXPECT_FLOAT_EQ(l(g, n), c.diagonal) << c.weight;
        // The zero diagonals of weight 1 must not be stored, which leaves 5 entries instead of 9.
        EXPECT_EQ(gmm::nnz(l.row(g)), c.weight == 1.0f ? 5u : 9u);
    }
}

TEST(PlateOperators, GridSizingRoundsCellsAsSpecified)
{
    // hmin = L / 10.4 gives 10 cells; a width of 4.4999 cells rounds up to 5.
    const float rate = 48000, speed = 5000, thickness = 0.009f;
    const double hmin = std::sqrt(double(speed) * thickness / rate / (std::sqrt(12.0) * 0.225));
    const float length = float(10.4 * hmin);
    PlateGrid g;
    // h becomes L / 10, 4 % above hmin. The width is 4.4999 times that h, so rounding to the
    // nearest count would give 4 cells and fail below.
    ASSERT_TRUE(sizePlateGrid(rate, 1.0f, speed, 0, thickness, length, float(4.4999 * length / 10), g));
    EXPECT_EQ(g.nx, 10u);
    EXPECT_FLOAT_EQ(g.h, length / 10);
    EXPECT_EQ(g.ny, 5u);

    ScopedReportCapture capture;
    EXPECT_FALSE(sizePlateGrid(rate, 0.7f, speed, 0, thickness, length, length, g)) << "stencil weight";
}

TEST(PlateOperators, GeometryCutsTheCornerAndFollowsTheBridge)
{
    const PlateGrid g = cutGrid();
    EXPECT_EQ(g.interiorNodes.size(), 23u); // 6 x 4 inner nodes less the one beyond the cut
    EXPECT_EQ(g.interiorNodes.size() + g.boundaryNodes.size(), g.nodeCount());
    // The cut runs from (4.2, 5) to (7, 2.5) in cells. At x = 6 it stands at y = 3.39, so (6, 4)
    // lies beyond it, while (5, 4) stays inside because the line is at 4.29 there.
    const int32_t cutNode = 4 * 8 + 6; // (6, 4)
    EXPECT_EQ(std::count(g.interiorNodes.begin(), g.interiorNodes.end(), cutNode), 0);
    // Rows 4 down to 1: one node each, x from 2 towards 4.
    ASSERT_EQ(g.bridgeNodes.size(), 4u);
    // The line values 0.3, 0.6, 0.8 and 0.2 give cells (2.1, 4) and (4.2, 1), whose nearest nodes
    // are the two ends checked here.
    EXPECT_EQ(g.bridgeNodes.front(), 4 * 8 + 2);
    EXPECT_EQ(g.bridgeNodes.back(), 1 * 8 + 4);

    // The copy already holds node lists; building again must replace them, not append, or the
    // count would exceed 24.
    PlateGrid uncut = g;
    ASSERT_TRUE(buildPlateGeometry(1, 1, {0.3f, 0.6f, 0.8f, 0.2f}, uncut));
    EXPECT_EQ(uncut.interiorNodes.size(), 24u);
}

TEST(PlateOperators, PoissonShapeMatchesSparseDirectSolve)
{
    // scipy.sparse.linalg.spsolve on the same stencil restricted to the interior
    // nodes of cutGrid(), right-hand side -1, normalised by the maximum.
    const double fivePoint[] = {0.411087197, 0.58189031, 0.581238173, 0.409980474, 0.607954217, 0.880731609,
        0.878577649, 0.604179461, 0.685493803, 1, 0.99365709, 0.67365546,
        0.679516733, 0.985613237, 0.96789099, 0.64228103, 0.592455632, 0.840540965,
        0.795508343, 0.473073408, 0.39526057, 0.534082386, 0.446023747};
    const double blended[] = {0.4193411, 0.585507513, 0.585285644, 0.418982106, 0.609696858, 0.883183753,
        0.882271597, 0.60822084, 0.683652185, 1, 0.996473472, 0.677941427,
        0.678364113, 0.986019822, 0.972508264, 0.656313966, 0.597337853, 0.847848931,
        0.79883104, 0.510531501, 0.408952536, 0.553202549, 0.485079026};
    const PlateGrid g = cutGrid();
    for (const auto& [weight, expected] : {std::pair{1.0f, fivePoint}, std::pair{0.5f, blended}}) {
        PlateOperators ops;
        ASSERT_TRUE(buildPlateOperators(g, 5000, 0, 1, weight, ops));
        // The pairs hold plain pointers, so nothing else stops the loop from reading past the 23
        // reference values. They run column by column, four for each x from 1 to 5 and three for x
        // = 6, where (6, 4) is cut off.
        ASSERT_EQ(g.interiorNodes.size(), 23u);
        for (size_t k = 0; k < 23; ++k)
            EXPECT_NEAR(ops.shape[size_t(g.interiorNodes[k])], expected[k], 1e-5) << weight << " node " << k;
        for (int32_t b : g.boundaryNodes) EXPECT_EQ(ops.shape[size_t(b)], 0.0f);
    }
}

TEST(PlateOperators, LargeBoardProfileConvergesInDoublePrecision)
{
    // About 5 * 10^4 interior nodes: the residual must reach 1e-7 of the right-hand
    // side well inside the 10 n cap. The true residual, recomputed here in double,
    // shows the precision: a single-precision solve stops near 4e-3.
    PlateGrid g;
    g.nx = 300;
    g.ny = 200;
    g.h = 0.009f;
    ASSERT_TRUE(buildPlateGeometry(0.45f, 0.3f, {0.2f, 0.7f, 0.9f, 0.1f}, g));
    SparseMatrix l;
    laplacianStencil(g.nx, g.nodeCount(), 1.0f, l);
    std::vector<double> x;
    PoissonResult r;
    ASSERT_TRUE(solvePlatePoisson(l, g.interiorNodes, x, &r));
    EXPECT_TRUE(r.converged);
    EXPECT_LE(r.residual, 1e-7);
    EXPECT_LT(r.iterations, 10 * g.interiorNodes.size());

    // Maps a grid node to its place in x, with -1 for boundary nodes. Those are held at zero, so
    // the product below may skip them.
    std::vector<int64_t> local(g.nodeCount(), -1);
    for (size_t k = 0; k < g.interiorNodes.size(); ++k) local[size_t(g.interiorNodes[k])] = int64_t(k);
    double squares = 0;
    for (size_t k = 0; k < g.interiorNodes.size(); ++k) {
        double ax = 0;
        const auto& row = gmm::mat_const_row(l, size_t(g.interiorNodes[k]));
        for (auto it = gmm::vect_const_begin(row), end = gmm::vect_const_end(row); it != end; ++it)
            if (local[it.index()] >= 0) ax += double(*it) * x[size_t(local[it.index()])];
        // The right-hand side is -1, so the residual of a row is ax + 1.
        squares += (ax + 1) * (ax + 1);
    }
    // Dividing by the node count makes this relative to the norm of the right-hand side, sqrt(n).
    // The limit is ten times wider than the one on r.residual.
    EXPECT_LT(std::sqrt(squares / double(g.interiorNodes.size())), 1e-6);
}

TEST(PlateOperators, IterationCapWarnsAndKeepsTheReachedSolution)
{
    const PlateGrid g = cutGrid();
    SparseMatrix l;
    laplacianStencil(g.nx, g.nodeCount(), 1.0f, l);
    std::vector<double> x;
    PoissonResult r;
    ScopedReportCapture capture;
    // Two iterations cannot reach the tolerance; the call still returns true, with a warning and
    // the values reached so far.
    ASSERT_TRUE(solvePlatePoisson(l, g.interiorNodes, x, &r, 2));
    EXPECT_FALSE(r.converged);
    EXPECT_LE(r.iterations, 2u);
    EXPECT_TRUE(capture.has(kReportWarning, "sbCG"));
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

TEST(PlateOperators, GridWithoutInteriorIsRefused)
{
    PlateGrid g;
    // One cell across leaves two node columns, both on the edge, so no node is interior. The
    // geometry step accepts this and the operator step refuses it.
    g.nx = 1;
    g.ny = 6;
    g.h = 0.1f;
    ASSERT_TRUE(buildPlateGeometry(1, 1, {0, 1, 0.9f, 0.1f}, g));
    ASSERT_TRUE(g.interiorNodes.empty());
    PlateOperators ops;
    ScopedReportCapture capture;
    EXPECT_FALSE(buildPlateOperators(g, 5000, 0, 1, 1.0f, ops));
    EXPECT_EQ(capture.count(), 1u);
}

TEST(PlateOperators, OperatorsClearBoundaryRowsAndScaleByStiffness)
{
    const PlateGrid g = cutGrid();
    PlateOperators ops;
    ASSERT_TRUE(buildPlateOperators(g, 100, 50, 1, 1.0f, ops));
    for (int32_t b : g.boundaryNodes) {
        EXPECT_EQ(gmm::nnz(ops.laplacian.row(size_t(b))), 0u);
        EXPECT_EQ(gmm::nnz(ops.stiffness.row(size_t(b))), 0u);
    }
    // Uniform profile: S = waveSpeed off the bridge, waveSpeed + bridgeWaveSpeed on it.
    const size_t plain = size_t(2 * 8 + 5), bridge = size_t(g.bridgeNodes[1]);
    // The centre weight -4 is scaled by the node's own S, 100 or 100 + 50, without a division by h
    // * h.
    EXPECT_FLOAT_EQ(ops.laplacian(plain, plain), -400);
    EXPECT_FLOAT_EQ(ops.laplacian(bridge, bridge), -600);
}

TEST(PlateOperators, BlockFormReproducesTheSparseProduct)
{
    const PlateGrid g = cutGrid(); // 48 nodes; also check a count that is not a multiple of 4
    PlateGrid odd;
    // 7 x 5 = 35 nodes need nine blocks of four rows, the last with one row to spare.
    odd.nx = 6;
    odd.ny = 4;
    odd.h = 0.1f;
    ASSERT_TRUE(buildPlateGeometry(1, 1, {0.3f, 0.6f, 0.8f, 0.2f}, odd));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (const PlateGrid* grid : {static_cast<const PlateGrid*>(&g), static_cast<const PlateGrid*>(&odd)})
        for (float weight : {1.0f, 0.5f}) {
            PlateOperators ops;
            ASSERT_TRUE(buildPlateOperators(*grid, 3, 1, 2.5f, weight, ops));
            const uint32_t n = grid->nodeCount();
            for (const SparseMatrix* m : {&ops.laplacian, &ops.stiffness}) {
                const DiagonalBlockMatrix block = DiagonalBlockMatrix::fromSparse(*m, 0.5f);
                ASSERT_EQ(block.blockStart.size(), (n + 3) / 4 + 1);
                // Four zeros on each side let whole blocks read past the ends of x and make stray
                // writes to acc visible.
                std::vector<float> x(n + 8, 0.0f), acc(n + 8, 0.0f);
                for (uint32_t k = 0; k < n; ++k) x[k + 4] = uniform(random);
                block.multiplyAdd(x.data() + 4, acc.data() + 4);
                std::vector<float> xs(x.begin() + 4, x.begin() + 4 + n), expected(n);
                gmm::mult(*m, xs, expected);
                for (uint32_t k = 0; k < n; ++k) EXPECT_NEAR(acc[k + 4], 0.5f * expected[k], 1e-4f) << k;
                for (int k : {0, 1, 2, 3}) EXPECT_EQ(acc[size_t(k)], 0.0f) << "wrote before the vector";
                // For 35 nodes the first of these is the spare row of the last block, which must
                // stay zero.
                for (uint32_t k = n + 4; k < n + 8; ++k) EXPECT_EQ(acc[k], 0.0f) << "wrote after the vector";
            }
        }
}
