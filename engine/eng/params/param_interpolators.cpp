/*
 * Converts parameter values to and from a normalized position between 0 and 1, and finds which
 * conversion belongs to which parameter. The factories build a curve, run its check() and hand
 * back null when it is refused. ParamRegistry::buildParamInfo turns the fixed descriptor list into
 * ParamInfo objects and fills an index by role and row id; infoFor reads that index, so it finds
 * nothing until the build has run. The checked conversions work on top of any curve: they pin the
 * end values, report results out of range and can pick a round number within a step.
 */
#include "eng/params/param_interpolators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "bas/cpu.h"
#include "bas/error.h"
#include "eng/params/param_ref.h"

namespace kelm {

namespace {

// Self-check findings of power curves; only the first is reported.
int powCheckFindings = 0;

float clampUnit(float u)
{
    // The negated comparison also catches NaN, which becomes 0 instead of passing through
    // std::min.
    if (!(u >= 0.0f)) return 0.0f;
    return std::min(u, 1.0f);
}

} // namespace

// ---- Power curve ---------------------------------------------------------------------

ParamPowInterpolator::ParamPowInterpolator(float minimum, float middle, float maximum, float linearShare)
    : min(minimum), mid(middle), max(maximum), exponent(1.0f), linear(linearShare)
{
    // Solves value(0.5) = mid for the exponent: 0.5^e * (max - min - linear) + min + linear / 2 =
    // mid. For minimum -100, middle 0, maximum 25 and no straight share this is log2(125 / 100),
    // about 0.32. A middle halfway between the ends gives log2(2) = 1, a straight line.
    exponent = std::log2((max - min - linear) / (mid - min - linear * 0.5f));
    // The conversions compare the exponent with exactly 1 to choose the straight-line formula, so
    // a value that rounding left just beside 1 is snapped to it.
    if (std::fabs(exponent - 1.0f) < 1e-5f) exponent = 1.0f;
    // A curve without a finite exponent is refused by check().
    KELM_CHECK(std::isfinite(exponent));
}

float ParamPowInterpolator::normalizedToValue(float u) const
{
    // With exponent 1 the power part and the straight share add up to (max - min) * u, so the
    // share needs no term of its own here.
    if (exponent == 1.0f) return (max - min) * u + min;
    // A negative base with a fractional exponent would give NaN, so below 0 only the straight
    // share continues the curve; without a share the result stays at min. A NaN position comes out
    // as NaN.
    if (!(u >= 0.0f)) return u * linear + min;
    return std::pow(u, exponent) * (max - min - linear) + min + linear * u;
}

float ParamPowInterpolator::valueToNormalized(float x) const
{
    // The range is taken in double precision and must be positive, so a curve whose ends coincide
    // or fall is reported and gives 0 instead of a division by zero or a negative ratio.
    const double range = double(max) - double(min);
    if (!KELM_CHECK(range > 1e-10)) return 0.0f;
    // The straight line is not limited: a value outside min to max gives a position outside 0 to
    // 1. The bent curves below stop at 0 and 1 instead.
    if (exponent == 1.0f) return (x - min) / (max - min);
    if (!(x >= min)) return 0.0f;
    if (x > max) return 1.0f;
    // Without a straight share the power can be inverted directly. For -100, 0, 25 the value 0
    // gives (100 / 125)^(1 / 0.32), which is 0.5 again.
    if (linear == 0.0f) return std::pow((x - min) / (max - min), 1.0f / exponent);
    // The iteration below relies on a curve that rises and bends upwards, which needs an exponent
    // above 1 and a positive share. Anything else is reported and answered with the plain ratio
    // within the range.
    if (!KELM_CHECK(exponent > 1.0f) || !KELM_CHECK(linear > 0.0f)) return float((x - min) / range);

    // Newton's method on the blended curve, in double precision.
    const double e = exponent, l = linear, span = range - l, target = x;
    // For t between 0 and 1 the straight share lies above the power, so the inverse of the pure
    // power is at or above the wanted position, and adding l keeps it there. On a curve that bends
    // upwards Newton's method then approaches the solution from above without swinging across it.
    double t = std::pow((target - min) / range, 1.0 / e) + l;
    int smallSteps = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double p = std::pow(t, e);
        double slope = l;
        // At t = 0 the quotient p / t is undefined; the slope there is the straight share alone,
        // since the power's own slope vanishes for an exponent above 1.
        if (t > 0.0) slope += span * e * p / t;
        const double f = span * p + min + l * t;
        if (!KELM_CHECK(std::isfinite(t))) return 0.0f;
        if (!KELM_CHECK(slope > 0.0)) break;
        const double step = (target - f) / slope;
        // Keeps the next power within the curve's own interval, so the base never turns negative.
        t = std::clamp(t + step, 0.0, 1.0);
        // Counts small steps in a row and starts again after a larger one. The loop ends at one
        // step below 1e-8 or at the fourth consecutive step below 1e-7, so rounding noise between
        // the two limits does not use up the 100 rounds.
        smallSteps = std::fabs(step) < 1e-7 ? smallSteps + 1 : 0;
        if (std::fabs(step) < 1e-8 || smallSteps > 3) break;
    }
    // Converts the result back as a test. A miss is reported, but the position found is returned
    // all the same.
    KELM_CHECK(std::fabs(normalizedToValue(float(t)) - x) < max * 1e-6f);
    return float(t);
}

