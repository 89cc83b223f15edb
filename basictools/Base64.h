// Standard Base64 (RFC 4648 alphabet, '=' padding) for small binary values kept in
// XML attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Norvak {
namespace Base64 {

std::string Encode(const uint8_t* data, std::size_t size);

inline std::string Encode(const std::vector<uint8_t>& data) { return Encode(data.data(), data.size()); }

// Decodes `text` into `out` (replacing its content). Padding may be left out. On a
// character outside the alphabet, text after the padding or a lone final character,
// the result is false and `out` keeps the bytes completed before the fault.
bool Decode(std::string_view text, std::vector<uint8_t>& out);

} // namespace Base64
} // namespace Norvak
