/*
 * Converts control positions in [0, 1] to curve values and back, and on to plain units and display
 * text. GetPotardMapping turns a tag such as "X(2)" into a curve through CreateCurve, which throws
 * CException for a bad tag, and caches it under its full name. The cache keeps ownership and hands
 * out plain pointers. Mapping holds such a pointer, clamps positions to [0, 1] and scales the
 * curve's result to its min and max, unless the curve has its own range.
 */
#include "math/mapping/PotardMappingUtils.h"

#include "Exception.h"
#include "NumberText.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace Norvak {
namespace MappingTools {

namespace {

const char* const kSource = "PotardMappingUtils";

// The caller passes its own __LINE__, so the exception tells which check rejected the tag.
[[noreturn]] void ThrowNotWellFormed(const std::string& name, unsigned line)
{
    throw CException("Not well formed mapping tag " + name + " - Expected: Type(Order,Center), where order is a float and type can be " + "X,InvX,Exp,BipolarExp,BipolarX",
        kSource, line);
}

// An exponent that gives a curve from 0 to 1 with a usable inverse.
bool IsUsableExponent(float p) { return std::isfinite(p) && p > 0.0f; }

// Zero counts as positive, which does no harm: the power it multiplies is 0 there.
float SignOf(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// Linear interpolation over a table of `size` points spread evenly on [0, 1].
float TableLookup(const float* table, int size, float x)
{
    // With 21 points, x = 0.52 scales to 10.4: entry 10 weighs 0.6 and entry 11 weighs 0.4.
    // Callers must have excluded NaN and x outside [0, 1) first.
    const float scaled = x * static_cast<float>(size - 1);
    int i = static_cast<int>(scaled);
    // For x just below 1 the product can round up to size - 1, and table[i + 1] would then lie
    // past the end. Stepping back makes f equal 1, which yields the last entry.
    if (i > size - 2)
        i = size - 2;
    const float f = scaled - static_cast<float>(i);
    return (1.0f - f) * table[i] + f * table[i + 1];
}

// Each curve sits behind a unique_ptr and entries are not erased, so pointers handed out stay
// valid as the map grows.
struct Cache {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<IPotardMapping>> curves;
};

Cache& TheCache()
{
    // Built on first use, so a Mapping constructed during static initialisation of another source
    // file finds it ready.
    static Cache cache;
    return cache;
}

// The position in [0, 1] where a curve rising over [0, 1] reaches y, by halving to
// single precision; values beyond the curve's ends give its ends.
float RisingInverse(const IPotardMapping& curve, float y)
{
    float lo = 0.0f, hi = 1.0f;
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(y > curve.Forward(lo)))
        return lo; // below the curve, or not a number
    if (y >= curve.Forward(hi))
        return hi;
    // curve.Forward(lo) < y <= curve.Forward(hi) holds throughout.
    for (int i = 0; i < 32; ++i) {
        const float mid = 0.5f * (lo + hi);
        // The midpoint of two neighbouring floats rounds to one of them, so no further halving is
        // possible. Near 0, where floats are denser, the limit of 32 steps ends the search
        // instead.
        if (mid <= lo || mid >= hi)
            break;
        if (curve.Forward(mid) < y)
            lo = mid;
        else
            hi = mid;
    }
    // Of the two remaining positions, the one whose curve value is closer to y wins; a tie goes to
    // hi.
    return y - curve.Forward(lo) < curve.Forward(hi) - y ? lo : hi;
}

// The fixed curves as the factory makes them: with an inverse, found by search (a
// host that keeps values in plain units, typed values and automation, converts
// through it).
template <class Curve>
class Inverted final : public Curve {
public:
    using Curve::Curve;
    float Inverse(float y) const override { return RisingInverse(*this, y); }
};

// Picks the curve by the name in front of the parenthesis. The fixed curves are matched before the
// arguments are parsed, so anything in parentheses after them is ignored.
std::unique_ptr<IPotardMapping> CreateCurve(const std::string& name)
{
    const std::string base = GetPotardBaseName(name);
    if (base == "PotA")
        return std::make_unique<Inverted<PotAMapping>>(name);
    if (base == "EnveloppeTime")
        return std::make_unique<Inverted<EnveloppeTimeMapping>>(name);
    if (base == "MixerTime")
        return std::make_unique<Inverted<MixerTimeMapping>>(name);
    // This curve is not wrapped in Inverted because it computes its inverse directly from its
    // table.
    if (base == "DelayTime")
        return std::make_unique<DelayTimeMapping>(name);

    float order = 1.0f;
    float center = 0.5f;
    // Parsing precedes the remaining name checks, so an unknown name with unreadable arguments is
    // reported as not well formed rather than as not found.
    if (!ParsePotardArguments(name, order, center))
        ThrowNotWellFormed(name, __LINE__);

    if (base == "linear")
        return std::make_unique<PolynomialPotardMapping>(name, 1.0f);
    // Degenerate arguments would make every value of the curve NaN or infinite.
    const bool powerCurve = base == "X" || base == "InvX" || base == "BipolarX" || base == "BipolarVariableCenterInvPow";
    if (powerCurve && !IsUsableExponent(order))
        ThrowNotWellFormed(name, __LINE__);
    if (base == "X")
        return std::make_unique<PolynomialPotardMapping>(name, order);
    if (base == "InvX")
        return std::make_unique<InvPolynomialPotardMapping>(name, order);
    // Zero and negative orders are accepted here, unlike for the power curves: 0 gives a straight
    // line and a negative one bends the curve the other way.
    if ((base == "Exp" || base == "BipolarExp") && !std::isfinite(order))
        ThrowNotWellFormed(name, __LINE__);
    if (base == "Exp")
        return std::make_unique<ExponentialPotardMapping>(name, order);
    if (base == "BipolarExp")
        return std::make_unique<BipolarExpPotardMapping>(name, order);
    if (base == "BipolarX")
        return std::make_unique<BipolarPolynomialPotardMapping>(name, order);
    // The centre must be above 0 because the lower branch divides by it.
    if (base == "BipolarVariableCenterInvPow") {
        // A centre of 1 puts the whole range on the lower branch (a plain power curve).
        if (!(center > 0.0f && center <= 1.0f))
            ThrowNotWellFormed(name, __LINE__);
        return std::make_unique<BipolarVariableCenterInvPowPotardMapping>(name, order, center);
    }
    throw CException("Potard Mapping not found " + name, kSource, __LINE__);
}

} // namespace

// ---------------------------------------------------------------- power curves

PolynomialPotardMapping::PolynomialPotardMapping(std::string name, float exponent)
    : IPotardMapping(std::move(name)), p_(exponent)
{
}

float PolynomialPotardMapping::Forward(float x) const { return std::pow(x, p_); }

float PolynomialPotardMapping::Inverse(float y) const { return std::pow(y, 1.0f / p_); }

InvPolynomialPotardMapping::InvPolynomialPotardMapping(std::string name, float exponent)
    : IPotardMapping(std::move(name)), p_(exponent)
{
}

// The power curve turned about the point (0.5, 0.5): with exponent 2, x = 0.5 gives 0.75 instead
// of 0.25.
float InvPolynomialPotardMapping::Forward(float x) const { return 1.0f - std::pow(1.0f - x, p_); }

float InvPolynomialPotardMapping::Inverse(float y) const
{
    return 1.0f - std::pow(1.0f - y, 1.0f / p_);
}

// ---------------------------------------------------------------- exponentials

ExponentialPotardMapping::ExponentialPotardMapping(std::string name, float steepness)
    : IPotardMapping(std::move(name)), k_(steepness),
      c_(steepness == 0.0f ? 0.0f : 1.0f / (std::exp(steepness) - 1.0f))
{
}

// Subtracting 1 and scaling by c_ pins the ends at 0 and 1; with k_ = 2, t = 0.5 gives about
// 0.269. At k_ = 0 the formula would be 0 everywhere, so the straight line is returned instead.
float ExponentialPotardMapping::Shape(float t) const
{
    if (k_ == 0.0f)
        return t;
    return (std::exp(k_ * t) - 1.0f) * c_;
}

float ExponentialPotardMapping::Unshape(float t) const
{
    // c_ is 0 in this case, so the formula below would divide by zero.
    if (k_ == 0.0f)
        return t;
    return std::log(t / c_ + 1.0f) / k_;
}

float ExponentialPotardMapping::Forward(float x) const { return Shape(x); }

float ExponentialPotardMapping::Inverse(float y) const { return Unshape(y); }

// Two mirrored copies of Shape meet at (0.5, 0.5). With k_ = 2, x = 0.75 gives about 0.634 and x =
// 0.25 about 0.366.
float BipolarExpPotardMapping::Forward(float x) const
{
    if (x > 0.5f)
        return 0.5f * (1.0f + Shape(2.0f * x - 1.0f));
    return 0.5f * (1.0f - Shape(1.0f - 2.0f * x));
}

float BipolarExpPotardMapping::Inverse(float y) const
{
    if (y > 0.5f)
        return 0.5f * (1.0f + Unshape(2.0f * y - 1.0f));
    return 0.5f * (1.0f - Unshape(1.0f - 2.0f * y));
}

// ---------------------------------------------------------------- centred powers

BipolarPolynomialPotardMapping::BipolarPolynomialPotardMapping(std::string name, float exponent)
    : IPotardMapping(std::move(name)), p_(exponent)
{
}

// The sign-symmetric form serves every exponent, integer or not.
float BipolarPolynomialPotardMapping::Forward(float x) const
{
    const float t = 2.0f * x - 1.0f;
    // The power is taken of the magnitude, since a negative base with a fractional exponent gives
    // NaN. With exponent 2, x = 0.25 gives t = -0.5 and the result 0.375.
    return 0.5f + 0.5f * SignOf(t) * std::pow(std::fabs(t), p_);
}

float BipolarPolynomialPotardMapping::Inverse(float y) const
{
    const float t = 2.0f * y - 1.0f;
    return 0.5f + 0.5f * SignOf(t) * std::pow(std::fabs(t), 1.0f / p_);
}

BipolarVariableCenterInvPowPotardMapping::BipolarVariableCenterInvPowPotardMapping(
    std::string name, float exponent, float center)
    : IPotardMapping(std::move(name)), p_(exponent), m_(center)
{
}

float BipolarVariableCenterInvPowPotardMapping::Forward(float x) const
{
    // The test for m_ >= 1 keeps the second formula from dividing by 1 - m_ = 0.
    if (x <= m_ || m_ >= 1.0f)
        return m_ * std::pow(x / m_, p_);
    return m_ + (1.0f - m_) * (1.0f - std::pow(1.0f - (x - m_) / (1.0f - m_), p_));
}

float BipolarVariableCenterInvPowPotardMapping::Inverse(float y) const
{
    // exp(log(t) / p_) is the p_-th root of t. At y = 0 the logarithm is minus infinity and exp
    // brings it back to 0.
    if (y <= m_ || m_ >= 1.0f)
        return m_ * std::exp(std::log(y / m_) / p_);
    return m_ + (1.0f - m_) * (1.0f - std::exp(std::log(1.0f - (y - m_) / (1.0f - m_)) / p_));
}

// ---------------------------------------------------------------- fixed curves

float PotAMapping::Forward(float x) const
{
    // There is no constant term, so 0 maps to 0; the coefficients add up to about 1, so 1 maps to
    // about 1.
    return ((((1.92725f * x - 2.4292266f) * x + 1.5810138f) * x - 0.1339677f) * x + 0.054930616f) * x;
}

float EnveloppeTimeMapping::Forward(float x) const
{
    static const float table[21] = {11, 22, 53, 98, 153, 231, 334, 488, 713, 1038, 1524,
        1992, 3129, 3700, 6017, 7900, 11931, 15200, 21340, 27435, 40000};
    if (x >= 1.0f)
        return 40000.0f;
    // NaN ends up here as well; it must not reach TableLookup, where it would be converted to an
    // int.
    if (!(x >= 0.0f))
        return 11.0f;
    return TableLookup(table, 21, x);
}

float MixerTimeMapping::Forward(float x) const
{
    static const float table[10] = {0, 57, 170, 348, 779, 1557, 3720, 11584, 22395, 40525};
    if (x >= 1.0f)
        return 40525.0f;
    if (!(x >= 0.0f))
        return 0.0f;
    // Ten points make nine segments: x = 0.5 scales to 4.5, halfway between 779 and 1557, giving
    // 1168.
    return TableLookup(table, 10, x);
}

namespace {
// Forward and Inverse share this table. It must stay strictly rising, because Inverse divides by
// the difference of neighbouring entries.
constexpr float kDelaySamples[9] = {400, 800, 1600, 3200, 6400, 12800, 25600, 34000, 44100};
constexpr float kDelayRate = 44100.0f;
} // namespace

float DelayTimeMapping::Forward(float x) const
{
    if (x >= 1.0f)
        return kDelaySamples[8] / kDelayRate;
    if (!(x >= 0.0f))
        return kDelaySamples[0] / kDelayRate;
    return TableLookup(kDelaySamples, 9, x) / kDelayRate;
}

float DelayTimeMapping::Inverse(float y) const
{
    const float samples = y * kDelayRate;
    if (!(samples > kDelaySamples[0]))
        return 0.0f;
    // Finds the segment holding the value and interpolates backwards: 4800 lies halfway between
    // entries 3 and 4, so the result is 3.5 / 8 = 0.4375.
    for (int i = 0; i < 8; ++i)
        if (samples <= kDelaySamples[i + 1])
            return (static_cast<float>(i) + (samples - kDelaySamples[i]) / (kDelaySamples[i + 1] - kDelaySamples[i])) / 8.0f;
    return 1.0f;
}

// ---------------------------------------------------------------- factory

std::string GetPotardBaseName(const std::string& name)
{
    const auto open = name.rfind('(');
    return open == std::string::npos ? name : name.substr(0, open);
}

// Without parentheses the defaults are order 1 and centre 0.5; with a single argument the centre
// stays 0.5. "X(2,0.3)" gives 2 and 0.3.
bool ParsePotardArguments(const std::string& name, float& order, float& center)
{
    const auto open = name.rfind('(');
    if (open == std::string::npos) {
        order = 1.0f;
        center = 0.5f;
        return true;
    }
    // The last character is taken to be the closing parenthesis.
    const std::string args = name.substr(open + 1, name.size() - open - 2);
    const auto comma = args.rfind(',');
    float parsedOrder = 0.0f;
    float parsedCenter = 0.5f;
    if (comma == std::string::npos) {
        if (!ParseLeadingNumber(args, parsedOrder))
            return false;
    } else if (!ParseLeadingNumber(std::string_view(args).substr(0, comma), parsedOrder) || !ParseLeadingNumber(std::string_view(args).substr(comma + 1), parsedCenter)) {
        return false;
    }
    // The outputs are written only once parsing has succeeded, so a failed call leaves them
    // untouched.
    order = parsedOrder;
    center = parsedCenter;
    return true;
}

// The lock is held while the curve is created, so two threads asking for one name share a single
// curve. If CreateCurve throws, nothing is cached. The key is the exact text: "X(2)" and "X(2.0)"
// are separate entries.
const IPotardMapping* GetPotardMapping(const std::string& name)
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.curves.find(name);
    if (found != cache.curves.end())
        return found->second.get();
    auto curve = CreateCurve(name);
    // Taken before the move below empties `curve`.
    const IPotardMapping* result = curve.get();
    cache.curves.emplace(name, std::move(curve));
    return result;
}