bool ParamPowInterpolator::check() const
{
    // Covers parameters for which the constructor's logarithm had no finite result, for example a
    // middle equal to the minimum without a straight share, which divides by zero.
    if (!std::isfinite(exponent)) return false;
    // Deviations are measured relative to the range, so one set of limits fits a curve from 0 to
    // 0.2 as well as one from 11025 to 192000. The middle may be off by just under one percent of
    // the range, the ends by far less. A deviation is only reported; it does not make the curve
    // fail.
    const float scale = 1.0f / (max - min);
    const float d0 = (normalizedToValue(0.0f) - min) * scale;
    const float dm = (normalizedToValue(0.5f) - mid) * scale;
    const float d1 = (normalizedToValue(1.0f) - max) * scale;
    if (std::fabs(d0) >= 1e-7f || std::fabs(dm) >= 0.01f || std::fabs(d1) >= 1e-6f) {
        if (powCheckFindings++ == 0)
            warning("jfee", "Internal error, please report to support: \ne=%g a=%g (%g %g %g) (%g %g %g)",
                double(linear), double(exponent), double(min), double(mid), double(max), double(d0), double(dm),
                double(d1));
    }
    // A falling power with a straight share cannot be inverted.
    return KELM_CHECK(!(exponent < 1.0f && linear != 0.0f));
}

// ---- Logarithmic and signed curves ---------------------------------------------------

float ParamLogInterpolator::normalizedToValue(float u) const { return min * std::pow(max / min, u); }

float ParamLogInterpolator::valueToNormalized(float x) const
{
    if (!KELM_CHECK(max - min > 1e-10f)) return 0.0f;
    // The logarithm of 0 is minus infinity, so 0 is treated as the minimum and gives position 0.
    // Other values below the minimum are not limited. For 0.015625 to 0.5 the ends are a factor of
    // 32 apart, so 0.125, a factor of 8 above the minimum, lands at log(8) / log(32) = 0.6.
    if (x == 0.0f) x = min;
    return std::log(x / min) / std::log(max / min);
}

float ParamSignedPowInterpolator::normalizedToValue(float u) const
{
    // Spreads 0 to 1 over -1 to 1 and uses one curve for both halves. Position 0.75 gives s = 0.5,
    // the middle of pow, and 0.25 gives the same value negated.
    const float s = (u - 0.5f) * 2.0f;
    return s >= 0.0f ? pow.normalizedToValue(s) : -pow.normalizedToValue(-s);
}

float ParamSignedPowInterpolator::valueToNormalized(float x) const
{
    // Undoes the mirroring: the magnitude is looked up in pow, then placed in the upper half for x
    // at or above 0 and in the lower half otherwise.
    return x >= 0.0f ? (pow.valueToNormalized(x) + 1.0f) * 0.5f : (1.0f - pow.valueToNormalized(-x)) * 0.5f;
}

// ---- Piecewise-linear curve ----------------------------------------------------------

std::unique_ptr<ParamPiecewiseLinearInterpolator> ParamPiecewiseLinearInterpolator::make(const InterpolatedData& curve)
{
    // Accepts a curve only if it can be inverted: positions run from exactly 0 to exactly 1 in
    // strictly rising order, and values keep moving strictly in one direction. Since the first and
    // last position must differ, a single point is refused although the count test lets it
    // through. A refusal returns null and discards the partly built object.
    const std::size_t n = curve.pointCount();
    if (!KELM_CHECK(n >= 1 && curve.values.size() == n)) return nullptr;
    if (!KELM_CHECK(curve.positions.front() == 0.0f && curve.positions.back() == 1.0f)) return nullptr;
    std::unique_ptr<ParamPiecewiseLinearInterpolator> m(new ParamPiecewiseLinearInterpolator());
    m->forward_ = curve;
    m->atZero_ = curve.value(0.0f, kCurveHoldEnds);
    m->atOne_ = curve.value(1.0f, kCurveHoldEnds);
    // The sign tells whether the curve rises or falls as a whole. Multiplying each step by it lets
    // both kinds pass with one test, while a flat or backward step gives a product of 0 or less
    // and is refused.
    const float direction = m->atOne_ - m->atZero_;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (!KELM_CHECK(curve.positions[i] > curve.positions[i - 1])) return nullptr;
            if (!KELM_CHECK((curve.values[i] - curve.values[i - 1]) * direction > 0.0f)) return nullptr;
        }
        // The inverse is the same set of points with value and position exchanged, which is why
        // equal values at two positions cannot be allowed.
        if (!KELM_CHECK(m->inverse_.insertPoint(curve.values[i], &curve.positions[i], 1) >= 0)) return nullptr;
    }
    return m;
}

// Positions beyond the ends follow the curve's extrapolation, unlike the end values kept by
// make(), which are read with the ends held. The inverse does the same, so limiting is left to the
// caller.
float ParamPiecewiseLinearInterpolator::normalizedToValue(float u) const { return forward_.value(u, kCurveExtrapolate); }

float ParamPiecewiseLinearInterpolator::valueToNormalized(float x) const { return inverse_.value(x, kCurveExtrapolate); }

// ---- Factories -----------------------------------------------------------------------

namespace {

std::unique_ptr<Param01Interpolator> checked(std::unique_ptr<Param01Interpolator> m)
{
    // Null from a failed construction passes straight through. A curve that fails its check is
    // destroyed here, so callers have just one failure to test for.
    if (m && !m->check()) return nullptr;
    return m;
}

} // namespace

std::unique_ptr<Param01Interpolator> makeLinearInterpolator(float min, float max)
{
    // The halfway middle and zero share give the power curve an exponent of 1, so the linear
    // mapping needs no class of its own.
    return checked(std::make_unique<ParamPowInterpolator>(min, (min + max) * 0.5f, max, 0.0f));
}

std::unique_ptr<Param01Interpolator> makePowInterpolator(float min, float mid, float max, float linear)
{
    return checked(std::make_unique<ParamPowInterpolator>(min, mid, max, linear));
}

std::unique_ptr<Param01Interpolator> makeLogInterpolator(float min, float max)
{
    return checked(std::make_unique<ParamLogInterpolator>(min, max));
}

std::unique_ptr<Param01Interpolator> makeSignedPowInterpolator(float mid, float max, float linear)
{
    return checked(std::make_unique<ParamSignedPowInterpolator>(mid, max, linear));
}

std::unique_ptr<Param01Interpolator> makePiecewiseLinearInterpolator(const InterpolatedData& curve)
{
    return checked(ParamPiecewiseLinearInterpolator::make(curve));
}

