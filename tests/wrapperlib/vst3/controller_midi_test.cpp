// The host's MIDI controller mapping, values arriving on the MIDI controller helper
// parameters, and MIDI learn.
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::test {
namespace {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;

class ControllerMidiTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        Start();
    }
    uint32_t Helper(int32_t controllerNumber, int32_t channel)
    {
        return static_cast<uint32_t>(controller->MidiHelperId(controllerNumber, channel));
    }
    MidiAssignmentChange LastAnnounced()
    {
        MidiAssignmentChange change;
        const ParamValue* v = controller->FindParamInterface(controller->GetMidiAssignmentChangedParamId())->GetValue();
        v->CopyDataTo(&change, sizeof change);
        return change;
    }
    void LearnModeOn() { SetObject(controller->GetMidiAssignParamId(), 1.0f); }
};

TEST_F(ControllerMidiTest, MapsControllersToHelpersOnTheSelectedChannel)
{
    Steinberg::Vst::ParamID id = 0;
    ASSERT_EQ(controller->getMidiControllerAssignment(1, 15, 129, id), kResultOk);
    EXPECT_EQ(id, Helper(129, 15));
    EXPECT_EQ(id, Helper(0, 0) + 2079);
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 130, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 16, 7, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(1, -1, 7, id), kResultFalse);
    // On bus 0 a controller the description links answers its own parameter.
    ASSERT_EQ(controller->getMidiControllerAssignment(0, 0, Steinberg::Vst::kCtrlSustainOnOff, id), kResultOk);
    EXPECT_EQ(id, Id("VST3_CtrlSustainOnOff"));

    // "MIDI Channel" on its third item (channel 2) lets only channel index 1 through.
    SetObject(kInternalParamBit | 3u, 2.5f / 17.0f);
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 1, 7, id), kResultOk);
    EXPECT_EQ(id, Helper(7, 1));
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 7, id), kResultFalse);
}

TEST_F(ControllerMidiTest, RelativeControllersStepWithinTheirRange)
{
    const uint32_t tuning = Id("Tuning");
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 7, 0));
    controller->SetMIDICCRelative(true, 7, 0);
    controller->SetMIDICCRange(0, 127, 7, 0);
    SetObject(tuning, 0.5f);
    const struct {
        int32_t send;
        float expected;
    } steps[] = {{64, 0.5f}, {65, 0.5f + 1.0f / 127.0f}, {63, 0.5f}, {127, 0.5f + 63.0f / 127.0f}, {127, 1.0f},
        {0, 1.0f - 64.0f / 127.0f}, {0, 0.0f}, {0, 0.0f}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.send);
        ASSERT_EQ(controller->setParamNormalized(Helper(7, 0), step.send / 127.0), kResultOk);
        EXPECT_NEAR(Value(tuning), step.expected, 1e-6);
    }
    const MidiAssignmentChange announced = LastAnnounced();
    EXPECT_EQ(announced.paramId, static_cast<int32_t>(tuning));
    EXPECT_EQ(announced.relative, 1);
}

// An absolute controller maps onto its range; controller 32 changes nothing; an
// unassigned controller changes nothing.
TEST_F(ControllerMidiTest, AbsoluteControllersFollowTheirRange)
{
    const uint32_t tuning = Id("Tuning");
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 20, 3));
    controller->SetMIDICCRange(27, 127, 20, 3);
    ASSERT_EQ(controller->setParamNormalized(Helper(20, 3), 0.5), kResultOk);
    EXPECT_NEAR(Value(tuning), 27.0f / 127.0f + 0.5f * (100.0f / 127.0f), 1e-6);
    const float before = Value(tuning);
    ASSERT_EQ(controller->setParamNormalized(Helper(32, 3), 0.9), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(Helper(21, 3), 0.9), kResultOk);
    EXPECT_EQ(Value(tuning), before);
}

