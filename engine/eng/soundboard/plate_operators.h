// The soundboard plate's grid and spatial operators.
//
// The board is a thin plate with a position-dependent stiffness, simply supported
// on a rectangle with one corner cut off, on a square grid of (nx + 1)(ny + 1)
// nodes (node (i, j) has index j (nx + 1) + i and lies at x = i h, y = j h).
// buildPlateGrid sizes the grid from the stability figure of the time step and
// sorts the nodes into interior and boundary; buildPlateOperators solves a
// Poisson problem over the interior for the stiffness profile (double-precision
// conjugate gradients with an iteration cap) and builds the stiffness-weighted
// Laplacian D1 and the fourth-order stiffness operator D2 = S L D1, both with the
// boundary rows cleared. DiagonalBlockMatrix is the four-row block form the time
// stepping multiplies.
//
// Everything here runs on the model-building thread and may allocate. A grid or
// input that cannot give a plate is refused: the function reports once and
// returns false, leaving its output unusable but well-formed.
#pragma once

#include <gmm/gmm.h>

#include <cstdint>
#include <vector>

namespace kelm {

using SparseMatrix = gmm::row_matrix<gmm::rsvector<float>>;

struct PlateGrid {
    float h = 0; // grid step, m
    float dt = 0; // time step, s
    uint32_t nx = 0, ny = 0; // cells along x and y
    std::vector<int32_t> interiorNodes; // nodes that move, i-major order
    std::vector<int32_t> boundaryNodes; // every other node, same order
    std::vector<int32_t> bridgeNodes; // one per grid row the bridge crosses
    float cutCoefX = 0, cutCoefY = 0; // per metre: the cut line is x cutCoefX + y cutCoefY = 1

    uint32_t nodeCount() const { return (nx + 1) * (ny + 1); }
    uint32_t stride() const { return nx + 1; }
};

// Grid step and cell counts for a board: the largest step that keeps the scheme's
// stiffness figure at 0.225 (five-point stencil, weight 1) or 0.45 (weight 0.5).
// Refuses another stencil weight or a non-positive rate, size or speed.
bool sizePlateGrid(float simulationRate, float stencilWeight, float waveSpeed, float bridgeWaveSpeed,
    float thickness, float boardLength, float boardWidth, PlateGrid& grid);

// Interior and boundary nodes for the corner cut and the bridge nodes from the
// bridge line (x at its first row, x at its last row, y of its first row, y of its
// last row, as fractions). Refuses a bridge line of another length or spanning
// less than one grid row.
bool buildPlateGeometry(float cutX, float cutY, const std::vector<float>& bridgeLine, PlateGrid& grid);

// The Laplacian stencil without the 1/h^2 factor: weight w on the direct
// neighbours, (1 - w)/2 on the diagonal ones. Only the index range is checked, so
// edge rows hold entries of the neighbouring grid row; those are boundary rows.
void laplacianStencil(uint32_t nx, uint32_t nodeCount, float stencilWeight, SparseMatrix& out);

struct PoissonResult {
    size_t iterations = 0;
    bool converged = false;
    double residual = 0; // final residual relative to the right-hand side
};

// Solves L_ii x = -1 over the interior nodes in double precision by conjugate
// gradients (identity preconditioner) to a relative residual of 1e-7 or at most
// maxIterations (0: 10 n) iterations; hitting the cap is reported as a warning
// ("sbCG") and the reached solution is kept. Refuses an empty interior.
bool solvePlatePoisson(const SparseMatrix& laplacian, const std::vector<int32_t>& interiorNodes,
    std::vector<double>& solution, PoissonResult* result = nullptr, size_t maxIterations = 0);

struct PlateOperators {
    std::vector<float> shape; // Poisson solution normalised to 1 at its maximum, 0 off the interior
    SparseMatrix laplacian; // D1
    SparseMatrix stiffness; // D2
    PoissonResult poisson;
};

// Shape, D1 and D2 for the grid. Stiffness speed S = waveSpeed ((edgeRatio - 1)
// shape + 1) / edgeRatio, times (waveSpeed + bridgeWaveSpeed) / waveSpeed on the
// bridge. Refuses a grid without interior nodes and non-positive speeds or ratio.
bool buildPlateOperators(const PlateGrid& grid, float waveSpeed, float bridgeWaveSpeed, float edgeRatio,
    float stencilWeight, PlateOperators& out);

// A square sparse matrix stored by diagonals in blocks of four rows: each entry
// holds one column offset for four consecutive rows, so a product is a run of
// four-wide multiply-adds with unaligned loads of x.
struct DiagonalBlockMatrix {
    uint32_t n = 0;
    std::vector<int32_t> blockStart; // (n + 3) / 4 + 1 entries
    std::vector<int32_t> column; // per entry, the column multiplying lane 0
    std::vector<float> values; // per entry four lanes; lane j belongs to row 4 b + j

    static DiagonalBlockMatrix fromSparse(const SparseMatrix& m, float scale = 1.0f);
    size_t entryCount() const { return column.size(); }
    // acc[r] += (M x)[r] for r < n. x must be readable from x[-3] to x[n + 2]
    // (four zero guard elements on each side are enough).
    void multiplyAdd(const float* x, float* acc) const;
};

} // namespace kelm
