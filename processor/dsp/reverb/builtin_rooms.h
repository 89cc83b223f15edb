// The reverb's fourteen built-in rooms: stereo impulse responses at 44100 Hz,
// made by the build (tools/norvak-rooms, table in docs/rooms.md) and linked into
// the library as read-only data. Rooms 1 and 11 hold the same samples in two
// copies. Peaks lie between 0.02 and 0.18; the samples are used as they are.
#pragma once

namespace Norvak::dsp {

constexpr int kBuiltinRoomCount = 14;
constexpr double kBuiltinRoomRate = 44100.0;

// The room's length in samples; 0 for an index outside 0..13.
int impulseLength(int room);
// The room's left channel (null outside 0..13); the right one through `right`.
const float* impulseSamples(int room, const float** right);

} // namespace Norvak::dsp
