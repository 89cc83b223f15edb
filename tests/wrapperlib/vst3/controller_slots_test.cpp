// The controller side of an instrument hosted in a secondary slot: its parameters,
// the slot's choice shown to the editor, and the editor told whether the slot hosts
// an instrument.
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "tests/wrapperlib/vst3/SlotDescriptions.h"
#include "vst3/ControllerEditorHook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace Norvak::test {
namespace {

// What the editor is told: (activated, secondary slot index).
std::vector<std::pair<bool, int32_t>> g_activations;

class RecordingEditor : public IControllerEditor {
public:
    Steinberg::IPlugView* CreateView() override { return nullptr; }
    void SlotActivated(bool activated, int32_t secondary) override { g_activations.emplace_back(activated, secondary); }
    static std::unique_ptr<IControllerEditor> Make(BaseController&) { return std::make_unique<RecordingEditor>(); }
};

class ControllerSlots : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        g_activations.clear();
        SetControllerEditorFactory(&RecordingEditor::Make);
        Start(SlotsDescription());
        controller->createView("editor"); // makes the recording editor
        instrumentFile = Resources::GetInstance()->GetResourcesFolder() + "/" + kSlotInstrumentFile;
        std::ofstream(instrumentFile, std::ios::binary) << InstrumentDescription();
    }
    void TearDown() override
    {
        ControllerTest::TearDown();
        SetControllerEditorFactory(nullptr);
    }
    // The parameter object of slot 1's "Gain", or null.
    BaseParameter* SlotGain()
    {
        uint32_t index = 0;
        if (!controller->Proxy().FindParamIndexByName(1, "Gain", index)) return nullptr;
        return controller->FindParamInterface(MakeParamId(1, index, false));
    }
    uint32_t SlotChoiceId(int slot) { return Id("SlotChoice1") + static_cast<uint32_t>(slot - 1); }

    std::string instrumentFile;
};

TEST_F(ControllerSlots, HostingAnInstrumentGivesItsParametersAndTellsTheEditor)
{
    controller->ReloadContent(1, kSlotInstrument);
    BaseParameter* gain = SlotGain();
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(Value(SlotChoiceId(1)), 1.0f); // the second of two items
    ASSERT_EQ(g_activations.size(), 1u);
    EXPECT_EQ(g_activations[0], std::make_pair(true, 0));

    // The same instrument again only updates the choice and tells the editor.
    SetObject(SlotChoiceId(1), 0.0f);
    controller->ReloadContent(1, kSlotInstrument);
    EXPECT_EQ(SlotGain(), gain);
    EXPECT_EQ(Value(SlotChoiceId(1)), 1.0f);
    EXPECT_EQ(g_activations.size(), 2u);

    // The empty row: no parameters, the first item, the slot inactive.
    controller->ReloadContent(1, 0);
    EXPECT_EQ(SlotGain(), nullptr);
    EXPECT_EQ(Value(SlotChoiceId(1)), 0.0f);
    EXPECT_EQ(g_activations.back(), std::make_pair(false, 0));

    // Slot 2, and slots that have no secondary place.
    controller->ReloadContent(2, kSlotInstrument);
    EXPECT_EQ(g_activations.back(), std::make_pair(true, 1));
    const size_t told = g_activations.size();
    for (int32_t slot : {0, 3, -1})
        controller->ReloadContent(slot, kSlotInstrument);
    controller->ReloadContent(1, 1000); // no such catalogue row
    EXPECT_EQ(g_activations.size(), told);
}

TEST_F(ControllerSlots, AnInstrumentWithoutContentFileLeavesTheSlotEmpty)
{
    std::remove(instrumentFile.c_str());
    controller->ReloadContent(1, kSlotInstrument);
    EXPECT_EQ(SlotGain(), nullptr);
    EXPECT_EQ(Value(SlotChoiceId(1)), 1.0f);
    EXPECT_EQ(g_activations, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
}

// A content file that does not parse leaves the slot without a name, so that the
// same request is tried again rather than taken as done.
TEST_F(ControllerSlots, AContentFileThatDoesNotParseIsTriedAgain)
{
    LogCapture log({"param"});
    std::ofstream(instrumentFile, std::ios::binary | std::ios::trunc) << "<root><unclosed>";
    controller->ReloadContent(1, kSlotInstrument);
    controller->ReloadContent(1, kSlotInstrument);
    CLog::Flush();
    size_t failures = 0;
    for (const std::string& line : log.Lines())
        failures += line.find("has not been parsed correctly") != std::string::npos;
    EXPECT_EQ(failures, 2u);
    EXPECT_EQ(SlotGain(), nullptr);
    EXPECT_TRUE(g_activations.empty());
}

} // namespace
} // namespace Norvak::test
