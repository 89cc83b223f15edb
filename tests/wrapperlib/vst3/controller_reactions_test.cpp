// The controller's reactions to hardware encoders and buttons, the choice of
// hardware controller, the hardware display and the stand-alone host's device
// choice.
#include "Params/ContentLoader.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace Norvak::test {
namespace {

// Drives a controller with parameter values and checks what comes out: calls on the browser, text
// on the hardware display, the chosen hardware controller and events to the stand-alone host.
// Three recording fakes stand in for the neighbours; their fixed answers let a test foresee the
// display text or a refusal. The fixture reads the product description, initialises the controller
// and then hands it the browser and the hardware fakes, so a test body starts with both in place.
// Tests send values with different origins, because the origin decides whether some reactions
// happen at all.
class FakeBrowser : public IHardwareBrowser {
public:
    void BrowsePreset(int32_t step) override { calls.push_back("browse " + std::to_string(step)); }
    std::string MoveSelection(int32_t step) override
    {
        calls.push_back("move " + std::to_string(step));
        return "Row" + std::to_string(step);
    }
    void StartValidateTimer() override { calls.push_back("validate"); }
    std::optional<FilterEntry> MoveFilterFocus(int32_t step) override
    {
        calls.push_back("focus " + std::to_string(step));
        return FilterEntry{"Types", "Grand", true};
    }
    std::optional<FilterEntry> SelectFocusedFilter(bool selected) override
    {
        calls.push_back(selected ? "select" : "deselect");
        return FilterEntry{"Types", "Upright", selected};
    }
    void SetFilterColumn(int32_t column) override { calls.push_back("column " + std::to_string(column)); }
    void ClearFilters() override { calls.push_back("clear"); }
    std::optional<std::string> RefreshResults() override
    {
        calls.push_back("refresh");
        return std::string("Current");
    }
    std::optional<FilterEntry> NextFilterGroup() override
    {
        // The call is recorded but no entry comes back, so a caller has nothing new to show on the
        // display.
        calls.push_back("group");
        return std::nullopt;
    }
    bool SelectBank(int32_t bank) override
    {
        // Recorded before the verdict, so a refused number still appears in the list: bank 127 is
        // logged and then answered with false.
        calls.push_back("bank " + std::to_string(bank));
        return bank < 100;
    }
    bool SelectProgram(int32_t program) override
    {
        calls.push_back("program " + std::to_string(program));
        return program < 100;
    }
    bool SelectSlotFromHardware(int32_t button, std::string& text) override
    {
        calls.push_back("part " + std::to_string(button));
        text = "Part " + std::to_string(button);
        return true;
    }
    int32_t GetLoadTarget() override { return 0; }
    std::vector<std::string> calls;
};

class FakeControllers : public IHardwareControllers {
public:
    void SelectController(const std::string& name) override { selected = name; }
    // Just "Keylab" has an output of its own. The empty string for other names lets a test check
    // that no output is announced.
    std::string SelectedOutputName() override { return selected == "Keylab" ? "Keylab MIDI" : ""; }
    std::string CurrentMidiOutputName() override { return output; }
    bool SelectControllerByMidiName(const std::string& device) override
    {
        // An unknown device leaves the earlier selection alone and reports failure.
        if (device == "unknown device") return false;
        // Three outcomes of a known device: "kk" gives a name that is in the choice list, "none"
        // gives an empty name, and other devices give a name the list does not hold. All three
        // return true, so the controller must cope with the name itself.
        selected = device == "kk" ? "Komplete" : device == "none" ? ""
                                                                  : "Not An Item";
        return true;
    }
    std::string CurrentControllerName() override { return selected; }
    void SendCurrentValues() override { ++sends; }
    std::string selected;
    std::string output;
    int sends = 0;
};

class RecordingStandaloneHost : public IStandaloneHostListener {
public:
    void OnStandaloneHostEvent(int32_t code, const std::string& text) override
    {
        // Code and text are joined as "code:text", so one string comparison checks both: code 1
        // with "Port 1" becomes "1:Port 1".
        events.push_back(std::to_string(code) + ":" + text);
    }
    std::vector<std::string> events;
};

class ControllerReactionsTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // The description read first with three hardware controllers: their names are
        // the items of "MIDI Controller".
        controller = Make(ProductDescriptionText());
        // Three names put the items of the choice at 0, 0.5 and 1: "Generic", "Keylab" and
        // "Komplete". Changing their number or order shifts the values used in the tests below.
        ContentLoader loader(0, {"Generic", "Keylab", "Komplete"});
        loader.mPath = controller->ParamXml();
        ASSERT_EQ(loader.ReadContent(), 0);
        ASSERT_EQ(controller->initialize(&host), Steinberg::kResultOk);
        controller->SetHardwareBrowser(&browser);
        controller->SetHardwareControllers(&hardware);
    }
    // Copies the parameter's whole data block and cuts it at the first zero byte, so padding does
    // not enter the comparison. Without a zero byte the full block is returned.
    std::string Display()
    {
        const ParamValue* v = controller->FindParamInterface(Id("Hardware Display"))->GetValue();
        std::string text(static_cast<size_t>(v->GetDataSize()), '\0');
        v->CopyDataTo(text.data(), text.size());
        return text.substr(0, text.find('\0'));
    }
    // Delivers a value as if it came from a control assigned by MIDI learn, the origin the filter
    // buttons require.
    void Learned(const std::string& name, float value)
    {
        controller->NotifyGuiParamChanged(BaseController::kSetValue, BaseController::kOriginMidiLearned, Id(name),
            ParamValue(value));
    }

    FakeBrowser browser;
    FakeControllers hardware;
};

