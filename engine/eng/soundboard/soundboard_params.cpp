/*
 * Compares two computation records field by field and shapes sequences with a fade-out window and
 * a low-pass free of phase shift. The functions share no state: the comparison serves the impulse
 * cache as its key test, and the two shaping helpers work in place on vectors the caller owns.
 */
#include "eng/soundboard/soundboard_params.h"

#include "bas/error.h"
#include "dsp/filter.h"

#include <algorithm>
#include <cmath>

namespace kelm {

namespace {
// The size test must come first: std::equal takes its length from a alone and would read past a
// shorter b.
bool sameSamples(const SimdVector& a, const SimdVector& b)
{
    return a.size == b.size && std::equal(a.begin(), a.end(), b.begin());
}
} // namespace

// A field missing from this chain would let different records match and the cache return the wrong
// impulse, so a new field has to be added here too. A NaN in a plain float field makes a record
// unequal even to itself.
bool SoundboardIRParams::operator==(const SoundboardIRParams& o) const
{
    // Cheap scalars first so that most misses stop early.
    return entryIndex == o.entryIndex && simulationRate == o.simulationRate && stencilWeight == o.stencilWeight &&
        engineRate == o.engineRate && boardLength == o.boardLength && boardHeight == o.boardHeight &&
        boardWidth == o.boardWidth && lidMaxAngle == o.lidMaxAngle && lidOpening == o.lidOpening &&
        reflectionGains == o.reflectionGains && rimHeight == o.rimHeight && bridgeLine == o.bridgeLine &&
        excitationRow == o.excitationRow && thickness == o.thickness && soundSpeed == o.soundSpeed &&
        driveScale == o.driveScale && cutX == o.cutX && cutY == o.cutY && waveSpeed == o.waveSpeed &&
        bridgeWaveSpeed == o.bridgeWaveSpeed && edgeRatio == o.edgeRatio && damping == o.damping &&
        stiffnessDamping == o.stiffnessDamping && duration == o.duration && micFlatFlags == o.micFlatFlags &&
        micContrast == o.micContrast && spectralExponent == o.spectralExponent &&
        radiationMode == o.radiationMode && pulseWidth == o.pulseWidth && positionCurve == o.positionCurve &&
        curveBandwidth == o.curveBandwidth && flattenBandwidth == o.flattenBandwidth &&
        targetLevel == o.targetLevel && integratorCorner == o.integratorCorner &&
        micPositions == o.micPositions && capsuleOffsets == o.capsuleOffsets && capsuleMic == o.capsuleMic &&
        micPattern == o.micPattern && micResponse == o.micResponse && capsuleSpacing == o.capsuleSpacing &&
        fractionalDelay == o.fractionalDelay && alignOnsets == o.alignOnsets &&
        alternateModel == o.alternateModel && earAxisUsesHeight == o.earAxisUsesHeight &&
        floorOcclusion == o.floorOcclusion && headAngles == o.headAngles &&
        sameSamples(headImpulses, o.headImpulses) && headImpulseRate == o.headImpulseRate;
}

bool fadeWindow(std::vector<float>& window, size_t n)
{
    window.assign(n, 1.0f);
    if (!KELM_CHECK(n > 0)) return false;
    // Short windows (m = 0) stay all ones rather than dividing by zero.
    const size_t m = n / 5;
    if (m == 0 || m + 1 >= n) return true;
    for (size_t i = 0; i <= m; ++i) {
        // For n = 10, m = 2: indices 7, 8 and 9 get t = 0, 0.5 and 1, which gives 1, 0.5 and 0.
        const double t = double(i) / double(m);
        const double s = t * t * t * (10.0 + t * (-15.0 + 6.0 * t));
        window[n - 1 - m + i] = float(1.0 - s);
    }
    return true;
}

void smoothZeroPhase(std::vector<float>& values, float cutoff)
{
    const size_t n = values.size();
    if (n == 0) return;
    FirstOrderFilter filter;
    designFirstOrder(std::min(double(cutoff), 0.5), filter, kLowpass, true);
    // The values a b c become c b a a b c c b a. The outer copies absorb the start-up transient of
    // each pass.
    std::vector<float> buffer(3 * n);
    std::reverse_copy(values.begin(), values.end(), buffer.begin());
    std::copy(values.begin(), values.end(), buffer.begin() + n);
    std::reverse_copy(values.begin(), values.end(), buffer.begin() + 2 * n);
    for (float& v : buffer) v = filter.process(v);
    // Without the reset the backward pass would start from the state the forward pass ended in.
    filter.reset();
    for (size_t k = buffer.size(); k-- > 0;) buffer[k] = filter.process(buffer[k]);
    std::copy(buffer.begin() + n, buffer.begin() + 2 * n, values.begin());
}

} // namespace kelm
