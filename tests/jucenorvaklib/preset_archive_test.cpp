/*
 * Pins down the text archive of presets: its exact bytes, its number format, the conversions of
 * older class versions and the refusal of damaged input. Write and Read wrap the two directions
 * for the current format, while OldLayout builds archives of earlier versions by hand, so that old
 * formats are tested without the current writer. Rich supplies a preset with awkward values that
 * most tests share. The later tests check what happens around a read: where the stream stops, and
 * that a failed read leaves its target unchanged.
 */
#include "Preset/PresetArchive.h"

#include <cstring>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;

namespace {

std::string Write(const PresetData& p)
{
    // Only the current version can be produced this way; older versions come from OldLayout.
    std::ostringstream out;
    SerializePresetData(out, p);
    return out.str();
}

PresetData Read(const std::string& text)
{
    std::istringstream in(text);
    PresetData p;
    DeserializePresetData(p, in);
    return p;
}

// The error text of reading `text`, or "" when it reads.
std::string ReadError(const std::string& text)
{
    // An archive that is refused throws, so the text of the exception becomes the return value.
    // Anything not derived from std::exception passes through and fails the test.
    try {
        Read(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Writes archives in the layouts of the older class versions, token by token, as
// earlier releases stored them.
class OldLayout {
public:
    // The two versions are independent, as preset and identity are versioned separately. The
    // signature and the library version go out first, before any class preamble.
    OldLayout(unsigned presetVersion, unsigned idVersion, unsigned library = 10)
        : v_(presetVersion), w_(idVersion), library_(library)
    {
        Text("serialization::archive");
        Token(library);
    }
    OldLayout& Token(long long n)
    {
        // Flags passed as bool come out as 0 or 1.
        tokens_.push_back(std::to_string(n));
        return *this;
    }
    OldLayout& Raw(const std::string& t)
    {
        // For text that must not get a length prefix, here the formatted floats.
        tokens_.push_back(t);
        return *this;
    }
    OldLayout& Text(const std::string& t)
    {
        // The prefix counts bytes, not characters, which lets a text hold spaces, newlines and
        // multi-byte letters. An empty text becomes "0 " and, once joined with the next token,
        // shows as two spaces in a row.
        tokens_.push_back(std::to_string(t.size()) + " " + t);
        return *this;
    }
    OldLayout& Preamble(const std::string& cls, unsigned version)
    {
        // A class announces itself once per archive, as 0 and its version, in front of its first
        // object; later objects follow bare. The class names serve only as keys here and are never
        // written.
        if (seen_.insert(cls).second)
            Token(0).Token(version);
        return *this;
    }
    OldLayout& Count(std::size_t n, unsigned itemVersion)
    {
        Token(static_cast<long long>(n));
        // Archives of library version 3 or older give just the number of items.
        if (library_ > 3)
            Token(itemVersion);
        return *this;
    }
    OldLayout& Id(const PresetDataId& id, uint64_t sampleDuration = 0)
    {
        Preamble("id", w_);
        // The oldest identity has neither pack nor instrument, and the designer comes directly
        // after the name.
        if (w_ == 0)
            return Text(id.name).Text(id.soundDesigner).Text(id.type).Token(id.factory);
        Text(id.name).Text(id.pack).Token(id.instrumentId).Text(id.soundDesigner).Text(id.type);
        Preamble("texts", 0).Count(id.characteristics.size(), 0);
        for (const auto& c : id.characteristics)
            Text(c);
        Token(id.factory).Token(id.favorite).Text(id.comment).Token(static_cast<long long>(id.timeLastSave));
        Text(id.instrumentVersion);
        // Each block below was added by one identity version, and the order is the order in the
        // archive. Version 3 adds nothing, so it shares the layout of version 2.
        if (w_ >= 2)
            Token(id.flag0).Token(id.flag1).Token(id.flag2).Token(id.mode);
        if (w_ >= 4)
            Token(id.instrumentVariation);
        if (w_ >= 5) {
            Count(id.extraIds.size(), 0);
            for (int e : id.extraIds)
                Token(e);
            Text(id.extraText);
        }
        // Equality is meant: the sample duration existed in version 6 alone, and from version 7 on
        // the metadata map stands in its place.
        if (w_ == 6)
            Token(static_cast<long long>(sampleDuration));
        if (w_ >= 7)
            TextMap(id.metadata);
        return *this;
    }
    OldLayout& IdList(const std::vector<PresetDataId>& ids)
    {
        // The item version of the list is that of the identity class, w_, not that of the list
        // itself.
        Preamble("ids", 0).Count(ids.size(), w_);
        for (const auto& id : ids)
            Id(id);
        return *this;
    }
    OldLayout& TextMap(const std::map<std::string, std::string>& m)
    {
        // Metadata and data values share these two class keys, so whichever map comes first in the
        // archive carries the preamble. An empty map announces no entry, which leaves the entry
        // preamble to the next map that has one.
        Preamble("textmap", 0).Count(m.size(), 0);
        for (const auto& [k, v] : m)
            Preamble("textentry", 0).Text(k).Text(v);
        return *this;
    }
    // The whole preset; `head` is the first-format head (flag1, flag0, flag2, mode).
    std::string Preset(const PresetData& p, std::vector<int> head = {0, 0, 0, 0}, uint64_t sampleDuration = 0)
    {
        Preamble("preset", v_);
        // The first format keeps flags and mode in front of the identity; the other versions never
        // look at `head`.
        if (v_ == 0)
            Token(head[0]).Token(head[1]).Token(head[2]).Token(head[3]).Token(1);
        Id(p.id, sampleDuration);
        IdList(p.children);
        // Groups are present from preset version 3 on.
        if (v_ >= 3) {
            Preamble("idlists", 0).Count(p.groups.size(), 0);
            for (const auto& g : p.groups)
                IdList(g);
        }
        Preamble("floatmap", 0).Count(p.values.size(), 0);
        for (const auto& [k, v] : p.values) {
            std::ostringstream f;
            // Nine significant digits bring each float back exactly, so the tests can compare old
            // archives with ==. The current writer uses eight.
            f << std::setprecision(9) << v;
            Preamble("floatentry", 0).Text(k).Raw(f.str());
        }
        TextMap(p.dataValues);
        std::string out;
        // Tokens are joined by one space, with a newline at the end, as in the current format.
        for (const auto& t : tokens_)
            out += (out.empty() ? "" : " ") + t;
        return out + "\n";
    }

private:
    unsigned v_, w_, library_;
    // Neither the tokens nor the seen classes are ever cleared, so one object builds one archive;
    // the tests make a new one for each.
    std::vector<std::string> tokens_;
    std::set<std::string> seen_;
};

PresetData Rich()
{
    PresetData p;
    // The arguments are pack, name, type and designer, whereas the archive stores the name first.
    // The name holds two-byte letters and a newline and is 17 bytes long.
    p.id = PresetDataId("Pack one", "Grand \xc3\xa9t\xc3\xa9\nnight", "Keys", "Some One");
    p.id.instrumentId = 28;
    p.id.characteristics = {"Warm", "Very bright"};
    p.id.factory = true;
    p.id.favorite = true;
    p.id.comment = "";
    p.id.timeLastSave = 1700000000;
    p.id.instrumentVersion = "2.1";
    p.id.instrumentVariation = 3;
    p.id.flag0 = 1;
    p.id.flag1 = 255;
    p.id.flag2 = 7;
    p.id.mode = 1;
    // A negative number and the largest 32-bit one, to cover sign and range.
    p.id.extraIds = {-4, 2147483647};
    p.id.extraText = "x y";
    p.id.metadata = {{"a", "1"}, {"b", ""}};
    const PresetDataId child("User", "Part", "Pads", "Me");
    // A default identity and an empty group are included because their many empty fields are easy
    // to lose in a round trip.
    p.children = {child, PresetDataId()};
    p.groups = {{child, child}, {}};
    p.values = {{"Vol", 0.5f}, {"Tune", -1.25f}, {"Tiny", 1e-5f}, {"Big", 123456789.0f}};
    // The explicit length of 6 keeps the bytes after the embedded zero, where a plain C string
    // would stop at "a".
    p.dataValues = {{"Blob", std::string("a\0b c\n", 6)}, {"Empty", ""}};
    return p;
}

} // namespace

TEST(PresetArchive, WorkedExampleByteForByte)
{
    PresetData p;
    p.id.name = "Init";
    p.values["Vol"] = 0.5f;
    // Reading from the left: signature, library version 10, "0 7" for the preset, "0 7" for the
    // identity, then its fields, with the defaults "Unknown" and -1 among them. "0 0 0 7" is the
    // empty child list with item version 7. Near the end, "1 0 0 0 3 Vol 0.5" is one item of
    // version 0, the entry preamble and the entry. The closing "0 0" is the empty data map,
    // without a preamble because the metadata map already announced that class.
    const std::string expected = "22 serialization::archive 10 0 7 0 7 4 Init 0  0 0  7 Unknown 0 0 0 0 0 0 0  0 0  0 0 0 "
                                 "0 -1 0 0 0  0 0 0 0 0 0 0 7 0 0 0 0 0 0 1 0 0 0 3 Vol 0.5 0 0\n";
    EXPECT_EQ(Write(p), expected);
}

TEST(PresetArchive, WriteReadWriteKeepsEveryFieldAndEveryByte)
{
    const PresetData p = Rich();
    const std::string first = Write(p);
    const PresetData back = Read(first);
    EXPECT_EQ(back.id, p.id);
    // These fields are compared one by one so that the test does not depend on how much the
    // identity's == covers.
    EXPECT_EQ(back.id.instrumentVariation, p.id.instrumentVariation);
    EXPECT_EQ(back.id.extraIds, p.id.extraIds);
    EXPECT_EQ(back.id.extraText, p.id.extraText);
    EXPECT_EQ(back.id.metadata, p.id.metadata);
    EXPECT_EQ(back.children, p.children);
    EXPECT_EQ(back.groups, p.groups);
    EXPECT_EQ(back.values, p.values);
    EXPECT_EQ(back.dataValues, p.dataValues);
    // Writing the result again also catches a difference in fields not named above.
    EXPECT_EQ(Write(back), first);
    // Exactly one preamble for the identity class, although four identities follow.
    EXPECT_NE(first.find(" 10 0 7 0 7 17 Grand"), std::string::npos) << first;
    // Two items of version 7, with the first child's name right behind. A repeated preamble would
    // put "0 7" between them, which the next check rules out.
    EXPECT_NE(first.find(" 2 7 4 Part 4 User"), std::string::npos) << first;
    EXPECT_EQ(first.find(" 0 7 4 Part"), std::string::npos) << first;
}

TEST(PresetArchive, FloatsAreWrittenWithEightSignificantDigits)
{
    // Expected forms as Python's "%.8g" gives them for these floats (computed once).
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.5"}, {1.0f / 3.0f, "0.33333334"}, {1e-5f, "9.9999997e-06"},
        {123456789.0f, "1.2345679e+08"}, {0.104274996f, "0.104275"}, {-2.0f, "-2"}, {0.00025f, "0.00025000001"},
        {99999999.0f, "1e+08"}, {1e-30f, "1e-30"}, {3.4e38f, "3.4e+38"}, {1e-40f, "9.9999461e-41"}};
    // The decimal form is kept for exponents from -4 to 7, so 0.00025 stays decimal while 1e-5 and
    // 123456789 turn scientific. Trailing zeros are dropped.
    for (const auto& c : cases) {
        PresetData p;
        p.values["v"] = c.value;
        const std::string text = Write(p);
        // The search includes the key before the number and the empty data map after it, so extra
        // digits on either side would not match.
        EXPECT_NE(text.find(std::string(" 1 v ") + c.text + " 0 0\n"), std::string::npos) << c.text << ": " << text;
    }
    // Eight digits do not always give the same float back: the nearest float to the
    // decimal form does.
    PresetData p;
    p.values["v"] = 0.104274996f;
    EXPECT_EQ(Read(Write(p)).values.at("v"), 0.104275003f);
}

TEST(PresetArchive, HeadersAndMalformedTokens)
{
    const std::string good = Write(Rich());
    auto replaced = [&](const std::string& was, const std::string& now) {
        std::string t = good;
        // A pattern that is no longer in the archive makes replace throw, so a change to Rich
        // cannot silently turn a case into an undamaged archive.
        t.replace(t.find(was), was.size(), now);
        return t;
    };
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {replaced("22 serialization::archive 10", "22 serialization::archive 18"), ""}, // development builds
        {replaced("22 serialization::archive 10", "22 serialization::archive 9"), ""},
        {replaced("22 serialization::archive 10", "22 serialization::archive 11"), "unsupported version"},
        {replaced("22 serialization::archive 10", "22 serialization::archive 19"), "unsupported version"},
        {replaced("22 serialization::archive", "22 serialization:;archive"), "invalid signature"},
        {replaced("22 serialization::archive 10", "22 serialization::archive x"), "input stream error"},
        {replaced("1 1 0  1700000000", "1 2 0  1700000000"), "input stream error"}, // favourite = 2
        {replaced(" 3 Vol 0.5", " 3 Vol zz"), "input stream error"},
        {replaced(" 28 ", " 99999999999 "), "input stream error"}, // instrument id beyond 32 bits
        {replaced("22 serialization::archive 10 0 7", "22 serialization::archive 10 0 8"),
            "PresetData version 8 is too high. Can't read preset."},
        {replaced("22 serialization::archive 10 0 7 0 7", "22 serialization::archive 10 0 7 0 8"),
            "PresetDataId version 8 is too high. Can't read preset."},
        {"", "input stream error"},
    };
    // An empty expected text means the archive must be accepted: library versions 9 and 18 are
    // read, 11 and 19 are not.
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(c.text), c.error) << c.text;
}

