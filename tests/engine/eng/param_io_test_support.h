// Byte builders and small values shared by the record tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "eng/interpolated_data.h"

namespace kelm::test {

struct ReadResult {
    std::string error;
    int32_t consumed = 0;
    bool versionError = false;
};

// Reads `bytes` through `body`: the error, the bytes consumed and whether the
// version error was recorded.
template <class Fn>
ReadResult readArchive(const Bytes& bytes, Fn body)
{
    MemUStream stream(bytes.data(), bytes.size());
    Archive ar(&stream, true);
    body(ar);
    return {ar.errorText(), stream.tell(), ar.hasEntry("VERSION_ERROR")};
}

inline void appendF32(Bytes& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    appendU32(b, u);
}

inline void appendFloats(Bytes& b, const std::vector<float>& values)
{
    appendU32(b, uint32_t(values.size()));
    for (float f : values)
        appendF32(b, f);
}

inline void appendString(Bytes& b, const std::string& s)
{
    appendU32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

inline InterpolatedData constantCurve(float c)
{
    InterpolatedData d;
    d.setConstant(c);
    return d;
}

inline std::string corruptText(int check, const char* source = "eng\\param_io")
{
    return std::string("Corrupt Archive err#") + source + ":" + std::to_string(check);
}

} // namespace kelm::test
