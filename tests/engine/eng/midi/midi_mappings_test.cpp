/*
 * Checks the text form, the order, the digests and the file format of MIDI mappings. Texts are
 * parsed into mappings and written back, sets are sorted and compared through their digests, and
 * files built byte by byte with MappingFile are read through an archive. Parsing looks parameters
 * up by name, so the tests that do it run on a fixture holding the registry. sort() and rehash()
 * refresh the digests that sameAs() relies on, so a test calls one of them after changing a set's
 * contents.
 */
#include "eng/midi/midi_mappings.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "bas/ustream.h"
#include "eng/storage/archive.h"
#include "tests/engine/eng/midi/mapping_file.h"

using kelm::MidiMapping;
using kelm::MidiMappingEntry;
using kelm::MidiMappingSet;
using kelm::MidiMappingText;
using kelm::MidiMsg;
using kelm::ParamPath;
namespace pid = kelm::pid;

namespace {

// Pedal slot 3 (the sustain slot); its text counts slots from 1.
const ParamPath kPedal3{pid::Pdl, ParamPath::index(3)};

class MidiMappings : public kelm_test::RegistryTest {};

// fromText has no place in the text pair itself, so it is set separately after parsing.
MidiMapping mapping(const char* midi, const char* action, bool fromText = false)
{
    MidiMapping m;
    EXPECT_TRUE(MidiMapping::fromTextPair(m, {midi, action})) << midi << " " << action;
    m.fromText = fromText;
    return m;
}

// Reads file bytes into a set; the archive's error text.
std::string readSet(const std::vector<uint8_t>& bytes, MidiMappingSet& set)
{
    kelm::MemUStream stream(bytes.data(), bytes.size());
    kelm::Archive archive(&stream, true);
    // A refused file does not throw; the archive keeps the error, and an empty text means that the
    // read succeeded.
    set.read(archive, true);
    return archive.errorText();
}

} // namespace

// Reading goes from left to right: %% gives %, %: gives a bar, and % before another character
// drops both, so "a%xb" becomes "ab". A single % at the end stays. In "%%:" the first two
// characters are used up together, which leaves the colon as it is.
TEST(MidiMappingText, Escaping)
{
    struct Case {
        const char* in;
        const char* out;
    } unescape[] = {{"%%:", "%:"}, {"a%xb", "ab"}, {"ab%", "ab%"}, {"%:%%", "|%"}, {"", ""}};
    for (const Case& c : unescape) EXPECT_EQ(kelm::unescapeToken(c.in), c.out) << c.in;
    for (const char* text : {"a|b%c", "%%", "|", "plain"})
        EXPECT_EQ(kelm::unescapeToken(kelm::escapeToken(text)), text) << text;
    EXPECT_EQ(kelm::escapeToken("a|b%"), "a%:b%%");

    // The token ends at the bare bar, not at the escaped one, and comes back unescaped; the rest
    // stays in text.
    std::string text = "one%:x|two", token;
    kelm::takeToken(text, token);
    EXPECT_EQ(token, "one|x");
    EXPECT_EQ(text, "two");
}

