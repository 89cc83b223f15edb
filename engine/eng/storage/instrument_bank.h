// Instrument bank files: the container that carries ready-made instruments,
// their recorded sample items, reverb definitions, presets and named data
// blocks; its loader and its writer.
//
// Current banks (versions 19 to 49), little-endian archive format:
//   u32 magic 0x01020305, u32 version, u32 layout word 2,
//   chunk header (title, date, number), chunk instruments, chunk reverbs
//   (version 32 and later), chunk presets, chunk named blocks, chunk sample
//   streams, then two u32 words (a spare word and the signature length L) and
//   the L-byte signature block.
// The signature covers every byte before the two words: MD5 of those bytes in
// bytes 0..15 of the signed block, their count in bytes 16..19, fixed padding
// above (see signedBlockPadding), raised to the private exponent of the bank
// key. The reader reads nothing outside the signed range.
//
// Old add-on banks (versions 0 to 15) are unchecked, unchunked and unsigned;
// they go through the same bounded readers (docs/banks.md).
//
// Sample data is not read at load time: every item is recorded with its
// provider and position, and the sample cache decodes it on demand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eng/params/all_user_params.h"
#include "eng/params/instrument_data.h"
#include "eng/presets/presets.h"
#include "eng/storage/bigint.h"
#include "eng/storage/reverb_params.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

class Archive;
class UStream;
class UStreamProvider;

constexpr uint32_t kBankMagic = 0x01020305u;
constexpr uint32_t kBankVersion = 49; // the version the writer produces
constexpr uint32_t kBankLayoutWord = 2;
constexpr uint32_t kBankMaxInstruments = 1000;
constexpr uint32_t kBankMaxPresets = 1000;
// Number of the header until one has been read.
constexpr uint32_t kBankNoNumber = 121212121u;

namespace bankchunk {
constexpr uint32_t kHeader = 0xF38CC100u;
constexpr uint32_t kInstruments = 0xF38CB100u;
constexpr uint32_t kInstrument = 0x89238742u;
constexpr uint32_t kReverbs = 0xA46E8F22u;
constexpr uint32_t kPresets = 0x19475024u;
constexpr uint32_t kPreset = 0x83F873A7u;
constexpr uint32_t kBlobs = 0x56710D03u;
constexpr uint32_t kSampleStreams = 0x56710D02u;
} // namespace bankchunk

// Load states, also reported by the bank collection.
enum BankState : int32_t {
    kBankLoaded = 0,
    kBankOpenFailed = 1,
    kBankNotABank = 2, // also: an old add-on whose instrument could not be read
    kBankCorrupt = 3, // signature, layout or data fault
    kBankUnreadableVersion = 4,
    kBankHistoricInstrument = 5,
};

// An instrument as a bank holds it.
class BankInstrument : public InstrumentData {
public:
    BankInstrument(std::string entryName, int32_t bankIndex, std::string sampleSetName)
        : entryName(std::move(entryName)), sampleSetName(std::move(sampleSetName)), bankIndex(bankIndex)
    {
    }

    std::string entryName; // the name the bank lists it under
    std::string sampleSetName; // the sample stream whose items it uses; empty when not known yet
    int32_t bankIndex = 0; // position in its bank, from 0
};

// One sample item found in a sample directory.
struct SampleEntry {
    std::string setName; // the sample stream that lists the item
    int32_t kind = 0;
    int32_t id = 0;
    SampleSource source;
};

struct BankHeader {
    std::string title;
    std::string date;
    uint32_t number = kBankNoNumber;
};

// Reads one bank through a provider. One loader per load; the lists are filled
// in file order and freed with the loader unless the collection took them.
class InstrumentBankLoader {
public:
    // `key` checks signatures; it is not owned and must outlive the loader.
    explicit InstrumentBankLoader(RsaKey* key);
    ~InstrumentBankLoader();
    InstrumentBankLoader(const InstrumentBankLoader&) = delete;
    InstrumentBankLoader& operator=(const InstrumentBankLoader&) = delete;

    // Reads the whole bank; the outcome is in state and errorText (never
    // throws, never ends the process). A failed load is also reported once as a
    // warning "bank" with the provider's name.
    void load(const UStreamProvider& provider);

    // The signature test of a current bank over the whole stream. `signedBytes`
    // receives the length of the signed range on success. A failure tells a
    // damaged or cut body (the block decodes under the key, its digest or count
    // differs) from a block that does not decode under the key at all while
    // the trailer is in place: a bank signed with another key.
    enum class Signature { Valid,
        Damaged,
        OtherKey };
    static Signature checkSignature(UStream& stream, RsaKey& key, uint32_t* signedBytes = nullptr);

    void readBody(const UStreamProvider& provider, uint32_t version, Archive& ar);
    void readLegacy(const UStreamProvider& provider, Archive& ar);
    // One sample directory at the stream's position; its items must lie before
    // `end`, the end position of its sample stream. False on any fault (items
    // appended before stay).
    bool readSampleDirectory(UStream& stream, const UStreamProvider& provider, const std::string& setName,
        uint32_t end);

