// The monotonic clock of timed animations, in nanoseconds. Tests put a clock of their
// own in its place and drive the timer callbacks themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

int64_t AnimationClockNow();
// Replaces the clock; an empty function restores the system's.
void SetAnimationClock(std::function<int64_t()> clock);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