// ---------------------------------------------------------------- Mapping

Mapping::Mapping() : curve(GetPotardMapping("linear")) {}

Mapping::Mapping(float minValue, float maxValue, const IPotardMapping* mappingCurve,
    int32_t displayPrecision, int32_t fineTuneDisplayPrecision)
    : min(minValue), max(maxValue), precision(displayPrecision),
      fineTunePrecision(fineTuneDisplayPrecision), curve(mappingCurve)
{
}

float Mapping::NormalizedToPlain(float normalized) const
{
    float x = normalized;
    if (!(x >= 0.0f))
        x = 0.0f; // below 0, or not a number
    else if (x > 1.0f)
        x = 1.0f;
    const float y = curve->Forward(x);
    if (curve->HasOwnRange())
        return y;
    // min may be larger than max: from 10 to 0, a curve value of 0.25 gives 7.5.
    return min + y * (max - min);
}

float Mapping::PlainToNormalized(float plain) const
{
    float t = plain;
    if (!curve->HasOwnRange()) {
        // Ordering the bounds lets the clamp work for a reversed range too. With min 10 and max 0,
        // plain 7.5 gives -2.5 / -10 = 0.25.
        const float lo = std::fmin(min, max);
        const float hi = std::fmax(min, max);
        float v = plain;
        if (!(v >= lo))
            v = lo; // below the range, or not a number
        else if (v > hi)
            v = hi;
        const float span = max - min;
        // An empty range would give 0 / 0, so it maps to the start of the curve.
        t = (span == 0.0f || std::isnan(span)) ? 0.0f : (v - min) / span;
    }
    float y = curve->Inverse(t);
    // Also turns a NaN from the inverse into 0.
    if (!(y >= 0.0f))
        y = 0.0f;
    else if (y > 1.0f)
        y = 1.0f;
    return y;
}

