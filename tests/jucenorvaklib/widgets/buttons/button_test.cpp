#include "widgets/buttons/Button.h"
#include "widgets/buttons/ButtonControlled.h"
#include "widgets/buttons/CircularButton.h"
#include "widgets/buttons/ConfirmationButton.h"
#include "widgets/buttons/Led.h"
#include "widgets/buttons/ModulableButton.h"
#include "widgets/buttons/ParamLabel.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/ParamTextDisplay.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/PointerThroughPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::Button;
using Norvak::JuceNorvakLib::ButtonControlled;
using Norvak::JuceNorvakLib::Led;
using Norvak::JuceNorvakLib::ParamLabel;
using Norvak::JuceNorvakLib::ParamTextDisplay;
using Strings = std::vector<std::string>;

namespace {

// Records the signals of a widget as "name value" lines.
struct SignalRecorder : Slots {
    Strings lines;
    void Listen(Signals* signals, const std::string& name, bool withInt)
    {
        const std::string slot = "record " + name;
        if (withInt)
            RegisterSlot<void(int)>(slot, [this, name](int v) { lines.push_back(name + " " + std::to_string(v)); });
        else
            RegisterSlot<void()>(slot, [this, name] { lines.push_back(name); });
        ASSERT_TRUE(SignalConnector(signals, this).Connect(name, slot)) << name;
    }
    void ListenToButton(Signals* button)
    {
        Listen(button, "ToggleStateChanged", true);
        Listen(button, "ToggleOn", false);
        Listen(button, "ToggleOff", false);
        Listen(button, "ToggleStatus", true);
    }
    Strings Take()
    {
        Strings taken;
        taken.swap(lines);
        return taken;
    }
};

juce::ModifierKeys LeftButton() { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier); }
juce::ModifierKeys RightButton() { return juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier); }

// A press and release over the button (hovered), or a release outside it.
void Click(Button& button, juce::ModifierKeys mods = LeftButton())
{
    button.mouseEnter(MouseAt(button, 5, 5));
    button.mouseDown(MouseAt(button, 5, 5, mods));
    button.mouseUp(MouseAt(button, 5, 5, mods));
}

struct ButtonWidgets : ActionsTest {
    SignalRecorder recorder;

    // The fake model keeps the views it told; those of the previous build are gone.
    std::string Build(const std::string& components, const std::string& actions)
    {
        params.model.views.clear();
        return ActionsTest::Build(components, actions);
    }

    template <class T>
    T* Built(const std::string& title)
    {
        return dynamic_cast<T*>(builder->GetComponent(title));
    }
    // Writes a solid PNG of that colour into the scratch folder (next to the GUI file).
    void WritePng(const std::string& name, juce::Colour colour)
    {
        juce::Image image(juce::Image::ARGB, 8, 8, true);
        image.clear(image.getBounds(), colour);
        WriteScratchPng(name, image);
    }
};

} // namespace

