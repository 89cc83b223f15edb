// Bank files: what the writer puts in comes back from the loader; the
// signature covers every byte before its trailer; damaged or hostile banks end
// with a failure state, never a hang or a half-read success.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "bas/error.h"
#include "bas/md5.h"
#include "bas/string_utils.h"
#include "bas/ustream.h"
#include "eng/storage/archive.h"
#include "eng/storage/instrument_data_io.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/storage/archive_test_support.h"
#include "tests/engine/eng/storage/bank_test_support.h"
#include "tests/engine/eng/storage/large_allocations.h"

namespace kelm {
namespace {

using test::buildSigningKey;
using test::Bytes;
using test::loadBytes;
using test::sampleContents;
using test::writeSigned;

// Bank files store the lowest byte first. The four bytes must lie inside the buffer; nothing here
// checks it.
uint32_t u32At(const Bytes& b, size_t pos)
{
    return uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
}

void putU32(Bytes& b, size_t pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = uint8_t(v >> (8 * i));
}

// The body of a signed bank (everything before the trailer).
Bytes bodyOf(const Bytes& bank)
{
    // The trailer is a zero word, a word with the block length and the signature block. With a
    // 184-byte block, 192 bytes come off the end. The bank must carry a full trailer of this
    // build's key, or the range is wrong.
    const uint32_t blockBytes = signatureBytes(buildSigningKey().modulus);
    return Bytes(bank.begin(), bank.end() - blockBytes - 8);
}

// Appends a new trailer to a copy of the body. The argument must be unsigned: a bank that still
// had its trailer would get a second one, and the first would count as signed content.
Bytes resign(Bytes body)
{
    std::string error;
    EXPECT_TRUE(signBankBody(body, buildSigningKey(), error)) << error;
    return body;
}

TEST(InstrumentBank, WrittenBankLoadsWithExactlyItsContent)
{
    const BankContents c = sampleContents();
    const Bytes bank = writeSigned(c);
    auto loaded = loadBytes(bank);
    // The loader belongs to `loaded`, as does the provider that the sample entries point to, so
    // `loaded` has to stay in scope while `l` is used.
    const InstrumentBankLoader& l = *loaded.loader;
    ASSERT_EQ(l.state, kBankLoaded) << l.errorText;
    EXPECT_EQ(l.errorText, "");
    EXPECT_EQ(l.title, "Test bank");
    EXPECT_EQ(l.date, "2026/12/13");
    EXPECT_EQ(l.number, 4711u);

    // The bank delivers the record as a plain archive of it reads back.
    ASSERT_EQ(l.instruments.size(), 1u);
    const BankInstrument& grand = *l.instruments[0];
    EXPECT_EQ(grand.entryName, "Grand D");
    EXPECT_EQ(grand.sampleSetName, "pedals");
    EXPECT_EQ(grand.bankIndex, 0);
    EXPECT_EQ(grand.info.familyKey, "grand");
    EXPECT_EQ(grand.info.name, "d");
    // The written record goes through a plain archive once, and the loaded one is compared with
    // that copy. Whatever reading itself changes in a record then applies to both sides. The
    // comparison is by serialized bytes, and the non-const copies exist because serialize takes
    // its object by reference for reading and writing alike.
    InstrumentData written = c.instruments[0].data, direct, loadedCopy = grand;
    const Bytes record = test::writeArchive([&](Archive& ar) { serialize(ar, written); });
    MemUStream recordStream(record.data(), record.size());
    Archive recordReader(&recordStream, true);
    serialize(recordReader, direct);
    ASSERT_EQ(recordReader.errorText(), "");
    EXPECT_EQ(test::writeArchive([&](Archive& ar) { serialize(ar, loadedCopy); }),
        test::writeArchive([&](Archive& ar) { serialize(ar, direct); }));

    // The presets in file order, then one per reverb entry.
    ASSERT_EQ(l.presets.size(), 4u);
    const Preset& whole = *l.presets[0];
    EXPECT_EQ(whole.name, "Concert");
    EXPECT_EQ(whole.kind, 1);
    EXPECT_EQ(whole.partType, kPartWhole);
    EXPECT_EQ(whole.copyright, "(c) tests");
    EXPECT_EQ(whole.bankText, "first");
    EXPECT_EQ(whole.bank, "");
    EXPECT_EQ(whole.bankIndex, 0u);
    EXPECT_EQ(whole.attachment, (Bytes{1, 2, 3, 4, 5}));
    // MD5("\x01\x02\x03\x04\x05"), from python3 hashlib.
    EXPECT_EQ(test::hexOf(whole.attachmentDigest), "7cfdd07889b3295d6a550914ab35e068");
    EXPECT_EQ(whole.params.instrumentKey, (InstrumentKey{"grand", "d", ""}));
    EXPECT_FLOAT_EQ(whole.params.volume, -3.5f);
    EXPECT_EQ(whole.fileRef.toString(), FsPath(loaded.provider->name, true).toString());

    const Preset& slot = *l.presets[1];
    EXPECT_EQ(slot.partType, kPartEffectSlot);
    EXPECT_EQ(slot.bankIndex, 1u);
    EXPECT_EQ(slot.params.effectSlots[0].type, 1);
    EXPECT_FLOAT_EQ(slot.params.effectSlots[0].params[1], 0.25f);
    EXPECT_EQ(slot.attachment, Bytes{});
    // Without an attachment the digest keeps its default value; it is not the MD5 of zero bytes.
    EXPECT_EQ(slot.attachmentDigest, Digest{});

    // The bank stores no preset records for reverbs. The loader makes one preset from each reverb
    // entry and goes on counting after the two stored presets, so these have the indices 2 and 3.
    // Entry value 0 becomes the mix and value 7 the tone.
    for (int k = 0; k < 2; ++k) {
        const Preset& r = *l.presets[2 + k];
        const ReverbEntry& entry = c.reverbs[0].entries[k];
        EXPECT_EQ(r.name, entry.name);
        EXPECT_EQ(r.partType, 4u);
        EXPECT_EQ(r.bankIndex, 2u + k);
        EXPECT_EQ(r.copyright, makerCopyright());
        EXPECT_EQ(r.params.reverb.reverbKey, (ReverbKey{"Hall", "hall-1"}));
        EXPECT_FLOAT_EQ(r.params.reverb.mix, entry.values[0]);
        EXPECT_FLOAT_EQ(r.params.reverb.tone, entry.values[7]);
    }

    ASSERT_EQ(l.reverbs.size(), 1u);
    EXPECT_EQ(*l.reverbs[0], c.reverbs[0]);
    EXPECT_EQ(l.blobs, c.blobs);

    // Every item points at its own bytes inside the bank.
    ASSERT_EQ(l.samples.size(), 2u);
    const uint64_t pedalsHash = stringHash("pedals");
    for (size_t i = 0; i < 2; ++i) {
        const BankSampleItem& in = c.sampleStreams[0].items[i];
        const SampleEntry& out = l.samples[i];
        EXPECT_EQ(out.setName, "pedals");
        EXPECT_EQ(out.kind, in.kind);
        EXPECT_EQ(out.id, in.id);
        EXPECT_EQ(out.source.provider, loaded.provider.get());
        EXPECT_EQ(out.source.isFlac, 1);
        EXPECT_EQ(out.source.byteLength, in.data.size());
        EXPECT_EQ(out.source.channels, in.channels);
        EXPECT_EQ(out.source.frames, in.frames);
        EXPECT_EQ(out.source.rate, in.rate);
        EXPECT_EQ(out.source.gain, in.gain);
        EXPECT_EQ(out.source.nameHash, pedalsHash);
        // Offsets count from the start of the bank file and not from the sample stream, so they
        // can be used directly on the provider's data.
        ASSERT_LE(out.source.offset + in.data.size(), bank.size());
        EXPECT_TRUE(std::equal(in.data.begin(), in.data.end(), bank.begin() + long(out.source.offset)));
    }
}

TEST(InstrumentBank, TrailerHoldsBlockLengthAndSignatureCoversTheBody)
{
    const Bytes bank = writeSigned(sampleContents());
    const uint32_t blockBytes = signatureBytes(buildSigningKey().modulus);
    EXPECT_EQ(blockBytes, 184u); // the build's keys have 1472-bit moduli
    EXPECT_EQ(u32At(bank, bank.size() - blockBytes - 4), blockBytes);

    // Every byte of the signed range matters: a table of positions across it.
    const size_t signedBytes = bank.size() - blockBytes - 8;
    std::vector<size_t> positions = {0, 3, 4, 8, 12, 20, signedBytes / 3, signedBytes / 2, signedBytes - 41,
        signedBytes - 1};
    for (size_t pos : positions) {
        SCOPED_TRACE(pos);
        Bytes damaged = bank;
        damaged[pos] ^= 0x20;
        auto loaded = loadBytes(damaged);
        EXPECT_NE(loaded.loader->state, kBankLoaded);
        if (pos >= 12) { // behind the version and layout words, the signature decides
            EXPECT_EQ(loaded.loader->state, kBankCorrupt);
            EXPECT_EQ(loaded.loader->errorText, "Corrupt or truncated file");
        }
        EXPECT_TRUE(loaded.loader->presets.empty());
    }

    // The two words before the block are not signed; the block itself is.
    for (size_t pos : {signedBytes, signedBytes + 7}) {
        Bytes edited = bank;
        edited[pos] ^= 0x55;
        EXPECT_EQ(loadBytes(edited).loader->state, kBankLoaded) << pos;
    }
    for (size_t pos : {bank.size() - blockBytes, bank.size() - 1}) {
        Bytes edited = bank;
        edited[pos] ^= 0x01;
        EXPECT_EQ(loadBytes(edited).loader->state, kBankCorrupt) << pos;
    }
    // Cut short, or shorter than one block.
    for (size_t size : {bank.size() - 1, size_t(blockBytes - 1), size_t(0)}) {
        const Bytes cut(bank.begin(), bank.begin() + long(size));
        EXPECT_NE(loadBytes(cut).loader->state, kBankLoaded) << size;
    }
    EXPECT_EQ(loadBytes(Bytes(bank.begin(), bank.end() - 1)).loader->state, kBankCorrupt);
}

TEST(InstrumentBank, SignedBlockWithOtherPaddingIsRefused)
{
    // The right digest and length under padding other than the fixed one.
    const BankSigningKey& key = buildSigningKey();
    const Bytes body = bodyOf(writeSigned(sampleContents()));
    const uint32_t blockBytes = signatureBytes(key.modulus);
    // The plain block has the MD5 of the body in bytes 0 to 15 and the body length in bytes 16 to
    // 19. Bytes 20 to 175 then get 0x11 in place of the fixed padding, and the last 8 bytes stay
    // zero. The end of the block is its most significant part, so those zeros keep its value below
    // the 1472-bit modulus.
    Bytes block(blockBytes, 0), signature(blockBytes, 0);
    Md5 md5;
    md5.update(body.data(), int(body.size()));
    md5.final(block.data());
    putU32(block, 16, uint32_t(body.size()));
    for (uint32_t i = 20; i < blockBytes - 8; ++i)
        block[i] = 0x11;
    // Signing is the same transform as checking, with the private exponent in place of the public
    // one.
    RsaKey privateKey(key.privateExponent, key.modulus);
    ASSERT_TRUE(privateKey.transformBlocks(block.data(), signature.data(), blockBytes));
    Bytes bank = body;
    // signBankBody would write the fixed padding, so the trailer is put together by hand with its
    // usual two words. The padding is then the one thing wrong with this bank.
    for (uint32_t w : {0u, blockBytes})
        test::appendU32(bank, w);
    bank.insert(bank.end(), signature.begin(), signature.end());
    EXPECT_EQ(loadBytes(bank).loader->state, kBankCorrupt);
}

// A bank another build signed names itself and the key; a damaged or cut bank
// of this build's key stays "Corrupt or truncated file".
TEST(InstrumentBank, BankOfAnotherKeySaysSo)
{
    const BankSigningKey& key = buildSigningKey();
    const Bytes bank = writeSigned(sampleContents());
    const std::string otherKeyText = "does not match this build's bank key";

    // Signed with this build's key, read by a build whose key has another
    // modulus of the same length.
    {
        UStreamProviderForMemData provider(bank.data(), bank.size());
        // Adding 2 keeps the modulus odd, and an even one would be refused as a key. The next line
        // makes sure that the sum has not grown by a bit, since another length is the subject of
        // the second part.
        RsaKey otherBuild(key.publicExponent, BigInt::add(key.modulus, BigInt(2u)));
        ASSERT_EQ(otherBuild.N.bitLength(), key.modulus.bitLength());
        InstrumentBankLoader loader(&otherBuild);
        ScopedReportCapture capture;
        loader.load(provider);
        EXPECT_EQ(loader.state, kBankCorrupt);
        EXPECT_EQ(loader.errorText, "the signature of \"" + provider.name + "\" " + otherKeyText);
        EXPECT_TRUE(loader.presets.empty());
        // Reported once, naming the source once.
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.reports()[0].text, loader.errorText);
    }
    // Signed with a key of another length (1024 bits, a block of 128 bytes).
    {
        BankSigningKey shorter;
        std::vector<uint32_t> words(32, 0x9e3779b9u);
        // The lowest bit makes the modulus odd and the highest one makes it exactly 1024 bits
        // long, which gives the block of 128 bytes.
        words[0] |= 1u;
        words[31] |= 0x80000000u;
        shorter.modulus = BigInt::fromWords(words.data(), uint32_t(words.size()));
        shorter.publicExponent = BigInt(3u);
        // The two exponents do not have to form a pair: nothing reads this bank with its own key,
        // and signing needs just a block of the right length.
        shorter.privateExponent = BigInt(12345u);
        Bytes other = bodyOf(bank);
        std::string error;
        ASSERT_TRUE(signBankBody(other, shorter, error)) << error;
        ASSERT_EQ(other.size(), bodyOf(bank).size() + 8 + 128);
        auto loaded = loadBytes(other);
        EXPECT_EQ(loaded.loader->state, kBankCorrupt);
        EXPECT_NE(loaded.loader->errorText.find(otherKeyText), std::string::npos) << loaded.loader->errorText;
    }
    // This key's block over a changed or cut body.
    Bytes changed = bank;
    changed[40] ^= 1;
    // One changed byte in the body, a cut of one byte and a cut of nine. In these cases the advice
    // about another key would mislead, so the plain text is required in full.
    for (const Bytes& damaged : {changed, Bytes(bank.begin(), bank.end() - 1), Bytes(bank.begin(), bank.end() - 9)}) {
        auto loaded = loadBytes(damaged);
        EXPECT_EQ(loaded.loader->state, kBankCorrupt);
        EXPECT_EQ(loaded.loader->errorText, "Corrupt or truncated file") << damaged.size();
    }
}

// The three header words are overwritten without signing again. The expected states are not the
// signature's kBankCorrupt, which shows that magic, version and layout are judged before the
// signature. A null text stands for the message that names the file.
TEST(InstrumentBank, HeaderWordsDecideTheState)
{
    const Bytes bank = writeSigned(sampleContents());
    struct Case {
        uint32_t magic, version, layout;
        int32_t state;
        const char* text;
    } cases[] = {
        {0x01020304u, kBankVersion, 2, kBankNotABank, "wrong preset data"},
        {kBankMagic, 16, 2, kBankUnreadableVersion, nullptr},
        {kBankMagic, 18, 2, kBankUnreadableVersion, nullptr},
        {kBankMagic, 50, 2, kBankUnreadableVersion, nullptr},
        {kBankMagic, kBankVersion, 3, kBankUnreadableVersion, "preset mismatch"},
        {kBankMagic, 6, 1, kBankUnreadableVersion, "preset mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b = bank;
        putU32(b, 0, c.magic);
        putU32(b, 4, c.version);
        putU32(b, 8, c.layout);
        auto loaded = loadBytes(b);
        EXPECT_EQ(loaded.loader->state, c.state);
        const std::string expected =
            c.text ? c.text : "cannot read this file (" + loaded.provider->name + ") with your version of Sonavel60";
        EXPECT_EQ(loaded.loader->errorText, expected);
        // A bank refused at its header must leave no title or number that a caller could take for
        // loaded data.
        EXPECT_EQ(loaded.loader->number, kBankNoNumber);
        EXPECT_EQ(loaded.loader->title, "");
    }
    // Three bytes are too few for the magic word, so the file counts as no bank and not as a
    // damaged one.
    EXPECT_EQ(loadBytes(Bytes{5, 3, 2}).loader->state, kBankNotABank);

    // A file that cannot be opened.
    UStreamProviderForFileData missing(std::string(NORVAK_BINARY_DIR) + "/no-such-bank.svl");
    // The loader is given a pointer to the key, so the key needs a variable that lives as long as
    // the loader.
    RsaKey key = buildSigningKey().publicKey();
    InstrumentBankLoader loader(&key);
    loader.load(missing);
    EXPECT_EQ(loader.state, kBankOpenFailed);
    EXPECT_EQ(loader.errorText, "open failed");
}

// ---- Hostile bodies ---------------------------------------------------------------

// Writes the directory of one sample stream; `start` is the absolute position
// of its first byte.
struct DirectoryWriter {
    DynamicMemUStream& s;
    uint32_t start;
    // The position in the whole file, not within the stream, because the next and offset fields of
    // the directory are absolute.
    uint32_t pos() { return uint32_t(s.tell()); }
    void words(std::initializer_list<uint32_t> values)
    {
        for (uint32_t v : values) {
            uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            s.write(b, 4);
        }
    }
    void magic(const char* m) { s.write(m, 4); }
    void bytes(size_t n) { s.write(test::fakeItemBytes(n, 3).data(), n); }
    // One "KVR2" entry: next, kind, id, rate, gain 1.0, channels, frames, 2, length, offset;
    // four frames a byte, as much as a stored item can declare.
    void entry(uint32_t next, uint32_t kind, uint32_t rate, uint32_t channels, uint32_t length, uint32_t offset)
    {
        // Ten words, so an entry takes 40 bytes. When pos() is used in the arguments it is still
        // the entry's own start, and pos() + 40 is the first byte after it.
        words({next, kind, 5, rate, 0x3f800000u, channels, 4 * length, 2, length, offset});
    }
};

using Directory = std::function<void(DirectoryWriter&)>;

// Where the end word of the stream points.
enum class StreamEnd { AfterDirectory,
    // Points at the end word, which lies before the first byte of the directory.
    BeforeItself,
    // Points 1000 bytes behind the last byte of the directory, further than the enclosing data
    // reach.
    PastTheChunk };

void writeStream(Archive& ar, DynamicMemUStream& s, const Directory& dir, StreamEnd endMode)
{
    std::string name = "set";
    ar.ioString(name);
    const int32_t endWord = s.tell();
    // A placeholder, filled in below once the length of the directory is known. The directory
    // starts right after it, and that position becomes the writer's `start`.
    ar.writeU32(0);
    DirectoryWriter w{s, uint32_t(s.tell())};
    dir(w);
    const int32_t end = s.tell();
    s.seek(endWord, UStream::FromStart);
    ar.writeU32(endMode == StreamEnd::AfterDirectory ? uint32_t(end)
            : endMode == StreamEnd::BeforeItself     ? uint32_t(endWord)
                                                     : uint32_t(end) + 1000);
    // Back to the end, or what the caller writes next would overwrite the directory.
    s.seek(end, UStream::FromStart);
}

using PresetsWriter = std::function<void(Archive&)>;

// A current bank with no instruments, reverbs or named blocks, the presets
// that `presets` writes (count and chunks) and one sample stream.
Bytes currentBankWith(const Directory& dir, StreamEnd endMode = StreamEnd::AfterDirectory,
    const PresetsWriter& presets = {}, uint32_t version = kBankVersion,
    const PresetsWriter& instruments = {})
{
    // The chunks have to come in the order of the loader: header, instruments, reverbs, presets,
    // named blocks, sample streams. Signing comes last and covers everything written before, so a
    // flaw put in by a callback reaches the body readers and is not stopped at the signature.
    DynamicMemUStream s;
    Archive ar(&s, false);
    ar.writeU32(kBankMagic);
    ar.writeU32(version);
    ar.writeU32(2);
    std::string title = "t", date = "d";
    ar.openChunk(bankchunk::kHeader);
    ar.ioString(title);
    ar.ioString(date);
    ar.writeU32(1);
    ar.leaveChunk(bankchunk::kHeader);
    for (uint32_t tag : {bankchunk::kInstruments, bankchunk::kReverbs, bankchunk::kPresets, bankchunk::kBlobs}) {
        // Banks before version 32 have no reverb chunk, so for the tests with version 31 it is
        // left out altogether and not written empty.
        if (tag == bankchunk::kReverbs && version < 32)
            continue;
        ar.openChunk(tag);
        if (tag == bankchunk::kReverbs)
            ar.writeU32(1); // list record version
        // An empty callback tests as false, and the list then gets a count of zero. A callback has
        // to write the count itself, followed by its records.
        if (tag == bankchunk::kPresets && presets)
            presets(ar);
        else if (tag == bankchunk::kInstruments && instruments)
            instruments(ar);
        else
            ar.writeU32(0);
        ar.leaveChunk(tag);
    }
    ar.openChunk(bankchunk::kSampleStreams);
    ar.writeU32(1);
    writeStream(ar, s, dir, endMode);
    ar.leaveChunk(bankchunk::kSampleStreams);
    EXPECT_EQ(ar.errorText(), "");
    return resign(s.takeData());
}

// The same stream in an old add-on bank (unsigned, no chunks).
Bytes legacyBankWith(const Directory& dir, StreamEnd endMode = StreamEnd::AfterDirectory)
{
    DynamicMemUStream s;
    Archive ar(&s, false);
    ar.writeU32(kBankMagic);
    // Version 15 is read without a signature. Its lists follow each other without tags or lengths,
    // in the order instruments, sample streams, presets, so each count must be present even when
    // it is zero.
    ar.writeU32(15);
    ar.writeU32(2);
    ar.writeU32(0); // instruments
    ar.writeU32(1); // sample streams
    writeStream(ar, s, dir, endMode);
    ar.writeU32(0); // presets
    return s.takeData();
}

TEST(InstrumentBank, SampleDirectoriesAreBoundedInBothLayouts)
{
    // Each directory is run in a current bank and in an old add-on, so one table covers both
    // containers. The item count is compared where the load succeeds.
    struct Case {
        const char* what;
        Directory dir;
        StreamEnd end;
        bool ok;
        size_t items;
    };
    // Far behind the end of any bank built here, yet still positive when taken as a signed 32-bit
    // number.
    const uint32_t kFar = 0x7fff0000u;
    const std::vector<Case> cases = {
        {"two entries in order",
            [](DirectoryWriter& w) {
                w.magic("KVR2");
                w.words({1});
                // The second entry follows 40 bytes after the first, and the data start behind
                // both at first + 80. The items of 10 and 6 bytes lie next to each other there,
                // which accounts for the 16 bytes written.
                const uint32_t first = w.pos(), data = first + 80;
                w.entry(first + 40, 1, 44100, 1, 10, data);
                w.entry(0, 2, 44100, 1, 6, data + 10);
                w.bytes(16);
            },
            StreamEnd::AfterDirectory, true, 2},
        {"end marker first", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0xFFFFFFFFu}); },
            StreamEnd::AfterDirectory, true, 0},
        {"kind 0 ends the directory", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0, 0}); },
            StreamEnd::AfterDirectory, true, 0},
        {"kind 0 with a next entry", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, w.pos() + 8, 0, 0}); },
            StreamEnd::AfterDirectory, false, 0},
        {"next points at its own entry",
            [](DirectoryWriter& w) {
                // pos() is taken before the entry is written, so the entry names itself as its
                // successor. A reader that followed it would never finish, which is why the next
                // position has to lie further on.
                w.magic("KVR2");
                w.words({1});
                w.entry(w.pos(), 1, 44100, 1, 0, w.start);
            },
            StreamEnd::AfterDirectory, false, 1},
        {"next points backwards",
            [](DirectoryWriter& w) {
                // The successor is the start of the stream, where the magic stands. Following it
                // would read old bytes as an entry, or go round in circles.
                w.magic("KVR2");
                w.words({1});
                w.entry(w.start, 1, 44100, 1, 0, w.start);
                w.words({0, 0});
            },
            StreamEnd::AfterDirectory, false, 1},
        {"next past the stream", [&](DirectoryWriter& w) { w.magic("KVR2"), w.words({1}), w.entry(kFar, 1, 44100, 1, 0, w.start); },
            StreamEnd::AfterDirectory, false, 1},
        {"item data before the stream",
            [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1}), w.entry(0, 1, 44100, 1, 4, 0); },
            StreamEnd::AfterDirectory, false, 0},
        {"item data past the stream",
            [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1}), w.entry(0, 1, 44100, 1, 1000, w.start); },
            StreamEnd::AfterDirectory, false, 0},
        {"all-ones channel count",
            [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1}), w.entry(0, 1, 44100, 0xFFFFFFFFu, 0, w.start); },
            StreamEnd::AfterDirectory, false, 0},
        {"rate out of range", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1}), w.entry(0, 1, 999, 1, 0, w.start); },
            StreamEnd::AfterDirectory, false, 0},
        {"directory version 2", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({2, 0xFFFFFFFFu}); },
            StreamEnd::AfterDirectory, false, 0},
        {"stream ends before itself", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0xFFFFFFFFu}); },
            StreamEnd::BeforeItself, false, 0},
        {"stream ends past its container", [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0xFFFFFFFFu}); },
            StreamEnd::PastTheChunk, false, 0},
        {"old layout, count 0: three fixed items",
            [](DirectoryWriter& w) {
                // A stream that does not begin with "KVR2" is read in the old layout, where the
                // first word is the number of extra items. With a count of 0 three fixed items
                // remain. After the marker 3214 come the fields in place: rate, channels, byte
                // length, frames and then the data.
                w.magic("OLD.");
                w.words({0});
                for (int i = 0; i < 3; ++i) {
                    w.words({3214, 22050, 1, 4, 2});
                    w.bytes(4);
                }
            },
            StreamEnd::AfterDirectory, true, 3},
        {"old layout, fields elsewhere",
            [](DirectoryWriter& w) {
                w.magic("OLD.");
                // The count and the id take 8 bytes and the four marker and position pairs 32, so
                // the shared fields start 40 bytes after the count. The marker 1234 is followed by
                // a position in place of the fields. One extra item with id 9 and the three fixed
                // ones give four items, all with the same data.
                const uint32_t away = w.pos() + 40; // after the count, the id and four entries
                w.words({1, 9, 1234, away, 1234, away, 1234, away, 1234, away});
                w.words({0, 22050, 1, 4, 2});
                w.bytes(4);
            },
            StreamEnd::AfterDirectory, true, 4},
        {"old layout, huge count", [](DirectoryWriter& w) { w.magic("OLD."), w.words({0x7fffffffu, 1, 3214}); },
            StreamEnd::AfterDirectory, false, 0},
        {"old layout, position past the stream",
            [&](DirectoryWriter& w) { w.magic("OLD."), w.words({0, 1234, kFar, 0, 0}); }, StreamEnd::AfterDirectory,
            false, 0},
        {"old layout, unknown marker", [](DirectoryWriter& w) { w.magic("OLD."), w.words({0, 1111, 0, 0, 0, 0}); },
            StreamEnd::AfterDirectory, false, 0},
        {"old layout, rate out of range",
            [](DirectoryWriter& w) { w.magic("OLD."), w.words({0, 3214, 10000, 1, 0, 1, 3214, 10000, 1, 0, 1}); },
            StreamEnd::AfterDirectory, false, 0},
    };
    for (const Case& c : cases) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (legacy ? " (old add-on)" : ""));
            const Bytes bank = legacy ? legacyBankWith(c.dir, c.end) : currentBankWith(c.dir, c.end);
            ScopedReportCapture capture;
            auto loaded = loadBytes(bank);
            const InstrumentBankLoader& l = *loaded.loader;
            if (c.ok) {
                EXPECT_EQ(l.state, kBankLoaded) << l.errorText;
                EXPECT_EQ(l.samples.size(), c.items);
                EXPECT_EQ(capture.count(), 0u);
            } else {
                EXPECT_EQ(l.state, kBankCorrupt);
                // Every flaw in the table ends in the same text, with a warning and without an
                // internal error: a damaged file is bad input and not a fault of the program.
                EXPECT_EQ(l.errorText, "data corrupted or file truncated");
                EXPECT_TRUE(capture.has(kReportWarning, "bank"));
                for (const CapturedReport& r : capture.reports())
                    EXPECT_NE(r.level, kReportInternalError) << r.tag;
            }
            // Checked after failed loads too, as entries read before the flaw may remain in the
            // list. None may reach past the end of the file.
            for (const SampleEntry& e : l.samples)
                EXPECT_LE(e.source.offset + e.source.byteLength, bank.size());
        }
    }
}

