// Time stepping of the soundboard plate against plate physics, and the whole
// impulse computation on a small board.
#include "bas/error.h"
#include "eng/soundboard/soundboard_compute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace kelm;

namespace {

constexpr double kPlateSimulationPi = std::numbers::pi;
const float kSpruceSpeed = float(std::sqrt(12e9 / 420.0)); // sqrt(E_L / density)
constexpr float kThickness = 0.009f;

struct Plate {
    PlateGrid grid;
    PlateOperators ops;
};

// A simply supported rectangle (no cut) with uniform stiffness.
Plate rectangle(float length, float width, float rate, float stencilWeight = 1.0f)
{
    Plate p;
    // The order matters: sizing sets the cells that the geometry classifies, and the operators
    // need its node lists. EXPECT stands here because ASSERT returns without a value and so does
    // not compile in a function that returns a Plate.
    EXPECT_TRUE(sizePlateGrid(rate, stencilWeight, kSpruceSpeed, 0, kThickness, length, width, p.grid));
    EXPECT_TRUE(buildPlateGeometry(1, 1, {0.3f, 0.6f, 0.8f, 0.2f}, p.grid));
    EXPECT_TRUE(buildPlateOperators(p.grid, kSpruceSpeed, 0, 1, stencilWeight, p.ops));
    return p;
}

// Displacement at `pick` after a unit force at `source`, one value per step.
std::vector<float> ring(const Plate& p, uint32_t source, uint32_t pick, size_t steps, float damping,
    float stiffnessDamping = 0)
{
    PlateStepper s;
    EXPECT_TRUE(s.init(p.grid, p.ops, kThickness, damping, stiffnessDamping));
    std::vector<float> out(steps);
    for (size_t k = 0; k < steps; ++k) {
        // The stepper is new for each call, so the record is the response to the single push at
        // step 0.
        s.step(int32_t(source), k == 0 ? 1.0f : 0.0f);
        out[k] = s.current()[pick];
    }
    return out;
}

// Magnitude of the Hann-windowed spectrum of x[first, first + n) at f Hz.
double windowedMagnitude(const std::vector<float>& x, size_t first, size_t n, double f, double dt)
{
    const std::complex<double> step = std::polar(1.0, -2 * kPlateSimulationPi * f * dt);
    // The Hann weight is 0 at the first sample and 1 in the middle, which keeps neighbouring modes
    // from leaking into f. The sum is not divided by n, so magnitudes compare only between windows
    // of equal length.
    std::complex<double> phasor = 1, sum = 0;
    for (size_t k = 0; k < n; ++k, phasor *= step)
        sum += phasor * (double(x[first + k]) * (0.5 - 0.5 * std::cos(2 * kPlateSimulationPi * double(k) / double(n))));
    return std::abs(sum);
}

// The spectral peak within +-3 % of `guess`.
double peakNear(const std::vector<float>& x, double guess, double dt)
{
    double best = guess, bestMag = -1;
    // 121 trial frequencies in steps of 0.05 %: a guess of 200 Hz is searched from 194 to 206 Hz
    // in steps of 0.1 Hz.
    for (int k = -60; k <= 60; ++k) {
        const double f = guess * (1 + 0.0005 * k);
        const double m = windowedMagnitude(x, 0, x.size(), f, dt);
        if (m > bestMag) bestMag = m, best = f;
    }
    // The peak is sought within one trial step of the best one. Each pass keeps 61.8 % of the
    // bracket, so after 30 it has shrunk by a factor of about 1.9 million.
    double lo = best * 0.9995, hi = best * 1.0005;
    for (int i = 0; i < 30; ++i) { // golden section on the peak
        const double a = hi - (hi - lo) * 0.618034, b = lo + (hi - lo) * 0.618034;
        if (windowedMagnitude(x, 0, x.size(), a, dt) > windowedMagnitude(x, 0, x.size(), b, dt))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

} // namespace

TEST(PlateSimulation, SimplySupportedRectangleRingsAtItsModes)
{
    const float length = 0.5f, width = 0.35f;
    // 24 x 17 cells, about 1200 steps per period of the lowest mode. Far finer
    // steps let single-precision rounding shift the lowest mode (0.3 % at 40 cells).
    const Plate p = rectangle(length, width, 142000);
    const PlateGrid& g = p.grid;
    ASSERT_EQ(g.nx, 24u);
    ASSERT_EQ(g.ny, 17u);
    // Fractions of the board are cut down to a node: the push lands on (4, 3) and the pickup on
    // (17, 11). Both lie off the lines where the tested modes stand still, such as x = 12 for m =
    // 2, so each mode is driven and heard.
    auto node = [&](double fx, double fy) { return uint32_t(fy * g.ny) * g.stride() + uint32_t(fx * g.nx); };
    const std::vector<float> x = ring(p, node(0.18, 0.18), node(0.73, 0.68), size_t(0.2 / g.dt), 0);

    const double kappa = double(kSpruceSpeed) * kThickness / std::sqrt(12.0);
    // The sides come from the cells, since rounding changes the width: 17 cells of 0.5 / 24 make
    // 0.354 m, not 0.35 m.
    const double lx = double(g.nx) * g.h, ly = double(g.ny) * g.h, dt = g.dt, h = g.h;
    const double courant = kappa * dt / (h * h);
    for (const auto& [m, n] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 1}, {2, 2}, {3, 2}}) {
        // For mode (1, 1) this is about 261 Hz on a board of 0.5 by 0.354 m.
        const double analytic = kPlateSimulationPi / 2 * kappa * (m * m / (lx * lx) + n * n / (ly * ly));
        const double sx = std::sin(m * kPlateSimulationPi / (2 * g.nx)), sy = std::sin(n * kPlateSimulationPi / (2 * g.ny));
        // On a sine mode the five-point stencil acts as the factor -lambda. The plate applies it
        // twice, hence lambda squared, and u[k+1] = 2 u[k] - u[k-1] - courant^2 lambda^2 u[k]
        // turns into the cosine relation below.
        const double lambda = 4 * sx * sx + 4 * sy * sy;
        const double discrete = std::acos(1 - courant * courant * lambda * lambda / 2) / (2 * kPlateSimulationPi * dt);
        const double measured = peakNear(x, discrete, dt);
        EXPECT_NEAR(measured / analytic, 1, 0.02) << m << "," << n << ": " << measured << " Hz";
        // The error of grid and time step is part of discrete but not of analytic, so the scheme
        // is held to 0.1 % and the thin-plate formula to 2 %.
        EXPECT_NEAR(measured / discrete, 1, 0.001) << m << "," << n << ": " << measured << " Hz";
    }
}

