/*
 * Checks how PresetParamWrapper moves values between a PresetData and the parameters of slot 0, in
 * both directions. The tests fill a preset, apply it and look at the outcome in three places: the
 * writes the controller logged, the bytes as they were passed, and what the store holds
 * afterwards. A selection decides which parameters take part and which origin their writes carry,
 * so the fixture prepares a load before each test. Values that can't be used are expected to leave
 * a message in the log, and its text is checked too.
 */
#include "Params/PresetParamWrapper.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/ParamsFixture.h"

namespace preset_param_wrapper_test {

using namespace Norvak::WrapperLib;
using Norvak::JuceNorvakLib::IPresetManager;
using Norvak::JuceNorvakLib::PresetData;
using Norvak::test::Continuous;
using Norvak::test::Data;
using Norvak::test::Discrete;

namespace {

// Ids by position: the order must match the AddVstDescriptor calls in FillWrapperSlot, as that of
// Internal must match the AddInternalDescriptor calls.
enum Vst : uint32_t { kGain,
    kOpt,
    kMode,
    kReset,
    kPlain,
    kStateOnly };
enum Internal : uint32_t { kFixed,
    kVar,
    kLevel };
uint32_t InternalId(uint32_t index)
{
    return index | kInternalParamBit;
}

// Gives each rule of the wrapper a parameter of its own, so that a failing check points to one
// rule. Plain and Gain have no special flags.
bool FillWrapperSlot(InstrumentParamDesc& desc)
{
    desc.AddVstDescriptor(Continuous("Gain", 0.0f, 1.0f, "linear", 0.8f), false);
    ParamDescriptor opt = Continuous("Opt", 0.0f, 1.0f, "linear", 0.2f);
    opt.SetStorageFlag(kOptimizeLoad);
    opt.SetStorageFlag(kOptimizeSave);
    desc.AddVstDescriptor(opt, false);
    ParamDescriptor mode = Discrete("Mode", {"A", "C"});
    // Item B exists only in the older list. A preset's version selects the list its value is read
    // with, and the item found there is then looked up by name in the current one.
    mode.mItemListVersions = {{"1.0.0", {"A", "B", "C"}, {}}, {"2.0.0", {"A", "C"}, {}}};
    desc.AddVstDescriptor(mode, false);
    ParamDescriptor reset = Continuous("Reset", 0.0f, 1.0f, "linear", 0.6f);
    // Differs from the default 0.6, so a reset on load can't be mistaken for a fallback to the
    // default.
    reset.mResetValue = 0.1f;
    reset.SetStorageFlag(kResetOnLoad);
    desc.AddVstDescriptor(reset, false);
    desc.AddVstDescriptor(Continuous("Plain", 0.0f, 1.0f, "linear", 0.5f), false);
    ParamDescriptor stateOnly = Continuous("StateOnly", 0.0f, 1.0f);
    stateOnly.ClearStorageFlag(kSavedInPreset);
    desc.AddVstDescriptor(stateOnly, false);

    desc.AddInternalDescriptor(Data("Fixed", 4));
    // Declared with 8 bytes but of variable size, so other lengths are accepted as they come.
    desc.AddInternalDescriptor(Data("Var", 8, true));
    desc.AddInternalDescriptor(Continuous("Level", 0.0f, 100.0f, "linear", 40.0f));
    return true;
}

class Manager : public IPresetManager {};

// Keeps the bytes of every internal write as passed (the fixture's store keeps its
// own size).
struct RecordingController : Norvak::test::FakeController {
    bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin) override
    {
        // Recorded before the store sees it, so the length the wrapper passed stays visible even
        // where the store keeps another.
        passed[id] = std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
        return FakeController::SetInternalValue(id, size, bytes, origin);
    }
    std::map<uint32_t, std::string> passed;
};

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstrumentParamDescArray::Kill();
        InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillWrapperSlot);
        controller_.BuildSlot(0);
        // Selects the parameters saved in presets. The tests start from this selection, and values
        // applied under it carry origin 4.
        wrapper_.PrepareLoad(PresetData(), 0);
        controller_.calls.clear();
    }
    void TearDown() override { Norvak::test::ResetDescriptions(); }

    // The value written to `id` by the last apply, or NaN when none was.
    float Written(uint32_t id) const
    {
        float v = std::numeric_limits<float>::quiet_NaN();
        for (const auto& call : controller_.calls)
            if (call.id == id)
                v = call.value;
        return v;
    }
    // NaN stands for "no write", so a NaN that did get written would look like none. The tests for
    // refused values therefore also check the log and, for Gain, the stored value.
    bool WasWritten(uint32_t id) const { return !std::isnan(Written(id)); }

    std::string InternalBytes(uint32_t index)
    {
        const void* bytes = nullptr;
        uint64_t size = 0;
        controller_.GetInternalValue(InternalId(index), size, bytes);
        return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }

    RecordingController controller_;
    Manager manager_;
    PresetParamWrapper wrapper_{manager_, controller_};
};

} // namespace