Bytes findingInput(const char* name)
{
    // A file that is missing gives an empty result and no error, so the callers compare the size
    // before they use it.
    std::ifstream in(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An item may declare no more frames x channels, as 16-bit PCM, than 16 times its
// stored bytes; a directory item past that fails the load with what it declared,
// in both layouts, before anything would be decoded for it.
TEST(InstrumentBank, SampleItemsDeclaringMoreThanTheirBytesHoldFailTheLoad)
{
    auto kvr2 = [](uint32_t channels, uint32_t frames) {
        return [=](DirectoryWriter& w) {
            w.magic("KVR2");
            // These eleven words hold the directory version 1 and one entry without a successor.
            // pos() is taken right behind the magic, so adding 11 * 4 = 44 gives the first of the
            // ten data bytes.
            w.words({1, 0, 1, 5, 44100, 0x3f800000u, channels, frames, 2, 10, w.pos() + 44});
            w.bytes(10);
        };
    };
    auto old = [](uint32_t channels, uint32_t frames) {
        return [=](DirectoryWriter& w) {
            w.magic("OLD.");
            w.words({0});
            // The old layout has three fixed items even with a count of 0, so all three are
            // written with the same values.
            for (int i = 0; i < 3; ++i) {
                w.words({3214, 22050, channels, 10, frames});
                w.bytes(10);
            }
        };
    };
    const struct {
        const char* what;
        Directory dir;
        bool ok;
    } cases[] = {
        {"16:1, mono", kvr2(1, 80), true},
        {"16:1, stereo", kvr2(2, 40), true},
        {"past 16:1", kvr2(1, 81), false},
        {"past 16:1 in channels", kvr2(3, 40), false},
        {"2^31 frames", kvr2(1, 0x7FFFFFF0u), false},
        {"channels x frames wrapping 32 bits", kvr2(64, 0x04000001u), false},
        {"old layout, 16:1", old(1, 80), true},
        {"old layout, past 16:1", old(1, 81), false},
        {"old layout, 101 channels", old(101, 0), false},
    };
    for (const auto& c : cases) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (legacy ? " (old add-on)" : ""));
            ScopedReportCapture capture;
            auto loaded = loadBytes(legacy ? legacyBankWith(c.dir) : currentBankWith(c.dir));
            const InstrumentBankLoader& l = *loaded.loader;
            if (c.ok) {
                EXPECT_EQ(l.state, kBankLoaded) << l.errorText;
                EXPECT_FALSE(l.samples.empty());
                continue;
            }
            EXPECT_EQ(l.state, kBankCorrupt);
            EXPECT_NE(l.errorText.find("sample stream \"set\": sample item "), std::string::npos) << l.errorText;
            EXPECT_NE(l.errorText.find("more than its 10 bytes hold"), std::string::npos) << l.errorText;
            // One report per load: the message with the details must not be followed by a second,
            // general one.
            EXPECT_EQ(capture.reports().size(), 1u);
            EXPECT_TRUE(capture.has(kReportWarning, "bank"));
        }
    }

    // An unsigned old add-on found by fuzzing: its directory declares 0x7FFFFFF0
    // frames for an item of a few bytes.
    const Bytes bomb = findingInput("sample-frames-bomb.svl");
    ASSERT_EQ(bomb.size(), 6448u);
    ScopedReportCapture capture;
    auto loaded = loadBytes(bomb);
    EXPECT_EQ(loaded.loader->state, kBankCorrupt);
    // 0x7FFFFFF0 in decimal. The text has to quote the number from the file, not a shortened or
    // wrapped one.
    EXPECT_NE(loaded.loader->errorText.find("2147483632 frames"), std::string::npos) << loaded.loader->errorText;
    EXPECT_EQ(capture.reports().size(), 1u);

    // The writer refuses what the loader would.
    BankContents contents = sampleContents();
    // One channel may declare 8 frames per stored byte, so 123 bytes allow 984 frames and this
    // asks for 985.
    contents.sampleStreams[0].items[0].frames = 8 * 123 + 1;
    Bytes out;
    std::string error;
    EXPECT_FALSE(writeBank(contents, buildSigningKey(), out, error));
    EXPECT_NE(error.find("declares more frames than its data hold"), std::string::npos) << error;
}

