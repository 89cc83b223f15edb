// The product's own description (wrapperlib/resources/ambrel.xml) against the
// processor library's own parameter table (processor/brisant/param_table.h).
#include "Params/ContentLoader.h"
#include "Params/IParametersModifier.h"
#include "Params/ParamMappingMgr.h"
#include "Params/ProcessorParamBinding.h"
#include "Params/ShellConstants.h"
#include "processor/brisant/param_table.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

using namespace Norvak::WrapperLib;
namespace ProcessorParams = Norvak::Processor::Params;

namespace {

// The names the processor reports, by id, as the plug-in's binding sees them.
std::map<uint32_t, std::string> ProcessorNames()
{
    std::map<uint32_t, std::string> names;
    for (int i = 0; i < ProcessorParams::kParamCount; ++i) {
        char text[ProcessorParams::kNameSize] = {};
        if (ProcessorParams::name(i, text)) names[static_cast<uint32_t>(i)] = text;
    }
    return names;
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

// Every parameter that drives the processor binds to one of its parameters with
// the same plain range and curve (continuous) or one item per whole plain step
// (discrete), and every processor parameter is driven or read back by one. The
// processor names two parameters "Reverb Duration" (the engine's, 42, and the
// effect's, 106); the description tells them apart by id.
TEST_F(ProductDescription, MatchesTheProcessorTable)
{
    const auto names = ProcessorNames();
    ASSERT_EQ(names.size(), 306u);
    const auto mappings = ProcessorParams::buildMappings(ProcessorParams::kParamCount, true);

    std::map<uint32_t, std::vector<std::string>> boundBy;
    const InstrumentParamDesc& desc = Row(0);
    auto check = [&](const ParamDescriptor& d) {
        if (!d.HasStorageFlag(kTransmittedToProcessor) || !d.mTransmittedToEngine) return;
        const ProcessorParamBinding binding = ResolveProcessorParam(names, d);
        ASSERT_GE(binding.id, 0) << d.mName << ": " << binding.error;
        const int i = binding.id;
        boundBy[uint32_t(i)].push_back(d.mName);
        const auto& m = mappings[size_t(i)];
        if (d.mDiscrete) {
            // A discrete parameter sends one whole plain step per item.
            const float first = ProcessorParams::toPlain(mappings, i, 0.0f);
            const float last = ProcessorParams::toPlain(mappings, i, 1.0f);
            EXPECT_EQ(d.mItemTexts.size(), size_t(std::lround(std::fabs(last - first))) + 1) << d.mName;
            EXPECT_EQ(m.curve, Norvak::MappingTools::GetPotardMapping("linear")) << d.mName;
        } else {
            EXPECT_EQ(d.mMapping.min, m.min) << d.mName;
            EXPECT_EQ(d.mMapping.max, m.max) << d.mName;
            EXPECT_EQ(d.mMapping.curve, m.curve) << d.mName;
            const float value = d.mData.GetFloat();
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << d.mName;
        }
    };
    for (const auto& d : desc.mVstParamDescriptors) check(d);
    for (const auto& d : desc.mInternalParamDescriptors) check(d);
    for (const auto& [i, name] : names) EXPECT_EQ(boundBy.count(i), 1u) << i << " " << name << " is not in the description";

    // The two "Reverb Duration" parameters each reach their own processor parameter.
    EXPECT_EQ(boundBy[42], std::vector<std::string>{"Reverb Duration"});
    EXPECT_EQ(boundBy[106], std::vector<std::string>{"FX Reverb Duration"});
}

// The defaults the description sends at binding give the processor's own start
// values where the processor has one.
TEST_F(ProductDescription, DefaultsGiveTheProcessorsStartValues)
{
    const auto mappings = ProcessorParams::buildMappings(ProcessorParams::kParamCount, true);
    auto plain = [&](const char* name, int index) {
        const ParamDescriptor& d = Named(name);
        const float x = d.mDiscrete ? float(d.GetProcessorValue(d.mData.GetFloat())) / float(d.mItemTexts.size() - 1)
                                    : d.mData.GetFloat();
        return ProcessorParams::toPlain(mappings, index, x);
    };
    EXPECT_FLOAT_EQ(plain("Pitch Center", ProcessorParams::kPitchCenter), 440.0f);
    EXPECT_FLOAT_EQ(plain("Pitch Transpose", ProcessorParams::kPitchTranspose), 0.0f);
    EXPECT_EQ(ProcessorParams::voiceCount(int(plain("Maximum Polyphony", ProcessorParams::kMaximumPolyphony))), 48);
    EXPECT_FLOAT_EQ(plain("Velocity Curve Nb Points", ProcessorParams::kVelocityCount), 20.0f);
    EXPECT_FLOAT_EQ(plain("Piano Model", ProcessorParams::kPianoModel), 0.0f);
    EXPECT_FLOAT_EQ(plain("Mic Setup Type", ProcessorParams::kMicSetupType), 1.0f); // model 0 is a grand
    // The room's whole length: at 0 the room's impulse would be empty and silent.
    EXPECT_FLOAT_EQ(plain("FX Reverb Duration", ProcessorParams::kReverbRoomSize - 1), 1.0f);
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

// The macros and the hardware knobs meet the mapping file by name: each macro's
// family is in the file and owns four mapping and four amount parameters of its
// own; each knob (eight pages of eight, after the macros) is a single-mapping
// source with a mapping parameter of its own, and every page's family gives its
// eight knobs a default each, no control standing behind two knobs; every
// destination the file offers is a host parameter; the modes' parameters stay out
// of the host's view and out of states and presets.
TEST_F(ProductDescription, MacrosAndTheMappingFileAgree)
{
    ParamMappingMgr file;
    ASSERT_TRUE(file.LoadConfig(std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path().string()))
        << file.LastError();
    const InstrumentParamDesc& desc = Row(0);
    const size_t documentVst = desc.mFirstMIDIHelper - kReservedVstParamCount;
    for (const MappingFamily& family : file.Families())
        for (const auto& list : family.destinations)
            for (const MappingChoice& choice : list) {
                uint32_t index = 0;
                EXPECT_TRUE(desc.FindParamIndexByName(choice.name, index) && index < documentVst)
                    << family.name << ": " << choice.name;
            }

    int macros = 0, knobs = 0;
    std::set<std::string> knobDefaults;
    for (size_t i = 0; i < documentVst; ++i) {
        const ParamDescriptor& d = desc.mVstParamDescriptors[i];
        if (!d.mMappable) continue;
        if (macros == 8) {
            // A knob stands for its one control: it follows that control's value and
            // is kept in neither states nor presets; its mapping parameter is.
            const int page = knobs / 8 + 1, knob = knobs % 8 + 1;
            ++knobs;
            const std::string name = "Page" + std::to_string(page) + "_Knob" + std::to_string(knob);
            SCOPED_TRACE(d.mName);
            EXPECT_EQ(d.mName, name);
            EXPECT_EQ(d.mDisplayName, "Page " + std::to_string(page) + " Knob " + std::to_string(knob));
            EXPECT_EQ(d.mMappingCount, 1);
            EXPECT_TRUE(d.mAmountParam.empty());
            EXPECT_TRUE(d.mMapAssignable);
            EXPECT_EQ(d.mVst3Flags, 1u);
            EXPECT_FALSE(d.HasStorageFlag(kSavedInState) || d.HasStorageFlag(kSavedInPreset));
            const std::string mapName = "Page" + std::to_string(page) + "_KnobMap" + std::to_string(knob);
            EXPECT_EQ(d.mMappingParam, mapName);
            const ParamDescriptor& map = Named(mapName);
            EXPECT_TRUE(map.mIsMappingParam);
            EXPECT_TRUE(map.HasStorageFlag(kSavedInState) && map.HasStorageFlag(kSavedInPreset));
            const MappingFamily* family = file.FindFamily(ParamMappingMgr::FamilyNameOf(mapName));
            ASSERT_NE(family, nullptr);
            EXPECT_TRUE(family->defaultMapping);
            ASSERT_EQ(family->destinations.size(), 1u);
            ASSERT_GE(family->destinations[0].size(), static_cast<size_t>(knob));
            EXPECT_TRUE(knobDefaults.insert(family->destinations[0][static_cast<size_t>(knob - 1)].name).second)
                << family->destinations[0][static_cast<size_t>(knob - 1)].name;
            continue;
        }
        ++macros;
        SCOPED_TRACE(d.mName);
        EXPECT_EQ(d.mName, "Macro " + std::to_string(macros));
        EXPECT_EQ(d.mMappingCount, 4);
        EXPECT_TRUE(d.mMapAssignable);
        EXPECT_EQ(d.mVst3Flags, 1u);
        EXPECT_TRUE(d.HasStorageFlag(kSavedInState) && d.HasStorageFlag(kSavedInPreset));
        EXPECT_FLOAT_EQ(d.mData.GetFloat(), 0.0f);
        EXPECT_NE(file.FindFamily(ParamMappingMgr::FamilyNameOf(d.mMappingParam)), nullptr) << d.mMappingParam;
        const std::string prefix = "Macro" + std::to_string(macros);
        for (int n = 1; n <= 4; ++n) {
            const ParamDescriptor& map = Named(prefix + "_Map" + std::to_string(n));
            const ParamDescriptor& amount = Named(prefix + "_Amount" + std::to_string(n));
            EXPECT_TRUE(map.mIsMappingParam);
            EXPECT_TRUE(map.HasStorageFlag(kSavedInState) && map.HasStorageFlag(kSavedInPreset));
            EXPECT_TRUE(amount.mIsMappingAmountParam);
            EXPECT_TRUE(amount.HasStorageFlag(kSavedInState) && amount.HasStorageFlag(kSavedInPreset));
        }
    }
    EXPECT_EQ(macros, 8);
    EXPECT_EQ(knobs, 64);
    // The editor's modes: one item per mapping and per macro, after "None".
    EXPECT_EQ(Named("MacroAssignIndex").mItemTexts.size(), 5u);
    EXPECT_EQ(Named("Macro Edited").mItemTexts.size(), 9u);
    for (const char* mode : {"MapAssignModeOn", "MacroAssignIndex", "Macro Edited", "CurrentMapAssignTargetParamId"}) {
        uint32_t index = 0;
        ASSERT_TRUE(desc.FindParamIndexByName(mode, index)) << mode;
        EXPECT_TRUE(IsInternalParamId(index)) << mode;
        EXPECT_FALSE(Named(mode).HasStorageFlag(kSavedInState) || Named(mode).HasStorageFlag(kSavedInPreset)) << mode;
    }
}
