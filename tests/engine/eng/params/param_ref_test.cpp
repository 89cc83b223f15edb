/*
 * Tests the table of parameter rows that ParamRegistry hands out: its rows, the lookups by name,
 * the display names per instrument class and the effect parameter entries. The registry is shared
 * and counts its holders, so the fixture acquires it before a test and releases it afterwards, and
 * the test bodies reach it through the pointer from current(). Name lookup has a plain form and
 * one that is told where in a path the name stands; idOf turns both into an id or -1. The
 * lifecycle test stands outside the fixture because it must begin with no holder.
 */
#include "eng/params/param_ref.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bas/error.h"

using namespace kelm;

namespace {

// Holds one reference to the registry for the length of a test. Pointers to rows must not outlive
// the test, since the last release takes the registry away.
class ParamRefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so reg is not used there
        // while it is null.
        ASSERT_TRUE(ParamRegistry::acquire());
        reg = ParamRegistry::current();
        ASSERT_NE(reg, nullptr);
    }
    void TearDown() override { ParamRegistry::release(); }

    // Returns -1 when no row has the name, which cannot be mistaken for a row because ids start at
    // 0.
    int idOf(std::string_view name) const
    {
        const ParamRef* r = reg->findByName(name);
        return r ? int(r->id) : -1;
    }
    // The container is the row id of the enclosing parameter, or 0 at the start of a path; index
    // says whether an index follows the name.
    int idOf(std::string_view name, uint32_t container, bool index) const
    {
        const ParamRef* r = reg->findByName(name, NameContext{container, index});
        return r ? int(r->id) : -1;
    }

    const ParamRegistry* reg = nullptr;
};

TEST_F(ParamRefTest, RowsAreCompleteAndCountedByKind)
{
    ASSERT_EQ(reg->rowCount(), 238u);
    std::map<int32_t, int> kinds;
    int baseOne = 0;
    for (std::size_t i = 0; i < reg->rowCount(); ++i) {
        const ParamRef& r = reg->rows()[i];
        // An id is the position of its row, so a row that is out of place fails here.
        EXPECT_EQ(r.id, i);
        EXPECT_FALSE(r.shortName.empty()) << i;
        EXPECT_FALSE(r.longName.empty()) << i;
        EXPECT_FALSE(r.displayShortName.empty()) << i;
        EXPECT_TRUE(r.indexBase == 0 || r.indexBase == 1) << i;
        // Counting from 1 has a meaning just for rows that take an index; base 0 says nothing
        // about that.
        if (r.indexBase == 1) {
            ++baseOne;
            EXPECT_TRUE(r.takesIndex()) << i;
        }
        ++kinds[r.kind];
    }
    // Row counts per kind as the table is published.
    const std::map<int32_t, int> expected{{kParamFloat, 144}, {kParamInt, 7}, {kParamSwitch, 24},
        {kParamCurve, 37}, {kParamProfile, 1}, {kParamFloatArray, 8},
        {kParamIntArray, 3}, {kParamMicArray, 1}, {kParamEffect, 12},
        {kParamNone, 1}};
    // The counts add up to the 238 rows (144 + 7 + 24 + 37 + 1 + 8 + 3 + 1 + 12 + 1). Comparing
    // the whole maps also catches a kind that is not expected at all.
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(baseOne, 23);
    EXPECT_EQ(reg->row(pid::Head)->indexBase, 0);
    EXPECT_EQ(reg->row(pid::Delay)->indexBase, 1);
}

// Covers the first and the last row. Rows 13 and 35 have display names that differ from their own
// names, so mixed-up columns would show.
TEST_F(ParamRefTest, SampleRowsCarryTheirNames)
{
    struct Case {
        uint32_t id;
        const char *shortName, *longName, *displayShort, *displayLong;
    } cases[] = {
        {0, "INVALID", "INVALID", "INVALID", "INVALID"},
        {7, "SustP", "Sustain Pedal", "SustP", "Sustain Pedal"},
        {13, "LutStp", "Lute Stop Pedal", "BuffStp", "Buff Stop Pedal"},
        {35, "HardMin", "Hammer Hardness Piano", "Hard. Piano", "Hammer Hard. Piano"},
        {46, "StrikeP", "Strike Point Fine", "StrikeP", "Strike Point"},
        {86, "ActionOn", "Action Noises Switch", "Action Swicth", "Action Noises Switch"},
        {221, "Z", "Z", "Z", "Z position"},
        {237, "Ctrl", "Ctrl", "Ctrl", "Ctrl"},
    };
    for (const Case& c : cases) {
        const ParamRef* r = reg->row(c.id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->shortName, c.shortName);
        EXPECT_EQ(r->longName, c.longName);
        EXPECT_EQ(r->displayShortName, c.displayShort);
        EXPECT_EQ(r->displayLongName, c.displayLong);
    }
}

