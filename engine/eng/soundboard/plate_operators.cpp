/*
 * Turns a board's size and wave speeds into the sparse matrices that a plate simulation steps
 * with. The calls build on one another: sizePlateGrid sets h, nx and ny, buildPlateGeometry needs
 * them to sort the nodes, and buildPlateOperators needs both results. Inside the last,
 * laplacianStencil gives the raw stencil, solvePlatePoisson draws a smooth profile from its
 * interior part, and the stencil's rows are scaled by the speed derived from that profile before
 * the matrix product. DiagonalBlockMatrix::fromSparse repacks a finished matrix for multiplyAdd.
 * One node numbering, j (nx + 1) + i, runs through all of it.
 */
#include "eng/soundboard/plate_operators.h"

#include "bas/error.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kelm {

bool sizePlateGrid(float simulationRate, float stencilWeight, float waveSpeed, float bridgeWaveSpeed,
    float thickness, float boardLength, float boardWidth, PlateGrid& grid)
{
    float a = 0;
    if (stencilWeight == 1.0f)
        a = 0.225f;
    else if (stencilWeight == 0.5f)
        a = 0.45f;
    if (!KELM_CHECK(a > 0)) return false;
    const float speed = waveSpeed + bridgeWaveSpeed;
    if (!KELM_CHECK(simulationRate > 0 && speed > 0 && thickness > 0 && boardLength > 0 && boardWidth > 0))
        return false;
    grid.dt = 1.0f / simulationRate;
    // Solves speed thickness dt / (sqrt(12) h^2) = a for h. With speed 5000, thickness 0.008, rate
    // 48000 and a = 0.225, hmin is about 0.0327; a length of 1.35 gives 41.3, so nx = 41 and h =
    // 0.0329, and a width of 1 then gives ny = 30.
    const double q = double(speed) * double(thickness) * double(grid.dt) / (std::sqrt(12.0) * double(a));
    const float hmin = std::sqrt(float(q));
    grid.nx = uint32_t(std::max(1.0f, std::floor(boardLength / hmin + 0.5f)));
    grid.h = boardLength / float(grid.nx);
    grid.ny = uint32_t(std::max(1.0f, std::floor(boardWidth / grid.h + 0.5001f)));
    // Refuse grids whose node indices would not fit the 32-bit node numbers.
    if (!KELM_CHECK(double(grid.nx + 1) * double(grid.ny + 1) < 2.0e9)) return false;
    return true;
}

bool buildPlateGeometry(float cutX, float cutY, const std::vector<float>& bridgeLine, PlateGrid& grid)
{
    grid.interiorNodes.clear();
    grid.boundaryNodes.clear();
    grid.bridgeNodes.clear();
    if (!KELM_CHECK(bridgeLine.size() == 4)) return false;
    const uint32_t nx = grid.nx, ny = grid.ny;
    float cx = 0, cy = 0;
    // The cut runs from (1, cutY) to (cutX, 1) in board fractions. With cutX 0.5 and cutY 0.6, d
    // is 0.7 and the coefficients across the whole board are 0.571 and 0.714, so the corner (1, 1)
    // sums to 1.29 and falls outside. A product of 1 or more leaves both at 0: no cut.
    if (cutX * cutY < 1) {
        const float d = 1 - cutX * cutY;
        cx = (1 - cutY) / (float(nx) * d);
        cy = (1 - cutX) / (float(ny) * d);
    }
    grid.cutCoefX = cx / grid.h;
    grid.cutCoefY = cy / grid.h;
    for (uint32_t i = 0; i <= nx; ++i)
        for (uint32_t j = 0; j <= ny; ++j) {
            const int32_t node = int32_t(j * (nx + 1) + i);
            const bool inside = i > 0 && i < nx && j > 0 && j < ny && float(j) * cy + float(i) * cx <= 1;
            (inside ? grid.interiorNodes : grid.boundaryNodes).push_back(node);
        }

    const int x0 = int(std::floor(float(nx) * bridgeLine[0] + 0.5f));
    const int x1 = int(std::floor(float(nx) * bridgeLine[1] + 0.5f));
    const int r0 = int(std::floor(float(ny) * bridgeLine[2] + 0.5f));
    const int r1 = int(std::floor(float(ny) * bridgeLine[3] + 0.5f));
    if (!KELM_CHECK(r0 - r1 >= 1)) return false;
    // Columns gained per row on the way down from r0 to r1. On a 41 x 30 grid the line {0.2, 0.7,
    // 0.8, 0.3} gives x0 = 8, x1 = 29, r0 = 24, r1 = 9 and g = 1.4, hence 16 nodes.
    const float g = float(x1 - x0) / float(r0 - r1);
    for (int r = r0, k = 0; r >= r1; --r, ++k) {
        const int column = int(std::floor(float(k) * g + 0.5f)) + x0;
        // Bridge lines outside the board would address nodes of other rows.
        if (!KELM_CHECK(r >= 0 && r <= int(ny) && column >= 0 && column <= int(nx))) return false;
        grid.bridgeNodes.push_back(r * int(nx + 1) + column);
    }
    return KELM_CHECK(!grid.bridgeNodes.empty());
}