// An unsigned old add-on found by fuzzing whose instrument record declares
// 1,000,000 model entries followed by 4 MB of zeros: refused at the count,
// within a small memory allowance, without building any entry.
TEST(InstrumentBank, ModelEntryCountIsCheckedAgainstItsTypeBeforeBuilding)
{
    Bytes bank = findingInput("model-entries-1m.head");
    ASSERT_EQ(bank.size(), 4621u);
    // The stored file is just the head; the zeros are added here to bring the bank to its full
    // length. The declared entries thus have bytes behind them, and running out of data is no
    // reason to stop early.
    bank.resize(4004622, 0);
    auto refused = [&] {
        auto loaded = loadBytes(bank);
        return loaded.loader->state != kBankLoaded;
    };
    // The limit of 256 MiB cannot be applied everywhere. The count of large allocations below
    // checks the same rule without it.
    if (test::memoryCapWorks()) {
        ASSERT_TRUE(test::runWithinMemory(size_t(256) << 20, refused));
    }
    // Taken after the bank has been built and the capped run is over, so that just the allocations
    // of the following load can change it.
    const size_t largeBefore = test::largeAllocations();
    ScopedReportCapture capture;
    auto loaded = loadBytes(bank);
    EXPECT_EQ(test::largeAllocations(), largeBefore);
    EXPECT_NE(loaded.loader->state, kBankLoaded);
    EXPECT_FALSE(loaded.loader->errorText.empty());
    for (const CapturedReport& r : capture.reports())
        EXPECT_EQ(r.level, kReportWarning) << r.tag << ": " << r.text;
}

