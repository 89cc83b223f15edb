// The Linux run loop the wrapper offers a hosted editor through its frame: the AAX
// host has no run loop of its own to lend, so the GUI object's periodic wake-up
// pumps this one (vst3/PumpedRunLoop.h).
#pragma once

#include "vst3/PumpedRunLoop.h"

namespace Fennick {

using CRunLoop = Norvak::WrapperLib::PumpedRunLoop;

} // namespace Fennick
