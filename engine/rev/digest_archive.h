// A write-only archive whose bytes go into an MD5 digest instead of a stream:
// records written through it exactly as the archive writer writes them give a
// key of everything that shapes them.
//
// Contract: the archive writes (never reads); after the archive's first error
// nothing more is hashed (its error is sticky). Large buffers are hashed in
// pieces. digest() finishes the hash; the object is then spent.
#pragma once

#include <array>
#include <cstdint>

#include "bas/md5.h"
#include "bas/ustream.h"
#include "eng/storage/archive.h"

namespace kelm {

class DigestStream : public UStream {
public:
    DigestStream() : UStream(false) { md5.init(); }
    size_t read(void*, size_t) override { return 0; }
    size_t write(const void* buffer, size_t n) override;
    void seek(int32_t, int) override {}
    int32_t tell() override { return int32_t(written & 0x7FFFFFFF); }

    Md5 md5;
    uint64_t written = 0;
};

class DigestArchive {
public:
    using Digest = std::array<uint8_t, 16>;

    DigestArchive() : archive(&stream, false) {}
    Archive& ar() { return archive; }
    // Raw bytes after the archive's records (not hashed once the archive failed).
    void addBytes(const void* data, size_t n);
    Digest digest();

private:
    DigestStream stream;
    Archive archive;
};

} // namespace kelm
