/*
 * Feeds the bytes written through the archive, plus raw bytes, to one MD5 so that digest() can
 * return their key.
 */
#include "rev/digest_archive.h"

#include <algorithm>

namespace kelm {

size_t DigestStream::write(const void* buffer, size_t n)
{
    constexpr size_t kPiece = size_t(1) << 30; // one update stays below 2^31 bytes
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(kPiece, n - done);
        md5.update(p + done, int(piece));
        done += piece;
    }
    written += n;
    return n;
}

void DigestArchive::addBytes(const void* data, size_t n)
{
    // After a failure the records are incomplete, so raw bytes are dropped as well.
    if (!archive.failed()) stream.write(data, n);
}

DigestArchive::Digest DigestArchive::digest()
{
    Digest d{};
    stream.md5.final(d.data());
    return d;
}

} // namespace kelm