std::unique_ptr<Param01Interpolator> makePiecewiseLinearInterpolator(float atZero, float atHalf, float atOne)
{
    // The three values must rise or fall strictly, or the result is null.
    return makePiecewiseLinearInterpolator(InterpolatedData(0.0f, atZero, 0.5f, atHalf, 1.0f, atOne));
}

// ---- Checked conversions --------------------------------------------------------------

float toNormalizedChecked(const Param01Interpolator& m, float v, bool clamp)
{
    float u = m.valueToNormalized(v);
    const float lo = m.minValue(), hi = m.maxValue();
    // Both conditions fail together for a curve whose minValue lies above its maxValue, so such a
    // curve gets neither the report nor the pinned ends.
    if (lo <= v && v <= hi) {
        if (u < 0.0f || u > 1.0f) {
            // Tiny excursions are snapped before the final test. The diagnostic lines are printed
            // either way, with the floating-point control word, because rounding and precision
            // modes can influence the result.
            if (std::fabs(u) < 1e-10f) u = 0.0f;
            if (std::fabs(1.0f - u) < 1e-10f) u = 1.0f;
            const uint32_t word = fpuControlWord();
            std::fprintf(stderr, "_controlfp: %x\n", word);
            std::fprintf(stderr, "ouch V2U ! %g %g, v=%g u=%g cl=%d\n", double(lo), double(hi), double(v), double(u),
                clamp ? 1 : 0);
            std::fprintf(stderr, "fpu flags: %s\n", describeFpuControl(word).c_str());
            KELM_CHECK(u >= 0.0f && u <= 1.0f);
        }
        // Exact end values are given exact positions, so the ends survive a round trip even where
        // the curve's arithmetic is slightly off.
        if (v == lo)
            u = 0.0f;
        else if (v == hi)
            u = 1.0f;
    }
    return clamp ? clampUnit(u) : u;
}

float toValueStepped(const Param01Interpolator& m, float u, float step, bool clamp)
{
    const float lo = m.minValue(), hi = m.maxValue();
    float v;
    // Without a usable step there is no cell to choose from, and outside 0 to 1 there is none
    // either, so the curve is evaluated directly.
    if (std::fabs(step) < 1e-6f || u < 0.0f || u > 1.0f) {
        v = m.normalizedToValue(u);
    } else {
        // Cells of width `step` centred on its multiples.
        const double k = std::floor(double(u) / step + 0.5);
        // With step 0.1, position 0.34 gives k = 3 and the cell 0.25 to 0.35. On a linear curve
        // from 0 to 1 the roundest value in it is 0.3, which positions throughout that cell share.
        const double cellLo = (k - 0.5) * step;
        const double cellHi = cellLo + step;
        // The first and last cells reach past the curve, so their outer edges are replaced by the
        // exact end values.
        const float vLo = cellLo > 1e-6 ? m.normalizedToValue(float(cellLo)) : lo;
        const float vHi = cellHi >= 0.9999990000000025 ? hi : m.normalizedToValue(float(cellHi));
        // The lower edge belongs to the cell and the upper edge to the next one, except in the
        // last cell, where the maximum itself must remain reachable.
        v = float(roundNumberBetween(vLo, vHi, 1e-6, true, vHi == hi));
    }
    // Allows 1e-6 beyond the ends, matching the rounding grid used above. At position 0 the
    // minimum replaces whatever round number was found, so the low end is exact.
    if (u >= 0.0f && u < 1.0f) {
        if (!(v >= lo - 1e-6f && v <= hi + 1e-6f)) {
            std::fprintf(stderr, "ouch U2V ! %g %g, v=%g u=%g cl=%d\n", double(lo), double(hi), double(v), double(u),
                clamp ? 1 : 0);
            KELM_INTERNAL_ERROR();
        } else if (u == 0.0f) {
            v = lo;
        }
    }
    // std::clamp needs its bounds in order, and a falling curve has minValue above maxValue.
    if (clamp) v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
    return v;
}

double roundNumberBetween(double a, double b, double q, bool includeA, bool includeB)
{
    // Ends of opposite sign have 0 between them, and no number is rounder. A NaN end also gives 0.
    if (!(a * b >= 0.0)) return 0.0;
    if ((a == 0.0 && includeA) || (b == 0.0 && includeB)) return 0.0;
    // The inclusion flags travel with their ends, so callers may pass a falling pair.
    if (a > b) {
        std::swap(a, b);
        std::swap(includeA, includeB);
    }
    // A negative interval is mirrored to the positive side, which also reverses its ends and their
    // flags; the search below then handles positive numbers only.
    if (a < 0.0 && b <= 0.0) return -roundNumberBetween(-b, -a, q, includeB, includeA);
    // Past 1e18 grid units the powers of ten used below would no longer fit into 64 bits. An
    // interval narrower than one unit offers no choice, so an end is returned as it stands.
    if (b > q * 1e18 || b - a < q) return includeA ? a : b;

    // Grid units; an included end widens the band by 1.5 units, an excluded one narrows it.
    const double r = 1.0 / q;
    // Converting a negative double to an unsigned integer is undefined, and the widened lower
    // bound can fall below 0.
    const auto units = [](double x) { return x > 0.0 ? uint64_t(x) : uint64_t(0); };
    const uint64_t lower = units(includeA ? a * r - 1.5 : a * r + 1.5);
    const uint64_t upper = units(includeB ? b * r + 1.5 : b * r - 1.5);
    // A band ending below one grid unit holds no rounder number than its ends.
    if (upper == 0) return includeA ? a : b;

    // The search starts at the first power of ten that is not below the band. For 0.25 to 0.35
    // with q = 1e-6 the band is 249998 to 349998 units when the upper end is excluded, and the
    // start is 1000000.
    uint64_t power = 1;
    while (power < upper) power *= 10;
    uint64_t candidate = power;
    const auto inBand = [&](uint64_t c) { return c >= lower && c <= upper; };
    if (!inBand(candidate) && power != 1) {
        // Walks down in steps of 5, then 1, then 0.5, then 0.1 and so on, relative to a tenth of
        // the starting power, so the coarsest multiple inside the band is met first. From 1000000
        // a step of 500000 reaches 500000, then steps of 100000 pass 400000 and stop at 300000,
        // which is 0.3.
        uint64_t stepSize = power / 2;
        bool divideByFive = true;
        bool found = false;
        while (stepSize > 0 && !found) {
            // Compares by addition because the values are unsigned: a subtraction could wrap
            // around, and the candidate must not drop below the band.
            while (candidate >= lower + stepSize) {
                candidate -= stepSize;
                if (inBand(candidate)) {
                    found = true;
                    break;
                }
            }
            // Alternating 5 and 2 keeps the division exact down to a step of 1, the grid itself;
            // the next division gives 0 and ends the search.
            stepSize /= divideByFive ? 5 : 2;
            divideByFive = !divideByFive;
        }
    }
    return double(candidate) * q;
}