TEST(InstrumentBank, PresetsThatFailTheirChecksFailTheLoad)
{
    AllUserParams whole;
    whole.instrumentKey = {"grand", "", ""};
    const AllUserParams noInstrument;
    struct Case {
        const char* what;
        std::string name;
        // The word is written as it stands, so that values which are no part type can be put into
        // the file.
        uint32_t partType;
        const AllUserParams* settings;
        const char* text; // null: loads
    } cases[] = {
        {"a whole sound", "Fine", kPartWhole, &whole, nullptr},
        {"an effect slot", "Fine", kPartEffectSlot, &noInstrument, nullptr},
        {"part type 7", "P", 7, &whole, "file truncated"},
        {"part type 101", "P", 101, &whole, "file truncated"},
        {"empty name", "", kPartWhole, &whole, "preset without a name"},
        {"name of 1001 bytes", std::string(1001, 'n'), kPartWhole, &whole, "file truncated"},
        {"whole sound without an instrument", "P", kPartWhole, &noInstrument, "preset without an instrument"},
    };
    const Directory noSamples = [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0xFFFFFFFFu}); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is written field by field because a regular writer could refuse such presets.
        // The order is name, part type, two texts, attachment and settings.
        const Bytes bank = currentBankWith(noSamples, StreamEnd::AfterDirectory, [&](Archive& ar) {
            ar.writeU32(1);
            ar.openChunk(bankchunk::kPreset);
            std::string name = c.name, text;
            ar.ioString(name);
            ar.writeU32(c.partType);
            ar.ioString(text);
            ar.ioString(text);
            std::vector<uint8_t> attachment;
            ar.ioBytes(attachment);
            AllUserParams values = *c.settings;
            // For an invalid type the settings are written as those of an effect slot. They stay
            // readable, and the type word remains the one flaw of the record.
            Preset::serializeMiniFxp(ar, values, isPartType(c.partType) ? c.partType : kPartEffectSlot, 0);
            ar.leaveChunk(bankchunk::kPreset);
        });
        ScopedReportCapture capture;
        auto loaded = loadBytes(bank);
        if (!c.text) {
            EXPECT_EQ(loaded.loader->state, kBankLoaded) << loaded.loader->errorText;
            EXPECT_EQ(loaded.loader->presets.size(), 1u);
            continue;
        }
        EXPECT_EQ(loaded.loader->state, kBankCorrupt);
        EXPECT_EQ(loaded.loader->errorText, c.text);
        EXPECT_TRUE(capture.has(kReportWarning, "bank"));
        for (const CapturedReport& r : capture.reports())
            EXPECT_NE(r.level, kReportInternalError) << r.tag;
    }
}

