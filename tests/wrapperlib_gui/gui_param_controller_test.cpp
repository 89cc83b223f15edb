// The widgets' parameter controllers and the plug-in's GUI builder over a real
// edit controller (the product's description).
#include "Exception.h"
#include "editor/JucedGuiParamController.h"
#include "editor/JucedUIBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib_gui/EditorFixture.h"

#include <cstring>
#include <functional>
#include <vector>

namespace Norvak::test {
namespace {

using JuceNorvakLib::DeclarativeUI::IParameterController;
using JuceNorvakLib::DeclarativeUI::IParameterControllerGenerator;
using JuceNorvakLib::DeclarativeUI::IViewControlled;
using JuceNorvakLib::DeclarativeUI::SmartComponent;
using WrapperLib::JucedGuiParamController;
using WrapperLib::JucedUIBuilder;
using WrapperLib::ParamDescriptor;

// Makes controllers over the test's own description of the parameter.
class Generator : public IParameterControllerGenerator {
public:
    Generator(WrapperLib::IParamManager* manager, const ParamDescriptor* descriptor)
        : manager(manager), descriptor(descriptor)
    {
    }
    // The same descriptor serves whatever id is asked for, so a widget bound to several parameters
    // gets controllers that all describe themselves alike.
    IParameterController* CreateParameterController(int32_t id, void* owner, IViewControlled* view) override
    {
        return new JucedGuiParamController(manager, static_cast<uint32_t>(id), owner, view, descriptor);
    }
    // Rebinding does nothing here: a view made over this generator keeps the controllers it was
    // built with.
    void RebindParameterController(IParameterController*, int32_t) override {}
    WrapperLib::IParamManager* manager;
    // Borrowed, not owned: the descriptor has to stay alive for as long as the generator can still
    // make controllers from it.
    const ParamDescriptor* descriptor;
};

// A widget whose value text the test sets.
class TextView : public IViewControlled {
public:
    TextView(IParameterControllerGenerator* generator, int32_t id, SmartComponent* owner)
        : IViewControlled(generator, id, owner)
    {
    }
    TextView(IParameterControllerGenerator* generator, const std::vector<int32_t>& ids, SmartComponent* owner)
        : IViewControlled(generator, ids, owner)
    {
    }
    void UpdateViewFromModel(int32_t) override { ++updates; }
    // Value and id are pushed together, so equal positions in the two vectors belong to the same
    // call. That holds only until a test clears one of them, as the tests that compare ids do with
    // feedbackIds.
    void SetFeedbackValue(int32_t id, float value) override
    {
        feedback.push_back(value);
        feedbackIds.push_back(id);
    }
    std::string GetParamValueString(int32_t) override { return text; }
    // The controller of the first bound id. The static_cast is unchecked and relies on the
    // generator behind the view having made a JucedGuiParamController, as Generator does.
    JucedGuiParamController& Controller()
    {
        return *static_cast<JucedGuiParamController*>(GetParameterController(GetParamIdFromIdx(0)));
    }
    std::string text = "0.5";
    int updates = 0;
    std::vector<float> feedback;
    std::vector<int32_t> feedbackIds;
};

// Starts a controller for every test and keeps what a view needs around it: the generator and the
// owner component. A test supplies the descriptor and holds the view itself, so the view goes
// before these members do.
class GuiParamControllerTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        Start();
        // The id is looked up only after Start, which sets up the controller whose parameters are
        // searched.
        param = Id("Damper Duration");
    }
    // Replaces the fixture's generator, so an earlier view must be gone before the next call; the
    // loops below ensure it by letting each view end with its iteration. The address of d is
    // stored, so d has to be declared before the view in the test, never passed as a temporary.
    std::unique_ptr<TextView> MakeView(const ParamDescriptor& d)
    {
        generator = std::make_unique<Generator>(controller.get(), &d);
        return std::make_unique<TextView>(generator.get(), static_cast<int32_t>(param), &owner);
    }
    uint32_t param = 0;
    SmartComponent owner{"Knob"};
    std::unique_ptr<Generator> generator;
};

