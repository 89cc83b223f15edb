/*
 * Opens memory or files as fresh streams and keeps one copy of each distinct blob. The blob store
 * hashes the content, looks the digest up and copies the bytes only when it is new, with a mutex
 * guarding the map.
 */
#include "eng/storage/ustream_provider.h"

#include <cstring>
#include <new>

#include "bas/error.h"
#include "bas/md5.h"
#include "bas/string_utils.h"

namespace kelm {

UStreamProviderForMemData::UStreamProviderForMemData(const void* data, uint64_t size)
    : UStreamProvider(strFormat("//res/%p", data)), data(static_cast<const uint8_t*>(data)), size(size)
{
}

std::unique_ptr<UStream> UStreamProviderForMemData::open() const
{
    return std::make_unique<MemUStream>(data, size_t(size));
}

bool UStreamProviderForMemData::isSameSource(const UStreamProvider& other) const
{
    // The cast gives null for another kind of provider, which therefore never matches.
    const auto* mem = dynamic_cast<const UStreamProviderForMemData*>(&other);
    return mem && mem->data == data;
}

std::unique_ptr<UStream> UStreamProviderForFileData::open() const
{
    auto stream = std::make_unique<CFileUStream>(false);
    stream->open(name, "rb");
    return stream;
}

bool UStreamProviderForFileData::isSameSource(const UStreamProvider& other) const
{
    const auto* file = dynamic_cast<const UStreamProviderForFileData*>(&other);
    return file && file->name == name;
}

RegisteredBlobs::Result RegisteredBlobs::add(const void* data, size_t size, const uint8_t** copy, size_t* copySize)
{
    if (copy)
        *copy = nullptr;
    if (copySize)
        *copySize = 0;
    if (!data || size == 0) {
        warning("zrsr", "instrument data refused: missing data");
        return Refused;
    }
    // MD5 takes int-sized pieces.
    Md5 md5;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
        // Pieces of at most 2^30 bytes fit an int: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const size_t piece = std::min<size_t>(size - done, 1u << 30);
        md5.update(bytes + done, int(piece));
        done += piece;
    }
    Digest digest;
    md5.final(digest.data());
    // Hashing is done before locking, so a large blob does not hold up other threads. The lookup
    // and the insertion share one lock, so two threads adding the same content cannot both store
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (copies_.count(digest))
        return Duplicate;
    // A failed allocation gives null here instead of throwing, so it can be reported as a refusal.
    std::unique_ptr<uint8_t[]> kept(new (std::nothrow) uint8_t[size]);
    if (!kept) {
        warning("blob", "instrument data of %zu bytes refused: out of memory", size);
        return Refused;
    }
    std::memcpy(kept.get(), data, size);
    if (copy)
        *copy = kept.get();
    if (copySize)
        *copySize = size;
    // Only ownership moves into the map; the bytes stay put, so the address already given to the
    // caller holds until clear().
    copies_.emplace(digest, std::move(kept));
    return Added;
}

size_t RegisteredBlobs::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return copies_.size();
}

void RegisteredBlobs::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    copies_.clear();
}

} // namespace kelm
