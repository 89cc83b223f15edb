// Mappings between a parameter's plain value (in its own unit) and its
// normalised value on [0, 1], and the value descriptors that give each
// parameter its mapping, unit, decimals and default.
#pragma once

#include <cstdint>
#include <memory>

#include "eng/params/interpolated_data.h"

namespace kelm {

// Maps plain values to [0, 1] and back. Immutable once built. For a falling
// curve maxValue() (the value at 1) is below minValue() (the value at 0).
class Param01Interpolator {
public:
    virtual float maxValue() const = 0;
    virtual float minValue() const = 0;
    virtual ~Param01Interpolator() = default;
    virtual float valueToNormalized(float v) const = 0;
    virtual float normalizedToValue(float u) const = 0;
    // Verifies a freshly built mapping; false when it must not be used.
    virtual bool check() const { return true; }
};

// min at 0, mid at 0.5, max at 1: a power curve blended with a straight line
// whose share is `linear`.
class ParamPowInterpolator : public Param01Interpolator {
public:
    ParamPowInterpolator(float minimum, float middle, float maximum, float linearShare);

    float maxValue() const override { return max; }
    float minValue() const override { return min; }
    float valueToNormalized(float v) const override;
    float normalizedToValue(float u) const override;
    bool check() const override;

    float min;
    float mid;
    float max;
    float exponent; // derived from the three points
    float linear;
};

class ParamLogInterpolator : public Param01Interpolator {
public:
    ParamLogInterpolator(float minimum, float maximum) : min(minimum), max(maximum) {}

    float maxValue() const override { return max; }
    float minValue() const override { return min; }
    float valueToNormalized(float v) const override;
    float normalizedToValue(float u) const override;

    float min;
    float max;
};

// The mirror image of a power curve from 0: -max at 0, 0 at 0.5, max at 1.
class ParamSignedPowInterpolator : public Param01Interpolator {
public:
    ParamSignedPowInterpolator(float middle, float maximum, float linearShare) : pow(0.0f, middle, maximum, linearShare) {}

    float maxValue() const override { return pow.max; }
    float minValue() const override { return -pow.max; }
    float valueToNormalized(float v) const override;
    float normalizedToValue(float u) const override;
    bool check() const override { return pow.check(); }

    ParamPowInterpolator pow;
};

// Straight segments through points (normalised position, plain value); the
// points must start at 0, end at 1 and be strictly monotonic.
class ParamPiecewiseLinearInterpolator : public Param01Interpolator {
public:
    // Returns null (reported) for a curve that breaks the rules above.
    static std::unique_ptr<ParamPiecewiseLinearInterpolator> make(const InterpolatedData& curve);

    float maxValue() const override { return atOne_; }
    float minValue() const override { return atZero_; }
    float valueToNormalized(float v) const override;
    float normalizedToValue(float u) const override;

    const InterpolatedData& forward() const { return forward_; }
    const InterpolatedData& inverse() const { return inverse_; }

private:
    ParamPiecewiseLinearInterpolator() = default;

    InterpolatedData forward_;
    InterpolatedData inverse_;
    float atZero_ = 0.0f;
    float atOne_ = 0.0f;
};

// Factories: each builds the mapping and checks it; null when the check fails.
std::unique_ptr<Param01Interpolator> makeLinearInterpolator(float min, float max);
std::unique_ptr<Param01Interpolator> makePowInterpolator(float min, float mid, float max, float linear);
std::unique_ptr<Param01Interpolator> makeLogInterpolator(float min, float max);
std::unique_ptr<Param01Interpolator> makeSignedPowInterpolator(float mid, float max, float linear);
std::unique_ptr<Param01Interpolator> makePiecewiseLinearInterpolator(const InterpolatedData& curve);
std::unique_ptr<Param01Interpolator> makePiecewiseLinearInterpolator(float atZero, float atHalf, float atOne);

// Normalised value of a plain one; the ends of the range map to exactly 0 and
// 1, and with `clamp` the result is kept inside [0, 1] (NaN gives 0).
float toNormalizedChecked(const Param01Interpolator& m, float v, bool clamp);
// Plain value of a normalised one. With a step of at least 1e-6 the result is
// the roundest number inside the step's cell around u, not u's exact image.
float toValueStepped(const Param01Interpolator& m, float u, float step, bool clamp);
inline float toValueChecked(const Param01Interpolator& m, float u, bool clamp) { return toValueStepped(m, u, 0.0f, clamp); }

// The number with the fewest significant digits on the grid `grid` between a
// and b (each end included or not); 0 when a and b have different signs.
double roundNumberBetween(double a, double b, double grid, bool includeA, bool includeB);

// Units of ParamInfo::unit.
enum ParamUnit : int32_t {
    kUnitNumber = 0,
    kUnitCount = 1,
    kUnitSwitch = 2,
    kUnitSeconds = 3,
    kUnitMilliseconds = 4,
    kUnitHertz = 6,
    kUnitCents = 7,
    kUnitKey = 8,
    kUnitDecibels = 9,
    kUnitMetres = 12,
    kUnitCentimetres = 13,
    kUnitMetresPerSecond = 14,
    kUnitDegrees = 15,
    kUnitRatio = 16,
};

// A parameter's value descriptor. The engine reads only `mapping`.
class ParamInfo {
public:
    int32_t unit = kUnitNumber;
    std::unique_ptr<Param01Interpolator> mapping;
    int32_t decimals = 0;
    float defaultValue = 0.0f;
    bool flag = false;
};

} // namespace kelm
