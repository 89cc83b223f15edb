/*
 * Loads instrument banks from a stream, and builds and signs new ones. load checks the leading
 * words, sends versions up to 15 to readLegacy, and lets newer ones into readBody after
 * checkSignature has accepted them, through a view that ends with the signed bytes. The readers
 * fill shared lists of instruments, reverbs, presets and samples, while state and errorText keep
 * the first failure. Sample data are not loaded but located: each entry points at the provider,
 * which must outlive it. writeBank lays out its sections in the order readBody expects, and
 * signBankBody appends the trailer that checkSignature takes apart.
 */
#include "eng/storage/instrument_bank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bas/error.h"
#include "bas/md5.h"
#include "bas/string_utils.h"
#include "bas/ustream.h"
#include "eng/storage/archive.h"
#include "eng/storage/instrument_data_io.h"
#include "eng/storage/param_io.h"
#include "eng/storage/ustream_provider.h"

namespace kelm {

namespace {

constexpr const char* kSource = "eng\\instrument_bank";
constexpr size_t kMaxListedName = 100; // entry and sample-set names of instruments
constexpr size_t kMaxPresetName = 1000; // preset names, reverb names
constexpr uint32_t kOldDirectoryEnd = 0xFFFFFFFFu;
constexpr uint32_t kOldMarkerAway = 1234; // fields and data at a position of their own
constexpr uint32_t kOldMarkerInPlace = 3214;
constexpr uint32_t kOldPositionInPlace = 0xFFFFFFFBu;
// Ten words of four bytes each. writeSampleStream computes positions from this, so it must change
// together with the words written there and read in readKvr2SampleDirectory.
constexpr uint32_t kKvr2EntryBytes = 40;
constexpr uint32_t kHashPiece = 16384;
constexpr uint32_t kMinKeyBits = 512;
// 1472 bits, a signature block of 184 bytes. BankSigningKey::parse refuses longer keys, and
// hasTrailerOfOtherKey searches block lengths up to this one.
constexpr uint32_t kMaxKeyBits = 46 * 32;
constexpr const char* kLegacyTitle = "Sonavel v2.x add-on";
constexpr uint32_t kLegacyNumber = 100000;

// Instrument keys of early factory instruments that banks before version 32
// must not bring (their instruments were replaced by the reworked models).
constexpr const char* kHistoricKeys[] = {
    "pno;;concert_grand1.txt",
    "pno;;upright_studio.txt",
    "epn;;tine_classic_a.txt",
};

// The comparison is exact, including case.
bool isHistoricKey(const std::string& name)
{
    for (const char* k : kHistoricKeys)
        if (name == k)
            return true;
    return false;
}

// A view of the first `limit` bytes of another stream: the bank body is read
// through it so that nothing outside the signed range is ever used.
class RangeUStream : public UStream {
public:
    // Holds a reference and has no position of its own: reading or seeking here moves inner, which
    // must outlive this view.
    RangeUStream(UStream& inner, uint32_t limit) : UStream(false), inner_(inner), limit_(limit) {}

