/*
 * Follows a change of a slot 0 parameter to the parameters of the instruments hosted in slots 1
 * and 2. GetLinkedSlotParamIds gives the target ids, which come from the instrument's own
 * parameters or from a MIDI preferences file. A slot is mapped to a row, built and given its MIDI
 * assignments, in that order, before its links are read. Later tests cover ids looked up by name,
 * the state helpers, and the same path measured as the audio thread runs it.
 */
#include "Params/IParametersModifier.h"
#include "Resources.h"
#include "tests/support/RtGuard.h"
#include "tests/support/TempDir.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Norvak::WrapperLib;
using Norvak::test::FakeController;

namespace {

// A controller over the fixture with slots 1 and 2 loaded; slot 2's MIDI preferences
// assign the pitch-bend controller (129) to its parameter 1 and the mod wheel (1) to
// its parameter 0.
class Modifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        Norvak::test::ResetDescriptions();
        // Folder, file and reader have to be in place before Load, which needs the MIDI
        // preferences when it assigns a slot's controllers.
        controller_.SetProgramDataFolder(dir_.Path());
        const std::filesystem::path prefs = dir_ / "Norvak/Ambrel/resources/plugin.prefmidi.xml";
        std::filesystem::create_directories(prefs.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the reader opens it.
        std::ofstream(prefs) << "129=1\n1=0\n";
        // Each line is read as a number, one character and a number. A file that can't be opened
        // adds nothing to the map, and the answer is still true.
        controller_.SetMidiPrefsReader([](const std::string& path, std::map<int32_t, int32_t>& out) {
            std::ifstream in(path);
            int32_t controller = 0, index = 0;
            char eq = 0;
            while (in >> controller >> eq >> index) out[controller] = index;
            return true;
        });
        controller_.BuildSlot(0);
        Load(1, Norvak::test::kSlot1Row);
        Load(2, Norvak::test::kSlot2Row);
    }

    void Load(uint32_t slot, int32_t row)
    {
        controller_.Proxy().SetInstrumentIndexForSlot(slot, row);
        controller_.BuildSlot(slot);
        controller_.SetupSlotMidiAssignments(slot, "Ambrel");
    }

    std::vector<uint32_t> Links(uint32_t id)
    {
        const LinkedSlotParamIds links = controller_.GetLinkedSlotParamIds(id);
        // Entries of ids past count are not part of the result and would upset the comparison.
        return {links.ids.begin(), links.ids.begin() + links.count};
    }

    Norvak::test::TempDir dir_;
    FakeController controller_;
};

} // namespace

// Targets come in slot order. The preferences entry 1=0 would send the mod wheel to 60000 in slot
// 1, so 60001 shows that the instrument's own parameter is preferred; slot 2 goes by the file and
// gets 2 * 60000 + 0 = 120000.
TEST_F(Modifier, ControllerParametersReachTheHostedInstruments)
{
    // The mod wheel: slot 1's own parameter wins; slot 2 through its preferences file.
    EXPECT_EQ(Links(6), (std::vector<uint32_t>{60001, 120000}));
    // Pitch bend: neither instrument has such a parameter, so both follow the
    // preferences file (controller 129 -> parameter 1).
    EXPECT_EQ(Links(5), (std::vector<uint32_t>{60001, 120001}));
    // Panic: every mapped slot with a "Panic" parameter.
    EXPECT_EQ(Links(8), (std::vector<uint32_t>{60002}));
    // Not a controller parameter, not slot 0, unknown.
    EXPECT_TRUE(Links(0).empty());
    // Links lead out of slot 0, so a hosted parameter is not forwarded further.
    EXPECT_TRUE(Links(60001).empty());
    EXPECT_TRUE(Links(0x80000001).empty());
    // Sustain is linked in slot 0 but assigned nowhere.
    EXPECT_TRUE(Links(7).empty());
}

TEST_F(Modifier, SlotTransferSwitchesStopControllersButNotPanic)
{
    // Parameters 9 and 10 act as switches, one for each hosted slot. No slot is built again after
    // the write, yet the next lookup already leaves the target out.
    controller_.SetVstValue(10, 0.0f, 0); // SlotTransfer2_VST3_PitchBend off
    EXPECT_EQ(Links(5), (std::vector<uint32_t>{60001}));
    controller_.SetVstValue(9, 0.0f, 0); // SlotTransfer1_VST3_PitchBend off
    EXPECT_TRUE(Links(5).empty());
    EXPECT_EQ(Links(8), (std::vector<uint32_t>{60002}));
}

TEST_F(Modifier, EmptyingASlotClearsItsRowsAndLinks)
{
    controller_.Proxy().SetInstrumentIndexForSlot(1, -1);
    controller_.ResolveReservedParamIds(1);
    // With nothing mapped to slot 1 no name can be found: the first two tables then answer -1 and
    // the VST one answers false.
    for (uint32_t i = 0; i < kWellKnownParamCount; ++i) EXPECT_EQ(controller_.GetWellKnownParamId(i, 1), -1);
    for (uint32_t i = 0; i < kReservedInternalParamCount; ++i) EXPECT_EQ(controller_.GetReservedInternalParamId(i, 1), -1);
    int32_t id = 0;
    for (uint32_t i = 0; i < kReservedVstParamCount; ++i) EXPECT_FALSE(controller_.GetReservedVstParamId(i, id, 1));
    EXPECT_EQ(Links(6), (std::vector<uint32_t>{120000}));
    EXPECT_EQ(Links(8), std::vector<uint32_t>{});
}

