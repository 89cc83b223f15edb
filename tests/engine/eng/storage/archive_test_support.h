// Helpers of the archive tests: write through a lambda into bytes, read bytes
// back through a lambda.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bas/md5.h"
#include "bas/ustream.h"
#include "eng/storage/archive.h"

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

// A settings stream around a body: magic, version, chunk "XFTP" with a fixed
// date and creator, the body's MD5 and the body as chunk "dlla".
inline Bytes wrapSettingsBody(const Bytes& body, uint32_t version)
{
    Digest digest{};
    Md5 md5;
    md5.update(body.data(), int(body.size()));
    md5.final(digest.data());
    return writeArchive([&](Archive& ar) {
        ar.writeU32(0x4b567250u); // "PrVK"
        ar.writeU32(version);
        ar.openChunk(chunkTag("XFTP"));
        std::string date = "2001/02/03", creator = "someone";
        ar.ioString(date);
        ar.ioString(creator);
        ar.ioDigest(digest);
        ar.writeChunkBytes(chunkTag("dlla"), body);
        ar.leaveChunk(chunkTag("XFTP"));
    });
}

// A damaged copy of valid bytes: a truncation, a flipped bit, a few random
// bytes or a count-like word made large. `original` holds at least 4 bytes.
inline Bytes mutate(const Bytes& original, std::mt19937& rng)
{
    Bytes b = original;
    switch (rng() % 4) {
    case 0: // truncation
        b.resize(rng() % b.size());
        break;
    case 1: // one flipped bit
        b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        break;
    case 2: // a few random bytes
        for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
            b[rng() % b.size()] = uint8_t(rng());
        break;
    default: { // a length or count word made large
        const size_t at = rng() % (b.size() - 3);
        const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 1000000u, 16777216u, 0x80000000u};
        const uint32_t v = values[rng() % 5];
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
        break;
    }
    }
    return b;
}

} // namespace kelm::test