// The user's assignments outlive the controller: terminate writes them into the
// scratch folder and a controller starting on that file has them again.
TEST_F(ControllerMidiTest, AssignmentsAreSavedAtTerminateAndLoadedAtInitialize)
{
    const int32_t tuning = static_cast<int32_t>(Id("Tuning"));
    ASSERT_TRUE(controller->SetMIDICCAssigned(tuning, 20, 3));
    const std::string saved = controller->UserMidiPrefsFile();
    ASSERT_FALSE(saved.empty());
    Stop(controller);
    ASSERT_TRUE(std::filesystem::exists(saved));

    ResetTables();
    controller = Make(ProductDescriptionText()); // the user's file stays where it was saved
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    EXPECT_EQ(controller->UserMidiPrefsFile(), saved);
    int32_t cc = -1;
    int32_t channel = -1;
    controller->GetMidiCCAssignedToParam(tuning, cc, channel);
    EXPECT_EQ(cc, 20);
    EXPECT_EQ(channel, 3);
}

// What a learn takes, and what Forget lets go, is in the user's file at once: a
// controller that starts on the file as it was then (another instance, or the
// next session after a host that ended without closing the plug-in) has it.
TEST_F(ControllerMidiTest, ALearnAndAForgetAreInTheUsersFileAtOnce)
{
    const int32_t tuning = static_cast<int32_t>(Id("Tuning"));
    const std::string file = controller->UserMidiPrefsFile();
    ASSERT_FALSE(file.empty());
    LearnModeOn();
    controller->SetLastSelectedParameterId(tuning, false, 0);
    ASSERT_EQ(controller->setParamNormalized(Helper(21, 0), 0.5), kResultOk);
    ASSERT_EQ(controller->GetAssignedParamId(21, 0), tuning);
    ASSERT_TRUE(std::filesystem::exists(file)) << "nothing written at the learn";
    const std::string learned = ReadWholeFile(file);
    controller->ForgetMidiCCs(tuning);
    const std::string forgotten = ReadWholeFile(file);
    Stop(controller); // writes the file again, as the host closes the plug-in

    for (const auto& [text, cc] : {std::pair{learned, 21}, std::pair{forgotten, -1}}) {
        SCOPED_TRACE(cc);
        {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        }
        ResetTables();
        controller = Make(ProductDescriptionText());
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        int32_t found = -2, channel = -2;
        controller->GetMidiCCAssignedToParam(tuning, found, channel);
        EXPECT_EQ(found, cc);
        Stop(controller);
    }
    controller = nullptr;
}

// Learning assigns the selected parameter to the moved controller and takes the
// controller from the parameter that held it.
TEST_F(ControllerMidiTest, LearningUnassignsThePreviousOwner)
{
    const int32_t a = static_cast<int32_t>(Id("Tuning"));
    const int32_t b = static_cast<int32_t>(Id("Volume"));
    ASSERT_TRUE(controller->SetMIDICCAssigned(b, 7, 0));
    ASSERT_TRUE(controller->SetMIDICCAssigned(a, 9, 2));
    handler.restarts.clear();

    controller->SetLastSelectedParameterId(a, false, 0);
    EXPECT_EQ(controller->GetSelectedParamForMidiCC(), 0); // learn mode off: nothing selected
    LearnModeOn();
    controller->SetLastSelectedParameterId(a, false, 0);
    ASSERT_EQ(controller->GetSelectedParamForMidiCC(), a);
    controller->SetLastSelectedParameterId(static_cast<int32_t>(kInternalParamBit | 5u), false, 0);
    ASSERT_EQ(controller->GetSelectedParamForMidiCC(), a);

    ASSERT_EQ(controller->setParamNormalized(Helper(7, 0), 0.2), kResultOk);
    EXPECT_EQ(controller->GetAssignedParamId(7, 0), a);
    EXPECT_EQ(controller->GetAssignedParamId(9, 2), -1);
    int32_t cc = 0, channel = 0;
    controller->GetMidiCCAssignedToParam(b, cc, channel);
    EXPECT_EQ(cc, -1);
    // The host hears of it at the controller's tick, never from inside its own call.
    EXPECT_TRUE(handler.restarts.empty());
    controller->OnTimer();
    EXPECT_FALSE(handler.restarts.empty());
    EXPECT_EQ(handler.restarts.back(), 32);

    // Moving the same controller again changes no assignment.
    const size_t restarts = handler.restarts.size();
    controller->setParamNormalized(Helper(7, 0), 0.3);
    controller->OnTimer();
    EXPECT_EQ(handler.restarts.size(), restarts);

    // Unassigning announces the neutral range.
    controller->SetLastSelectedParameterId(a, true, 0);
    const MidiAssignmentChange announced = LastAnnounced();
    EXPECT_EQ(announced.paramId, a);
    EXPECT_EQ(announced.controller, -1);
    EXPECT_EQ(announced.minimum, 0.0f);
    EXPECT_EQ(announced.maximum, 1.0f);
    EXPECT_EQ(announced.relative, 0);
    EXPECT_EQ(controller->GetAssignedParamId(7, 0), -1);
}

