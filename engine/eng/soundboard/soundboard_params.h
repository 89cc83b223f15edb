// The complete input of one soundboard impulse computation, which is also the key
// under which the process-wide impulse cache recognises an earlier result, and the
// per-microphone result. Two records are equal when every field is equal: numbers
// by value, vectors by length and elements, curves by their full contents.
//
// Also the two shaping helpers the computation shares with its callers: the
// quintic fade-out window and the zero-phase first-order low-pass.
#pragma once

#include "dsp/simd_vector.h"
#include "eng/params/interpolated_data.h"

#include <cstdint>
#include <vector>

namespace kelm {

struct SoundboardIRParams {
    int32_t entryIndex = 0; // cabinet entry the impulses are for (numbers the routes)
    float simulationRate = 0; // Hz; the plate's time step is its reciprocal
    float stencilWeight = 1.0f; // 1.0 five-point Laplacian, 0.5 blend with the diagonal one
    float engineRate = 0; // Hz; the impulses are resampled to it
    float boardLength = 0; // m, along x
    float boardHeight = 0; // m, board plane above the floor
    float boardWidth = 0; // m, along y
    float lidMaxAngle = 0; // degrees at full opening
    float lidOpening = 1; // 0..1
    std::vector<float> reflectionGains; // direct, lid image, floor image
    float rimHeight = 0; // m, lid hinge above the board plane
    std::vector<float> bridgeLine; // x first row, x last row, y first row, y last row (fractions)
    float excitationRow = 0; // driving point along y, fraction of boardWidth
    float thickness = 0; // m
    float soundSpeed = 343; // m/s in air
    float driveScale = 1; // divisor of the driving force (with the largest wave speed)
    float cutX = 1; // fraction of boardLength kept along the far long edge
    float cutY = 1; // fraction of boardWidth kept along the far short edge
    float waveSpeed = 0; // stiffness wave speed at the stiffest point
    float bridgeWaveSpeed = 0; // added on the bridge nodes
    float edgeRatio = 1; // stiffness at the centre over stiffness at the rim
    float damping = 0; // frequency-independent loss, 1/s
    float stiffnessDamping = 0; // loss through the stiffness-weighted Laplacian
    float duration = 0; // simulated seconds
    std::vector<int32_t> micFlatFlags; // per microphone, 1 = flatten the whole spectrum
    std::vector<float> micContrast; // per microphone, spectral contrast exponent
    float spectralExponent = 1; // applied to every bin magnitude
    int32_t radiationMode = 1; // 1 monopole, 2 dipole
    float pulseWidth = 0; // s
    InterpolatedData positionCurve; // dB over Hz; two columns: pressure, gradient
    float curveBandwidth = 0; // Hz
    float flattenBandwidth = 0; // Hz
    float targetLevel = 1; // level every microphone impulse is normalised to
    float integratorCorner = 0; // Hz, corner of the gradient integrator
    std::vector<std::vector<float>> micPositions; // per microphone (x, y, z), m
    std::vector<std::vector<float>> capsuleOffsets; // per auxiliary capsule a direction
    std::vector<int32_t> capsuleMic; // per auxiliary capsule its microphone
    std::vector<float> micPattern; // per microphone: 0 pressure, 1 pressure gradient
    std::vector<InterpolatedData> micResponse; // per microphone, dB over Hz
    float capsuleSpacing = 0.0085f; // m; 0.003 for a head rendering
    bool fractionalDelay = false;
    bool alignOnsets = false;
    bool alternateModel = false;
    bool earAxisUsesHeight = false;
    bool floorOcclusion = false;
    std::vector<float> headAngles; // six angles in degrees for a head rendering
    SimdVector headImpulses; // six interleaved channels; empty without head rendering
    float headImpulseRate = 0; // Hz; 0 without head impulses

    bool operator==(const SoundboardIRParams& o) const;
    bool operator!=(const SoundboardIRParams& o) const { return !(*this == o); }
};

// One finished microphone impulse at the engine rate and its L1 normaliser.
struct SoundboardImpulse {
    SimdVector samples;
    float level = 0;
};

// Resizes `window` to n and fills it with ones whose last m + 1 values, m =
// floor(n / 5), fall from 1 to exactly 0 along a quintic smoothstep. With m = 0 or
// m + 1 >= n the window stays all ones. n = 0 is refused (false, window emptied).
bool fadeWindow(std::vector<float>& window, size_t n);

// Smooths in place with a first-order Butterworth low-pass at the normalised cutoff
// min(cutoff, 0.5) (a fraction of half the sample rate), run forward and backward
// over the sequence mirrored at both ends, keeping the middle third: no phase shift.
void smoothZeroPhase(std::vector<float>& values, float cutoff);

} // namespace kelm
