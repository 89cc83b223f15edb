/*
 * Exercises the settings stream of a preset, then part names and the file names made from preset
 * names. Most stream tests start from makePreset, turn it into bytes with write, and read them
 * with readError, whose empty result means success. Bytes are patched, cut or padded in between to
 * provoke a given error text. Bodies of older versions come from streamOfVersion, and the legacy
 * layout is written field by field. The tests share no state, but several depend on the exact
 * values and item order of makePreset.
 */
#include "eng/presets/presets.h"

#include <gtest/gtest.h>

#include <ctime>

#include "bas/error.h"
#include "bas/md5.h"
#include "bas/string_utils.h"
#include "tests/engine/eng/storage/archive_test_support.h"

namespace kelm {
namespace {

using test::appendU32;
using test::Bytes;
using test::writeArchive;

// A whole-sound preset with values that pass their check.
Preset makePreset()
{
    Preset p;
    p.reset(2, kPartWhole);
    p.name = "Warm Grand";
    p.bank = "Mine";
    p.matchName = "Warm Grand";
    p.extraText = "extra";
    p.attachment = {1, 2, 3};
    // The order of the two items matters to NamesOfParts: it removes the effect slot item and
    // expects "Bright" to move up to index 0.
    p.items.push_back({kPartEffectSlot, 2, "Slow tremolo", "Fx"});
    p.items.push_back({1, 0, "Bright", ""});
    // A new preset has its values marked empty in the flags; clearing them makes these count as
    // real values.
    p.params.flags = 0;
    p.params.instrumentKey = {"grand", "d", "Grand D"};
    p.params.volume = -6.0f;
    return p;
}

// A failed write is reported as a test failure but does not stop the caller, which then goes on
// with whatever is in the buffer. The preset is not const because writeSettingsStream takes it by
// plain reference.
Bytes write(Preset& p)
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(writeSettingsStream(p, true, out, error)) << error;
    return out;
}

// The outcome is judged by the error text alone, so the result of readSettingsStream is dropped.
// Without a target, the stream goes into a local preset that is thrown away, which suits tests
// that only look at the error.
std::string readError(const Bytes& bytes, Preset* into = nullptr, bool takeNames = true, bool* version = nullptr)
{
    Preset local;
    Preset& p = into ? *into : local;
    std::string error;
    readSettingsStream(p, bytes.data(), bytes.size(), takeNames, error, version);
    return error;
}

// A settings stream of any version around a body written at that version.
Bytes streamOfVersion(Preset& p, uint32_t version)
{
    DynamicMemUStream bodyStream;
    // The flag false makes the archive write; PartCodes passes true to read. The body is written
    // on its own first because wrapSettingsBody needs the finished bytes to put the outer layer of
    // the same version around them.
    Archive inner(&bodyStream, false);
    p.writeBody(inner, true, version);
    EXPECT_EQ(inner.errorText(), "");
    return test::wrapSettingsBody(bodyStream.data(), version);
}

TEST(SettingsStream, StartsWithMagicVersionAndChunk)
{
    Preset p = makePreset();
    const Bytes bytes = write(p);
    // Four bytes of magic, four of version and four of chunk tag. The version is little-endian, so
    // 0x20, 0, 0, 2 is 0x2000020, one below the "newer version" case in DamageAndVersions.
    const Bytes start(bytes.begin(), bytes.begin() + 12);
    EXPECT_EQ(start, (Bytes{'P', 'r', 'V', 'K', 0x20, 0, 0, 2, 'X', 'F', 'T', 'P'}));
}

TEST(SettingsStream, RoundTripIsByteIdenticalAndChangesRestamp)
{
    Preset p = makePreset();
    p.creator = "Old 1.0";
    p.date = "1999/01/01";
    const Bytes first = write(p);

    Preset back;
    ASSERT_EQ(readError(first, &back), "");
    EXPECT_EQ(back.kind, 2);
    EXPECT_EQ(back.name, "Warm Grand");
    EXPECT_EQ(back.bank, "Mine");
    EXPECT_EQ(back.items, p.items);
    EXPECT_EQ(back.attachment, p.attachment);
    EXPECT_NE(back.attachmentDigest, Digest{});
    EXPECT_EQ(back.params.instrumentKey, p.params.instrumentKey);
    EXPECT_EQ(back.params.volume, -6.0f);
    EXPECT_EQ(back.params.flags, 0u);
    // The first write changed the body, so it carries today's stamp.
    EXPECT_NE(back.creator, "Old 1.0");

    // Unchanged body: written again byte for byte.
    EXPECT_EQ(write(back), first);

    // A changed value renews date and creator in the stream, not in the preset.
    back.creator = "Kept 2.0";
    back.date = "2000/01/01";
    back.params.volume = -3.0f;
    const Bytes changed = write(back);
    EXPECT_EQ(back.creator, "Kept 2.0");
    Preset again;
    ASSERT_EQ(readError(changed, &again), "");
    EXPECT_EQ(again.creator, appFullName() + " " + appVersion(true));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so the values 101, 1 and 3 print as 2001/02/03.
    localtime_r(&now, &local);
    EXPECT_EQ(again.date, strFormat("%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

TEST(SettingsStream, DamageAndVersions)
{
    Preset p = makePreset();
    const Bytes good = write(p);
    const std::string refused = "This version of " + appBaseName() + " cannot read this preset";
    struct Case {
        const char* what;
        Bytes bytes;
        std::string errorStart;
        bool versionError;
    };
    // Overwrites four bytes of a good stream in little-endian order: offset 0 is the magic, offset
    // 4 the version. The value 0x2000021 is stored as 21 00 00 02.
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(value >> (8 * i));
        return b;
    };
    Bytes flipped = good;
    flipped[good.size() - 5] ^= 0x01; // inside the "dlla" payload
    const Case cases[] = {
        {"flipped body byte", flipped, "inconsistent settings", false},
        {"wrong magic", patched(0, 0x12345678u), "Not a " + appBaseName() + " preset!", false},
        {"refused version", patched(4, 0x2000005u), refused, false},
        {"refused version 2", patched(4, 0x2000017u), refused, false},
        {"newer version", patched(4, 0x2000021u), "Upgrade your version of ", true},
        {"truncated", Bytes(good.begin(), good.end() - 1), "invalid stream", false},
    };
    for (const auto& c : cases) {
        bool version = false;
        const std::string error = readError(c.bytes, nullptr, true, &version);
        // Only the start of the message is compared, as long as the expected text, so the rest of
        // the wording may vary.
        EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart) << c.what << ": " << error;
        // The flag must be raised for a newer version alone; a refused older version gives an
        // error but leaves it false.
        EXPECT_EQ(version, c.versionError) << c.what;
    }
}

TEST(SettingsStream, OlderBodyVersions)
{
    Preset p = makePreset();
    {
        Preset back;
        ASSERT_EQ(readError(streamOfVersion(p, 0x2000012u), &back), "");
        // The preset written has three attachment bytes and two items, so empty fields here show
        // that a body of this version does not carry them.
        EXPECT_TRUE(back.attachment.empty());
        EXPECT_EQ(back.attachmentDigest, Digest{});
        EXPECT_TRUE(back.items.empty());
        EXPECT_EQ(back.matchName, "Warm Grand");
        EXPECT_EQ(back.date, "2001/02/03");
    }
    {
        Preset back;
        // This version has no match name, and the reader has to clear the old one; otherwise a
        // reused preset would keep "stale".
        back.matchName = "stale";
        ASSERT_EQ(readError(streamOfVersion(p, 0x2000000u), &back), "");
        EXPECT_EQ(back.matchName, "");
        EXPECT_EQ(back.partType, 0u);
        EXPECT_EQ(back.params.volume, -6.0f);
    }
}

TEST(SettingsStream, TakeNames)
{
    Preset p = makePreset();
    const Bytes bytes = write(p);
    for (bool take : {false, true}) {
        Preset back;
        // These stand for names the caller already knows. With take false they must survive
        // although the stream holds others.
        back.name = "From file";
        back.bank = "Folder";
        ASSERT_EQ(readError(bytes, &back, take), "");
        EXPECT_EQ(back.name, take ? "Warm Grand" : "From file");
        EXPECT_EQ(back.bank, take ? "Mine" : "Folder");
    }
}

TEST(SettingsStream, InconsistentValuesAreRefusedOnWriting)
{
    ScopedReportCapture capture;
    Preset p = makePreset();
    p.params.outputMode = 9;
    Bytes out;
    std::string error;
    EXPECT_FALSE(writeSettingsStream(p, true, out, error));
    // The number after the colon tells the checks apart: 94 for these values, 84 for a bad part
    // code in PartCodes.
    EXPECT_EQ(error, "Corrupt Archive err#eng\\presets_io:94");
    EXPECT_TRUE(out.empty());
}

TEST(SettingsStream, SizeLimitHoldsBothWays)
{
    Preset p = makePreset();
    // The attachment alone reaches the limit, so the fields around it push the stream over.
    p.attachment.assign(kMaxEngineStateBytes, 7);
    Bytes out;
    std::string error;
    EXPECT_FALSE(writeSettingsStream(p, true, out, error));
    EXPECT_EQ(error, "settings too large");
    // Just below the limit, what is written reads back.
    p.attachment.resize(kMaxEngineStateBytes - 20000);
    ASSERT_TRUE(writeSettingsStream(p, true, out, error)) << error;
    ASSERT_LE(out.size(), kMaxEngineStateBytes);
    EXPECT_EQ(readError(out), "");
    // One byte past the limit is refused for its size, with a different text than the writer uses.
    out.resize(kMaxEngineStateBytes + 1);
    EXPECT_EQ(readError(out), "invalid state");
}

TEST(SettingsStream, LegacyLayout)
{
    // Version word, 25 skipped bytes, record version, three key texts, values.
    const Bytes bytes = writeArchive([](Archive& ar) {
        ar.writeU32(kSettingsMagic);
        ar.writeU32(0x1000007u);
        // The filler is nonzero so that a reader skipping too few bytes would take 0xEE into the
        // fields that follow.
        for (int i = 0; i < 25; ++i)
            ar.writeU8(0xEE);
        ar.writeU32(1);
        std::string a = "upright", b = "dropped", c = "Old Upright";
        ar.ioString(a);
        ar.ioString(b);
        ar.ioString(c);
        AllUserParams values;
        values.flags = 0;
        values.volume = -2.0f;
        Preset::serializeMiniFxp(ar, values, kPartWhole, 0);
    });
    Preset back;
    back.name = "kept";
    // Names are requested by default here, yet "kept" must survive because the legacy layout has
    // no name to give.
    ASSERT_EQ(readError(bytes, &back), "");
    EXPECT_EQ(back.creator, "Sonavel 2.x");
    EXPECT_EQ(back.name, "kept");
    EXPECT_EQ(back.params.volume, -2.0f);
    // The second text of the record, "dropped", has no place in the key. The other two go through
    // the same normalising and legacy mapping that the reader's result must match.
    InstrumentKey expected{"upright", "", "Old Upright"};
    expected.normalize();
    expected.mapLegacyKey();
    EXPECT_EQ(back.params.instrumentKey, expected);
    EXPECT_EQ(back.params.instrumentKey.displayName, "Old Upright");
}

// A code is slot times 10000 plus kind: 20100 is kind 100 in slot 2. Slot 3 of that kind is
// refused, as is 10003, since kind 3 takes no slot 1, and so is the unknown kind 7.
TEST(PresetItem, PartCodes)
{
    const struct {
        uint32_t code;
        const char* error;
        uint32_t kind, slot;
    } cases[] = {
        {0, "", 0, 0},
        {6, "", 6, 0},
        {100, "", 100, 0},
        {20100, "", 100, 2},
        {7, "Corrupt Archive err#eng\\presets_io:84", 0, 0},
        {30100, "Corrupt Archive err#eng\\presets_io:84", 0, 0},
        {10003, "Corrupt Archive err#eng\\presets_io:84", 0, 0},
        {0xFFFFFFFFu, "Corrupt Archive err#eng\\presets_io:84", 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes bytes = writeArchive([&](Archive& ar) {
            ar.writeU32(1);
            ar.writeU32(c.code);
            std::string n = "n", b = "b";
            ar.ioString(n);
            ar.ioString(b);
        });
        MemUStream in(bytes.data(), bytes.size());
        Archive ar(&in, true);
        PresetItem item;
        item.deserialize(ar);
        EXPECT_EQ(ar.errorText(), c.error) << c.code;
        if (!*c.error) {
            EXPECT_EQ(item.kind, c.kind);
            EXPECT_EQ(item.slot, c.slot);
            EXPECT_EQ(item.name, "n");
        } else {
            // The name follows the code in the stream, so a refused code must leave it unread.
            EXPECT_EQ(item.name, "");
        }
    }
}

TEST(Preset, NamesOfParts)
{
    Preset p = makePreset();
    // A key joins part kind and slot; key 0 stands for the preset itself.
    const uint64_t fx2 = PresetItem::makeKey(kPartEffectSlot, 2);
    EXPECT_EQ(p.namesOf(0), std::make_pair(std::string("Warm Grand"), std::string("Mine")));
    EXPECT_EQ(p.nameOf(fx2), "Slow tremolo");
    EXPECT_EQ(p.bankOf(fx2), "Fx");
    EXPECT_EQ(p.namesOf(PresetItem::makeKey(3, 0)), std::make_pair(std::string(), std::string()));
    p.setName("Fast tremolo", fx2);
    EXPECT_EQ(p.namesOf(fx2), std::make_pair(std::string("Fast tremolo"), std::string("Fx")));
    p.setNames("", "", fx2); // removes the item; the next one moves up
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].name, "Bright");
    p.setNames("", "B", PresetItem::makeKey(5, 0)); // appended, even with an empty name
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[1].kind, 5u);
    EXPECT_EQ(p.items[1].bank, "B");
}

TEST(Preset, ProgramListNamesItsPrograms)
{
    ProgramList list(3);
    ASSERT_EQ(list.presets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.presets[i].name, "Program" + std::to_string(i));
        EXPECT_EQ(list.presets[i].kind, 2);
        EXPECT_EQ(list.presets[i].copyright, "");
    }
}

// Separators, wildcards, quotes and control bytes each become one underscore, so the seven after
// "q" give seven. Dots stay inside a longer name, but a name that is empty, "." or ".." becomes a
// single underscore.
TEST(Preset, PresetFileName)
{
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"Warm Grand", "Warm Grand"},
        {"a/b", "a_b"},
        {"..\\..\\etc:passwd", ".._.._etc_passwd"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"q?*|<>\"\x01", "q_______"},
        {"Flügel", "Flügel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetFileName(c.name), c.file) << c.name;
    // Long names are cut at a character boundary.
    std::string longName(199, 'x');
    // In UTF-8 this letter takes bytes 200 and 201, so a cut after byte 200 would split it; the
    // whole letter is dropped instead.
    longName += "ü";
    longName += "tail";
    EXPECT_EQ(presetFileName(longName), std::string(199, 'x'));
}

} // namespace
} // namespace kelm