// The description's answers; local presets find the first one through the optional
// storage facet, as their manager asks for it.
TEST_F(GuiParamControllerTest, DescriptionAnswersForPresetsMappingAndTheHost)
{
    // Each case changes a default descriptor and lists the four answers expected. Either storage
    // flag alone turns off only the set-modified answer; the last case leaves the storage flags
    // alone, so that answer stays true while the other three flip.
    const struct {
        const char* name;
        std::function<void(ParamDescriptor&)> set;
        bool setModified, midiAssignable, mappable, automatable;
    } cases[] = {
        {"plain", [](ParamDescriptor&) {}, true, true, false, true},
        {"savedinpreffile", [](ParamDescriptor& d) { d.SetStorageFlag(WrapperLib::kSavedInPrefFile); }, false, true,
            false, true},
        {"notsetmodified", [](ParamDescriptor& d) { d.SetStorageFlag(WrapperLib::kNotSetModified); }, false, true, false,
            true},
        {"mapped, not assignable, not automated",
            [](ParamDescriptor& d) {
                d.mMappable = 1;
                d.mMidiAssignable = 0;
                d.mVst3Flags = 0;
            },
            true, false, true, false},
    };
    for (const auto& c : cases) {
        // A new descriptor each round, so that a flag set by one case cannot leak into the next.
        ParamDescriptor d;
        c.set(d);
        auto view = MakeView(d);
        JucedGuiParamController& controllerOfView = view->Controller();
        const IParameterController* base = &controllerOfView;
        // Starts from the IParameterController pointer on purpose: the facet must be reachable
        // from the interface alone, and the cast yields null if the object does not implement it.
        const auto* storage = dynamic_cast<const JuceNorvakLib::ILocalPresetStorage*>(base);
        ASSERT_NE(storage, nullptr) << c.name;
        EXPECT_EQ(storage->IsSetModified(), c.setModified) << c.name;
        EXPECT_EQ(controllerOfView.IsMidiAssignable(), c.midiAssignable) << c.name;
        EXPECT_EQ(controllerOfView.IsMappable(), c.mappable) << c.name;
        EXPECT_EQ(controllerOfView.IsAutomatable(), c.automatable) << c.name;
    }
}

TEST_F(GuiParamControllerTest, ValueTextsByUnit)
{
    ParamDescriptor d;
    d.mName = "Damper Duration";
    // For unit 8 the text is read as a number: below 1 it becomes whole milliseconds (0.25 gives
    // 250 ms, 0.0004 is 0.4 and gives 0 ms), from 1 on it is seconds with three decimals. The
    // other units append the unit text after a space, which is why an empty unit text leaves "0.5
    // " with its trailing space.
    const struct {
        uint32_t unit;
        const char* unitText;
        const char* viewText;
        const char* expected;
    } cases[] = {
        {8, "", "0.25", "250 ms"},
        {8, "", "1.5", "1.500 s"},
        {8, "", "1", "1.000 s"},
        {8, "", "0.0004", "0 ms"},
        // Not a number, or beyond a float: the text as it is, never an exception.
        {8, "", "fast", "fast"},
        {8, "", "1e99", "1e99"},
        {3, "dB", "0.5", "0.5 dB"},
        {9, "", "0.5", "0.5 "},
    };
    for (const auto& c : cases) {
        // The one descriptor is reused, so both unit fields are written in every round, before the
        // view is made over it.
        d.mUnit = c.unit;
        d.mUnitText = c.unitText;
        auto view = MakeView(d);
        view->text = c.viewText;
        EXPECT_EQ(view->Controller().GetValueText(), c.expected) << c.viewText;
    }
}

TEST_F(GuiParamControllerTest, DiscreteIndexAndText)
{
    ParamDescriptor d;
    d.mName = "Damper Duration";
    d.mDiscrete = 1;
    d.mItemTexts = {"A", "B", "C", "D"};
    auto view = MakeView(d);
    JucedGuiParamController& c = view->Controller();
    EXPECT_TRUE(c.IsDiscrete());
    EXPECT_EQ(c.GetNbDiscreteValues(), 4);
    // The expected indices fit four equal bands: 0.2 * 4 = 0.8 gives 0 and 0.5 * 4 = 2 gives 2.
    // The top end 1.0 * 4 = 4 would lie past the last item and is held at 3. Rounding 0.2 * 3 =
    // 0.6 instead would give 1, so the 0.2 case tells the two rules apart.
    const struct {
        float value;
        int index;
        const char* text;
    } cases[] = {{1.0f, 3, "D"}, {0.2f, 0, "A"}, {0.5f, 2, "C"}, {0.0f, 0, "A"}};
    for (const auto& k : cases) {
        c.SetValueNormalized(k.value, false);
        EXPECT_EQ(c.GetDiscreteIndex(), k.index) << k.value;
        // The text comes from the item list; the view's own text is still "0.5" throughout.
        EXPECT_EQ(c.GetValueText(), k.text) << k.value;
    }
}

