// How a MIDI controller value takes over a parameter it is assigned to when the two
// disagree: follow at once (none), pick the parameter up only once the controller
// reaches or crosses it (hook), move the parameter a step towards the controller
// that grows as they converge (scale), or decode the 7-bit two's-complement-like
// steps of old relative encoders (legacy relative).
//
// Contract: ApplyTakeover takes the controller value c already mapped into the
// assignment's range and the parameter's current value p; it answers whether the
// caller should apply p, which it leaves as the value to apply. Hook and scale keep
// their memory in one MidiTakeoverState per controller slot, which only the calling
// thread touches. No allocation, lock or log: safe on the audio thread.
#pragma once

#include <cstdint>

namespace Norvak::WrapperLib {

enum class MidiTakeoverMode : int32_t {
    kNone = 0,
    kHook = 1,
    kScale = 2,
    kLegacyRelative = 3,
    kGlobal = 4,
};

struct MidiTakeoverState {
    float lastControllerValue = -1.0f;
    float lastParamValue = -1.0f;
    int32_t caught = 0;
    void Reset() noexcept { *this = MidiTakeoverState{}; }
};

// `globalMode` stands in for kGlobal (itself never global: global then acts as none).
bool ApplyTakeover(MidiTakeoverState& state, int32_t mode, float c, float& p, int32_t globalMode = 0) noexcept;

} // namespace Norvak::WrapperLib
