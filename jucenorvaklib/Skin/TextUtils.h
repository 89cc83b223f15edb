// Two small text helpers that widgets and the image manager share.
#pragma once

#include <string>

namespace Norvak::JuceNorvakLib {

// True when the text starts with a digit, '-' or '+' and the whole text reads as
// one base-10 integer.
bool IsInteger(const std::string& text);

// The path's extension from its last '.' on, dot included (".svg"); empty when the
// path has no dot or the last dot belongs to a folder (a '\' or '/' follows it).
std::string GetFileExtension(const std::string& path);

} // namespace Norvak::JuceNorvakLib