// The controller's own writes do not come back to its widget; others' do.
TEST_F(GuiParamControllerTest, OwnWritesAreNotEchoed)
{
    ParamDescriptor d;
    d.mName = "Damper Duration";
    auto view = MakeView(d);
    JucedGuiParamController& c = view->Controller();
    EXPECT_GE(c.GetOriginTag(), 8u);
    c.SetValueNormalized(0.25f, false);
    // The write did reach the model; only the call back to the widget is left out.
    EXPECT_FLOAT_EQ(Value(param), 0.25f);
    EXPECT_EQ(view->updates, 0);
    // With true as the second argument the controller updates its own widget too, so the count
    // goes from 0 to 1.
    c.SetValueNormalized(0.3f, true);
    EXPECT_EQ(view->updates, 1);
    controller->SetValue(WrapperLib::BaseController::kOriginController, param, WrapperLib::ParamValue(0.75f));
    EXPECT_EQ(view->updates, 2);
    EXPECT_FLOAT_EQ(c.GetValueNormalized(), 0.75f);
}

// An assignment record too short to hold a parameter id is logged and not read.
TEST_F(GuiParamControllerTest, ShortAssignmentRecordIsNotRead)
{
    // A marker value: it must still be there after the failed call, which shows that the output is
    // left untouched on failure.
    int32_t m = 12345;
    WrapperLib::ParamValue shortRecord;
    // Both bytes are non-zero, so copying even these two into the marker would change it.
    const uint16_t two = 0x0101;
    shortRecord.SetData(&two, sizeof two);
    EXPECT_FALSE(JucedGuiParamController::AssignmentRecordParam(shortRecord, m));
    EXPECT_EQ(m, 12345);

    WrapperLib::ParamValue full;
    WrapperLib::MidiAssignmentChange change;
    change.paramId = 77;
    full.SetData(&change, sizeof change);
    ASSERT_TRUE(JucedGuiParamController::AssignmentRecordParam(full, m));
    EXPECT_EQ(m, 77);

    ParamDescriptor d;
    d.mName = "Damper Duration";
    auto view = MakeView(d);
    LogCapture log({"gui"});
    view->Controller().OnParamChanged(JucedGuiParamController::kAssignmentChangedId, &shortRecord, 2);
    EXPECT_TRUE(log.Contains("ParamIdMidiAssignmentChanged data value size is wrong for param :"));
    EXPECT_TRUE(view->feedback.empty());
    change.paramId = -1; // this controller's own parameter
    full.SetData(&change, sizeof change);
    view->Controller().OnParamChanged(JucedGuiParamController::kAssignmentChangedId, &full, 2);
    // Comparing the whole vector also checks that the widget was redrawn exactly once.
    EXPECT_EQ(view->feedback, std::vector<float>{-1.0f});
}

