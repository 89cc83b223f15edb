#include "NorvakProcessor/MidiTakeover.h"

#include <algorithm>
#include <cmath>

namespace Norvak::WrapperLib {

namespace {

constexpr float kCatchDistance = 1.0f / 128.0f;
constexpr float kMinScaleStep = 1.0f / 64.0f;

// The controller's step (0 to 127) gives the change; a value past either end (a
// learned range or a host may give any) is that end's step.
float LegacyRelative(float c) noexcept
{
    const float step = c * 128.0f;
    const int32_t k = step >= 127.0f ? 127 : (step > 0.0f ? static_cast<int32_t>(step) : 0);
    if (k < 64)
        return static_cast<float>(k + 64) * (1.0f / 127.0f);
    if (k == 64)
        return 64.0f / 127.0f;
    return static_cast<float>(128 - k) * (1.0f / 127.0f);
}

// Scale: a step of the parameter towards the controller's direction of travel.
bool ScaleStep(MidiTakeoverState& s, float c, float& p) noexcept
{
    if (s.lastControllerValue < 0.0f)
        return false;
    const float pIn = p;
    const float d = c - s.lastControllerValue;
    const float paramRoom = d > 0.0f ? 1.0f - p : p;
    const float controllerRoom = d > 0.0f ? 1.0f - c : c;
    float step = 0.0f;
    if (controllerRoom <= 0.0f) // the controller is at the end it moves to: go there
        step = d >= 0.0f ? 1.0f : -1.0f;
    else if (paramRoom > controllerRoom)
        step = (d >= 0.0f ? 1.0f : -1.0f) * std::max(std::fabs(d) * paramRoom / controllerRoom, kMinScaleStep);
    else
        step = paramRoom / controllerRoom * d * 0.8f;
    float q = p + step;
    q = q > 1.0f ? 1.0f : (q > 0.0f ? q : 0.0f);
    p = q;
    if ((c - q) * (c - pIn) <= 0.0f) {
        s.caught = 1;
        p = c;
    }
    return true;
}

} // namespace

bool ApplyTakeover(MidiTakeoverState& s, int32_t mode, float c, float& p, int32_t globalMode) noexcept
{
    if (mode == static_cast<int32_t>(MidiTakeoverMode::kGlobal))
        mode = globalMode == static_cast<int32_t>(MidiTakeoverMode::kGlobal) ? 0 : globalMode;
    if (mode == static_cast<int32_t>(MidiTakeoverMode::kNone)) {
        p = c;
        return true;
    }
    if (mode == static_cast<int32_t>(MidiTakeoverMode::kLegacyRelative)) {
        p = LegacyRelative(c);
        return true;
    }
    bool result = false;
    if (s.caught && s.lastParamValue != p)
        s.caught = 0; // moved by something else since
    if (s.caught) {
        p = c;
        result = true;
    } else if (std::fabs(c - p) <= kCatchDistance) {
        s.caught = 1;
        p = c;
        result = true;
    } else if (c != s.lastControllerValue) {
        if (mode == static_cast<int32_t>(MidiTakeoverMode::kHook)) {
            if (s.lastControllerValue >= 0.0f && (s.lastControllerValue - p) * (c - p) <= 0.0f) {
                s.caught = 1;
                p = c;
                result = true;
            }
        } else if (mode == static_cast<int32_t>(MidiTakeoverMode::kScale)) {
            result = ScaleStep(s, c, p);
        }
    }
    s.lastControllerValue = c;
    s.lastParamValue = p;
    return result;
}

} // namespace Norvak::WrapperLib