// ---- Descriptor table -----------------------------------------------------------------

namespace {

enum MappingKind { kMapPow,
    kMapLog,
    kMapSignedPow,
    kMapPoints };

// Plain data, so the table can be written as one list; the curve itself is built and checked later
// by buildMapping.
struct MappingSpec {
    MappingKind kind;
    std::vector<float> p; // the factory's arguments; (u, v) pairs for points
};

MappingSpec lin(float a, float b) { return {kMapPow, {a, (a + b) * 0.5f, b, 0.0f}}; }
MappingSpec power(float a, float m, float b, float l) { return {kMapPow, {a, m, b, l}}; }
MappingSpec logarithmic(float a, float b) { return {kMapLog, {a, b}}; }
MappingSpec signedPow(float m, float b, float l) { return {kMapSignedPow, {m, b, l}}; }
MappingSpec points(std::initializer_list<float> uv) { return {kMapPoints, uv}; }

// Where a descriptor applies: see ParamRegistry::infoFor.
enum InfoRole : uint8_t {
    kRoleRow, // the row itself
    kRoleCurveX, // the key (position) axis of a per-note curve row
    kRoleCurveY, // the value axis of a per-note curve row
    kRoleEffectField, // an effect-slot field below any effect row
    kRoleMicField, // a microphone field below Mic[i]
    kRoleHeadAxis, // Head followed by X, Y or Z
    kRoleProfileCtrl, // ProfF[i].Ctrl[k] followed by X or Y
    kRoleCount,
};

// Role and id together form the key. The same id may stand under several roles: X serves
// microphones and the head with one descriptor, but profile control points with another.
struct Binding {
    InfoRole role;
    uint16_t id;
};

Binding row(uint16_t id) { return {kRoleRow, id}; }
Binding curveX(uint16_t id) { return {kRoleCurveX, id}; }
Binding curveY(uint16_t id) { return {kRoleCurveY, id}; }
Binding effect(uint16_t id) { return {kRoleEffectField, id}; }
Binding mic(uint16_t id) { return {kRoleMicField, id}; }
Binding head(uint16_t id) { return {kRoleHeadAxis, id}; }
Binding ctrl(uint16_t id) { return {kRoleProfileCtrl, id}; }

struct DescriptorSpec {
    int32_t unit;
    MappingSpec mapping;
    int32_t decimals;
    float defaultValue;
    bool flag;
    std::vector<Binding> params;
};

// The value descriptors in their fixed order, each with the parameters it serves.
// Equal-looking rows are separate descriptors; parameters sharing a row share it.
const std::vector<DescriptorSpec>& descriptorSpecs()
{
    // A row's position is its descriptor number, as used by ParamRegistry::info and stored in the
    // index, so inserting or moving a row renumbers those after it. The row count must equal
    // kDescriptorCount or the build refuses the table.
    static const std::vector<DescriptorSpec> specs = {
        {2, lin(0.0f, 1.0f), 0, 1.0f, false, {row(pid::MCRen), row(pid::RevSus), row(pid::ClavAB), row(pid::ClavCD), row(pid::ClavBril), row(pid::ClavTreb), row(pid::ClavMed), row(pid::ClavSoft), row(pid::ActionOn), row(pid::Regis), row(pid::RegisB), row(pid::Diato), row(pid::KbRng), row(pid::RevrbOn), row(pid::MBOn), row(pid::MBSync), row(pid::LimOn), row(pid::MetrSw), row(pid::MicGC), row(pid::MicDC), row(pid::EquOn), effect(pid::Switch), effect(pid::Sync), effect(pid::TremMono), effect(pid::DelPol), mic(pid::MicOn), mic(pid::ProxC), mic(pid::RevPol)}}, // 0
        {0, lin(0.0f, 1.0f), 2, 0.5f, true, {row(pid::Pdl), effect(pid::Param), effect(pid::PhaSpr), effect(pid::NsDu)}}, // 1
        {16, lin(0.0f, 1.0f), 2, 0.5f, false, {row(pid::PolyC), effect(pid::AirL), effect(pid::AirH)}}, // 2
        {16, lin(-1.0f, 1.0f), 2, 0.5f, false, {effect(pid::TremLfoSk)}}, // 3
        {8, lin(0.0f, 128.0f), 1, 60.0f, false, {curveX(pid::VolumF), curveX(pid::Detune), curveX(pid::UnisF), curveX(pid::UnisBF), curveX(pid::DirSF), curveX(pid::HarMinF), curveX(pid::HarMedF), curveX(pid::HarMaxF), curveX(pid::HammerF), curveX(pid::StrikePFine), curveX(pid::PinchHPF), curveX(pid::CharacF), curveX(pid::BloomEF), curveX(pid::BloomIF), curveX(pid::PickSF), curveX(pid::PickDF), curveX(pid::ImpedF), curveX(pid::CutF), curveX(pid::QFactF), curveX(pid::LengthF), curveX(pid::SympaF), curveX(pid::DuplexF), curveX(pid::QuadF), curveX(pid::DynF), curveX(pid::HTinNoisF), curveX(pid::AftSensF), curveX(pid::DampNoisF), curveX(pid::DampPosF), curveX(pid::MuteF), curveX(pid::KSndF), curveX(pid::RDurF), ctrl(pid::X)}}, // 4
        {6, lin(11025.0f, 192000.0f), 0, 44100.0f, false, {row(pid::SRate)}}, // 5
        {6, lin(11025.0f, 192000.0f), 0, 44100.0f, false, {row(pid::ISRate)}}, // 6
        {1, lin(1.0f, 256.0f), 0, 48.0f, false, {row(pid::Poly)}}, // 7
        {0, lin(0.0f, 1.0f), 2, 0.0f, true, {row(pid::SustP), row(pid::SoftP), row(pid::SostP), row(pid::SSosP), row(pid::HarmP), row(pid::Rattle), row(pid::LutStp), row(pid::Celes), row(pid::PinchH), row(pid::Gliss)}}, // 8
        {7, lin(-2400.0f, 2400.0f), 0, 0.0f, false, {row(pid::PBend)}}, // 9
        {0, lin(0.0f, 1.0f), 2, 0.0f, true, {row(pid::AfTouch)}}, // 10
        {0, lin(0.0f, 1.0f), 2, 0.0f, true, {row(pid::Bow)}}, // 11
        {9, points({0.0f, -96.0f, 0.02f, -60.0f, 0.1f, -27.6f, 1.0f, 12.0f}), 0, 0.0f, false, {row(pid::Volum), curveY(pid::VolumF)}}, // 12
        {0, power(0.0f, 1.0f, 5.0f, 0.01f), 2, 0.0f, true, {row(pid::StWidth)}}, // 13
        {6, lin(220.0f, 880.0f), 2, 440.0f, false, {row(pid::Diap)}}, // 14
        {7, lin(-50.0f, 50.0f), 0, 0.0f, false, {curveY(pid::Detune)}}, // 15
        {0, power(0.95f, 1.3f, 3.0f, 0.01f), 2, 1.0f, true, {row(pid::Stretch)}}, // 16
        {0, power(0.001f, 1.0f, 20.0f, 1.99f), 2, 1.0f, true, {row(pid::Unis), curveY(pid::UnisF)}}, // 17
        {0, lin(-1.0f, 1.0f), 2, 0.0f, false, {row(pid::UnisB), curveY(pid::UnisBF)}}, // 18
        {0, power(0.0f, 1.0f, 5.0f, 0.01f), 2, 1.0f, true, {row(pid::DirSnd), curveY(pid::DirSF)}}, // 19
        {0, points({0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 10.0f}), 2, 1.0f, true, {row(pid::Cond)}}, // 20
        {0, lin(0.0f, 9999.0f), 0, 1.0f, true, {row(pid::CondS)}}, // 21
        {0, lin(0.0f, 2.0f), 2, 1.0f, true, {row(pid::HardMin), curveY(pid::HarMinF)}}, // 22
        {0, lin(0.0f, 2.0f), 2, 1.0f, true, {row(pid::HardMed), curveY(pid::HarMedF)}}, // 23
        {0, lin(0.0f, 2.0f), 2, 1.0f, true, {row(pid::HardMax), curveY(pid::HarMaxF)}}, // 24
        {9, lin(-15.0f, 15.0f), 2, 0.0f, false, {row(pid::Prof)}}, // 25
        {9, signedPow(10.0f, 80.0f, 19.0f), 1, 0.0f, false, {ctrl(pid::Y)}}, // 26
        {0, lin(0.2f, 3.0f), 2, 1.0f, true, {row(pid::Hammer), curveY(pid::HammerF)}}, // 27
        {0, logarithmic(0.015625f, 0.5f), 2, 0.125f, true, {row(pid::StrikeP), curveY(pid::StrikePFine)}}, // 28
        {0, logarithmic(0.015625f, 0.5f), 2, 0.125f, true, {row(pid::PinchHP), curveY(pid::PinchHPF)}}, // 29
        {0, power(0.2f, 1.0f, 5.0f, 0.01f), 2, 1.0f, true, {row(pid::Charact), curveY(pid::CharacF)}}, // 30
        {0, power(0.0f, 1.0f, 2.0f, 0.01f), 2, 0.0f, false, {row(pid::BloomE), curveY(pid::BloomEF)}}, // 31
        {3, power(0.1f, 1.0f, 3.0f, 0.01f), 2, 1.0f, false, {row(pid::BloomI), curveY(pid::BloomIF)}}, // 32
        {0, lin(0.000001f, 1.0f), 2, 0.0f, true, {row(pid::PickS), curveY(pid::PickSF)}}, // 33
        {0, lin(0.2f, 2.0f), 2, 1.0f, true, {row(pid::PickD), curveY(pid::PickDF)}}, // 34
        {0, lin(-1.0f, 1.0f), 2, 1.0f, true, {row(pid::ClvMicL), row(pid::ClvMicH)}}, // 35
        {0, lin(0.0f, 1.0f), 2, 1.0f, true, {row(pid::SoftLv)}}, // 36
        {0, power(0.3f, 1.0f, 3.0f, 0.01f), 2, 1.0f, true, {row(pid::Imped), curveY(pid::ImpedF)}}, // 37
        {0, power(0.3f, 1.0f, 3.0f, 0.01f), 2, 1.0f, true, {row(pid::Cutoff), curveY(pid::CutF)}}, // 38
        {0, power(0.2f, 1.0f, 5.0f, 0.01f), 2, 1.0f, true, {row(pid::QFact), curveY(pid::QFactF)}}, // 39
        {12, power(0.8f, 2.7f, 10.0f, 0.01f), 2, 2.7f, true, {row(pid::Length), curveY(pid::LengthF)}}, // 40
        {0, power(0.0f, 1.0f, 5.0f, 0.01f), 2, 1.0f, true, {row(pid::Sympa), curveY(pid::SympaF)}}, // 41
        {0, power(0.0f, 1.0f, 20.0f, 0.01f), 2, 1.0f, true, {row(pid::Duplex), curveY(pid::DuplexF)}}, // 42
        {0, power(0.0f, 0.5f, 20.0f, 0.01f), 2, 0.5f, true, {row(pid::Quad), curveY(pid::QuadF)}}, // 43
        {9, lin(1.0f, 100.0f), 0, 0.0f, false, {row(pid::Dyn), curveY(pid::DynF)}}, // 44
        {14, power(200.0f, 340.0f, 500.0f, 0.01f), 0, 1.0f, false, {row(pid::SndC)}}, // 45
        {0, lin(0.0f, 1.0f), 2, 1.0f, true, {row(pid::Lid)}}, // 46
        {9, power(-100.0f, 0.0f, 25.0f, 0.0f), 2, 1.0f, false, {row(pid::HTinNois), curveY(pid::HTinNoisF)}}, // 47
        {0, power(0.0f, 1.0f, 12.0f, 0.5f), 2, 1.0f, true, {row(pid::AftSens), curveY(pid::AftSensF)}}, // 48
        {9, power(-100.0f, 0.0f, 12.0f, 0.0f), 2, 1.0f, false, {row(pid::DampNois), curveY(pid::DampNoisF)}}, // 49
        {0, logarithmic(0.015625f, 0.5f), 2, 0.17857143f, true, {row(pid::DampPos), curveY(pid::DampPosF)}}, // 50
        {8, lin(0.0f, 128.0f), 0, 91.0f, false, {row(pid::DampLast)}}, // 51
        {0, lin(0.0f, 1.0f), 2, 0.0f, false, {row(pid::Mute), curveY(pid::MuteF)}}, // 52
        {9, power(-96.0f, 0.0f, 6.0f, 0.0f), 0, 0.0f, false, {row(pid::RegisL)}}, // 53
        {7, lin(-1200.0f, 1200.0f), 0, 0.0f, false, {row(pid::RegisD)}}, // 54
        {9, power(-100.0f, 0.0f, 25.0f, 0.0f), 0, 0.0f, false, {row(pid::PSnd)}}, // 55
        {9, power(-100.0f, 0.0f, 25.0f, 0.0f), 0, 0.0f, false, {row(pid::KSnd), curveY(pid::KSndF)}}, // 56
        {0, power(0.03f, 1.0f, 10.0f, 0.01f), 2, 0.0f, true, {row(pid::RDur), curveY(pid::RDurF)}}, // 57
        {3, power(0.0f, 2.0f, 5.0f, 0.01f), 2, 2.0f, false, {row(pid::RevDur)}}, // 58
        {9, lin(-50.0f, 50.0f), 1, 0.0f, false, {row(pid::RevM)}}, // 59
        {12, lin(5.0f, 50.0f), 2, 25.0f, false, {row(pid::RevDim)}}, // 60
        {3, power(0.0f, 0.05f, 0.2f, 0.01f), 3, 0.0f, false, {row(pid::RevDel)}}, // 61
        {9, lin(-20.0f, 20.0f), 1, 0.0f, false, {row(pid::RevEarl)}}, // 62
        {0, lin(-1.0f, 1.0f), 2, 0.0f, true, {row(pid::RevTon)}}, // 63
        {10, points({0.0f, -200.0f, 0.5f, -30.0f, 1.0f, 0.0f}), 1, 0.0f, false, {row(pid::RevEnv)}}, // 64
        {16, power(0.5f, 1.0f, 2.0f, 0.01f), 2, 1.0f, false, {row(pid::RevRes)}}, // 65
        {4, lin(10.0f, 250.0f), 2, 250.0f, false, {row(pid::MBDel)}}, // 66
        {16, lin(0.0f, 1.0f), 2, 0.5f, false, {row(pid::MBVelS)}}, // 67
        {16, power(0.0f, 0.1f, 1.0f, 0.1f), 2, 0.5f, false, {row(pid::MBAccel)}}, // 68
        {16, power(0.0f, 0.2f, 1.0f, 0.1f), 2, 0.5f, false, {row(pid::MBVelL)}}, // 69
        {16, lin(0.0f, 1.0f), 2, 0.5f, false, {row(pid::MBHuma)}}, // 70
        {9, power(0.0f, 10.0f, 50.0f, 0.01f), 2, 8.0f, false, {effect(pid::TremDept)}}, // 71
        {6, power(0.0f, 10.0f, 100.0f, 0.1f), 2, 2.5f, false, {effect(pid::TremRate)}}, // 72
        {16, lin(0.0f, 1.0f), 2, 0.0f, false, {effect(pid::WahMix)}}, // 73
        {0, lin(0.0f, 1.0f), 2, 0.0f, true, {effect(pid::WahPedal), effect(pid::PhaPedal)}}, // 74
        {9, lin(-32.0f, 0.0f), 2, -24.0f, false, {effect(pid::WahThr)}}, // 75
        {6, power(0.0f, 2.0f, 20.0f, 0.8f), 2, 1.0f, false, {effect(pid::WahRate), effect(pid::PhaRate)}}, // 76
        {16, lin(0.0f, 1.0f), 2, 0.8f, false, {effect(pid::WahDep)}}, // 77
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::ChorMix)}}, // 78
        {6, power(0.01f, 1.0f, 10.0f, 0.4f), 2, 1.0f, false, {effect(pid::ChorRate)}}, // 79
        {16, lin(0.0f, 1.0f), 2, 0.1f, false, {effect(pid::ChorDept)}}, // 80
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::ChorSpac)}}, // 81
        {4, lin(0.0f, 12.0f), 2, 1.0f, false, {effect(pid::FlanDel)}}, // 82
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::FlanMix), effect(pid::PhaMix)}}, // 83
        {6, power(0.01f, 1.0f, 10.0f, 0.4f), 2, 1.0f, false, {effect(pid::FlanRate)}}, // 84
        {16, lin(0.0f, 1.0f), 2, 0.5f, false, {effect(pid::FlanDept)}}, // 85
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::FlanSpac)}}, // 86
        {16, lin(0.0f, 1.0f), 2, 0.5f, false, {effect(pid::FlanFb)}}, // 87
        {16, lin(0.0f, 1.0f), 2, 0.0f, false, {effect(pid::PhaFb), effect(pid::PhaInt)}}, // 88
        {0, lin(2.0f, 40.0f), 2, 4.0f, true, {effect(pid::PhaStg)}}, // 89
        {9, lin(-96.0f, -20.0f), 2, -60.0f, false, {effect(pid::NsdB)}}, // 90
        {9, lin(-96.0f, -20.0f), 2, -60.0f, false, {effect(pid::NsCdB)}}, // 91
        {0, lin(0.0f, 500.0f), 2, 0.0f, true, {effect(pid::NsCDe)}}, // 92
        {16, points({0.0f, 0.0f, 0.5f, 0.2f, 1.0f, 1.0f}), 2, 1.0f, false, {effect(pid::CbMix)}}, // 93
        {9, lin(-30.0f, 30.0f), 2, 0.0f, false, {effect(pid::CbDrv)}}, // 94
        {0, lin(-1.0f, 1.0f), 2, 0.0f, true, {effect(pid::CbTLow), effect(pid::CbTMed), effect(pid::CbTTrb)}}, // 95
        {16, points({0.0f, 0.0f, 0.5f, 0.2f, 1.0f, 1.0f}), 2, 1.0f, false, {effect(pid::FzMix)}}, // 96
        {11, lin(0.0f, 11.0f), 2, 0.0f, false, {effect(pid::FzDst)}}, // 97
        {9, lin(-10.0f, 10.0f), 2, 0.0f, false, {effect(pid::FzLvl)}}, // 98
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::DelMix)}}, // 99
        {4, power(1.0f, 250.0f, 1000.0f, 100.0f), 0, 10.0f, false, {effect(pid::DelTime)}}, // 100
        {16, lin(0.0f, 1.0f), 2, 0.0f, false, {effect(pid::DelFb)}}, // 101
        {0, lin(-1.0f, 1.0f), 2, 0.0f, true, {effect(pid::DelTone)}}, // 102
        {16, lin(0.0f, 1.0f), 2, 1.0f, false, {effect(pid::CompMix)}}, // 103
        {0, lin(1.0f, 10.0f), 1, 1.0f, true, {effect(pid::CompR)}}, // 104
        {9, lin(-50.0f, 0.0f), 2, -20.0f, false, {effect(pid::CompThr)}}, // 105
        {9, lin(0.0f, 20.0f), 2, 5.0f, false, {effect(pid::CompKn)}}, // 106
        {4, power(0.5f, 10.0f, 200.0f, 9.0f), 1, 10.0f, false, {effect(pid::CompAtt)}}, // 107
        {4, power(4.0f, 100.0f, 1000.0f, 0.01f), 1, 50.0f, false, {effect(pid::CompRel)}}, // 108
        {9, lin(0.0f, 20.0f), 2, 5.0f, false, {effect(pid::CompGain)}}, // 109
        {6, logarithmic(40.0f, 22050.0f), 2, 0.0f, false, {effect(pid::PEQ1F), effect(pid::PEQ2F), effect(pid::PEQ3F)}}, // 110
        {9, lin(-25.0f, 25.0f), 2, 0.0f, false, {effect(pid::PEQ1G), effect(pid::PEQ2G), effect(pid::PEQ3G)}}, // 111
        {0, logarithmic(0.01f, 100.0f), 2, 0.0f, true, {effect(pid::PEQ1Q), effect(pid::PEQ2Q), effect(pid::PEQ3Q)}}, // 112
        {0, lin(0.0f, 2.0f), 2, 1.0f, true, {row(pid::LimSharp)}}, // 113
        {9, lin(-25.0f, 0.0f), 0, -6.0f, false, {row(pid::LimThr)}}, // 114
        {9, lin(-30.0f, 6.0f), 0, -2.0f, false, {row(pid::LimGain)}}, // 115
        {9, points({0.0f, -96.0f, 0.1f, -20.0f, 0.5f, 0.0f, 1.0f, 20.0f}), 0, 0.0f, false, {row(pid::MetrVol)}}, // 116
        {0, lin(24.0f, 360.0f), 0, 120.0f, true, {row(pid::MetrBpm)}}, // 117
        {0, lin(1.0f, 24.0f), 2, 8.0f, true, {row(pid::MBSyncS), effect(pid::SS)}}, // 118
        {0, lin(0.0f, 2.0f), 2, 1.0f, true, {effect(pid::TremLfoSh)}}, // 119
        {0, lin(1.0f, 4.0f), 2, 3.0f, true, {row(pid::Output)}}, // 120
        {12, lin(0.0f, 6.0f), 2, 0.1f, false, {row(pid::WallDist)}}, // 121
        {9, lin(-50.0f, 0.0f), 2, 1.0f, false, {row(pid::WallRefl)}}, // 122
        {12, lin(-10.0f, 10.0f), 3, 0.0f, false, {mic(pid::X), head(pid::X)}}, // 123
        {12, lin(-6.0f, 6.0f), 3, 0.0f, false, {mic(pid::Y), head(pid::Y)}}, // 124
        {12, lin(0.0f, 3.5f), 3, 0.7f, false, {mic(pid::Z), head(pid::Z)}}, // 125
        {9, points({0.0f, -60.0f, 0.35f, -18.0f, 1.0f, 6.0f}), 0, 0.0f, false, {mic(pid::Level)}}, // 126
        {5, points({0.0f, -0.25f, 0.25f, -0.04f, 0.75f, 0.04f, 1.0f, 0.25f}), 4, 0.0f, false, {mic(pid::Delay)}}, // 127
        {13, lin(10.0f, 50.0f), 3, 17.0f, false, {row(pid::HeadDiam)}}, // 128
        {15, lin(-180.0f, 180.0f), 1, 0.0f, false, {row(pid::HeadAngl), mic(pid::Azim), mic(pid::Elev)}}, // 129
        {6, logarithmic(60.0f, 16000.0f), 0, 440.0f, false, {curveX(pid::Equ)}}, // 130
        {9, lin(-25.0f, 25.0f), 1, 0.0f, false, {curveY(pid::Equ)}}, // 131
        {0, lin(0.0f, 1.0f), 2, 0.5f, true, {curveX(pid::Vel), curveX(pid::OffVel), curveX(pid::SusVel), curveX(pid::AftVel)}}, // 132
        {0, lin(0.0f, 1.0f), 2, 0.5f, true, {curveY(pid::Vel), curveY(pid::OffVel), curveY(pid::SusVel)}}, // 133
        {0, lin(-1.0f, 1.0f), 2, 0.0f, true, {curveY(pid::AftVel)}}, // 134
    };
    return specs;
}