TEST(PlateSimulation, ModesDecayAtTheSetRate)
{
    const Plate p = rectangle(0.5f, 0.35f, 99000);
    const PlateGrid& g = p.grid;
    const double kappa = double(kSpruceSpeed) * kThickness / std::sqrt(12.0);
    const double lx = double(g.nx) * g.h, ly = double(g.ny) * g.h;
    for (const float damping : {2.0f, 8.0f}) {
        const size_t half = size_t(0.2 / g.dt);
        const std::vector<float> x = ring(p, 3 * g.stride() + 4, 9 * g.stride() + 13, 2 * half, damping);
        for (const auto& [m, n] : {std::pair{1, 1}, {2, 1}}) {
            const double f = peakNear(x, kPlateSimulationPi / 2 * kappa * (m * m / (lx * lx) + n * n / (ly * ly)), g.dt);
            const double early = windowedMagnitude(x, 0, half, f, g.dt);
            const double late = windowedMagnitude(x, half, half, f, g.dt);
            // Two equal windows 0.2 s apart see the same mode, so the log of their ratio over 0.2
            // s is the decay rate. The amplitude falls as exp(-damping * t / 2): a damping of 2
            // leaves 0.819 after one window, 8 leaves 0.449.
            const double rate = std::log(early / late) / (double(half) * g.dt);
            EXPECT_NEAR(rate / (damping / 2), 1, 0.02) << "damping " << damping << " mode " << m << "," << n;
        }
    }
}

