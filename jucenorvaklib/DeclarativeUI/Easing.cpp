/*
 * Turns a curve name into a code and bends a progress value by the curve of that code. The code is
 * both the index of a name in the table and the case number in ApplyEasing, so a curve added,
 * removed or moved in one must change in the other. Neither function keeps state between calls.
 * The progress is not clamped, so the caller must keep it in [0, 1]: above 1, case 16 would take
 * the root of a negative number and give NaN.
 */
#include "Easing.h"

#include <cmath>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

// Easing.h declares this array extern, and that gives the const definition external linkage. Too
// many names for kEasingCount fail to compile, but too few leave empty strings at the end.
const std::string EASING_NAMES[kEasingCount] = {"Linear", "InQuad", "OutQuad", "InOutQuad", "InCubic", "OutCubic",
    "InOutCubic", "InQuart", "OutQuart", "InOutQuart", "InQuint", "OutQuint", "InOutQuint", "SineEaseIn",
    "SineEaseOut", "SineEaseInOut", "CircularEaseIn", "CircularEaseOut", "CircularEaseInOut", "ExponentialEaseIn",
    "ExponentialEaseOut", "ExponentialEaseInOut", "ElasticEaseIn", "ElasticEaseOut", "ElasticEaseInOut", "BackEaseIn",
    "BackEaseOut", "BackEaseInOut", "BounceEaseIn", "BounceEaseOut", "BounceEaseInOut"};

// Scans the table in order. Since 0 is also the code of "Linear", a caller cannot tell a misspelt
// name from a linear curve.
int EasingTypeFromName(const std::string& name)
{
    for (int i = 0; i < kEasingCount; ++i)
        if (EASING_NAMES[i] == name)
            return i;
    return 0;
}

namespace {

constexpr float kPi = 3.14159265358979f;

// Four parabolas that meet at height 1: at p = 4/11 the first gives 121 * (16/121) / 16 = 1, and
// the next one starts from there. The second dips to 0.7 at p = 6/11. Limits and coefficients
// belong together, so changing one alone makes the curve jump.
float Bounce(float p)
{
    if (p < 4.0f / 11.0f)
        return 121.0f * p * p / 16.0f;
    if (p < 8.0f / 11.0f)
        return 363.0f / 40.0f * p * p - 99.0f / 10.0f * p + 17.0f / 5.0f;
    if (p < 9.0f / 10.0f)
        return 4356.0f / 361.0f * p * p - 35442.0f / 1805.0f * p + 16061.0f / 1805.0f;
    return 54.0f / 5.0f * p * p - 513.0f / 25.0f * p + 268.0f / 25.0f;
}

} // namespace

float ApplyEasing(float p, int code)
{
    const float f = 1.0f - p;
    switch (code) {
    case 1:
        return p * p;
    case 2:
        return -(p * (p - 2.0f));
    case 3:
        // Both halves meet at p = 0.5: 2 * 0.25 = 0.5 and -0.5 + 2 - 1 = 0.5.
        return p < 0.5f ? 2.0f * p * p : -2.0f * p * p + 4.0f * p - 1.0f;
    case 4:
        return p * p * p;
    case 5: {
        const float q = p - 1.0f;
        return q * q * q + 1.0f;
    }
    case 6: {
        if (p < 0.5f)
            return 4.0f * p * p * p;
        const float q = 2.0f * p - 2.0f;
        return 0.5f * q * q * q + 1.0f;
    }
    case 7:
        return p * p * p * p;
    case 8: {
        const float q = p - 1.0f;
        // The factor (1 - p) is -q, so this is 1 - q^4; p = 0.5 gives 0.9375.
        return q * q * q * (1.0f - p) + 1.0f;
    }
    case 9: {
        if (p < 0.5f)
            return 8.0f * p * p * p * p;
        const float q = p - 1.0f;
        return 1.0f - 8.0f * q * q * q * q;
    }
    case 10:
        return p * p * p * p * p;
    case 11: {
        const float q = p - 1.0f;
        return q * q * q * q * q + 1.0f;
    }
    case 12: {
        if (p < 0.5f)
            return 16.0f * p * p * p * p * p;
        const float q = 2.0f * p - 2.0f;
        return 0.5f * q * q * q * q * q + 1.0f;
    }
    case 13:
        return std::sin((p - 1.0f) * kPi / 2.0f) + 1.0f;
    case 14:
        return std::sin(p * kPi / 2.0f);
    case 15:
        return 0.5f * (1.0f - std::cos(p * kPi));
    case 16:
        return 1.0f - std::sqrt(1.0f - p * p);
    case 17:
        return std::sqrt((2.0f - p) * p);
    case 18:
        return p < 0.5f ? 0.5f * (1.0f - std::sqrt(1.0f - 4.0f * p * p))
                        : 0.5f * (std::sqrt(-(2.0f * p - 3.0f) * (2.0f * p - 1.0f)) + 1.0f);
    case 19:
        // The power never reaches 0: at p = 0 it would give 2^-10, about 0.001, so the start is
        // answered exactly.
        return p == 0.0f ? p : std::pow(2.0f, 10.0f * (p - 1.0f));
    case 20:
        return p == 1.0f ? p : 1.0f - std::pow(2.0f, -10.0f * p);
    case 21:
        if (p == 0.0f || p == 1.0f)
            return p;
        return p < 0.5f ? 0.5f * std::pow(2.0f, 20.0f * p - 10.0f) : 1.0f - 0.5f * std::pow(2.0f, -20.0f * p + 10.0f);
    case 22:
        // The sine swings under a growing power of two, so values drop below 0 on the way: p = 0.9
        // gives about -0.23.
        return std::sin(13.0f * kPi / 2.0f * p) * std::pow(2.0f, 10.0f * (p - 1.0f));
    case 23:
        return std::sin(-13.0f * kPi / 2.0f * (p + 1.0f)) * std::pow(2.0f, -10.0f * p) + 1.0f;
    case 24: {
        const float q = 2.0f * p;
        if (p < 0.5f)
            return 0.5f * std::sin(13.0f * kPi / 2.0f * q) * std::pow(2.0f, 10.0f * (q - 1.0f));
        // q - 1 runs from 0 to 1 here, and the result is case 23 halved and raised by 0.5.
        return 0.5f * (std::sin(-13.0f * kPi / 2.0f * ((q - 1.0f) + 1.0f)) * std::pow(2.0f, -10.0f * (q - 1.0f)) + 2.0f);
    }
    case 25:
        // Dips below 0 first: p = 0.25 gives about -0.014.
        return p * p * p - p * std::sin(p * kPi) / 6.0f;
    case 26:
        return 1.0f - (f * f * f - f * std::sin(f * kPi) / 6.0f);
    case 27: {
        if (p < 0.5f) {
            const float q = 2.0f * p;
            return 0.5f * (q * q * q - q * std::sin(q * kPi));
        }
        const float g = 1.0f - (2.0f * p - 1.0f);
        return 0.5f * (1.0f - (g * g * g - g * std::sin(g * kPi))) + 0.5f;
    }
    case 28:
        return 1.0f - Bounce(1.0f - p);
    case 29:
        return Bounce(p);
    case 30:
        // Case 28 squeezed into the first half, case 29 into the second. For p = 0.25, Bounce(0.5)
        // is 0.71875 and the result about 0.14.
        return p < 0.5f ? 0.5f * (1.0f - Bounce(1.0f - 2.0f * p)) : 0.5f * Bounce(2.0f * p - 1.0f) + 0.5f;
    default:
        return p;
    }
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
