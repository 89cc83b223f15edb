// The controller's parameter actions file, the user-sample configuration it carries,
// the instrument-name check of the slot choices, the preferences file and MIDI
// mapping while a multi preset is current.
#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace Norvak::test {
namespace {

using Steinberg::kResultFalse;
using Steinberg::kResultOk;

// Joins the copies end to end, so Repeat("<a>", 100) is 300 characters of opening tags; zero or
// fewer times gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The body goes in unescaped, which lets a case carry broken bytes or unbalanced nesting through
// to the parser. The tags themselves add 21 characters.
std::string Rooted(const std::string& body)
{
    return "<rootnode>" + body + "</rootnode>";
}

// "Tremolo On/Off" (Off, On) resets "Tremolo Depth"; an array does the same for the
// first two microphones' mute and gain; slot 0's samples are two tremolo parameters.
const std::string kActions = Rooted(R"(
  <param_reseter src="Tremolo On/Off">
    <child name="Off"><param name="Tremolo Depth" defaultvalnorm="0.1"/></child>
    <child name="On"><param name="Tremolo Depth" defaultvalnorm="0.7"/></child>
  </param_reseter>
  <array>
    <replace src="IDX" from="1" to="2"/>
    <actions>
      <param_reseter src="Mic IDX Mute">
        <child name="Off"><param name="Mic IDX Gain" defaultvalnorm="0.2"/></child>
        <child name="On"><param name="Mic IDX Gain" defaultvalnorm="0.9"/></child>
      </param_reseter>
    </actions>
  </array>
  <samplesmanager root-folder="/samples"><indexer param="Tremolo Speed" extension=".flac;.wav"/>
    <sample param="Tremolo Depth" processor_param="Tremolo Mono"/></samplesmanager>
  <unknown_element/>)");

// Adds shorthands to the controller fixture: a parameter is moved by its name, and the actions
// file is reached at the path the running controller reports, so a test can overwrite it and load
// it again.
class ControllerActionsTest : public ControllerTest {
protected:
    // Goes through SetObject rather than the controller's SetValue, so the cases need no origin or
    // listener token.
    void Move(const std::string& name, float value) { SetObject(Id(name), value); }
    std::string ActionsPath() { return controller->ActionsXml(); }
};

// Moves each source parameter and reads its target, which shows both that an action was built and
// that it picks the child matching the source's value: 0 takes "Off", 1 takes "On".
TEST_F(ControllerActionsTest, ActionsFileBuildsItsActionsAndArraysRepeatThem)
{
    // Has to be set before Start, because the controller builds its actions while it comes up.
    actions = kActions;
    Start();
    // One reseter written out plus two from the array, with IDX as 1 and as 2. The samples manager
    // and the unknown element add nothing to the count.
    EXPECT_EQ(controller->ParamActionCount(0), 3u);
    const struct {
        const char* source;
        float value;
        const char* target;
        float expected;
    } cases[] = {
        {"Tremolo On/Off", 1.0f, "Tremolo Depth", 0.7f},
        {"Tremolo On/Off", 0.0f, "Tremolo Depth", 0.1f},
        {"Mic 1 Mute", 1.0f, "Mic 1 Gain", 0.9f},
        {"Mic 2 Mute", 1.0f, "Mic 2 Gain", 0.9f},
        {"Mic 2 Mute", 0.0f, "Mic 2 Gain", 0.2f},
    };
    // The order matters where a source appears twice: "Mic 2 Mute" first drives its gain to 0.9,
    // so the later 0.2 can only come from the "Off" child.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        Move(c.source, c.value);
        EXPECT_FLOAT_EQ(Value(Id(c.target)), c.expected);
    }
    // The third microphone is outside the array's range.
    const float before = Value(Id("Mic 3 Gain"));
    // The upper bound of a range is included, as "Mic 2" was served above, so 3 is the first index
    // left out.
    Move("Mic 3 Mute", 1.0f);
    EXPECT_FLOAT_EQ(Value(Id("Mic 3 Gain")), before);

    ASSERT_NE(controller->GetSamplesManager(0), nullptr);
    const SampleParameterNames& names = controller->GetSamplesManager(0)->GetSampleParameterNames();
    EXPECT_EQ(names.samples, std::vector<std::string>{"Tremolo Depth"});
    EXPECT_EQ(names.processorPaths, std::vector<std::string>{"Tremolo Mono"});
    EXPECT_EQ(names.indexers, std::vector<std::string>{"Tremolo Speed"});
    // The indexer lists ".flac;.wav"; the first entry is the one kept.
    EXPECT_EQ(names.extension, ".flac");
    EXPECT_EQ(names.samplesFolder, "/samples");
}

