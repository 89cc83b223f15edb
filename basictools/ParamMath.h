// Conversions between normalised parameter values (0..1), integer ranges and list
// indices, shared by the controller, the processor and the hardware-controller code.
#pragma once

namespace Norvak::ParamMath {

// (max - min) * x + min, rounded half away from zero.
int NormalizedToRange(float x, int min, int max);

// The index of x among `count` equal slices, always within 0 .. count-1 (0 when
// count <= 0), whatever x is.
int NormalizedToIndex(float x, int count);

// index / (count - 1); 0 when count is 1.
float IndexToNormalized(int index, int count);

} // namespace Norvak::ParamMath
