/*
 * Checks the queries of a PresetCatalog: the search for the closest preset by name, the default
 * presets, and lookups by part type, bank and name. Each test builds a small preset list and
 * instrument list with the helpers below, passes them to assign() and then queries the catalog,
 * which works on its own copies. Nothing is shared between tests. assign() has to come first,
 * since every answer is drawn from what it was given.
 */
#include "eng/presets/preset_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm {
namespace {

// The name shown and the match name are separate: the tests identify a result by nameOf(0), while
// the closest search compares matchName. Kind 2 makes a user preset.
std::unique_ptr<Preset> whole(const std::string& family, const std::string& variant, const std::string& name,
    int32_t kind = 1, const std::string& matchName = "", const std::string& bank = "B")
{
    auto p = std::make_unique<Preset>();
    p->reset(kind, kPartWhole);
    p->params.flags = 0;
    p->params.instrumentKey = {family, variant, ""};
    p->setNames(name, bank, 0);
    p->matchName = matchName;
    return p;
}

// The type and the kind-0 flag matter only for the order of the default presets: flagged entries
// come first, then lower types.
InstrumentListEntry entry(const std::string& family, const std::string& variant, uint32_t type = 0,
    bool fromKindZero = false)
{
    InstrumentListEntry e;
    e.key = {family, variant, ""};
    e.type = type;
    e.fromKindZero = fromKindZero;
    return e;
}

// The flags keep their initial value, which matchStoredPreset takes to mean settings without
// values. Setting them to 0 turns these into settings with values.
AllUserParams settingsFor(const std::string& family, const std::string& variant)
{
    AllUserParams s;
    s.instrumentKey = {family, variant, ""};
    return s;
}

// The first preset of "grand" has no creation name, so it is what the search
// falls back to; the second carries the candidate name.
struct ClosestFixture {
    PresetCatalog catalog;
    // The lists are local and gone when the constructor returns, so later searches depend on the
    // copies held by the catalog.
    ClosestFixture(const std::string& candidate, int32_t kind = 1)
    {
        PresetList list;
        list.append(whole("grand", "x", "fallback"));
        list.append(whole("grand", "x", "candidate", kind, candidate));
        InstrumentList instruments;
        instruments.push_back(entry("grand", "x"));
        catalog.assign(list, instruments, {});
    }
    std::string find(const std::string& query, bool& exact) const
    {
        const Preset* p = catalog.findClosestPreset(query, settingsFor("grand", "x"), exact);
        return p ? p->nameOf(0) : "(none)";
    }
};

TEST(ClosestPreset, NameDistanceThresholds)
{
    const std::string a30(30, 'a'), a10(10, 'a');
    // Turns the first n letters into "b". The inputs consist of "a" only, so the result is exactly
    // n edits away.
    auto changed = [](std::string s, size_t n) { return s.replace(0, n, std::string(n, 'b')); };
    // The distance must stay below a third of the length, but the limit is at least 4. For 30
    // letters it is 10, so 9 passes and 10 fails. For 10 letters a third would be about 3, so 4
    // applies: 3 passes and 4 fails. The stored "Elpia Soft" keeps its model word and is five
    // edits from "soft", which is too far.
    struct Case {
        const char* what;
        std::string candidate;
        std::string query;
        const char* found;
        bool exact;
    } cases[] = {
        {"same apart from case and spaces", "Warm  Grand", "warm grand\t", "candidate", true},
        {"only bytes 33..126 count", "Caf\xC3\xA9 Night", "CAFNIGHT", "candidate", true},
        {"30 bytes, distance 9 (under a third)", a30, changed(a30, 9), "candidate", false},
        {"30 bytes, distance 10", a30, changed(a30, 10), "fallback", false},
        {"10 bytes, distance 3 (under 4)", a10, changed(a10, 3), "candidate", false},
        {"10 bytes, distance 4", a10, changed(a10, 4), "fallback", false},
        {"model word stripped from the query", "Soft Tines", "Elpia soft tines", "candidate", true},
        {"model word kept on the stored name", "Elpia Soft", "soft", "fallback", false},
        {"empty query", "x", "", "fallback", false},
    };
    for (const Case& c : cases) {
        ClosestFixture f(c.candidate);
        // Starts with the opposite of the expected value, so the check fails if the search does
        // not write it.
        bool exact = !c.exact;
        EXPECT_EQ(f.find(c.query, exact), c.found) << c.what;
        EXPECT_EQ(exact, c.exact) << c.what;
    }
}

TEST(ClosestPreset, UserPresetsAndOtherInstrumentsAreNotCandidates)
{
    // The name matches exactly, yet a preset of kind 2 is passed over and the fallback is returned
    // as not exact.
    ClosestFixture user("Warm Grand", 2);
    bool exact = true;
    EXPECT_EQ(user.find("Warm Grand", exact), "fallback");
    EXPECT_FALSE(exact);

    ClosestFixture f("Warm Grand");
    // The fallback stays within the instrument. With no preset for "upright" the result is null,
    // not a preset of another instrument.
    EXPECT_EQ(f.catalog.findClosestPreset("Warm Grand", settingsFor("upright", "x"), exact), nullptr);
}

TEST(ClosestPreset, WithoutANearNamePrefersTheSameSecondKeyText)
{
    PresetList list;
    list.append(whole("grand", "a", "first"));
    list.append(whole("grand", "d", "same variant"));
    list.append(whole("grand", "d", "later same variant"));
    InstrumentList instruments;
    instruments.push_back(entry("grand", "a"));
    // "grand"/"d" is not listed itself; the search goes through the alias.
    instruments[0].aliases.push_back({"grand", "d", ""});
    PresetCatalog catalog;
    catalog.assign(list, instruments, {});
    bool exact = true;
    // No stored name is near, so the second key text decides. Of the two presets with "d", the
    // earlier one wins.
    const Preset* p = catalog.findClosestPreset("nothing alike", settingsFor("grand", "d"), exact);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nameOf(0), "same variant");
    p = catalog.findClosestPreset("nothing alike", settingsFor("grand", "a"), exact);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nameOf(0), "first");
}