// Host automation of an assigned parameter releases the helper of its controller.
TEST_F(ControllerMidiTest, AutomatingAnAssignedParameterResetsItsHelper)
{
    const uint32_t tuning = Id("Tuning");
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 5, 1));
    SetObject(Helper(5, 1), 0.4f);
    ASSERT_EQ(controller->setParamNormalized(tuning, 0.7), kResultOk);
    EXPECT_LE(Value(Helper(5, 1)), 0.0f); // released (-1, held to the host range)
    EXPECT_FLOAT_EQ(Value(tuning), 0.7f);
}

// Pick-up takeover: the parameter follows only once the controller reaches it; the
// targets before that reach listeners only.
TEST_F(ControllerMidiTest, PickUpTakeoverWaitsForTheController)
{
    const uint32_t tuning = Id("Tuning");
    controller->SetTakeoverMode(1);
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 11, 0));
    SetObject(tuning, 0.5f);
    RecordingListener listener;
    controller->AddListener(tuning, &listener);
    controller->setParamNormalized(Helper(11, 0), 0.1);
    EXPECT_FLOAT_EQ(Value(tuning), 0.5f);
    ASSERT_FALSE(listener.changes.empty());
    EXPECT_EQ(listener.changes.back().origin, 6u);
    controller->setParamNormalized(Helper(11, 0), 0.6); // crossed 0.5
    EXPECT_FLOAT_EQ(Value(tuning), 0.6f);
    controller->setParamNormalized(Helper(11, 0), 0.2);
    EXPECT_FLOAT_EQ(Value(tuning), 0.2f);
    controller->RemoveListener(tuning, &listener);
}

// With the product's hardware controller definitions and mapping file beside the
// description, the default controller's assignments drive the controllers the user
// has not learnt (relative encoders turning the hardware knobs of the bank's page,
// which move the controls they stand for); a learnt controller drives its own
// parameter instead.
class ControllerHardwareMidiTest : public ControllerMidiTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        const std::filesystem::path resources = std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path();
        controllers = ReadWholeFile((resources / "controllers/controllers.prefmidi.xml").string());
        mapping = ReadWholeFile((resources / "mapping.pref.xml").string());
        Start();
    }
};

TEST_F(ControllerHardwareMidiTest, HardwareDefaultsDriveUnlearntControllers)
{
    EXPECT_EQ(controller->GetCurrentMidiConfig(1).name, "Generic Encoder Box");
    const uint32_t volume = Id("Volume");
    SetObject(volume, 0.5f);
    EXPECT_FLOAT_EQ(Value(Id("Page1_Knob1")), 0.5f) << "the knob follows its control";
    ASSERT_EQ(controller->setParamNormalized(Helper(70, 0), 66.0 / 127.0), kResultOk); // two steps up
    EXPECT_NEAR(Value(volume), 0.5f + 2.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(Value(Id("Page1_Knob1")), 0.5f + 2.0f / 127.0f, 1e-6f);
    // The second bank (channel 2) turns the second page: its first knob stands for
    // "Hammer Noise".
    const uint32_t noise = Id("Hammer Noise");
    SetObject(noise, 0.25f);
    ASSERT_EQ(controller->setParamNormalized(Helper(70, 1), 60.0 / 127.0), kResultOk); // four steps down
    EXPECT_NEAR(Value(noise), 0.25f - 4.0f / 127.0f, 1e-6f);
    EXPECT_NEAR(Value(volume), 0.5f + 2.0f / 127.0f, 1e-6f);

    const uint32_t tuning = Id("Tuning");
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 70, 0));
    ASSERT_EQ(controller->setParamNormalized(Helper(70, 0), 0.25), kResultOk);
    EXPECT_FLOAT_EQ(Value(tuning), 0.25f);
    EXPECT_NEAR(Value(volume), 0.5f + 2.0f / 127.0f, 1e-6f);
}

