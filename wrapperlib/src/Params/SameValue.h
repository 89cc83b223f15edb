// When two normalised values of a parameter are the same value. A host may keep a
// value in its own units (plain, single precision) and hand it back converted
// again, and a state stores values as text: either moves a value by a few units of
// the seventh digit, far below any parameter's step (a 128-step parameter's is
// 0.0079). The host's copies of values told to it (HostEchoes: the processor's, and
// the controller's through IsCopyOf) and the controller's check of a restored state
// against what it shows all use this one notion.
#pragma once

#include <cmath>

namespace Norvak::WrapperLib {

inline constexpr double kSameValue = 1e-5;

inline bool SameValue(double a, double b) noexcept { return std::fabs(a - b) <= kSameValue; }

} // namespace Norvak::WrapperLib
