// The host's edit gestures as users drag every family of widgets, through the
// window's peer: each value written goes inside one BeginEdit/EndEdit pair of its
// own parameter; in MIDI learn a press only hands the parameter to the controller;
// a disabled widget tells the host nothing.
#include "DeclarativeUI/AnimationClock.h"
#include "widgets/HeldGesture.h"
#include "widgets/MidiAssignable.h"
#include "widgets/ModulationManagerDest.h"
#include "widgets/text/ParamTextDisplay.h"

#include "tests/support/JuceGui.h"
#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using Norvak::test::kLeft;
using Norvak::test::kShift;

using namespace Norvak::JuceNorvakLib;
using Calls = std::vector<std::string>;

namespace {

// The first fault of `calls` against the gesture rule, or "" when there is none: a
// write with no open gesture of its parameter, a gesture opened twice, closed
// without being open, or left open at the end.
std::string GestureFault(const Calls& calls)
{
    std::set<int> open;
    const auto idOf = [](const std::string& call, size_t at) { return std::atoi(call.c_str() + at); };
    for (const std::string& call : calls) {
        if (call.rfind("BeginEdit ", 0) == 0) {
            if (!open.insert(idOf(call, 10)).second)
                return "opened twice: " + call;
        } else if (call.rfind("EndEdit ", 0) == 0) {
            if (open.erase(idOf(call, 8)) == 0)
                return "closed without being open: " + call;
        } else if (call.rfind("SetValueNormalized ", 0) == 0) {
            if (open.count(idOf(call, 19)) == 0)
                return "written outside its gesture: " + call;
        } else if (call.rfind("SetData ", 0) == 0) {
            if (open.count(idOf(call, 8)) == 0)
                return "written outside its gesture: " + call;
        }
    }
    return open.empty() ? "" : "left open: " + std::to_string(*open.begin());
}

size_t Count(const Calls& calls, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& call : calls)
        n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// One step of a gesture: press, move or release at (x, y) with `mods` (the left
// button is added while pressed); 'd' disables the widget; 'c' is a double click,
// 'w' a wheel notch up.
struct Step {
    char kind;
    float x, y;
    juce::ModifierKeys mods = {};
};

struct HostGestures : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        const auto colour = [](int frame) { return juce::Colour::fromHSV(0.1f * static_cast<float>(frame), 1, 1, 1); };
        WriteScratchPng("img/pad_9.png", Norvak::test::FrameStrip(9, 30, 30, colour));
        WriteScratchPng("img/k_4.png", Norvak::test::FrameStrip(4, 20, 20, colour));
        WriteScratchPng("img/cursor.png", Norvak::test::FrameStrip(1, 10, 20, colour));
        for (int i = 1; i <= 9; ++i)
            WriteScratchPng("img/bars/" + std::to_string(i) + ".png", Norvak::test::FrameStrip(1, 16, 40, colour));
        for (int id = 1; id < 30; ++id)
            parameters.model.values[id] = 0.5f;
        parameters.model.items[3] = 3; // the circular button's parameter
        parameters.model.items[9] = 2; // the modulable button's Mod Amount
    }
    void Run(const std::vector<Step>& steps, juce::Component& widget)
    {
        for (const Step& s : steps) {
            if (s.kind == 'd') {
                widget.setEnabled(false);
                continue;
            }
            if (s.kind == 'w') {
                Inject(s.x, s.y, s.mods, 20);
                Wheel(s.x, s.y, s.mods);
                continue;
            }
            if (s.kind == 'c') {
                for (int i = 0; i < 2; ++i) {
                    Inject(s.x, s.y, kLeft.withFlags(s.mods.getRawFlags()), 20);
                    Inject(s.x, s.y, s.mods, 20);
                }
                continue;
            }
            const bool held = s.kind != 'r';
            Inject(s.x, s.y, held ? kLeft.withFlags(s.mods.getRawFlags()) : s.mods, s.kind == 'p' ? 500 : 20);
        }
        Inject(-50, -50, {}, 500); // away, so that no press of one run meets the next
    }
    void Wheel(float x, float y, juce::ModifierKeys mods = {})
    {
        peerTime += 20;
        juce::ModifierKeys::currentModifiers = mods;
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = 0.2f;
        root->getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {x, y}, peerTime, wheel);
    }
};

