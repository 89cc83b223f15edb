// Conversion between UTF-8 (the engine's texts) and UTF-16. Both directions are
// lenient: they stop at the first sequence they cannot convert and return what was
// converted up to there; the result also ends at the first zero code unit.
#pragma once

#include <string>

namespace kelm {

// Inputs of this many units or more are an internal error; the result is empty.
constexpr size_t kMaxUtfConversionLength = 1000000;

std::string wideToUtf8(const std::u16string& text);
std::u16string utf8ToWide(const std::string& text);

} // namespace kelm
