// The bank collection: takes successful banks over, finds the newest match,
// keeps the first named block, makes preset names unique.
#include <gtest/gtest.h>

#include <cmath>

#include "bas/error.h"
#include "bas/string_utils.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/samples_manager.h"
#include "tests/engine/eng/storage/bank_test_support.h"

namespace kelm {
namespace {

using test::buildSigningKey;
using test::sampleContents;
using test::writeSigned;
using Bytes = std::vector<uint8_t>;
using PresetList = std::vector<std::unique_ptr<Preset>>;

// Bundles a collection with the preset list that its banks fill. The collection gets the public
// half of the key whose signatures writeSigned puts on the test banks, so those pass the check in
// loadBank.
struct Collection {
    BankCollection banks{buildSigningKey().publicKey()};
    PresetList presets;

    // The banks are read from `bytes` in place: keep them alive as long as the
    // collection.
    BankLoadError load(const Bytes& bytes, BankHeader* header = nullptr)
    {
        BankHeader h;
        // Fresh for each call, because loadBank takes nothing when it is handed an error that
        // already holds a failure.
        BankLoadError error;
        banks.loadBank(std::make_unique<UStreamProviderForMemData>(bytes.data(), bytes.size()), presets,
            header ? *header : h, error);
        return error;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& p : presets)
            out.push_back(p->name);
        return out;
    }
};

// Builds a bank that holds presets and nothing else. They are effect-slot presets, which load
// without an instrument; a preset for kPartWhole would make the bank fail if its instrument were
// unknown.
BankContents withPresetNames(std::initializer_list<const char*> names)
{
    BankContents c;
    for (const char* n : names) {
        BankPresetEntry p;
        p.name = n;
        p.partType = kPartEffectSlot;
        c.presets.push_back(p);
    }
    return c;
}

TEST(BankCollection, PresetNamesBecomeUniqueInFileOrder)
{
    // The second case shows that suffixes are checked against names already present: "Grand (2)"
    // comes first, so the plain "Grand" is still free, and the next "Grand" has to skip 2 and
    // become "Grand (3)".
    struct Case {
        std::initializer_list<const char*> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"Grand", "Grand", "Grand"}, {"Grand", "Grand (2)", "Grand (3)"}},
        {{"Grand (2)", "Grand", "Grand"}, {"Grand (2)", "Grand", "Grand (3)"}},
        {{"Grand", "Upright", "Grand"}, {"Grand", "Upright", "Grand (2)"}},
    };
    for (const Case& c : cases) {
        Collection col;
        const Bytes bank = writeSigned(withPresetNames(c.in));
        EXPECT_EQ(col.load(bank).code, kBankLoaded);
        EXPECT_EQ(col.names(), c.out);
    }

    // A second bank's presets are unique against the first one's too, and the
    // same bank content at another address loads again.
    Collection col;
    const Bytes first = writeSigned(withPresetNames({"Grand"}));
    const Bytes second = first;
    col.load(first);
    col.load(second);
    EXPECT_EQ(col.names(), (std::vector<std::string>{"Grand", "Grand (2)"}));
}

// Covers the numbering over a long run of one name. Starting again at "(2)" for each of the 5000
// presets would try about 12.5 million names, so the uniquifier has to remember how far it got.
TEST(BankCollection, ManyEqualNamesStayLinear)
{
    // Thousands of presets of one name: each takes the next free suffix.
    PresetList existing;
    PresetNameUniquifier names(existing);
    for (int i = 1; i <= 5000; ++i) {
        const std::string expected = i == 1 ? "Grand" : "Grand (" + std::to_string(i) + ")";
        ASSERT_EQ(names.take("Grand", ""), expected);
    }
    // Past 9999 a name stays as it is; another bank's names are apart.
    for (int i = 5001; i <= 9999; ++i)
        names.take("Grand", "");
    // The loops made 9999 calls, the first giving the plain name and the last using up "Grand
    // (9999)". From here on duplicates are possible, so a name alone does not identify a preset.
    EXPECT_EQ(names.take("Grand", ""), "Grand");
    EXPECT_EQ(names.take("Grand", "User"), "Grand");
}

