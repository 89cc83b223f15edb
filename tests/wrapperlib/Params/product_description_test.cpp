// The product's own description (wrapperlib/resources/ambrel.xml) against the
// processor library's parameter table. The table below is the processor's 306
// parameters with their plain ranges and curves; ProcessorTable() is the single
// place to point at the processor library's own table once it is linked here.
#include "Params/ContentLoader.h"
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

using namespace Norvak::WrapperLib;

namespace {

struct ProcessorParam {
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    std::string curve = "linear";
};

std::vector<ProcessorParam> ProcessorTable()
{
    std::vector<ProcessorParam> t = {
        {"Sustain Pedal"}, {"Soft Pedal"}, {"Sostenuto Pedal"}, {"Harmonic Pedal"}, {"Rattle Pedal"}, {"Lute Pedal"},
        {"Celeste Pedal"}, {"Pickup Distance", 0.2f, 2.0f}, {"Pickup Axis"}, {"Volume", -96, 12, "Exp(-3)"},
        {"Pitch Bend", -200, 200}, {"Tuning", 400, 480}, {"Octave Stretching", 0.95f, 3}, {"Unison", 0, 20},
        {"Impedance", 0.3f, 1.8f}, {"Tremolo On/Off"}, {"Tremolo Depth", 0, 50, "Exp(3)"},
        {"Tremolo Speed", 0, 50, "Exp(3)"}, {"Tremolo Mono"}, {"Wah On/Off"}, {"Wah Pedal"}, {"Wah Sensitivity", 0, -32},
        {"Wah Lfo Rate", 0, 20, "Exp(3)"}, {"Wah Depth"}, {"Mute Amount"}, {"Damper Position", 0.0156f, 0.4844f, "Exp(3)"},
        {"Damper Noise", -100, 12, "Exp(3)"}, {"Damper Duration", 0.03f, 9.97f, "Exp(3)"}, {"Dynamics", 1, 80},
        {"Hammer Hardness Piano", 0, 2}, {"Hammer Hardness Mezzo", 0, 2}, {"Hammer Hardness Forte", 0, 2},
        {"Hammer Noise", 0.2f, 1.88f, "Exp(-3)"}, {"Hammer Position", 0.015625f, 0.5f, "Exp(3)"}, {"Clavinet Mic A", -1, 1},
        {"Clavinet Mic C", -1, 1}, {"Key Noise", -20, 15, "Exp(-3)"}, {"Sustain Pedal Noise", -20, 15, "Exp(-3)"},
        {"Sympathetic Res", 0, 5, "Exp(3)"}, {"Lid Position"}, {"Reverb On/Off"}, {"Reverb Weight", -50, 50},
        {"Reverb Duration", 0, 5}, {"Maximum Polyphony", 0, 11}, {"Multi Core"}, // 0-44
        {"Pitch Center", 400, 480}, {"Pitch Transpose", -12, 12}, {"Hammer Hardness", 0, 2}};
    const char* gain = "BipolarVariableCenterInvPow(0.5,1)";
    for (int m = 1; m <= 4; ++m) t.push_back({"Mic " + std::to_string(m) + " Mute"});
    for (int m = 1; m <= 4; ++m) t.push_back({"Mic " + std::to_string(m) + " Gain", -70, 12, gain});
    for (int m = 1; m <= 4; ++m) t.push_back({"Mic " + std::to_string(m) + " Pan", -1, 1});
    for (int m = 1; m <= 4; ++m) t.push_back({"Mic " + std::to_string(m) + " Left/Right Delay", -100, 100});
    for (int m = 1; m <= 4; ++m)
        for (const char* side : {" L", " R"}) t.push_back({"Mic " + std::to_string(m) + " VuMeter" + side});
    t.push_back({"Master VuMeter L"});
    t.push_back({"Master VuMeter R"}); // 73
    for (const char* n : {"Delay Dry/Wet", "Delay Time", "Delay Feedback", "Delay Tone", "Delay Bypass",
             "Compressor Threshold", "Compressor Ratio", "Compressor Attack", "Compressor Release", "Compressor Bypass",
             "Compressor Gain Reduction", "Equalizer Low Shelf Active", "Equalizer Low Shelf Cutoff",
             "Equalizer Low Shelf Gain"})
        t.push_back({n});
    for (const char* kind : {" Active", " Cutoff", " Gain", " Q"})
        for (int b = 1; b <= 3; ++b) t.push_back({"Equalizer Band " + std::to_string(b) + kind});
    for (const char* n : {"Equalizer High Shelf Active", "Equalizer High Shelf Cutoff", "Equalizer High Shelf Gain",
             "Eq Bypass", "Reverb Wet"})
        t.push_back({n});
    t.push_back({"Reverb Room", 0, 13}); // normalised x drives room 13x
    for (const char* n : {"Reverb Duration", "Reverb Room Size", "Reverb Decay Start", "Reverb Bypass"}) t.push_back({n});
    t.push_back({"Master Volume", -70, 6, gain}); // 110
    t.push_back({"Panic"});
    t.push_back({"PresetLoading"});
    t.push_back({"Piano Model", 0, 19});
    t.push_back({"Mic Setup Upright", 0, 7});
    t.push_back({"Mic Setup Grand", 0, 9});
    t.push_back({"Mic Setup Type"});
    for (int m = 1; m <= 4; ++m)
        for (const char* axis : {"X", "Y", "Z", "Up Arrow", "Right Arrow"})
            t.push_back({"Mic " + std::to_string(m) + " " + axis});
    t.push_back({"Velocity Curve Nb Points", 0, 20});
    for (const char* axis : {" Y", " X"})
        for (int p = 1; p <= 20; ++p) t.push_back({"Velocity Curve Point " + std::to_string(p) + axis});
    for (int n = 1; n <= 128; ++n) t.push_back({"NoteColor" + std::to_string(n)});
    return t;
}

class ProductDescription : public Norvak::test::DescriptionTest {
protected:
    void SetUp() override
    {
        Norvak::test::DescriptionTest::SetUp();
        ContentLoader loader(0, {});
        loader.mPath = NORVAK_PRODUCT_DESCRIPTION;
        loader.SetResourceRoots({std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path().string()});
        ASSERT_EQ(loader.ReadContent(), 0) << loader.LastError();
    }
};

} // namespace