TEST(PresetArchive, OlderClassVersionsReadWithTheirConversions)
{
    PresetData stored = Rich();
    // Identity versions before 7 cannot store metadata, and the comparison below expects none for
    // the whole range.
    stored.id.metadata.clear();
    for (unsigned v = 0; v <= 7; ++v) {
        for (unsigned w = 0; w <= 7; ++w) {
            SCOPED_TRACE("preset version " + std::to_string(v) + ", identity version " + std::to_string(w));
            PresetData in = stored;
            // The first format converts its data texts while reading; that has its own test, so
            // they are left out here.
            if (v == 0)
                in.dataValues.clear();
            const PresetData p = Read(OldLayout(v, w).Preset(in, {9, 8, 7, 1}));
            const PresetDataId& id = p.id;
            EXPECT_EQ(id.name, stored.id.name);
            EXPECT_EQ(id.type, stored.id.type);
            EXPECT_EQ(id.soundDesigner, stored.id.soundDesigner);
            // An identity without a pack gets one from its factory flag, which is set here; an
            // unset flag gives "User".
            EXPECT_EQ(id.pack, w == 0 ? "Factory" : "Pack one");
            EXPECT_EQ(id.instrumentId, w == 0 ? 0 : 28);
            EXPECT_EQ(id.characteristics.size(), w == 0 ? 0u : 2u);
            EXPECT_EQ(id.instrumentVariation, w >= 4 ? 3 : -1);
            EXPECT_EQ(id.extraIds.size(), w >= 5 ? 2u : 0u);
            EXPECT_TRUE(id.metadata.empty());
            // A first-format preset takes its flags and mode from its head.
            EXPECT_EQ(id.flag1, v == 0 ? 9 : (w >= 2 ? 255 : 0));
            EXPECT_EQ(id.flag0, v == 0 ? 8 : (w >= 2 ? 1 : 0));
            EXPECT_EQ(id.mode, v == 0 ? 1 : (w >= 2 ? 1 : 0));
            ASSERT_EQ(p.children.size(), 2u);
            EXPECT_EQ(p.children[0].name, "Part");
            EXPECT_EQ(p.groups.size(), v >= 3 ? 2u : 0u);
            EXPECT_EQ(p.values, stored.values);
            EXPECT_EQ(p.dataValues.size(), v == 0 ? 0u : 2u);
        }
    }
}

