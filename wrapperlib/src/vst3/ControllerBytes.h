// A float value as the controller receives it in a payload: its first four bytes.
#pragma once

#include <cstring>

namespace Norvak {
namespace WrapperLib {

inline float FloatFromBytes(const void* bytes)
{
    float v = 0.0f;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

} // namespace WrapperLib
} // namespace Norvak