TEST(ProcessorTableCopy, HasTheProcessorsShape)
{
    const auto table = ProcessorTable();
    ASSERT_EQ(table.size(), 306u);
    EXPECT_EQ(table[45].name, "Pitch Center");
    EXPECT_EQ(table[84].name, "Compressor Gain Reduction");
    EXPECT_EQ(table[97].name, "Equalizer Band 1 Q");
    EXPECT_EQ(table[110].name, "Master Volume");
    EXPECT_EQ(table[117].name, "Mic 1 X");
    EXPECT_EQ(table[136].name, "Mic 4 Right Arrow");
    EXPECT_EQ(table[138].name, "Velocity Curve Point 1 Y");
    EXPECT_EQ(table[177].name, "Velocity Curve Point 20 X");
    EXPECT_EQ(table[305].name, "NoteColor128");
}

// Every parameter that drives the processor names one of its parameters with the
// same plain range and curve (continuous) or one item per whole plain step
// (discrete), and every processor parameter is driven or read back by one. The
// processor names two parameters "Reverb Duration" (the engine's, 42, and the
// effect's, 106): a description parameter may match either.
TEST_F(ProductDescription, MatchesTheProcessorTable)
{
    const auto table = ProcessorTable();
    std::multimap<std::string, size_t> byName;
    for (size_t i = 0; i < table.size(); ++i) byName.emplace(table[i].name, i);

    auto matches = [](const ParamDescriptor& d, const ProcessorParam& p) {
        if (d.mDiscrete) return d.mItemTexts.size() == static_cast<size_t>(std::lround(p.max - p.min)) + 1 && p.curve == "linear";
        return d.mMapping.min == p.min && d.mMapping.max == p.max &&
            d.mMapping.curve == Norvak::MappingTools::GetPotardMapping(p.curve);
    };
    std::set<size_t> covered;
    const InstrumentParamDesc& desc = Row(0);
    auto check = [&](const ParamDescriptor& d) {
        if (!d.HasStorageFlag(kTransmittedToProcessor) || !d.mTransmittedToEngine) return;
        const auto [first, last] = byName.equal_range(d.mProcessorParamName);
        ASSERT_NE(first, last) << d.mName << " drives " << d.mProcessorParamName;
        bool matched = false;
        for (auto it = first; it != last; ++it) {
            if (!matches(d, table[it->second])) continue;
            covered.insert(it->second);
            matched = true;
        }
        EXPECT_TRUE(matched) << d.mName << ": range, curve or item count differs from " << d.mProcessorParamName;
        if (!d.mDiscrete) {
            const float value = d.mData.GetFloat();
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << d.mName;
        }
    };
    for (const auto& d : desc.mVstParamDescriptors) check(d);
    for (const auto& d : desc.mInternalParamDescriptors) check(d);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(covered.count(i), 1u) << i << " " << table[i].name << " is not in the description";
}