TEST_F(Wrapper, SelectionDecidesWhichParametersTakePartAndInWhatOrder)
{
    // Internal parameters come before the others, each group in the order it was described.
    // StateOnly is missing because presets do not store it.
    EXPECT_EQ(wrapper_.GetParameterIds(0),
        (std::vector<uint32_t>{InternalId(kFixed), InternalId(kVar), InternalId(kLevel), kGain, kOpt, kMode, kReset,
            kPlain}));
    wrapper_.ResetSelection();
    EXPECT_TRUE(wrapper_.GetParameterIds(0).empty());
    PresetData out;
    // Reading is bound by the selection as well: with nothing selected, nothing is listed.
    wrapper_.GetCurrentPreset(out, 0);
    EXPECT_TRUE(out.values.empty());
    wrapper_.PrepareStateTransfer();
    // A state transfer writes with origin 1, where a preset load uses 4.
    EXPECT_EQ(wrapper_.GetOrigin(), 1u);
    EXPECT_EQ(wrapper_.GetParameterIds(0).size(), 9u); // StateOnly joins
}

TEST_F(Wrapper, ApplyParameterTable)
{
    PresetData p;
    p.id.name = "P";
    // Lies between the two versions of Mode's lists, so the older list A, B, C applies. There 0.5
    // is the middle item, B, which the current list lacks.
    p.id.instrumentVersion = "1.5.0";
    p.values = {{"Gain", 0.3f}, {"Reset", 0.9f}, {"Mode", 0.5f}, {"Unknown", 0.7f}};
    // Plain is a float parameter but stands among the data values, so it is refused. Fixed gets
    // three bytes for its four and is filled up with a zero. Var gets nine for its declared eight
    // and is passed on unchanged.
    p.dataValues = {{"Plain", "deprecated"}, {"Fixed", std::string("\x01\x02\x03", 3)}, {"Var", "123456789"}};
    controller_.SetVstValue(kOpt, 0.2f, 0); // already at its default
    controller_.calls.clear();
    Norvak::test::LogCapture log({"preset"});
    wrapper_.ApplyPreset(p, 0);

    EXPECT_EQ(Written(kGain), 0.3f);
    EXPECT_FALSE(WasWritten(kOpt)); // optimizeload: already at the default
    EXPECT_EQ(Written(kReset), 0.1f); // resetonload
    EXPECT_FALSE(WasWritten(kMode)); // item B no longer exists
    EXPECT_TRUE(log.Contains("This preset [P] Had value [B] for parameter [Mode] which does not exist anymore."));
    EXPECT_FALSE(WasWritten(kPlain));
    EXPECT_TRUE(log.Contains("is deprecated. [Vst/Internal map has been changed to Float/Data]"));
    EXPECT_FALSE(WasWritten(kStateOnly));
    EXPECT_EQ(InternalBytes(kFixed), std::string("\x01\x02\x03\0", 4));
    EXPECT_TRUE(log.Contains("Unexpected data size for parameter Fixed in preset: P, in bank: , expected:4, received: 3"));
    EXPECT_EQ(controller_.passed[InternalId(kVar)], "123456789"); // variable size: as found
    EXPECT_EQ(Written(InternalId(kLevel)), 40.0f); // missing: default
    for (const auto& call : controller_.calls)
        EXPECT_EQ(call.origin, 4u);

    // The item under the preset's version that still exists maps into the current list.
    p.values["Mode"] = 1.0f;
    // Six bytes for a size of four: the first four are kept and the rest is cut, with a message.
    p.dataValues["Fixed"] = "123456";
    controller_.calls.clear();
    wrapper_.ApplyPreset(p, 0);
    EXPECT_EQ(Written(kMode), 1.0f);
    EXPECT_EQ(InternalBytes(kFixed), "1234");
    EXPECT_TRUE(log.Contains("Data size too big for parameter Fixed"));

    // Empty data: zero bytes of the parameter's size.
    p.dataValues["Fixed"] = "";
    wrapper_.ApplyPreset(p, 0);
    EXPECT_EQ(InternalBytes(kFixed), std::string(4, '\0'));
}