TEST(PresetArchive, FirstFormatConversions)
{
    PresetData stored;
    stored.id.name = "Old";
    stored.id.factory = false;
    stored.values = {{"a", 1.0f}};
    // Texts that start with a number move to the float values, and "a" replaces the 1.0 already
    // there. "12dB" gives 12, and leading spaces are skipped. "abc" has no number and "1e50" does
    // not fit a float, so both stay texts.
    stored.dataValues = {{"a", "0.25"}, {"b", "abc"}, {"c", "12dB"}, {"d", "1e50"}, {"e", "  -3"}};
    const PresetData p = Read(OldLayout(0, 0).Preset(stored, {0, 0, 0, -3}));
    EXPECT_EQ(p.values, (std::map<std::string, float>{{"a", 0.25f}, {"c", 12.0f}, {"e", -3.0f}}));
    EXPECT_EQ(p.dataValues, (std::map<std::string, std::string>{{"b", "abc"}, {"d", "1e50"}}));
    EXPECT_EQ(p.id.pack, "User");
    EXPECT_EQ(p.id.mode, -3);
    // A mode of 5 becomes 1, while the -3 above is kept as it is.
    EXPECT_EQ(Read(OldLayout(0, 0).Preset(stored, {0, 0, 0, 5})).id.mode, 1);

    for (const uint64_t duration : {uint64_t{44100}, uint64_t{0}}) {
        // The empty head works because preset version 7 never reads it. A duration of 0 must leave
        // no metadata entry behind.
        const PresetData six = Read(OldLayout(7, 6).Preset(stored, {}, duration));
        using Metadata = std::map<std::string, std::string>;
        const Metadata expected = duration == 0 ? Metadata{} : Metadata{{"SampleDuration", "44100"}};
        EXPECT_EQ(six.id.metadata, expected);
    }
    // Collections of an archive of library version 3 or older carry no item versions.
    const PresetData early = Read(OldLayout(7, 7, 3).Preset(Rich()));
    EXPECT_EQ(early.children, Rich().children);
    EXPECT_EQ(early.values, Rich().values);
}