// The number after the action's name is a set of flags telling which arguments follow: 1 a
// parameter, 2 a range, 4 and 8 the two texts, 16 an integer. An argument that is missing or left
// over makes the text invalid. LoadPreset with flags 0 is read as flags 16 with the integer 0.
// 99999999999 does not fit 32 bits, and 1e39 is beyond the largest float.
TEST_F(MidiMappings, ActionTexts)
{
    struct Case {
        const char* text;
        bool valid;
        uint32_t flags;
        int32_t intArg;
    } cases[] = {
        {"{SetParameter|3|Pdl[4]|0:1}", true, 3, 0},
        {"SetParameter|3|Pdl[4]|0:1", false, 0, 0},
        {"{SetParameter|3|Pdl[4]|0:1", false, 0, 0},
        {"{|0}", false, 0, 0},
        {"{SetParameter|1|Volum|more}", false, 0, 0},
        {"{LoadPreset|0}", true, 16, 0},
        {"{LoadPreset|16|5}", true, 16, 5},
        {"{LoadPreset|16}", false, 0, 0},
        {"{LoadPreset|16|99999999999}", false, 0, 0},
        {"{SetParameter|2|1:2:3}", false, 0, 0},
        {"{SetParameter|2|0.25:0.75}", true, 2, 0},
        // bounds that are not finite numbers are refused
        {"{SetParameter|3|Volum|nan:1}", false, 0, 0},
        {"{SetParameter|3|Volum|0:inf}", false, 0, 0},
        {"{SetParameter|3|Volum|-INF:0}", false, 0, 0},
        {"{SetParameter|3|Volum|1e39:0}", false, 0, 0},
        {"{SetParameter|3|NoSuchRow|0:1}", false, 0, 0},
        {"{SetParameter|3|MuteF|0:1}", false, 0, 0}, // a curve, not a value
        {"{MidiPlay|0}", true, 0, 0},
        {"{Undo}", true, 0, 0},
    };
    for (const Case& c : cases) {
        const MidiMappingEntry e = kelm::parseMappingAction(c.text);
        EXPECT_EQ(!e.action.empty(), c.valid) << c.text;
        if (!c.valid) {
            // A refused text yields a wholly default entry, with none of the parts that did parse
            // left in it.
            EXPECT_EQ(e, MidiMappingEntry()) << c.text;
            continue;
        }
        EXPECT_EQ(e.argFlags, c.flags) << c.text;
        EXPECT_EQ(e.intArg, c.intArg) << c.text;
    }

    const MidiMappingEntry e = kelm::parseMappingAction("{SetParameter|3|Pdl[4]|0:1}");
    // Pdl[4] in the text is index 3 in the path.
    EXPECT_EQ(e.path, kPedal3);
    EXPECT_EQ(e.low, 0.0f);
    EXPECT_EQ(e.high, 1.0f);

    // 28 = 4 + 8 + 16, so both texts and the integer follow, in that order. Writing the entry back
    // has to escape the bar and the percent sign again, or the last comparison would fail.
    MidiMappingEntry texts = kelm::parseMappingAction("{Undo|28|a%:b|%%c|-7}");
    EXPECT_EQ(texts.text1, "a|b");
    EXPECT_EQ(texts.text2, "%c");
    EXPECT_EQ(texts.intArg, -7);
    EXPECT_EQ(kelm::parseMappingAction(texts.toText()), texts);
}

// Bounds are written with six significant digits, so 0.001234567 becomes 0.00123457.
TEST_F(MidiMappings, EntryTextsWriteNumbersShortAndReadBack)
{
    struct Case {
        float low, high;
        const char* text;
    } cases[] = {
        {0.0f, 1.0f, "{SetParameter|3|Pdl[4]|0:1}"},
        {0.5f, 0.001234567f, "{SetParameter|3|Pdl[4]|0.5:0.00123457}"},
        {1000000.0f, -2.5f, "{SetParameter|3|Pdl[4]|1e+06:-2.5}"},
    };
    for (const Case& c : cases) {
        const MidiMappingEntry e = MidiMappingEntry::setParameter(kPedal3, c.low, c.high);
        EXPECT_EQ(e.toText(), c.text);
        // Only the path is compared, since a rounded bound need not read back as the same float.
        EXPECT_EQ(kelm::parseMappingAction(e.toText()).path, kPedal3);
    }
}

// A range needs both bounds or neither; without one, min and max are -1. The numbers are read
// leniently: a leading blank and trailing letters are skipped, and "a" counts as 0. A lower bound
// above the upper one, as in 10 and -20, is kept as written.
TEST_F(MidiMappings, MidiTexts)
{
    struct Case {
        const char* midi;
        bool ok;
        int32_t min, max;
    } cases[] = {
        {"Controller 7", true, -1, -1},
        {"Controller 7|0", false, -1, -1},
        {"Controller 7|a|b", true, 0, 0},
        {"Controller 7| 10x|-20", true, 10, -20},
        {"Controller 7|1|2|3", false, -1, -1},
        {"", false, -1, -1},
        {"CC 7", false, -1, -1},
    };
    for (const Case& c : cases) {
        MidiMapping m;
        EXPECT_EQ(MidiMapping::fromTextPair(m, {c.midi, "{SetParameter|3|Volum|0:1}"}), c.ok) << c.midi;
        if (c.ok) {
            EXPECT_EQ(m.range.min, c.min) << c.midi;
            EXPECT_EQ(m.range.max, c.max) << c.midi;
        }
    }
    const MidiMapping m = mapping("Controller 7 / Channel3|10|20", "{ToggleParameter|3|Volum|0:1}");
    const MidiMappingText t = MidiMapping::toText(m);
    EXPECT_EQ(t.midi, "Controller 7 / Channel3|10|20");
    MidiMapping back;
    ASSERT_TRUE(MidiMapping::fromTextPair(back, t));
    EXPECT_EQ(back, m);
}