// The signals of one press and release for each kind of button, and what a release
// outside or a left click on a right-click-only toggle does.
TEST_F(ButtonWidgets, PressAndReleaseSignals)
{
    struct Case {
        const char* name;
        const char* attributes;
        bool releaseOutside;
        bool rightButton;
        Strings expected;
        bool finalState;
    };
    const Case cases[] = {
        {"monostable", "monostable='1'", false, false,
            {"ToggleStateChanged 1", "ToggleOn", "ToggleStatus 1", "ToggleStateChanged 0", "ToggleOff",
                "ToggleStatus 0"},
            false},
        {"toggle flips on release", "", false, false, {"ToggleStateChanged 1", "ToggleOn", "ToggleStatus 1"}, true},
        {"toggle released outside", "", true, false, {}, false},
        {"toggle on press", "istrigonmousedown='1'", false, false,
            {"ToggleStateChanged 1", "ToggleOn", "ToggleStatus 1"}, true},
        {"monostable never on", "monostable='1' istrigonmousedown='0'", false, false, {"ToggleStatus 0"}, false},
        {"right-click-only, left click", "right-click-only='1'", false, false, {}, false},
        {"right-click-only, right click", "right-click-only='1'", false, true,
            {"ToggleStateChanged 1", "ToggleOn", "ToggleStatus 1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Build(std::string("<button title='b' x='0' y='0' w='40' h='20' ") + c.attributes + "/>", ""), "");
        auto* button = Built<Button>("b");
        ASSERT_NE(button, nullptr);
        recorder = {};
        recorder.ListenToButton(button);
        int clicks = 0;
        struct ClickCounter : ISmartComponentListener {
            int& count;
            explicit ClickCounter(int& c) : count(c) {}
            void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override { ++count; }
        } counter(clicks);
        button->AddSmartComponentListener(&counter);
        const juce::ModifierKeys mods = c.rightButton ? RightButton() : LeftButton();
        button->mouseEnter(MouseAt(*button, 5, 5));
        button->mouseDown(MouseAt(*button, 5, 5, mods));
        if (c.releaseOutside)
            button->mouseExit(MouseAt(*button, 60, 5));
        button->mouseUp(MouseAt(*button, c.releaseOutside ? 60.0f : 5.0f, 5, mods));
        EXPECT_EQ(recorder.Take(), c.expected);
        EXPECT_EQ(button->GetToggleState(), c.finalState);
        // The click reaches listeners except after a release outside.
        EXPECT_EQ(clicks, c.releaseOutside ? 0 : 1);
        button->RemoveSmartComponentListener(&counter);
    }
}

// Slots go through SetToggleState: an unchanged state still reports its status and
// re-applies the state colours.
TEST_F(ButtonWidgets, SlotsAndStateColours)
{
    ASSERT_EQ(Build("<button title='b' x='0' y='0' w='40' h='20' bg-color='0xFF112233' bg-active-color='0xFF445566'"
                    " text-color='0xFF000001' text-color-active='0xFF000002' text='Off' text-active='On'/>",
                  ""),
        "");
    auto* button = Built<Button>("b");
    recorder.ListenToButton(button);
    Call<void()>("b", "SwitchOn");
    Call<void()>("b", "SwitchOn");
    EXPECT_EQ(recorder.Take(), (Strings{"ToggleStateChanged 1", "ToggleOn", "ToggleStatus 1", "ToggleStatus 1"}));
    EXPECT_EQ(button->backgroundColour, 0xFF445566u);
    EXPECT_EQ(button->textColour, 0xFF000002u);
    EXPECT_EQ(button->text, "On");
    Call<void(int)>("b", "ChangeToggleState", 0);
    EXPECT_EQ(button->backgroundColour, 0xFF112233u);
    EXPECT_EQ(button->textColour, 0xFF000001u);
    EXPECT_EQ(button->text, "Off");
    Call<void(const std::string&)>("b", "SetBackgroundColorInactive", std::string("FF00FF00"));
    EXPECT_EQ(button->backgroundColour, 0xFF00FF00u);
    Call<void()>("b", "InverseToggleState");
    EXPECT_TRUE(button->GetToggleState());
    EXPECT_EQ(button->backgroundColour, 0xFF445566u);
}

// Every creation error of these widgets, with its exact text, through the builder.
TEST_F(ButtonWidgets, CreationErrors)
{
    params.model.items[5] = 2;
    params.model.items[6] = 3;
    const std::pair<std::string, std::string> cases[] = {
        {"<button title='b' bg-active-color='0x00FFFFFF'/>",
            "Cannot use transparentwhite colour for attribute bg-active-color on component buttonas it is the default "
            "value"},
        {"<button title='b' text-color-hover='00FFFFFF'/>",
            "Cannot use transparentwhite colour for attribute text-color-hover on component buttonas it is the default "
            "value"},
        {"<icon-button title='b' icon-margin='2' icon-margin-before='3'/>",
            "icon-button: Can't set icon-margin if icon-margin-before or icon-margin-after is set."},
        {"<button title='b' img-on='absent.png'/>", "Can't find image for button b"},
        {"<button title='b' img-path='half' no-hover-img='0'/>", "Can't find image for button b"},
        {"<buttoncontrolled title='b' param='5' state-on-value='1' state-on-discrete-value='1'/>",
            "buttoncontrolled b: state-on-value and state-on-discrete-value are exclusive."},
        {"<buttoncontrolled title='b' param='7' state-on-discrete-value='1'/>",
            "buttoncontrolled b: can't use state-on-discrete-value with non-discrete parameter.P7"},
        {"<buttoncontrolled title='b' param='7' state-off-discrete-value='1'/>",
            "buttoncontrolled b: can't use state-off-discrete-value with non-discrete parameter P7"},
        {"<buttoncontrolled title='b' param='5' state-on-discrete-value='2'/>",
            "buttoncontrolled b: using state-on-discrete-value=\"2\" but param has 2 discrete values."},
        {"<buttoncontrolled title='b' param='5' state-off-value='0' state-off-discrete-value='0'/>",
            "buttoncontrolled b: state-off-value and state-off-discrete-value are exclusive."},
        {"<buttoncontrolled title='b' param='5' automatic-reset-ms='soon'/>", "invalid stoi argument"},
        {"<buttoncontrolled title='b' param='5' automatic-reset-ms='99999999999'/>", "stoi argument out of range"},
        {"<led title='l' param='5' image='nowhere.png'/>", "Can't find image nowhere.png for Led l"},
        {"<param-label title='l' param='5' min-val='0'/>", "Attribute (max-val) required not defined"},
    };
    WritePng("halfOn.png", juce::Colours::green);
    WritePng("halfOff.png", juce::Colours::red);
    for (const auto& [xml, message] : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(Build(xml, ""), message);
    }
    // The same prefix without hover images is accepted.
    EXPECT_EQ(Build("<button title='b' x='0' y='0' w='8' h='8' img-path='half' no-hover-img='1'/>", ""), "");
    EXPECT_EQ(Build("<buttoncontrolled title='b' x='0' y='0' w='8' h='8' param='6' state-on-discrete-value='2'/>", ""), "");
    EXPECT_FLOAT_EQ(Built<ButtonControlled>("b")->GetStateOnValue(), 1.0f);
}

// What a click writes and what a model value shows, for the value attributes.
TEST_F(ButtonWidgets, ControlledValuesAgainstTheModel)
{
    params.model.items[6] = 3;
    struct Case {
        const char* name;
        int param;
        const char* attributes;
        float onWritten; // written by the first click (-1: nothing)
        float model; // then a model value
        bool shownOn;
    };
    const Case cases[] = {
        {"plain toggle", 7, "", 1.0f, 0.3f, true},
        {"plain toggle, zero is off", 7, "", 1.0f, 0.0f, false},
        {"inverted", 7, "invert='1'", 0.0f, 0.0f, true},
        {"on value", 7, "state-on-value='0.5' state-off-value='0.25'", 0.5f, 0.25f, true},
        {"discrete on index", 6, "state-on-discrete-value='2'", 1.0f, 0.5f, false},
        {"discrete same index", 6, "state-on-discrete-value='1'", 0.5f, 0.4f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An inverted button starts off on a parameter at 1.
        params.model.values[c.param] = std::string(c.attributes).find("invert") != std::string::npos ? 1.0f : 0.0f;
        ASSERT_EQ(Build("<buttoncontrolled title='b' x='0' y='0' w='40' h='20' param='" + std::to_string(c.param) + "' " + c.attributes + "/>", ""), "");
        auto* button = Built<ButtonControlled>("b");
        EXPECT_FALSE(button->GetToggleState());
        params.model.calls.clear();
        Click(*button);
        char written[64];
        std::snprintf(written, sizeof written, "SetValueNormalized %d %.3f", c.param, c.onWritten);
        EXPECT_EQ(params.model.calls,
            (Strings{"BeginEdit " + std::to_string(c.param), written, "EndEdit " + std::to_string(c.param)}));
        EXPECT_TRUE(button->GetToggleState());
        params.model.Change(c.param, c.model);
        EXPECT_EQ(button->GetToggleState(), c.shownOn);
    }
}

// "midi-only" never writes the parameter; the signal carries the value instead.
TEST_F(ButtonWidgets, MidiOnlyOnlySignals)
{
    ASSERT_EQ(Build("<buttoncontrolled title='b' x='0' y='0' w='40' h='20' param='7' midi-only='1' "
                    "state-on-value='0.75'/>",
                  ""),
        "");
    auto* button = Built<ButtonControlled>("b");
    std::vector<std::pair<int, float>> sent;
    Slots listener;
    listener.RegisterSlot<void(int, float)>("got", [&](int id, float v) { sent.emplace_back(id, v); });
    ASSERT_TRUE(SignalConnector(button, &listener).Connect("ParameterValueChangedWithParamId", "got"));
    params.model.calls.clear();
    Click(*button);
    Click(*button);
    EXPECT_TRUE(params.model.calls.empty());
    // The release of a toggle tells the value twice: once with the state change,
    // once more after it. Switching off tells nothing while the parameter already
    // holds the off value.
    const std::vector<std::pair<int, float>> expected = {{7, 0.75f}, {7, 0.75f}};
    EXPECT_EQ(sent, expected);
}

// A trigger parameter that goes back to 0: the lit button fades by tenths, goes off
// once the level falls below one half, and is back at full opacity.
TEST_F(ButtonWidgets, TriggerFade)
{
    ASSERT_EQ(Build("<buttoncontrolled title='b' x='0' y='0' w='40' h='20' param='7' automatic-reset-ms='100'/>", ""),
        "");
    auto* button = Built<ButtonControlled>("b");
    params.model.Change(7, 1.0f);
    EXPECT_TRUE(button->GetToggleState());
    params.model.Change(7, 0.0f);
    EXPECT_TRUE(button->GetToggleState());
    EXPECT_TRUE(button->GetTimerReset().isTimerRunning());
    EXPECT_FLOAT_EQ(button->getAlpha(), 1.0f);

    // (opacity in tenths after the step, state after the step)
    std::vector<std::pair<int, bool>> steps;
    for (int i = 0; i < 6; ++i) {
        button->GetTimerReset().timerCallback();
        steps.emplace_back(juce::roundToInt(button->getAlpha() * 10.0f), button->GetToggleState());
    }
    const std::vector<std::pair<int, bool>> expected = {
        {9, true}, {8, true}, {7, true}, {6, true}, {5, true}, {10, false}};
    EXPECT_EQ(steps, expected);

    // The parameter lighting the button again stops the fade.
    params.model.Change(7, 1.0f);
    EXPECT_FALSE(button->GetTimerReset().isTimerRunning());
    EXPECT_TRUE(button->GetToggleState());

    // Without a reset time the view goes off with the parameter.
    ASSERT_EQ(Build("<buttoncontrolled title='c' x='0' y='0' w='40' h='20' param='8'/>", ""), "");
    auto* plain = Built<ButtonControlled>("c");
    params.model.Change(8, 1.0f);
    params.model.Change(8, 0.0f);
    EXPECT_FALSE(plain->GetToggleState());
    EXPECT_FALSE(plain->GetTimerReset().isTimerRunning());
}

// The four state images, hover and disabled, drawn in their colours.
TEST_F(ButtonWidgets, StateSnapshots)
{
    WritePng("sOn.png", juce::Colours::green);
    WritePng("sOff.png", juce::Colours::red);
    WritePng("sHoverOn.png", juce::Colours::yellow);
    WritePng("sHoverOff.png", juce::Colours::orange);
    ASSERT_EQ(Build("<smartcomponent title='panel' x='0' y='0' w='40' h='20'>"
                    "<button title='b' x='0' y='0' w='40' h='20' img-path='s' hover-color='0x00FFFFFF'"
                    " disable-color='0xFF0000FF'/></smartcomponent>",
                  ""),
        "");
    auto* button = Built<Button>("b");
    const auto shot = [&] { return MeanColour(SnapshotViaPng(*button), {10, 5, 20, 10}); };
    EXPECT_TRUE(ColourNear(shot(), juce::Colours::red));
    button->SetToggleState(true);
    EXPECT_TRUE(ColourNear(shot(), juce::Colours::green));
    button->mouseEnter(MouseAt(*button, 5, 5));
    EXPECT_TRUE(ColourNear(shot(), juce::Colours::yellow));
    button->SetToggleState(false);
    EXPECT_TRUE(ColourNear(shot(), juce::Colours::orange));
    button->mouseExit(MouseAt(*button, 60, 5));
    button->setEnabled(false);
    EXPECT_TRUE(ColourNear(shot(), juce::Colours::blue));
    // A disabled button ignores the mouse.
    Click(*button);
    EXPECT_FALSE(button->GetToggleState());

    // Without images: the background colours of the two states.
    ASSERT_EQ(Build("<button title='c' x='0' y='0' w='40' h='20' bg-color='0xFF202020' bg-active-color='0xFF00C000'"
                    " hover-color='0x00FFFFFF'/>",
                  ""),
        "");
    auto* plain = Built<Button>("c");
    EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*plain), {10, 5, 20, 10}), juce::Colour(0xFF202020)));
    plain->SetToggleState(true);
    EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*plain), {10, 5, 20, 10}), juce::Colour(0xFF00C000)));
}

