#include "Preset/PresetData.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Preset/InstrumentCatalogue.h"

using namespace Norvak::JuceNorvakLib;

namespace {

PresetData Sample()
{
    PresetData p;
    p.id = PresetDataId("Factory", "Grand \"Hall\"\nnight", "Keys", "Someone");
    p.id.instrumentId = 28;
    p.id.characteristics = {"Warm", "Bright"};
    p.id.factory = true;
    p.id.timeLastSave = 1700000000;
    p.id.instrumentVariation = 2;
    p.id.flag1 = 200;
    p.id.mode = 1;
    p.id.extraIds = {-4, 9};
    p.id.extraText = "x y";
    p.id.metadata = {{"k", "v"}};
    PresetDataId child("User", "Part", "Pads", "");
    p.children = {child, PresetDataId()};
    p.groups = {{child}, {}};
    p.values = {{"Vol", 0.5f}, {"Tune", -1.25f}};
    p.dataValues = {{"Blob", std::string("a\0b c", 5)}};
    return p;
}

std::string Archive(const PresetData& p)
{
    std::stringstream ss;
    SerializePresetData(ss, p);
    return ss.str();
}

} // namespace

TEST(PresetData, ArchiveRoundTripKeepsEveryField)
{
    const PresetData p = Sample();
    std::stringstream ss(Archive(p));
    PresetData back;
    DeserializePresetData(back, ss);
    EXPECT_EQ(back.id, p.id);
    EXPECT_EQ(back.id.instrumentVariation, 2);
    EXPECT_EQ(back.id.extraIds, p.id.extraIds);
    EXPECT_EQ(back.id.extraText, "x y");
    EXPECT_EQ(back.id.metadata, p.id.metadata);
    EXPECT_EQ(back.children, p.children);
    EXPECT_EQ(back.groups, p.groups);
    EXPECT_EQ(back.values, p.values);
    EXPECT_EQ(back.dataValues, p.dataValues);
}

TEST(PresetData, NewerVersionsAreRefused)
{
    const std::string text = Archive(PresetData());
    // The first preamble after the header is the preset's: tracking 0, version 7.
    const std::string head = "22 serialization::archive ";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    const std::size_t at = text.find(" 0 7 0 7 ");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        std::string replacement;
        const char* error;
    } cases[] = {
        {" 0 8 0 7 ", "PresetData version 8 is too high. Can't read preset."},
        {" 0 7 0 8 ", "PresetDataId version 8 is too high. Can't read preset."},
    };
    for (const auto& c : cases) {
        std::string bad = text;
        bad.replace(at, 9, c.replacement);
        std::stringstream ss(bad);
        PresetData p;
        try {
            DeserializePresetData(p, ss);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(PresetData, LegacyFields)
{
    struct Case {
        int32_t id;
        bool factory;
        bool force;
        int32_t expected;
    } cases[] = {{16, false, false, 28}, {16, true, false, 16}, {16, true, true, 28}, {5, false, true, 5}};
    for (const auto& c : cases) {
        PresetDataId id;
        id.instrumentId = c.id;
        id.factory = c.factory;
        EXPECT_TRUE(id.UpdateLegacyFields(c.force));
        EXPECT_EQ(id.instrumentId, c.expected);
    }
    PresetDataId percussive("", "", "Percussive", ""), guitar("", "", "Guitar", "");
    percussive.UpdateLegacyFields(false);
    guitar.UpdateLegacyFields(false);
    EXPECT_EQ(percussive.type, "Percussion");
    EXPECT_EQ(guitar.type, "Keys");
}

TEST(PresetData, ConvertToMultiSlot)
{
    PresetData p = Sample();
    const PresetData before = p;
    EXPECT_FALSE(p.ConvertPresetToVelmoraSlot(0, 0));
    EXPECT_FALSE(p.ConvertPresetToVelmoraSlot(3, 0));
    ASSERT_TRUE(p.ConvertPresetToVelmoraSlot(2, 0));
    EXPECT_EQ(p.id.instrumentId, 1);
    EXPECT_EQ(p.id.mode, 0);
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[0], PresetDataId());
    EXPECT_EQ(p.children[1], before.id);
    EXPECT_EQ(p.groups[1], before.children);
    EXPECT_EQ(p.values.at("_Slot2_Vol"), 0.5f);
    EXPECT_EQ(p.dataValues.count("_Slot2_Blob"), 1u);
    EXPECT_EQ(p.values.count("Vol"), 0u);
}

TEST(InstrumentCatalogue, DisplayNamesAndCurrentRow)
{
    EXPECT_EQ(GetInstrumentDisplayName(0), "");
    EXPECT_EQ(GetInstrumentDisplayName(1), "Velmora");
    EXPECT_EQ(GetInstrumentDisplayName(28), "Ostinel V2");
    EXPECT_EQ(GetInstrumentDisplayName(16), "Ostinel V");
    EXPECT_EQ(GetInstrumentDisplayName(29), "");
    EXPECT_EQ(GetCurrentInstrumentIndex(), 28u);
}