// A valid directory without items: version 1, then the end marker where the first entry would be.
const Directory kNoSamples = [](DirectoryWriter& w) { w.magic("KVR2"), w.words({1, 0xFFFFFFFFu}); };

PresetsWriter oneInstrument(const std::string& entryName)
{
    // The name is captured by value because the function runs later, when the bank is written, and
    // the argument may be gone by then.
    return [entryName](Archive& ar) {
        ar.writeU32(1);
        ar.openChunk(bankchunk::kInstrument);
        std::string name = entryName, set = "set";
        ar.ioString(name);
        ar.ioString(set);
        InstrumentData data = newBankInstrument();
        // A new instrument comes with a placeholder for its identity; a current bank gets a real
        // family key here.
        data.info.familyKey = "k";
        serialize(ar, data);
        ar.leaveChunk(bankchunk::kInstrument);
    };
}

// A new instrument that sets neither complex factor gets the neutral 1 + 0i:
// the note model takes ln |z|, and a zero factor made every note silent.
TEST(InstrumentBank, ANewInstrumentsComplexFactorsAreNeutral)
{
    const InstrumentData d = newBankInstrument();
    for (const InterpolatedData* c : {&d.complexACurve(), &d.complexBCurve()})
        for (float key : {21.0f, 60.0f, 108.0f}) {
            // Column 0 is the real part and column 1 the imaginary one. For 1 + 0i the magnitude
            // is 1 with logarithm 0, and the angle is 0. The angle is needed as well, since -1
            // also has magnitude 1 but an angle of pi.
            const float re = c->valueAt(key, 0, kCurveHoldEnds), im = c->valueAt(key, 1, kCurveHoldEnds);
            EXPECT_EQ(std::log(std::hypot(re, im)), 0.0f) << key;
            EXPECT_EQ(std::atan2(im, re), 0.0f) << key;
        }
}