std::unique_ptr<Param01Interpolator> buildMapping(const MappingSpec& s)
{
    const std::vector<float>& p = s.p;
    switch (s.kind) {
    case kMapPow:
        return makePowInterpolator(p[0], p[1], p[2], p[3]);
    case kMapLog:
        return makeLogInterpolator(p[0], p[1]);
    case kMapSignedPow:
        return makeSignedPowInterpolator(p[0], p[1], p[2]);
    case kMapPoints: {
        InterpolatedData curve;
        // Reads position and value in pairs; a last number without a partner is ignored.
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) curve.insertPoint(p[i], &p[i + 1], 1);
        return makePiecewiseLinearInterpolator(curve);
    }
    }
    return nullptr;
}

} // namespace

// Builds every descriptor in table order and enters its bindings in the index. On a failure after
// the first test the registry is left partly filled, so a false result means its lookups must not
// be relied on.
bool ParamRegistry::buildParamInfo()
{
    const std::vector<DescriptorSpec>& specs = descriptorSpecs();
    if (!KELM_CHECK(specs.size() == kDescriptorCount)) return false;
    // One block of kRowCount cells per role, with -1 for a parameter that has no descriptor in
    // that role.
    infoIndex_.assign(std::size_t(kRoleCount) * pid::kRowCount, int16_t(-1));
    infos_.clear();
    infos_.reserve(specs.size());
    for (std::size_t n = 0; n < specs.size(); ++n) {
        const DescriptorSpec& s = specs[n];
        auto info = std::make_unique<ParamInfo>();
        info->unit = s.unit;
        info->mapping = buildMapping(s.mapping);
        if (!KELM_CHECK(info->mapping != nullptr)) return false;
        info->decimals = s.decimals;
        info->defaultValue = s.defaultValue;
        info->flag = s.flag;
        infos_.push_back(std::move(info));
        for (const Binding& b : s.params) {
            if (!KELM_CHECK(b.id < pid::kRowCount)) return false;
            int16_t& slot = infoIndex_[std::size_t(b.role) * pid::kRowCount + b.id];
            // A cell already taken means two descriptors claim the same parameter in the same
            // role; this is refused, since the later one would silently replace the earlier.
            if (!KELM_CHECK(slot < 0)) return false;
            slot = int16_t(n);
        }
    }
    return true;
}