// The LED paints nothing before a value, then its inner ellipse at the value's alpha.
TEST_F(ButtonWidgets, LedBrightnessFollowsTheValue)
{
    ASSERT_EQ(Build("<led title='l' x='0' y='0' w='40' h='40' param='7' bg-color='0xFF000000' fg-color='0xFFFFFFFF'/>",
                  ""),
        "");
    auto* led = Built<Led>("l");
    EXPECT_EQ(MeanColour(SnapshotViaPng(*led), {18, 18, 4, 4}).getAlpha(), 0);
    for (const auto& [value, grey] : std::vector<std::pair<float, int>>{{0.5f, 127}, {0.0f, 0}, {1.0f, 255}}) {
        params.model.Change(7, value);
        const juce::Colour centre = MeanColour(SnapshotViaPng(*led), {18, 18, 4, 4});
        EXPECT_TRUE(ColourNear(centre, juce::Colour::fromRGB(juce::uint8(grey), juce::uint8(grey), juce::uint8(grey)), 2))
            << value;
        // The outer ring is the background; the corners are outside both ellipses.
        EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*led), {19, 1, 2, 2}), juce::Colours::black));
        EXPECT_EQ(MeanColour(SnapshotViaPng(*led), {0, 0, 2, 2}).getAlpha(), 0);
    }
}