namespace {

// A negative precision lets the size of the value decide: 0.25 gets 3 decimals, 2.5 gets 2, 25
// gets 1 and 250 none.
int DecimalsFor(int32_t precision, double x)
{
    if (precision >= 0)
        return precision > 30 ? 30 : precision;
    const double a = std::fabs(x);
    if (a == 0.0)
        return 2;
    if (a < 1.0)
        return 3;
    if (a < 10.0)
        return 2;
    if (a < 100.0)
        return 1;
    return 0;
}

} // namespace

std::string Mapping::FormatValue(float plain, bool fine) const
{
    const double x = plain;
    const int p = DecimalsFor(fine ? fineTunePrecision : precision, x);
    const double scale = std::pow(10.0, p);
    double r = x;
    // Rounding before printing settles ties: 2.5 without decimals becomes 3, where printf commonly
    // gives 2. Infinite and NaN values skip this step.
    if (std::isfinite(x * scale))
        r = std::round(x * scale) / scale; // std::round goes half away from zero
    // Also removes a negative zero: -0.001 at two decimals rounds to -0.0 and would print as
    // "-0.00".
    if (std::fabs(r) < std::ldexp(1.0, -52))
        r = 0.0;
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%.*f", p, r);
    if (n >= 0 && n < static_cast<int>(sizeof text))
        return text;
    // n does not count the terminator, so one extra byte is reserved and then cut off.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", p, r);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Reads the value back from its display text, so the result is the number the user sees; `rounded`
// is set only on success.
bool Mapping::RoundThroughText(float plain, bool fine, float& rounded) const
{
    if (!std::isfinite(plain))
        return false;
    float parsed = 0.0f;
    if (!ParseLeadingNumber(FormatValue(plain, fine), parsed) || !std::isfinite(parsed))
        return false;
    rounded = parsed;
    return true;
}

float Mapping::RoundToDisplayPrecision(float plain) const
{
    float coarse = 0.0f, fine = 0.0f;
    if (!RoundThroughText(plain, false, coarse) || !RoundThroughText(plain, true, fine))
        return 0.0f;
    // The result is the fine rounding minus the coarse one: with precisions 3 and 1, 1.234 gives
    // about 1.234 - 1.2 = 0.034.
    return fine - coarse;
}

} // namespace MappingTools
} // namespace Norvak
