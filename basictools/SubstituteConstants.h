// Text substitution of the GUI description's string constants.
#pragma once

#include <map>
#include <string>

namespace Norvak {

// A text that equals a key answers that key's value. Otherwise every occurrence of
// each key is replaced by its value, the keys taken once each in ascending order and
// the search resumed after each inserted value; when anything was replaced and the
// result equals a key, that key's value is answered. Never fails; empty keys are
// ignored.
std::string SubstituteConstants(const std::string& text, const std::map<std::string, std::string>& constants);

} // namespace Norvak
