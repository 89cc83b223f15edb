// Helpers of the archive tests: write through a lambda into bytes, read bytes
// back through a lambda.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bas/ustream.h"
#include "eng/archive.h"

namespace kelm::test {

using Bytes = std::vector<uint8_t>;

template <class Fn>
Bytes writeArchive(Fn body, std::string* error = nullptr)
{
    DynamicMemUStream stream;
    Archive ar(&stream, false);
    body(ar);
    if (error)
        *error = ar.errorText();
    return stream.data();
}

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void appendU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace kelm::test
