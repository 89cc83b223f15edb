#include "TextUtils.h"

#include <cctype>
#include <charconv>

namespace Norvak::JuceNorvakLib {

bool IsInteger(const std::string& text)
{
    if (text.empty())
        return false;
    const char first = text.front();
    if (!std::isdigit(static_cast<unsigned char>(first)) && first != '-' && first != '+')
        return false;
    // from_chars takes '-' itself but not '+'.
    const char* begin = text.data() + (first == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    if (first == '+' && (begin == end || *begin == '-'))
        return false;
    long long value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // A number too long for 64 bits is still a whole number.
    return stop == end && (error == std::errc() || error == std::errc::result_out_of_range);
}

std::string GetFileExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    // Folders end with '\\' in the description files and with '/' on this system.
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos)
        return {};
    return path.substr(dot);
}

} // namespace Norvak::JuceNorvakLib
