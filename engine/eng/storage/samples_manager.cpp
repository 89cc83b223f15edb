/*
 * Turns stored recordings into float sample data and shares each result by reference count. A
 * handle passes its set to a manager through attach, and loadSet then looks up each item in the
 * cache or decodes it as FLAC or 16-bit PCM. Raw pointers into the cache are written back into the
 * set, and the last handle to release the record gives those references back. Unreferenced data
 * stays cached until a trim finds it beyond the budget. The cache list, the use counter and the
 * resampler are shared by the manager's methods, and loadSet holds the mutex for its whole run,
 * decoding included.
 */
#include "eng/storage/samples_manager.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

#include "bas/error.h"
#include "bas/ustream.h"
#include "eng/storage/ustream_provider.h"

namespace kelm {

namespace {

constexpr uint64_t kMaxValues = 0x7FFFFFFF; // 2^31 - 1

// Rounds up to a multiple of 16: 17 gives 32 / 16 * 16 = 32, while 16 stays 16 and 0 stays 0.
uint64_t paddedCount(uint64_t count)
{
    return (count + 15) / 16 * 16;
}

// Part of the cache key; lookup adds the sample rate. Providers are compared by address, not
// through isSameSource.
bool sameSource(const SampleSource& a, const SampleSource& b)
{
    return a.provider == b.provider && a.offset == b.offset && a.nameHash == b.nameHash;
}

// The data pointer is left out on purpose: a loaded set must still equal its unloaded twin, or
// SamplesHandle::reset would drop a loaded record for an identical request.
bool itemsDiffer(const SampleSet::Item& a, const SampleSet::Item& b)
{
    const SampleSource &s = a.source, &t = b.source;
    return a.kind != b.kind || a.id != b.id || a.useSetRate != b.useSetRate || s.provider != t.provider ||
        s.offset != t.offset || s.isFlac != t.isFlac || s.byteLength != t.byteLength || s.channels != t.channels ||
        s.frames != t.frames || s.rate != t.rate || s.gain != t.gain || s.nameHash != t.nameHash;
}

// What the FLAC callbacks share. The values grow as frames are decoded, never
// past what the item declares, so a false declaration costs only what the
// stream really holds.
struct FlacClient {
    UStream* stream;
    uint64_t remaining; // bytes the decoder may still be fed
    const SampleSource* source;
    std::vector<float>* values;
    uint64_t expected; // frames x channels
    int errors = 0;
    // Set by every refusal in onFlacWrite, not just by too many values.
    bool overrun = false;
    bool confirmed = false; // the stream's own STREAMINFO agrees with the item
};

FLAC__StreamDecoderReadStatus onFlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
    void* clientData)
{
    auto* client = static_cast<FlacClient*>(clientData);
    // Capping at the item's own byte length keeps the decoder from running on into whatever
    // follows the item in the stream. Once the allowance is used up, n is 0 and the decoder is
    // told the stream has ended.
    const uint64_t n = std::min<uint64_t>(*bytes, client->remaining);
    const size_t got = n ? client->stream->read(buffer, size_t(n)) : 0;
    client->remaining -= got;
    *bytes = got;
    return got ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus onFlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
    const FLAC__int32* const buffer[], void* clientData)
{
    auto* client = static_cast<FlacClient*>(clientData);
    const uint32_t channels = client->source->channels;
    const uint32_t blockSize = frame->header.blocksize;
    const uint32_t bits = frame->header.bits_per_sample;
    std::vector<float>& values = *client->values;
    // Audio before a confirming STREAMINFO, a frame with fewer channels than the
    // item, an odd bit depth, or more values than announced ends the decode:
    // never read missing channels, never grow past the declaration.
    if (!client->confirmed || frame->header.channels < channels || bits < 4 || bits > 32 ||
        values.size() + uint64_t(blockSize) * channels > client->expected) {
        client->overrun = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Full scale for the bit depth: 16 bits give 1/32768, so -32768 becomes -1.0 and 16384 becomes
    // 0.5. The 64-bit shift keeps the 32-bit case in range.
    const float scale = 1.0f / float(uint64_t(1) << (bits - 1));
    // FLAC delivers one buffer per channel; the values are stored interleaved, one frame after
    // another.
    for (uint32_t i = 0; i < blockSize; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            values.push_back(float(buffer[c][i]) * scale);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onFlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
{
    auto* client = static_cast<FlacClient*>(clientData);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    // total_samples counts samples per channel, so it compares with frames, not with frames x
    // channels. A stream that leaves its length unknown reports 0 and is not confirmed, as decode
    // has already refused items with no frames.
    client->confirmed = info.total_samples == client->source->frames && info.channels == client->source->channels;
}

void onFlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
{
    // The decoder can resynchronise after an error and carry on, so the errors are counted here
    // for decodeFlac to reject the item at the end.
    ++static_cast<FlacClient*>(clientData)->errors;
}

} // namespace

bool sampleItemFits(const SampleSource& source)
{
    // Checked first because it also bounds the product below: with at most 100 channels, 32-bit
    // frames times channels times 2 cannot overflow 64 bits.
    if (source.channels > kMaxSampleChannels)
        return false;
    // For example, 1000 stereo frames make 4000 bytes. Raw PCM then needs at least 4000 stored
    // bytes, while FLAC passes from 250, since 250 * 16 = 4000.
    const uint64_t pcmBytes = uint64_t(source.frames) * source.channels * 2;
    return pcmBytes <= uint64_t(source.byteLength) * (source.isFlac ? kMaxFlacRatio : 1);
}

// Must choose the same rate as decode does for its target, because loadSet compares the decoded
// rate with this one. A set rate of 0 falls back to the stored rate.
float lookupRate(const SampleSet& set, const SampleSet::Item& item)
{
    const float wanted = item.useSetRate ? set.rate : 0.0f;
    return wanted != 0.0f ? wanted : float(item.source.rate);
}

// ---- SampleSet -----------------------------------------------------------------------

const InterleavedSampleData* SampleSet::findItem(int32_t kind, int32_t id) const
{
    for (const Item& item : items)
        if (item.kind == kind && item.id == id)
            return item.data;
    return nullptr;
}

bool SampleSet::operator!=(const SampleSet& other) const
{
    if (rate != other.rate || items.size() != other.items.size())
        return true;
    for (size_t i = 0; i < items.size(); ++i)
        if (itemsDiffer(items[i], other.items[i]))
            return true;
    return false;
}

// ---- SamplesHandle ----------------------------------------------------------------------

void SamplesHandle::copy(const SamplesHandle& other)
{
    shared_ = other.shared_;
    if (shared_)
        shared_->count.fetch_add(1, std::memory_order_relaxed);
}

void SamplesHandle::assign(const SamplesHandle& other)
{
    // Without this test, release() would null the very pointer read afterwards, and the handle
    // would lose its record with the count left one too high.
    if (this == &other)
        return;
    if (other.shared_)
        other.shared_->count.fetch_add(1, std::memory_order_relaxed);
    release();
    shared_ = other.shared_;
}

void SamplesHandle::release()
{
    // The pointer is detached first, so a second release() does nothing. fetch_sub returns the old
    // count, so 1 marks the last handle; acquire-release order makes the other threads' earlier
    // work on the record visible before it is deleted.
    SharedSampleSet* record = shared_;
    shared_ = nullptr;
    if (!record || record->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (record->manager)
        record->manager->releaseSet(record->set);
    record->manager = nullptr;
    delete record;
}

void SamplesHandle::reset(const SampleSet& set)
{
    // An equal set keeps the record together with its manager binding and loaded data, so
    // repeating a request costs no reload. A different set leaves the handle unbound until attach
    // is called again.
    if (shared_ && !(shared_->set != set))
        return;
    release();
    auto* record = new SharedSampleSet;
    record->set = set;
    // The copy is not loaded: its items hold no references yet.
    for (SampleSet::Item& item : record->set.items)
        item.data = nullptr;
    record->count.store(1, std::memory_order_relaxed);
    shared_ = record;
}

// ---- SamplesManager -----------------------------------------------------------------------

SamplesManager::SamplesManager(uint64_t budget) : budget_(budget) {}

// Handles bound to this manager must be released before it goes, since their records keep a raw
// pointer to it and call releaseSet through it.
SamplesManager::~SamplesManager()
{
    MutexLocker lock(mutex_);
    for (CacheEntry& entry : entries_) {
        // Data still referenced is left allocated rather than freed under a reader.
        if (!KELM_CHECK(entry.refCount == 0))
            (void)entry.data.release();
    }
    entries_.clear();
}

bool SamplesManager::attach(SamplesHandle& handle, SamplesManager& manager)
{
    SharedSampleSet* record = handle.shared();
    if (!KELM_CHECK(record != nullptr))
        return false;
    if (record->manager == &manager)
        return true;
    if (!KELM_CHECK(record->manager == nullptr))
        return false;
    // The binding is what lets the last release() return the references that loadSet takes. The
    // result of loadSet is not passed on: attach returns true even when some items got silence.
    record->manager = &manager;
    manager.loadSet(record->set);
    return true;
}

// Call with mutex_ held. The returned pointer lasts only until entries_ grows, is sorted or
// shrinks. The rate compared is that of the finished data, so one entry serves both an item wanted
// at a set rate of 44100 and the same source stored at 44100.
SamplesManager::CacheEntry* SamplesManager::lookup(const SampleSource& source, float rate)
{
    for (CacheEntry& entry : entries_)
        if (entry.data && sameSource(entry.source, source) && entry.data->sampleRate == rate)
            return &entry;
    return nullptr;
}

const InterleavedSampleData* SamplesManager::find(const SampleSource& source, float rate)
{
    MutexLocker lock(mutex_);
    CacheEntry* entry = lookup(source, rate);
    if (!entry)
        return nullptr;
    // Only the recency moves, not the reference count, so a later trim may free the data the
    // caller receives.
    entry->stamp = ++useCounter_;
    return entry->data.get();
}

bool SamplesManager::loadSet(SampleSet& set)
{
    MutexLocker lock(mutex_);
    bool result = true;
    for (SampleSet::Item& item : set.items) {
        if (item.data) {
            // Already holds a reference from an earlier load.
            continue;
        }
        // Two forms of the rate: requested may be 0, which tells decode to keep the stored rate,
        // while rate is the resolved value used as the cache key.
        const float requested = item.useSetRate ? set.rate : 0.0f;
        const float rate = lookupRate(set, item);
        // With no usable rate the item keeps a null data pointer; it does not even get a
        // placeholder.
        if (!KELM_CHECK(rate > 0.0f)) {
            result = false;
            continue;
        }
        CacheEntry* entry = lookup(item.source, rate);
        if (!entry) {
            std::unique_ptr<InterleavedSampleData> data = decode(item.source, requested);
            // Data at another rate is treated as a failure too, because the lookup after the
            // insertion would not find it.
            if (!data || data->sampleRate != rate) {
                data = std::make_unique<InterleavedSampleData>();
                data->samples.resize(kPlaceholderValues);
                data->samples.fill(0.0f);
                warning("smpl", "sample item %d/%d (%u channels, %u frames at offset %llu) cannot be decoded; "
                                "silence is used in its place",
                    int(item.kind), int(item.id), item.source.channels, item.source.frames,
                    static_cast<unsigned long long>(item.source.offset));
                // The placeholder is cached under the item's own key. Later loads find it there
                // without decoding or warning again, and it does not make them return false.
                data->channelCount = item.source.channels;
                data->sampleRate = rate;
                result = false;
            }
            entries_.push_back(CacheEntry{item.source, std::move(data), 0, ++useCounter_});
            // Looked up again because push_back may have moved the entries. The new entry starts
            // with no references and is counted below like a cache hit.
            entry = lookup(item.source, rate);
            if (!KELM_CHECK(entry != nullptr)) {
                result = false;
                continue;
            }
        }
        ++entry->refCount;
        entry->stamp = ++useCounter_;
        item.data = entry->data.get();
    }
    // Runs only after every item has taken its reference, so nothing this set uses can be evicted.
    // trim locks mutex_ again while it is held here, so the mutex has to allow re-entry by its
    // owner.
    trim(budget_);
    return result;
}

void SamplesManager::releaseSet(SampleSet& set)
{
    MutexLocker lock(mutex_);
    for (SampleSet::Item& item : set.items) {
        if (!item.data)
            continue;
        // Found by the data itself: the key it was loaded under.
        for (CacheEntry& entry : entries_) {
            if (entry.data.get() == item.data) {
                if (KELM_CHECK(entry.refCount > 0))
                    --entry.refCount;
                break;
            }
        }
        // Clearing the pointer makes a second release of the set harmless and lets a later loadSet
        // resolve the item again. The data itself stays cached, ready for reuse, until a trim.
        item.data = nullptr;
    }
}

void SamplesManager::trim(uint64_t budget)
{
    MutexLocker lock(mutex_);
    // Referenced entries come first, then the most recently used. Sorting moves the entries but
    // not the sample data they own, so the pointers held by sets stay valid.
    std::sort(entries_.begin(), entries_.end(), [](const CacheEntry& a, const CacheEntry& b) {
        return a.refCount != b.refCount ? a.refCount > b.refCount : a.stamp > b.stamp;
    });
    uint64_t total = 0;
    size_t cut = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        CacheEntry& entry = entries_[i];
        if (entry.refCount > 0) {
            // Referenced entries sort first; one behind the cut would be lost.
            KELM_CHECK(entry.data && i < cut);
            continue;
        }
        total += entry.data ? uint64_t(entry.data->samples.capacity) * 16 : 0;
        // The total keeps counting freed entries, so everything after the first one over budget
        // goes as well. With a budget of 100 and sizes 60, 50 and 10, the totals are 60, 110 and
        // 120: only the first stays and cut is 1.
        if (total > budget) {
            entry.data.reset();
            cut = std::min(cut, i);
        }
    }
    entries_.resize(cut);
}

size_t SamplesManager::entryCount() const
{
    MutexLocker lock(mutex_);
    return entries_.size();
}

int64_t SamplesManager::referenceCount(const SampleSource& source, float rate) const
{
    // Repeats the test of lookup, which is not const, and leaves the stamp alone, so asking does
    // not change the eviction order. A result of 0 means cached but unused.
    MutexLocker lock(mutex_);
    for (const CacheEntry& entry : entries_)
        if (entry.data && sameSource(entry.source, source) && entry.data->sampleRate == rate)
            return entry.refCount;
    return -1;
}

// Takes no lock itself although it uses the shared resampler_; loadSet calls it with mutex_ held.
std::unique_ptr<InterleavedSampleData> SamplesManager::decode(const SampleSource& source, float rate)
{
    if (!source.provider)
        return nullptr;
    const float target = rate != 0.0f ? rate : float(source.rate);
    const uint64_t count = uint64_t(source.frames) * source.channels;
    if (source.channels == 0 || count == 0 || count >= kMaxValues || paddedCount(count) > SimdVector::kMaxSize)
        return nullptr;
    // A declaration its bytes cannot hold is refused before anything is allocated.
    if (!sampleItemFits(source))
        return nullptr;
    std::unique_ptr<UStream> stream = source.provider->open();
    if (!stream || stream->hasError() || stream->atEnd())
        return nullptr;
    stream->seek(int32_t(uint32_t(source.offset)), UStream::FromStart);
    if (stream->hasError() || stream->atEnd())
        return nullptr;
    std::vector<float> values;
    const bool decoded = source.isFlac ? decodeFlac(*stream, source, values) : decodePcm16(*stream, source, values);
    if (!decoded || values.size() != count)
        return nullptr;
    auto item = std::make_unique<InterleavedSampleData>();
    item->sampleRate = float(source.rate);
    item->channelCount = source.channels;
    item->samples.resize(size_t(paddedCount(count)));
    // The size is checked, not assumed, because the copy and fill below write that many values.
    if (item->samples.size != paddedCount(count))
        return nullptr;
    std::copy(values.begin(), values.end(), item->samples.data);
    // Silences the padding: 100 stereo frames give 200 values, padded to 208, so the last 8 are
    // zeroed.
    std::fill(item->samples.data + count, item->samples.data + item->samples.size, 0.0f);
    values = {};
    if (!item->resample(target, &resampler_))
        return nullptr;
    if (source.gain != 1.0f)
        item->samples.scale(source.gain);
    return item;
}

bool SamplesManager::decodeFlac(UStream& stream, const SampleSource& source, std::vector<float>& values)
{
    char magic[4] = {};
    if (stream.read(magic, 4) != 4) {
        stream.failEndOfStream();
        return false;
    }
    if (std::memcmp(magic, "fLaC", 4) != 0)
        return false;
    // The decoder must read the marker itself, so the stream goes back to the item's first byte.
    // The byte allowance in the client counts from there too.
    stream.seek(-4, UStream::FromCurrent);

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!KELM_CHECK(decoder != nullptr))
        return false;
    // The callbacks keep a pointer to this local, so it has to outlive the decoder, which is
    // finished and deleted before returning.
    FlacClient client{&stream, source.byteLength, &source, &values, uint64_t(source.frames) * source.channels};
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_stream(decoder, onFlacRead, nullptr, nullptr, nullptr, nullptr, onFlacWrite,
            onFlacMetadata, onFlacError, &client);
    bool ok = KELM_CHECK(status == FLAC__STREAM_DECODER_INIT_STATUS_OK);
    if (ok)
        ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    // A decoder that reaches the end normally may still have skipped damaged frames or delivered
    // too few, so each condition is tested as well.
    return ok && client.confirmed && !client.errors && !client.overrun && values.size() == client.expected;
}

bool SamplesManager::decodePcm16(UStream& stream, const SampleSource& source, std::vector<float>& values)
{
    const uint64_t count = uint64_t(source.frames) * source.channels;
    constexpr size_t kPass = 8192;
    int16_t buffer[kPass];
    stream.setByteOrder(UStream::LittleEndian);
    while (values.size() < count && stream.isGood()) {
        // Reads in passes that fit the stack buffer: 20000 values take 8192, 8192 and 3616. A
        // short pass ends the loop, and the count test below then rejects the item.
        const size_t want = size_t(std::min<uint64_t>(kPass, count - values.size()));
        const size_t got = stream.readShorts(buffer, want);
        // 32767 maps to 1.0, so -32768 lands slightly below -1.0.
        for (size_t i = 0; i < got; ++i)
            values.push_back(float(buffer[i]) * (1.0f / 32767.0f));
        if (got < want)
            break;
    }
    return !stream.hasError() && !stream.atEnd() && values.size() == count;
}

} // namespace kelm