TEST(BankCollection, TakesOverSuccessfulBanksOnly)
{
    Collection col;
    BankHeader header;
    const Bytes bank = writeSigned(sampleContents());
    const BankLoadError ok = col.load(bank, &header);
    ASSERT_EQ(ok.code, kBankLoaded) << ok.text;
    EXPECT_EQ(header.title, "Test bank");
    EXPECT_EQ(header.number, 4711u);
    EXPECT_EQ(col.presets.size(), 4u);
    EXPECT_EQ(col.banks.sampleCount(), 2u);
    EXPECT_EQ(col.banks.reverbList().size(), 1u);
    ASSERT_EQ(col.banks.instrumentList().size(), 1u);
    // The lookup returns the very object in the list, not a copy.
    EXPECT_EQ(col.banks.findInstrument(InstrumentKey{"grand", "d", ""}), col.banks.instrumentList()[0]);
    ASSERT_NE(col.banks.findBlob("notes"), nullptr);

    // A damaged bank: state and text come back, nothing is taken, the
    // provider stays registered; a second failure does not overwrite the first.
    Bytes damaged = bank;
    // One flipped bit is enough for the whole bank to be refused.
    damaged[40] ^= 1;
    BankHeader damagedHeader;
    BankLoadError error = col.load(damaged, &damagedHeader);
    EXPECT_EQ(error.code, kBankCorrupt);
    EXPECT_EQ(error.text, "Corrupt or truncated file");
    EXPECT_EQ(damagedHeader.number, kBankNoNumber);
    EXPECT_EQ(col.presets.size(), 4u);
    EXPECT_EQ(col.banks.sampleCount(), 2u);
    // One provider belongs to the good bank and one to the damaged bank, though nothing else of
    // the latter was kept.
    EXPECT_EQ(col.banks.providerCount(), 2u);

    const Bytes good = writeSigned(withPresetNames({"Later"}));
    BankHeader h;
    // error still holds the failure from above. The bank is intact, but it is not taken over, and
    // its one preset would otherwise have raised the count to 5.
    col.banks.loadBank(std::make_unique<UStreamProviderForMemData>(good.data(), good.size()), col.presets, h, error);
    EXPECT_EQ(error.code, kBankCorrupt);
    EXPECT_EQ(col.presets.size(), 4u);
}

TEST(BankCollection, LookupsFindTheNewestMatch)
{
    // Two banks with the same keys but different contents, so that each lookup reveals which bank
    // answered. Reverbs and samples come from the bank loaded last, while a named block stays with
    // the first bank that brought it.
    Collection col;
    BankContents a = sampleContents(), b = sampleContents();
    a.blobs["notes"] = {'a'};
    b.blobs["notes"] = {'b'};
    b.reverbs[0].factor = 0.75f;
    b.reverbs[0].name = "Other name, same key";
    b.sampleStreams[0].items[0].frames = 900;
    const Bytes firstBytes = writeSigned(a); // the collection reads its banks' bytes in place
    const BankLoadError first = col.load(firstBytes);
    ASSERT_EQ(first.code, kBankLoaded) << first.text;
    const Bytes second = writeSigned(b);
    const BankLoadError secondLoad = col.load(second);
    ASSERT_EQ(secondLoad.code, kBankLoaded) << secondLoad.text;

    EXPECT_EQ(*col.banks.findBlob("notes"), Bytes{'a'}); // the first bank keeps its block
    // The reverb is found by its key although the second bank gave it another display name; the
    // factor 0.75 shows that it is the second bank's.
    const ReverbParams* r = col.banks.findReverb(ReverbKey{"", "hall-1"});
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->factor, 0.75f);
    EXPECT_EQ(col.banks.findReverb(ReverbKey{"Hall", "no such key"}), nullptr);

    const SampleEntry* s = col.banks.findSample("pedals", 2, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source.frames, 900u);
    EXPECT_EQ(col.banks.findSample("pedals", 2, 1), nullptr);
    EXPECT_EQ(col.banks.findSample("other", 2, 0), nullptr);

    SampleSet set;
    // Both banks hold this sample, yet the set gets a single item. The call after it finds no
    // match, returns false and must leave the set as it is.
    EXPECT_TRUE(col.banks.addSample(set, true, "pedals", 3, 7));
    EXPECT_FALSE(col.banks.addSample(set, true, "pedals", 4, 7));
    ASSERT_EQ(set.items.size(), 1u);
    EXPECT_TRUE(set.items[0].useSetRate);
    // s has the 900 frames of the second bank, so sharing its provider proves that the added item
    // comes from there too.
    EXPECT_EQ(set.items[0].source.provider, s->source.provider);
    EXPECT_EQ(set.items[0].id, 7);
}

