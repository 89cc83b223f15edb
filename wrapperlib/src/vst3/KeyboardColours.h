// The key colours and key presses the controller shows on a host's keyboard, and
// the keyboard split that holding two hardware tab buttons while pressing a key
// sets. The functions compute what to send; IKeyboardNotifier delivers it (to the
// host's keyboard extension, or to a recorder in tests). Keys are 0..127; every
// value computed here stays in that range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Norvak {
namespace WrapperLib {

class IKeyboardNotifier {
public:
    virtual ~IKeyboardNotifier() = default;
    virtual void SetKeyPressed(uint8_t key, bool pressed) = 0;
    virtual void SetKeyColour(uint8_t key, uint8_t colour) = 0;
    // Whether the host is an NKS host (asked of the host each time): the editor then
    // keeps within the screen's usable height and leaves out the layouts that its
    // description marks "ignore-if-hosted".
    virtual bool IsHostSupportingNKS() const { return false; }
};

namespace KeyColour {
constexpr uint8_t kLower = 1;
constexpr uint8_t kUpper = 6;
constexpr uint8_t kLowest = 10;
constexpr uint8_t kPlayable = 16;
constexpr uint8_t kOutside = 17;
} // namespace KeyColour

// Keys a..b (inclusive, rising; clipped to 0..127) get `colour`.
void ColourKeys(IKeyboardNotifier& notifier, int32_t a, int32_t b, uint8_t colour);
// Split on: keys up to the split key get the lower colour, the split key and above
// the upper one; off: every key the playable colour. The split key is
// int(point x 128), held to 0..127.
void ColourSplit(IKeyboardNotifier& notifier, bool splitOn, float splitPoint);
void ColourBass(IKeyboardNotifier& notifier, bool bassOn, bool greyKeys);
// The keyboard of a MIDI mode (round(value x 4)); `lower` and `upper` are the split
// parameters' values (used by mode 1).
void ColourMidiMode(IKeyboardNotifier& notifier, int32_t mode, float lower, float upper);

// The two zones {low 1, high 1, low 2, high 2} of a split at `key`: zone 1 ends
// one key below it (at 0 for key 0), zone 2 starts at it.
std::array<float, 4> SplitZonesAt(uint8_t key);

// round(x) with halves away from zero.
int32_t RoundHalfAway(double x);
// The item index of a value for a parameter with n items.
int32_t ItemIndexOf(float value, size_t n);

} // namespace WrapperLib
} // namespace Norvak