TEST_F(ProductDescription, ReadsCompletely)
{
    const InstrumentParamDesc& desc = Row(0);
    const size_t documentVst = desc.mFirstMIDIHelper - kReservedVstParamCount;
    EXPECT_EQ(desc.mVstParamDescriptors.size(), documentVst + 14u + 2080u);
    // The host sees automatable parameters only, apart from the controller links.
    for (size_t i = 0; i < documentVst; ++i) {
        const ParamDescriptor& d = desc.mVstParamDescriptors[i];
        EXPECT_TRUE(d.mVst3Flags == 1u || d.mName.rfind("VST3_", 0) == 0) << d.mName;
    }
    for (int32_t controller : {129, 64, 66, 67, 123}) EXPECT_EQ(desc.mControllerAssignments.count(controller), 1u);
    for (size_t i = 0; i < kMandatoryInternalParamNames.size(); ++i)
        EXPECT_EQ(desc.mInternalParamDescriptors[i].mName, kMandatoryInternalParamNames[i]);

    // The note runs are consecutive; note colours, meters and microphone positions
    // are read back from the processor and never stored.
    uint32_t keyboard = 0, colour = 0;
    ASSERT_TRUE(desc.FindParamIndexByName("KeyboardNote1", keyboard));
    ASSERT_TRUE(desc.FindParamIndexByName("NoteColor1", colour));
    EXPECT_EQ(desc.mNameIndex.at("KeyboardNote128"), keyboard + 127);
    EXPECT_EQ(desc.mNameIndex.at("NoteColor128"), colour + 127);
    for (const char* name : {"NoteColor64", "Master VuMeter R", "Compressor Gain Reduction", "Mic 3 Up Arrow"}) {
        const ParamDescriptor& d = Named(name);
        EXPECT_TRUE(d.mEngineListener) << name;
        EXPECT_FALSE(d.HasStorageFlag(kSavedInState) || d.HasStorageFlag(kSavedInPreset)) << name;
    }
    EXPECT_EQ(desc.mEngineListenedParams.size(), 128u + 11u + 20u);

    // Item lists and defaults the product relies on.
    const ParamDescriptor& polyphony = Named("Maximum Polyphony");
    EXPECT_EQ(polyphony.mItemTexts[polyphony.GetProcessorValue(polyphony.mData.GetFloat())], "48");
    EXPECT_EQ(Named("Piano Model").mItemTexts.size(), 20u);
    EXPECT_EQ(Named("Reverb Room").mItemTexts.size(), 14u);
    EXPECT_FLOAT_EQ(Named("Pitch Transpose").mData.GetFloat(), 0.5f);
    EXPECT_EQ(Named("Pitch Transpose").mItemTexts.front(), "-12");
    EXPECT_FLOAT_EQ(Named("Velocity Curve Nb Points").mData.GetFloat(), 1.0f);

    ASSERT_EQ(ProcessorDescriptors::GetInstance()->Count(), 1u);
    const ProcessorDescriptor& brisant = ProcessorDescriptors::GetInstance()->GetDescriptor(0);
    EXPECT_EQ(brisant.mProcessorInstanceName, "Brisant");
    EXPECT_EQ(brisant.mLibraryPath, "./Brisant.so");
    EXPECT_TRUE(brisant.mIsMain);
}
