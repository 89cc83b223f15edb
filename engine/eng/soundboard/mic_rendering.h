// Spectral and directional helpers of the soundboard microphone rendering (the
// rendering stages themselves are members of SoundboardIRCompute). All run on the
// model-building thread and may allocate.
#pragma once

#include "eng/params/interpolated_data.h"

#include <cstddef>
#include <vector>

namespace kelm {

// Gain at 0 Hz of the leaky integrator that turns a pressure gradient back into a
// figure-of-eight pressure: 1 / (2 rate tan(pi min(corner, 0.475 rate) / rate)).
float integratorDcGain(float corner, float rate);

// Linear gains of a dB curve at k df for k < count (linear extrapolation; two
// columns blended by `blend`), smoothed without phase shift at df / bandwidth.
// A curve without points gives unit gains.
std::vector<float> curveGains(const InterpolatedData& curve, float bandwidth, float blend, float df, size_t count);

// Spectral flattening gains for the magnitudes m: above 3 kHz to the reference
// level around 3 kHz, below 1 kHz the contrast raised to the power a, a raised-
// cosine crossover between; without `flat` no bin falls below the reference. The
// reference band holds at least the bin nearest 3 kHz. Refuses a bandwidth that is
// not positive and a band beyond the last bin.
bool flatteningGains(float a, float bandwidth, bool flat, float df, const std::vector<float>& m,
    std::vector<float>& gains);

// Alternate model: the smoothed log spectrum times (a - 1), in dB.
std::vector<float> contrastGainsDb(float a, float bandwidth, float df, const std::vector<float>& m);

// Alternate model: the curve in dB at k df (two columns blended by `blend`),
// low-passed along frequency with its delay removed.
std::vector<float> smoothedCurveDb(const InterpolatedData& curve, float bandwidth, float df, size_t count, float blend);

// Head rendering: for the ear axis and six capsule angles (degrees) the inverses
// of the two 3x3 matrices with rows (1, d.x, d.y) that split each ear's three
// capsules into an omnidirectional and two figure-of-eight components.
bool headDecomposition(const float axis[2], const float angles[6], bool earAxisUsesHeight, double inverse[2][3][3]);

} // namespace kelm