// The host lists every parameter it shows under a name of its own: a hardware knob
// under its own name with the control it stands for, following its mapping; the
// buttons of the browser and the hardware and the MIDI controllers the host turns
// into values are hidden from its lists.
TEST_F(ControllerHardwareMidiTest, HostListsEachParameterUnderANameOfItsOwn)
{
    auto title = [](const Steinberg::Vst::ParameterInfo& info) {
        std::string text;
        for (int k = 0; k < 128 && info.title[k]; ++k) text.push_back(static_cast<char>(info.title[k]));
        return text;
    };
    // Every parameter's information by its name in the description; the titles the
    // host shows each once.
    auto infos = [&] {
        std::map<std::string, Steinberg::Vst::ParameterInfo> byName;
        std::map<std::string, int> shown;
        for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk);
            byName[controller->GetParamName(info.id)] = info;
            if (!(info.flags & Steinberg::Vst::ParameterInfo::kIsHidden)) ++shown[title(info)];
        }
        for (const auto& [shownTitle, count] : shown) EXPECT_EQ(count, 1) << shownTitle;
        return byName;
    };
    auto listed = infos();
    EXPECT_EQ(title(listed.at("Page1_Knob1")), "Page 1 Knob 1 (Volume)");
    EXPECT_EQ(title(listed.at("Volume")), "Volume");
    EXPECT_TRUE(listed.at("Volume").flags & Steinberg::Vst::ParameterInfo::kCanAutomate);
    for (const char* hidden : {"Browse Preset", "Clear Filters", "SendValuesToMIDIController", "Next Preset",
             "VST3_CtrlSustainOnOff", "VST3_PitchBend"})
        EXPECT_TRUE(listed.at(hidden).flags & Steinberg::Vst::ParameterInfo::kIsHidden) << hidden;

    const auto knob = static_cast<int32_t>(Id("Page1_Knob1"));
    controller->GetParamMappingMgr().AssignMapping(knob, static_cast<int32_t>(Id("Tuning")), 0);
    EXPECT_EQ(title(infos().at("Page1_Knob1")), "Page 1 Knob 1 (Tuning)");
    controller->GetParamMappingMgr().AssignMapping(knob, -1, 0);
    EXPECT_EQ(title(infos().at("Page1_Knob1")), "Page 1 Knob 1");
}

// A control dragged in the editor is one host gesture on that control. The
// hardware knob standing for it follows, and the host hears the knob's value alone,
// once per tick at most, inside one gesture of the knob's own that opens with its
// first value and ends with the drag: no step makes the host read every value again.
TEST_F(ControllerHardwareMidiTest, AKnobFollowsItsControlAndTheHostHearsOnlyItsValue)
{
    const uint32_t volume = Id("Volume"), knob = Id("Page1_Knob1");
    RecordingListener widget;
    const uint32_t token = controller->AddListener(volume, &widget);
    handler.edits.clear();
    handler.restarts.clear();
    const float steps[] = {0.3f, 0.35f, 0.4f, 0.45f};
    controller->BeginEdit(token, volume);
    for (const float v : steps) {
        controller->SetValue(token, volume, ParamValue(v));
        controller->OnTimer();
    }
    controller->EndEdit(token, volume);
    controller->RemoveListener(volume, &widget);

    std::string volumeEdits, knobEdits;
    std::vector<float> knobValues;
    for (const auto& edit : handler.edits) {
        if (edit.id == volume) {
            volumeEdits += edit.kind;
            continue;
        }
        EXPECT_EQ(edit.id, knob) << edit.kind;
        knobEdits += edit.kind;
        if (edit.kind == 'p') knobValues.push_back(static_cast<float>(edit.value));
    }
    EXPECT_EQ(volumeEdits, "bppppe");
    EXPECT_EQ(knobEdits, "bppppe") << "one gesture of the knob for the drag";
    EXPECT_EQ(knobValues, std::vector<float>(std::begin(steps), std::end(steps)));
    EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(knob)), 0.45f);
    EXPECT_EQ(handler.restarts, std::vector<Steinberg::int32>{}) << "no step asks the host to read every value";

    // A change outside any gesture of the editor: the knob's value in a short
    // gesture of its own.
    handler.edits.clear();
    controller->SetValue(token, volume, ParamValue(0.6f));
    controller->OnTimer();
    knobEdits.clear();
    for (const auto& edit : handler.edits)
        if (edit.id == knob) knobEdits += edit.kind;
    EXPECT_EQ(knobEdits, "bpe");
}

} // namespace
} // namespace Norvak::test