TEST_F(ButtonWidgets, ParamLabelTexts)
{
    ASSERT_EQ(Build("<param-label title='l' x='0' y='0' w='40' h='20' param='7' min-val='-12' max-val='12' unit='dB'/>"
                    "<param-label title='m' x='0' y='0' w='40' h='20' param='8' min-val='ten' max-val='10'/>",
                  ""),
        "");
    auto* label = Built<ParamLabel>("l");
    for (const auto& [value, text] : std::vector<std::pair<float, std::string>>{
             {0.25f, "-6 dB"}, {0.0f, "-12 dB"}, {1.0f, "12 dB"}, {0.52f, "0 dB"}, {0.45f, "-1 dB"}, {0.6f, "2 dB"}}) {
        params.model.Change(7, value);
        EXPECT_EQ(label->text, text) << value;
    }
    // Text that is not a number reads as 0.
    params.model.Change(8, 0.55f);
    EXPECT_EQ(Built<ParamLabel>("m")->text, "5 ");
}

namespace {
// Parameters in hertz over 0..1000, linear.
struct HertzParameters : FakeParameters {
    struct Hz : Controller {
        using Controller::Controller;
        std::string GetUnit() const override { return "Hz"; }
        Norvak::MappingTools::Mapping GetMapping() const override
        {
            return Norvak::MappingTools::Mapping(0.0f, 1000.0f, Norvak::MappingTools::GetPotardMapping("linear"));
        }
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        return new Hz(model, id, view);
    }
};
} // namespace