TEST(PlateSimulation, TenSecondsStayBounded)
{
    // Coarse boards with every stiffness feature on, with and without losses.
    for (const float weight : {1.0f, 0.5f})
        for (const float stiffnessDamping : {0.0f, 0.05f}) {
            Plate p;
            ASSERT_TRUE(sizePlateGrid(20000, weight, kSpruceSpeed, 800, kThickness, 0.6f, 0.4f, p.grid));
            ASSERT_TRUE(buildPlateGeometry(0.6f, 0.5f, {0.2f, 0.6f, 0.9f, 0.1f}, p.grid));
            ASSERT_TRUE(buildPlateOperators(p.grid, kSpruceSpeed, 800, 3, weight, p.ops));
            const uint32_t source = uint32_t(p.grid.bridgeNodes[2]);
            const std::vector<float> x =
                ring(p, source, p.grid.interiorNodes[p.grid.interiorNodes.size() / 2], size_t(10 / p.grid.dt), 0,
                    stiffnessDamping);
            // Peaks of the first second and of the nine after it; the conditional below picks
            // which one a sample updates.
            float first = 0, last = 0;
            const size_t second = size_t(1 / p.grid.dt);
            for (size_t k = 0; k < x.size(); ++k) {
                ASSERT_TRUE(std::isfinite(x[k])) << k;
                (k < second ? first : last) = std::max(k < second ? first : last, std::fabs(x[k]));
            }
            EXPECT_GT(first, 0.0f);
            // Modes can drift in and out of phase, so a later peak may rise somewhat, while an
            // unstable mode grows exponentially and soon passes twice the first peak.
            EXPECT_LE(last, 2 * first) << "weight " << weight << " stiffness damping " << stiffnessDamping;
        }
}

namespace {

SoundboardIRParams smallBoard()
{
    SoundboardIRParams r;
    r.simulationRate = 48000;
    r.engineRate = 44100;
    r.boardLength = 0.6f;
    r.boardWidth = 0.4f;
    r.boardHeight = 0.7f;
    r.lidMaxAngle = 45;
    r.lidOpening = 1;
    r.reflectionGains = {1, 0.5f, 0.3f};
    r.rimHeight = 0.3f;
    r.bridgeLine = {0.3f, 0.6f, 0.85f, 0.15f};
    r.excitationRow = 0.5f;
    r.thickness = kThickness;
    r.soundSpeed = 343;
    r.driveScale = 1;
    r.cutX = 0.6f;
    r.cutY = 0.5f;
    r.waveSpeed = kSpruceSpeed;
    r.bridgeWaveSpeed = 500;
    r.edgeRatio = 2;
    r.damping = 20;
    r.stiffnessDamping = 0.001f;
    r.duration = 0.05f;
    r.micFlatFlags = {0, 0};
    r.micContrast = {0.5f, 0.7f};
    r.spectralExponent = 1;
    r.radiationMode = 2;
    r.pulseWidth = 0.0002f;
    r.curveBandwidth = 100;
    r.flattenBandwidth = 200;
    r.targetLevel = 1;
    r.integratorCorner = 20;
    r.micPositions = {{0.2f, 0.2f, 1.0f}, {0.4f, 0.3f, 1.1f}};
    r.capsuleOffsets = {{1, 0, 0}, {0, 0, 1}};
    r.capsuleMic = {0, 1};
    r.micPattern = {0, 1};
    // One response record for each of the two microphones; capsuleMic assigns the two capsules to
    // them and must keep the length of capsuleOffsets.
    r.micResponse.resize(2);
    return r;
}

} // namespace