// Certain entry names are refused up to version 31 with a state of their own, while the same name
// in a bank of version 32 loads. Names may have 100 bytes; with 101 the bank is corrupt. Both
// refusals carry the same text, so callers have to tell them apart by the state.
TEST(InstrumentBank, InstrumentNamesAndHistoricKeys)
{
    struct Case {
        uint32_t version;
        std::string entryName;
        int32_t state;
    } cases[] = {
        {31, "pno;;concert_grand1.txt", kBankHistoricInstrument},
        {31, "epn;;tine_classic_a.txt", kBankHistoricInstrument},
        {32, "pno;;concert_grand1.txt", kBankLoaded},
        {31, "pno;;other.txt", kBankLoaded},
        {kBankVersion, std::string(100, 'n'), kBankLoaded},
        {kBankVersion, std::string(101, 'n'), kBankCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryName);
        auto loaded = loadBytes(currentBankWith(kNoSamples, StreamEnd::AfterDirectory, {}, c.version,
            oneInstrument(c.entryName)));
        EXPECT_EQ(loaded.loader->state, c.state) << loaded.loader->errorText;
        if (c.state == kBankLoaded)
            EXPECT_EQ(loaded.loader->instruments.size(), 1u);
        else
            EXPECT_EQ(loaded.loader->errorText, "unexpected stuff");
    }
}