// The mappings share names and differ in one later detail at a time, so that the comparison has to
// look at every part. If two different mappings compared as equal, a shuffle could leave them in
// either order and the sorted lists would differ.
TEST_F(MidiMappings, SortingAnyShuffleGivesOneOrderAndOneDigest)
{
    MidiMappingSet set;
    set.mappings = {
        mapping("Controller 7", "{SetParameter|3|Volum|0:1}"),
        mapping("Controller 7", "{SetParameter|3|Volum|0:0.5}"),
        mapping("Controller 7", "{SetParameter|1|Volum}"), // same name, other flags
        mapping("Controller 7|0|63", "{SetParameter|3|Volum|0:1}"),
        mapping("Controller 7 / Channel2", "{SetParameter|3|Volum|0:1}"),
        mapping("Controller 64", "{SetParameter|3|Pdl[4]|0:1}"),
        mapping("Controller 64", "{ToggleParameter|3|Pdl[4]|0:1}"),
        mapping("Controller 64", "{Undo|0}"),
        mapping("Controller 64", "{MidiStepNext|0}"),
        mapping("Controller 64", "{AnotherAction|0}"),
        mapping("Note 060 On", "{LoadPreset|16|4}"),
        mapping("Note 060 On", "{LoadPreset|16|2}"),
        mapping("MMC Play", "{MidiPlay|0}"),
        mapping("Pitch Bend", "{SetParameter|3|PBend|0:1}"),
        mapping("Controller 1", "{SetParameter|3|Volum|0:1}", true),
        mapping("Controller 2", "{SetParameter|3|Volum|0:1}", true),
    };
    set.sort();
    const std::vector<MidiMapping> order = set.mappings;
    const kelm::MidiDigest digest = set.digest;
    // Mappings from texts sort before the others; later tests rely on finding them at the front.
    EXPECT_TRUE(order.front().fromText);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        MidiMappingSet shuffled = set;
        std::shuffle(shuffled.mappings.begin(), shuffled.mappings.end(), random);
        shuffled.sort();
        ASSERT_EQ(shuffled.mappings, order) << round;
        EXPECT_EQ(shuffled.digest, digest);
        EXPECT_TRUE(shuffled.sameAs(set));
    }
    // a name takes part in sameness, not in the digest
    MidiMappingSet renamed = set;
    renamed.name = "other";
    EXPECT_EQ(renamed.digest, set.digest);
    EXPECT_FALSE(renamed.sameAs(set));
}