TEST_F(ButtonWidgets, ParamTextDisplayTexts)
{
    HertzParameters hz;
    hz.model.items[2] = 3;
    hz.model.texts[2] = {"Low", "Mid", "High"};
    hz.model.values[1] = 0.44f;
    ParamTextDisplay display("d", &hz, {1, 2, 3}, false, 2);
    SignalRecorder changes;
    changes.Listen(&display, "ParamChanged", true);
    EXPECT_EQ(display.text, "440.00 Hz");
    hz.model.Change(2, 0.9f);
    EXPECT_EQ(display.text, "High");
    hz.model.Change(2, 0.5f);
    EXPECT_EQ(display.text, "Mid");
    hz.model.Change(3, 0.001f);
    EXPECT_EQ(display.text, "1.00 Hz");
    EXPECT_EQ(changes.Take(), (Strings{"ParamChanged 1", "ParamChanged 2"}));

    ParamTextDisplay indexes("i", &hz, {1, 2, 3}, true, 4);
    EXPECT_EQ(indexes.text, "0");
    hz.model.Change(3, 0.2f);
    EXPECT_EQ(indexes.text, "2");
    hz.model.Change(2, 0.2f);
    EXPECT_EQ(indexes.text, "1");
}

// The button answers the voice-group action's button interface.
TEST_F(ButtonWidgets, VoiceGroupButtonInterface)
{
    ASSERT_EQ(Build("<buttoncontrolled title='b' x='0' y='0' w='40' h='20' param='7'/>", ""), "");
    auto* asGroupButton = dynamic_cast<Norvak::JuceNorvakLib::IGroupVoiceButton*>(builder->GetComponent("b"));
    ASSERT_NE(asGroupButton, nullptr);
    asGroupButton->SetToggleState(true);
    EXPECT_FLOAT_EQ(params.model.values[7], 1.0f);
}

// Each click moves a discrete parameter "step" values on, wrapping both ways.
TEST_F(ButtonWidgets, CircularStepsWrap)
{
    struct Case {
        int values;
        int step;
        float from;
        float to;
    };
    const Case cases[] = {
        {4, 1, 1.0f, 0.0f},
        {4, -1, 0.0f, 1.0f},
        {4, 1, 1.0f / 3.0f, 2.0f / 3.0f},
        {3, 2, 0.5f, 0.0f},
        {3, -4, 0.0f, 1.0f},
        {1, 1, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + " values, step " + std::to_string(c.step) + " from " + std::to_string(c.from));
        params.model.items[5] = c.values;
        params.model.values[5] = c.from;
        ASSERT_EQ(Build("<circularbutton title='c' x='0' y='0' w='20' h='20' param='5' step='" + std::to_string(c.step) + "'/>", ""), "");
        auto* button = Built<Norvak::JuceNorvakLib::CircularButton>("c");
        ASSERT_NE(button, nullptr);
        // Released outside, it still steps (it triggers on release).
        button->mouseDown(MouseAt(*button, 5, 5, LeftButton()));
        EXPECT_TRUE(button->GetToggleState());
        button->mouseUp(MouseAt(*button, 50, 50, LeftButton()));
        EXPECT_FALSE(button->GetToggleState());
        EXPECT_NEAR(params.model.values[5], c.to, 1e-6);
    }
    // The host's changes leave the image alone; a parameter without values is not stepped.
    params.model.Change(5, 1.0f);
    EXPECT_FALSE(Built<Norvak::JuceNorvakLib::CircularButton>("c")->GetToggleState());
    params.model.items.erase(5);
    params.model.calls.clear();
    LogCapture log({"param"});
    Click(*Built<Norvak::JuceNorvakLib::CircularButton>("c"));
    EXPECT_EQ(params.model.calls, (Strings{"OnParamClicked 5"}));
    EXPECT_TRUE(log.Contains("Parameter is not discrete for circular button"));
    EXPECT_EQ(Build("<circularbutton title='c' param='5' step='one'/>", ""), "invalid stoi argument");
    EXPECT_EQ(Build("<circularbutton title='c' param='5' img-on='gone.png'/>", ""), "Can't find image for circularbutton c");
}