TEST(BankCollection, CollectedSamplesComeNewestFirst)
{
    BankContents c;
    BankSampleStream stream{"S", {}};
    for (int id : {10, 20, 30})
        stream.items.push_back({1, id, 44100, 1.0f, 1, 4, test::fakeItemBytes(8, uint8_t(id))});
    // Differs from the others in its first number, 2 instead of 1, and must therefore be left out
    // when 1 is asked for.
    stream.items.push_back({2, 40, 44100, 1.0f, 1, 4, test::fakeItemBytes(8, 0)});
    c.sampleStreams.push_back(stream);
    Collection col;
    const Bytes bank = writeSigned(c);
    ASSERT_EQ(col.load(bank).code, kBankLoaded);
    SampleSet set;
    // Collecting only notes where the samples lie: data stays null until a SamplesManager loads
    // the set. The order is the reverse of the one in the bank, 30, 20, 10.
    col.banks.collectSamples(set, false, "S", 1);
    ASSERT_EQ(set.items.size(), 3u);
    EXPECT_EQ(set.items[0].id, 30);
    EXPECT_EQ(set.items[1].id, 20);
    EXPECT_EQ(set.items[2].id, 10);
    EXPECT_FALSE(set.items[0].useSetRate);
    EXPECT_EQ(set.items[0].data, nullptr);
}

// A memory source is recognised by its address, not its length: 8 and 4 bytes at the same place
// are one source, and the second registration returns the first provider. The kind counts as well,
// so a file provider with the very same name string is a separate entry.
TEST(BankCollection, SameSourceRegistersOnce)
{
    BankCollection banks(buildSigningKey().publicKey());
    static const uint8_t bytes[8] = {};
    const UStreamProvider* first = banks.registerProvider(std::make_unique<UStreamProviderForMemData>(bytes, 8));
    const UStreamProvider* again = banks.registerProvider(std::make_unique<UStreamProviderForMemData>(bytes, 4));
    const UStreamProvider* file = banks.registerProvider(std::make_unique<UStreamProviderForFileData>(first->name));
    EXPECT_EQ(first, again);
    EXPECT_NE(file, first);
    EXPECT_EQ(banks.providerCount(), 2u);
}

TEST(BankCollection, DefaultsHoldOnlyTheEngineSample)
{
    BankCollection banks(buildSigningKey().publicKey());
    banks.loadDefaults();
    EXPECT_EQ(banks.sampleCount(), 1u);
    EXPECT_TRUE(banks.instrumentList().empty());
    EXPECT_TRUE(banks.reverbList().empty());
    const SampleEntry* s = banks.findSample("-default-", 9, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source.isFlac, 0);
    // 1039 frames of one channel at 2 bytes each make 2078 bytes. These fields have to agree with
    // the block, since raw PCM has no header to correct them.
    EXPECT_EQ(s->source.byteLength, 2078u);
    EXPECT_EQ(s->source.frames, 1039u);
    EXPECT_EQ(s->source.channels, 1u);
    EXPECT_EQ(s->source.rate, 44100u);
    EXPECT_EQ(s->source.nameHash, stringHash("-default-"));

    // It decodes as 16-bit PCM: a knock that ends in silence.
    SampleSet set;
    ASSERT_TRUE(banks.addSample(set, false, "-default-", 9, 0));
    SamplesManager manager;
    ASSERT_TRUE(manager.loadSet(set));
    const InterleavedSampleData* data = set.findItem(9, 0);
    ASSERT_NE(data, nullptr);
    const Bytes& block = BankCollection::defaultSampleBlock();
    float peak = 0.0f;
    for (uint32_t n = 0; n < 1039; ++n) {
        // Joins the low and the high byte independently of the host's byte order; the cast then
        // restores the sign. Bytes 0x00 0x80 become -32768, which the factor 1/32767 turns into
        // slightly less than -1.
        const auto raw = int16_t(uint16_t(block[2 * n]) | uint16_t(block[2 * n + 1]) << 8);
        EXPECT_FLOAT_EQ(data->samples[n], float(raw) * (1.0f / 32767.0f));
        peak = std::max(peak, std::fabs(data->samples[n]));
    }
    EXPECT_GT(peak, 0.3f);
    EXPECT_EQ(data->samples[1038], 0.0f);
    // Comes after the last use of data, which points to samples loaded for this set.
    manager.releaseSet(set);
}

