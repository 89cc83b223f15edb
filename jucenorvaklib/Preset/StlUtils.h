// Small helpers over standard containers used by the preset code.
#pragma once

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Norvak {
namespace stlutils {

// The texts of [begin, end) with `separator` between neighbours; empty for an empty
// range. A range whose end lies before its begin is refused before any element is
// read (std::invalid_argument).
template <class Iterator>
std::string join(const std::string& separator, Iterator begin, Iterator end)
{
    const auto count = std::distance(begin, end);
    if (count < 0)
        throw std::invalid_argument("stlutils::join : end must be reachable from begin");
    if (count == 0)
        return {};
    std::size_t total = separator.size() * static_cast<std::size_t>(count - 1);
    for (Iterator it = begin; it != end; ++it)
        total += std::string_view(*it).size();
    std::string text;
    text.reserve(total);
    for (Iterator it = begin; it != end; ++it) {
        if (it != begin)
            text += separator;
        text += *it;
    }
    return text;
}

template <class Range>
std::string join(const std::string& separator, const Range& range)
{
    return join(separator, std::begin(range), std::end(range));
}

} // namespace stlutils
} // namespace Norvak