// A set has three digests: baseDigest covers the header and the mappings that are not from texts,
// textDigest the ones that are, and digest moves with both. sort() also rebuilds the list of texts
// from the mappings marked fromText.
TEST_F(MidiMappings, TextMappingsMoveOnlyTheTextDigest)
{
    MidiMappingSet set;
    set.mappings = {mapping("Controller 64", "{SetParameter|3|Pdl[4]|0:1}"),
        mapping("Controller 1", "{SetParameter|3|Volum|0:1}", true)};
    set.sort();
    EXPECT_TRUE(set.mappings.front().fromText);
    ASSERT_EQ(set.texts.size(), 1u);
    EXPECT_EQ(set.texts[0], (MidiMappingText{"Controller 1", "{SetParameter|3|Volum|0:1}"}));

    MidiMappingSet changed = set;
    // front() is the text mapping, because those sort first.
    changed.mappings.front() = mapping("Controller 2", "{SetParameter|3|Volum|0:1}", true);
    changed.sort();
    EXPECT_EQ(changed.baseDigest, set.baseDigest);
    EXPECT_NE(changed.textDigest, set.textDigest);
    EXPECT_NE(changed.digest, set.digest);
    EXPECT_FALSE(changed.sameAs(set));

    MidiMappingSet header = set;
    header.transpose = 2;
    // A header change leaves the order of the mappings as it was, so rehashing is enough.
    header.rehash();
    EXPECT_NE(header.baseDigest, set.baseDigest);
    EXPECT_EQ(header.textDigest, set.textDigest);

    kelm::ScopedReportCapture capture;
    MidiMappingSet unhashed = set;
    // Comparing a set whose digests are not current gives false even for equal content, and raises
    // one report.
    unhashed.hashed = false;
    EXPECT_FALSE(unhashed.sameAs(set));
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(MidiMappings, BuiltInSets)
{
    MidiMappingSet minimal, full, none;
    minimal.makeDefault(0);
    full.makeDefault(1);
    // An index past the two built-in sets gives an unnamed set without mappings, which is still
    // hashed and set to detect the mode.
    none.makeDefault(2);
    EXPECT_EQ(minimal.name, "Minimalistic");
    EXPECT_EQ(minimal.mappings.size(), 5u);
    EXPECT_EQ(full.name, "Full-featured");
    EXPECT_EQ(full.mappings.size(), 32u);
    EXPECT_EQ(none.name, "");
    EXPECT_TRUE(none.mappings.empty());
    for (const MidiMappingSet* s : {&minimal, &full, &none}) {
        EXPECT_TRUE(s->hashed);
        EXPECT_TRUE(std::is_sorted(s->mappings.begin(), s->mappings.end()));
        EXPECT_EQ(s->hiResMode, MidiMappingSet::AutoDetect);
    }
    const auto sustain = std::find_if(minimal.mappings.begin(), minimal.mappings.end(),
        [](const MidiMapping& m) { return m.message.number == 64; });
    ASSERT_NE(sustain, minimal.mappings.end());
    EXPECT_EQ(MidiMapping::toText(*sustain).action, "{SetParameter|3|Pdl[4]|0:1}");
    const auto bend = std::find_if(minimal.mappings.begin(), minimal.mappings.end(),
        [](const MidiMapping& m) { return m.message.kind == MidiMsg::PitchBend; });
    ASSERT_NE(bend, minimal.mappings.end());
    EXPECT_EQ(bend->message.value, 8192);
    // -200 and +200 lie symmetrically around the centre of the bend range
    EXPECT_NEAR(bend->entry.low + bend->entry.high, 1.0f, 1e-6f);
    // The sum alone would also hold with the bounds swapped or both at 0.5. This settles that the
    // low bound lies below the centre.
    EXPECT_LT(bend->entry.low, 0.5f);
}

// The second argument holds the texts as they were before. Equal to the first, it means that
// nothing was edited, and the texts take on the set's own, here none. When the two differ, the
// set's text mappings are replaced by the given texts.
TEST_F(MidiMappings, MergeTexts)
{
    MidiMappingSet set;
    set.makeDefault(0);
    const std::vector<MidiMappingText> none;

    // unedited texts follow the set
    std::vector<MidiMappingText> texts = {{"Controller 1", "{SetParameter|3|Volum|0:1}"}};
    std::vector<MidiMappingText> previous = texts;
    MidiMappingSet before = set;
    set.mergeTexts(texts, previous);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(set.sameAs(before));

    // edited texts become text mappings; a pair that does not read is skipped
    texts = {{"Controller 1", "{SetParameter|3|Volum|0:1}"}, {"CC 1", "{SetParameter|3|Volum|0:1}"},
        {"Controller 2", "{SetParameter|3|Volum|nan:1}"}};
    set.mergeTexts(texts, none);
    // The five built-in mappings plus the one pair that reads: the second pair has an unknown MIDI
    // name and the third a bound that is not a number. baseDigest stays, as only text mappings
    // were added.
    EXPECT_EQ(set.mappings.size(), 6u);
    ASSERT_EQ(set.texts.size(), 1u);
    EXPECT_EQ(set.texts[0].midi, "Controller 1");
    EXPECT_EQ(set.baseDigest, before.baseDigest);
    EXPECT_FALSE(set.sameAs(before));

    // and taking them away again gives the set back
    std::vector<MidiMappingText> empty;
    // An empty list differs from the previous texts, so it counts as an edit that removes them.
    set.mergeTexts(empty, texts);
    EXPECT_TRUE(set.sameAs(before));
}

// A version 1 file has no field for the mode, so it reads as NoHiRes although file.hiResMode is 2.
// Up to version 2 the sustain and soft pedal parameters are replaced by pedal slots 3 and 0;
// version 3 keeps them as written.
TEST_F(MidiMappings, FileVersionsAndThePedalUpgrade)
{
    struct Case {
        uint32_t version;
        int32_t hiResMode;
        ParamPath path;
    } cases[] = {
        {1, MidiMappingSet::NoHiRes, kPedal3},
        {2, MidiMappingSet::Cc16Extension, kPedal3},
        {3, MidiMappingSet::Cc16Extension, ParamPath{pid::SustP}},
    };
    for (const Case& c : cases) {
        kelm_test::MappingFile file;
        file.version = c.version;
        file.channel = 4;
        file.transpose = -12;
        file.hiResMode = 2;
        file.rows = {{"Controller 64", "{SetParameter|3|SustP|0:1}"}, {"CC 1", "{SetParameter|3|Volum|0:1}"},
            {"Controller 1", "{NoBraces"}, {"Controller 67", "{SetParameter|3|SoftP|0:1}"}};
        MidiMappingSet set;
        ASSERT_EQ(readSet(file.bytes(), set), "") << c.version;
        EXPECT_EQ(set.channel, 4);
        EXPECT_EQ(set.transpose, -12);
        EXPECT_EQ(set.hiResMode, c.hiResMode) << c.version;
        // Of the four rows, the unknown MIDI name and the action without a closing brace are
        // skipped without failing the file.
        ASSERT_EQ(set.mappings.size(), 2u) << c.version;
        EXPECT_EQ(set.mappings[0].entry.path, c.path) << c.version;
        const ParamPath soft = c.version < 3 ? ParamPath{pid::Pdl, ParamPath::index(0)} : ParamPath{pid::SoftP};
        EXPECT_EQ(set.mappings[1].entry.path, soft);
    }
}

// Each case changes one thing in a file that is otherwise good, so the error can be put down to
// that change. The numeric cases lie just outside what is accepted, such as channel 16 and -2.
TEST_F(MidiMappings, DamagedFilesAreRefusedAndLeaveTheSetAlone)
{
    using File = kelm_test::MappingFile;
    const File good = [] {
        File f;
        f.rows = {{"Controller 64", "{SetParameter|3|Pdl[4]|0:1}"}, {"Controller 7", "{SetParameter|3|Volum|0:1}"}};
        return f;
    }();
    struct Case {
        const char* name;
        File file;
        const char* error;
    } cases[] = {
        {"truncated", [&] { File f = good; f.truncateTo = good.bytes().size() - 3; return f; }(), ""},
        {"header only", [&] { File f = good; f.truncateTo = 10; return f; }(), ""},
        {"count above the bytes", [&] { File f = good; f.countOverride = 1000; return f; }(), ""},
        {"count above the limit", [&] { File f = good; f.countOverride = 1000001; return f; }(), "Corrupt Archive err#eng\\archive:611"},
        {"newer version", [&] { File f = good; f.version = 4; return f; }(), "Upgrade your version of"},
        {"version 0", [&] { File f = good; f.version = 0; return f; }(), "Corrupt Archive err#eng\\midimappings:366"},
        {"newer mapping", [&] { File f = good; f.rows[1].version = 2; return f; }(), "Upgrade your version of"},
        {"channel 16", [&] { File f = good; f.channel = 16; return f; }(), "Corrupt Archive err#eng\\midimappings:368"},
        {"channel -2", [&] { File f = good; f.channel = -2; return f; }(), "Corrupt Archive err#eng\\midimappings:368"},
        {"channel max", [&] { File f = good; f.channel = INT32_MAX; return f; }(), "Corrupt Archive err#eng\\midimappings:368"},
        {"transpose 128", [&] { File f = good; f.transpose = 128; return f; }(), "Corrupt Archive err#eng\\midimappings:370"},
        {"transpose -128", [&] { File f = good; f.transpose = -128; return f; }(), "Corrupt Archive err#eng\\midimappings:370"},
        {"mode 4", [&] { File f = good; f.hiResMode = 4; return f; }(), "Corrupt Archive err#eng\\midimappings:374"},
        {"mode -1", [&] { File f = good; f.hiResMode = -1; return f; }(), "Corrupt Archive err#eng\\midimappings:374"},
        {"other tag", [&] { File f = good; f.tag = 0x12345678; return f; }(), ""},
    };
    for (const Case& c : cases) {
        MidiMappingSet set;
        // Starts from a filled set, so that a reader which stored fields before it had checked the
        // whole file would be noticed. The case "newer mapping", for one, fails in the second row,
        // when the header and the first row have already been read.
        set.makeDefault(0);
        const MidiMappingSet before = set;
        const std::string error = readSet(c.file.bytes(), set);
        // An empty expected text is found in any string, so for those cases this line is the real
        // check.
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(set.mappings, before.mappings) << c.name;
        EXPECT_EQ(set.channel, before.channel) << c.name;
        EXPECT_EQ(set.transpose, before.transpose) << c.name;
        EXPECT_EQ(set.hiResMode, before.hiResMode) << c.name;
    }
    // trailing bytes inside the chunk
    std::vector<uint8_t> bytes = good.bytes();
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    // Byte 4 is the lowest byte of the chunk's size, which follows the four bytes of the tag. The
    // payload is 20 bytes of header and rows of 52 and 50, 122 in all, so 126 still fits the byte.
    // A file grown to where this passes 255 would need a carry into byte 5.
    bytes[4] = uint8_t(bytes[4] + 4);
    MidiMappingSet set;
    EXPECT_FALSE(readSet(bytes, set).empty());
}