struct Family {
    const char* name;
    std::string element;
    std::vector<Step> steps;
    bool modulated = false; // the modulation display (sliders, buttons) switched on
};

const std::vector<Family>& Families()
{
    static const std::vector<Family> families = {
        {"soft knob drag", "<softknob title='W' param='1' x='0' y='0' w='60' h='100'/>",
            {{'p', 30, 50}, {'m', 30, 30}, {'r', 30, 30}}},
        {"modulation: Shift pressed mid-drag",
            "<softbar type='modulation' title='W' param='1' x='0' y='0' w='20' h='100'><multiple_params param='2' title='mod-amount'/></softbar>",
            {{'p', 10, 50}, {'m', 10, 40}, {'m', 10, 40, kShift}, {'m', 10, 30, kShift}, {'r', 10, 30, kShift}}, true},
        {"modulation: Shift released mid-drag",
            "<softbar type='modulation' title='W' param='1' x='0' y='0' w='20' h='100'><multiple_params param='2' title='mod-amount'/></softbar>",
            {{'p', 10, 50, kShift}, {'m', 10, 40, kShift}, {'m', 10, 40}, {'m', 10, 30}, {'r', 10, 30}}, true},
        {"soft knob click, then wheel notches", "<softknob title='W' param='1' x='0' y='0' w='60' h='100'/>",
            {{'p', 30, 50}, {'r', 30, 50}, {'w', 30, 50}, {'w', 30, 50}}},
        {"soft knob double click reset", "<softknob title='W' param='1' x='0' y='0' w='60' h='100'/>",
            {{'c', 30, 50}}},
        {"fader jump to the pointer", "<slider type='fader' fader-size='10' title='W' param='1' x='0' y='0' w='20' h='100'/>",
            {{'p', 10, 5}, {'m', 10, 15}, {'r', 10, 15}}},
        {"double modulation fader: Shift press outside the cap",
            "<softbar type='doublemodfader' fader-size='10' title='W' param='1' x='0' y='0' w='20' h='100'><multiple_params param='2' title='mod-amount'/><multiple_params param='4' title='secondary'/></softbar>",
            {{'p', 10, 5, kShift}, {'m', 10, 15, kShift}, {'r', 10, 15, kShift}}, true},
        {"slider disabled while pressed", "<softknob title='W' param='1' x='0' y='0' w='60' h='100'/>",
            {{'p', 30, 50}, {'m', 30, 40}, {'d', 0, 0}, {'m', 30, 30}, {'r', 30, 30}}},
        {"legacy knob drag", "<knob title='W' param='1' x='0' y='0' w='20' h='20' image='img/k_4.png'/>",
            {{'p', 10, 10}, {'m', 10, 5}, {'r', 10, 5}}},
        {"legacy knob double click", "<knob title='W' param='1' x='0' y='0' w='20' h='20' image='img/k_4.png'/>",
            {{'c', 10, 10}}},
        {"legacy knob disabled while pressed", "<knob title='W' param='1' x='0' y='0' w='20' h='20' image='img/k_4.png'/>",
            {{'p', 10, 10}, {'m', 10, 5}, {'d', 0, 0}, {'r', 10, 5}}},
        {"double knob double click",
            "<double_knob title='W' param='1' x='0' y='0' w='20' h='20' image='img/k_4.png'><multiple_params param='4'/></double_knob>",
            {{'c', 10, 10}}},
        {"joystick drag",
            "<joystick title='W' param='1' x='0' y='0' w='30' h='30' image='img/pad_9.png'><multiple_params param='1'/><multiple_params param='4'/></joystick>",
            {{'p', 15, 15}, {'m', 20, 10}, {'r', 20, 10}}},
        {"joystick disabled while pressed",
            "<joystick title='W' param='1' x='0' y='0' w='30' h='30' image='img/pad_9.png'><multiple_params param='1'/><multiple_params param='4'/></joystick>",
            {{'p', 15, 15}, {'m', 20, 10}, {'d', 0, 0}, {'r', 20, 10}}},
        {"ribbon drag and spring back", "<ribbon title='W' param='1' x='0' y='0' w='120' h='20' image='img/cursor.png'/>",
            {{'p', 60, 10}, {'m', 80, 10}, {'r', 80, 10}}},
        {"xy pad drag",
            "<vocalfilter title='W' param='1' x='0' y='0' w='60' h='60'><multiple_params param='1'/><multiple_params param='4'/></vocalfilter>",
            {{'p', 30, 30}, {'m', 40, 20}, {'r', 40, 20}}},
        {"drawbars: a drag across three, then Shift double click",
            "<corvane-wavedrawer title='W' param='10' x='0' y='0' w='180' h='100' image='img/bars/1.png' nb-sliders='9'>"
            "<multiple_params param='10'/><multiple_params param='11'/><multiple_params param='12'/><multiple_params param='13'/>"
            "<multiple_params param='14'/><multiple_params param='15'/><multiple_params param='16'/><multiple_params param='17'/>"
            "<multiple_params param='18'/></corvane-wavedrawer>",
            {{'p', 10, 50}, {'m', 30, 40}, {'m', 50, 30}, {'r', 50, 30}, {'c', 90, 50, kShift}}},
        // Buttons without a picture take clicks only over a background colour.
        {"button click", "<buttoncontrolled title='W' param='1' x='0' y='0' w='40' h='20' bg-color='0xFF303030'/>",
            {{'p', 20, 10}, {'r', 20, 10}}},
        {"circular button click", "<circularbutton title='W' param='3' x='0' y='0' w='20' h='20' bg-color='0xFF303030'/>",
            {{'p', 10, 10}, {'r', 10, 10}}},
        {"modulable button click", "<modbutton title='W' x='0' y='0' w='40' h='20' bg-color='0xFF303030'><multiple_params param='1'/><multiple_params param='9'/></modbutton>",
            {{'p', 20, 10}, {'r', 20, 10}}},
        {"modulated button click", "<modbutton title='W' x='0' y='0' w='40' h='20' bg-color='0xFF303030'><multiple_params param='1'/><multiple_params param='9'/></modbutton>",
            {{'p', 20, 10}, {'r', 20, 10}}, true},
    };
    return families;
}

} // namespace

