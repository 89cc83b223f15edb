// Helpers of the archive tests: write through a lambda into bytes, read bytes
// back through a lambda.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bas/md5.h"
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

// A settings stream around a body: magic, version, chunk "XFTP" with a fixed
// date and creator, the body's MD5 and the body as chunk "dlla".
inline Bytes wrapSettingsBody(const Bytes& body, uint32_t version)
{
    Digest digest{};
    Md5 md5;
    md5.update(body.data(), int(body.size()));
    md5.final(digest.data());
    return writeArchive([&](Archive& ar) {
        ar.writeU32(0x4b567250u);  // "PrVK"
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

} // namespace kelm::test
