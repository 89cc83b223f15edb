// The edit controller's own hardware controller output: the definition file beside
// the description is loaded at initialize, the connected controller's device is
// opened through the installed device list, learned MIDI controllers drive the
// value messages at once, and the display follows at most every 100 ms of the
// controller's clock, driven by its tick, with the last text always delivered.
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using TimePoint = std::chrono::steady_clock::time_point;

// What the installed device list's outputs were sent, with the test clock's time.
struct Sent {
    TimePoint at;
    std::string device;
    Bytes bytes;
};
std::vector<Sent> gSent;
TimePoint gNow{};
std::vector<std::string> gDeviceNames;

class RecordingDevices : public IMidiOutputDevices {
public:
    std::vector<std::string> Names() override { return gDeviceNames; }
    std::unique_ptr<IMidiOutputSink> Open(size_t index) override
    {
        struct Sink : IMidiOutputSink {
            std::string name;
            void Send(const uint8_t* bytes, size_t size) override { gSent.push_back({gNow, name, Bytes(bytes, bytes + size)}); }
        };
        auto sink = std::make_unique<Sink>();
        sink->name = gDeviceNames.at(index);
        return sink;
    }
    static std::unique_ptr<IMidiOutputDevices> Make() { return std::make_unique<RecordingDevices>(); }
};

constexpr const char* kDefinitions = R"(<rootnode>
  <defaultcontroller name="Plain Keys"/>
  <controller name="Plain Keys" midiname="Plain Keys MIDI" openoutput="0"/>
  <controller name="Surface" midiname="Surface Port 1" midiname="Surface Port 2">
    <flags display_values="1"/>
    <action type="set_led" version="2" init="1" itemid="50" onvalue="100"/>
    <action type="set_value" version="2" param="Volume" itemid="1" transmitfromcc="1"/>
    <action type="lcd" version="2" param="Hardware Display"/>
  </controller>
</rootnode>)";

class ControllerHardwareOutputTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        gSent.clear();
        gNow = TimePoint{} + 1h;
        gDeviceNames = {"Midi Through Port-0", "Surface Port 2"};
        SetMidiOutputDevicesFactory(&RecordingDevices::Make);
        controllers = kDefinitions;
    }
    void TearDown() override
    {
        ControllerTest::TearDown();
        SetMidiOutputDevicesFactory(nullptr);
    }
    void StartWithTestClock(const std::string& description = ProductDescriptionText())
    {
        Start(description);
        controller->SetClock([] { return gNow; });
        ASSERT_NE(controller->HardwareOutput(), nullptr);
        controller->HardwareOutput()->SetPause(0us);
    }
    // A learned controller moved to `value`, then the tick.
    void Move(int32_t cc, float value)
    {
        ASSERT_EQ(controller->setParamNormalized(static_cast<uint32_t>(controller->MidiHelperId(cc, 0)), value),
            Steinberg::kResultOk);
        controller->OnTimer();
    }
    static Bytes DisplayOf(const std::string& text)
    {
        const size_t feed = text.find('\n');
        std::string second = text.substr(feed + 1);
        second.resize(16, ' ');
        return MakeHWDisplaySysEx(text.substr(0, feed), second);
    }
};

