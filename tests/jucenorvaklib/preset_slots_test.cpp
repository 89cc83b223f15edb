/*
 * Checks how a preset is moved into, out of and between the slots of a multi, and the instrument
 * tables those moves depend on. A multi keeps the values of all its parts in one map, where a
 * prefix such as "_Slot2_" names the part, so extracting, removing and moving come down to
 * selecting and renaming keys. The helpers build one single and one multi that holds it, and the
 * cases compare the result with the single or with an untouched copy.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetData.h"
#include "Preset/StlUtils.h"
#include "tests/support/LogCapture.h"

using namespace Norvak::JuceNorvakLib;

namespace {

// Lowest byte first: 25 gives the bytes 25, 0, 0, 0, whatever the byte order of the machine.
std::string Int32Bytes(int32_t v)
{
    std::string bytes(4, '\0');
    // Shifting is done on the unsigned value, so a negative number yields its two's complement
    // bytes.
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return bytes;
}

// Has a nested child and two values, so a round trip through a slot can lose something that the
// comparison would notice.
PresetData Single()
{
    PresetData p;
    p.id = PresetDataId("Pack", "Solo", "Keys", "Someone");
    p.id.instrumentId = 28;
    p.children = {PresetDataId("In", "Nested", "Pads", "")};
    p.values = {{"Vol", 0.5f}, {"Cut", 0.25f}};
    return p;
}

// Single() held in part 2 of a multi, with a value and a mapping of part 1 as well.
PresetData MultiHoldingSingleInPartTwo()
{
    PresetData p = Single();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(p.ConvertPresetToVelmoraSlot(2, 1));
    p.values["_Slot1_Other"] = 1.0f;
    // The key is the prefix "_Slot2_" followed by "__HW_Mapped__Knob", hence the three underscores
    // in a row. Both parts store 25, so a difference after extraction comes from the part number.
    p.dataValues["_Slot2___HW_Mapped__Knob"] = Int32Bytes(25);
    p.dataValues["_Slot1___HW_Mapped__Knob"] = Int32Bytes(25);
    return p;
}

} // namespace

TEST(PresetSlots, ExtractingAPartGivesBackTheSingle)
{
    PresetData p = MultiHoldingSingleInPartTwo();
    // Extraction keeps the keys of part 2 without their prefix and drops the rest: "_Slot1_Other"
    // is gone, and the values equal those of the single.
    ASSERT_TRUE(p.ConvertVelmoraSlotToPluginSingle(2));
    EXPECT_EQ(p.id, Single().id);
    EXPECT_EQ(p.children, Single().children);
    EXPECT_EQ(p.groups.size(), p.children.size());
    EXPECT_EQ(p.values, Single().values);
    // The stored 25 becomes 25 - 20 = 5.
    EXPECT_EQ(p.dataValues.at("__HW_Mapped__Knob"), Int32Bytes(5)); // part 2 counts 20 further

    PresetData first = MultiHoldingSingleInPartTwo();
    ASSERT_TRUE(first.ConvertVelmoraSlotToPluginSingle(1));
    // Nothing was ever put into part 1, so its identity is the default one, although its value and
    // mapping are still extracted.
    EXPECT_EQ(first.id, PresetDataId());
    EXPECT_EQ(first.values, (std::map<std::string, float>{{"Other", 1.0f}}));
    // Part 1 has no offset, so its mapping keeps the number 25.
    EXPECT_EQ(first.dataValues.at("__HW_Mapped__Knob"), Int32Bytes(25));
}

TEST(PresetSlots, RefusedRequestsLeaveThePresetAsItWas)
{
    PresetData velmoraSingle = Single();
    // Slot 1 with mode 0 gives a multi that holds just one playable slot, needed for the refusal
    // on slot 2 below.
    ASSERT_TRUE(velmoraSingle.ConvertPresetToVelmoraSlot(1, 0));
    const struct {
        const char* what;
        PresetData preset;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*operation)(PresetData&);
        const char* message;
    } cases[] = {
        {"extract slot 0", MultiHoldingSingleInPartTwo(),
            [](PresetData& p) { return p.ConvertVelmoraSlotToPluginSingle(0); }, "Cannot convert slot 0"},
        {"extract from a single", Single(), [](PresetData& p) { return p.ConvertVelmoraSlotToPluginSingle(1); },
            "Can convert ONLY velmora - "},
        {"extract slot 3", MultiHoldingSingleInPartTwo(),
            [](PresetData& p) { return p.ConvertVelmoraSlotToPluginSingle(3); },
            "Trying to extract slot 3 to single when preset only has 2 children - "},
        {"extract slot 2 of a mode-0 multi", velmoraSingle,
            [](PresetData& p) { return p.ConvertVelmoraSlotToPluginSingle(2); },
            "Cannot convert slot 2 as the current slot is a Single - "},
        {"remove slot 0", MultiHoldingSingleInPartTwo(), [](PresetData& p) { return p.RemoveSlot(0); },
            "This preset is a Single - cannot remove slot - "},
        {"remove from a single", Single(), [](PresetData& p) { return p.RemoveSlot(1); },
            "Can remove slot ONLY on velmora - "},
        {"remove slot 3", MultiHoldingSingleInPartTwo(), [](PresetData& p) { return p.RemoveSlot(3); },
            "Trying to remove slot 3 when preset only has 2 children - "},
        {"move to itself", Single(), [](PresetData& p) { return p.ConvertPresetChildXToChildY(1, 1); },
            "Do not convert when src and dest are identical"},
        {"move without part names", Single(), [](PresetData& p) { return p.ConvertPresetChildXToChildY(0, 1); },
            "Cannot convert slot when no instrument specified - "},
    };
    for (const auto& c : cases) {
        // Works on a copy, so the table entry remains as the reference for the comparisons below.
        PresetData p = c.preset;
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(c.operation(p)) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        // All five members are compared, so an operation that changes something before it finds
        // the reason to refuse is caught.
        EXPECT_EQ(p.id, c.preset.id) << c.what;
        EXPECT_EQ(p.children, c.preset.children) << c.what;
        EXPECT_EQ(p.groups, c.preset.groups) << c.what;
        EXPECT_EQ(p.values, c.preset.values) << c.what;
        EXPECT_EQ(p.dataValues, c.preset.dataValues) << c.what;
    }
    // Extracting slot 1 of a mode-0 multi is allowed.
    EXPECT_TRUE(velmoraSingle.ConvertVelmoraSlotToPluginSingle(1));
}

TEST(PresetSlots, RemoveMoveAndInstrumentsOfParts)
{
    PresetData p = MultiHoldingSingleInPartTwo();
    // Removing a slot blanks it instead of closing the gap: there are still two children, and part
    // 2 keeps its number and its "_Slot2_" keys.
    ASSERT_TRUE(p.RemoveSlot(1));
    EXPECT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[0], PresetDataId());
    EXPECT_EQ(p.values.count("_Slot1_Other"), 0u);
    EXPECT_EQ(p.dataValues.count("_Slot1___HW_Mapped__Knob"), 0u);
    EXPECT_EQ(p.values.count("_Slot2_Vol"), 1u);

    // Slot 0 is the multi itself, instrument 1; slots from 1 up look at the children.
    EXPECT_EQ(p.GetInstrumentIdOnSlot(0), 1u);
    EXPECT_EQ(p.GetInstrumentIdOnSlot(2), 28u);
    {
        Norvak::test::LogCapture log({"preset"});
        // A slot past the last child is answered with 0 and a log line, not with an exception.
        EXPECT_EQ(p.GetInstrumentIdOnSlot(3), 0u);
        EXPECT_TRUE(log.Contains("Cannot get instrument on slot 3 - only 2 slots availables"));
    }
    EXPECT_EQ(p.GetSingleInstrumentId(), 0u); // the first part is empty
    EXPECT_EQ(Single().GetSingleInstrumentId(), 28u);

    PresetData voices;
    voices.id.instrumentId = 13;
    voices.values = {{"Voice1_Vol", 0.5f}, {"Voice2_Vol", 0.7f}, {"Global", 1.0f}};
    // Parts count from 0 here while the names count from 1: part 0 is "Voice1_" and part 2 is
    // "Voice3_". The result holds the moved value alone; the other voice and the global value are
    // dropped.
    ASSERT_TRUE(voices.ConvertPresetChildXToChildY(0, 2));
    EXPECT_EQ(voices.values, (std::map<std::string, float>{{"Voice3_Vol", 0.5f}}));

    // The child adds a line of its own after the preset's text; without children the text is that
    // of the identity alone.
    EXPECT_EQ(Single().ToStringWithChildren(), Single().id.ToString() + "\n Single - " + Single().children[0].ToString());
    PresetData bare;
    EXPECT_EQ(bare.ToStringWithChildren(), bare.id.ToString());
}

TEST(PresetSlots, DefaultIdentityTextAndJoin)
{
    EXPECT_EQ(PresetDataId().ToString(), "p :  sd :  pk :  i :  -1 t : Unknown m : Single c : [] (User)");
    const std::vector<std::string> words = {"Warm", "Bright"};
    EXPECT_EQ(Norvak::stlutils::join(", ", words), "Warm, Bright");
    EXPECT_EQ(Norvak::stlutils::join(", ", std::vector<std::string>{}), "");
    // The range is reversed, so walking from first to last would never meet its end; it has to be
    // refused up front.
    EXPECT_THROW(Norvak::stlutils::join(", ", words.end(), words.begin()), std::invalid_argument);
}

TEST(InstrumentCatalogue, PartNamesCategoriesAndLookups)
{
    // For the patch and voice instruments the key prefix holds the part number as given and the
    // label counts from 1: part 0 of instrument 4 is "Patch0_" but "Patch 1". Instrument 1 shows
    // the same number in both, and its part 0, the multi itself, has no name. An instrument
    // without parts, such as 5, gives two empty strings.
    const struct {
        uint64_t part;
        int32_t instrument;
        std::pair<std::string, std::string> names;
    } cases[] = {
        {2, 1, {"_Slot2_", "Part 2"}},
        {0, 1, {"", ""}},
        {0, 4, {"Patch0_", "Patch 1"}},
        {1, 7, {"PROG1_", "Lower"}},
        {0, 7, {"PROG0_", "Upper"}},
        {3, 13, {"Voice3_", "Voice 4"}},
        {3, 26, {"Voice3_", "Voice 4"}},
        {3, 5, {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPartName(c.part, c.instrument), c.names) << c.part << " " << c.instrument;

    EXPECT_EQ(GetInstrumentCategoryName(4), "Multi");
    // Unknown numbers and names are answered with an empty string or 0 instead of an error, so
    // callers have to check for these.
    EXPECT_EQ(GetInstrumentCategoryName(5), "");
    EXPECT_EQ(GetInstrumentIndexFromName("Velmora"), 1u);
    EXPECT_EQ(GetInstrumentIndexFromName("Ostinel"), 16u); // the first row of that name
    EXPECT_EQ(GetInstrumentIndexFromName(""), 0u);
    EXPECT_EQ(GetInstrumentIndexFromName("Nothing"), 0u);
    // The display name leads back to row 28, where the plain name "Ostinel" stops at row 16.
    EXPECT_EQ(GetInstrumentIndexFromDisplayName(GetInstrumentDisplayName(28)), 28u);
    EXPECT_EQ(GetInstrumentKeyName(28), "ostinel");
    EXPECT_EQ(GetInstrumentKeyName(29), "");
    EXPECT_EQ(GetInstrumentVersion(28), 2);
    EXPECT_EQ(GetInstrumentCategory(28), 2);
}
