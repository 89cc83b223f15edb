// Byte builders and small values shared by the record tests.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/storage/archive_test_support.h"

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

// Builds the stored form of a record by hand, value by value. `record` takes a
// value with a serialize member or a free serialize, or a callable that writes
// through the archive.
struct ByteWriter {
    Bytes b;
    void u32(uint32_t v) { appendU32(b, v); }
    void f32(float f, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            appendF32(b, f);
    }
    void floats(const std::vector<float>& v = {}, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            appendFloats(b, v);
    }
    void ints(const std::vector<int32_t>& v)
    {
        u32(uint32_t(v.size()));
        for (int32_t x : v)
            u32(uint32_t(x));
    }
    void text(const std::string& s) { appendString(b, s); }
    template <class T>
    void record(T value)
    {
        const Bytes r = writeArchive([&](Archive& ar) {
            if constexpr (std::is_invocable_v<T&, Archive&>)
                value(ar);
            else if constexpr (requires { value.serialize(ar); })
                value.serialize(ar);
            else
                serialize(ar, value);
        });
        b.insert(b.end(), r.begin(), r.end());
    }
    void curve(InterpolatedData c) { record(std::move(c)); }
    void curve(float c) { curve(constantCurve(c)); }
    // `times` curves of the same constant.
    void curves(int times, float c = 0.5f)
    {
        for (int i = 0; i < times; ++i)
            curve(c);
    }
};

inline std::string corruptText(int check, const char* source = "eng\\param_io")
{
    return std::string("Corrupt Archive err#") + source + ":" + std::to_string(check);
}

} // namespace kelm::test
