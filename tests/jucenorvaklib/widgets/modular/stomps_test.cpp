#include "widgets/buttons/Button.h"
#include "widgets/modular/Stomps.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Norvak::JuceNorvakLib;

namespace {

// Three slots (parameters 1100 to 1102, values: empty and effects 1 to 4), each
// with one picture per value holding an on/off button bound to 1110 + effect.
struct StompRows : Norvak::test::WidgetKit {
    void SetUp() override
    {
        WidgetKit::SetUp();
        for (const int id : {1100, 1101, 1102})
            parameters.model.items[id] = 5;
        parameters.model.defaults[1114] = 0.0f;
    }
    static std::string Element(const std::string& loading = "<multiple_params param='1103' title='Start Loading Stomps'/><multiple_params param='1104' title='Stop Loading Stomps'/>",
        int pictures = 5)
    {
        std::string xml = "<stomps title='W' x='0' y='0' w='300' h='60' nb-effects='3' empty-index='0'>"
                          "<multiple_params param='1100'/><multiple_params param='1101'/><multiple_params param='1102'/>" +
            loading;
        for (int slot = 1; slot <= 3; ++slot)
            for (int e = 0; e < pictures; ++e) {
                const std::string title = "Effect_" + std::to_string(e) + "_" + std::to_string(slot);
                xml += "<smartcomponent title='" + title + "' x='" + std::to_string(100 * (slot - 1)) + "' y='0' w='100' h='60'>"
                                                                                                        "<buttoncontrolled title='On " +
                    title + "' x='0' y='0' w='20' h='20' param='" + std::to_string(1110 + e) + "'/></smartcomponent>";
            }
        return xml + "</stomps>";
    }
    Stomps* Row(int s1, int s2, int s3, const std::string& element = Element())
    {
        Put(1100, s1);
        Put(1101, s2);
        Put(1102, s3);
        auto* row = dynamic_cast<Stomps*>(Build(element, 300, 60));
        EXPECT_NE(row, nullptr) << error;
        return row;
    }
    void Put(int id, int effect) { parameters.model.values[id] = static_cast<float>(effect) / 4.0f; }
    void Set(int id, int effect) { parameters.model.Change(id, static_cast<float>(effect) / 4.0f); }
    int Effect(int id) { return std::min(static_cast<int>(5 * parameters.model.values[id]), 4); }
    bool Shown(Stomps& row, int slot, int effect) { return row.SlotPictures()[static_cast<size_t>(slot)][static_cast<size_t>(effect)]->isVisible(); }
};

} // namespace

TEST_F(StompRows, SwapsAndSwitchesOn)
{
    Stomps* row = Row(2, 0, 3);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(Shown(*row, 0, 2));
    EXPECT_TRUE(Shown(*row, 2, 3));
    Set(1100, 3); // slot 1 takes effect 3 from slot 3, which gets effect 2
    EXPECT_EQ(Effect(1102), 2);
    EXPECT_TRUE(Shown(*row, 0, 3));
    EXPECT_TRUE(Shown(*row, 2, 2));
    EXPECT_FALSE(Shown(*row, 2, 3));
    // Choosing an effect switches it on.
    EXPECT_GT(parameters.model.values[1113], 0.5f);
    // An empty slot leaves the others alone.
    Set(1100, 0);
    EXPECT_EQ(Effect(1102), 2);
}

// Without loading parameters the first resize does not leave the row "loading":
// a chosen effect is switched on.
TEST_F(StompRows, WithoutLoadingParametersEffectsSwitchOn)
{
    Stomps* row = Row(1, 0, 0, Element(""));
    ASSERT_NE(row, nullptr);
    row->setSize(320, 60); // a resize refreshes the whole view
    EXPECT_FALSE(row->IsLoading());
    Set(1101, 2);
    EXPECT_GT(parameters.model.values[1112], 0.5f);
}

// During a load choices swap without switching on; at its end empty slots get the
// lowest unused effects and unused effects' controls go back to their defaults.
TEST_F(StompRows, LoadFillsEmptySlots)
{
    Stomps* row = Row(2, 0, 0);
    ASSERT_NE(row, nullptr);
    parameters.model.Change(1103, 1.0f);
    EXPECT_TRUE(row->IsLoading());
    Set(1101, 3);
    EXPECT_LT(parameters.model.values[1113], 0.5f);
    parameters.model.values[1112] = 0.9f; // effect 2's control, in use
    parameters.model.values[1114] = 0.9f; // effect 4's, unused
    parameters.model.Change(1104, 1.0f);
    EXPECT_FALSE(row->IsLoading());
    EXPECT_EQ(Effect(1102), 1);
    EXPECT_TRUE(Shown(*row, 2, 1));
    EXPECT_FLOAT_EQ(parameters.model.values[1112], 0.9f);
    EXPECT_FLOAT_EQ(parameters.model.values[1114], 0.0f);
}

// A row without effects still hears its loading parameters.
TEST_F(StompRows, NoEffectsLoads)
{
    auto* row = dynamic_cast<Stomps*>(Build("<stomps title='W' x='0' y='0' w='30' h='30' nb-effects='0'>"
                                            "<multiple_params param='1103' title='Start Loading Stomps'/>"
                                            "<multiple_params param='1104' title='Stop Loading Stomps'/></stomps>",
        300, 60));
    ASSERT_NE(row, nullptr) << error;
    parameters.model.Change(1103, 1.0f);
    EXPECT_TRUE(row->IsLoading());
    parameters.model.Change(1104, 1.0f);
    EXPECT_FALSE(row->IsLoading());
}

TEST_F(StompRows, Refusals)
{
    EXPECT_TRUE(FailsWith(Element("", 4), "Stomps - W: slot 1 has 4 pictures but the parameter P1100 has 5 values", 300, 60));
    EXPECT_TRUE(FailsWith("<stomps title='W' x='0' y='0' w='9' h='9' nb-effects='3' param='1100'/>", "Stomps - W: nb-effects (3) asks for more slots than the 1 parameters"));
    EXPECT_TRUE(FailsWith("<stomps title='W' x='0' y='0' w='9' h='9' param='1100'/>", "Attribute (nb-effects) required not defined"));
    EXPECT_TRUE(FailsWith("<stomp-cable title='W' x='0' y='0' w='9' h='9' from-slot='1'/>", "Attribute (to-slot) required not defined"));
    EXPECT_NE(Build("<stomp-cable title='W' x='0' y='0' w='9' h='9' from-slot='1' to-slot='2'/>"), nullptr);
}
