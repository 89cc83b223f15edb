/*
 * Keeps one reference-counted library record behind a global pointer; each library function takes
 * the library mutex before touching it. The first accepted start builds the record, later starts
 * only raise its count, and the release that ends the count deletes it. Added data goes into the
 * blob store first, and only content new to the store is then loaded as a memory bank from the
 * stored copy. A new engine instance takes its own reference to that store through libraryShare.
 */
#include "eng/runtime/engine_library.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bas/env.h"
#include "bas/md5.h"
#include "bas/mutex.h"
#include "eng/presets/presets_manager.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/runtime/quillon.h"

namespace kelm {

BlobStore::~BlobStore()
{
    // The blobs hold raw malloc blocks, which the map would not free by itself.
    for (auto& [digest, blob] : blobs_)
        std::free(blob.bytes);
}

bool BlobStore::add(const void* data, std::size_t size, const Blob*& added)
{
    added = nullptr;
    Digest digest{};
    Md5 md5;
    // Md5 takes int lengths: feed large blocks in pieces.
    const auto* p = static_cast<const std::uint8_t*>(data);
    // A piece is at most 2^30 bytes, so the cast to int cannot overflow. A block of 2147483646
    // bytes is hashed as 1073741824 and then 1073741822 bytes.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min<std::size_t>(size - done, std::size_t(1) << 30);
        md5.update(p + done, int(piece));
        done += piece;
    }
    md5.final(digest.data());
    // Content already held is a success with `added` left null, which tells libraryAddData not to
    // load the bank again.
    if (blobs_.count(digest)) return true;
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, data, size);
    // Map elements do not move when others are inserted, so this pointer stays valid while more
    // blocks are added.
    added = &(blobs_[digest] = Blob{copy, size});
    return true;
}

namespace {

struct LibraryState {
    int refCount = 1;
    std::string vendor, product, version;
    // Declared first, destroyed last: the preset view goes before the copies.
    std::shared_ptr<BlobStore> blobs = std::make_shared<BlobStore>();
    std::unique_ptr<PresetsManager> presets;
};

// Guarded by the library mutex.
LibraryState* g_library = nullptr;

} // namespace

int libraryStart(const char* vendor, const char* product, const char* version, std::int32_t interfaceVersion,
    std::int32_t engineMajor, std::int32_t engineMinor, KalLogCallback logCallback)
{
    MutexLocker hold(libraryMutex());
    // A repeated start returns before the version checks, so its arguments have no effect, yet it
    // still needs its own release.
    if (g_library) return ++g_library->refCount;
    if (logCallback) installHostLogCallback(logCallback);
    if (interfaceVersion != 5) {
        warning("vmis", "engine version mismatch");
        return kLibraryRefused;
    }
    // This refusal returns 0 without a warning and leaves no record, so there is nothing to
    // release.
    if (engineMajor != 50 || engineMinor != 60) return 0;
    if (!initialiseEnvironment(true)) {
        warning("envf", "the engine environment could not be started");
        return kLibraryRefused;
    }
    // The record stays local until it is complete; an early exit by exception leaves g_library
    // null.
    auto state = std::make_unique<LibraryState>();
    state->vendor = vendor ? vendor : "";
    state->product = product ? product : "";
    state->version = version ? version : "";
    setHostIdentity(state->vendor, state->product, "");
    setHostVersion(state->version, "", "");
    state->presets = std::make_unique<PresetsManager>();
    if (PresetsManagerSharedData* store = PresetsManagerSharedData::current()) store->setOwnerName("norvak");
    // The engine's own piano, unless the embedding code installed another.
    if (!pianoFactory()) setPianoFactory(&makeQuillon);
    g_library = state.release();
    return 1;
}

int libraryRelease()
{
    MutexLocker hold(libraryMutex());
    if (!g_library) return 0;
    if (g_library->refCount > 1) return --g_library->refCount;
    // This drops only the library's reference to the blob store; engine instances that hold one
    // keep the copies alive.
    delete g_library;
    g_library = nullptr;
    return 0;
}

int libraryAddData(const void* data, std::int32_t size)
{
    MutexLocker hold(libraryMutex());
    if (!g_library) {
        warning("in0z", "call initialise() first");
        return kLibraryRefused;
    }
    if (!data || size < 1 || size > 2147483646) {
        warning("zrsr", "missing data");
        return kLibraryRefused;
    }
    const BlobStore::Blob* blob = nullptr;
    if (!g_library->blobs->add(data, std::size_t(size), blob)) {
        warning("zrsr", "no memory for %d bytes of instrument data", int(size));
        return kLibraryRefused;
    }
    if (blob) g_library->presets->loadMemoryBank(blob->bytes, blob->size);
    return 0;
}

int libraryRefCount()
{
    MutexLocker hold(libraryMutex());
    return g_library ? g_library->refCount : 0;
}

std::size_t libraryBlobCount()
{
    MutexLocker hold(libraryMutex());
    return g_library ? g_library->blobs->count() : 0;
}

LibraryShare libraryShare()
{
    MutexLocker hold(libraryMutex());
    LibraryShare share;
    if (!g_library) return share;
    share.blobs = g_library->blobs;
    g_library->presets->sync(false);
    share.hasDefaultPreset = g_library->presets->firstPreset(kPartWhole) != nullptr;
    return share;
}

} // namespace kelm