namespace Norvak::test {
namespace {

class KeyLog : public IKeyboardNotifier {
public:
    void SetKeyPressed(uint8_t key, bool pressed) override { presses.push_back({key, pressed}); }
    void SetKeyColour(uint8_t key, uint8_t colour) override { colours[key] = colour; }
    std::vector<std::pair<uint8_t, bool>> presses;
    std::array<uint8_t, 128> colours{};
};

// A description with the keyboard, the two zones and the split: key presses reach
// the host's keyboard, a key pressed while the tab buttons are held splits the
// keyboard there, and the split colours follow "Split Point".
TEST_F(ControllerTest, KeyboardSplitCaptureAndColours)
{
    const std::string zones = Param("Slot1_LowNote") + Param("Slot1_HighNote") + Param("Slot2_LowNote") +
        Param("Slot2_HighNote") + Param("Split Point") +
        Param("Split Mode", "", "<item text=\"Off\"/><item text=\"On\"/>");
    const std::string keys = "<block name=\"KeyboardNote\" nbblock=\"128\" underscore=\"0\"><param name=\"\" "
                             "processor_instance=\"P\" processor_paramname=\"DONT_TRANSMIT_TO_ENGINE\"/></block>";
    Start(Doc(zones, keys));
    KeyLog log;
    controller->SetKeyboardNotifier(&log);
    const uint32_t first = Id("KeyboardNote1");
    const uint32_t low1 = Id("Slot1_LowNote"), high1 = Id("Slot1_HighNote");
    const uint32_t low2 = Id("Slot2_LowNote"), high2 = Id("Slot2_HighNote");
    auto zonesNow = [&] { return std::array<float, 4>{Value(low1), Value(high1), Value(low2), Value(high2)}; };

    SetObject(first + 60, 1.0f); // tab buttons not held: a press only
    ASSERT_EQ(log.presses.size(), 1u);
    EXPECT_EQ(log.presses[0], std::make_pair(uint8_t{60}, true));
    const std::array<float, 4> untouched = zonesNow();

    controller->SetSplitCaptureHeld(true);
    SetObject(first + 60, 0.8f);
    EXPECT_EQ(zonesNow(), (std::array<float, 4>{0.0f, 59.0f / 127.0f, 60.0f / 127.0f, 1.0f}));
    SetObject(first + 60, 0.8f); // same key, same value: nothing
    EXPECT_EQ(zonesNow(), (std::array<float, 4>{0.0f, 59.0f / 127.0f, 60.0f / 127.0f, 1.0f}));
    SetObject(first + 60, 0.5f); // the same key again ends the capture: full zones
    EXPECT_EQ(zonesNow(), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
    SetObject(first, 0.7f); // key 0: zone 1 ends at 0
    EXPECT_EQ(zonesNow(), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    SetObject(first + 5, 0.0f); // a release changes no zone
    EXPECT_EQ(zonesNow(), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_NE(untouched, zonesNow());

    SetObject(Id("Split Mode"), 1.0f);
    SetObject(Id("Split Point"), 0.5f);
    EXPECT_EQ(log.colours[63], 1);
    EXPECT_EQ(log.colours[64], 6);
    SetObject(Id("Split Mode"), 0.0f);
    EXPECT_EQ(log.colours[0], 16);
    EXPECT_EQ(log.colours[127], 16);
    controller->SetKeyboardNotifier(nullptr);
}

} // namespace
} // namespace Norvak::test
