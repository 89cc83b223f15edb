// Named data sources that open a fresh, independent stream on every call, and the
// engine's store of instrument-data blobs registered by the host.
//
// The engine keeps providers, never open streams, on its instrument data: the bank
// loader opens one to read a bank, the sample cache opens it again each time it
// decodes an item. Providers never change after construction, so any thread may
// open one without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bas/ustream.h"

namespace kelm {

class UStreamProvider {
public:
    explicit UStreamProvider(std::string name) : name(std::move(name)) {}
    virtual ~UStreamProvider() = default;
    UStreamProvider(const UStreamProvider&) = delete;
    UStreamProvider& operator=(const UStreamProvider&) = delete;

    // A new stream owned by the caller, positioned at 0. Failures are stored in the
    // stream (never fatal).
    virtual std::unique_ptr<UStream> open() const = 0;
    virtual bool isSameSource(const UStreamProvider& other) const = 0;

    const std::string name;
};

// Memory that the provider neither owns, copies nor writes; it must outlive the
// provider. Named "//res/%p" after the address.
class UStreamProviderForMemData : public UStreamProvider {
public:
    UStreamProviderForMemData(const void* data, uint64_t size);
    std::unique_ptr<UStream> open() const override;
    // Same address; sizes are not compared.
    bool isSameSource(const UStreamProvider& other) const override;

    const uint8_t* const data;
    const uint64_t size;
};

// A file, named by its path.
class UStreamProviderForFileData : public UStreamProvider {
public:
    explicit UStreamProviderForFileData(const std::string& path) : UStreamProvider(path) {}
    std::unique_ptr<UStream> open() const override;
    bool isSameSource(const UStreamProvider& other) const override;
};

// Copies of the blobs the host registers, kept under their MD5 digest for the
// library's lifetime: the same content is taken once, whatever its address.
class RegisteredBlobs {
public:
    enum Result { Added,
        Duplicate,
        Refused };

    // Copies the bytes when their digest is new; `copy` and `copySize` then give
    // the engine's copy (null for a duplicate or a refusal). A null address, a
    // zero count or a copy that cannot be made is reported as a warning and
    // refused.
    Result add(const void* data, size_t size, const uint8_t** copy = nullptr, size_t* copySize = nullptr);
    size_t count() const;
    // Frees every copy; the providers over them must be gone first.
    void clear();

    using Digest = std::array<uint8_t, 16>;

private:
    mutable std::mutex mutex_;
    std::map<Digest, std::unique_ptr<uint8_t[]>> copies_;
};

} // namespace kelm