TEST(PresetArchive, EveryTruncationIsRefusedAndLeavesTheTargetAlone)
{
    const std::string text = Write(Rich());
    // The last cut tried drops the final "0" and the newline, which leaves the data map without
    // its item version.
    for (std::size_t n = 0; n + 1 < text.size(); ++n) {
        // A cut right after the last token is still a whole archive.
        std::istringstream in(text.substr(0, n));
        PresetData target;
        // Known contents in the target show that a read failing halfway does not hand over the
        // part already parsed.
        target.id.name = "kept";
        target.values["k"] = 1.0f;
        EXPECT_ANY_THROW(DeserializePresetData(target, in)) << n;
        EXPECT_EQ(target.id.name, "kept") << n;
        EXPECT_EQ(target.values.size(), 1u) << n;
        // The byte version reports the same damage by its result; a thrown exception would fail
        // this check.
        EXPECT_FALSE(ParsePresetArchiveBytes(reinterpret_cast<const uint8_t*>(text.data()), n)) << n;
    }
    EXPECT_TRUE(ParsePresetArchiveBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(PresetArchive, ReaderStopsAfterThePresetAndTheIdentityScanReadsOnlyTheHead)
{
    const PresetData p = Rich();
    std::istringstream two(Write(p) + "tail");
    PresetData first;
    DeserializePresetData(first, two);
    const std::string rest{std::istreambuf_iterator<char>(two), std::istreambuf_iterator<char>()};
    // The reader leaves the newline unread, so whatever follows the preset in the same stream can
    // be read next.
    EXPECT_EQ(rest, "\ntail");

    PresetData big = p;
    big.id.comment = std::string(200000, 'c'); // beyond the first read of the scan
    for (const PresetData* source : std::vector<const PresetData*>{&p, &big}) {
        std::string text = Write(*source);
        // The full reader refuses this damage, so a successful scan proves that it stopped before
        // the values. The replacement covers the 10 characters of the pattern.
        text.replace(text.find(" 3 Vol 0.5"), 10, " 3 Vol zz"); // the scan never gets there
        std::istringstream in(text);
        PresetDataId id;
        ReadPresetIdFromArchive(in, id);
        EXPECT_EQ(id, source->id);
        EXPECT_EQ(id.metadata, source->id.metadata);
    }
    PresetDataId kept("Pack", "kept", "Keys", "");
    std::istringstream newer(OldLayout(8, 7).Preset(p));
    try {
        ReadPresetIdFromArchive(newer, kept);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PresetData version 8 is too high. Can't read preset.");
    }
    // The version is refused before the caller's identity is touched.
    EXPECT_EQ(kept.name, "kept");
    // A first-format head still sets the identity's mode.
    std::istringstream old(OldLayout(0, 1).Preset(PresetData(), {1, 2, 3, 4}));
    ReadPresetIdFromArchive(old, kept);
    // The mode of 4 in the head becomes 1, as in a full read, and the third number of the head
    // lands in flag2.
    EXPECT_EQ(kept.mode, 1);
    EXPECT_EQ(kept.flag2, 3);
}

TEST(PresetArchive, WritingIntoAFailedStreamIsAnError)
{
    std::ostringstream out;
    // A string stream does not fail by itself, so the error state is set by hand before writing.
    out.setstate(std::ios::badbit);
    try {
        SerializePresetData(out, PresetData());
        ADD_FAILURE();
    } catch (const PresetArchiveError& e) {
        EXPECT_STREQ(e.what(), "output stream error");
    }
}
