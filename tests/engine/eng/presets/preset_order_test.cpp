/*
 * Checks three orderings used to sort lists: instrument classes, instrument entries and presets.
 * Each compares rule by rule and stops at the first difference, so the tables of cases fix both
 * the direction of a rule and its rank among the others. The preset order also asks a lookup
 * function for an instrument's place in a sorted list and remembers the answer.
 */
#include "eng/presets/preset_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelm {
namespace {

TEST(InstrumentClassOrder, SortsByTheRankTable)
{
    std::vector<int32_t> classes;
    for (int32_t c = 0; c < kInstrumentClassCount; ++c) classes.push_back(c);
    // The stable sort would keep classes of equal rank in numeric order, so the expected list is
    // well defined in any case.
    std::stable_sort(classes.begin(), classes.end(), instrumentClassLess);
    const std::vector<int32_t> expected = {20, 0, 1, 2, 17, 3, 8, 4, 10, 11, 19, 7, 12, 13, 14, 15, 18, 9, 16, 5, 6};
    EXPECT_EQ(classes, expected);
    // Standard sorting needs a strict order, in which no element comes before itself.
    for (int32_t c = 0; c < kInstrumentClassCount; ++c) EXPECT_FALSE(instrumentClassLess(c, c));
}

TEST(InstrumentClassOrder, ClassOutsideTheTableIsRefused)
{
    ScopedReportCapture capture;
    // The valid classes are 0 to 20. A class outside them gives false and one report, whichever
    // side it is on.
    EXPECT_FALSE(instrumentClassLess(21, 0));
    EXPECT_FALSE(instrumentClassLess(0, -1));
    EXPECT_EQ(capture.count(), 2u);
}

// The members of an instrument list entry that its order reads.
struct Entry {
    // The comparison accepts this plain struct, so it depends only on members with these names.
    // Two default entries are equal, and each case changes just what it needs.
    InstrumentKey key{"grand", "d", ""};
    uint32_t type = 0;
    std::string text6;
    FsPath fileRef;
    bool fromKindZero = false;
    int32_t rank = 0;
    int32_t bankIndex = 0;
    uint32_t number = 0;
};

TEST(InstrumentEntryOrder, FirstDifferingRuleDecides)
{
    struct Case {
        const char* what;
        // Several edits also give a lower rule the opposite vote. In the text6 case, class 20
        // would put l first, yet text6 puts r first. The number outranks the class only when both
        // share a non-empty text6; otherwise the class comes first, then the number, then the
        // rank.
        void (*edit)(Entry& l, Entry& r);
        bool lFirst;
        bool rFirst;
    } cases[] = {
        {"equal entries", [](Entry&, Entry&) {}, false, false},
        {"text6", [](Entry& l, Entry& r) { l.text6 = "b", r.text6 = "a", l.type = 20; }, false, true},
        {"number under one text6 beats the class",
            [](Entry& l, Entry& r) { l.text6 = r.text6 = "set", l.number = 2, r.number = 1, l.type = 20, r.type = 6; },
            false, true},
        {"class 9 before class 5", [](Entry& l, Entry& r) { l.type = 5, r.type = 9, l.number = 0, r.number = 7; },
            false, true},
        {"class 20 before class 0", [](Entry& l, Entry& r) { l.type = 20, r.type = 0; }, true, false},
        {"class 17 before class 3", [](Entry& l, Entry& r) { l.type = 3, r.type = 17; }, false, true},
        {"number without text6", [](Entry& l, Entry& r) { l.number = 1, r.number = 2, l.rank = 9; }, true, false},
        {"rank, signed", [](Entry& l, Entry& r) { l.rank = 5, r.rank = -3, l.fromKindZero = true; }, false, true},
        {"kind-0 entry first", [](Entry& l, Entry& r) { r.fromKindZero = true, l.bankIndex = -5; }, false, true},
        {"last file component before the whole path",
            [](Entry& l, Entry& r) { l.fileRef = FsPath("a/b/z.fxp", true), r.fileRef = FsPath("c/y.fxp", true); },
            false, true},
        {"whole path when the file names agree",
            [](Entry& l, Entry& r) { l.fileRef = FsPath("a/x.fxp", true), r.fileRef = FsPath("b/x.fxp", true); },
            true, false},
        {"bank index, signed", [](Entry& l, Entry& r) { l.bankIndex = -1, r.bankIndex = 0; }, true, false},
        {"first key text", [](Entry& l, Entry& r) { l.key = {"b", "a", ""}, r.key = {"a", "z", ""}; }, false, true},
        {"second key text", [](Entry& l, Entry& r) { l.key = {"a", "b", ""}, r.key = {"a", "c", ""}; }, true, false},
        {"bytes compare unsigned",
            [](Entry& l, Entry& r) { l.text6 = "\xC3\xA9", r.text6 = "z"; }, false, true},
        {"shorter text first", [](Entry& l, Entry& r) { l.text6 = "ab", r.text6 = "a"; }, false, true},
    };
    // Both directions are checked, since equal entries must give false twice and others true
    // exactly once. In the unsigned case the byte 0xC3 is 195 and sorts after z, which is 122; as
    // a signed char it would be negative and sort before it.
    for (const Case& c : cases) {
        Entry l, r;
        c.edit(l, r);
        EXPECT_EQ(instrumentEntryLess(l, r), c.lFirst) << c.what;
        EXPECT_EQ(instrumentEntryLess(r, l), c.rFirst) << c.what;
    }
}

// A sorted instrument list of two entries, "grand" then "upright"; "r1" is an
// alias of "upright".
int locate(const InstrumentKey& key)
{
    // The result is the position in the list, and -1 means not listed.
    if (key.familyKey == "grand") return 0;
    if (key.familyKey == "upright" || key.familyKey == "r1") return 1;
    return -1;
}

Preset whole(const char* family, const char* name, int32_t kind, uint32_t bankIndex = 0, const char* bank = "",
    const char* presetName = "p")
{
    Preset p;
    p.kind = kind;
    p.partType = kPartWhole;
    p.bankIndex = bankIndex;
    p.params.instrumentKey = {family, name, ""};
    // setNames takes the name before the bank, the reverse of this function's own parameters.
    p.setNames(presetName, bank, 0);
    return p;
}

TEST(PresetOrder, FirstDifferingRuleDecides)
{
    // List position decides first, with unlisted instruments behind all listed ones. Where it
    // cannot decide between two different first key texts, that text does, even before the kind:
    // upright and r1 both sit at 1, so r1 of kind 2 precedes upright of kind 0. Within one
    // instrument the kind, bank index, bank, name and second key text follow in turn.
    const PresetOrder order(locate);
    struct Case {
        const char* what;
        Preset l, r;
        bool lFirst;
        bool rFirst;
    } cases[] = {
        {"itself", whole("grand", "d", 1), whole("grand", "d", 1), false, false},
        {"kind 0 before kind 1", whole("grand", "d", 1), whole("grand", "d", 0), false, true},
        {"kind 1 before user presets", whole("grand", "d", 2), whole("grand", "d", 1, 99), false, true},
        {"user kinds are one class", whole("grand", "d", 2, 1), whole("grand", "d", 5, 2), true, false},
        {"bank index", whole("grand", "d", 1, 3), whole("grand", "d", 1, 12), true, false},
        {"bank", whole("grand", "d", 1, 3, "B", "a"), whole("grand", "d", 1, 3, "A", "z"), false, true},
        {"name", whole("grand", "d", 1, 3, "A", "b"), whole("grand", "d", 1, 3, "A", "a"), false, true},
        {"second key text last", whole("grand", "e", 1, 3, "A", "a"), whole("grand", "d", 1, 3, "A", "a"), false,
            true},
        {"second key text after kind", whole("grand", "a", 2), whole("grand", "z", 0), false, true},
        {"list position, not the key", whole("upright", "u", 0), whole("grand", "d", 2), false, true},
        {"listed before unlisted", whole("upright", "u", 2, 50), whole("aaa", "a", 0), true, false},
        {"two unlisted by key", whole("zz", "a", 0), whole("yy", "z", 2), false, true},
        {"same entry through an alias: by key", whole("upright", "u", 0), whole("r1", "", 2), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presetLess(order, c.l, c.r), c.lFirst) << c.what;
        EXPECT_EQ(presetLess(order, c.r, c.l), c.rFirst) << c.what;
    }
}

TEST(PresetOrder, PartialPresetNamingAnInstrumentIsRefused)
{
    const PresetOrder order(locate);
    Preset partial = whole("grand", "d", 0);
    // Only the part type changes; the instrument key stays set, and that combination is refused on
    // either side of the comparison.
    partial.partType = 1;
    const Preset w = whole("grand", "d", 0);
    ScopedReportCapture capture;
    EXPECT_FALSE(presetLess(order, partial, w));
    EXPECT_FALSE(presetLess(order, w, partial));
    EXPECT_EQ(capture.count(), 2u);
}

// Sorting thousands of presets looks each instrument up once.
TEST(PresetOrder, LooksEachInstrumentUpOnce)
{
    int lookups = 0;
    const PresetOrder order([&](const InstrumentKey& k) {
        ++lookups;
        // Keys i0 to i4 get positions 0 to 4, and i5 to i9 are unlisted. Comparing as text works
        // because each key has a single digit.
        return k.familyKey < "i5" ? int(k.familyKey[1] - '0') : -1;
    });
    std::vector<Preset> presets;
    for (int i = 0; i < 2000; ++i)
        presets.push_back(whole(("i" + std::to_string(i % 10)).c_str(), "x", i % 3, uint32_t(i)));
    // Pointers are taken only once the vector is complete, since its growth would move the presets
    // and leave them dangling.
    std::vector<const Preset*> sorted;
    for (const Preset& p : presets) sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(),
        [&](const Preset* a, const Preset* b) { return presetLess(order, *a, *b); });
    // Sorting 2000 presets makes thousands of comparisons, but there are only ten different keys,
    // unlisted ones included. The order object must therefore keep its answers, also the -1 ones.
    EXPECT_EQ(lookups, 10);
    EXPECT_EQ(sorted.front()->params.instrumentKey.familyKey, "i0");
    // The i0 presets occur in all three kinds, so kind 0 has to come to the front. The unlisted
    // keys follow the listed ones in text order, which puts i9 last.
    EXPECT_EQ(sorted.front()->kind, 0);
    EXPECT_EQ(sorted.back()->params.instrumentKey.familyKey, "i9");
}

} // namespace
} // namespace kelm
