// Space trimming of the names typed in the browser. Only the space character is
// trimmed; tabs and other white space stay.
#pragma once

#include <string>

namespace Norvak::JuceNorvakLib {

inline std::string TrimTrailingSpaces(const std::string& text)
{
    const auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

inline std::string TrimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : TrimTrailingSpaces(text.substr(first));
}

} // namespace Norvak::JuceNorvakLib