// A widget that writes two parameters and shows the first, as the editor drives it:
// a value learned from MIDI for the shown parameter reaches the other one, and an
// assignment change of the shown parameter redraws the feedback of both bindings.
// A hardware control taking over changes no decoration.
TEST_F(GuiParamControllerTest, TheShownParameterOfAWidgetOfSeveralSpeaksForItsWrittenOnes)
{
    ASSERT_TRUE(WrapperLib::MessageThread::Instance().IsMessageThread()) << "the test thread is the message thread";
    ParamDescriptor d;
    d.mName = "Damper Duration";
    // Both bindings are described by d, although the second one is "Volume" in the controller.
    generator = std::make_unique<Generator>(controller.get(), &d);
    const uint32_t other = Id("Volume");
    TextView view(generator.get(), {static_cast<int32_t>(param), static_cast<int32_t>(other)}, &owner);
    // Index 0 becomes the shown parameter and the binding at index 1 is selected as well, so that
    // there is a second parameter for the shown one to speak for.
    view.SwitchParam(0);
    view.SetBindingSelected(1, 1);
    ASSERT_EQ(view.GetCurrentIndex(), 0);
    const float before = Value(other);

    controller->SetValue(WrapperLib::BaseController::kOriginController, param, WrapperLib::ParamValue(0.25f));
    EXPECT_EQ(Value(other), before) << "only a learned value is passed on";
    // The shown parameter already holds 0.25 from the write before. The value is passed on all the
    // same, so it is the origin that decides here and not a change of value.
    controller->SetValue(WrapperLib::BaseController::kOriginMidiLearned, param, WrapperLib::ParamValue(0.25f));
    EXPECT_FLOAT_EQ(Value(param), 0.25f);
    EXPECT_FLOAT_EQ(Value(other), 0.25f);
    controller->SetValue(WrapperLib::BaseController::kOriginMidiLearned, other, WrapperLib::ParamValue(0.75f));
    EXPECT_FLOAT_EQ(Value(param), 0.25f) << "a parameter the widget does not show speaks for nobody";

    // Sends an assignment record through the controller, as any parameter write goes, and returns
    // the ids redrawn by that one write. The ids are cleared first so that earlier redraws do not
    // count.
    const auto assignmentChanged = [&](int32_t changedParam, uint32_t origin) {
        WrapperLib::MidiAssignmentChange change;
        change.paramId = changedParam;
        WrapperLib::ParamValue record;
        record.SetData(&change, sizeof change);
        view.feedbackIds.clear();
        controller->SetValue(origin, JucedGuiParamController::kAssignmentChangedId, record);
        return view.feedbackIds;
    };
    // The order is part of the check: the shown parameter is redrawn first, then the other.
    const auto both = std::vector<int32_t>{static_cast<int32_t>(param), static_cast<int32_t>(other)};
    EXPECT_EQ(assignmentChanged(static_cast<int32_t>(param), WrapperLib::BaseController::kOriginController), both);
    // The link runs one way: a change of the parameter that is not shown redraws only its own
    // binding.
    EXPECT_EQ(assignmentChanged(static_cast<int32_t>(other), WrapperLib::BaseController::kOriginController),
        std::vector<int32_t>{static_cast<int32_t>(other)});
    EXPECT_TRUE(assignmentChanged(static_cast<int32_t>(Id("Tuning")), WrapperLib::BaseController::kOriginController)
                    .empty());
    EXPECT_TRUE(
        assignmentChanged(static_cast<int32_t>(param), WrapperLib::BaseController::kOriginTakeoverTarget).empty());

    const auto learnMode = [&](uint32_t origin, float on) {
        controller->SetValue(origin, JucedGuiParamController::kMidiAssignId, WrapperLib::ParamValue(on));
        return view.Controller().GetMidiAssignable()->IsMidiLearnOn();
    };
    // The takeover write is tried while learn mode is still off. After the next line has switched
    // it on, a false answer could no longer show that the write was ignored.
    EXPECT_FALSE(learnMode(WrapperLib::BaseController::kOriginTakeoverTarget, 1.0f));
    EXPECT_TRUE(learnMode(WrapperLib::BaseController::kOriginController, 1.0f));
    EXPECT_FALSE(learnMode(WrapperLib::BaseController::kOriginController, 0.0f));
}

