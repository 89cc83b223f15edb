/*
 * Builds groups that tie buttons or a parameter to pages and checks which page shows, which
 * signals are sent and in what order, and what is refused. The tests cover plain groups, a single
 * toggle with an off page, groups that follow a parameter, sliding groups whose timer is ticked by
 * hand, and groups that resize a base component. In the parameter-driven tests the model is set up
 * before Build, since the group reads it to find its pages. Record is called after Build, because
 * it connects to the signals of the group just created.
 */
#include "Exception.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/BlurableComponent.h"
#include "widgets/lists/SlidingTabbedGroupControlled.h"
#include "widgets/lists/TabbedGroup.h"
#include "widgets/lists/TabbedGroupControlled.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::Button;
using Norvak::JuceNorvakLib::TabbedGroup;
using Norvak::JuceNorvakLib::TabbedGroupControlled;
using Strings = std::vector<std::string>;

namespace {

// Buttons B0.., pages P0.. and, with `off`, an off page "Off".
std::string Widgets(int count, bool off = false)
{
    std::string xml;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Buttons sit side by side, but the pages share one place, so visibility is what tells
        // which page is shown.
        xml += "<button title='B" + n + "' x='" + std::to_string(50 * i) + "' y='0' w='40' h='20'/>";
        xml += "<smartcomponent title='P" + n + "' x='0' y='30' w='100' h='100'/>";
    }
    if (off)
        xml += "<smartcomponent title='Off' x='0' y='30' w='100' h='100'/>";
    return xml;
}

std::string Controllers(int count)
{
    std::string xml;
    // The order of the controllers gives the page index, so pair i of button and page answers to
    // index i.
    for (int i = 0; i < count; ++i)
        xml += "<controller control='B" + std::to_string(i) + "' component='P" + std::to_string(i) + "'/>";
    return xml;
}

struct TabbedGroups : ActionsTest {
    // Receives the group's signals; each slot registered on it appends a line to the list below.
    Slots recorder;
    Strings lines;

    // The fake model keeps the views it told; those of the previous build are gone.
    std::string Build(const std::string& components, const std::string& actions)
    {
        params.model.views.clear();
        return ActionsTest::Build(components, actions);
    }

