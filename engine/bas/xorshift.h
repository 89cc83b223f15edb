// Marsaglia's xorshift128 generator: a small, fast, seedable source of pseudo-random
// words for jitter and deviations. The caller owns the state; no locking.
#pragma once

#include <cstdint>

namespace kelm {

struct XorShift128 {
    uint32_t s[4] = {123456789u, 362436069u, 521288629u, 88675123u};

    uint32_t next()
    {
        const uint32_t t = s[0] ^ (s[0] << 11);
        s[0] = s[1];
        s[1] = s[2];
        s[2] = s[3];
        s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
        return s[3];
    }
};

} // namespace kelm