// The icon box of an icon button: centred alone, beside the text with its margins.
TEST_F(ButtonWidgets, IconLayout)
{
    const std::string icon = "x='0' y='0' w='100' h='40' icon-font='DejaVuSans.ttf' icon-fontsize='20' icon-text='W'";
    ASSERT_EQ(Build("<icon-button title='alone' " + icon + "/>"
                                                           "<icon-button title='beside' " +
                      icon + " text='Go' icon-margin-before='10'/>"
                             "<icon-button title='after' " +
                      icon + " text='Go' text-before-icon='1' icon-margin-after='4'/>"
                             "<icon-button title='stacked' " +
                      icon + " text='Go' vertical-icon='1'/>",
                  ""),
        "");
    const auto& alone = Built<Button>("alone")->GetIconAttributes();
    const int glyph = alone.width;
    ASSERT_GT(glyph, 0);
    EXPECT_EQ(alone.x, (100 - glyph) / 2);
    EXPECT_EQ(alone.height, 40);
    // The font size became a fraction of the width.
    EXPECT_FLOAT_EQ(alone.fontSize, 0.2f);

    Button* beside = Built<Button>("beside");
    const auto& b = beside->GetIconAttributes();
    EXPECT_EQ(b.width, glyph + std::min((100 - glyph) / 2, 10));
    EXPECT_FLOAT_EQ(beside->textX, static_cast<float>(b.width + 8) / 100.0f);
    EXPECT_FLOAT_EQ(beside->textWidth, 1.0f - beside->textX);

    Button* after = Built<Button>("after");
    const auto& a = after->GetIconAttributes();
    EXPECT_EQ(a.x, 100 - glyph - 4);
    EXPECT_FLOAT_EQ(after->textWidth, static_cast<float>(100 - glyph - 4 - 8) / 100.0f);

    Button* stacked = Built<Button>("stacked");
    const auto& s = stacked->GetIconAttributes();
    EXPECT_EQ(s.y, 4);
    EXPECT_EQ(s.height, 20);
    EXPECT_FLOAT_EQ(stacked->textY, 0.45f);
    EXPECT_FLOAT_EQ(stacked->textHeight, 0.5f);

    // A wider button scales the icon font with it.
    beside->setSize(200, 40);
    beside->ResizeChildren();
    EXPECT_FLOAT_EQ(beside->GetIconAttributes().font.getHeight(), 40.0f);
}

// With "alpha-hit-test" the state image's transparent pixels take no clicks.
TEST_F(ButtonWidgets, AlphaHitTest)
{
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    image.clear({0, 0, 4, 8}, juce::Colours::red);
    WriteScratchPng("half.png", image);
    ASSERT_EQ(Build("<button title='b' x='0' y='0' w='80' h='80' img-on='half.png' img-off='half.png'"
                    " alpha-hit-test='1'/>",
                  ""),
        "");
    Button* button = Built<Button>("b");
    EXPECT_TRUE(button->hitTest(10, 40));
    EXPECT_FALSE(button->hitTest(70, 40));
}

