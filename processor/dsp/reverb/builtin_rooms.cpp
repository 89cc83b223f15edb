#include "processor/dsp/reverb/builtin_rooms.h"

#include <cstddef>

#include "bas/error.h"

extern "C" {
extern const float norvak_room_data[];
extern const char norvak_room_data_end[];
}

namespace Norvak::dsp {

namespace {

constexpr int kLengths[kBuiltinRoomCount] = {213173, 187900, 285535, 138320, 119060, 133794, 177859,
    287859, 237842, 258051, 48000, 187900, 202424, 119060};

// The linked data must hold exactly the table's rooms; a mismatched build gives
// no rooms at all rather than misplaced ones.
bool dataMatches()
{
    static const bool ok = [] {
        std::size_t total = 0;
        for (int n : kLengths) total += 2 * std::size_t(n) * sizeof(float);
        const auto bytes = std::size_t(norvak_room_data_end - reinterpret_cast<const char*>(norvak_room_data));
        return KELM_CHECK(bytes == total);
    }();
    return ok;
}

} // namespace

int impulseLength(int room)
{
    if (room < 0 || room >= kBuiltinRoomCount || !dataMatches()) return 0;
    return kLengths[room];
}

const float* impulseSamples(int room, const float** right)
{
    if (right) *right = nullptr;
    if (impulseLength(room) == 0) return nullptr;
    const float* p = norvak_room_data;
    for (int r = 0; r < room; ++r) p += 2 * std::size_t(kLengths[r]);
    if (right) *right = p + kLengths[room];
    return p;
}

} // namespace Norvak::dsp