const ParamInfo* ParamRegistry::info(std::size_t n) const { return n < infos_.size() ? infos_[n].get() : nullptr; }

const ParamInfo* ParamRegistry::infoFor(std::span<const uint16_t> path) const
{
    if (infoIndex_.empty()) return nullptr;
    // Short paths are padded with zeros so the fixed positions below can be read without length
    // tests. Copying stops at the first 0, so an index inside a path has to be nonzero or the
    // elements after it are lost.
    uint16_t e[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < path.size() && i < 6 && path[i] != 0; ++i) e[i] = path[i];
    const auto at = [this](InfoRole role, uint16_t id) -> const ParamInfo* {
        if (id >= pid::kRowCount) return nullptr;
        const int16_t n = infoIndex_[std::size_t(role) * pid::kRowCount + id];
        return n < 0 ? nullptr : info(std::size_t(n));
    };
    const uint16_t first = e[0];
    if (first == 0 || first >= pid::kRowCount) return nullptr;
    switch (first) {
    case pid::Pdl:
    case pid::Prof:
    case pid::Regis:
    case pid::RegisL:
    case pid::RegisD:
    case pid::RegisB:
        // These rows may carry an index in the second element, which does not affect the
        // descriptor, but nothing deeper.
        return e[2] == 0 && e[3] == 0 && e[4] == 0 ? at(kRoleRow, first) : nullptr;
    case pid::ProfF:
        // The path reads ProfF, index, Ctrl, index, axis, so the axis is the fifth element.
        return e[2] == pid::Ctrl && (e[4] == pid::X || e[4] == pid::Y) ? at(kRoleProfileCtrl, e[4]) : nullptr;
    case pid::Vel:
    case pid::OffVel:
    case pid::SusVel:
    case pid::AftVel:
        // Anything other than X, including a path that stops at the curve itself, gets the value
        // axis. The per-note curves further down give null in that case.
        return at(e[2] == pid::X ? kRoleCurveX : kRoleCurveY, first);
    case pid::Mic:
        return at(kRoleMicField, e[2]);
    case pid::Head:
        // Head has no index, so its axis is the second element, where a microphone field is the
        // third.
        return at(kRoleHeadAxis, e[1]);
    default:
        break;
    }
    // Relies on the effect and equalizer rows having consecutive ids from Eff to Equ3. The field
    // alone selects the descriptor, so it is the same in whichever of these rows it appears.
    if (first >= pid::Eff && first <= pid::Equ3) return at(kRoleEffectField, e[2]);
    // A curve as a whole has no single value to convert; only its two axes have descriptors.
    if (rows_[first].kind == kParamCurve) {
        if (e[2] == pid::X) return at(kRoleCurveX, first);
        if (e[2] == pid::Y) return at(kRoleCurveY, first);
        return nullptr;
    }
    return at(kRoleRow, first);
}

} // namespace kelm