// Each family as the user drags it, in MIDI learn, and disabled.
TEST_F(HostGestures, EveryWriteInsideOneGestureOfItsParameter)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    enum Mode { kUser,
        kLearn,
        kDisabled };
    for (const Family& family : Families())
        for (const Mode mode : {kUser, kLearn, kDisabled}) {
            const bool changesState = std::any_of(family.steps.begin(), family.steps.end(), [](const Step& s) { return s.kind == 'd'; });
            if (changesState && mode != kUser)
                continue;
            SCOPED_TRACE(std::string(family.name) + (mode == kLearn ? ", learn" : mode == kDisabled ? ", disabled"
                                                                                                    : ""));
            parameters.model.learning = mode == kLearn;
            const std::map<int32_t, float> before = parameters.model.values;
            DeclarativeUI::SmartComponent* widget = Build(family.element, 200, 120);
            ASSERT_NE(widget, nullptr) << error;
            if (family.modulated) {
                auto* dest = dynamic_cast<ModulationManagerDest*>(widget);
                ASSERT_NE(dest, nullptr);
                dest->SetModulationActive(true);
            }
            widget->setEnabled(mode != kDisabled);
            ASSERT_NE(Show(), nullptr);
            parameters.model.calls.clear();
            Run(family.steps, *widget);
            // A gesture held after a wheel notch or a reset ends when the widget goes.
            builder.reset();
            root.reset();
            const Calls& calls = parameters.model.calls;
            std::string all;
            for (const std::string& call : calls)
                all += call + "; ";
            EXPECT_EQ(GestureFault(calls), "") << all;
            switch (mode) {
            case kUser:
                EXPECT_GT(Count(calls, "SetValueNormalized "), 0u) << all;
                break;
            case kLearn:
                // The press goes to the controller, and no value moves.
                EXPECT_GT(Count(calls, "OnParamClicked "), 0u) << all;
                EXPECT_EQ(Count(calls, "SetValueNormalized "), 0u) << all;
                EXPECT_EQ(parameters.model.values, before);
                break;
            case kDisabled:
                EXPECT_EQ(all, "");
                EXPECT_EQ(parameters.model.values, before);
                break;
            }
            parameters.model.values = before;
        }
    parameters.model.learning = false;
}

