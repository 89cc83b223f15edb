// The text form in which logs show a MIDI message: each byte as two lower-case hex
// digits followed by a blank ("90 3c 7f "); no bytes give an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Norvak::WrapperLib {

std::string MidiMessageToHexString(const uint8_t* bytes, size_t count);

} // namespace Norvak::WrapperLib
