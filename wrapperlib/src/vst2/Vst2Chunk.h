// The VST2 effect's state chunk: the component's state, then the controller's,
// each behind its length as a 32-bit little-endian integer. A part is at most
// kPartLimit bytes when written; a chunk is read when its two lengths frame
// exactly its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Norvak {
namespace WrapperLib {
namespace vst2chunk {

constexpr uint32_t kPartLimit = 16u * 1024u * 1024u;

struct Parts {
    const uint8_t* component = nullptr;
    size_t componentSize = 0;
    const uint8_t* controller = nullptr;
    size_t controllerSize = 0;
};

inline uint32_t ReadLength(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void AppendLength(std::vector<uint8_t>& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// The two parts of `size` bytes at `data`; false, `out` untouched, when the
// lengths do not frame the chunk exactly (or it is larger than two parts can be).
inline bool Split(const void* data, uint64_t size, Parts& out)
{
    if (!data || size < 8 || size > 2ull * kPartLimit + 8) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t first = ReadLength(bytes);
    if (first > size - 8) return false;
    const uint64_t second = ReadLength(bytes + 4 + first);
    if (4 + first + 4 + second != size) return false;
    out = {bytes + 4, static_cast<size_t>(first), bytes + 8 + first, static_cast<size_t>(second)};
    return true;
}

// The chunk of the two parts into `out`; false, `out` untouched, when a part
// is above the limit.
inline bool Join(const std::vector<uint8_t>& component, const std::vector<uint8_t>& controller,
    std::vector<uint8_t>& out)
{
    if (component.size() > kPartLimit || controller.size() > kPartLimit) return false;
    out.clear();
    AppendLength(out, static_cast<uint32_t>(component.size()));
    out.insert(out.end(), component.begin(), component.end());
    AppendLength(out, static_cast<uint32_t>(controller.size()));
    out.insert(out.end(), controller.begin(), controller.end());
    return true;
}

} // namespace vst2chunk
} // namespace WrapperLib
} // namespace Norvak