    // Signals sent before this call, such as those from building, are not recorded. A failed
    // ASSERT here leaves just this function, not the calling test.
    void Record(const std::string& group)
    {
        Signals* signals = builder->FindSignals(group);
        ASSERT_NE(signals, nullptr);
        for (const char* name : {"SwitchVisible", "SwitchVisibleByClick", "ChangeFinishedForComponent"}) {
            const std::string signal = name;
            const std::string slot = group + " " + signal;
            // The signal name is captured by value because the slot runs long after this loop pass
            // has ended.
            recorder.RegisterSlot<void(int)>(slot, [this, signal](int v) { lines.push_back(signal + " " + std::to_string(v)); });
            ASSERT_TRUE(SignalConnector(signals, &recorder).Connect(signal, slot));
        }
        // ChangeFinished carries no index, so it needs a slot of another type and cannot join the
        // loop above.
        const std::string slot = group + " ChangeFinished";
        recorder.RegisterSlot<void()>(slot, [this] { lines.push_back("ChangeFinished"); });
        ASSERT_TRUE(SignalConnector(signals, &recorder).Connect("ChangeFinished", slot));
    }
    Strings Take()
    {
        // Swapping with an empty list clears the record, so each check sees what happened since
        // the last one.
        Strings taken;
        taken.swap(lines);
        return taken;
    }
    Button* ButtonAt(int i) { return dynamic_cast<Button*>(builder->GetComponent("B" + std::to_string(i))); }
    // Which buttons are on and which pages show, as "10" / "10" strings.
    std::string States(int count)
    {
        // Buttons come before the slash and pages after it: "010/010" means that button 1 is on
        // and page 1 shows.
        std::string buttons, pages;
        for (int i = 0; i < count; ++i) {
            buttons += ButtonAt(i)->GetToggleState() ? '1' : '0';
            pages += builder->GetComponent("P" + std::to_string(i))->isVisible() ? '1' : '0';
        }
        return buttons + "/" + pages;
    }
    // Plays a whole mouse visit, since the group may react to the pointer entering as well as to
    // the click. The exit point lies outside the 40 by 20 button.
    void Click(int i)
    {
        Button* button = ButtonAt(i);
        button->mouseEnter(MouseAt(*button, 5, 5));
        button->mouseDown(MouseAt(*button, 5, 5, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
        button->mouseUp(MouseAt(*button, 5, 5, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
        button->mouseExit(MouseAt(*button, 100, 100));
    }
};

} // namespace

TEST_F(TabbedGroups, ClicksSwitchPages)
{
    ASSERT_EQ(Build(Widgets(3), "<tabbed_group title='g'>" + Controllers(3) + "</tabbed_group>"), "");
    // Without a default element the group starts on page 0.
    EXPECT_EQ(States(3), "100/100");
    Record("g");
    Click(2);
    EXPECT_EQ(States(3), "001/001");
    // A click reports itself first, then the switch, then the end of the change.
    EXPECT_EQ(Take(), (Strings{"SwitchVisibleByClick 2", "SwitchVisible 2", "ChangeFinishedForComponent 2"}));
    // Clicking the shown page's button switches it back on; the page stays.
    Click(2);
    EXPECT_EQ(States(3), "001/001");
    Call<void()>("g", "SetActivePage_1");
    EXPECT_EQ(States(3), "010/010");
    // The click on the page already shown sends all three signals again, while the slot call
    // leaves out SwitchVisibleByClick because no button was pressed.
    EXPECT_EQ(Take(), (Strings{"SwitchVisibleByClick 2", "SwitchVisible 2", "ChangeFinishedForComponent 2", "SwitchVisible 1", "ChangeFinishedForComponent 1"}));
    Call<void(int)>("g", "SetActive", 0);
    EXPECT_EQ(States(3), "100/100");
    // An index with no page (a slot, or a parameter the host automates) is refused
    // with one report, not thrown into whoever emitted it; the page stays.
    for (const int index : {5, -1}) {
        // A new capture for each index keeps the count of one line per refused call exact.
        LogCapture log({"gui"});
        EXPECT_NO_THROW(Call<void(int)>("g", "SetActive", index));
        EXPECT_EQ(States(3), "100/100");
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("Idx " + std::to_string(index) + " not valid for tabbed button group g"),
            std::string::npos);
    }
}

TEST_F(TabbedGroups, AllOffIndexAndSelectionOnEntry)
{
    ASSERT_EQ(Build(Widgets(3), "<tabbed_group title='g' all-off-idx='0'>" + Controllers(3) + "</tabbed_group>"), "");
    Click(1);
    EXPECT_EQ(States(3), "010/010");
    Click(1);
    // Switching the current button off falls back to the all-off page, here 0, and button 0 comes
    // on with it.
    EXPECT_EQ(States(3), "100/100");

    ASSERT_EQ(Build(Widgets(3), "<tabbed_group title='g' select-on-mouse-entry='1'>" + Controllers(3) + "</tabbed_group>"),
        "");
    Button* button = ButtonAt(2);
    button->mouseEnter(MouseAt(*button, 5, 5));
    // Entering the button is enough to switch; no press has happened yet.
    EXPECT_EQ(States(3), "001/001");
    // A click toggles the button but the group does not act on it.
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    button->mouseDown(MouseAt(*button, 5, 5, left));
    button->mouseUp(MouseAt(*button, 5, 5, left));
    EXPECT_EQ(States(3), "000/001");
}

TEST_F(TabbedGroups, OneToggleWithAnOffPage)
{
    // With a single toggle the index is its state and not a page number: 0 is off and shows "Off",
    // 1 is on and shows P0. The default idx of 0 therefore starts on the off page.
    ASSERT_EQ(Build(Widgets(1, true),
                  "<tabbed_group title='g'><controller control='B0' component='P0' component_off='Off'/>"
                  "<default idx='0'/></tabbed_group>"),
        "");
    auto off = [&] { return builder->GetComponent("Off")->isVisible(); };
    EXPECT_FALSE(ButtonAt(0)->GetToggleState());
    EXPECT_TRUE(off());
    Record("g");
    Call<void()>("g", "SetActivePage_1");
    EXPECT_EQ(States(1), "1/1");
    EXPECT_FALSE(off());
    Call<void()>("g", "SetActivePage_0");
    EXPECT_EQ(States(1), "0/0");
    EXPECT_TRUE(off());
    Click(0);
    EXPECT_EQ(States(1), "1/1");
    // One line for each of the two slot calls and the click. In this form of group the signals
    // that carry an index stay silent.
    EXPECT_EQ(Take(), (Strings{"ChangeFinished", "ChangeFinished", "ChangeFinished"}));
    LogCapture log({"gui"});
    Call<void()>("g", "HidePage_1");
    EXPECT_TRUE(log.Contains("Inavlid index for TabbedGroup::HidePage \n[LOG] ## inIdx = 1\n[LOG] ## mName = g"));
    // The refused call leaves both the button and its page as they were.
    EXPECT_EQ(States(1), "1/1");
}

TEST_F(TabbedGroups, ControlledGroupFollowsItsParameter)
{
    // Three values, one for each page, so pages 0, 1 and 2 stand at 0, 0.5 and 1 on the normalized
    // scale.
    params.model.items[9] = 3;
    params.model.texts[9] = {"A", "B", "C"};
    ASSERT_EQ(Build(Widgets(3), "<tabbed_group title='g'>" + Controllers(3) + "<default param='9' idx='0'/></tabbed_group>"),
        "");
    auto* group = Action<TabbedGroupControlled>("g");
    ASSERT_NE(group, nullptr);
    EXPECT_NO_THROW(group->CheckParameters());
    // Clears what building and checking left behind, so the click's own calls can be compared
    // exactly.
    params.model.calls.clear();
    Click(1);
    // Page 1 of three is written as 1 / (3 - 1) = 0.5, between the begin and end of an edit.
    EXPECT_EQ(params.model.calls, (Strings{"BeginEdit 9", "SetValueNormalized 9 0.500", "EndEdit 9"}));
    EXPECT_EQ(States(3), "010/010");
    // "SetActive" shows the parameter's page, not the one asked for.
    Call<void(int)>("g", "SetActive", 2);
    EXPECT_EQ(States(3), "010/010");
    // Unlike SetActive, this slot writes the parameter, and the page then follows: 2 / (3 - 1) =
    // 1.0.
    Call<void(int)>("g", "ActivateParameter", 2);
    EXPECT_FLOAT_EQ(params.model.values[9], 1.0f);
    EXPECT_EQ(States(3), "001/001");
    // A change from the host side.
    params.model.Change(9, 0.0f);
    EXPECT_EQ(States(3), "100/100");
    // A value without a page is logged and changes nothing.
    params.model.items[9] = 5;
    LogCapture log({"gui"});
    params.model.Change(9, 1.0f);
    EXPECT_EQ(States(3), "100/100");
    EXPECT_TRUE(log.Contains("No page for the parameter's value"));
    // The slots meet the same value, or an index without a page: refused, nothing
    // thrown or written.
    params.model.calls.clear();
    // Index 4 exists among the parameter's five values but has no page, so the write is refused
    // before the model is touched.
    EXPECT_NO_THROW(Call<void(int)>("g", "ActivateParameter", 4));
    EXPECT_NO_THROW(Call<void()>("g", "RefreshParameter"));
    // Page 0 does exist, but this slot goes by the parameter, which still holds value 4.
    EXPECT_NO_THROW(Call<void(int)>("g", "SetActive", 0));
    EXPECT_TRUE(params.model.calls.empty());
    EXPECT_EQ(States(3), "100/100");
    // Two value texts against three buttons make the check throw.
    params.model.texts[9] = {"A", "B"};
    try {
        group->CheckParameters();
        ADD_FAILURE() << "no exception";
    } catch (const Norvak::CException& error) {
        // Searching backwards from position 0 can match just at the start, so this tests the
        // beginning of the message and leaves its ending open.
        EXPECT_EQ(std::string(error.what())
                      .rfind("There is not as many parameter id as buttons in the tabbed group 'g'. comp: 3 param: 2", 0),
            0u)
            << error.what();
    }
}

TEST_F(TabbedGroups, CreationErrors)
{
    // Each faulty group is paired with the full text that Build must return. Three pages allow
    // indices 0 to 2, so 3 is out of range, and a default that names nothing counts as index -1.
    const std::pair<std::string, std::string> cases[] = {
        {"<tabbed_group title='g'><controller control='P0' component='P1'/></tabbed_group>",
            "Controller (P0) on group g should be a toggle button"},
        {"<tabbed_group title='g'><controller control='B0' component='Nowhere'/></tabbed_group>",
            "Widget (Nowhere) not found on node g"},
        {"<tabbed_group title='g'><controller control='B0' component='P0' component_off='P1'/>"
         "<controller control='B1' component='P2'/></tabbed_group>",
            "Cannot add another connection when using a tabbed group controlled by one toggle for component g"},
        {"<tabbed_group title='g'>" + Controllers(3) + "<default idx='3'/></tabbed_group>",
            "Idx 3 not valid for tabbed button group g"},
        {"<tabbed_group title='g'>" + Controllers(3) + "<default/></tabbed_group>",
            "Idx -1 not valid for tabbed button group g"},
    };
    for (const auto& [actions, message] : cases) {
        SCOPED_TRACE(actions);
        EXPECT_EQ(Build(Widgets(3), actions), message);
    }
    // The first page named by "default".
    ASSERT_EQ(Build(Widgets(3), "<tabbed_group title='g'>" + Controllers(3) + "<default component='P2'/></tabbed_group>"),
        "");
    // A default may name a page by its title; P2 is the third one, so index 2 is shown at the
    // start.
    EXPECT_EQ(States(3), "001/001");
}

namespace {

// Pages at (0, 0) of a 100 x 100 box.
std::string SlidingPages()
{
    std::string xml = "<smartcomponent title='Box' x='0' y='0' w='100' h='100'>";
    for (int i = 0; i < 3; ++i)
        xml += "<smartcomponent title='P" + std::to_string(i) + "' x='0' y='0' w='100' h='100'/>";
    return xml + "</smartcomponent>";
}

std::string Sliding(const std::string& attributes)
{
    // The controllers name pages but no buttons, and the default gives a parameter without an idx,
    // so the parameter's value decides which page shows.
    return "<sliding_tabbed_group title='g' " + attributes +
        "><controller component='P0'/><controller component='P1'/><controller component='P2'/>"
        "<default param='9'/></sliding_tabbed_group>";
}

} // namespace

// Pages that are blurable components blur along the slide while they move, by
// the eased distance of each step, and are sharp again when the slide lands or
// leaves them for a new target.
TEST_F(TabbedGroups, SlidingPagesBlurWhileTheyMove)
{
    params.model.items[9] = 3;
    // Set before building so that the group starts on P0.
    params.model.values[9] = 0.0f;
    std::string pages = "<smartcomponent title='Box' x='0' y='0' w='100' h='100'>";
    for (int i = 0; i < 3; ++i)
        pages += "<blurable-component title='P" + std::to_string(i) + "' x='0' y='0' w='100' h='100'/>";
    ASSERT_EQ(Build(pages + "</smartcomponent>", Sliding("time-ms='300'")), "");
    auto* group = Action<Norvak::JuceNorvakLib::SlidingTabbedGroupControlled>("g");
    ASSERT_NE(group, nullptr);
    const auto page = [&](const char* title) {
        return dynamic_cast<Norvak::JuceNorvakLib::BlurableComponent*>(builder->GetComponent(title));
    };
    ASSERT_NE(page("P2"), nullptr);
    params.model.Change(9, 0.5f); // to P1, 6 linear steps
    group->timerCallback();
    group->timerCallback();
    for (const char* title : {"P0", "P1"}) {
        EXPECT_EQ(page(title)->GetMode(), 2) << title; // vertical
        // One of six linear steps over a height of 100 moves 100 / 6, about 16.7 pixels; times
        // 0.04 that is a blur of about 0.67.
        EXPECT_NEAR(page(title)->GetBlurSize(), 100.0f * 0.04f / 6.0f, 1e-3f) << title;
    }
    // The target changes after two of six steps, so a page leaves the slide midway and has to lose
    // its blur at once.
    params.model.Change(9, 1.0f); // P1 slides on to P2; P0 leaves the slide
    EXPECT_EQ(page("P0")->GetMode(), 0);
    // Six ticks for the new slide and one more to land.
    for (int i = 0; i < 7; ++i)
        group->timerCallback();
    for (const char* title : {"P0", "P1", "P2"})
        EXPECT_EQ(page(title)->GetMode(), 0) << title;
    EXPECT_EQ(group->GetShownIndex(), 2);
}

TEST_F(TabbedGroups, SlidingGroupSlidesToTheParametersPage)
{
    params.model.items[9] = 3;
    struct Case {
        const char* attributes;
        int steps;
        bool backwards;
    };
    // 300 ms gives six steps. In circular order page 2 is one step back from page 0, so that slide
    // runs backwards; without it the group moves forward.
    const Case cases[] = {
        {"time-ms='300' circular-order='1'", 6, true},
        {"time-ms='300'", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The previous case leaves the parameter at 1.0, so it goes back to 0 for the new group to
        // start on P0.
        params.model.values[9] = 0.0f;
        ASSERT_EQ(Build(SlidingPages(), Sliding(c.attributes)), "");
        auto* group = Action<Norvak::JuceNorvakLib::SlidingTabbedGroupControlled>("g");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetSteps(), c.steps);
        Record("g");
        params.model.Change(9, 1.0f);
        EXPECT_TRUE(group->isTimerRunning());
        EXPECT_EQ(group->IsBackwards(), c.backwards);
        SmartComponent* incoming = builder->GetComponent("P2");
        SmartComponent* outgoing = builder->GetComponent("P0");
        // Halfway (linear easing): both pages half in view.
        for (int i = 0; i < 3; ++i)
            group->timerCallback();
        // After three of six steps the outgoing page has moved 50 of its 100 pixels, and the
        // incoming one has 50 left to go. Running backwards flips both signs.
        EXPECT_EQ(outgoing->getY(), c.backwards ? 50 : -50);
        EXPECT_EQ(incoming->getY(), c.backwards ? -50 : 50);
        EXPECT_TRUE(incoming->isVisible());
        for (int i = 0; i < 3; ++i)
            group->timerCallback();
        // The sixth tick sends the signals and hides the old page, but the timer is still running.
        EXPECT_EQ(Take(), (Strings{"SwitchVisible 2", "ChangeFinishedForComponent 2"}));
        EXPECT_FALSE(outgoing->isVisible());
        // The seventh tick leaves the new page at exactly (0, 0) and stops the timer.
        group->timerCallback();
        EXPECT_FALSE(group->isTimerRunning());
        EXPECT_EQ(incoming->getPosition(), juce::Point<int>(0, 0));
        EXPECT_EQ(group->GetShownIndex(), 2);
    }

    // Below one step the first tick only places the new page.
    params.model.values[9] = 0.0f;
    ASSERT_EQ(Build(SlidingPages(), Sliding("time-ms='40' horizontal-sliding='1'")), "");
    auto* group = Action<Norvak::JuceNorvakLib::SlidingTabbedGroupControlled>("g");
    // 40 ms is too short for a single step, so the count comes out as 0 and nothing is animated.
    EXPECT_EQ(group->GetSteps(), 0);
    Record("g");
    params.model.Change(9, 0.5f);
    group->timerCallback();
    EXPECT_FALSE(group->isTimerRunning());
    // A change without steps sends none of the recorded signals, though the shown index moves to
    // 1.
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(group->GetShownIndex(), 1);

    // A sliding group has no buttons here to choose a page, so building it without a parameter is
    // an error.
    EXPECT_EQ(Build(SlidingPages(), "<sliding_tabbed_group title='g'><controller component='P0'/></sliding_tabbed_group>"),
        "Sliding tabbed group g needs a default child that names its parameter");
}

TEST_F(TabbedGroups, ResizableGroupFitsItsBase)
{
    const std::string widgets = "<smartcomponent title='Base' x='5' y='5' w='200' h='50'/>"
                                "<button title='B0' x='0' y='0' w='40' h='20'/><button title='B1' x='50' y='0' w='40' h='20'/>"
                                "<smartcomponent title='P0' x='0' y='30' w='120' h='100'/>"
                                "<smartcomponent title='P1' x='0' y='30' w='150' h='300'/>"
                                "<smartcomponent title='Off' x='0' y='30' w='80' h='60'/>";
    const std::string controllers = "<controller control='B0' component='P0'/><controller control='B1' component='P1'/>";
    ASSERT_EQ(Build(widgets, "<resizable_tabbed_group title='g' base-component='Base' base-h='40'>" + controllers + "</resizable_tabbed_group>"), "");
    SmartComponent* base = builder->GetComponent("Base");
    Call<void(int)>("g", "SetActive", 1);
    // The height is base-h plus the page's height, 40 + 300 = 340. The width stays at 200 although
    // P1 is 150 wide, because without resize-flags just the height follows.
    EXPECT_EQ(base->getBounds(), juce::Rectangle<int>(5, 5, 200, 340));
    Call<void(int)>("g", "SetActive", 0);
    EXPECT_EQ(base->getBounds(), juce::Rectangle<int>(5, 5, 200, 140));
    // The shown page growing grows the base; a hidden page does not.
    builder->GetComponent("P0")->setSize(120, 150);
    // The group reacts to the page's own resize, with no switch needed: 40 + 150 = 190.
    EXPECT_EQ(base->getHeight(), 190);
    builder->GetComponent("P1")->setSize(150, 10);
    EXPECT_EQ(base->getHeight(), 190);

    // Both sides follow with flags 3; a parameter change fits as well.
    params.model.items[9] = 2;
    ASSERT_EQ(Build(widgets, "<resizable_tabbed_group title='g' base-component='Base' base-w='10' base-h='20' resize-flags='3'>" + controllers + "<default param='9' idx='0'/></resizable_tabbed_group>"), "");
    // The rebuild creates new components, so the pointer from the earlier build must not be used
    // again.
    base = builder->GetComponent("Base");
    params.model.Change(9, 1.0f);
    // Page 1 gives 10 + 150 = 160 wide and 20 + 300 = 320 high; the position of the base stays at
    // (5, 5).
    EXPECT_EQ(base->getBounds(), juce::Rectangle<int>(5, 5, 160, 320));
    params.model.Change(9, 0.0f);
    EXPECT_EQ(base->getBounds(), juce::Rectangle<int>(5, 5, 130, 120));

    // One toggle: off fits the off page.
    ASSERT_EQ(Build(widgets, "<resizable_tabbed_group title='g' base-component='Base' resize-flags='2'>"
                             "<controller control='B0' component='P0' component_off='Off'/></resizable_tabbed_group>"),
        "");
    base = builder->GetComponent("Base");
    Call<void()>("g", "SetActivePage_0");
    // With no base-h nothing is added, so the base takes the off page's height of 60, and then
    // P0's 100.
    EXPECT_EQ(base->getHeight(), 60);
    Call<void()>("g", "SetActivePage_1");
    EXPECT_EQ(base->getHeight(), 100);
    // A base component that is gone ends the fitting.
    delete builder->GetRoot()->RemoveChild("Base");
    EXPECT_NO_THROW(Call<void()>("g", "SetActivePage_0"));
}