// A right click on a button hands the parameter to the controller (its learn menu)
// and leaves the value alone.
TEST_F(HostGestures, RightClickOnButtonsOffersLearn)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.learning = true;
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    for (const Family& family : Families()) {
        if (std::string(family.name).find("button") == std::string::npos)
            continue;
        SCOPED_TRACE(family.name);
        const std::map<int32_t, float> before = parameters.model.values;
        DeclarativeUI::SmartComponent* widget = Build(family.element, 200, 120);
        ASSERT_NE(widget, nullptr) << error;
        // The learn facets switch MIDI learn off: only the right button selects.
        for (size_t i = 0; i < 2; ++i)
            if (auto* view = dynamic_cast<DeclarativeUI::IViewControlled*>(widget); view && i < view->GetBindingCount())
                if (auto* facet = view->GetParameterController(view->GetParamIdFromIdx(static_cast<int>(i)))->GetMidiAssignable())
                    facet->SetMidiLearnOn(false);
        ASSERT_NE(Show(), nullptr);
        parameters.model.calls.clear();
        Inject(10, 10, right, 500);
        Inject(10, 10, {}, 20);
        ASSERT_FALSE(parameters.model.calls.empty());
        EXPECT_EQ(parameters.model.calls.front().rfind("OnParamClicked ", 0), 0u);
        EXPECT_EQ(parameters.model.values, before);
        root->removeFromDesktop();
    }
    parameters.model.learning = false;
}

// A confirmation button asks its question on a user's click and writes nothing
// until "Ok"; a press MIDI learn takes (any in learn mode, a right one) goes to the
// controller and asks nothing; disabled, it does nothing.
TEST_F(HostGestures, ConfirmationButtonAsksOnlyAUser)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    const std::string element =
        "<confirmationbutton title='W' param='1' x='0' y='0' w='40' h='20' bg-color='0xFF303030' monostable='1' info-text='Sure?'/>"
        "<message-popup title='MessagePopup' x='50' y='10' w='140' h='100'>"
        "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='140' h='20'/>"
        "<smartcomponent title='MessagePopup Message' x='5' y='25' w='130' h='30'/>"
        "<button monostable='1' title='MessagePopup Buttons 1' x='90' y='70' w='40' h='20'/>"
        "<button monostable='1' title='MessagePopup Buttons 2' x='45' y='70' w='40' h='20'/>"
        "<button monostable='1' title='MessagePopup Buttons 3' x='0' y='70' w='40' h='20'/>"
        "</message-popup>";
    const struct {
        const char* name;
        bool learning, rightButton, enabled, asks;
    } cases[] = {
        {"user click", false, false, true, true},
        {"click in learn mode", true, false, true, false},
        {"right click", true, true, true, false}, // learn mode switched off below: the menu's click
        {"disabled", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parameters.model.learning = c.learning;
        const std::map<int32_t, float> before = parameters.model.values;
        DeclarativeUI::SmartComponent* widget = Build(element, 200, 120);
        ASSERT_NE(widget, nullptr) << error;
        widget->setEnabled(c.enabled);
        if (c.rightButton)
            if (auto* view = dynamic_cast<DeclarativeUI::IViewControlled*>(widget))
                view->GetParameterController(view->GetParamIdFromIdx(0))->GetMidiAssignable()->SetMidiLearnOn(false);
        ASSERT_NE(Show(), nullptr);
        parameters.model.calls.clear();
        Inject(20, 10, c.rightButton ? juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier) : kLeft, 500);
        Inject(20, 10, {}, 20);
        Inject(-50, -50, {}, 500);
        const Calls& calls = parameters.model.calls;
        std::string all;
        for (const std::string& call : calls)
            all += call + "; ";
        EXPECT_EQ(Count(calls, "SetValueNormalized "), 0u) << all;
        EXPECT_EQ(Count(calls, "BeginEdit "), 0u) << all;
        EXPECT_EQ(parameters.model.values, before);
        EXPECT_EQ(root->GetChild("MessagePopup", true)->isVisible(), c.asks);
        const bool learnTakes = c.enabled && (c.learning || c.rightButton);
        EXPECT_EQ(Count(calls, "OnParamClicked "), learnTakes ? 1u : 0u) << all;
        root->removeFromDesktop();
    }
    parameters.model.learning = false;
}

