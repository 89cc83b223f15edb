/*
 * Computes MD5 digests of data delivered in pieces. update counts the message bits, gathers input
 * into 64-byte blocks and hands full blocks to transform, which folds them into the four state
 * words; a remainder shorter than a block waits in buffer_ for the next call. final sends the
 * padding and the length through update too, so the last blocks take the same path, and then
 * writes out the state. Since that padding stays in the count and the state, init has to run
 * before another message is hashed.
 */
#include "bas/md5.h"

#include <algorithm>
#include <cstring>

namespace kelm {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kSine[64] = {
    0xd76aa478,
    0xe8c7b756,
    0x242070db,
    0xc1bdceee,
    0xf57c0faf,
    0x4787c62a,
    0xa8304613,
    0xfd469501,
    0x698098d8,
    0x8b44f7af,
    0xffff5bb1,
    0x895cd7be,
    0x6b901122,
    0xfd987193,
    0xa679438e,
    0x49b40821,
    0xf61e2562,
    0xc040b340,
    0x265e5a51,
    0xe9b6c7aa,
    0xd62f105d,
    0x02441453,
    0xd8a1e681,
    0xe7d3fbc8,
    0x21e1cde6,
    0xc33707d6,
    0xf4d50d87,
    0x455a14ed,
    0xa9e3e905,
    0xfcefa3f8,
    0x676f02d9,
    0x8d2a4c8a,
    0xfffa3942,
    0x8771f681,
    0x6d9d6122,
    0xfde5380c,
    0xa4beea44,
    0x4bdecfa9,
    0xf6bb4b60,
    0xbebfbc70,
    0x289b7ec6,
    0xeaa127fa,
    0xd4ef3085,
    0x04881d05,
    0xd9d4d039,
    0xe6db99e5,
    0x1fa27cf8,
    0xc4ac5665,
    0xf4292244,
    0x432aff97,
    0xab9423a7,
    0xfc93a039,
    0x655b59c3,
    0x8f0ccc92,
    0xffeff47d,
    0x85845dd1,
    0x6fa87e4f,
    0xfe2ce6e0,
    0xa3014314,
    0x4e0811a1,
    0xf7537e82,
    0xbd3af235,
    0x2ad7d2bb,
    0xeb86d391,
};

// Per-round rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, because shifting a 32-bit value by 32 is undefined; the amounts in kShift
// run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters.
inline uint32_t loadLe(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

void Md5::init()
{
    count_[0] = count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(buffer_, 0, sizeof buffer_);
}

void Md5::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLe(block + 4 * i);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        const uint32_t sum = a + f + kSine[i] + x[k];
        a = d;
        d = c;
        c = b;
        // b still holds its old value here, while a was overwritten above; that is why sum is
        // taken before the words move along.
        b = b + rotl(sum, kShift[round][i % 4]);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void* data, int length)
{
    if (length <= 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The fill level of buffer_ is derived from the bit count: after 70 bytes count_[0] is 560,
    // and (560 >> 3) & 63 gives 6.
    size_t used = (count_[0] >> 3) & 63;
    const uint32_t bits = uint32_t(length) << 3;
    count_[0] += bits;
    // A sum smaller than its addend has wrapped, so one is carried into the high word. The bits
    // that the shift by 3 pushed out of `bits` are added separately below.
    if (count_[0] < bits)
        ++count_[1];
    count_[1] += uint32_t(length) >> 29;

    size_t n = size_t(length);
    if (used) {
        const size_t take = std::min(n, 64 - used);
        std::memcpy(buffer_ + used, in, take);
        used += take;
        in += take;
        n -= take;
        if (used < 64)
            return;
        transform(buffer_);
    }
    for (; n >= 64; n -= 64, in += 64)
        transform(in);
    std::memcpy(buffer_, in, n);
}

void Md5::final(uint8_t digest[16])
{
    // The length is saved before padding, because the update calls below advance count_.
    uint8_t lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = uint8_t(count_[0] >> (8 * i));
        lengthBytes[4 + i] = uint8_t(count_[1] >> (8 * i));
    }
    // Pad with 0x80 then zeros up to 56 bytes modulo 64, then the 64-bit length.
    static const uint8_t padding[64] = {0x80};
    const size_t used = (count_[0] >> 3) & 63;
    // Gives 1 to 64 bytes, so the 0x80 marker fits in every case: 55 used bytes take 1, 56 take 64
    // and spill into another block.
    const size_t padLength = used < 56 ? 56 - used : 120 - used;
    update(padding, int(padLength));
    update(lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(state_[i] >> (8 * j));
}

} // namespace kelm