TEST(PlateSimulation, RadiationModesDifferByOneSample)
{
    for (const bool dipole : {false, true}) {
        SoundboardIRParams r = smallBoard();
        SoundboardIRCompute c;
        ASSERT_TRUE(sizePlateGrid(r.simulationRate, 1, r.waveSpeed, r.bridgeWaveSpeed, r.thickness, r.boardLength,
            r.boardWidth, c.grid));
        ASSERT_TRUE(buildPlateGeometry(r.cutX, r.cutY, r.bridgeLine, c.grid));
        ASSERT_TRUE(buildPlateOperators(c.grid, r.waveSpeed, r.bridgeWaveSpeed, r.edgeRatio, 1, c.operators));
        // The stages share the grid, operators and points held in c, so they run in this order.
        // The excitation is built with the higher speed of the bridge, 500 above the board's.
        ASSERT_TRUE(c.buildExcitation(r.boardWidth, r.excitationRow, r.waveSpeed + r.bridgeWaveSpeed, r.pulseWidth));
        ASSERT_TRUE(c.buildListeningPoints(r));
        ASSERT_EQ(c.points.size(), 12u);
        c.computeDistances(r.boardHeight);
        ASSERT_TRUE(c.simulate(dipole, 0.001f, r.thickness, r.damping, r.stiffnessDamping, r.soundSpeed,
            kAirDensity, r.reflectionGains, false));
        ASSERT_EQ(c.points.size(), 4u);
        // Shorter than one chunk still runs one; dipole keeps every sample.
        EXPECT_EQ(c.steps, uint32_t(std::floor(0.001f * r.simulationRate + 1.5f)));
        // 0.001 s at 48000 Hz gives floor(48 + 1.5) = 49 steps; maxDelay is added to that, and the
        // mode without the dipole yields one sample less.
        EXPECT_EQ(c.points[0].response.size(), c.steps + c.maxDelay - (dipole ? 0 : 1));
    }
}

TEST(PlateSimulation, SmallBoardGivesOneFiniteImpulsePerMicrophone)
{
    const SoundboardIRParams r = smallBoard();
    std::vector<SoundboardImpulse> first, second;
    ASSERT_TRUE(SoundboardIRCompute().compute(r, first));
    ASSERT_TRUE(SoundboardIRCompute().compute(r, second));
    ASSERT_EQ(first.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const SimdVector& s = first[i].samples;
        ASSERT_GT(s.size, 0u);
        EXPECT_EQ(s.size % 64, 0u);
        EXPECT_GT(first[i].level, 1e-5f);
        double energy = 0;
        for (float v : s) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * v;
        }
        EXPECT_GT(energy, 0);
        // The worker pool does not change the result.
        ASSERT_EQ(second[i].samples.size, s.size);
        // std::equal reads as many samples from the second impulse as from the first, so the sizes
        // are asserted before it. The comparison is exact, without a tolerance.
        EXPECT_TRUE(std::equal(s.begin(), s.end(), second[i].samples.begin()));
    }
}

TEST(PlateSimulation, RefusedRecordsReportAndGiveNothing)
{
    struct Case {
        const char* what;
        void (*spoil)(SoundboardIRParams&);
    };
    const Case cases[] = {
        {"radiation mode", [](SoundboardIRParams& r) { r.radiationMode = 3; }},
        {"stencil weight", [](SoundboardIRParams& r) { r.stencilWeight = 0.75f; }},
        {"bridge line", [](SoundboardIRParams& r) { r.bridgeLine.pop_back(); }},
        {"capsules", [](SoundboardIRParams& r) { r.capsuleMic.pop_back(); }},
        {"no interior", [](SoundboardIRParams& r) { r.boardWidth = 0.01f; }},
    };
    for (const Case& c : cases) {
        SoundboardIRParams r = smallBoard();
        c.spoil(r);
        // The list starts with one element, so the check for empty proves that a refused call
        // clears it.
        std::vector<SoundboardImpulse> out(1);
        ScopedReportCapture capture;
        EXPECT_FALSE(SoundboardIRCompute().compute(r, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_GE(capture.count(), 1u) << c.what;
    }
}