TEST(MatchStoredPreset, OnlyForSettingsWithoutValues)
{
    ClosestFixture f("Warm Grand");
    PresetHeader header;
    header.matchName = "warm grand";
    AllUserParams withValues = settingsFor("grand", "x");
    // Settings that already hold values need no stored preset in their place, so even a matching
    // name gives null.
    withValues.flags = 0;
    EXPECT_EQ(f.catalog.matchStoredPreset(header, withValues), nullptr);
    const Preset* p = f.catalog.matchStoredPreset(header, settingsFor("grand", "x"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nameOf(0), "candidate");
    // An instrument without presets: the default preset (same kind and bank
    // index, so the name decides).
    p = f.catalog.matchStoredPreset(header, settingsFor("upright", "x"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nameOf(0), "candidate");
}

TEST(DefaultPresets, FirstPresetOfEachInstrumentInOrder)
{
    // The list order is mixed on purpose. The user preset comes before the bank preset of
    // "upright" but must not be chosen, and for "grand" the kind 0 preset beats the earlier one of
    // kind 1.
    PresetList list;
    list.append(whole("upright", "u", "upright user", 2));
    list.append(whole("grand", "d", "grand bank 5", 1));
    list.append(whole("grand", "d", "grand engine", 0));
    list.append(whole("rhodes", "r", "rhodes bank", 1));
    list.append(whole("upright", "u", "upright bank", 1));
    list.append(whole("unlisted", "z", "unlisted", 0));
    list.at(1).bankIndex = 5;
    InstrumentList instruments;
    instruments.push_back(entry("rhodes", "r", 5));
    instruments.push_back(entry("upright", "u", 0));
    instruments.push_back(entry("grand", "d", 9, true)); // kind-0 entries first
    PresetCatalog catalog;
    catalog.assign(list, instruments, {});

    std::vector<std::string> names;
    // "grand" leads because of its flag despite type 9, then "upright" with type 0 and "rhodes"
    // with type 5. An instrument missing from the list comes last. The limit of 10 is not reached.
    for (const Preset* p : catalog.defaultPresets(10)) names.push_back(p->nameOf(0));
    EXPECT_EQ(names, (std::vector<std::string>{"grand engine", "upright bank", "rhodes bank", "unlisted"}));
    ASSERT_EQ(catalog.defaultPresets(2).size(), 2u);
    ASSERT_NE(catalog.defaultPreset(), nullptr);
    EXPECT_EQ(catalog.defaultPreset()->nameOf(0), "grand engine");
}

TEST(DefaultPresets, NoWholePresetMeansNoDefault)
{
    PresetList list;
    // An equalizer preset alone fills the list without offering any whole preset.
    auto eq = std::make_unique<Preset>();
    eq->reset(0, kPartEqualizer);
    eq->setNames("Flat", "", 0);
    list.append(std::move(eq));
    PresetCatalog catalog;
    catalog.assign(list, InstrumentList(), {});
    EXPECT_TRUE(catalog.defaultPresets(4).empty());
    ScopedReportCapture capture;
    EXPECT_EQ(catalog.defaultPreset(), nullptr);
    // Asked a second time to show that the lack of a default is reported only once.
    EXPECT_EQ(catalog.defaultPreset(), nullptr);
    EXPECT_TRUE(capture.has(10, "fue7"));
    EXPECT_EQ(capture.count(), 1u);
}

TEST(PresetCatalog, ListsByPartTypeAndFindsByName)
{
    PresetList list;
    list.append(whole("grand", "d", "Warm"));
    auto eq = std::make_unique<Preset>();
    eq->reset(0, kPartEqualizer);
    eq->setNames("Warm", "B", 0);
    list.append(std::move(eq));
    list.append(whole("grand", "d", "Bright"));
    PresetCatalog catalog;
    catalog.assign(list, InstrumentList(), {{"Hall", "hall-key"}, {"Room", "room-key"}});

    EXPECT_EQ(catalog.presetCount(kPartWhole), 2u);
    EXPECT_EQ(catalog.presetCount(kPartEqualizer), 1u);
    EXPECT_EQ(catalog.presetCount(kPartTuning), 0u);
    EXPECT_EQ(catalog.presetAt(1, kPartWhole)->nameOf(0), "Bright");
    // A value that no lookup here gives, so each check shows that the index was really written.
    long index = 99;
    EXPECT_EQ(catalog.findPreset("B", "Bright", kPartWhole, &index), catalog.presetAt(1, kPartWhole));
    // The index counts within one part type. "Bright" is third in the list but second among the
    // whole presets, hence 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(catalog.findPreset("B", "Bright", kPartEqualizer, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(catalog.findPreset("B", "Bright", kPartTuning, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(catalog.findPreset("b", "Bright", kPartWhole), nullptr);
    EXPECT_EQ(catalog.firstReverbName(), (std::pair<std::string, std::string>{"Hall", "hall-key"}));

    // The copies are the catalog's own.
    list.at(2).setNames("Changed", "B", 0);
    EXPECT_EQ(catalog.presetAt(1, kPartWhole)->nameOf(0), "Bright");

    ScopedReportCapture capture;
    // One past the last whole preset. This call and the next, into an empty part type, each return
    // null and report once.
    EXPECT_EQ(catalog.presetAt(2, kPartWhole), nullptr);
    EXPECT_EQ(catalog.presetAt(0, kPartTuning), nullptr);
    EXPECT_EQ(capture.count(), 2u);
}

} // namespace
} // namespace kelm
