/*
 * Colours a host's keyboard through IKeyboardNotifier by sending one colour per key, range by
 * range. Ranges may overlap, and the colour sent last for a key is the one that counts, so the
 * order of the calls matters. A range whose end lies below its start sends nothing, which the
 * split code relies on.
 */
#include "vst3/KeyboardColours.h"

#include <algorithm>
#include <cmath>

namespace Norvak {
namespace WrapperLib {

void ColourKeys(IKeyboardNotifier& notifier, int32_t a, int32_t b, uint8_t colour)
{
    for (int32_t k = std::max(a, 0); k <= std::min(b, 127); ++k) notifier.SetKeyColour(static_cast<uint8_t>(k), colour);
}

void ColourSplit(IKeyboardNotifier& notifier, bool splitOn, float splitPoint)
{
    if (!splitOn) {
        ColourKeys(notifier, 0, 127, KeyColour::kPlayable);
        return;
    }
    const double scaled = std::isfinite(splitPoint) ? static_cast<double>(splitPoint) * 128.0 : 0.0;
    // Clamped before the cast, so a point of 1.0 gives 127 rather than 128.
    const int32_t s = static_cast<int32_t>(std::clamp(scaled, 0.0, 127.0));
    ColourKeys(notifier, 0, s, KeyColour::kLower);
    // Key s was just sent the lower colour and gets the upper one here: 0.5 gives s = 64.
    ColourKeys(notifier, s, 127, KeyColour::kUpper);
}

void ColourBass(IKeyboardNotifier& notifier, bool bassOn, bool greyKeys)
{
    ColourKeys(notifier, 0, 20, KeyColour::kOutside);
    if (bassOn) {
        const int32_t e = greyKeys ? 60 : 48;
        ColourKeys(notifier, 21, e - 1, KeyColour::kLower);
        ColourKeys(notifier, e, 108, KeyColour::kUpper);
    } else {
        ColourKeys(notifier, 21, 108, KeyColour::kPlayable);
    }
    ColourKeys(notifier, 109, 127, KeyColour::kOutside);
}

void ColourMidiMode(IKeyboardNotifier& notifier, int32_t mode, float lower, float upper)
{
    ColourKeys(notifier, 0, 127, KeyColour::kOutside);
    switch (mode) {
    case 0:
    case 4:
        ColourKeys(notifier, 36, 84, KeyColour::kUpper);
        break;
    case 1: {
        // For example, lower 0.35 gives 44 and upper 0.5 gives 64: lowest 36 to 43, lower 44 to
        // 63, upper 64 to 84.
        const int32_t lo = static_cast<uint8_t>(RoundHalfAway(lower * 129.0) - 1);
        const int32_t up = static_cast<uint8_t>(RoundHalfAway(upper * 129.0) - 1);
        ColourKeys(notifier, 36, std::min(std::max(lo, 36), 49) - 1, KeyColour::kLowest);
        // 85 is one past the last coloured key; at that bound the upper range is empty.
        const int32_t upperBound = std::min(std::max(up, 36), 85);
        ColourKeys(notifier, std::max(lo, 36), upperBound - 1, KeyColour::kLower);
        ColourKeys(notifier, upperBound, 84, KeyColour::kUpper);
        break;
    }
    case 2:
        ColourKeys(notifier, 36, 48, KeyColour::kLowest);
        break;
    case 3:
        ColourKeys(notifier, 36, 84, KeyColour::kLower);
        break;
    default:
        ColourKeys(notifier, 0, 127, KeyColour::kPlayable);
        break;
    }
}

std::array<float, 4> SplitZonesAt(uint8_t key)
{
    const int32_t k = std::min<int32_t>(key, 127);
    return {0.0f, static_cast<float>(std::max(k - 1, 0)) / 127.0f, static_cast<float>(k) / 127.0f, 1.0f};
}

int32_t RoundHalfAway(double x)
{
    return static_cast<int32_t>(std::round(x));
}

int32_t ItemIndexOf(float value, size_t n)
{
    if (n == 0 || !std::isfinite(value)) return 0;
    const double scaled = static_cast<double>(value) * static_cast<double>(n);
    // Clamped first so that a huge value cannot overflow the cast. With 4 items, 0.5 gives 2, and
    // 1.0 gives 4, then held to 3.
    const int32_t index = static_cast<int32_t>(std::clamp(scaled, -1.0, static_cast<double>(n)));
    return std::max(std::min(index, static_cast<int32_t>(n) - 1), 0);
}

} // namespace WrapperLib
} // namespace Norvak