    size_t read(void* buffer, size_t n) override
    {
        // Cuts a request at the limit: with limit 100 and position 90, asking for 20 bytes reads
        // 10. At or past the limit nothing is read and the end is flagged, though not for a
        // request of zero bytes.
        const int32_t pos = inner_.tell();
        if (pos < 0 || uint32_t(pos) >= limit_ || n == 0) {
            setEnd(n != 0);
            return 0;
        }
        const size_t count = inner_.read(buffer, std::min<size_t>(n, limit_ - uint32_t(pos)));
        // An error of the inner stream is carried over, since the archive on top sees this object
        // alone. The text goes through "%s" so that a percent sign in it is not taken for a
        // conversion.
        if (inner_.hasError())
            fail("%s", inner_.errorText().c_str());
        if (count == 0)
            setEnd(true);
        return count;
    }
    size_t write(const void*, size_t) override
    {
        fail("read-only stream");
        return 0;
    }
    void seek(int32_t offset, int whence) override
    {
        // The end is the limit and not the end of the inner stream, so streamSize on this view
        // yields the signed length. Seeking past the limit is not stopped here; the next read then
        // returns nothing.
        if (whence == FromEnd)
            inner_.seek(int32_t(int64_t(limit_) + offset), FromStart);
        else
            inner_.seek(offset, whence);
    }
    int32_t tell() override { return inner_.tell(); }

private:
    UStream& inner_;
    uint32_t limit_;
};

// Byte count of a stream (its position is kept); -1 when unknown.
int64_t streamSize(UStream& stream)
{
    const int32_t here = stream.tell();
    stream.seek(0, UStream::FromEnd);
    const int32_t size = stream.tell();
    stream.seek(here, UStream::FromStart);
    return (here < 0 || size < 0) ? -1 : int64_t(size);
}

// One directory word: four bytes, swapped by the stream's byte order.
bool readWord(UStream& stream, uint32_t& value)
{
    value = 0;
    stream.readU32(&value);
    return stream.isGood();
}

// True when `count` items of at least `minBytes` each fit between the position
// and `limit`.
bool fitsBefore(UStream& stream, uint64_t count, uint32_t minBytes, uint32_t limit)
{
    // The position is compared with the limit before the subtraction, which would wrap otherwise,
    // and the product is formed in 64 bits. At position 100 with limit 180, ten items of 8 bytes
    // fit and eleven do not. Callers use this to refuse an absurd count before looping over it.
    const int32_t pos = stream.tell();
    return pos >= 0 && uint32_t(pos) <= limit && count * minBytes <= uint64_t(limit - uint32_t(pos));
}

// The end of the innermost open chunk of a reading archive, or of its stream
// when the chunk claims more.
uint32_t chunkEnd(const Archive& ar)
{
    // Needs an open chunk, since back() on an empty stack is undefined; readLegacy opens none and
    // uses the stream size instead. With an unknown size the result is 0, which makes a following
    // fitsBefore fail at any later position.
    const Archive::ChunkFrame& f = ar.chunkStack().back();
    const int64_t size = streamSize(*ar.stream());
    return uint32_t(std::min<int64_t>(int64_t(f.payloadPos) + f.length, std::max<int64_t>(size, 0)));
}

// Lowest byte first, whatever the byte order of the machine; signBankBody writes its words the
// same way.
uint32_t wordAt(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// True when the stream ends in the trailer of a key whose block length is not
// `ownBlockBytes`: a zero spare word and a block length L of a 512- to
// 1472-bit key, followed by exactly L bytes.
bool hasTrailerOfOtherKey(UStream& stream, int64_t size, uint32_t ownBlockBytes)
{
    // Tries block lengths of 64, 68 and so on up to 184 bytes. For a file of 1000 bytes and a
    // length of 128 the two words are expected at 864, because 864 + 8 + 128 = 1000. The stream is
    // left wherever the last try ended, so a caller must seek before reading on.
    for (uint32_t length = kMinKeyBits / 8; length <= kMaxKeyBits / 8; length += 4) {
        if (length == ownBlockBytes || size < int64_t(length) + 8)
            continue;
        uint8_t words[8];
        stream.seek(int32_t(size - length - 8), UStream::FromStart);
        if (stream.read(words, 8) == 8 && wordAt(words) == 0 && wordAt(words + 4) == length)
            return true;
    }
    return false;
}

Digest md5Of(const std::vector<uint8_t>& bytes)
{
    // Empty input gives an all-zero digest instead of the MD5 of nothing, so a preset without an
    // attachment carries zeros.
    Digest d{};
    if (bytes.empty())
        return d;
    Md5 md5;
    md5.update(bytes.data(), int(bytes.size()));
    md5.final(d.data());
    return d;
}

} // namespace

// ---- Loader ---------------------------------------------------------------------

InstrumentBankLoader::InstrumentBankLoader(RsaKey* key) : key(key) {}

InstrumentBankLoader::~InstrumentBankLoader() = default;

// The first failure wins; later calls change nothing. That lets an inner reader record a precise
// text while its callers still report their general one. The result is false in either case, so
// that callers can return it directly.
bool InstrumentBankLoader::fail(int32_t newState, const std::string& text)
{
    if (state == kBankLoaded) {
        state = newState;
        errorText = text;
    }
    return false;
}

// Opens the provider, picks the reader by version and logs a failure once at the end. Items read
// before a failure stay in the lists, so the caller has to ask ok() before using them.
void InstrumentBankLoader::load(const UStreamProvider& provider)
{
    std::unique_ptr<UStream> stream = provider.open();
    if (!stream || !stream->isGood()) {
        fail(kBankOpenFailed, "open failed");
    } else {
        Archive ar(stream.get(), true);
        // These first words are read before any signature check, because the version decides
        // whether there is a signature to look for.
        const uint32_t magic = ar.readU32();
        const uint32_t version = ar.readU32();
        if (ar.failed() || magic != kBankMagic) {
            fail(kBankNotABank, "wrong preset data");
        } else if ((version >= 16 && version <= 18) || version >= 50) {
            fail(kBankUnreadableVersion,
                "cannot read this file (" + provider.name + ") with your version of Sonavel60");
        } else if (version > 5 && ar.readU32() != kBankLayoutWord) {
            fail(kBankUnreadableVersion, "preset mismatch");
        } else if (version <= 15) {
            readLegacy(provider, ar);
        } else {
            // Remembered because checkSignature moves the stream to hash it from byte 0.
            const int32_t bodyStart = stream->tell();
            uint32_t signedBytes = 0;
            // Without a key the bank is treated as signed by another one, so no bank of version 19
            // or later loads.
            const Signature signature = key ? checkSignature(*stream, *key, &signedBytes) : Signature::OtherKey;
            if (signature == Signature::OtherKey) {
                fail(kBankCorrupt, "the signature of \"" + provider.name + "\" does not match this build's bank key");
            } else if (signature == Signature::Damaged) {
                fail(kBankCorrupt, "Corrupt or truncated file");
            } else {
                // The view keeps the positions of the underlying stream, so the absolute offsets
                // stored in the bank remain valid. A new archive is made on it, since the first
                // one reads the raw stream past the signed part.
                RangeUStream range(*stream, signedBytes);
                range.seek(bodyStart, UStream::FromStart);
                Archive body(&range, true);
                readBody(provider, version, body);
            }
        }
    }
    // The stream is released before the result is reported. The sample entries refer to the
    // provider and not to this stream, so they do not depend on it.
    stream.reset();
    if (ok())
        return;
    if (errorText.find(provider.name) != std::string::npos) // the text names the source already
        warning("bank", "%s", errorText.c_str());
    else
        warning("bank", "%s: %s", provider.name.c_str(), errorText.c_str());
}

// Expects the file to be the body, a spare word, the block length and one signature block. The
// body is hashed, the block is transformed with the key, and the outcome must hold the digest in
// bytes 0 to 15, the body length in 16 to 19 and the fixed padding from 20 on. signedBytes may be
// null and is set for a valid signature alone. The stream position is not restored.
InstrumentBankLoader::Signature InstrumentBankLoader::checkSignature(UStream& stream, RsaKey& key,
    uint32_t* signedBytes)
{
    const uint32_t blockBytes = signatureBytes(key.N);
    const std::vector<uint8_t> padding = signedBlockPadding(key.N);
    const int64_t size = streamSize(stream);
    // An empty padding means a modulus below 512 bits, with which no block can be checked.
    if (padding.empty() || size < 0 || stream.hasError())
        return Signature::Damaged;
    if (size < int64_t(blockBytes) + 8)
        return hasTrailerOfOtherKey(stream, size, blockBytes) ? Signature::OtherKey : Signature::Damaged;

    // The size test above keeps this from going negative. With a 1024-bit key and a file of 1000
    // bytes, 1000 - 128 - 8 = 864 bytes are hashed.
    const uint32_t hashed = uint32_t(size - blockBytes - 8);
    stream.seek(0, UStream::FromStart);
    Md5 md5;
    std::vector<uint8_t> piece(kHashPiece);
    for (uint32_t done = 0; done < hashed;) {
        // The last piece is shortened, so the loop stops exactly at the trailer and the reads
        // below need no seek.
        const uint32_t n = std::min(kHashPiece, hashed - done);
        if (stream.read(piece.data(), n) != n || stream.hasError())
            return Signature::Damaged;
        md5.update(piece.data(), int(n));
        done += n;
    }
    uint8_t trailer[8];
    std::vector<uint8_t> block(blockBytes), result(blockBytes);
    if (stream.read(trailer, 8) != 8 || stream.read(block.data(), blockBytes) != blockBytes)
        return Signature::Damaged;
    if (!key.transformBlocks(block.data(), result.data(), blockBytes))
        return Signature::Damaged;

    // The padding is compared before the digest because it tells the two failures apart: a foreign
    // key spoils the padding, while a changed body leaves it intact and fails at the digest.
    if (!std::equal(padding.begin(), padding.end(), result.begin() + 20)) {
        // Not a block of this key. With the trailer in its place (a spare word
        // and a block length of this key's or another key's size) the bank was
        // signed with another key; otherwise it was cut or damaged.
        const bool ownTrailer = wordAt(trailer + 4) == blockBytes;
        return ownTrailer || hasTrailerOfOtherKey(stream, size, blockBytes) ? Signature::OtherKey
                                                                            : Signature::Damaged;
    }
    Digest digest;
    md5.final(digest.data());
    // Both must agree: the digest covers the content, the stored length ties the block to this
    // exact body size.
    if (std::memcmp(result.data(), digest.data(), 16) != 0 || wordAt(&result[16]) != hashed)
        return Signature::Damaged;
    if (signedBytes)
        *signedBytes = hashed;
    return Signature::Valid;
}

bool InstrumentBankLoader::readPresetSettings(Archive& ar, uint32_t partType, AllUserParams& settings)
{
    Preset::deserializeMiniFxp(ar, settings, partType, 0);
    return !ar.failed();
}

// Reads the sections in the order writeBank writes them; each one relies on the stream standing
// right behind the previous chunk. An early return leaves chunks open, which does no harm because
// load discards the archive afterwards.
void InstrumentBankLoader::readBody(const UStreamProvider& provider, uint32_t version, Archive& ar)
{
    UStream& stream = *ar.stream();
    const FsPath fileRef(provider.name, true);

    // 1. Header.
    {
        std::string t, d;
        ar.enterChunk(bankchunk::kHeader);
        ar.readString(t);
        ar.readString(d);
        const uint32_t n = ar.readU32();
        ar.leaveChunkRead(bankchunk::kHeader);
        // The three fields are taken over together or not at all. A failed header is not reported
        // here.
        if (!ar.failed()) {
            title = t;
            date = d;
            number = n;
        }
    }

    // 2. Instruments.
    ar.enterChunk(bankchunk::kInstruments);
    const uint32_t instrumentCount = ar.readU32();
    // The count is checked against the fixed maximum and against the bytes left in the chunk, 8
    // being the least an entry can take, before the loop starts creating objects.
    if (ar.failed() || instrumentCount > kBankMaxInstruments || !fitsBefore(stream, instrumentCount, 8, chunkEnd(ar)))
        return (void)fail(kBankCorrupt, "invalid svl file (1)");
    for (uint32_t j = 0; j < instrumentCount; ++j) {
        ar.enterChunk(bankchunk::kInstrument);
        std::string entryName, sampleSetName;
        ar.readString(entryName);
        ar.readString(sampleSetName);
        if (ar.failed() || entryName.size() > kMaxListedName || sampleSetName.size() > kMaxListedName)
            return (void)fail(kBankCorrupt, "unexpected stuff");
        // load sends versions below 19 elsewhere, so in practice this concerns versions 19 to 31.
        if (version < 32 && isHistoricKey(entryName))
            return (void)fail(kBankHistoricInstrument, "unexpected stuff");
        instruments.push_back(std::make_unique<BankInstrument>(entryName, int32_t(j), sampleSetName));
        // The cast selects the serialize overload for the base part. Entry name, index and sample
        // set name are not part of it and were set by the constructor.
        serialize(ar, static_cast<InstrumentData&>(*instruments.back()));
        ar.leaveChunkRead(bankchunk::kInstrument);
        if (ar.failed())
            return (void)fail(kBankCorrupt, "internal error while reading preset");
    }
    ar.leaveChunkRead(bankchunk::kInstruments);

    // 3. Reverbs.
    if (version >= 32) {
        // Read into a local list first, so reverbs gets nothing when the chunk itself is
        // unreadable. The entries are then checked one by one as they are moved over.
        std::vector<ReverbParams> list;
        ar.enterChunk(bankchunk::kReverbs);
        ReverbParams::serializeList(list, ar);
        ar.leaveChunkRead(bankchunk::kReverbs);
        if (ar.failed())
            return (void)fail(kBankCorrupt, "file truncated/re");
        for (ReverbParams& r : list) {
            if (r.name.size() > kMaxPresetName || r.key.empty())
                return (void)fail(kBankCorrupt, "file truncated/re");
            reverbs.push_back(std::make_unique<ReverbParams>(std::move(r)));
        }
    }

    // 4. Presets.
    ar.enterChunk(bankchunk::kPresets);
    const uint32_t presetCount = ar.readU32();
    if (ar.failed() || presetCount > kBankMaxPresets || !fitsBefore(stream, presetCount, 8, chunkEnd(ar)))
        return (void)fail(kBankCorrupt, "invalid svl file (2)");
    for (uint32_t i = 0; i < presetCount; ++i) {
        ar.enterChunk(bankchunk::kPreset);
        std::string name, copyright, bankText;
        ar.readString(name);
        // Banks before version 49 store no part type, and their presets count as whole ones. The
        // value must be checked before the settings are read, since readPresetSettings depends on
        // it.
        const uint32_t partType = version >= 49 ? ar.readU32() : kPartWhole;
        if (!ar.failed() && !isPartType(partType)) {
            ar.failCorrupt(kSource, 1);
            return (void)fail(kBankCorrupt, "file truncated");
        }
        ar.readString(copyright);
        ar.readString(bankText);
        std::vector<uint8_t> attachment;
        // Older banks have no attachment field. The vector then stays empty and md5Of returns
        // zeros for it.
        if (version >= 37)
            ar.readBytes(attachment);
        AllUserParams settings;
        readPresetSettings(ar, partType, settings);
        if (ar.failed() || name.size() > kMaxPresetName)
            return (void)fail(kBankCorrupt, "file truncated");
        if (name.empty())
            return (void)fail(kBankCorrupt, "preset without a name");
        // A preset for a single part may leave the instrument open; a whole preset may not.
        if (partType == kPartWhole && settings.instrumentKey.familyKey.empty())
            return (void)fail(kBankCorrupt, "preset without an instrument");
        // The result is not looked at here. A refused preset is already recorded in state by
        // addPreset, and reading continues with the next one.
        addPreset(name, fileRef, i, copyright, bankText, attachment, md5Of(attachment), settings, partType);
        ar.leaveChunkRead(bankchunk::kPreset);
        if (ar.failed())
            return (void)fail(kBankCorrupt, "file truncated");
    }

    // 5. Reverb presets: one per entry of every reverb, numbered on.
    uint32_t index = presetCount;
    for (const auto& r : reverbs) {
        for (const ReverbEntry& entry : r->entries) {
            if (entry.name.empty() || entry.name.size() > kMaxPresetName)
                return (void)fail(kBankCorrupt, "preset without a name");
            AllUserParams settings;
            // Only the reverb part of these settings is filled in, from the key of its reverb and
            // the values of the entry; the rest keeps its defaults.
            settings.reverb.assign(ReverbKey{r->name, r->key}, entry.values);
            addPreset(entry.name, fileRef, index++, makerCopyright(), "", {}, Digest{}, settings, 4);
        }
    }
    ar.leaveChunkRead(bankchunk::kPresets);

    // 6. Named blocks.
    ar.enterChunk(bankchunk::kBlobs);
    const uint32_t blobCount = ar.readU32();
    // There is no fixed maximum for blocks, so this test is what bounds the loop. An entry takes
    // at least two length words.
    if (ar.failed() || !fitsBefore(stream, blobCount, 8, chunkEnd(ar)))
        return (void)fail(kBankCorrupt, "file truncated");
    for (uint32_t k = 0; k < blobCount && !ar.failed(); ++k) {
        std::string name;
        std::vector<uint8_t> bytes;
        ar.readString(name);
        ar.readBytes(bytes);
        // A name that occurs twice keeps the bytes of its later entry.
        if (!ar.failed())
            blobs[name] = std::move(bytes);
    }
    ar.leaveChunkRead(bankchunk::kBlobs);
    if (ar.failed())
        return (void)fail(kBankCorrupt, "file truncated");

    // 7. Sample streams, which end exactly where their chunk ends.
    ar.enterChunk(bankchunk::kSampleStreams);
    const uint32_t streamCount = ar.readU32();
    if (ar.failed())
        return (void)fail(kBankCorrupt, "file truncated");
    // readSampleStreams has recorded its own error text by the time it returns false.
    if (!readSampleStreams(ar, provider, streamCount, chunkEnd(ar)))
        return;
    ar.leaveChunkRead(bankchunk::kSampleStreams);
    if (ar.failed())
        return (void)fail(kBankCorrupt, "wrong layout");
}

// Reads a name and an end position for each stream, then its directory, and jumps to the end
// position, which passes over the sample data. Shared by both bank layouts: readBody passes the
// end of the chunk as limit, readLegacy the size of the file.
bool InstrumentBankLoader::readSampleStreams(Archive& ar, const UStreamProvider& provider, uint32_t count,
    uint32_t limit)
{
    UStream& stream = *ar.stream();
    // Every stream takes at least its name count, its end word and four bytes
    // of directory.
    if (!fitsBefore(stream, count, 12, limit))
        return fail(kBankCorrupt, "file truncated");
    for (uint32_t k = 0; k < count; ++k) {
        std::string name;
        ar.readString(name);
        const uint32_t end = ar.readU32();
        if (ar.failed())
            return fail(kBankCorrupt, "file truncated");
        if (name.size() >= kMaxListedName)
            return fail(kBankCorrupt, "sample stream name too long");
        // Each stream ends after its own start and inside its container.
        const int32_t pos = stream.tell();
        // The end is an absolute position in the file. Requiring it to lie after the current one
        // makes each stream move forward, so a bank cannot send the loop back over bytes already
        // read.
        if (pos < 0 || end <= uint32_t(pos) || end > limit)
            return fail(kBankCorrupt, "data corrupted or file truncated");
        // If the directory reader has already described a bad item through refuseSampleItem, that
        // text stays, because fail keeps the first one.
        if (!readSampleDirectory(stream, provider, name, end))
            return fail(kBankCorrupt, "data corrupted or file truncated");
        // The directory readers may stop anywhere, so the position is set explicitly for the next
        // stream.
        stream.seek(int32_t(end), UStream::FromStart);
    }
    return true;
}

// The first four bytes choose the format. Without "KVR2" they are skipped unused, and the old
// reader goes on with the word after them.
bool InstrumentBankLoader::readSampleDirectory(UStream& stream, const UStreamProvider& provider,
    const std::string& setName, uint32_t end)
{
    if (!stream.isGood())
        return false;
    const int32_t start = stream.tell();
    uint8_t magic[4];
    if (stream.read(magic, 4) != 4) {
        stream.failEndOfStream();
        return false;
    }
    if (start < 0)
        return false;
    // start, the position of the magic, goes along as the lower bound for the data offsets of the
    // items.
    if (std::memcmp(magic, "KVR2", 4) == 0)
        return readKvr2SampleDirectory(stream, provider, setName, uint32_t(start), end);
    return readOldSampleDirectory(stream, provider, setName, end);
}

// The name is cut to 100 bytes and joined outside the fixed buffer, so the numbers in text are not
// crowded out by it. Returns false like fail.
bool InstrumentBankLoader::refuseSampleItem(const std::string& setName, const SampleEntry& entry)
{
    char text[200];
    std::snprintf(text, sizeof text, "sample item %d/%d declares %u channels and %u frames, more than its %u bytes hold",
        int(entry.kind), int(entry.id), entry.source.channels, entry.source.frames, entry.source.byteLength);
    return fail(kBankCorrupt, "sample stream \"" + setName.substr(0, kMaxListedName) + "\": " + text);
}

// Follows a chain of entries, each starting with the position of the next. The chain ends after an
// entry whose next is 0, at the end mark, or at an entry of kind 0 with next 0. Items already
// added remain in samples when a later one is refused.
bool InstrumentBankLoader::readKvr2SampleDirectory(UStream& stream, const UStreamProvider& provider,
    const std::string& setName, uint32_t start, uint32_t end)
{
    uint32_t version = 0;
    if (!readWord(stream, version) || version != 1)
        return false;
    const uint64_t nameHash = stringHash(setName);
    for (;;) {
        uint32_t next = 0, kind = 0;
        if (!readWord(stream, next))
            return false;
        // The mark stands in place of a whole entry and is how writeSampleStream stores a stream
        // without items.
        if (next == kOldDirectoryEnd)
            return true;
        if (!readWord(stream, kind))
            return false;
        if (kind == 0)
            return next == 0;
        // The order is the one in the file and must match writeSampleStream.
        uint32_t id, rate, gainBits, channels, frames, bytesPerSample, byteLength, offset;
        for (uint32_t* w : {&id, &rate, &gainBits, &channels, &frames, &bytesPerSample, &byteLength, &offset})
            if (!readWord(stream, *w))
                return false;
        // Read as a word and reinterpreted bit by bit, so it gets the same byte order treatment as
        // the others. NaN and infinity are turned away below.
        const float gain = std::bit_cast<float>(gainBits);
        if (kind > 10 || rate < 1000 || rate > 1000000 || channels > 100 || bytesPerSample != 2 ||
            !std::isfinite(gain))
            return false;
        // The item's data lies inside its sample stream.
        if (offset < start || offset > end || byteLength > end - offset)
            return false;
        SampleEntry entry;
        entry.setName = setName;
        entry.kind = int32_t(kind);
        entry.id = int32_t(id);
        // offset is absolute within the bank file, so the sample can later be found through the
        // provider alone.
        entry.source = {&provider, offset, 1, byteLength, channels, frames, rate, gain, nameHash};
        // The byte range was checked above; this compares the declared channels and frames with
        // that number of bytes.
        if (!sampleItemFits(entry.source))
            return refuseSampleItem(setName, entry);
        samples.push_back(std::move(entry));
        if (next == 0)
            return true;
        // The next entry lies after this one, with room for its first words.
        const int32_t here = stream.tell();
        // Links may only point forward, which guarantees that the loop ends. next > end is tested
        // first so that end - next cannot wrap. The 8 bytes are the room for the next and kind
        // words.
        if (here < 0 || next < uint32_t(here) || next > end || end - next < 8)
            return false;
        stream.seek(int32_t(next), UStream::FromStart);
    }
}

// This directory holds count items of kind 1, each with an id, and then three more without one. An
// item either carries its fields and data in place or points to them elsewhere in the file.
bool InstrumentBankLoader::readOldSampleDirectory(UStream& stream, const UStreamProvider& provider,
    const std::string& setName, uint32_t end)
{
    uint32_t count = 0;
    if (!readWord(stream, count))
        return false;
    // Every entry takes at least a marker and a position.
    if (!fitsBefore(stream, uint64_t(count) + 3, 8, end))
        return false;
    const uint64_t nameHash = stringHash(setName);
    for (uint64_t i = 0; i < uint64_t(count) + 3; ++i) {
        int32_t kind = 1;
        uint32_t id = 0;
        if (i < count) {
            if (!readWord(stream, id))
                return false;
        } else {
            // The three trailing items get kinds 2, 3 and 4 and keep id 0; no id word is stored
            // for them.
            kind = int32_t(2 + (i - count));
        }
        uint32_t marker = 0;
        if (!readWord(stream, marker))
            return false;
        // Stays -1 while the fields follow in place. Otherwise it holds the directory position to
        // return to after reading them elsewhere.
        int64_t resume = -1;
        if (marker == kOldMarkerAway) {
            uint32_t position = 0;
            if (!readWord(stream, position))
                return false;
            if (position != kOldPositionInPlace) {
                resume = stream.tell();
                // The fields (16 bytes) at position + 4 lie inside the stream.
                if (position > end || end - position < 20)
                    return false;
                stream.seek(int32_t(position + 4), UStream::FromStart);
            }
        } else if (marker != kOldMarkerInPlace) {
            return false;
        }
        uint32_t rate, channels, byteLength, frames;
        for (uint32_t* w : {&rate, &channels, &byteLength, &frames})
            if (!readWord(stream, *w))
                return false;
        // The data begin right after the four fields, in both variants.
        const int32_t offset = stream.tell();
        if (rate < 10001 || rate > 199999 || offset < 0 || uint32_t(offset) > end ||
            byteLength > end - uint32_t(offset))
            return false;
        // After a jump the directory continues where it was left; in place, the next item starts
        // behind the data of this one.
        if (resume >= 0)
            stream.seek(int32_t(resume), UStream::FromStart);
        else
            stream.seek(int32_t(uint32_t(offset) + byteLength), UStream::FromStart);
        if (!stream.isGood())
            return false;
        SampleEntry entry;
        entry.setName = setName;
        entry.kind = kind;
        entry.id = int32_t(id);
        // The old format stores no gain, so 1.0 is set.
        entry.source = {&provider, uint64_t(offset), 1, byteLength, channels, frames, rate, 1.0f, nameHash};
        if (!sampleItemFits(entry.source))
            return refuseSampleItem(setName, entry);
        samples.push_back(std::move(entry));
    }
    return true;
}

// Reads a flat layout without chunks: instruments, sample streams, then presets. The order differs
// from readBody, where the samples come last. Title and number are fixed values, as this layout
// has no header section.
void InstrumentBankLoader::readLegacy(const UStreamProvider& provider, Archive& ar)
{
    UStream& stream = *ar.stream();
    const FsPath fileRef(provider.name, true);
    title = kLegacyTitle;
    number = kLegacyNumber;
    const int64_t size = streamSize(stream);
    if (size < 0)
        return (void)fail(kBankNotABank, "internal error while reading preset");
    // Takes the place of a chunk end in the range checks below.
    const uint32_t limit = uint32_t(size);

    const uint32_t instrumentCount = ar.readU32();
    if (ar.failed() || !fitsBefore(stream, instrumentCount, 8, limit))
        return (void)fail(kBankNotABank, "internal error while reading preset");
    for (uint32_t i = 0; i < instrumentCount; ++i) {
        std::string entryName;
        ar.readString(entryName);
        if (!ar.failed() && entryName.size() >= kMaxListedName)
            return (void)fail(kBankCorrupt, "instrument name too long");
        // The sample set name is unknown at this point; addLegacyPreset fills it in from the first
        // preset that uses the instrument.
        instruments.push_back(std::make_unique<BankInstrument>(entryName, int32_t(i), std::string()));
        serialize(ar, static_cast<InstrumentData&>(*instruments.back()));
        if (ar.failed())
            return (void)fail(kBankNotABank, "internal error while reading preset");
    }

    const uint32_t streamCount = ar.readU32();
    if (ar.failed())
        return (void)fail(kBankCorrupt, "file truncated");
    if (!readSampleStreams(ar, provider, streamCount, limit))
        return;

    // readSampleStreams has left the stream at the end of the last sample stream, where the
    // presets begin.
    const uint32_t presetCount = ar.readU32();
    if (ar.failed())
        return (void)fail(kBankCorrupt, "file truncated");
    if (presetCount >= kBankMaxPresets)
        return (void)fail(kBankCorrupt, "too many presets");
    for (uint32_t k = 0; k < presetCount; ++k) {
        std::string name, instrumentName, sampleSetName, unused;
        ar.readString(name);
        const uint32_t presetVersion = ar.readU32();
        // The version error is set on the archive, so the failed() check after the settings is the
        // one that stops the load.
        if (!ar.failed() && presetVersion > 1)
            ar.setVersionError();
        ar.readString(instrumentName);
        ar.readString(sampleSetName);
        // Read merely to move past it.
        ar.readString(unused);
        AllUserParams settings;
        deserialize(ar, settings);
        if (ar.failed())
            return (void)fail(kBankCorrupt, "file truncated");
        if (name.empty())
            return (void)fail(kBankCorrupt, "preset without a name");
        // A false result ends the list. The load counts as failed if addLegacyPreset called fail;
        // for a conflicting sample set or an empty family key it returns without doing so, and the
        // presets read so far remain.
        if (!addLegacyPreset(name, instrumentName, sampleSetName, fileRef, k, settings))
            break;
    }
}

bool InstrumentBankLoader::addPreset(const std::string& name, const FsPath& fileRef, uint32_t bankIndex,
    const std::string& copyright, const std::string& bankText,
    const std::vector<uint8_t>& attachment, const Digest& attachmentDigest,
    const AllUserParams& settings, uint32_t partType)
{
    auto preset = std::make_unique<Preset>();
    // The preset joins the list after init has accepted it, so a refused one leaves no trace there
    // apart from the recorded failure.
    if (!preset->init(true, fileRef, bankIndex, settings, name, partType))
        return fail(kBankCorrupt, "preset without an instrument");
    preset->copyright = copyright;
    preset->bankText = bankText;
    preset->attachment = attachment;
    preset->attachmentDigest = attachmentDigest;
    presets.push_back(std::move(preset));
    return true;
}

bool InstrumentBankLoader::addLegacyPreset(const std::string& name, const std::string& instrumentName,
    const std::string& sampleSetName, const FsPath& fileRef,
    uint32_t bankIndex, const AllUserParams& settings)
{
    // Points into an object owned by instruments, so the changes below alter the loaded instrument
    // itself.
    BankInstrument* instrument = findInstrumentByEntryName(instrumentName);
    if (!instrument)
        return fail(kBankCorrupt, "preset of an unknown instrument");
    // The first preset decides which sample set the instrument uses, and later ones must name the
    // same.
    if (instrument->sampleSetName.empty())
        instrument->sampleSetName = sampleSetName;
    else if (instrument->sampleSetName != sampleSetName)
        return false;

    InstrumentInfo& info = instrument->info;
    // An instrument that still has the placeholder key is given an identity here: the entry name
    // becomes its family key, and the preset at hand supplies the display name and, with its first
    // 12 bytes, text2.
    if (info.familyKey == "??") {
        info.familyKey = instrumentName;
        info.classId = 0;
        info.name.clear();
        info.text2 = name.substr(0, 12);
        info.displayName = name;
        info.displayVariant.clear();
        info.description = "This is an instrument imported from Sonavel version 2";
        info.setPicturePath();
    }
    if (info.familyKey.empty())
        return false;

    // The caller's settings are const, so the key goes into a copy. Writing the key's parts back
    // into info makes the instrument and its preset carry the same values.
    AllUserParams values = settings;
    values.instrumentKey = info.key();
    info.familyKey = values.instrumentKey.familyKey;
    info.name = values.instrumentKey.name;

    auto preset = std::make_unique<Preset>();
    if (!preset->init(true, fileRef, bankIndex, values, name, kPartWhole))
        return fail(kBankCorrupt, "preset without an instrument");
    presets.push_back(std::move(preset));
    return true;
}

void InstrumentBankLoader::addPcmSample(const std::string& setName, int32_t kind, int32_t id,
    const UStreamProvider& provider, uint64_t offset, uint32_t channels,
    uint32_t frames, uint32_t rate)
{
    SampleEntry entry;
    entry.setName = setName;
    entry.kind = kind;
    entry.id = id;
    // Two bytes for each sample: 1000 frames of 2 channels make 4000 bytes. The product is formed
    // in 32 bits, so the caller must keep it within that range. Unlike the directory readers, this
    // checks nothing.
    entry.source = {&provider, offset, 0, frames * channels * 2, channels, frames, rate, 1.0f, stringHash(setName)};
    samples.push_back(std::move(entry));
}

// Returns the first match, or null. The pointer stays valid while the list grows, because the list
// holds the instruments by unique_ptr.
BankInstrument* InstrumentBankLoader::findInstrumentByEntryName(const std::string& name) const
{
    for (const auto& i : instruments)
        if (i->entryName == name)
            return i.get();
    return nullptr;
}

// ---- Keys -------------------------------------------------------------------------

uint32_t signatureBytes(const BigInt& modulus) { return 4 * ((modulus.bitLength() + 31) / 32); }

// Builds bytes 20 and up of a signature block, with the least significant byte first. For 1024
// bits the block has 128 bytes, so the padding has 108: bytes 20 to 126 are 0xFF and byte 127 is
// zero. An empty result means that the modulus is too small.
std::vector<uint8_t> signedBlockPadding(const BigInt& modulus)
{
    const uint32_t bits = modulus.bitLength();
    if (bits < kMinKeyBits)
        return {};
    const uint32_t topByte = (bits - 1) / 8; // the byte that holds the top bit
    std::vector<uint8_t> padding(signatureBytes(modulus) - 20, 0);
    // Stopping before the byte with the top bit leaves it zero, which keeps the block smaller than
    // the modulus. A value at or above the modulus would not survive the round trip through both
    // exponents.
    for (uint32_t i = 20; i < topByte; ++i)
        padding[i - 20] = 0xFF;
    return padding;
}

namespace {

// Accepts up to 512 digits in either case and skips blanks and colons, so grouped notation works.
// value is left alone when the text is refused.
bool parseHex(const std::string& text, BigInt& value)
{
    std::string digits;
    for (char c : text)
        if (!std::isspace(uint8_t(c)) && c != ':')
            digits += c;
    if (digits.empty() || digits.size() > 8 * 64)
        return false;
    std::vector<uint32_t> words((digits.size() + 7) / 8, 0);
    for (size_t i = 0; i < digits.size(); ++i) {
        // Works from the last digit backwards, filling the lowest word first. "1A2B3C4D5" gives
        // the words 0xA2B3C4D5 and 0x1.
        const char c = digits[digits.size() - 1 - i];
        uint32_t nibble;
        if (c >= '0' && c <= '9')
            nibble = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            nibble = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            nibble = uint32_t(c - 'A' + 10);
        else
            return false;
        words[i / 8] |= nibble << (4 * (i % 8));
    }
    value = BigInt::fromWords(words.data(), uint32_t(words.size()));
    return true;
}

} // namespace

// Reads one keyword and hex number on each line, with "#" starting a comment. When a keyword is
// repeated, the later value replaces the earlier. The fields are written while reading, so after a
// false result the key may be partly filled and must not be used.
bool BankSigningKey::parse(const std::string& text, std::string& error)
{
    bool haveModulus = false, havePublic = false, havePrivate = false;
    size_t lineNo = 0;
    for (const std::string& rawLine : split(text, '\n')) {
        ++lineNo;
        std::string line = rawLine.substr(0, rawLine.find('#'));
        const size_t space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        // A line of a Windows text file that is otherwise empty still has its carriage return.
        // Behind a number it needs no care, as parseHex skips white space.
        if (word.empty() || word == "\r")
            continue;
        BigInt* target = word == "modulus" ? &modulus : word == "public" ? &publicExponent
            : word == "private"                                          ? &privateExponent
                                                                         : nullptr;
        if (!target || !parseHex(rest, *target)) {
            error = strFormat("key line %zu is not \"modulus|public|private <hex>\"", lineNo);
            return false;
        }
        (word == "modulus" ? haveModulus : word == "public" ? havePublic
                                                            : havePrivate) = true;
    }
    if (!haveModulus || !havePublic || !havePrivate) {
        error = "the key needs a modulus, a public and a private exponent";
        return false;
    }
    // The lower bound comes from signedBlockPadding, which is empty below 512 bits.
    if (!modulus.isOdd() || modulus.bitLength() > kMaxKeyBits || signedBlockPadding(modulus).empty()) {
        error = "the key's modulus must be odd and of 512 to 1472 bits";
        return false;
    }
    // The halves must form one pair.
    const BigInt probe(0x5eed1234u);
    // Raising the probe to one exponent and then the other must return it. That works as a test
    // because the probe is far smaller than a modulus of at least 512 bits. The zero exponents are
    // sorted out before the costly powers.
    if (publicExponent.isZero() || privateExponent.isZero() ||
        !(modPow(modPow(probe, privateExponent, modulus), publicExponent, modulus) == probe)) {
        error = "the public and private exponents do not form a pair";
        return false;
    }
    return true;
}

bool BankSigningKey::readFile(const std::string& path, std::string& error)
{
    CFileUStream file;
    if (!file.open(path, "rb")) {
        error = path + ": " + file.errorText();
        return false;
    }
    std::string text;
    char buffer[4096];
    // Stops collecting once 65536 bytes are reached, so a wrong path to a huge file does not fill
    // memory.
    for (size_t n; (n = file.read(buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, n);
    if (!parse(text, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// ---- Writer -----------------------------------------------------------------------

InstrumentData newBankInstrument()
{
    // Starts from the defaults of InstrumentData and sets the fields that need another neutral
    // value; fields not named below keep their defaults.
    InstrumentData d;
    d.rate1 = 44100.0f;
    d.rate2 = 44100.0f;
    d.rate3 = 44100.0f;
    d.value1 = 1.0f;
    d.value2 = 1.0f;
    d.value4 = 1.0f;
    d.hardnessLevels.setConstantVector({-0.0078125f, 0.0f, 0.5f, 1.0f, 1.015625f});
    d.hardnessShape = d.hardnessLevels;
    d.curve29.setConstant3(0.0f, 0.0f, 0.0f);
    d.curve30.setConstant3(0.0f, 0.0f, 0.0f);
    // The two complex factors are neutral (1 + 0i): the model takes their logarithm.
    d.curve52.setConstant2(1.0f, 0.0f);
    d.curve53.setConstant2(1.0f, 0.0f);
    d.value21 = d.value26 = d.value27 = 1.0f;
    d.keyPositions = {21, 108};
    d.cutoffPerKey = d.list23 = d.impedancePerKey = d.qPerKey = {1.0f, 1.0f};
    d.list27 = {0.0f, 0.0f};
    // The table of 128 ones is kept twice, in the instrument and in its string set, and both are
    // filled alike.
    d.stringsPerKey.assign(128, 1);
    d.stringSet.stringsPerKey.assign(128, 1);
    d.modelCurves.values[0] = 15.0f;
    d.modelCurves.lists[11] = {25.0f, 75.0f, 0.0f, 900.0f};
    d.modelCurves.curves[28].setConstant3(0.0f, 0.5f, 1.0f);
    d.modelEntries.assign(1, ModelEntryRecord());
    // The per-key factor curves are neutral, the level curves 0 dB.
    for (InterpolatedData* c : {&d.characterCurve, &d.pickupDistanceCurve, &d.unisonCurve, &d.directSoundCurve,
             &d.impedanceCurve, &d.cutoffCurve, &d.qCurve, &d.damperNoiseCurve})
        c->setConstant(1.0f);
    d.volumeCurve.setConstant(0.0f);
    d.aftertouchCurve.setConstant(0.0f);
    d.pickupSymmetryCurve.setConstant(100.0f);
    d.damperPositionCurve.setConstant(0.125f);
    return d;
}

namespace {

// Applies limits the loader also enforces, so that a bad entry is reported by name here and not
// later as a corrupt bank. error is touched on refusal alone.
bool checkContents(const BankContents& c, std::string& error)
{
    auto refuse = [&](const std::string& text) {
        error = text;
        return false;
    };
    if (c.instruments.size() > kBankMaxInstruments)
        return refuse("more than 1000 instruments");
    if (c.presets.size() > kBankMaxPresets)
        return refuse("more than 1000 presets");
    for (const BankInstrumentEntry& i : c.instruments) {
        if (i.entryName.empty() || i.entryName.size() > kMaxListedName || i.sampleSetName.size() > kMaxListedName)
            return refuse("instrument \"" + i.entryName + "\": names must have 1 to 100 bytes");
        // Stricter than readBody, which accepts an instrument with an empty sample set name.
        if (i.sampleSetName.empty())
            return refuse("instrument \"" + i.entryName + "\" names no sample stream");
    }
    for (const ReverbParams& r : c.reverbs) {
        if (r.key.empty() || r.name.size() > kMaxPresetName)
            return refuse("reverb \"" + r.name + "\": the key must not be empty");
        for (const ReverbEntry& e : r.entries)
            if (e.name.empty() || e.name.size() > kMaxPresetName)
                return refuse("reverb \"" + r.name + "\": every entry needs a name");
    }
    for (const BankPresetEntry& p : c.presets) {
        if (p.name.empty() || p.name.size() > kMaxPresetName)
            return refuse("preset names must have 1 to 1000 bytes");
        if (!isPartType(p.partType))
            return refuse("preset \"" + p.name + "\": unknown part type");
        if (p.partType == kPartWhole && p.settings.instrumentKey.familyKey.empty())
            return refuse("preset \"" + p.name + "\" names no instrument");
    }
    for (const BankSampleStream& s : c.sampleStreams) {
        if (s.name.size() >= kMaxListedName)
            return refuse("sample stream \"" + s.name + "\": names must be shorter than 100 bytes");
        for (const BankSampleItem& item : s.items) {
            // The same ranges as in readKvr2SampleDirectory. Kind 0 is excluded as well, since the
            // loader reads it as the end of the chain or as an error.
            if (item.kind < 1 || item.kind > 10 || item.rate < 1000 || item.rate > 1000000 || item.channels > 100 ||
                !std::isfinite(item.gain))
                return refuse("sample stream \"" + s.name + "\": an item is out of range");
            // The loader refuses an item whose bytes cannot hold what it declares.
            SampleSource declared;
            declared.isFlac = 1;
            // Clamped instead of cast, because a plain cast would turn a size just above 32 bits
            // into a small one.
            declared.byteLength = uint32_t(std::min<size_t>(item.data.size(), UINT32_MAX));
            declared.channels = item.channels;
            declared.frames = item.frames;
            if (!sampleItemFits(declared))
                return refuse("sample stream \"" + s.name + "\": an item declares more frames than its data hold");
        }
    }
    return true;
}

// ar must write to stream, as both are used in turn on the same position. Positions are counted
// from byte 0 of the bank, which is why the stream has to hold the bank from its first word on.
void writeSampleStream(Archive& ar, DynamicMemUStream& stream, const BankSampleStream& s)
{
    std::string name = s.name;
    ar.ioString(name);
    // The end is not known yet, so a zero holds its place until the data are written.
    const int32_t endWord = stream.tell();
    ar.writeU32(0);
    for (char c : std::string("KVR2"))
        ar.writeU8(uint8_t(c));
    ar.writeU32(1);
    if (s.items.empty()) {
        ar.writeU32(kOldDirectoryEnd);
    } else {
        const uint32_t entries = uint32_t(stream.tell());
        // The data follow the whole directory. With entries at 1000 and two items, the entries lie
        // at 1000 and 1040 and the data start at 1080; if the first item has 500 bytes, the second
        // starts at 1580.
        uint32_t offset = entries + kKvr2EntryBytes * uint32_t(s.items.size());
        for (size_t i = 0; i < s.items.size(); ++i) {
            const BankSampleItem& item = s.items[i];
            // Position of the following entry, or 0 in the last one, which ends the chain.
            ar.writeU32(i + 1 < s.items.size() ? entries + kKvr2EntryBytes * uint32_t(i + 1) : 0);
            ar.writeU32(uint32_t(item.kind));
            ar.writeU32(uint32_t(item.id));
            ar.writeU32(item.rate);
            ar.writeFloat(item.gain);
            ar.writeU32(item.channels);
            ar.writeU32(item.frames);
            // Bytes per sample; the loader accepts no other value.
            ar.writeU32(2);
            ar.writeU32(uint32_t(item.data.size()));
            ar.writeU32(offset);
            offset += uint32_t(item.data.size());
        }
        // Must run in the same order as the directory loop, which has already fixed the offsets.
        for (const BankSampleItem& item : s.items)
            stream.write(item.data.data(), item.data.size());
    }
    const int32_t end = stream.tell();
    stream.seek(endWord, UStream::FromStart);
    ar.writeU32(uint32_t(end));
    // Back to the end, or the next stream would overwrite the directory just written.
    stream.seek(end, UStream::FromStart);
}

} // namespace

// Checks the contents and the key, writes the chunks into memory and signs them. out is cleared at
// the start and filled at the very end, so it stays empty on any failure.
bool writeBank(const BankContents& contents, const BankSigningKey& key, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if (!checkContents(contents, error))
        return false;
    const std::vector<uint8_t> padding = signedBlockPadding(key.modulus);
    if (padding.empty() || key.privateExponent.isZero()) {
        error = "the key cannot sign";
        return false;
    }
    uint64_t sampleBytes = 0;
    for (const BankSampleStream& s : contents.sampleStreams)
        for (const BankSampleItem& item : s.items)
            sampleBytes += item.data.size();
    // Stream positions are signed 32-bit numbers. This cap stays below 2^31 and leaves room for
    // the other sections.
    if (sampleBytes > 0x70000000u) {
        error = "the sample data exceed what a bank can hold";
        return false;
    }

    DynamicMemUStream stream;
    Archive ar(&stream, false);
    // The three words that load reads ahead of the body. They lie in the signed range too, since
    // hashing starts at byte 0.
    ar.writeU32(kBankMagic);
    ar.writeU32(kBankVersion);
    ar.writeU32(kBankLayoutWord);

    BankHeader header = contents.header;
    ar.openChunk(bankchunk::kHeader);
    ar.ioString(header.title);
    ar.ioString(header.date);
    ar.ioInt(header.number);
    ar.leaveChunk(bankchunk::kHeader);

    ar.openChunk(bankchunk::kInstruments);
    ar.writeU32(uint32_t(contents.instruments.size()));
    for (const BankInstrumentEntry& i : contents.instruments) {
        // contents is const, while the io and serialize calls are given a modifiable object, so
        // each entry is copied first.
        BankInstrumentEntry copy = i;
        ar.openChunk(bankchunk::kInstrument);
        ar.ioString(copy.entryName);
        ar.ioString(copy.sampleSetName);
        serialize(ar, copy.data);
        ar.leaveChunk(bankchunk::kInstrument);
    }
    ar.leaveChunk(bankchunk::kInstruments);

    std::vector<ReverbParams> reverbs = contents.reverbs;
    ar.openChunk(bankchunk::kReverbs);
    ReverbParams::serializeList(reverbs, ar);
    ar.leaveChunk(bankchunk::kReverbs);

    ar.openChunk(bankchunk::kPresets);
    ar.writeU32(uint32_t(contents.presets.size()));
    for (const BankPresetEntry& p : contents.presets) {
        BankPresetEntry copy = p;
        ar.openChunk(bankchunk::kPreset);
        ar.ioString(copy.name);
        // Part type and attachment are written without a condition, which agrees with readBody for
        // a kBankVersion of 49 or more.
        ar.writeU32(copy.partType);
        ar.ioString(copy.copyright);
        ar.ioString(copy.bankText);
        ar.ioBytes(copy.attachment);
        Preset::serializeMiniFxp(ar, copy.settings, copy.partType, 0);
        ar.leaveChunk(bankchunk::kPreset);
    }
    ar.leaveChunk(bankchunk::kPresets);

    ar.openChunk(bankchunk::kBlobs);
    ar.writeU32(uint32_t(contents.blobs.size()));
    for (const auto& [name, bytes] : contents.blobs) {
        std::string n = name;
        std::vector<uint8_t> b = bytes;
        ar.ioString(n);
        ar.ioBytes(b);
    }
    ar.leaveChunk(bankchunk::kBlobs);

    // Has to be the last chunk, because readBody looks for the samples after the named blocks.
    ar.openChunk(bankchunk::kSampleStreams);
    ar.writeU32(uint32_t(contents.sampleStreams.size()));
    for (const BankSampleStream& s : contents.sampleStreams)
        writeSampleStream(ar, stream, s);
    ar.leaveChunk(bankchunk::kSampleStreams);

    // One check covers the writes made through ar above.
    if (ar.failed()) {
        error = "writing the bank failed: " + ar.errorText();
        return false;
    }

    std::vector<uint8_t> bytes = stream.takeData();
    if (!signBankBody(bytes, key, error))
        return false;
    out = std::move(bytes);
    return true;
}

// Appends the trailer to bytes in place: for a 1024-bit key 8 + 128 = 136 bytes. On failure bytes
// is unchanged. The size limit keeps the signed file below 2^31 bytes, the range of stream
// positions.
bool signBankBody(std::vector<uint8_t>& bytes, const BankSigningKey& key, std::string& error)
{
    // Digest and length of the body, the fixed padding, raised to the private
    // exponent; then the spare word, the block length and the block.
    const std::vector<uint8_t> padding = signedBlockPadding(key.modulus);
    if (padding.empty() || key.privateExponent.isZero() || bytes.size() > 0x7fff0000u) {
        error = "the key cannot sign";
        return false;
    }
    // Taken before anything is appended, since the loader derives the same number from the file
    // size minus the trailer.
    const uint32_t hashed = uint32_t(bytes.size());
    const uint32_t blockBytes = signatureBytes(key.modulus);
    std::vector<uint8_t> block(blockBytes, 0), signature(blockBytes, 0);
    const Digest digest = md5Of(bytes);
    std::memcpy(block.data(), digest.data(), 16);
    for (int b = 0; b < 4; ++b)
        block[16 + b] = uint8_t(hashed >> (8 * b));
    std::copy(padding.begin(), padding.end(), block.begin() + 20);
    // The loader undoes this step with the other exponent of the pair, and then finds the digest,
    // length and padding again.
    RsaKey privateKey(key.privateExponent, key.modulus);
    if (!privateKey.transformBlocks(block.data(), signature.data(), blockBytes)) {
        error = "the key cannot sign";
        return false;
    }
    // First the zero spare word, then the block length, both lowest byte first.
    // hasTrailerOfOtherKey recognises a bank of another key by these two.
    for (uint32_t word : {0u, blockBytes})
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(word >> (8 * b)));
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return true;
}

} // namespace kelm