TEST_F(ControllerHardwareOutputTest, ABurstOfMovesSendsValuesAtOnceAndTheDisplayAtMostEvery100Ms)
{
    StartWithTestClock();
    // The connected controller was chosen over the file's default, on its second device.
    EXPECT_EQ(controller->HardwareOutput()->GetCurrentControllerName(), "Surface");
    EXPECT_FLOAT_EQ(Value(Id("MIDI Controller")), 1.0f);
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.front().device, "Surface Port 2");
    EXPECT_EQ(gSent.front().bytes, MakeHWSysExV2(0x10, 50, 100));
    EXPECT_EQ(gSent.size(), 1u); // the device was opened once

    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(Id("Volume")), 16, 0));
    const int moves = 25;
    std::vector<Bytes> values;
    for (int i = 0; i < moves; ++i) {
        const float v = static_cast<float>(i + 1) / (moves + 1);
        Move(16, v);
        values.push_back(MakeHWSysExV2(0x00, 1, static_cast<uint32_t>(std::min(127, static_cast<int>(v * 128)))));
        gNow += 15ms;
    }
    const std::string lastText = "Volume:\n11.3 dB"; // 25/26 of the way on the volume's curve
    for (int i = 0; i < 10; ++i) {
        controller->OnTimer();
        gNow += 20ms;
    }

    std::vector<Bytes> sentValues;
    std::vector<Sent> displays;
    for (size_t i = 1; i < gSent.size(); ++i) {
        EXPECT_EQ(gSent[i].device, "Surface Port 2");
        if (gSent[i].bytes.size() == 12)
            sentValues.push_back(gSent[i].bytes);
        else
            displays.push_back(gSent[i]);
    }
    EXPECT_EQ(sentValues, values); // every move, in order, at once
    ASSERT_GE(displays.size(), 3u);
    for (size_t i = 1; i < displays.size(); ++i) EXPECT_GE(displays[i].at - displays[i - 1].at, 100ms) << i;
    EXPECT_LE(displays.size(), static_cast<size_t>((moves * 15 + 200) / 100));
    EXPECT_EQ(displays.back().bytes, DisplayOf(lastText));

    // A text of the controller's own goes at once and is not overtaken by an older
    // value text still waiting.
    Move(16, 0.5f);
    JuceNorvakLib::PresetData preset;
    preset.id.name = "Warm";
    controller->PresetManager()->SetCurrentPreset(preset, 0);
    SetObject(Id("VST_PresetLoading"), 1.0f);
    SetObject(Id("VST_PresetLoading"), 0.0f);
    EXPECT_EQ(gSent.back().bytes, DisplayOf("Preset:\n*Warm"));
    gNow += 300ms;
    controller->OnTimer();
    EXPECT_EQ(gSent.back().bytes, DisplayOf("Preset:\n*Warm"));
}

// A mapping source with a single mapping moved from the hardware stands for its
// destination: the display shows the destination's name and value (on the
// destination's own curve), and nothing once the source drives nothing.
TEST_F(ControllerHardwareOutputTest, AMovedMappingSourceShowsItsDestination)
{
    mapping = R"(<rootnode><param name="KnobMap" dest_slot="0"><dest name="Volume"/></param></rootnode>)";
    const std::string own = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    const std::string volume = Param("Volume", R"x(unit="dB" mapping="Exp(-3)" mapping-min="-96" mapping-max="12")x");
    StartWithTestClock(Doc(volume + "<param name=\"Knob1\"" + own + R"( mappable="1" mapping_param="KnobMap1" nb_mapping="1"/>)",
        "<param name=\"KnobMap1\"" + own + R"( is_mapping_param="1"/>)"));
    const auto knob = static_cast<int32_t>(Id("Knob1"));
    ASSERT_EQ(controller->GetParamMappingMgr().GetSingleMappedParam(knob), static_cast<int32_t>(Id("Volume")));
    ASSERT_TRUE(controller->SetMIDICCAssigned(knob, 16, 0));
    SetObject(controller->GetMidiAssignParamId(), 0.0f); // the description leaves MIDI learn on
    const auto displayed = [&](float v) {
        gSent.clear();
        Move(16, v);
        gNow += 200ms;
        controller->OnTimer();
        std::vector<Bytes> texts;
        for (const Sent& sent : gSent)
            if (sent.bytes.size() != 12) texts.push_back(sent.bytes);
        return texts;
    };
    EXPECT_EQ(displayed(25.0f / 26.0f), std::vector<Bytes>{DisplayOf("Volume:\n11.3 dB")});
    controller->GetParamMappingMgr().AssignMapping(knob, -1, 0);
    EXPECT_EQ(controller->GetParamMappingMgr().GetSingleMappedParam(knob), -1);
    EXPECT_EQ(displayed(0.5f), std::vector<Bytes>{});
}

// Without the device, or without any device list, the controller is still chosen
// and its display parameter written; nothing is sent and nothing fails.
TEST_F(ControllerHardwareOutputTest, NoDeviceMeansNoOutput)
{
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        gSent.clear();
        gDeviceNames = {"Midi Through Port-0"};
        SetMidiOutputDevicesFactory(installed ? &RecordingDevices::Make : nullptr);
        Stop(controller);
        ResetTables();
        StartWithTestClock();
        EXPECT_EQ(controller->HardwareOutput()->GetCurrentControllerName(), "Plain Keys");
        EXPECT_FALSE(controller->HardwareOutput()->HasOpenOutput());
        controller->HardwareOutput()->SelectController("Surface");
        EXPECT_FALSE(controller->HardwareOutput()->HasOpenOutput());
        controller->ShowOnHardwareDisplay("Preset:\n*Quiet");
        EXPECT_TRUE(gSent.empty());
    }
}

} // namespace
} // namespace Norvak::test