void laplacianStencil(uint32_t nx, uint32_t nodeCount, float stencilWeight, SparseMatrix& out)
{
    const int64_t n = nodeCount, s = int64_t(nx) + 1;
    // The centre weight balances the eight neighbours, so a full row sums to 0: weight 0.5 gives e
    // = 0.25, four times 0.5, four times 0.25 and -3 in the centre. Weight 1 makes e zero, and add
    // then stores no diagonal entries.
    const float w = stencilWeight, e = (1 - w) * 0.5f;
    gmm::resize(out, nodeCount, nodeCount);
    gmm::clear(out);
    for (int64_t g = 0; g < n; ++g) {
        auto add = [&](int64_t c, float v) {
            if (c >= 0 && c < n && v != 0) out(g, c) += v;
        };
        out(g, g) = -4 * w - 4 * e;
        add(g - 1, w);
        add(g + 1, w);
        add(g - s, w);
        add(g + s, w);
        add(g - s - 1, e);
        add(g - s + 1, e);
        add(g + s - 1, e);
        add(g + s + 1, e);
    }
}

bool solvePlatePoisson(const SparseMatrix& laplacian, const std::vector<int32_t>& interiorNodes,
    std::vector<double>& solution, PoissonResult* result, size_t maxIterations)
{
    const size_t n = interiorNodes.size();
    solution.assign(n, 0.0);
    if (!KELM_CHECK(n > 0)) return false;
    // Maps a grid node to its place among the unknowns, -1 for the rest. Entries towards nodes
    // marked -1 are dropped, which holds the solution at 0 there, and rows and columns go
    // together, so the symmetry that conjugate gradients need survives.
    std::vector<int64_t> local(gmm::mat_nrows(laplacian), -1);
    for (size_t k = 0; k < n; ++k) local[size_t(interiorNodes[k])] = int64_t(k);

    gmm::row_matrix<gmm::rsvector<double>> a(n, n);
    for (size_t k = 0; k < n; ++k) {
        const auto& row = gmm::mat_const_row(laplacian, size_t(interiorNodes[k]));
        for (auto it = gmm::vect_const_begin(row), end = gmm::vect_const_end(row); it != end; ++it)
            if (local[it.index()] >= 0) a(k, size_t(local[it.index()])) = double(*it);
    }
    const std::vector<double> b(n, -1.0);
    // The tolerance is the single-precision 1e-7; the cap keeps a badly conditioned
    // board from stalling the model build.
    gmm::iteration iter(double(1e-7f), 0, maxIterations ? maxIterations : 10 * n, 1e50);
    gmm::identity_matrix identity;
    try {
        gmm::cg(a, solution, b, identity, identity, iter);
    } catch (const std::exception& e) {
        fatalError("gmmt", "%s", e.what());
        return false;
    }
    PoissonResult r;
    r.iterations = iter.get_iteration();
    r.converged = iter.converged();
    r.residual = iter.get_res() / iter.get_rhsnorm();
    if (result) *result = r;
    if (!r.converged)
        warning("sbCG", "plate stiffness profile: %zu iterations reached, relative residual %g\n", r.iterations,
            r.residual);
    for (double v : solution)
        if (!KELM_CHECK(std::isfinite(v))) return false;
    return true;
}

namespace {
void clearRows(SparseMatrix& m, const std::vector<int32_t>& rows)
{
    for (int32_t r : rows) gmm::clear(m.row(size_t(r)));
}
} // namespace

