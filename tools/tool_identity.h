// The identity the command-line tools give the engine before they use it: the
// engine's messages name the product ("Not a Sonavel preset!") and would
// otherwise read with an empty name.
#pragma once

#include "bas/error.h"

namespace kelm {

inline void setToolIdentity() { setHostIdentity("Norvak", "Sonavel", ""); }

} // namespace kelm