// An old add-on: one instrument, one sample stream and presets naming both.
Bytes oldAddOn(const std::vector<std::array<std::string, 3>>& presets, uint32_t presetVersion = 1)
{
    DynamicMemUStream s;
    Archive ar(&s, false);
    // Magic, version 15, layout 2 and an instrument count of 1.
    for (uint32_t w : {kBankMagic, 15u, 2u, 1u})
        ar.writeU32(w);
    std::string entry = "Old piano";
    ar.ioString(entry);
    InstrumentData data = newBankInstrument(); // its identity is the placeholder of such records
    serialize(ar, data);
    ar.writeU32(1);
    writeStream(
        ar, s, [](DirectoryWriter& w) {
            w.magic("KVR2");
            w.words({1});
            // The four data bytes follow the 40-byte entry directly.
            w.entry(0, 1, 44100, 1, 4, w.pos() + 40);
            w.bytes(4);
        },
        StreamEnd::AfterDirectory);
    ar.writeU32(uint32_t(presets.size()));
    for (const auto& p : presets) {
        // Each triple holds the preset name, the instrument entry name and the sample set name. In
        // the file the record's version stands between the first two, and one more text follows
        // the set name.
        std::string name = p[0], instrument = p[1], set = p[2], unused = "x";
        ar.ioString(name);
        ar.writeU32(presetVersion);
        ar.ioString(instrument);
        ar.ioString(set);
        ar.ioString(unused);
        AllUserParams values;
        values.flags = 0;
        // This key matches no instrument of the bank. The loader has to replace it with the key of
        // the instrument that the preset names.
        values.instrumentKey = {"old", "", ""};
        values.volume = -4.0f;
        serialize(ar, values);
    }
    EXPECT_EQ(ar.errorText(), "");
    return s.takeData();
}

TEST(InstrumentBank, OldAddOnPresetsCompleteTheirInstrument)
{
    // The third preset names another sample stream: reading stops there, and
    // what came before is kept.
    auto loaded = loadBytes(oldAddOn({{"Mellow upright", "Old piano", "oldset"},
        {"Bright", "Old piano", "oldset"},
        {"Other", "Old piano", "another"}}));
    const InstrumentBankLoader& l = *loaded.loader;
    ASSERT_EQ(l.state, kBankLoaded) << l.errorText;
    EXPECT_EQ(l.title, "Sonavel v2.x add-on");
    ASSERT_EQ(l.instruments.size(), 1u);
    const BankInstrument& piano = *l.instruments[0];
    // The record of an old instrument has no sample set or identity of its own. Both are filled in
    // from the first preset that names it, so the set is "oldset" although the stream was written
    // as "set".
    EXPECT_EQ(piano.sampleSetName, "oldset");
    EXPECT_NE(piano.info.familyKey, "??");
    EXPECT_EQ(piano.info.text2, "Mellow uprig"); // the first 12 bytes of the first preset's name
    EXPECT_EQ(piano.info.displayName, "Mellow upright");
    EXPECT_EQ(piano.info.description, "This is an instrument imported from Sonavel version 2");
    ASSERT_EQ(l.presets.size(), 2u);
    for (const auto& p : l.presets) {
        // The presets must carry the completed key, or a lookup by that key, as in the collection
        // below, would not find the instrument.
        EXPECT_EQ(p->params.instrumentKey, piano.info.key());
        EXPECT_FLOAT_EQ(p->params.volume, -4.0f);
        EXPECT_EQ(p->kind, 1);
    }
    EXPECT_EQ(l.samples.size(), 1u);

    // The collection takes the instrument over under its completed key.
    BankCollection banks(buildSigningKey().publicKey());
    const Bytes bytes = oldAddOn({{"Mellow upright", "Old piano", "oldset"}});
    std::vector<std::unique_ptr<Preset>> presets;
    BankHeader header;
    BankLoadError error;
    banks.loadBank(std::make_unique<UStreamProviderForMemData>(bytes.data(), bytes.size()), presets, header, error);
    ASSERT_EQ(error.code, kBankLoaded) << error.text;
    ASSERT_EQ(presets.size(), 1u);
    const BankInstrument* found = banks.findInstrument(presets[0]->params.instrumentKey);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->entryName, "Old piano");

    // A preset of an instrument the bank does not hold, and a newer preset record.
    EXPECT_EQ(loadBytes(oldAddOn({{"P", "Missing", "oldset"}})).loader->state, kBankCorrupt);
    auto newer = loadBytes(oldAddOn({{"P", "Old piano", "oldset"}}, 2));
    EXPECT_EQ(newer.loader->state, kBankCorrupt);
    EXPECT_TRUE(newer.loader->presets.empty());
}

