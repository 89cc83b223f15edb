// Easing curves of the animations: 31 named curves mapping a progress p in [0, 1]
// to an eased progress, in single precision. Code 0 ("Linear") and any code outside
// 1..30 answer p.
#pragma once

#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

constexpr int kEasingCount = 31;
// The names in code order, "Linear" to "BounceEaseInOut".
extern const std::string EASING_NAMES[kEasingCount];

// The code of a name (exact match); 0 for any other text.
int EasingTypeFromName(const std::string& name);
float ApplyEasing(float p, int code);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