TEST_F(ControllerReactionsTest, EncodersStepOnceAndReturnToRest)
{
    // The middle of the 0 to 127 MIDI range, about 0.504. Values above it step forward and values
    // below it step back, except 0, which does nothing.
    const float rest = 64.0f / 127.0f;
    const struct {
        float value;
        const char* call; // nullptr: no step
    } cases[] = {{rest, nullptr}, {0.0f, nullptr}, {1.0f, "browse 1"}, {0.25f, "browse -1"}, {0.6f, "browse 1"},
        {65.0f / 127.0f, "browse 1"}};
    const uint32_t encoder = Id("Select Preset Timeout");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        browser.calls.clear();
        SetObject(encoder, c.value);
        // The whole list is compared, so a second step caused by the value's return to rest would
        // fail here.
        EXPECT_EQ(browser.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        // After a step the encoder is back at rest; without one the value stays as sent, so 0
        // remains 0.
        EXPECT_FLOAT_EQ(Value(encoder), c.call ? rest : c.value);
    }
    // Browsing shows the row on the hardware display; moving the filter focus its entry.
    SetObject(Id("Browse Preset"), 0.0f + 1.0f / 127.0f);
    // 1/127 is the smallest MIDI value above the ignored 0 and lies below rest, so the step is -1
    // and the fake answers "Row-1".
    EXPECT_EQ(Display(), "Preset:\nRow-1");
    SetObject(Id("Browse Filter"), 1.0f);
    // The entry's group becomes the heading and its selected flag the mark before the name: a star
    // when set, a space when not.
    EXPECT_EQ(Display(), "Types:\n*Grand");
    SetObject(Id("Validate Filter"), 0.2f);
    EXPECT_EQ(Display(), "Types:\n Upright");
    EXPECT_EQ(browser.calls.back(), "deselect");
}

// A bank select (MIDI controller 0) and a program change reach the browser as
// numbers; one it refuses, or one without a browser, is refused.
TEST_F(ControllerReactionsTest, BankSelectAndProgramChangePickFromTheBrowser)
{
    const auto bankSelect = static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(0, 0));
    // The program change parameter's id lies 14 below that of MIDI controller 0.
    const auto programChange = static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(0, 0) - 14);
    ASSERT_EQ(controller->setParamNormalized(bankSelect, 3.0 / 127.0), Steinberg::kResultOk);
    EXPECT_NEAR(controller->getParamNormalized(bankSelect), 3.0 / 127.0, 1e-9);
    // 1.0 becomes bank 127, which the fake refuses because it accepts numbers below 100.
    EXPECT_EQ(controller->setParamNormalized(bankSelect, 1.0), Steinberg::kResultFalse);
    EXPECT_TRUE(controller->SetValue(BaseController::kOriginHost, programChange, ParamValue(5.0f / 127.0f)));
    EXPECT_FALSE(controller->SetValue(BaseController::kOriginHost, programChange, ParamValue(1.0f)));
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"bank 3", "bank 127", "program 5", "program 127"}));

    controller->SetHardwareBrowser(nullptr);
    // Bank 3 was accepted above, so the refusal now comes from the absent browser alone.
    EXPECT_EQ(controller->setParamNormalized(bankSelect, 3.0 / 127.0), Steinberg::kResultFalse);
    EXPECT_FALSE(controller->SetValue(BaseController::kOriginHost, programChange, ParamValue(5.0f / 127.0f)));
}