TEST(BankCollection, InstrumentKeysFallBack)
{
    BankCollection banks(buildSigningKey().publicKey());
    // The loader is given the address of this key, so the key is declared first and outlives it.
    RsaKey key = buildSigningKey().publicKey();
    InstrumentBankLoader loader(&key);
    // Puts an instrument straight into the loader, so that adopt can be tested without a signed
    // bank. The order of the calls matters: the later of two equal keys counts as the newer.
    auto add = [&](const char* family, const char* name, const char* set) {
        loader.instruments.push_back(std::make_unique<BankInstrument>(family, int32_t(loader.instruments.size()), set));
        loader.instruments.back()->info.familyKey = family;
        loader.instruments.back()->info.name = name;
    };
    add("r2", "", "s");
    add("grand", "", "s");
    add("grand", "b", "s");
    add("grand", "b", "s2"); // newer match of the same key
    add("orphan", "", ""); // no sample stream: not taken over
    PresetList none;
    ASSERT_TRUE(banks.adopt(loader, none));
    EXPECT_EQ(banks.instrumentList().size(), 4u);

    // An exact match is tried first, then the key with its second string emptied: "grand"/"x" ends
    // at "grand"/"". The old name "r1" leads to "r2", but the two fallbacks do not combine, so
    // "r1"/"x" finds nothing although "r2"/"" exists.
    struct Case {
        InstrumentKey key;
        const char* family; // null: none found
        const char* set;
    } cases[] = {
        {{"grand", "b", ""}, "grand", "s2"},
        {{"grand", "x", ""}, "grand", "s"}, // second string emptied
        {{"r1", "", ""}, "r2", "s"}, // the renamed instrument
        {{"r1", "x", ""}, nullptr, nullptr}, // neither r1/x nor r1/""
        {{"orphan", "", ""}, nullptr, nullptr},
        {{"upright", "", ""}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const BankInstrument* found = banks.findInstrument(c.key);
        if (!c.family) {
            EXPECT_EQ(found, nullptr) << c.key.familyKey;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.key.familyKey;
        EXPECT_EQ(found->info.familyKey, c.family);
        EXPECT_EQ(found->sampleSetName, c.set);
    }
}

// A bank is taken over whole or not at all. The missing instrument is noticed in adopt, which has
// to look at the presets before it moves any samples.
TEST(BankCollection, PresetsThatNeedAnUnknownInstrumentFailTheBank)
{
    for (uint32_t partType : {kPartWhole, 1u}) {
        BankCollection banks(buildSigningKey().publicKey());
        RsaKey key = buildSigningKey().publicKey();
        InstrumentBankLoader loader(&key);
        AllUserParams values;
        values.instrumentKey = {"missing", "", ""};
        values.derivePending = true;
        // Gives the bank something that could be taken, or the sample count of 0 at the end would
        // prove nothing.
        loader.samples.push_back({"s", 1, 0, {}});
        // Adding succeeds even though the instrument is unknown: the loader does not judge this,
        // since adopt is where the keys are resolved.
        ASSERT_TRUE(loader.addPreset("Needs", FsPath(), 0, "", "", {}, Digest{}, values, partType));
        ScopedReportCapture capture;
        PresetList out;
        EXPECT_FALSE(banks.adopt(loader, out));
        // adopt also marks the loader as corrupt, so the failure can be read from its state as
        // well as from the return value.
        EXPECT_EQ(loader.state, kBankCorrupt);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(banks.sampleCount(), 0u); // nothing of the bank was taken
        EXPECT_TRUE(capture.has(kReportWarning, "bank"));
    }
}

} // namespace
} // namespace kelm