    bool addPreset(const std::string& name, const FsPath& fileRef, uint32_t bankIndex, const std::string& copyright,
        const std::string& bankText, const std::vector<uint8_t>& attachment, const Digest& attachmentDigest,
        const AllUserParams& settings, uint32_t partType);
    // False stops the reading of further presets (state unchanged).
    bool addLegacyPreset(const std::string& name, const std::string& instrumentName,
        const std::string& sampleSetName, const FsPath& fileRef, uint32_t bankIndex,
        const AllUserParams& settings);
    // Appends a 16-bit PCM item; its byte length follows from frames and channels.
    void addPcmSample(const std::string& setName, int32_t kind, int32_t id, const UStreamProvider& provider,
        uint64_t offset, uint32_t channels, uint32_t frames, uint32_t rate);

    BankInstrument* findInstrumentByEntryName(const std::string& name) const;

    // Records the first failure only; always false.
    bool fail(int32_t newState, const std::string& text);
    bool ok() const { return state == kBankLoaded; }
    BankHeader header() const { return {title, date, number}; }

    std::vector<std::unique_ptr<Preset>> presets;
    std::vector<std::unique_ptr<BankInstrument>> instruments;
    std::vector<std::unique_ptr<ReverbParams>> reverbs;
    std::vector<SampleEntry> samples;
    std::map<std::string, std::vector<uint8_t>> blobs;
    std::string title;
    std::string date;
    uint32_t number = kBankNoNumber;
    std::string errorText;
    int32_t state = kBankLoaded;
    RsaKey* key;

private:
    // Fails the load with the item's declaration (an item its bytes cannot hold).
    bool refuseSampleItem(const std::string& setName, const SampleEntry& entry);
    bool readKvr2SampleDirectory(UStream& stream, const UStreamProvider& provider, const std::string& setName,
        uint32_t start, uint32_t end);
    bool readOldSampleDirectory(UStream& stream, const UStreamProvider& provider, const std::string& setName,
        uint32_t end);
    // The sample streams of either layout: `count` entries, each ending before
    // `limit`.
    bool readSampleStreams(Archive& ar, const UStreamProvider& provider, uint32_t count, uint32_t limit);
    bool readPresetSettings(Archive& ar, uint32_t partType, AllUserParams& settings);
};

// ---- Writing ----

// The private half of a bank key: modulus, public and private exponent.
struct BankSigningKey {
    BigInt modulus;
    BigInt publicExponent;
    BigInt privateExponent;

    // Our key file: lines "modulus <hex>", "public <hex>", "private <hex>"
    // (most significant digit first; '#' starts a comment). False with a
    // message for anything else.
    bool readFile(const std::string& path, std::string& error);
    bool parse(const std::string& text, std::string& error);
    RsaKey publicKey() const { return RsaKey(publicExponent, modulus); }
};

// Signature block length of a key: its modulus rounded up to whole words.
uint32_t signatureBytes(const BigInt& modulus);
// The fixed padding of a signed block above its 20 bytes of digest and length:
// 0xFF below the modulus's top byte, 0 from there on, so the block stays below
// the modulus. Empty for a modulus too small to carry a signature.
std::vector<uint8_t> signedBlockPadding(const BigInt& modulus);

// One sample item to write: stored FLAC bytes (or 16-bit PCM when isFlac is
// false; the loader records every directory item as FLAC).
struct BankSampleItem {
    int32_t kind = 1;
    int32_t id = 0;
    uint32_t rate = 44100;
    float gain = 1.0f;
    uint32_t channels = 1;
    uint32_t frames = 0;
    std::vector<uint8_t> data;
};

struct BankSampleStream {
    std::string name;
    std::vector<BankSampleItem> items;
};

struct BankPresetEntry {
    std::string name;
    uint32_t partType = kPartWhole;
    std::string copyright;
    std::string bankText;
    std::vector<uint8_t> attachment;
    AllUserParams settings;
};

// A new instrument to put in a bank: the defaults, with the smallest members
// that its record and the model's range check accept (one key range of two
// positions). The caller gives it its identity.
InstrumentData newBankInstrument();

struct BankInstrumentEntry {
    std::string entryName;
    std::string sampleSetName;
    InstrumentData data;
};

// Everything a bank of the current version holds.
struct BankContents {
    BankHeader header;
    std::vector<BankInstrumentEntry> instruments;
    std::vector<ReverbParams> reverbs;
    std::vector<BankPresetEntry> presets;
    std::map<std::string, std::vector<uint8_t>> blobs;
    std::vector<BankSampleStream> sampleStreams;
};

// Writes a signed bank of version kBankVersion. False with a message when the
// contents break a limit the loader enforces or the key cannot sign.
bool writeBank(const BankContents& contents, const BankSigningKey& key, std::vector<uint8_t>& out,
    std::string& error);
// Appends the signature trailer (spare word, block length, signed block) to
// the body of a bank.
bool signBankBody(std::vector<uint8_t>& bytes, const BankSigningKey& key, std::string& error);

} // namespace kelm
