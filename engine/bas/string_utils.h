// Small text helpers. Texts are byte strings (UTF-8 where they carry names); number
// conversions use the classic "C" locale whatever the process locale is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// printf formatting. Results of any length are returned whole.
std::string strFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `x` with at most `digits` significant digits, as "%g" prints it ("2.1" for 2.1
// with 16 digits).
std::string formatDouble(double x, int digits);

// Reads one double after optional white space. `consumed` (when given) receives the
// characters used; a text without a number gives 0.0 and 0.
double parseDouble(std::string_view text, std::size_t* consumed = nullptr);

// The pieces between `separator`s, empty pieces included; an empty text gives none.
void split(std::string_view text, char separator, std::vector<std::string>& out);
std::vector<std::string> split(std::string_view text, char separator);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// Equal when the lengths match and the bytes match with A-Z folded onto a-z.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// h = 1125899906842597; h = h * 31 + byte for every byte, modulo 2^64.
std::uint64_t stringHash(std::string_view text);

// Levenshtein distance with unit costs, bytes compared exactly.
int editDistance(std::string_view a, std::string_view b);

// Length (1 to 6) of the UTF-8 sequence starting at `p`; 0 when the first byte
// cannot start one, when the sequence is truncated or a continuation byte is wrong.
int utf8SequenceLength(const unsigned char* p, std::size_t available);

// A copy in which every byte that does not start a valid sequence becomes a space.
std::string sanitizeUtf8(std::string_view text);

std::string concat(std::string_view a, std::string_view b);

} // namespace kelm