TEST_F(ParamRefTest, OutOfRangeIdsAreRefusedQuietly)
{
    ScopedReportCapture capture;
    // 238 is the first id past the end, and 0xFFFFFFFF is what -1 becomes as a uint32_t. Null
    // comes back without a report, so callers may probe ids freely.
    EXPECT_EQ(reg->row(238), nullptr);
    EXPECT_EQ(reg->row(4095), nullptr);
    EXPECT_EQ(reg->row(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(ParamRefTest, PlainNameLookup)
{
    EXPECT_EQ(idOf("StrikeP"), 45);
    EXPECT_EQ(idOf("Strike Point Fine"), 46);
    EXPECT_EQ(idOf("Delay"), 135);
    EXPECT_EQ(idOf("INVALID"), 0);
    EXPECT_EQ(idOf("Sustain Pedal"), 7);
    // Matching is exact: another case or a trailing blank is enough to find nothing.
    EXPECT_EQ(idOf("sustp"), -1);
    EXPECT_EQ(idOf("SustP "), -1);
    EXPECT_EQ(idOf(""), -1);
    // Only these two rows are hidden from the plain lookup by an earlier row.
    std::vector<uint32_t> hidden;
    // A row counts as hidden when neither of its names leads back to it. Row 46 shares StrikeP
    // with row 45 but is still reached by its long name, which leaves Delay alone in the list.
    for (const ParamRef& r : reg->rows())
        if (reg->findByName(r.shortName) != &r && reg->findByName(r.longName) != &r) hidden.push_back(r.id);
    EXPECT_EQ(hidden, (std::vector<uint32_t>{pid::Delay}));
    EXPECT_NE(reg->findByName(reg->row(pid::StrikePFine)->shortName), reg->row(pid::StrikePFine));
}

// Every name of every row leads back to that row where it stands in a path:
// fields after a container, indexable rows before an index.
TEST_F(ParamRefTest, EveryNameRoundTripsInContext)
{
    for (const ParamRef& r : reg->rows()) {
        // Parameters of effects are child rows too and are looked up under Mic here, so a name
        // that is not shared has to resolve even under a container it does not belong to.
        const uint32_t container = isChildRow(r.id) ? uint32_t(pid::Mic) : 0u;
        for (const std::string& name : {r.shortName, r.longName})
            EXPECT_EQ(idOf(name, container, r.takesIndex()), int(r.id)) << name;
    }
}

// The two shared names are told apart by different means: for StrikeP the index decides, for Delay
// the container does and the index changes nothing.
TEST_F(ParamRefTest, SharedNamesResolveByContext)
{
    struct Case {
        const char* name;
        uint32_t container;
        bool index;
        int expected;
    } cases[] = {
        {"StrikeP", 0, false, pid::StrikeP}, // the strike point itself
        {"StrikeP", 0, true, pid::StrikePFine}, // StrikeP[3].X: the curve
        {"Strike Point Fine", 0, false, pid::StrikePFine},
        {"Delay", 0, true, pid::Del}, // Delay[1].DelMix: the effect
        {"Delay", 0, false, pid::Del},
        {"Delay", pid::Mic, false, pid::Delay}, // Mic[1].Delay
        {"Delay", pid::Mic, true, pid::Delay}, // Mic[1].Delay[2]
        {"Del", pid::Mic, true, pid::Del}, // an unshared name is never redirected
        {"Nothing", pid::Mic, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idOf(c.name, c.container, c.index), c.expected) << c.name << " " << c.container << " " << c.index;
}

// A row may carry other long names for certain instrument classes. A class without an entry, such
// as electric for HardMin, gets the long display name of the row.
TEST_F(ParamRefTest, ClassDisplayNames)
{
    const ParamRef* hard = reg->row(pid::HardMin);
    EXPECT_EQ(hard->classDisplayName("xylo"), "Mallet Hardness Piano");
    EXPECT_EQ(hard->classDisplayName("celeste"), "Mallet Hardness Piano");
    EXPECT_EQ(hard->classDisplayName("harp"), "Plucking Brightness Piano");
    EXPECT_EQ(hard->classDisplayName("electric"), "Hammer Hard. Piano");
    EXPECT_EQ(hard->classDisplayName(""), "Hammer Hard. Piano");
    EXPECT_EQ(reg->row(pid::DampNois)->classDisplayName("tines"), "Damper Tine Noise");
    EXPECT_EQ(reg->row(pid::DuplexF)->classDisplayName("bluethner"), "Aliquot Strings");
    std::size_t total = 0;
    for (const ParamRef& r : reg->rows()) total += r.classDisplayNames.size();
    EXPECT_EQ(total, 22u); // 14 stored lists, four of which name three classes
}

TEST_F(ParamRefTest, EffectRowsAndParameters)
{
    // 0 is the answer for Eff and TremDept as well as for an id far past the table, so the result
    // does not tell a bad id from a row without an effect type.
    EXPECT_EQ(effectTypeOfRow(pid::Eff), 0);
    EXPECT_EQ(effectTypeOfRow(pid::TremDept), 0);
    EXPECT_EQ(effectTypeOfRow(pid::Pha), 11);
    EXPECT_EQ(effectTypeOfRow(pid::Equ3), 10);
    EXPECT_EQ(effectTypeOfRow(100000), 0);

    ASSERT_EQ(reg->effectParams().size(), 62u);
    const EffectParamEntry* knee = reg->findEffectParamByOrder(9, -1);
    ASSERT_NE(knee, nullptr);
    EXPECT_EQ(knee->paramId, pid::CompKn);
    // An order outside the range of an effect still leads to an entry: order 999 of type 8 and
    // order -1 of type 9 meet at CompKn.
    EXPECT_EQ(reg->findEffectParamByOrder(8, 999), knee);
    // The extreme types make sure that no arithmetic on type and order wraps round to an existing
    // entry.
    EXPECT_EQ(reg->findEffectParamByOrder(0x7FFFFFFF, 0), nullptr);
    EXPECT_EQ(reg->findEffectParamByOrder(-0x7FFFFFFF, -5), nullptr);
    EXPECT_EQ(reg->findEffectParam(pid::SustP), nullptr);

    const EffectParamEntry* wahPedal = reg->findEffectParam(pid::WahPedal);
    ASSERT_NE(wahPedal, nullptr);
    EXPECT_EQ(wahPedal->effectType, 2);
    // Slot and order are separate numbers: this parameter sits in slot 0 but comes after the one
    // with order 0.
    EXPECT_EQ(wahPedal->slot, 0);
    EXPECT_EQ(wahPedal->order, 1);

    // Each entry is found both ways, is a field row, and no two parameters of
    // one effect share a generic slot or an order.
    std::set<std::pair<int32_t, int32_t>> slots, orders;
    for (const EffectParamEntry& e : reg->effectParams()) {
        EXPECT_EQ(reg->findEffectParam(e.paramId), &e);
        EXPECT_EQ(reg->findEffectParamByOrder(e.effectType, e.order), &e);
        EXPECT_TRUE(isChildRow(uint32_t(e.paramId)));
        EXPECT_GE(e.slot, 0);
        EXPECT_LT(e.slot, 16);
        // The second member of the insert result is false for a pair that is already there. The
        // effect type is part of the pair because different effects may use the same slot numbers.
        EXPECT_TRUE(slots.insert({e.effectType, e.slot}).second) << e.paramId;
        EXPECT_TRUE(orders.insert({e.effectType, e.order}).second) << e.paramId;
        EXPECT_EQ(reg->findEffectParamByOrder(e.effectType, 0)->slot, 1);
    }
}

TEST(ParamRegistryLifecycle, CountsHoldersAndRebuildsAfterTheLast)
{
    ASSERT_EQ(ParamRegistry::current(), nullptr);
    ASSERT_TRUE(ParamRegistry::acquire());
    const ParamRegistry* first = ParamRegistry::current();
    // A second acquire raises the count and leaves the same object in place, so pointers taken
    // earlier stay good until the last release.
    ASSERT_TRUE(ParamRegistry::acquire());
    EXPECT_EQ(ParamRegistry::current(), first);
    EXPECT_EQ(first->useCount(), 2);
    EXPECT_TRUE(ParamRegistry::release());
    EXPECT_EQ(ParamRegistry::current(), first);
    EXPECT_TRUE(ParamRegistry::release());
    EXPECT_EQ(ParamRegistry::current(), nullptr);

    ScopedReportCapture capture;
    // The refused release and the call of instance() without a registry leave two reports between
    // them. Code that may run without a registry can ask current() and test for null.
    EXPECT_FALSE(ParamRegistry::release());
    EXPECT_EQ(ParamRegistry::instance(), nullptr);
    EXPECT_EQ(capture.count(), 2u);
}

} // namespace
