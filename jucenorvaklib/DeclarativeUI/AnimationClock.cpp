/*
 * Reads time from a replaceable function held in one function-local static, which is created on
 * first use, and falls back to steady_clock while that function is empty.
 */
#include "AnimationClock.h"

#include <chrono>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {

std::function<int64_t()>& Clock()
{
    static std::function<int64_t()> clock;
    return clock;
}

} // namespace

int64_t AnimationClockNow()
{
    if (const auto& clock = Clock())
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetAnimationClock(std::function<int64_t()> clock) { Clock() = std::move(clock); }

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