// Each case overwrites the slot's actions file and loads it again. A load must take effect as a
// whole or not at all, so after every failure the count and the samples manager are still those of
// the good file.
TEST_F(ControllerActionsTest, BadActionsFilesAreRefusedAndTheSlotKeepsWhatItHad)
{
    actions = kActions;
    Start();
    const std::string good = ReadWholeFile(ActionsPath());
    // Kept to compare identity: a refused load must leave this very object in place, not an equal
    // one rebuilt from the old file.
    const SamplesManager* samples = controller->GetSamplesManager(0);
    const std::string reseter = R"(<param_reseter src="Tremolo Mono"><child name="Off"/><child name="On"/></param_reseter>)";
    // The size case is kMaxBytes spaces plus the 21 characters of the root tags, so just over the
    // limit. In "arrays multiply" each array makes 1000 passes, but nested they ask for 1000 *
    // 1000 = 1,000,000 actions, so the limit has to hold for the product too.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"not XML", "<rootnode><param_reseter", "XML parse error"},
        {"no root", "<other/>", "Node (rootnode) required not defined"},
        {"not UTF-8", Rooted("<a b=\"\xff\"/>"), "not valid UTF-8"},
        {"too deep", Rooted(Repeat("<a>", 100) + Repeat("</a>", 100)), "nested deeper than"},
        {"too large", Rooted(std::string(ActionsDocument::kMaxBytes, ' ')), "larger than"},
        {"unknown source", Rooted(R"(<param_reseter src="No Such Parameter"/>)"), "must be discrete"},
        // A good action before the fault is not kept either.
        {"good then bad", Rooted(reseter + R"(<param_info_modifier src="Tremolo Mono"/>)"), "required not defined"},
        {"array too long", Rooted(R"(<array><replace src="I" from="0" to="100000000"/><actions/></array>)"),
            "more than"},
        {"arrays multiply", Rooted(R"(<array><replace src="I" from="0" to="999"/><actions><array>
            <replace src="J" from="0" to="999"/><actions>)" +
                                reseter + "</actions></array></actions></array>"),
            "more than"},
        {"bad range", Rooted(R"(<array><replace src="I" from="one" to="3"/><actions/></array>)"), "whole number"},
        {"item without dest", Rooted(R"(<array><replace src="I" from="0" to="1"><item src="A"/></replace></array>)"),
            "Attribute (dest) required not defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(ActionsPath(), std::ios::binary | std::ios::trunc) << c.text;
        // A fresh capture per case, so that a message logged by an earlier case cannot satisfy
        // this one.
        LogCapture log({"description"});
        EXPECT_ANY_THROW(controller->CreateAndAddAllParamActions(0, {}));
        CLog::Flush();
        EXPECT_TRUE(log.Contains("[XML] Error on parse file " + ActionsPath()));
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(controller->ParamActionCount(0), 3u);
        EXPECT_EQ(controller->GetSamplesManager(0), samples);
    }
    // The actions still act.
    Move("Tremolo On/Off", 1.0f);
    EXPECT_FLOAT_EQ(Value(Id("Tremolo Depth")), 0.7f);
    // A product whose own actions file is bad does not start.
    actions = Rooted(R"(<param_reseter src="No Such Parameter"/>)");
    ControllerPtr broken = Make(ProductDescriptionText());
    // At start-up there are no earlier actions to fall back on, so the fault that a reload
    // survives makes initialize fail.
    EXPECT_EQ(broken->initialize(&host), kResultFalse);
    broken->terminate();
}

// The current instrument is answered from slot 0's samples manager, another one by reading its
// file.
TEST_F(ControllerActionsTest, SampleNamesComeFromTheSlotOrTheInstrumentsOwnFile)
{
    actions = kActions;
    Start();
    SampleParameterNames names;
    ASSERT_TRUE(controller->GetInstrumentSampleParameterNames(JuceNorvakLib::GetCurrentInstrumentIndex(), names));
    EXPECT_EQ(names, controller->GetSamplesManager(0)->GetSampleParameterNames());

    // Another instrument: its own actions file, found through the resources folder,
    // which is left as it was.
    const unsigned other = JuceNorvakLib::kVelmoraInstrument;
    const std::string folder = Resources::GetInstance()->GetResourcesFolder();
    // No file exists yet. The same call succeeds once it is written, so a miss is not remembered.
    EXPECT_FALSE(controller->GetInstrumentSampleParameterNames(other, names));
    std::ofstream(folder + JuceNorvakLib::GetInstrumentDisplayName(other) + "_actions.xml")
        << Rooted(R"(<samplesmanager><sample param="S" processor_param="P"/></samplesmanager>)");
    ASSERT_TRUE(controller->GetInstrumentSampleParameterNames(other, names));
    // The list still held slot 0's "Tremolo Depth" before the call; the names are replaced, not
    // appended to.
    EXPECT_EQ(names.samples, std::vector<std::string>{"S"});
    // This file has no indexer to name an extension, and ".wav" is what remains.
    EXPECT_EQ(names.extension, ".wav");
    EXPECT_EQ(Resources::GetInstance()->GetResourcesFolder(), folder);
    // A bad file answers false, also with the folder restored.
    std::ofstream(folder + JuceNorvakLib::GetInstrumentDisplayName(other) + "_actions.xml")
        << Rooted(R"(<samplesmanager><bad/></samplesmanager>)");
    EXPECT_FALSE(controller->GetInstrumentSampleParameterNames(other, names));
    EXPECT_EQ(Resources::GetInstance()->GetResourcesFolder(), folder);
    EXPECT_FALSE(controller->GetInstrumentSampleParameterNames(0, names));
}

