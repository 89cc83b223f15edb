// Sample sets and the per-instance cache of decoded sample items.
//
// A sound that needs recordings carries a SampleSet: its rendering rate and the
// items it wants, each under a key (kind, id) and each stored in instrument data
// as a FLAC stream or raw 16-bit PCM. A SamplesManager decodes every item once per
// (source, rate), shares the result among all sets that want it, and keeps
// unreferenced results, most recently used first, within a byte budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bas/mutex.h"
#include "dsp/interleaved_sample_data.h"
#include "dsp/pqresample.h"

namespace kelm {

class UStream;
class UStreamProvider;
class SamplesManager;

// Where an item lives and how it is stored.
struct SampleSource {
    const UStreamProvider* provider = nullptr; // not owned
    uint64_t offset = 0; // first byte in the provider's stream (low 32 bits used)
    uint8_t isFlac = 0; // else raw little-endian 16-bit PCM
    uint32_t byteLength = 0; // bytes of the item in the stream
    uint32_t channels = 0;
    uint32_t frames = 0;
    uint32_t rate = 0; // stored rate, Hz
    float gain = 1.0f;
    uint64_t nameHash = 0; // of the sub-stream that holds the item
};

class SampleSet {
public:
    struct Item {
        int32_t kind = 0;
        int32_t id = 0;
        bool useSetRate = false; // wanted at the set's rate, else at its stored rate
        SampleSource source;
        InterleavedSampleData* data = nullptr; // owned by the manager's cache; null until loaded
    };

    // Data of the first item with that key; null when absent or not loaded.
    const InterleavedSampleData* findItem(int32_t kind, int32_t id) const;
    // Differences in rate or any item field but the data pointer.
    bool operator!=(const SampleSet& other) const;

    float rate = 0.0f;
    std::vector<Item> items;
};

// Bounds of a stored item. Channels: no recording has more. FLAC: declared
// frames x channels as 16-bit PCM stay within kMaxFlacRatio times the stored
// bytes; real recordings compress by 2 to 4.
constexpr uint32_t kMaxSampleChannels = 100;
constexpr uint32_t kMaxFlacRatio = 16;

// Whether an item's declared frames and channels can be in its stored bytes:
// raw PCM holds exactly its values, FLAC no more than kMaxFlacRatio times
// compressed. A directory refuses an item that does not fit, and so does the
// decoder, before it allocates for the item.
bool sampleItemFits(const SampleSource& source);

// The record that handles share.
struct SharedSampleSet {
    SamplesManager* manager = nullptr; // null while unbound
    SampleSet set;
    std::atomic<int> count{0};
};

// Shares a SharedSampleSet; the last handle to go releases the set's references
// in the bound manager and frees the record.
class SamplesHandle {
public:
    SamplesHandle() = default;
    SamplesHandle(const SamplesHandle& other) { copy(other); }
    SamplesHandle& operator=(const SamplesHandle& other)
    {
        assign(other);
        return *this;
    }
    ~SamplesHandle() { release(); }

    void copy(const SamplesHandle& other);
    void assign(const SamplesHandle& other);
    // Forgets the record without touching its count.
    void clear() { shared_ = nullptr; }
    void release();
    // Keeps the record when the set equals the held one, else takes a fresh,
    // unbound record holding a copy of it.
    void reset(const SampleSet& set);

    SharedSampleSet* shared() const { return shared_; }
    const SampleSet* set() const { return shared_ ? &shared_->set : nullptr; }

private:
    SharedSampleSet* shared_ = nullptr;
};

class SamplesManager {
public:
    static constexpr uint64_t kDefaultBudget = 4194304;
    static constexpr uint32_t kPlaceholderValues = 16;

    explicit SamplesManager(uint64_t budget = kDefaultBudget);
    ~SamplesManager();
    SamplesManager(const SamplesManager&) = delete;
    SamplesManager& operator=(const SamplesManager&) = delete;

    // Binds the handle's set to the manager and loads it; nothing when already
    // bound here. False for a null handle or a set bound to another manager.
    static bool attach(SamplesHandle& handle, SamplesManager& manager);
    // Resolves every item; false when an item got a silent placeholder (each one
    // reported as a warning when it is made).
    bool loadSet(SampleSet& set);
    void releaseSet(SampleSet& set);
    // The cached data of (source, rate), counting a use; null on a miss.
    const InterleavedSampleData* find(const SampleSource& source, float rate);
    // Frees unreferenced data beyond the budget, least recently used first.
    void trim(uint64_t budget);
    // A new decoded item at the requested rate (0: the stored rate), or null.
    std::unique_ptr<InterleavedSampleData> decode(const SampleSource& source, float rate);

    // Diagnostics.
    size_t entryCount() const;
    // References held on (source, rate); -1 when not cached.
    int64_t referenceCount(const SampleSource& source, float rate) const;
    uint64_t budget() const { return budget_; }

private:
    struct CacheEntry {
        SampleSource source;
        std::unique_ptr<InterleavedSampleData> data;
        uint32_t refCount = 0;
        uint64_t stamp = 0;
    };

    CacheEntry* lookup(const SampleSource& source, float rate);
    // Both append the item's values as they come, never more than it declares.
    bool decodeFlac(UStream& stream, const SampleSource& source, std::vector<float>& values);
    bool decodePcm16(UStream& stream, const SampleSource& source, std::vector<float>& values);

    std::vector<CacheEntry> entries_;
    uint64_t useCounter_ = 0; // 64 bits: the recency order never wraps
    uint64_t budget_;
    Resampler resampler_;
    mutable Mutex mutex_;
};

// The rate an item is looked up at: the set's rate when wanted there, else its
// stored rate; 0 when neither is known.
float lookupRate(const SampleSet& set, const SampleSet::Item& item);

} // namespace kelm