TEST(InstrumentBank, CountsAtTheirLimits)
{
    // 1000 presets are read, 1001 refused; small effect-slot presets keep it quick.
    for (size_t count : {size_t(1000), size_t(1001)}) {
        BankContents c;
        BankPresetEntry p;
        p.partType = kPartEffectSlot;
        for (size_t i = 0; i < count; ++i) {
            p.name = "P" + std::to_string(i);
            c.presets.push_back(p);
        }
        std::string error;
        Bytes bank;
        // The writer refuses 1001 presets as well, so the bank is written with the 1000 allowed
        // and its count word is changed afterwards.
        if (count > kBankMaxPresets) {
            EXPECT_FALSE(writeBank(c, buildSigningKey(), bank, error));
            c.presets.resize(kBankMaxPresets);
            Bytes body = bodyOf(writeSigned(c));
            Bytes t(4);
            putU32(t, 0, bankchunk::kPresets);
            auto it = std::search(body.begin(), body.end(), t.begin(), t.end());
            // The tag is found by its four bytes. The list's count starts 8 bytes after it, behind
            // one more word of the chunk's head. The count alone must cause the refusal, as the
            // chunk still holds 1000 presets.
            putU32(body, size_t(it - body.begin()) + 8, 1001);
            // The edit broke the signature, and without a new one the load would end there before
            // it reached the count.
            bank = resign(body);
        } else {
            bank = writeSigned(c);
        }
        auto loaded = loadBytes(bank);
        if (count <= kBankMaxPresets) {
            EXPECT_EQ(loaded.loader->state, kBankLoaded) << loaded.loader->errorText;
            EXPECT_EQ(loaded.loader->presets.size(), count);
        } else {
            EXPECT_EQ(loaded.loader->state, kBankCorrupt);
            EXPECT_EQ(loaded.loader->errorText, "invalid svl file (2)");
        }
    }
}

TEST(InstrumentBank, OldAddOnWithoutLayoutWordBeforeVersion6)
{
    // The layout word exists from version 6 on. If it were expected here, the instrument count
    // would be taken for the layout and the words after it would be read one place too early. Such
    // add-ons store no title or number, so fixed values are expected for both.
    for (uint32_t version : {0u, 5u}) {
        Bytes b;
        for (uint32_t w : {kBankMagic, version, 0u, 0u, 0u}) // no layout word; no instruments, streams, presets
            test::appendU32(b, w);
        auto loaded = loadBytes(b);
        EXPECT_EQ(loaded.loader->state, kBankLoaded) << loaded.loader->errorText;
        EXPECT_EQ(loaded.loader->title, "Sonavel v2.x add-on");
        EXPECT_EQ(loaded.loader->number, 100000u);
    }
}

TEST(InstrumentBank, SigningKeyFileIsChecked)
{
    const BankSigningKey& good = buildSigningKey();
    // The length of 1472 bits gives the 184-byte signature block that other tests count on, and
    // the public exponent 65537 appears in key files as hex 10001.
    EXPECT_EQ(good.modulus.bitLength(), 1472u);
    EXPECT_TRUE(good.publicExponent == BigInt(65537u));
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"modulus 0f\npublic 3\nprivate 3\n", "of 512 to 1472 bits"},
        {"modulus zz\n", "is not"},
        {"public 3\nprivate 3\n", "needs a modulus"},
    };
    for (const Case& c : cases) {
        BankSigningKey k;
        std::string error;
        EXPECT_FALSE(k.parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Exponents that do not belong together.
    BankSigningKey mixed;
    std::string error;
    // The modulus is good and both exponents are readable numbers, so parsing alone finds nothing
    // wrong. The parser has to try whether the private exponent undoes the public one; 10001 used
    // for both does not.
    const std::string text = "modulus " + test::hexOfBig(good.modulus) + "\npublic 10001\nprivate 10001\n";
    EXPECT_FALSE(mixed.parse(text, error));
    EXPECT_NE(error.find("pair"), std::string::npos) << error;
}

// Bounded damage to a valid bank, signed again so that the body readers see
// it, and to an old add-on; nothing may crash, hang or report success with a
// part of the bank missing.
TEST(InstrumentBank, MutatedBanksFailCleanly)
{
    // The trailer is removed before the damage and a new one is added after it. Otherwise nearly
    // every round would stop at the signature and the readers behind it would see no damaged data.
    const Bytes body = bodyOf(writeSigned(sampleContents()));
    const Bytes legacy = legacyBankWith([](DirectoryWriter& w) {
        w.magic("KVR2");
        w.words({1});
        const uint32_t first = w.pos();
        w.entry(0, 1, 44100, 1, 8, first + 40);
        w.bytes(8);
    });
    // With a fixed seed a failing round comes up again in the next run.
    std::mt19937 rng(20261213);
    ScopedReportCapture capture;
    for (int round = 0; round < 300; ++round) {
        // Every third round, 100 of the 300, uses the old add-on. It has no signature, so its
        // damaged bytes go to the loader as they are.
        const bool old = round % 3 == 2;
        const Bytes b = test::mutate(old ? legacy : body, rng);
        auto loaded = loadBytes(old ? b : resign(b));
        const InstrumentBankLoader& l = *loaded.loader;
        if (l.state == kBankLoaded) {
            for (const SampleEntry& e : l.samples)
                EXPECT_LE(e.source.offset + e.source.byteLength, b.size() + 200);
        } else {
            EXPECT_FALSE(l.errorText.empty());
        }
    }
    // One capture spans all rounds. Warnings are expected from damaged banks, but no round may
    // cause an internal error.
    for (const CapturedReport& r : capture.reports())
        EXPECT_NE(r.level, kReportInternalError) << r.tag << " " << r.text;
}

} // namespace
} // namespace kelm