bool buildPlateOperators(const PlateGrid& grid, float waveSpeed, float bridgeWaveSpeed, float edgeRatio,
    float stencilWeight, PlateOperators& out)
{
    const uint32_t nodes = grid.nodeCount();
    out.shape.assign(nodes, 0.0f);
    gmm::resize(out.laplacian, nodes, nodes);
    gmm::clear(out.laplacian);
    gmm::resize(out.stiffness, nodes, nodes);
    gmm::clear(out.stiffness);
    // A grid without interior nodes has no Poisson maximum to normalise by.
    if (!KELM_CHECK(!grid.interiorNodes.empty())) return false;
    if (!KELM_CHECK(waveSpeed > 0 && edgeRatio > 0 && waveSpeed + bridgeWaveSpeed > 0)) return false;

    SparseMatrix sl;
    laplacianStencil(grid.nx, nodes, stencilWeight, sl);

    std::vector<double> x;
    if (!solvePlatePoisson(sl, grid.interiorNodes, x, &out.poisson)) return false;
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    if (!KELM_CHECK(m > 0)) return false;
    for (size_t k = 0; k < x.size(); ++k) out.shape[size_t(grid.interiorNodes[k])] = float(x[k] / m);

    std::vector<float> speed(nodes);
    // Rises from waveSpeed / edgeRatio where shape is 0 to waveSpeed at its peak: 5000 and ratio 2
    // give 2500 at the edge, 3750 at shape 0.5 and 5000 at the peak.
    for (uint32_t g = 0; g < nodes; ++g) speed[g] = waveSpeed * ((edgeRatio - 1) * out.shape[g] + 1) / edgeRatio;
    for (int32_t g : grid.bridgeNodes) speed[size_t(g)] *= (waveSpeed + bridgeWaveSpeed) / waveSpeed;
    // Must follow the Poisson solve, which needs the unscaled, symmetric stencil.
    for (uint32_t g = 0; g < nodes; ++g) gmm::scale(sl.row(g), speed[g]);

    gmm::copy(sl, out.laplacian);
    // Cleared before the product, so that D2 takes the inner Laplacian as 0 on the boundary, as a
    // simply supported edge requires.
    clearRows(out.laplacian, grid.boundaryNodes);
    try {
        gmm::mult(sl, out.laplacian, out.stiffness);
    } catch (const std::exception& e) {
        fatalError("gmmt", "%s", e.what());
        return false;
    }
    clearRows(out.stiffness, grid.boundaryNodes);
    return true;
}

DiagonalBlockMatrix DiagonalBlockMatrix::fromSparse(const SparseMatrix& m, float scale)
{
    DiagonalBlockMatrix out;
    const int64_t n = int64_t(gmm::mat_nrows(m));
    out.n = uint32_t(n);
    std::vector<int64_t> offsets;
    for (int64_t r = 0; r < n; ++r) {
        const auto& row = gmm::mat_const_row(m, size_t(r));
        for (auto it = gmm::vect_const_begin(row), end = gmm::vect_const_end(row); it != end; ++it)
            if (*it != 0) offsets.push_back(int64_t(it.index()) - r);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const size_t offsetCount = offsets.size();
    const int64_t blocks = (n + 3) / 4;
    out.blockStart.reserve(size_t(blocks) + 1);
    out.column.reserve((size_t(n) * offsetCount + 3) / 4);
    out.values.reserve((size_t(n) * offsetCount + 3) / 4 * 4);

    std::vector<float> lanes(offsetCount * 4);
    for (int64_t b = 0; b <= blocks; ++b) {
        // One pass beyond the last block adds the closing index, so blockStart[b + 1] exists for
        // every block. For 1302 rows there are 326 blocks, the last with 2 rows, and 327 entries.
        out.blockStart.push_back(int32_t(out.column.size()));
        if (b == blocks) break;
        std::fill(lanes.begin(), lanes.end(), 0.0f);
        for (int64_t j = 0; j < 4 && 4 * b + j < n; ++j) {
            const int64_t r = 4 * b + j;
            const auto& row = gmm::mat_const_row(m, size_t(r));
            for (auto it = gmm::vect_const_begin(row), end = gmm::vect_const_end(row); it != end; ++it) {
                if (*it == 0) continue;
                const int64_t d = int64_t(it.index()) - r;
                const size_t o = size_t(std::lower_bound(offsets.begin(), offsets.end(), d) - offsets.begin());
                lanes[o * 4 + size_t(j)] = *it * scale;
            }
        }
        for (size_t o = 0; o < offsetCount; ++o) {
            const float* v = &lanes[o * 4];
            // Beyond saving work, this bounds the reads of x: a kept entry has a lane with a real
            // column, so its first column is at least -3 and its last at most n + 2. An offset of
            // -42 in block 0 would otherwise read x[-42].
            if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) continue;
            out.column.push_back(int32_t(4 * b + offsets[o]));
            out.values.insert(out.values.end(), v, v + 4);
        }
    }
    return out;
}

// Adds to acc without clearing it; acc must not overlap x, which later blocks still read.
void DiagonalBlockMatrix::multiplyAdd(const float* x, float* acc) const
{
    const uint32_t blocks = (n + 3) / 4;
    for (uint32_t b = 0; b < blocks; ++b) {
        float sum[4] = {0, 0, 0, 0};
        for (int32_t e = blockStart[b]; e < blockStart[b + 1]; ++e) {
            const float* v = &values[size_t(e) * 4];
            const float* xs = x + column[size_t(e)];
            for (int j = 0; j < 4; ++j) sum[j] += v[j] * xs[j];
        }
        const uint32_t r = 4 * b;
        if (r + 4 <= n) {
            for (int j = 0; j < 4; ++j) acc[r + uint32_t(j)] += sum[j];
        } else {
            // A short last block writes only its n - r rows, so acc needs no padding.
            for (uint32_t j = 0; r + j < n; ++j) acc[r + j] += sum[j];
        }
    }
}

} // namespace kelm