// A hardware knob with a single mapping stands for the control it is mapped to, as
// the product's mapping file sets it: an assignment change of that control redraws
// the knob's decoration, one of another control does not; mapped elsewhere, the knob
// follows its new control and no longer its old one.
TEST_F(GuiParamControllerTest, AKnobWithOneMappingSpeaksForItsControlsAssignment)
{
    // SetUp has already started a controller without this mapping. It is stopped and the tables
    // are reset before the mapping is set and a new controller started; ids are then looked up
    // again from the new one.
    Stop(controller);
    ResetTables();
    mapping = ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string());
    Start();
    WrapperLib::ParamMappingMgr& mappings = controller->GetParamMappingMgr();
    const auto knob = static_cast<int32_t>(Id("Page1_Knob1"));
    const auto volume = static_cast<int32_t>(Id("Volume")), dynamics = static_cast<int32_t>(Id("Dynamics")),
               tuning = static_cast<int32_t>(Id("Tuning"));
    ASSERT_EQ(mappings.GetSingleMappedParam(knob), volume);
    SmartComponent root("Root");
    // The real builder is used here instead of Generator, whose default descriptor would not be
    // mappable, as the first test's plain case shows.
    JucedUIBuilder builder(nullptr, nullptr, &root, 0, controller.get(), &controller->Proxy());
    TextView view(&builder, knob, &owner);
    ASSERT_TRUE(view.Controller().IsMappable());

    // Counts up with each call, so the four assignments use 20 to 23 and the second one for Volume
    // (22) does not merely repeat the first (20).
    int cc = 20;
    const auto redrawnFor = [&](int32_t assigned) {
        view.feedbackIds.clear();
        EXPECT_TRUE(controller->SetMIDICCAssigned(assigned, cc++, 0));
        return view.feedbackIds;
    };
    const auto knobOnly = std::vector<int32_t>{knob};
    // The widget is redrawn under the knob's own id, not under the id of the control that was
    // assigned.
    EXPECT_EQ(redrawnFor(volume), knobOnly);
    EXPECT_TRUE(redrawnFor(dynamics).empty());
    // The new mapping replaces the old one: a single mapped parameter is still reported, now
    // Tuning.
    mappings.AssignMapping(knob, tuning, 0);
    ASSERT_EQ(mappings.GetSingleMappedParam(knob), tuning);
    EXPECT_TRUE(redrawnFor(volume).empty());
    EXPECT_EQ(redrawnFor(tuning), knobOnly);
}

// Adds nothing to the base fixture, so each test has to call Start itself before it builds
// anything over the controller.
class GuiBuilderTest : public ControllerTest {};

TEST_F(GuiBuilderTest, ParameterNamesAreCheckedWhenAsked)
{
    Start();
    SmartComponent root("Root");
    JucedUIBuilder builder(nullptr, nullptr, &root, 0, controller.get(), &controller->Proxy());
    bool internal = true;
    // Without the check an unknown name gives the all-ones id and leaves the in-out argument as it
    // was.
    EXPECT_EQ(builder.GetParamIdFromString("Knob1", "Foo", internal), 0xFFFFFFFFu); // no check yet
    EXPECT_TRUE(internal);
    // From here on an unknown name throws instead of returning the all-ones id. A known name still
    // returns its id, and sets the in-out argument to false for this parameter.
    builder.SetFlags(2);
    internal = true;
    EXPECT_EQ(builder.GetParamIdFromString("Knob1", "Damper Duration", internal), Id("Damper Duration"));
    EXPECT_FALSE(internal);
    // The value passed in for internal chooses the first word of the message. The idx in it is the
    // all-ones id 0xFFFFFFFF printed as an unsigned decimal.
    const struct {
        bool internal;
        const char* message;
    } cases[] = {
        {false, "Vst Parameter (name:Foo,idx:4294967295) not defined for component Knob1(GUI/JucedUIBuilder::Line 31)"},
        {true, "Internal Parameter (name:Foo,idx:4294967295) not defined for component Knob1(GUI/JucedUIBuilder::Line 31)"},
    };
    for (const auto& c : cases) {
        // Set again in each round because the call takes it by reference and may change it.
        internal = c.internal;
        try {
            builder.GetParamIdFromString("Knob1", "Foo", internal);
            // Reached only if the call returns, so a missing exception fails the test rather than
            // passing unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const CException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(GuiBuilderTest, DumpListsTheSlotsParameters)
{
    Start();
    SmartComponent root("Root");
    JucedUIBuilder builder(nullptr, nullptr, &root, 0, controller.get(), &controller->Proxy());
    const std::string path = dir / "param.txt";
    ASSERT_TRUE(builder.DumpParametersTo(path, false));
    const std::string text = ReadWholeFile(path);
    // The match includes the padding after the name, six spaces behind its 15 characters, so a
    // different column width in the dump fails here. The start of the dump is printed on failure.
    EXPECT_NE(text.find("Param: Damper Duration      - Id:"), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("MIDI CC helper "), std::string::npos);
    EXPECT_NE(text.find(" ---- "), std::string::npos);
}

} // namespace
} // namespace Norvak::test