// A press asks first; only "Ok" performs the press and release.
TEST_F(ButtonWidgets, ConfirmationButtonAsksFirst)
{
    const std::string popup = "<message-popup title='MessagePopup' x='50' y='50' w='300' h='150'>"
                              "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
                              "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
                              "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
                              "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
                              "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/>"
                              "</message-popup>";
    ASSERT_EQ(Build("<confirmationbutton title='reset' x='0' y='0' w='40' h='20' param='7' monostable='1'"
                    " istrigonmousedown='0' info-text='Reset everything?'/>" +
                      popup,
                  ""),
        "");
    auto* button = Built<Norvak::JuceNorvakLib::ConfirmationButton>("reset");
    auto* messagePopup = Built<Norvak::JuceNorvakLib::MessagePopup>("MessagePopup");
    ASSERT_NE(button, nullptr);
    const auto press = [&] {
        button->mouseEnter(MouseAt(*button, 5, 5));
        button->mouseDown(MouseAt(*button, 5, 5, LeftButton()));
        button->mouseExit(MouseAt(*button, 60, 60));
    };
    const auto choose = [&](int index) {
        Norvak::test::EnterPressRelease(*messagePopup->GetButton(index));
    };
    params.model.calls.clear();
    press();
    EXPECT_TRUE(messagePopup->isVisible());
    EXPECT_EQ(messagePopup->GetTitleButton()->text, "Warning");
    EXPECT_EQ(messagePopup->GetMessage()->text, "Reset everything?");
    EXPECT_EQ(messagePopup->GetButton(0)->text, "Ok");
    EXPECT_EQ(messagePopup->GetButton(1)->text, "Cancel");
    EXPECT_FALSE(button->GetToggleState());
    choose(1);
    EXPECT_TRUE(params.model.calls.empty());
    // "Ok" writes the trigger's on value, then its off value.
    press();
    choose(0);
    EXPECT_EQ(params.model.calls, (Strings{"BeginEdit 7", "SetValueNormalized 7 1.000", "EndEdit 7", "BeginEdit 7", "SetValueNormalized 7 0.000", "EndEdit 7"}));
    EXPECT_FALSE(button->GetToggleState());

    // A button deleted while its question is open: "Ok" does nothing.
    press();
    delete builder->GetRoot()->RemoveChild("reset");
    params.model.calls.clear();
    choose(0);
    EXPECT_TRUE(params.model.calls.empty());

    // A GUI without the popup fails once it is complete.
    EXPECT_EQ(Build("<confirmationbutton title='reset' x='0' y='0' w='40' h='20' param='7'/>", ""),
        "Mandatory component MessagePopup not found");
}

namespace {

std::string ModButton(std::initializer_list<int> ids, const std::string& attributes = "")
{
    std::string xml = "<modbutton title='m' x='0' y='0' w='40' h='20' " + attributes + ">";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + "</modbutton>";
}

} // namespace

TEST_F(ButtonWidgets, ModulableButtonRules)
{
    params.model.items[5] = 2; // Mod Amount
    params.model.items[4] = 4; // feedback
    params.model.items[3] = 3;
    const std::pair<std::string, std::string> errors[] = {
        {ModButton({7}), "ModulableButton need a param for the on/off value and a param for the modulation."},
        {ModButton({7, 8}), "ModulableButton: Mod Amount must be a On/Off parameter."},
        {ModButton({7, 5, 3}),
            "ModulableButton: Feedback param must have 4 discrete values: Off, Not Assigned Off, Note Assigned On, and "
            "On."},
    };
    for (const auto& [xml, message] : errors) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(Build(xml, ""), message);
    }

    ASSERT_EQ(Build(ModButton({7, 5, 4}, "mod-color='0xFF00FF00'"), ""), "");
    auto* button = Built<Norvak::JuceNorvakLib::ModulableButton>("m");
    ASSERT_NE(button, nullptr);
    recorder.Listen(button, "HasModulation", true);
    // Not modulated: a click switches the on/off parameter.
    Click(*button);
    EXPECT_FLOAT_EQ(params.model.values[7], 1.0f);
    EXPECT_FLOAT_EQ(params.model.values[5], 0.0f);

    // Modulated: clicks toggle the Mod Amount only.
    button->SetModulationActive(true);
    Click(*button);
    EXPECT_FLOAT_EQ(params.model.values[5], 1.0f);
    EXPECT_FLOAT_EQ(params.model.values[7], 1.0f);
    EXPECT_TRUE(button->GetToggleState());
    EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*button), {10, 5, 20, 10}), juce::Colours::lime));
    Click(*button);
    EXPECT_FLOAT_EQ(params.model.values[5], 0.0f);
    EXPECT_EQ(recorder.Take(), (Strings{"HasModulation 0", "HasModulation 1", "HasModulation 0"}));

    // The feedback says "assigned, on": still enabled while modulated, disabled once
    // the modulation goes, which also reports no modulation.
    params.model.Change(4, 0.6f);
    EXPECT_EQ(button->GetFeedbackIndex(), 2);
    EXPECT_TRUE(button->isEnabled());
    button->SetModulationActive(false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(recorder.Take(), (Strings{"HasModulation 0"}));
    EXPECT_EQ(button->GetTooltipText(), button->GetTooltipName(7) + ": On (Controlled by an ASSIGN source)");
    params.model.Change(4, 1.0f);
    EXPECT_TRUE(button->isEnabled());
}

