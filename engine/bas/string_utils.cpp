/*
 * Text helpers for formatting, number conversion, splitting, comparing, hashing and UTF-8 checks.
 * Number conversion fixes the classic locale, so the decimal point is a dot whatever the global
 * locale is. The other functions work on bytes, not characters, and case folding covers ASCII
 * letters only.
 */
#include "bas/string_utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <locale>
#include <sstream>

namespace kelm {

std::string strFormat(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int nb = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (nb < 0)
        return {};
    // The returned length leaves out the terminator: 1023 characters still fit, 1024 do not.
    if (static_cast<std::size_t>(nb) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(nb));
    // Longer than the buffer: format again into a text of the right size.
    std::string result(static_cast<std::size_t>(nb), '\0');
    // The first pass used up the arguments, so they are started afresh for the second.
    va_start(args, format);
    // The extra byte is for the terminator, which lands on the string's own closing null.
    std::vsnprintf(result.data(), result.size() + 1, format, args);
    va_end(args);
    return result;
}

std::string formatDouble(double x, int digits)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Counts significant digits, not decimals, and trailing zeros are dropped: 2.1 with 16 digits
    // gives "2.1".
    out.precision(digits);
    out << x;
    return out.str();
}

double parseDouble(std::string_view text, std::size_t* consumed)
{
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    if (in.fail()) {
        if (consumed)
            *consumed = 0;
        return 0.0;
    }
    if (consumed) {
        // A number that runs to the end of the text leaves the stream at eof, where tellg would
        // fail; -1 then stands for the whole length. For " 2.1,3" reading stops at the comma and
        // gives 4, the leading space included.
        const std::streampos pos = in.eof() ? std::streampos(-1) : in.tellg();
        *consumed = pos < 0 ? text.size() : static_cast<std::size_t>(pos);
    }
    return value;
}

// An empty text gives no pieces, but empty pieces inside a text are kept: "a,,b" gives "a", "" and
// "b", and "a," gives "a" and "". The text must not view a string held in the output vector, which
// is cleared first.
void split(std::string_view text, char separator, std::vector<std::string>& out)
{
    out.clear();
    if (text.empty())
        return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> out;
    split(text, separator, out);
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text.
    return suffix.size() <= text.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {
inline unsigned char foldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::uint64_t stringHash(std::string_view text)
{
    std::uint64_t h = 1125899906842597ULL;
    // Overflow wraps modulo 2^64. The cast gives bytes from 0x80 up the same value whether char is
    // signed or not.
    for (char c : text)
        h = h * 31u + static_cast<unsigned char>(c);
    return h;
}

// Least number of single-byte insertions, deletions and substitutions that turn one text into the
// other. For "ab" and "b" the rows are 0 1, then 1 1, then 2 1, so the result is 1.
int editDistance(std::string_view a, std::string_view b)
{
    // Two rows of the (|a| + 1) x (|b| + 1) table are enough.
    std::vector<int> previous(b.size() + 1), current(b.size() + 1);
    // Row 0: reaching the first j bytes of b from an empty text takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            const int deletion = previous[j] + 1;
            const int insertion = current[j - 1] + 1;
            current[j] = std::min(substitution, std::min(deletion, insertion));
        }
        // The finished row is now in previous, which is why the result is read there, also when a
        // is empty and the loop never ran.
        previous.swap(current);
    }
    return previous[b.size()];
}

// Gives the length of the sequence at p, or 0 when the lead byte is a continuation byte, 0xFE or
// 0xFF, when the sequence is cut short, or when a later byte is outside 0x80 to 0xBF. The bytes E2
// 82 AC give 3, but 0 if only two are available.
int utf8SequenceLength(const unsigned char* p, std::size_t available)
{
    if (!p || available == 0)
        return 0;
    const unsigned char c = p[0];
    int length;
    if (c < 0x80)
        length = 1;
    else if (c >= 0xC0 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3;
    else if (c >= 0xF0 && c <= 0xF7)
        length = 4;
    else if (c >= 0xF8 && c <= 0xFB)
        length = 5;
    else if (c >= 0xFC && c <= 0xFD)
        length = 6;
    else
        return 0;
    // Must precede the loop below, which reads up to p[length - 1].
    if (static_cast<std::size_t>(length) > available)
        return 0;
    for (int i = 1; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

std::string sanitizeUtf8(std::string_view text)
{
    std::string copy(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(copy.data());
    std::size_t i = 0;
    while (i < copy.size()) {
        const int length = utf8SequenceLength(bytes + i, copy.size() - i);
        if (length == 0) {
            // One space replaces one byte, so the size and the bytes pointer stay valid, and the
            // next byte is tried as a new lead. E2 82 followed by "A" becomes two spaces and "A".
            copy[i] = ' ';
            ++i;
        } else {
            i += static_cast<std::size_t>(length);
        }
    }
    return copy;
}

std::string concat(std::string_view a, std::string_view b)
{
    std::string result;
    result.reserve(a.size() + b.size());
    result.append(a);
    result.append(b);
    return result;
}

} // namespace kelm
