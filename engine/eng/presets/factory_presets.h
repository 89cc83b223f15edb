// The presets the engine builds itself: named settings for one part of a sound
// (equaliser curves, keyboard velocity responses, one effect slot, three-band
// parametric equalisers and tunings). The preset store puts them first in its
// list when it initialises; they are never read from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "eng/presets/presets.h"

namespace kelm {

// How many sub-presets the engine builds: 16 equaliser curves, 5 velocity
// responses, 33 effect settings, 8 parametric equalisers and 23 tunings.
constexpr size_t kFactorySubPresetCount = 85;

// Builds every sub-preset in its fixed order. Each preset's bank index is its
// position in the list it will join: `firstIndex` for the first, then one more
// for each following preset (the store passes the size of its list).
std::vector<std::unique_ptr<Preset>> buildFactorySubPresets(uint32_t firstIndex = 0);

} // namespace kelm