// A value typed into a value text: a double click opens a field over a single
// continuous parameter's text; Return sets the number (its unit may follow, the
// range bounds it) in one host gesture, Escape writes nothing; a text that is no
// number is refused. Disabled, in an assignment mode (MIDI learn), over a discrete
// parameter or a list of them, no field opens. (The gesture is held open a while
// after the value, see host_gestures_test.cpp; each display here ends it as it
// goes.)
TEST_F(ButtonWidgets, ParamTextTakesATypedValue)
{
    HertzParameters hz;
    hz.model.values[1] = 0.5f;
    const struct {
        const char* typed;
        bool taken;
        float expected;
    } texts[] = {{"440", true, 0.44f}, {" 250 Hz", true, 0.25f}, {"5000", true, 1.0f}, {"-3", true, 0.0f},
        {"1e2", true, 0.1f}, {"Hz", false, 0.5f}, {"", false, 0.5f}, {"nan", false, 0.5f}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.typed);
        hz.model.values[1] = 0.5f;
        hz.model.calls.clear();
        {
            ParamTextDisplay display("d", &hz, {1}, false, 1);
            hz.model.calls.clear();
            EXPECT_EQ(display.EnterValue(t.typed), t.taken);
        }
        EXPECT_FLOAT_EQ(hz.model.values[1], t.expected);
        if (t.taken)
            EXPECT_EQ(hz.model.calls.size(), 3u) << "one gesture: begin, the value, end";
        else
            EXPECT_TRUE(hz.model.calls.empty());
    }

    // Through the field: Return commits, Escape leaves the value.
    for (const bool commit : {true, false}) {
        hz.model.values[1] = 0.5f;
        auto display = std::make_unique<ParamTextDisplay>("d", &hz, std::vector<int32_t>{1}, false, 1);
        display->setBounds(0, 0, 80, 20);
        hz.model.calls.clear();
        display->mouseDoubleClick(MouseAt(*display, 5, 5));
        juce::TextEditor* field = display->GetValueField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getText().toStdString().rfind("500", 0), 0u) << field->getText();
        field->setText("620");
        field->keyPressed(juce::KeyPress(commit ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        PumpMessages(); // the field hands its keys on through the message queue
        EXPECT_EQ(display->GetValueField(), nullptr);
        display.reset();
        if (commit)
            EXPECT_EQ(hz.model.calls, (Strings{"OnParamClicked 1", "BeginEdit 1", "SetValueNormalized 1 0.620", "EndEdit 1"}));
        else
            EXPECT_EQ(hz.model.calls, Strings{"OnParamClicked 1"});
    }

    // No field where typing has no place.
    hz.model.items[2] = 3;
    ParamTextDisplay discrete("discrete", &hz, {2}, false, 1);
    ParamTextDisplay list("list", &hz, {1, 3}, false, 1);
    ParamTextDisplay learning("learning", &hz, {1}, false, 1);
    ParamTextDisplay disabled("disabled", &hz, {1}, false, 1);
    disabled.setEnabled(false);
    hz.model.learningIds.insert(1);
    for (ParamTextDisplay* d : {&discrete, &list, &learning, &disabled}) {
        SCOPED_TRACE(d->GetTitle());
        hz.model.calls.clear();
        d->mouseDoubleClick(MouseAt(*d, 5, 5));
        EXPECT_EQ(d->GetValueField(), nullptr);
        EXPECT_EQ(std::count(hz.model.calls.begin(), hz.model.calls.end(), "BeginEdit 1"), 0);
    }
}

// An LED with an image draws it at the value's opacity; "paramtext" reads its
// index display and precision from the description.
TEST_F(ButtonWidgets, LedImageAndParamTextAttributes)
{
    WritePng("lamp.png", juce::Colours::white);
    ASSERT_EQ(Build("<smartcomponent title='panel' x='0' y='0' w='20' h='20' bg-color='0xFF000000'>"
                    "<led title='l' x='0' y='0' w='20' h='20' param='7' image='lamp.png'/></smartcomponent>"
                    "<paramtext title='t' x='0' y='0' w='60' h='20' display-idx='1'><multiple_params param='7'/>"
                    "<multiple_params param='8'/></paramtext>"
                    "<paramtext title='u' x='0' y='0' w='60' h='20' param='8' precision='1+1'/>",
                  ""),
        "");
    SmartComponent* panel = builder->GetComponent("panel");
    for (const auto& [value, grey] : std::vector<std::pair<float, int>>{{0.25f, 64}, {0.75f, 191}, {2.0f, 255}}) {
        params.model.Change(7, value);
        EXPECT_TRUE(ColourNear(MeanColour(SnapshotViaPng(*panel), {5, 5, 10, 10}),
            juce::Colour::fromRGB(juce::uint8(grey), juce::uint8(grey), juce::uint8(grey)), 3))
            << value;
    }
    params.model.Change(8, 0.5f);
    EXPECT_EQ(Built<ParamTextDisplay>("t")->text, "1");
    EXPECT_EQ(Built<ParamTextDisplay>("u")->text, "0.50 ");
}
