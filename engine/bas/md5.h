// MD5 message digest (RFC 1321). Used to key instrument data, to check data
// signatures and by the start-up self-test.
#pragma once

#include <cstdint>

namespace kelm {

class Md5 {
public:
    Md5() { init(); }

    void init();
    // Adds `length` bytes; a length of 0 or less does nothing.
    void update(const void* data, int length);
    // Pads, appends the bit length and writes the 16-byte digest (A, B, C, D, each
    // least significant byte first). The object must be re-initialised before reuse.
    void final(uint8_t digest[16]);

private:
    void transform(const uint8_t block[64]);

    uint32_t count_[2]; // message length in bits, low word first
    uint32_t state_[4]; // A, B, C, D
    uint8_t buffer_[64]; // pending input bytes
};

} // namespace kelm
