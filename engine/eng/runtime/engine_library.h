// The engine library's process-wide state: what the first successful start
// builds and the last release destroys.
//
// The library state holds a reference count, the library's own view of the
// shared preset store and the registered instrument data: one private copy of
// every distinct block (keyed by its MD5 digest). The preset store reads those
// copies in place, so the copies live in a blob store that the library and
// every engine instance share: each holder drops its preset view before its
// blob store reference, and the blob store is freed with its last holder. An
// instance created before the last release therefore keeps rendering and
// restoring states afterwards.
//
// Every function here takes the library mutex; they may come from any control
// thread. Refusals are reported as warnings with the entry point's tags and
// return kLibraryRefused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "bas/error.h"

namespace kelm {

class PresetsManager;

constexpr int kLibraryRefused = -1;

// The private copies of registered instrument data.
class BlobStore {
public:
    using Digest = std::array<std::uint8_t, 16>;
    struct Blob {
        std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
    };

    BlobStore() = default;
    ~BlobStore();
    BlobStore(const BlobStore&) = delete;
    BlobStore& operator=(const BlobStore&) = delete;

    // Stores a copy of the bytes unless the same content is held already (the
    // caller's block is never kept). `added` is the new copy, null when the
    // content was held; false when memory ran out.
    bool add(const void* data, std::size_t size, const Blob*& added);
    std::size_t count() const { return blobs_.size(); }

private:
    std::map<Digest, Blob> blobs_;
};

// '*': the new reference count, 0 for a wrong engine version pair, or
// kLibraryRefused. Only the first start reads the texts and the callback; it
// installs the engine's piano as the piano factory when none is installed.
int libraryStart(const char* vendor, const char* product, const char* version, std::int32_t interfaceVersion,
    std::int32_t engineMajor, std::int32_t engineMinor, KalLogCallback logCallback);
// '+': the remaining count; 0 when the library was not started.
int libraryRelease();
// ',': 0 or kLibraryRefused.
int libraryAddData(const void* data, std::int32_t size);

// Whether the library is started, and its reference count (0 when not).
int libraryRefCount();
// The number of distinct instrument-data blocks the started library holds.
std::size_t libraryBlobCount();

// What a new engine instance shares with the library. Taken under the library
// mutex (which the caller may already hold): null blobs when the library is not
// started; `hasDefaultPreset` tells whether the shared store holds a whole preset.
struct LibraryShare {
    std::shared_ptr<BlobStore> blobs;
    bool hasDefaultPreset = false;
};
LibraryShare libraryShare();

} // namespace kelm
