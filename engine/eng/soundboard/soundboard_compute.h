// One soundboard impulse computation: a plate simulation driven by a force pulse
// on the bridge, heard at every microphone capsule (directly and through mirror
// images in the lid and the floor) by a discretised Rayleigh integral, then the
// microphone rendering that turns the capsule pressures into one finished impulse
// per microphone.
//
// compute() runs on the model-building thread with no lock held; it starts one
// thread pool for the whole simulation and returns false, with the output
// emptied, when the record cannot give a board (each refusal is reported once).
// The stages are public so that tests can run them one by one.
#pragma once

#include "eng/soundboard/plate_operators.h"
#include "eng/soundboard/soundboard_params.h"

#include <cstdint>
#include <vector>

namespace kelm {

struct ListeningPoint {
    float position[3] = {0, 0, 0};
    float gain = 1;
    uint64_t group = 0; // the microphone it belongs to
    uint64_t index = 0; // the point it is an image of (selects its tap list)
    int32_t kind = 0; // 0 direct, 1 lid image, 2 floor image
    int32_t ordinal = 0; // 0 a microphone's own capsule, 1, 2, ... its auxiliary capsules
    std::vector<float> response;
    float level = 0;
};

// One board node as heard at one listening point.
struct RadiationTap {
    int32_t delay = 0; // samples
    int32_t node = 0;
    float weight = 1; // share of the signal at delay; the rest goes to delay + 1
    float c0 = 0; // coefficient of the current sample
    float c1 = 0; // coefficient of the previous sample
};

// The taps of one listening point grouped by delay, and its pressure accumulator.
class TapList {
public:
    static constexpr uint32_t kChunk = 64; // time steps per chunk
    static constexpr uint32_t kHistory = kChunk + 1; // samples per node in the history

    // Appends one tap per node for a listening entry at the given distances.
    // G = 0 adds nothing. Refuses nodeCount 0.
    bool addNodeTaps(const float* distances, const float* cosines, uint32_t nodeCount, float samplesPerMetre,
        float gain, bool fractionalDelay, bool dipole, bool alternateModel);
    // Sorts the taps by delay and node, groups them in runs of equal delay and sizes
    // the accumulator to length + 64 zeros.
    bool prepare(size_t length);
    // Adds one chunk of 64 steps: history holds kHistory samples per node, the
    // first being the state before the chunk. Writes only this list's accumulator.
    void accumulateChunk(const float* history, uint32_t chunkStart);

    const std::vector<RadiationTap>& taps() const { return taps_; }
    int32_t maxDelay() const;
    std::vector<float>& accumulator() { return accumulator_; }

private:
    std::vector<RadiationTap> taps_;
    std::vector<int32_t> groups_; // per run: delay, count, then the nodes
    std::vector<float> coefficients_; // per tap: weight, c0, c1
    std::vector<float> accumulator_;
};

// The explicit time stepping of the plate: u(n+1) = [2u(n) - (1 - Hd) u(n-1)
// - (th dt / h^2)^2 / 12 D2 u(n) + dt sd D1 (u(n) - u(n-1))] / (1 + Hd) + force.
// step() allocates nothing.
class PlateStepper {
public:
    bool init(const PlateGrid& grid, const PlateOperators& ops, float thickness, float damping,
        float stiffnessDamping);
    // One step; force is added (times dt^2 / (1 + Hd)) at node forceNode (< 0 for none).
    void step(int32_t forceNode, float force);
    const float* current() const { return cur_; }
    uint32_t nodeCount() const { return n_; }
    // The guard floats around the state vectors are still zero.
    bool guardsIntact() const;

private:
    uint32_t n_ = 0;
    float xc_ = 0, kd_ = 0, y_ = 0, j2_ = 0;
    DiagonalBlockMatrix b1_, b2_;
    std::vector<float> buffer_;
    float* prev_ = nullptr;
    float* cur_ = nullptr;
    float* tmp_ = nullptr;
};

class SoundboardIRCompute {
public:
    // Fills `out` with one impulse per microphone; false (and `out` emptied) when
    // the record is refused.
    bool compute(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out);

    // ---- Stages, in the order compute runs them ----
    bool buildExcitation(float width, float row, float stiffnessScale, float pulseWidth);
    bool buildListeningPoints(const SoundboardIRParams& r);
    void computeDistances(float boardHeight);
    bool simulate(bool dipole, float duration, float thickness, float damping, float stiffnessDamping,
        float soundSpeed, float airDensity, const std::vector<float>& reflectionGains,
        bool fractionalDelay);
    // The first entry of the same group and kind with ordinal 0; -1 when none.
    int64_t primaryOf(size_t entry) const;

    // Microphone rendering.
    bool renderMicrophones(const SoundboardIRParams& r, std::vector<SoundboardImpulse>& out);
    bool trimTails();
    bool formGradients(float soundSpeed, float spacing);
    void integrateGradients(float corner, float rate);
    bool combineMicrophones(const std::vector<float>& pattern);
    // Head rendering: two ears of three capsules each, decomposed and convolved
    // with the six head impulses (interleaved, at the simulation rate).
    bool combineHead(const std::vector<float>& angles, bool earAxisUsesHeight, const SimdVector& headSignal);
    bool trimOnsets(bool alignOnsets);
    bool equalizeMicrophones(const SoundboardIRParams& r);
    void normalizeLevels(float target, float rate);

    PlateGrid grid;
    PlateOperators operators;
    bool alternateModel = false;
    std::vector<float> drive;
    int32_t driveNode = -1;
    std::vector<ListeningPoint> points;
    uint64_t micCount = 0;
    uint64_t pointCount = 0;
    std::vector<float> distances; // per entry N values
    std::vector<float> heightCosines;
    float boardLength = 0, boardWidth = 0;
    // Figures of the last simulation.
    uint32_t steps = 0;
    uint32_t maxDelay = 0;
};

// Air density in kg/m^3 used for the radiation.
constexpr float kAirDensity = 1.2047782f;

} // namespace kelm