TEST_F(ControllerActionsTest, SlotChoicesMustNameTheirInstrumentsAsTheCatalogueDoes)
{
    // Builds a product description with two slot choices whose first item has the given text. An
    // item's processorvalue is the instrument id its text is checked against, here 1 and 16; only
    // the text for 1 varies.
    auto described = [](const std::string& first) {
        std::string text = ProductDescriptionText();
        const std::string dont = R"( processor_instance="Brisant" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
        const std::string items = R"(<item text=")" + first + R"(" processorvalue="1"/><item text=")" +
            JuceNorvakLib::GetInstrumentName(JuceNorvakLib::kEarlierThisInstrument) + R"(" processorvalue="16"/>)";
        const std::string choices = "<param name=\"SlotChoice1\"" + dont + ">" + items + "</param><param name=\"SlotChoice2\"" +
            dont + ">" + items + "</param>";
        // The product description must contain "</internal>": with no match, insert would throw.
        text.insert(text.find("</internal>"), choices);
        return text;
    };
    // The matching name has to start first, which shows that the refusal below comes from the text
    // alone.
    Start(described(JuceNorvakLib::GetInstrumentName(JuceNorvakLib::kVelmoraInstrument)));
    Stop(controller);
    ResetTables();

    LogCapture log({"internal"});
    controller = Make(described("Wrong Name"));
    EXPECT_EQ(controller->initialize(&host), kResultFalse);
    CLog::Flush();
    EXPECT_TRUE(log.Contains("instrument id 1 corresponds to name 'Velmora', but the name in the param xml is "
                             "'Wrong Name'"));
}

// Covers two ways into the file: SetValue has it written while the controller runs, and the later
// 0.6 gets there only through the shut-down.
TEST_F(ControllerActionsTest, PreferencesOutliveTheController)
{
    std::string text = ProductDescriptionText();
    const std::string marked = R"(<param name="Tremolo Speed" )";
    // The searched text ends in a space, so the added attribute lands inside the same tag.
    text.replace(text.find(marked), marked.size(), marked + R"(savedinpreffile="1" )");
    Start(text);
    const uint32_t speed = Id("Tremolo Speed");
    ASSERT_TRUE(controller->SetValue(BaseController::kOriginController, speed, ParamValue(0.3f)));
    const std::string file = GetPreferencesPath();
    // Searching backwards from position 0 makes this a prefix test: the file must lie under the
    // test's own config folder.
    ASSERT_EQ(file.rfind(dir / "config/", 0), 0u) << file;
    EXPECT_TRUE(std::filesystem::exists(file));
    SetObject(speed, 0.6f); // stored by the shut-down
    // A GUI preference is kept under a free name, with no parameter behind it.
    controller->SetGuiPreference("browser width", 0.25f);
    Stop(controller);

    // The next controller of the product starts with the value.
    ResetTables();
    controller = Make(text);
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    // Work waiting for the message thread has to run before the restored value is read.
    MessageThread::Instance().Pump();
    EXPECT_EQ(GetPreferencesPath(), file);
    EXPECT_FLOAT_EQ(Value(speed), 0.6f);
    float width = 0.0f;
    ASSERT_TRUE(controller->GetGuiPreference("browser width", width));
    EXPECT_FLOAT_EQ(width, 0.25f);
    EXPECT_FALSE(controller->GetGuiPreference("unknown", width));
}

// The same controller number is asked for in three states: with a single preset, with a multi
// preset and while learning.
TEST_F(ControllerActionsTest, AMultiPresetKeepsItsPresetValuesFromAssignedControllers)
{
    Start();
    const uint32_t tuning = Id("Tuning");
    ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(tuning), 7, 0));
    Steinberg::Vst::ParamID id = 0;
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 7, id), kResultOk);

    JuceNorvakLib::PresetData multi;
    multi.id.mode = 1;
    controller->PresetManager()->SetCurrentPreset(multi, 0);
    // With no parameter named for controller 7, the host has nowhere to send its values, and the
    // preset's tuning stays put.
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 7, id), kResultFalse);
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 8, id), kResultOk); // not assigned
    SetObject(controller->GetMidiAssignParamId(), 1.0f); // learning
    // Learning lifts the block, since the host must deliver a controller for it to be learned.
    EXPECT_EQ(controller->getMidiControllerAssignment(1, 0, 7, id), kResultOk);
}

} // namespace
} // namespace Norvak::test