TEST_F(Wrapper, ValuesThatAreNotNumbersOrTooLargeAreRefused)
{
    controller_.SetVstValue(kGain, 0.4f, 0);
    controller_.calls.clear();
    // A refused value must not fall back to the default either: Gain stays at 0.4, not 0.8.
    const float refused[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    for (float v : refused) {
        PresetData p;
        p.values = {{"Gain", v}, {"Level", v}};
        Norvak::test::LogCapture log({"preset"});
        wrapper_.ApplyParameter(p, kGain);
        wrapper_.ApplyParameter(p, InternalId(kLevel));
        EXPECT_FALSE(WasWritten(kGain)) << v;
        EXPECT_FALSE(WasWritten(InternalId(kLevel))) << v;
        EXPECT_TRUE(log.Contains("Refused value")) << v;
        EXPECT_EQ(controller_.GetVstParameterValue(kGain), 0.4f);
    }
    PresetData p;
    // Finite values outside the range are not refused but brought to its nearest end: 7 becomes 1
    // and -2 becomes 0.
    p.values = {{"Gain", 7.0f}, {"Plain", -2.0f}};
    wrapper_.ApplyParameter(p, kGain);
    wrapper_.ApplyParameter(p, kPlain);
    EXPECT_EQ(Written(kGain), 1.0f);
    EXPECT_EQ(Written(kPlain), 0.0f);

    // The limit itself is still allowed: one byte more is refused and nothing is written, while
    // exactly the limit goes through whole.
    p.dataValues["Var"] = std::string(kMaxPresetDataBytes + 1, 'x');
    Norvak::test::LogCapture log({"preset"});
    wrapper_.ApplyParameter(p, InternalId(kVar));
    EXPECT_EQ(controller_.passed.count(InternalId(kVar)), 0u);
    EXPECT_TRUE(log.Contains("Data size too big for parameter Var"));
    p.dataValues["Var"] = std::string(kMaxPresetDataBytes, 'x');
    wrapper_.ApplyParameter(p, InternalId(kVar));
    EXPECT_EQ(controller_.passed[InternalId(kVar)].size(), kMaxPresetDataBytes);
}

TEST_F(Wrapper, FillListsOnlyWhatDiffersFromDefaultsUnderOptimizeSave)
{
    controller_.SetVstValue(kGain, 0.25f, 0);
    PresetData p;
    // Filling must remove this entry, not merely skip it, or applying the preset later would bring
    // 0.9 back.
    p.values["Opt"] = 0.9f; // stale: the parameter is at its default
    wrapper_.GetCurrentPreset(p, 0);
    EXPECT_EQ(p.values.count("Opt"), 0u);
    EXPECT_EQ(p.values.at("Gain"), 0.25f);
    // Listed although it is at its default, because it lacks kOptimizeSave.
    EXPECT_EQ(p.values.at("Level"), 40.0f);
    EXPECT_EQ(p.dataValues.at("Fixed"), std::string(4, '\0'));
    // Away from its default of 0.2, Opt is worth saving and is listed again.
    controller_.SetVstValue(kOpt, 0.7f, 0);
    wrapper_.GetCurrentPreset(p, 0);
    EXPECT_EQ(p.values.at("Opt"), 0.7f);

    // A preset filled and applied again gives every parameter back.
    controller_.SetVstValue(kGain, 0.5f, 0);
    controller_.SetVstValue(kOpt, 0.2f, 0);
    wrapper_.ApplyPreset(p, 0);
    EXPECT_EQ(controller_.GetVstParameterValue(kGain), 0.25f);
    EXPECT_EQ(controller_.GetVstParameterValue(kOpt), 0.7f);
}

TEST(PresetParamWrapper, VersionOrder)
{
    // Parts are compared as numbers: 9 comes before 10, although as text "10" would sort first.
    EXPECT_TRUE(PresetParamWrapper::IsVersionBefore("1.9.0", "1.10.0"));
    EXPECT_FALSE(PresetParamWrapper::IsVersionBefore("1.10.0", "1.9.0"));
    // A fourth part does not count: with 2.0.0 equal on both sides, neither version is before the
    // other.
    EXPECT_FALSE(PresetParamWrapper::IsVersionBefore("2.0.0.1183", "2.0.0"));
    EXPECT_FALSE(PresetParamWrapper::IsVersionBefore("2.0.0", "2.0.0.1183"));
    EXPECT_TRUE(PresetParamWrapper::IsVersionBefore("0.0.0", "1.0.0"));
}

} // namespace preset_param_wrapper_test
