/*
 * Checks the list of user-visible parameters: its fixed order, the names derived for each entry,
 * and how it is compared and copied between engine settings. The fixture acquires the parameter
 * registry before building the list and releases it after each test, while the identifier rule is
 * tested without it. Entry positions are pinned by number, so inserting or reordering parameters
 * shows up here as a failure.
 */
#include "eng/params/user_param_list.h"

#include <gtest/gtest.h>

#include "eng/params/all_user_params.h"
#include "eng/params/param_interpolators.h"

using namespace kelm;

namespace {

class UserParamListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ParamRegistry::acquire());
        // Built only once the registry is held. A fatal failure in either step makes GoogleTest
        // skip the test body, so no test runs on a half-built list.
        ASSERT_TRUE(list.build());
    }
    void TearDown() override { ParamRegistry::release(); }

    UserParamList list;
};

// Path indices count from 0 while the text forms count from 1: idx(2) followed by idx(7) reads as
// "Effect[3].Param[8]".
constexpr uint16_t idx(uint32_t i) { return ParamPath::index(i); }

TEST_F(UserParamListTest, LandmarkEntries)
{
    ASSERT_EQ(list.size(), UserParamList::kEntryCount);
    using namespace pid;
    // The samples include the first entry, the last one and indexed groups. The identifier follows
    // the display name, not the text name: entry 25 has "Hammer Hardness Piano" as text but gives
    // "hammer_hard_piano".
    struct Case {
        std::size_t index;
        ParamPath path;
        const char* textName;
        const char* displayName;
        const char* identifier;
        const char* label;
    } cases[] = {
        {0, {Cond}, "Condition", "Condition", "condition", "Instrument Condition"},
        {20, {Volum}, "Volume", "Volume", "volume", ""},
        {25, {HardMin}, "Hammer Hardness Piano", "Hammer Hard. Piano", "hammer_hard_piano", ""},
        {36, {StrikeP}, "Strike Point", "Strike Point", "strike_point", ""},
        {56, {Eff, idx(0), Switch}, "Effect[1].Switch", "Eff 1 Switch", "eff_1_switch", "Effect 1"},
        {82, {Eff, idx(2), pid::Param, idx(7)}, "Effect[3].Param[8]", "Eff 3 Param 8", "eff_3_param_8", "Effect 3"},
        {106, {Head, X}, "Head.X", "Head X position", "head_x_position", "Output"},
        {117, {Mic, idx(0), Level, idx(0)}, "Mic[1].Level[1]", "Mic 1 Level 1", "mic_1_level_1", "Output"},
        {118, {Mic, idx(0), Delay, idx(0)}, "Mic[1].Delay[1]", "Mic 1 Delay 1", "mic_1_delay_1", "Output"},
        {190, {Mic, idx(4), Delay, idx(4)}, "Mic[5].Delay[5]", "Mic 5 Delay 5", "mic_5_delay_5", "Output"},
        {201, {CondS}, "Condition Seed", "Condition Seed", "condition_seed", "Instrument Condition"},
    };
    for (const Case& c : cases) {
        const UserParamEntry* e = list.at(c.index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->index, int32_t(c.index));
        EXPECT_EQ(e->path, c.path) << c.index;
        EXPECT_EQ(e->textName, c.textName);
        EXPECT_EQ(e->displayName, c.displayName);
        EXPECT_EQ(e->identifier, c.identifier);
        EXPECT_EQ(e->groupLabel, c.label);
        EXPECT_TRUE(e->primaryFlag);
        EXPECT_FALSE(e->secondaryFlag);
    }
    EXPECT_EQ(list.at(25)->shortDisplayName, "Hard. Piano");
    // Entry 201 is the last, so 202 is the first index out of range and must give null.
    EXPECT_EQ(list.at(202), nullptr);
}

// Every entry is a distinct path whose text reads back as the same path and
// whose value has a descriptor.
TEST_F(UserParamListTest, EveryEntryIsReachable)
{
    const ParamRegistry* reg = ParamRegistry::current();
    for (const UserParamEntry& e : list.entries()) {
        EXPECT_NE(reg->infoFor(e.path.e), nullptr) << e.textName;
        ParamPath parsed;
        EXPECT_TRUE(ParamPath::parse(parsed, e.textName)) << e.textName;
        EXPECT_EQ(parsed, e.path) << e.textName;
        // Entries are told apart by address, so each one skips only itself and a second entry with
        // an equal path is still caught.
        for (const UserParamEntry& o : list.entries())
            if (&o != &e) {
                EXPECT_NE(o.path, e.path) << e.textName;
            }
    }
}

TEST_F(UserParamListTest, RebuildAndEquality)
{
    UserParamList again;
    ASSERT_TRUE(again.build());
    ASSERT_TRUE(again.build()); // a second build starts from an empty list
    EXPECT_EQ(again, list);

    UserParamList copy = list;
    copy.add(ParamPath{pid::SustP}, "");
    EXPECT_NE(copy, list);

    UserParamList renamed = list;
    // The cast gets past the read-only access to edit one entry in place; the list object itself
    // is not const. The reference points into that list, so nothing may be added to it while the
    // reference is in use.
    auto& e = const_cast<UserParamEntry&>(renamed.entries()[3]);
    e.identifier = "other";
    e.shortDisplayName = "other";
    // Equality ignores the identifier and the short display name but does take in the group label,
    // so two equal lists can still differ in those two strings.
    EXPECT_EQ(renamed, list);
    e.groupLabel = "Other";
    EXPECT_NE(renamed, list);
}

TEST_F(UserParamListTest, TravelsWithTheMappingsPartOfTheSettings)
{
    EngineSettings source, target;
    {
        WriteLock lock(source, kPartMappings);
        source.userParamList() = list;
    }
    // Copying the parameter part alone must leave the target's list empty; only the mappings part
    // carries it. The inner blocks end each lock before the next copyParts call on the same
    // settings.
    ASSERT_TRUE(copyParts(target, source, kPartParams));
    {
        ReadLock lock(target, kPartMappings);
        EXPECT_EQ(target.userParamList().size(), 0u);
    }
    ASSERT_TRUE(copyParts(target, source, kPartMappings));
    ReadLock lock(target, kPartMappings);
    EXPECT_EQ(target.userParamList(), list);
}

TEST(UserParamIdentifier, Rule)
{
    // Letters become lower case and each run of other characters becomes a single underscore, even
    // at the start and even if the run already holds an underscore. The four UTF-8 bytes inside
    // the "Gr...e" name therefore give one underscore. That literal is split in two because a hex
    // escape would otherwise take the following "e" as another digit.
    struct Case {
        const char* name;
        const char* identifier;
    } cases[] = {
        {"Hammer Hard. Piano", "hammer_hard_piano"},
        {" Volume", "_volume"},
        {"A..B", "a_b"},
        {"x_ y", "x_y"},
        {"Gr\xc3\xb6\xc3\x9f"
         "e",
            "gr_e"},
        {"", ""},
        {"Tab\there", "tab_here"},
    };
    for (const Case& c : cases) EXPECT_EQ(userParamIdentifier(c.name), c.identifier) << c.name;
}

} // namespace