TEST_F(ControllerReactionsTest, ButtonsActOnTheirThreshold)
{
    JuceNorvakLib::PresetData preset;
    preset.id.name = "A preset name longer than the display can show";
    controller->PresetManager()->SetCurrentPreset(preset, 0);

    SetObject(Id("Validate Preset"), 0.7f);
    EXPECT_EQ(browser.calls, std::vector<std::string>{"validate"});
    SetObject(Id("Validate Preset"), 0.2f);
    // The heading, line break and star take 9 of the 32 characters, leaving 23 for the name: "A
    // preset name longer th".
    EXPECT_EQ(Display(), std::string("Preset:\n*A preset name longer than the display can show").substr(0, 32)); // cut to its size

    SetObject(Id("VST_PresetLoading"), 1.0f);
    preset.id.name = "Second";
    // The preset changes while loading is still marked as running; the display is checked after
    // the mark drops to 0.
    controller->PresetManager()->SetCurrentPreset(preset, 0);
    SetObject(Id("VST_PresetLoading"), 0.0f); // loading finished
    EXPECT_EQ(Display(), "Preset:\n*Second");

    SetObject(Id("SendValuesToMIDIController"), 0.4f);
    EXPECT_EQ(hardware.sends, 0);
    // The threshold itself counts as pressed: 0.4 sends nothing, 0.5 sends once.
    SetObject(Id("SendValuesToMIDIController"), 0.5f);
    EXPECT_EQ(hardware.sends, 1);
}

TEST_F(ControllerReactionsTest, FilterButtonsObeyOnlyALearnedController)
{
    const struct {
        const char* name;
        float value;
        std::vector<std::string> calls;
    } cases[] = {
        {"Select Multi Filter", 0.5f, {"column 4"}},
        {"Select Multi Filter", 0.1f, {"column 0"}},
        {"Clear Filters", 1.0f, {"clear"}},
        {"Clear Filters", 0.2f, {}},
        {"Active Filter Preset", 1.0f, {"refresh"}},
        {"Active Filter Category", 1.0f, {"group"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        browser.calls.clear();
        SetObject(Id(c.name), c.value); // from the editor: ignored
        EXPECT_TRUE(browser.calls.empty());
        // The same value arrives a second time and now acts, so the origin makes the difference,
        // not a change of value.
        Learned(c.name, c.value);
        EXPECT_EQ(browser.calls, c.calls);
    }
    // "Current" came from the refresh case. The group case after it returned no entry, so the text
    // stayed.
    EXPECT_EQ(Display(), "Preset:\nCurrent");
    // A takeover target (origin 6) reaches no reaction at all.
    browser.calls.clear();
    controller->NotifyGuiParamChanged(BaseController::kSetValue, BaseController::kOriginTakeoverTarget,
        Id("Clear Filters"), ParamValue(1.0f));
    EXPECT_TRUE(browser.calls.empty());
}

TEST_F(ControllerReactionsTest, ChoosingAHardwareControllerSelectsItsConfigurationAndOutput)
{
    RecordingStandaloneHost standalone;
    // Set before the listener is registered, because registering it announces the current output
    // at once.
    hardware.output = "Port 1";
    controller->SetStandaloneHostListener(&standalone);
    EXPECT_EQ(standalone.events, std::vector<std::string>{"1:Port 1"});

    const uint32_t choice = Id("MIDI Controller");
    SetObject(choice, 0.5f); // "Keylab", from the editor
    EXPECT_EQ(hardware.selected, "Keylab");
    EXPECT_EQ(controller->GetCurrentMidiConfig(1).name, "Keylab");
    EXPECT_EQ(standalone.events.back(), "1:Keylab MIDI");
    // Emptied so that the check below sees just what the host's change causes.
    standalone.events.clear();
    controller->NotifyGuiParamChanged(BaseController::kSetObject, BaseController::kOriginHost, choice, ParamValue(1.0f));
    EXPECT_EQ(hardware.selected, "Komplete");
    EXPECT_EQ(controller->GetCurrentMidiConfig(1).name, "Komplete");
    EXPECT_TRUE(standalone.events.empty()); // host automation and no output: nothing to tell

    // The stand-alone host names a device: its definition's item becomes the choice.
    const struct {
        int32_t code;
        const char* device;
        float expected;
    } cases[] = {
        {0, "keys", 1.0f}, // "Not An Item": unchanged
        {0, "unknown device", 1.0f},
        {1, "kk", 1.0f}, // other codes are ignored
        {0, "", 1.0f},
        {0, "none", 0.0f}, // a definition without a name: the first item
        {0, "kk", 1.0f},
    };
    // Starting at the last item makes "unchanged" readable as 1. The cases share one controller
    // and run in order: "none" moves the choice to 0, and the final "kk" has to bring it back to
    // 1.
    SetObject(choice, 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        controller->OnStandaloneHostEvent(c.code, c.device);
        EXPECT_FLOAT_EQ(Value(choice), c.expected);
    }
}

} // namespace
} // namespace Norvak::test