// The gesture of a wheel notch, a double click's reset and a typed value stays open
// a while after the change, so that a host recording touches sees it: a change
// within the hold continues it, the end of the hold on the editor's clock closes
// it, and a press that may start a drag or the widget going closes it at once.
TEST_F(HostGestures, OneStepChangesHoldTheirGestureAWhile)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    int64_t now = 0;
    DeclarativeUI::SetAnimationClock([&now] { return now; });
    struct RestoreClock {
        ~RestoreClock() { DeclarativeUI::SetAnimationClock({}); }
    } restoreClock;
    const auto ms = [](int n) { return int64_t{n} * 1000000; };
    // Runs the message loop until `done`, or `limitMs` of real time.
    const auto runUntil = [](const std::function<bool()>& done, int limitMs) {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMs);
        while (!done() && juce::Time::getMillisecondCounter() < end) {
            Norvak::test::PumpMessages();
            juce::Thread::sleep(5);
        }
        return done();
    };
    int typed = 0;
    const std::string knob = "<softknob title='W' param='1' x='0' y='0' w='60' h='100'/>";
    const struct {
        const char* name;
        std::string element;
        std::function<void(DeclarativeUI::SmartComponent&)> change;
        bool continues; // a second change within the hold is part of the first's gesture
        bool pressable; // a press on the widget may start a drag
    } changes[] = {
        {"wheel notch", knob, [&](DeclarativeUI::SmartComponent&) { Wheel(30, 50); }, true, true},
        {"double click reset", knob,
            [&](DeclarativeUI::SmartComponent&) {
                parameters.model.values[1] = 0.8f;
                peerTime += 1000;
                Run({{'c', 30, 50}}, *root);
            },
            false, true},
        {"typed value", "<paramtext title='W' param='1' x='0' y='0' w='60' h='20'/>",
            [&](DeclarativeUI::SmartComponent& w) {
                ASSERT_TRUE(dynamic_cast<ParamTextDisplay&>(w).EnterValue(++typed % 2 ? "0.6" : "0.7"));
            },
            true, false},
    };
    const Calls& calls = parameters.model.calls;
    const auto all = [&] {
        std::string text;
        for (const std::string& call : calls)
            text += call + "; ";
        return text;
    };
    // Whether the gesture of the last write has ended; whether one gesture holds
    // every write.
    const auto lastOf = [&](const std::string& prefix) {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        return -1L;
    };
    const auto ended = [&] { return lastOf("EndEdit 1") > lastOf("SetValueNormalized 1 "); };
    const auto oneGesture = [&] {
        const long last = lastOf("SetValueNormalized 1 ");
        if (last < 0)
            return false;
        const auto first = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("SetValueNormalized 1 ", 0) == 0;
        });
        return std::none_of(first, calls.begin() + last, [](const std::string& call) {
            return call.rfind("BeginEdit", 0) == 0 || call.rfind("EndEdit", 0) == 0;
        });
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        DeclarativeUI::SmartComponent* widget = Build(c.element, 200, 120);
        ASSERT_NE(widget, nullptr) << error;
        ASSERT_NE(Show(), nullptr);
        Inject(30, 10, {}, 20);

        // Held past the change; a change within the hold continues it.
        now = 0;
        parameters.model.calls.clear();
        c.change(*widget);
        if (c.continues) {
            now += ms(HeldGesture::kHoldMs - 100);
            c.change(*widget);
        }
        EXPECT_EQ(Count(calls, "SetValueNormalized 1 "), c.continues ? 2u : 1u) << all();
        EXPECT_FALSE(runUntil(ended, 200)) << all();
        // The hold ends kHoldMs after the last change.
        now += ms(HeldGesture::kHoldMs - 1);
        EXPECT_FALSE(runUntil(ended, 100)) << all();
        now += ms(1);
        EXPECT_TRUE(runUntil(ended, 5000)) << all();
        EXPECT_EQ(GestureFault(calls), "") << all();
        EXPECT_TRUE(oneGesture()) << all();

        // A press that may start a drag ends it at once, before the drag's own.
        if (c.pressable) {
            parameters.model.calls.clear();
            c.change(*widget);
            peerTime += 1000;
            Run({{'p', 30, 50}, {'r', 30, 50}}, *widget);
            EXPECT_EQ(GestureFault(calls), "") << all();
        }

        // The widget going (the editor closing) ends it at once.
        parameters.model.calls.clear();
        c.change(*widget);
        ASSERT_FALSE(ended()) << all();
        builder.reset();
        root.reset();
        EXPECT_EQ(GestureFault(calls), "") << all();
        EXPECT_TRUE(ended()) << all();
    }
}