TEST_F(Modifier, ReservedIdsResolveByName)
{
    int32_t id = 0;
    EXPECT_TRUE(controller_.GetReservedVstParamId(1, id, 0)); // "VST_PresetLoading"
    EXPECT_EQ(id, 12);
    EXPECT_FALSE(controller_.GetReservedVstParamId(2, id, 0));
    EXPECT_FALSE(controller_.GetReservedVstParamId(14, id, 0));
    EXPECT_EQ(controller_.GetWellKnownParamId(4, 0), 13); // "PresetLoading"
    // Internal ids have the top bit set and turn negative as int32_t. A caller must compare with
    // -1 to detect an absent id, not test the sign.
    EXPECT_EQ(controller_.GetWellKnownParamId(8, 0), static_cast<int32_t>(0x80000005)); // "StateSynchronisation"
    EXPECT_EQ(controller_.GetWellKnownParamId(14, 0), static_cast<int32_t>(0x80000007)); // "Macro Edited"
    EXPECT_EQ(controller_.GetWellKnownParamId(9, 0), -1); // the unused position
    EXPECT_EQ(controller_.GetWellKnownParamId(19, 0), 4); // "Split Mode"
    EXPECT_EQ(controller_.GetReservedInternalParamId(2, 0), static_cast<int32_t>(0x80000006)); // "MIDI Controller"
}

TEST_F(Modifier, ParamValueAsFloat)
{
    const float f = 0.125f;
    controller_.SetInternalValue(0x80000007, 4, &f, 0);
    EXPECT_FLOAT_EQ(controller_.GetParamValueAsFloat(0x80000007), 0.125f);
    // A blob has no float value; -1 lies outside the normalised range of 0 to 1, so it can't be
    // mistaken for one.
    EXPECT_FLOAT_EQ(controller_.GetParamValueAsFloat(0x80000006), -1.0f); // an 8-byte blob
    EXPECT_FLOAT_EQ(controller_.GetParamValueAsFloat(0), 0.8f);
}

TEST(StateHelpers, SyncStepValues)
{
    const std::pair<StateSync, float> cases[] = {{StateSync::kIdle, 0.0f}, {StateSync::kControllerLoading, 0.1f},
        {StateSync::kControllerDone, 0.2f}, {StateSync::kReceived, 0.3f}, {StateSync::kApplied, 0.4f}, {StateSync::kDone, 1.0f}};
    for (const auto& [step, value] : cases) EXPECT_EQ(StateSyncValue(step), value) << static_cast<int>(step);
}

TEST(StateHelpers, DumpOnlyAtDebugLevel)
{
    Norvak::test::TempDir dir;
    // The resources folder and the log level are shared by the process. Both are set again before
    // the test ends, as the temporary folder goes away with dir.
    CSingleton<Norvak::Resources>::GetInstance()->SetResourcesFolder(dir.Path());
    Norvak::JuceNorvakLib::PresetData preset;
    preset.values["Volume"] = 0.5f;
    CLog::GetInstance()->Levels().Set("state", CLog::eError);
    DumpStateToFile(preset, "debug_getStateController.bin");
    EXPECT_FALSE(std::filesystem::exists(dir / "debug_getStateController.bin"));
    CLog::GetInstance()->Levels().Set("state", CLog::eDebug);
    DumpStateToFile(preset, "debug_getStateController.bin");
    CLog::GetInstance()->Levels().Set("state", CLog::eWarning);
    EXPECT_GT(std::filesystem::file_size(dir / "debug_getStateController.bin"), 0u);
    DumpStateToFile(preset, "no/such/folder.bin"); // never fails its caller
    CSingleton<Norvak::Resources>::GetInstance()->SetResourcesFolder("");
}

// The processor's parameter path for one change: descriptor lookup, linked ids,
// internal value write, all without allocation or lock.
TEST_F(Modifier, AudioPathOfAParameterChangeIsRealTimeSafe)
{
    controller_.recordCalls = false;
    const std::vector<uint8_t> blob(24, 7);
    const float f = 0.3f;
    uint32_t sum = 0;
    const rtguard::Counts counts = rtguard::measure([&] {
        // 5, 6 and 8 lead to hosted parameters; 0 and 60001 have no links, so the inner loop is
        // skipped for them.
        for (uint32_t id : {5u, 6u, 8u, 0u, 60001u}) {
            sum += static_cast<uint32_t>(controller_.Proxy().GetDescriptor(id).mName.size());
            const LinkedSlotParamIds links = controller_.GetLinkedSlotParamIds(id);
            for (uint32_t k = 0; k < links.count; ++k) controller_.SetVstValue(links.ids[k], f, 2);
        }
        sum += controller_.SetInternalValue(0x80000003, blob.size(), blob.data(), 2);
        sum += controller_.SetInternalValue(0x80000000, 4, &f, 2);
        int32_t id = 0;
        sum += controller_.GetReservedVstParamId(1, id, 0);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_GT(sum, 0u);
    // 120001 is slot 2's pitch-bend target and is written only through id 5, so 0.3 here proves
    // that the links were followed.
    EXPECT_FLOAT_EQ(controller_.GetVstParameterValue(120001), 0.3f);
}
