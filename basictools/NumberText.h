// Locale-independent reading of numbers from texts. The host may switch the
// process locale (a comma as decimal point), so every number that the stored files
// and the description texts hold is read here, always with '.' as decimal point.
#pragma once

#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

namespace Norvak {

// Reads the number that begins `text`, as the C library's string-to-number
// conversion does: leading white space is skipped, an optional sign is read and
// anything after the number is ignored. False when no number begins the text or
// the number does not fit the type (value is then left unchanged).
template <class T>
bool ParseLeadingNumber(std::string_view text, T& value)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    // from_chars takes '-' but not '+'; a '+' must be followed by the number itself.
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        if (pos < text.size() && text[pos] == '-')
            return false;
    }
    T parsed{};
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), parsed);
    if (ec != std::errc())
        return false;
    (void)end;
    value = parsed;
    return true;
}

} // namespace Norvak
