#include "widgets/sliders/SliderFeatures.h"
#include "widgets/sliders/SliderViews.h"
#include "widgets/sliders/Sliders.h"

#include "Skin/NorvakImageManager.h"
#include "widgets/frame/Tooltip.h"

#include "Exception.h"
#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <typeinfo>

using Norvak::test::kCtrl;

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;
using Norvak::test::ColourNear;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

struct Sliders : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    static juce::Colour FrameColour(int frame)
    {
        static const juce::Colour colours[] = {juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
            juce::Colours::yellow};
        return colours[(frame - 1) % 4];
    }
    // A strip of `frames` stacked 20 x 20 frames, each in its own colour.
    void WriteStrip(const std::string& relative, int frames)
    {
        WriteScratchPng(relative, Norvak::test::FrameStrip(frames, 20, 20, FrameColour));
    }
    // The slider titled "W" built from `element`; fails the test when it is none.
    ISlider* Slider(const std::string& element, int w = 200, int h = 200, const std::string& head = {})
    {
        auto* slider = dynamic_cast<ISlider*>(Build(element, w, h, head));
        EXPECT_NE(slider, nullptr) << error;
        parameters.model.calls.clear();
        return slider;
    }
    // A whole gesture by direct calls: press at (x, y), drag by (dx, dy), release.
    void Drag(ISlider& s, float x, float y, float dx, float dy, juce::ModifierKeys mods = {})
    {
        s.mouseDown(MouseAt(s, x, y, mods));
        s.mouseDrag(DragEvent(s, x, y, dx, dy, mods));
        s.mouseUp(DragEvent(s, x, y, dx, dy, mods));
    }
    // A drag event whose press was at (x, y).
    static juce::MouseEvent DragEvent(ISlider& s, float x, float y, float dx, float dy, juce::ModifierKeys mods)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {x + dx, y + dy}, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &s, &s, now, {x, y}, now, 1,
            false);
    }
    float Value(int id) { return parameters.model.values[id]; }
};

std::string Demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? text.get() : name;
}

} // namespace

// Every (view, type) pair of the table: the plain views are built, the composites
// answer that they are not available, and pairs outside the table their exact texts.
TEST_F(Sliders, FactoryTableCoversEveryPair)
{
    const auto& table = SliderCreatorTable();
    ASSERT_EQ(table.size(), 5u + 13u * 5u);
    EXPECT_EQ(std::string(table[5].className), "FaderISlider");
    EXPECT_EQ(std::string(table.back().className), "CustomResetTextSlider");
    EXPECT_EQ(std::string(table.back().type), "customreset");
    std::set<std::string> classes;
    for (const auto& entry : table) {
        classes.insert(entry.className);
        const std::string element = "<slider title='W' param='7' x='0' y='0' w='40' h='40' view='" + std::string(entry.view) + "' type='" + entry.type + "' fader-size='10'" + (std::string(entry.view) == "imageslider" ? " image='img/dial_4.png'" : "") + "><multiple_params param='8' title='constrain-upper'/><multiple_params param='9' title='secondary'/><multiple_params param='10' title='mod-amount'/></slider>";
        WriteStrip("img/dial_4.png", 4);
        SmartComponent* built = Build(element, 100, 100);
        if (entry.create) {
            ASSERT_NE(built, nullptr) << entry.className << ": " << error;
            // The composite of the entry's own name, not a neighbour's.
            EXPECT_EQ(Demangled(typeid(*built).name()), std::string("Norvak::JuceNorvakLib::") + entry.className);
        } else {
            EXPECT_EQ(built, nullptr) << entry.className;
            EXPECT_NE(error.find(std::string("ISlider: ") + entry.className + " is not available. view:'" + entry.view + "', type='" + entry.type + "'"),
                std::string::npos)
                << error;
        }
    }
    EXPECT_EQ(classes.size(), table.size());

    const struct {
        const char* element;
        const char* text; // the error, or the class built
    } cases[] = {
        {"<slider view='softknob' type='slider'", "SoftKnob"},
        {"<slider view='softknob' type=''", "SoftKnob"},
        {"<softbar view='softknob'", "SoftBar"}, // "view" counts on "slider" only
        {"<slider view='VIEW_C' type='T_C'", "ISlider: slider unknown. view:'softknob', type='Fader'"},
        {"<slider type='Fader'", "ISlider: slider unknown. view:'slider', type='Fader'"},
        {"<slider view='knobby'", "ISlider: view unknown:'knobby'"},
        {"<slider view='VIEW_C'", "SoftKnob"},
    };
    const std::string head = "<constants><string name='VIEW_C' value='softknob'/><string name='T_C' value='Fader'/>"
                             "</constants>";
    for (const auto& c : cases) {
        SmartComponent* built = Build(std::string(c.element) + " title='W' param='7' x='0' y='0' w='40' h='40'/>", 100, 100, head);
        const std::string text = c.text;
        if (text.rfind("ISlider:", 0) == 0) {
            EXPECT_EQ(built, nullptr) << c.element;
            EXPECT_NE(error.find(text), std::string::npos) << c.element << " -> " << error;
        } else {
            ASSERT_NE(built, nullptr) << c.element << ": " << error;
            const bool right = text == "SoftKnob" ? dynamic_cast<SoftKnob*>(built) != nullptr
                                                  : dynamic_cast<SoftBar*>(built) != nullptr;
            EXPECT_TRUE(right) << c.element;
        }
    }
}

// The gestures of the slider base against the model: the exact call sequence and
// the value of each case.
TEST_F(Sliders, GesturesGiveTheirCallsAndValues)
{
    const struct {
        const char* name;
        const char* attributes;
        float start;
        float dx, dy;
        bool ctrl;
        float expected;
    } cases[] = {
        {"250 px up at 0.004 stops at 1", "", 0.2f, 0, -250, false, 1.0f},
        {"100 px up", "", 0.2f, 0, -100, false, 0.6f},
        {"250 px up fine-tuned", "", 0.2f, 0, -250, true, 0.2625f},
        {"fine-tune off ignores ctrl", "fine-tune='0'", 0.2f, 0, -100, true, 0.6f},
        {"follow-mouse 50 of 200", "horizontal='1' follow-mouse='1'", 0.2f, 50, 0, false, 0.45f},
        {"follow-mouse ignores ctrl", "horizontal='1' follow-mouse='1'", 0.2f, 50, 0, true, 0.45f},
        {"reverse: up lowers", "reverse='1'", 0.7f, 0, -50, false, 0.5f},
        {"horizontal right raises", "horizontal='1'", 0.0f, 25, 0, false, 0.1f},
        {"own mapping quantises to one decimal", "mapping-min='0' mapping-max='10' mapping-precision='1'", 0.0f, 0,
            -27, false, 0.11f}, // 1.08 shows as 1.1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parameters.model.values[7] = c.start;
        ISlider* s = Slider(std::string("<slider title='W' param='7' x='0' y='0' w='200' h='200' ") + c.attributes + "/>");
        ASSERT_NE(s, nullptr);
        Drag(*s, 100, 100, c.dx, c.dy, c.ctrl ? kCtrl : juce::ModifierKeys());
        EXPECT_NEAR(Value(7), c.expected, 1e-5f);
        ASSERT_EQ(parameters.model.calls.size(), 4u);
        EXPECT_EQ(parameters.model.calls[0], "BeginEdit 7");
        EXPECT_EQ(parameters.model.calls[1], "OnParamClicked 7");
        EXPECT_EQ(parameters.model.calls[2].rfind("SetValueNormalized 7 ", 0), 0u);
        EXPECT_EQ(parameters.model.calls[3], "EndEdit 7");
    }
}

TEST_F(Sliders, DiscreteDoubleClickAndLearnMode)
{
    parameters.model.items[7] = 5;
    ISlider* s = Slider("<slider title='W' param='7' x='0' y='0' w='200' h='200'/>");
    ASSERT_NE(s, nullptr);
    std::vector<int> indices;
    Slots receiver;
    receiver.RegisterSlot<void(int)>("index", [&](int i) { indices.push_back(i); });
    ASSERT_TRUE(SignalConnector(s, &receiver).Connect("DiscreteParameterValueChanged", "index"));
    const struct {
        float value, expected;
        int index;
    } discrete[] = {{0.99f, 1.0f, 4}, {0.5f, 0.5f, 2}, {0.0f, 0.0f, 0}};
    for (const auto& d : discrete) {
        EXPECT_FLOAT_EQ(s->SetValue(d.value, 7), d.expected);
        EXPECT_EQ(indices.back(), d.index);
    }
    parameters.model.items[7] = 1;
    EXPECT_FLOAT_EQ(s->SetValue(0.9f, 7), 0.0f);
    parameters.model.items.erase(7);

    // Double click: the default; Ctrl keeps the value at the coarse precision;
    // a parameter that may not be reset keeps its value.
    parameters.model.mappings[7] = Norvak::MappingTools::Mapping(0, 10, Norvak::MappingTools::GetPotardMapping("linear"), 0, 2);
    parameters.model.values[7] = 0.537f;
    s->mouseDoubleClick(MouseAt(*s, 10, 10));
    EXPECT_FLOAT_EQ(Value(7), 0.3f); // the default 2.5 shows as "3" at precision 0
    parameters.model.values[7] = 0.537f;
    s->mouseDoubleClick(MouseAt(*s, 10, 10, kCtrl));
    EXPECT_FLOAT_EQ(Value(7), 0.5f);
    s->heldGesture.Close(); // the resets' gesture, held open after them
    parameters.model.fixed.insert(7);
    parameters.model.calls.clear();
    s->mouseDoubleClick(MouseAt(*s, 10, 10));
    EXPECT_EQ(parameters.model.calls, Calls{});
    parameters.model.fixed.clear();
    parameters.model.mappings.erase(7);

    // In an assignment mode a press still opens and closes the host gesture, but
    // nothing changes the value.
    s->assignmentModeProbe = [](int) { return true; };
    parameters.model.values[7] = 0.4f;
    parameters.model.calls.clear();
    Drag(*s, 100, 100, 0, -50);
    s->mouseDoubleClick(MouseAt(*s, 10, 10));
    EXPECT_EQ(parameters.model.calls, (Calls{"BeginEdit 7", "OnParamClicked 7", "EndEdit 7"}));
    EXPECT_FLOAT_EQ(Value(7), 0.4f);

    // A disabled slider ignores everything.
    s->assignmentModeProbe = nullptr;
    s->setEnabled(false);
    parameters.model.calls.clear();
    Drag(*s, 100, 100, 0, -50);
    s->mouseDoubleClick(MouseAt(*s, 10, 10));
    EXPECT_EQ(parameters.model.calls, Calls{});
}

// A wheel notch over a slider moves its value one step inside a host gesture: 1 % of
// a continuous range (0.1 % with Ctrl or Shift), one item of a discrete one, in
// the slider's direction; disabled or in an assignment mode it writes nothing.
TEST_F(Sliders, WheelNotchIsOneStepInOneGesture)
{
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const struct {
        const char* name;
        const char* attributes;
        int items;
        float start, delta;
        juce::ModifierKeys mods;
        float expected;
    } cases[] = {
        {"up", "", 0, 0.5f, 0.2f, {}, 0.51f},
        {"down", "", 0, 0.5f, -0.2f, {}, 0.49f},
        {"Ctrl is fine", "", 0, 0.5f, 0.2f, kCtrl, 0.501f},
        {"Shift is fine", "", 0, 0.5f, 0.2f, shift, 0.501f},
        {"fine-tune off ignores Ctrl", "fine-tune='0'", 0, 0.5f, 0.2f, kCtrl, 0.51f},
        {"stops at the top", "", 0, 0.995f, 0.2f, {}, 1.0f},
        {"reverse: up lowers", "reverse='1'", 0, 0.5f, 0.2f, {}, 0.49f},
        {"one item of five", "", 5, 0.25f, 0.2f, {}, 0.5f},
        {"one item down", "", 5, 0.25f, -0.2f, {}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parameters.model.values[7] = c.start;
        if (c.items > 0)
            parameters.model.items[7] = c.items;
        else
            parameters.model.items.erase(7);
        ISlider* s = Slider(std::string("<slider title='W' param='7' x='0' y='0' w='200' h='200' ") + c.attributes + "/>");
        ASSERT_NE(s, nullptr);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = c.delta;
        s->mouseWheelMove(MouseAt(*s, 100, 100, c.mods), wheel);
        EXPECT_NEAR(Value(7), c.expected, 1e-5f);
        // The gesture stays open a while (HeldGesture); here it is closed at once.
        ASSERT_EQ(parameters.model.calls.size(), 2u);
        EXPECT_EQ(parameters.model.calls[0], "BeginEdit 7");
        EXPECT_EQ(parameters.model.calls[1].rfind("SetValueNormalized 7 ", 0), 0u);
        s->heldGesture.Close();
        EXPECT_EQ(parameters.model.calls.back(), "EndEdit 7");
    }
    parameters.model.items.erase(7);
    parameters.model.values[7] = 0.5f;
    ISlider* s = Slider("<slider title='W' param='7' x='0' y='0' w='200' h='200'/>");
    ASSERT_NE(s, nullptr);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.2f;
    s->assignmentModeProbe = [](int) { return true; };
    s->mouseWheelMove(MouseAt(*s, 100, 100), wheel);
    s->assignmentModeProbe = nullptr;
    s->setEnabled(false);
    s->mouseWheelMove(MouseAt(*s, 100, 100), wheel);
    EXPECT_EQ(parameters.model.calls, Calls{});
    EXPECT_FLOAT_EQ(Value(7), 0.5f);
}

// A value that is not finite is refused before it is formatted: nothing is set, a
// line is logged, and the value stays.
TEST_F(Sliders, NonFiniteValuesAreRefused)
{
    for (const bool quantised : {false, true}) {
        SCOPED_TRACE(quantised ? "quantised" : "plain");
        const std::string mapping = quantised ? "mapping-min='0' mapping-max='10' mapping-precision='1'" : "";
        parameters.model.values[7] = 0.4f;
        ISlider* s = Slider("<slider title='W' param='7' x='0' y='0' w='200' h='200' " + mapping + "/>");
        ASSERT_NE(s, nullptr);
        for (const float bad : {NAN, INFINITY, -INFINITY}) {
            Norvak::test::LogCapture log({"gui"});
            EXPECT_FLOAT_EQ(s->SetValueFromEvent(bad), 0.4f);
            EXPECT_TRUE(log.Contains("value not finite, kept"));
        }
        EXPECT_EQ(parameters.model.calls, Calls{});
        EXPECT_FLOAT_EQ(Value(7), 0.4f);
    }
}

TEST(SliderSettings, MouseModifierWords)
{
    const struct {
        const char* text;
        int mask; // -1: throws
    } cases[] = {{"ctrl+left", 18}, {"ctrl++left", 18}, {"", 0}, {"+", 0}, {"shift+alt+right+middle", 101},
        {"cmd", 2}, {"Ctrl", -1}, {"ctrl + left", -1}};
    for (const auto& c : cases) {
        if (c.mask >= 0)
            EXPECT_EQ(ISlider::ParseMouseModifiers(c.text), c.mask) << c.text;
        else
            EXPECT_THROW(ISlider::ParseMouseModifiers(c.text), Norvak::CException) << c.text;
    }
    try {
        ISlider::ParseMouseModifiers("ctrl+Left");
    } catch (const Norvak::CException& e) {
        EXPECT_EQ(std::string(e.what()), "unknown mouse modifier 'Left'(widgets/sliders/ISlider::Line 569)");
    }
}

// The automatic reset is one host gesture of its own and lands on the default
// exactly, without the remainder of a fine-tuned value.
TEST_F(Sliders, AutomaticResetLandsOnTheDefault)
{
    const struct {
        int ms, steps;
        const char* attributes;
        float start;
    } cases[] = {{100, 10, "", 0.85f}, {35, 4, "", 0.85f},
        {100, 10, "mapping-min='0' mapping-max='1' mapping-precision='2' mapping-precision-finetune='4'", 0.8523f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms " + c.attributes);
        parameters.model.values[7] = c.start;
        ISlider* s = Slider("<slider title='W' param='7' x='0' y='0' w='200' h='200' automatic-reset-ms='" + std::to_string(c.ms) + "' " + c.attributes + "/>");
        ASSERT_NE(s, nullptr);
        s->mouseDown(MouseAt(*s, 5, 5));
        s->mouseUp(MouseAt(*s, 5, 5));
        EXPECT_TRUE(s->timerReset.isTimerRunning());
        for (int i = 1; i <= c.steps; ++i) {
            s->timerReset.timerCallback();
            if (i < c.steps)
                EXPECT_GT(Value(7), 0.25f + 1e-4f) << i;
        }
        EXPECT_FLOAT_EQ(Value(7), 0.25f);
        EXPECT_FALSE(s->timerReset.isTimerRunning());
        const Calls& calls = parameters.model.calls;
        ASSERT_EQ(calls.size(), 3u + 2u + static_cast<size_t>(c.steps));
        EXPECT_EQ(calls[2], "EndEdit 7");
        EXPECT_EQ(calls[3], "BeginEdit 7");
        EXPECT_EQ(calls.back(), "EndEdit 7");
    }
}

TEST_F(Sliders, CreationErrorsGiveTheirText)
{
    const struct {
        const char* attributes;
        const char* text;
    } cases[] = {
        {"mapping='linear' mapping-max='1'", "Attribute (mapping-min) required not defined(widgets/sliders/ISlider::Line 517)"},
        {"mapping-min='0'", "Attribute (mapping-max) required not defined(widgets/sliders/ISlider::Line 518)"},
        {"mapping='Nope' mapping-min='0' mapping-max='1'", "Potard Mapping not found Nope"},
        {"reverse='2'", "Invalid argument for attribute reverse"},
        // Whole numbers that no 32-bit integer holds are refused, not converted.
        {"automatic-reset-ms='0/0'", "attribute automatic-reset-ms is not a whole number in range: 0/0"},
        {"discrete-value-offset='-1/0'", "attribute discrete-value-offset is not a whole number in range: -1/0"},
        {"automatic-reset-ms='-3000000000'", "attribute automatic-reset-ms is not a whole number in range: -3000000000"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(std::string("<slider title='W' param='7' x='0' y='0' w='9' h='9' ") + c.attributes + "/>", c.text))
            << c.attributes;
    EXPECT_TRUE(FailsWith("<softbar title='W' param='7' x='0' y='0' w='9' h='9' inner-width='3' margin-width='2'/>",
        "Can't have both inner-width and margin-width for slider W"));
    EXPECT_TRUE(FailsWith("<softbar title='W' param='7' x='0' y='0' w='9' h='9' inner-width='-1/0'/>",
        "attribute inner-width is not a whole number in range: -1/0"));
    EXPECT_TRUE(FailsWith("<softbar title='W' x='0' y='0' w='9' h='9'/>", "No parameter passed to component: W"));
}

// Strips: the frame shown for a value, the frame count from the file name, and
// counts the image cannot hold refused at creation.
TEST_F(Sliders, ImageSliderFramesAndCounts)
{
    WriteStrip("img/dial_4.png", 4);
    WriteStrip("img/dial.png", 4);
    const struct {
        const char* attributes;
        const char* error; // empty: builds
    } cases[] = {
        {"image='img/dial_4.png'", ""},
        {"image='img/dial.png' image-nb='4'", ""},
        {"image='img/dial.png'", "W: Attribute (image-nb) required not defined"},
        {"image='img/dial.png' image-nb='0'", "(W) ImageSlider: image-nb 0 is below 1"},
        {"image='img/dial.png' image-nb='-3'", "(W) ImageSlider: image-nb -3 is below 1"},
        {"image='img/dial.png' image-nb='81'", "(W) ImageSlider: image-nb 81 is above the height 80"},
        {"image='img/none_4.png'", "Can't find image strip img/none_4.png for slider W"},
        {"", "Attribute (image) required not defined"},
    };
    for (const auto& c : cases) {
        const std::string element = std::string("<imageslider title='W' param='7' x='0' y='0' w='20' h='20' ") + c.attributes + "/>";
        if (*c.error)
            EXPECT_TRUE(FailsWith(element, c.error)) << c.attributes;
        else
            EXPECT_NE(Build(element, 40, 40), nullptr) << c.attributes << ": " << error;
    }
    EXPECT_EQ(ImageSlider::FrameFor(0.999f, 10), 10);
    EXPECT_EQ(ImageSlider::FrameFor(0.1f, 10), 2);
    EXPECT_EQ(ImageSlider::FrameFor(0.0f, 10), 1);
    EXPECT_EQ(ImageSlider::FrameFor(1.0f, 10), 10);
    EXPECT_EQ(ImageSlider::FrameCountFromFileName("a/dial_v2.png"), ImageSlider::kNoFrameCount);

    // Each value shows its frame's colour, at both scales.
    for (const auto& [value, frame] : {std::pair{0.0f, 1}, std::pair{0.3f, 2}, std::pair{0.6f, 3}, std::pair{1.0f, 4}}) {
        parameters.model.values[7] = value;
        SmartComponent* w = Build("<imageslider title='W' param='7' x='0' y='0' w='20' h='20' image='img/dial_4.png'/>", 40, 40);
        ASSERT_NE(w, nullptr) << error;
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*w, scale, "imageslider_" + std::to_string(frame));
            EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(shot, {2, 2, 4, 4}), FrameColour(frame))) << value;
        }
    }
}

// SoftBar: the fill ends at the value within one pixel; SoftKnob: the arc ends at
// the value's angle.
TEST_F(Sliders, ViewsDrawTheValue)
{
    for (const float v : {0.1f, 0.3f, 0.77f}) {
        parameters.model.values[7] = v;
        SmartComponent* bar = Build("<softbar title='W' param='7' x='0' y='0' w='20' h='100' bg-color='0xFF000000' "
                                    "fg-color='0xFFFF0000'/>",
            20, 100);
        ASSERT_NE(bar, nullptr) << error;
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*bar, scale, "softbar");
            int top = shot.getHeight();
            for (int y = 0; y < shot.getHeight(); ++y)
                if (shot.getPixelAt(10, y).getRed() > 128) {
                    top = y;
                    break;
                }
            EXPECT_NEAR(top / scale, 100 * (1 - v), 1.0) << v << " at " << scale;
        }
    }
    for (const float v : {0.25f, 0.5f, 0.8f}) {
        parameters.model.values[7] = v;
        SmartComponent* knob = Build("<softknob title='W' param='7' x='0' y='0' w='100' h='100' bg-color='0xFF000000' "
                                     "fg-color='0xFF00FF00'/>",
            100, 100);
        ASSERT_NE(knob, nullptr) << error;
        const float end = SoftKnob::kDefaultAngle * (2 * v - 1), mid = 48 * 0.8f;
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*knob, scale, "softknob");
            const auto at = [&](float a) {
                return shot.getPixelAt(juce::roundToInt((50 + mid * std::sin(a)) * scale),
                    juce::roundToInt((50 - mid * std::cos(a)) * scale));
            };
            EXPECT_GT(at(end - 0.08f).getGreen(), 200) << v;
            EXPECT_LT(at(end + 0.08f).getGreen(), 50) << v;
        }
    }
}

// Events through the window's peer: the framework's hit test, drag and double-click
// detection reach the knob.
TEST_F(Sliders, PeerInjectedDragAndDoubleClick)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.values[7] = 0.5f;
    ISlider* s = Slider("<softknob title='W' param='7' x='10' y='10' w='100' h='100'/>", 120, 120);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(Show(), nullptr);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    Inject(60, 60, {});
    Inject(60, 60, left);
    Inject(60, 40, left);
    Inject(60, 35, left);
    Inject(60, 35, {});
    EXPECT_EQ(parameters.model.calls.front(), "BeginEdit 7");
    EXPECT_EQ(parameters.model.calls.back(), "EndEdit 7");
    EXPECT_NEAR(Value(7), 0.6f, 1e-5f);
    // Two quick clicks: the second release brings the default.
    parameters.model.calls.clear();
    Inject(60, 60, left, 500);
    Inject(60, 60, {}, 20);
    Inject(60, 60, left, 20);
    Inject(60, 60, {}, 20);
    EXPECT_FLOAT_EQ(Value(7), 0.25f);
}

TEST_F(Sliders, RecordedWithTheParameterTooltipManager)
{
    const std::string head = "<sharedcomponents><messagemanager parent='Footer' x='0' y='0' w='100' h='20'/>"
                             "</sharedcomponents>";
    SmartComponent* w = Build("<smartcomponent title='Footer' x='0' y='80' w='200' h='20'/>"
                              "<softbar title='W' param='7' x='0' y='0' w='20' h='60'/>"
                              "<softbar title='Quiet' param='8' param-tooltip='0' x='30' y='0' w='20' h='60'/>",
        200, 100, head);
    ASSERT_NE(w, nullptr) << error;
    ParamTooltipManager* tips = builder->GetParamTooltipManager();
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->IsRecorded(w));
    EXPECT_FALSE(tips->IsRecorded(builder->GetComponent("Quiet")));
}

namespace {

using GeneratedStrips = Norvak::test::WidgetKit;

// The frame number of the index mark the strip generator draws: seven squares
// along the bottom edge, least significant bit first, white for 1.
int IndexMark(const juce::Image& shot, float scale, int size)
{
    int index = 0;
    for (int bit = 0; bit < 7; ++bit) {
        const juce::Colour c = shot.getPixelAt(juce::roundToInt((2 + 4 * bit + 1.5f) * scale),
            juce::roundToInt((static_cast<float>(size) - 5 + 1.5f) * scale));
        if (c.getBrightness() > 0.5f)
            index |= 1 << bit;
    }
    return index;
}

} // namespace

// The knob strip of the build's resources at both sizes: each value shows its frame.
TEST_F(GeneratedStrips, ImageSliderShowsTheFrameOfTheValue)
{
    for (const int scale : {1, 2}) {
        NorvakImageManager::Kill();
        NorvakImageManager::Instance()->SetSize(std::to_string(scale) + "x");
        for (const auto& [value, frame] : {std::pair{0.0f, 1}, std::pair{0.5f, 33}, std::pair{0.77f, 50},
                 std::pair{1.0f, 64}}) {
            parameters.model.values[7] = value;
            SmartComponent* w = Build("<imageslider title='W' param='7' x='0' y='0' w='48' h='48' "
                                      "image='bitmap/widgets/__SIZE__/knob_64.png'/>",
                48, 48);
            ASSERT_NE(w, nullptr) << error;
            const juce::Image shot = Snapshot(*w, static_cast<float>(scale), "knob_strip_" + std::to_string(frame));
            EXPECT_EQ(IndexMark(shot, static_cast<float>(scale), 48), frame) << value << " at " << scale << "x";
        }
    }
    NorvakImageManager::Kill();
}

// The fader's cap, its jump to a press outside the cap and its sensitivity, over the
// composites that carry it.
TEST_F(Sliders, FaderCapJumpAndSensitivity)
{
    const auto fader = [&](const std::string& element, const std::string& attributes, int w, int h) {
        return Slider("<" + element + " title='W' param='7' type='fader' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' " + attributes + "/>",
            w, h);
    };
    const struct {
        float value;
        juce::Rectangle<float> cap;
    } caps[] = {{0.0f, {0, 170, 20, 30}}, {1.0f, {0, 0, 20, 30}}, {0.5f, {0, 85, 20, 30}}};
    for (const auto& c : caps) {
        parameters.model.values[7] = c.value;
        auto* s = dynamic_cast<FaderISlider*>(fader("slider", "fader-size='30'", 20, 200));
        ASSERT_NE(s, nullptr) << error;
        EXPECT_EQ(s->CapBounds(), c.cap) << c.value;
        // Twice the height: the cap is twice as long.
        s->setSize(20, 400);
        EXPECT_EQ(s->CapBounds().getHeight(), 60.0f);
    }

    // Presses: inside the cap nothing moves; outside, the value jumps there first.
    const struct {
        const char* attributes;
        float start, y;
        float expected;
    } presses[] = {
        {"fader-size='30'", 0.0f, 185, 0.0f}, // inside the cap at 0
        {"fader-size='30' jump-to-mouse='0'", 0.0f, 10, 0.0f},
        {"fader-size='30'", 0.0f, 0, 1.0f},
        {"fader-size='30'", 1.0f, 199, 0.005f},
        {"fader-size='30'", 0.0f, 100, 0.5f},
    };
    for (const auto& p : presses) {
        parameters.model.values[7] = p.start;
        ISlider* s = fader("slider", p.attributes, 20, 200);
        ASSERT_NE(s, nullptr) << error;
        s->mouseDown(MouseAt(*s, 10, p.y));
        EXPECT_NEAR(Value(7), p.expected, 1e-6f) << p.attributes << " at " << p.y;
        s->mouseUp(MouseAt(*s, 10, p.y));
    }

    // The knob's cap sits on the middle of the ring; the jump still follows y.
    parameters.model.values[7] = 0.5f;
    auto* knob = dynamic_cast<FaderSoftKnob*>(fader("softknob", "fader-size='10'", 100, 100));
    ASSERT_NE(knob, nullptr) << error;
    EXPECT_EQ(knob->CapBounds(), juce::Rectangle<float>(45, 50 - 0.8f * 48 - 5, 10, 10));
    knob->mouseDown(MouseAt(*knob, 90, 75));
    EXPECT_FLOAT_EQ(Value(7), 0.25f);
    knob->mouseUp(MouseAt(*knob, 90, 75));

    // A vertical discrete fader drags over twice its height, unless ctrl is held.
    parameters.model.items[7] = 8;
    ISlider* discrete = fader("slider", "fader-size='30'", 20, 200);
    ASSERT_NE(discrete, nullptr);
    EXPECT_FLOAT_EQ(discrete->GetDragSensitivity(MouseAt(*discrete, 5, 5), 7), 1.0f / 400);
    EXPECT_FLOAT_EQ(discrete->GetDragSensitivity(MouseAt(*discrete, 5, 5, kCtrl), 7), ISlider::kFineSensitivity);
    parameters.model.items.erase(7);

    EXPECT_TRUE(FailsWith("<slider title='W' param='7' type='fader' x='0' y='0' w='9' h='9'/>",
        "Fader W needs a fader-image or a fader-size"));
    EXPECT_TRUE(FailsWith("<slider title='W' param='7' type='fader' fader-image='img/none.png' x='0' y='0' w='9' h='9'/>",
        "Fader image img/none.png doesn't exists."));

    // The cap drawn in its colour over a bar, at both scales.
    parameters.model.values[7] = 0.25f;
    SmartComponent* bar = fader("softbar", "fader-size='10' fader-color='0xFF0000FF' bg-color='0xFF000000'", 20, 100);
    ASSERT_NE(bar, nullptr) << error;
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*bar, scale, "fader_softbar");
        // Cap: (0, 90 * 0.75, 20, 10) = rows 67.5 .. 77.5.
        EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(2, 69, 16, 7) * scale), juce::Colours::blue));
        EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(2, 20, 16, 20) * scale), juce::Colours::black));
    }
}

// The sensitivity follows the value along the curve, a sixteenth of it with ctrl or
// the right button, whatever "fine-tune" and "follow-mouse" say.
TEST_F(Sliders, MappedSensitivityFollowsTheValue)
{
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    const struct {
        const char* attributes;
        float value;
        float plain, fine;
    } cases[] = {
        {"", 0.3f, 0.004f, 0.00025f},
        {"min-sensitivity='0.001' max-sensitivity='0.01'", 0.0f, 0.001f, 0.0000625f},
        {"min-sensitivity='0.001' max-sensitivity='0.01'", 0.5f, 0.0055f, 0.00034375f},
        {"min-sensitivity='0.001' max-sensitivity='0.01' fine-tune='0' follow-mouse='1'", 1.0f, 0.01f, 0.000625f},
        {"min-sensitivity='0.001' max-sensitivity='0.01' reverse='1'", 1.0f, 0.001f, 0.0000625f},
        {"min-sensitivity='0.001' max-sensitivity='0.01' sensitivity-mapping='X(2)'", 0.5f, 0.00325f, 0.000203125f},
    };
    for (const auto& c : cases) {
        parameters.model.values[7] = c.value;
        ISlider* s = Slider(std::string("<softknob title='W' param='7' type='mapped_sensitivity' x='0' y='0' w='40' h='40' ") + c.attributes + "/>");
        ASSERT_NE(s, nullptr) << c.attributes;
        EXPECT_NEAR(s->GetDragSensitivity(MouseAt(*s, 5, 5), 7), c.plain, 1e-7f) << c.attributes;
        EXPECT_NEAR(s->GetDragSensitivity(MouseAt(*s, 5, 5, kCtrl), 7), c.fine, 1e-8f) << c.attributes;
        EXPECT_NEAR(s->GetDragSensitivity(MouseAt(*s, 5, 5, right), 7), c.fine, 1e-8f) << c.attributes;
    }
    // A drag from 0 at 0.001..0.01: the press takes 0.001 per pixel, then every
    // step goes on from the value it reached at its own sensitivity.
    parameters.model.values[7] = 0.0f;
    ISlider* s = Slider("<slider title='W' param='7' type='mapped_sensitivity' x='0' y='0' w='40' h='200' "
                        "min-sensitivity='0.001' max-sensitivity='0.01'/>");
    ASSERT_NE(s, nullptr);
    s->mouseDown(MouseAt(*s, 20, 150));
    s->mouseDrag(DragEvent(*s, 20, 150, 0, -100, {}));
    EXPECT_NEAR(Value(7), 0.1f, 1e-6f); // the first step at the press's sensitivity
    s->mouseDrag(DragEvent(*s, 20, 150, 0, -110, {}));
    EXPECT_GT(Value(7), 0.1f + 10 * 0.001f); // the next, faster, from where it stands
    s->mouseUp(DragEvent(*s, 20, 150, 0, -110, {}));

    for (const auto& [attributes, text] :
        {std::pair{"min-sensitivity='0'", "(W) WithMappedSensitivity: Invalid min sensitivity(widgets/sliders/SliderFeatures::Line 782)"},
            std::pair{"min-sensitivity='-1'", "(W) WithMappedSensitivity: Invalid min sensitivity"},
            std::pair{"max-sensitivity='0'", "(W) WithMappedSensitivity: Invalid max sensitivity(widgets/sliders/SliderFeatures::Line 786)"},
            std::pair{"sensitivity-mapping='Wobble'", "Potard Mapping not found Wobble"}})
        EXPECT_TRUE(FailsWith(std::string("<slider title='W' param='7' type='mapped_sensitivity' x='0' y='0' w='9' h='9' ") + attributes + "/>", text))
            << attributes;
}

TEST_F(Sliders, CustomResetValueOnDoubleClick)
{
    const struct {
        const char* attributes;
        int slot; // -1: not called
        bool ctrl, fixed;
        float expected; // from 0.9, default 0.25
    } cases[] = {
        {"", -1, false, false, 0.5f},
        {"custom-reset-value='0.2' reverse='1'", -1, false, false, 0.8f},
        {"custom-reset-value='0.7'", 0, false, false, 0.25f},
        {"custom-reset-value='0.7'", 1, false, false, 0.7f},
        {"custom-reset-value='0.7'", -1, true, false, 0.9f},
        {"custom-reset-value='0.7'", -1, false, true, 0.9f},
        {"custom-reset-value='0.5*PART'", -1, false, false, 0.3f},
    };
    for (const auto& c : cases) {
        parameters.model.values[7] = 0.9f;
        if (c.fixed)
            parameters.model.fixed.insert(7);
        ISlider* s = Slider(std::string("<softbar title='W' param='7' type='customreset' x='0' y='0' w='20' h='100' ") + c.attributes + "/>",
            200, 200, "<constants><double name='PART' value='0.6'/></constants>");
        ASSERT_NE(s, nullptr) << c.attributes;
        if (c.slot >= 0) {
            Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
            ASSERT_TRUE(s->GetSlot("UseCustomReset", entry));
            boost::any_cast<std::function<void(int)>>(entry.value)(c.slot);
        }
        s->mouseDoubleClick(MouseAt(*s, 5, 5, c.ctrl ? kCtrl : juce::ModifierKeys()));
        EXPECT_NEAR(Value(7), c.expected, 1e-6f) << c.attributes << " slot " << c.slot;
        parameters.model.fixed.clear();
    }
}

// The ghost: the stretch between the value and the hardware position in translucent
// white; none for a negative position; the fader's cap over it.
TEST_F(Sliders, GhostBandBetweenValueAndHardwarePosition)
{
    const juce::Colour band = juce::Colours::black.overlaidWith(juce::Colour(0x3FFFFFFFu));
    for (const char* type : {"ghost", "ghostfader", ""}) {
        parameters.model.values[7] = 0.2f;
        auto* s = Slider(std::string("<softbar title='W' param='7' type='") + type + "' x='0' y='0' w='20' h='100' bg-color='0xFF000000' fg-color='0xFFFF0000' fader-size='10' fader-color='0xFF0000FF'/>", 20, 100);
        ASSERT_NE(s, nullptr) << type;
        s->SetGhostValue(7, 0.6f);
        EXPECT_FLOAT_EQ(s->ghostValue, 0.6f);
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*s, scale, std::string("ghost_") + type);
            const juce::Colour mid = Norvak::test::MeanColour(shot, juce::Rectangle<int>(2, 45, 16, 25) * scale);
            EXPECT_TRUE(ColourNear(mid, std::string(type).empty() ? juce::Colours::black : band)) << type << " at " << scale;
            EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(2, 5, 16, 25) * scale), juce::Colours::black));
            // The fader's cap (at 0.2: rows 72 .. 82) lies over the band.
            if (std::string(type) == "ghostfader")
                EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(2, 74, 16, 6) * scale), juce::Colours::blue));
        }
        s->SetGhostValue(7, -1.0f);
        const juce::Image hidden = Snapshot(*s, 1.0f);
        EXPECT_TRUE(ColourNear(Norvak::test::MeanColour(hidden, {2, 45, 16, 25}), juce::Colours::black)) << type;
    }
}

// Drags stay between the bounding parameters (minus and plus their margins), which
// follow every change of those parameters; the lower bound wins when they cross.
TEST_F(Sliders, ConstrainedDragsStayBetweenTheBounds)
{
    const std::string children = "<multiple_params param='8' title='constrain-upper'/>"
                                 "<multiple_params param='9' title='constrain-lower'/>";
    const struct {
        float upper, lower;
        float dy;
        float expected;
    } cases[] = {{0.6f, 0.2f, -100, 0.5f}, {0.6f, 0.2f, 100, 0.25f}, {0.6f, 0.2f, -10, 0.44f},
        {0.3f, 0.5f, -100, 0.55f}, {0.3f, 0.5f, 100, 0.55f}};
    for (const auto& c : cases) {
        parameters.model.values[7] = 0.4f;
        ISlider* s = Slider("<softbar title='W' param='7' type='constrained' x='0' y='0' w='20' h='200' "
                            "constrain-upper-margin='0.1' constrain-lower-margin='0.05'>" +
            children + "</softbar>");
        ASSERT_NE(s, nullptr) << error;
        parameters.model.Change(8, c.upper);
        parameters.model.Change(9, c.lower);
        Drag(*s, 10, 100, 0, c.dy);
        EXPECT_NEAR(Value(7), c.expected, 1e-6f) << c.upper << "/" << c.lower << " by " << c.dy;
    }
    EXPECT_TRUE(FailsWith("<slider title='W' param='7' type='constrained' x='0' y='0' w='9' h='9'>"
                          "<multiple_params param='8' title='upper'/></slider>",
        "(W) WithParamConstrainer requires at least a multiple-param with title \"constrain-upper\" or \"constrain-lower\"(widgets/sliders/SliderFeatures::Line 816)"));
}

// Magnetic zones: the drag runs through the zones' values, holds at a detent, and
// the tooltip is the zone's template with its expressions filled in.
TEST_F(Sliders, MagneticZonesShapeTheDragAndTheTooltip)
{
    const std::string zones = "<zone from='0.55' to='1' val-from='0.5' val-to='1'/>"
                              "<zone from='0' to='0.45' val-from='0' val-to='0.5' tooltip='low {zval}'/>"
                              "<zone from='0.45' to='0.55' val='0.5' tooltip='centre {nval*100}'/>";
    const struct {
        float pixels; // upwards, at 0.004 a pixel, from 0.4 (travel 0.36)
        float expected;
    } drags[] = {{22, 0.448f / 0.45f * 0.5f}, {25, 0.5f}, {45, 0.5f}, {50, 0.5f + 0.01f / 0.45f * 0.5f}, {160, 1.0f}};
    for (const auto& d : drags) {
        parameters.model.values[7] = 0.4f;
        ISlider* s = Slider("<slider title='W' param='7' type='magnetic' x='0' y='0' w='20' h='200'>" + zones + "</slider>");
        ASSERT_NE(s, nullptr) << error;
        Drag(*s, 10, 190, 0, -d.pixels);
        EXPECT_NEAR(Value(7), d.expected, 1e-5f) << d.pixels << " px";
    }
    auto* s = dynamic_cast<MagneticISlider*>(
        Slider("<slider title='W' param='7' type='magnetic' x='0' y='0' w='20' h='200' show-standard-tooltip='1'>" + zones + "</slider>"));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->showStandardTooltip);
    EXPECT_EQ(s->zones.front().from, 0.0f); // sorted by "from"
    const std::string name = s->GetTooltipName(-1);
    parameters.model.values[7] = 0.5f;
    EXPECT_EQ(s->GetTooltipText(), name + ": centre 50.0");
    parameters.model.values[7] = 0.25f;
    EXPECT_EQ(s->GetTooltipText(), name + ": low 0.500");
    parameters.model.values[7] = 0.75f; // a zone without a template: the standard tooltip
    EXPECT_EQ(s->GetTooltipText(), s->IViewControlled::GetTooltipText());

    // Zones equal in both keys keep their document order.
    auto* twins = dynamic_cast<MagneticISlider*>(Slider("<slider title='W' param='7' type='magnetic' x='0' y='0' w='20' h='200'>"
                                                        "<zone from='0.2' to='0.4' val='0.1'/><zone from='0.2' to='0.4' val='0.9'/></slider>"));
    ASSERT_NE(twins, nullptr);
    EXPECT_FLOAT_EQ(twins->PositionToValue(0.3f), 0.1f);

    auto* broken = dynamic_cast<MagneticISlider*>(Slider("<slider title='W' param='7' type='magnetic' x='0' y='0' w='20' h='200'>"
                                                         "<zone from='0' to='1' val='0.5' tooltip='x {foo}'/></slider>"));
    ASSERT_NE(broken, nullptr);
    {
        Norvak::test::LogCapture log({"gui"});
        EXPECT_EQ(broken->GetTooltipText(), broken->IViewControlled::GetTooltipText());
        EXPECT_TRUE(log.Contains("WFailed to evaluate expression x {foo}"));
    }
    for (const auto& [zone, text] :
        {std::pair{"<zone from='0.3' to='0.3' val-from='0.1' val-to='0.2'/>", "(W) WithMagnetism: punctual zone can't have a val-from and a val-to"},
            std::pair{"<zone from='0.5' to='0.3' val='0.1'/>", "(W) WithMagnetism: zone attribute 'to' must be greater than attribute 'from'."},
            std::pair{"<zone from='0.1' to='0.3' val='-100' val-to='0.2'/>", "zone (W): Attribute (val-from) required not defined"}})
        EXPECT_TRUE(FailsWith(std::string("<slider title='W' param='7' type='magnetic' x='0' y='0' w='9' h='9'>") + zone + "</slider>", text))
            << zone;
}

// Hidden behind the hiding colour exactly at the default; the background's alpha
// follows the distance from the origin.
TEST_F(Sliders, HiddenAtDefaultAndVaryingBackground)
{
    const struct {
        float value;
        bool hidden;
        float alpha;
    } cases[] = {{0.25f, true, 0.2f + 0.4f * 0.25f / 0.3f}, {0.5f, false, 0.2f}, {0.8f, false, 0.6f}, {0.1f, false, 0.6f}, {0.65f, false, 0.4f}};
    for (const auto& c : cases) {
        parameters.model.values[7] = c.value;
        auto* s = dynamic_cast<HiddenAndVaryingSoftBar*>(Slider("<softbar title='W' param='7' type='hiddenandvarying' x='0' y='0' w='20' h='100' "
                                                                "bg-color='0xFF00FF00' fg-color='0xFFFF0000' hidding-color='0xFF0000FF' "
                                                                "min-alpha='0.2' max-alpha='0.6' alpha-origin='0.5'/>",
            20, 100));
        ASSERT_NE(s, nullptr) << error;
        s->UpdateViewFromModel(7);
        EXPECT_NEAR(juce::Colour(s->backgroundColour).getFloatAlpha(), c.alpha, 0.01f) << c.value;
        EXPECT_EQ(s->IsHidden(), c.hidden) << c.value;
        const juce::Image shot = Snapshot(*s, 1.0f, "hiddenandvarying");
        const juce::Colour top = Norvak::test::MeanColour(shot, {2, 2, 16, 5});
        if (c.hidden)
            EXPECT_TRUE(ColourNear(top, juce::Colours::blue)) << c.value;
        else
            EXPECT_NEAR(top.getFloatAlpha(), c.alpha, 0.02f) << c.value;
    }
    for (const auto& [attributes, text] : {std::pair{"min-alpha='1.5'", "(W) WithVaryingColor: Invalid min alpha"},
             std::pair{"min-alpha='0.5' max-alpha='0.3'", "(W) WithVaryingColor: Invalid max alpha"},
             std::pair{"alpha-origin='-0.1'", "(W) WithVaryingColor: Invalid alpha origin"}})
        EXPECT_TRUE(FailsWith(std::string("<slider title='W' param='7' type='hiddenandvarying' x='0' y='0' w='9' h='9' ") + attributes + "/>", text))
            << attributes;
}

namespace {

// A text slider on the desktop, typed into through the window's peer so that the
// keys go wherever the keyboard focus is.
struct TextSliders : Sliders {
    TextSlider* Shown(const std::string& element)
    {
        auto* s = dynamic_cast<TextSlider*>(Slider(element, 100, 30, {}));
        if (!s || !Show())
            return nullptr;
        return s;
    }
    void Press(const juce::KeyPress& key)
    {
        root->getPeer()->handleKeyPress(key);
        Norvak::test::PumpMessages();
    }
    void Type(const std::string& text)
    {
        for (const char c : text)
            Press(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
    }
    void Arm(TextSlider& s)
    {
        s.mouseDown(MouseAt(s, 50, 15));
        s.mouseUp(MouseAt(s, 50, 15));
        Norvak::test::PumpMessages();
    }
};

} // namespace

// Typed numbers and Return: numeric items by their order, other items by index,
// continuous parameters through the slider's mapping; an unordered list without
// the typed number commits nothing and keeps the editor open.
TEST_F(TextSliders, ReturnCommitsTheTypedNumber)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    const struct {
        std::vector<std::string> items; // empty: continuous, mapped 0..10
        const char* typed;
        float expected; // < 0: nothing committed, still editing
    } cases[] = {
        {{"1", "2", "4", "8"}, "3", 2.0f / 3.0f},
        {{"1", "2", "4", "8"}, "100", 1.0f},
        {{"8", "4", "2", "1"}, "3", 2.0f / 3.0f},
        {{"1", "3", "2"}, "4", -1.0f},
        {{"1", "3", "2"}, "3", 0.5f},
        {{"Off", "On"}, "1", 1.0f},
        {{"Off", "On"}, "0.9", 0.0f},
        {{"Off", "On"}, "5", 1.0f},
        {{}, "2.5", 0.25f},
        {{}, "-3", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " over " + std::to_string(c.items.size()) + " items");
        parameters.model.items.erase(7);
        parameters.model.texts.erase(7);
        if (!c.items.empty()) {
            parameters.model.items[7] = static_cast<int>(c.items.size());
            parameters.model.texts[7] = c.items;
        }
        parameters.model.values[7] = 0.1f;
        TextSlider* s = Shown("<textslider title='W' param='7' x='0' y='0' w='100' h='30'"
                              " mapping-min='0' mapping-max='10'/>");
        ASSERT_NE(s, nullptr) << error;
        Arm(*s);
        ASSERT_TRUE(s->armed);
        ASSERT_TRUE(s->hasKeyboardFocus(true));
        Type(c.typed);
        ASSERT_TRUE(s->editing);
        EXPECT_EQ(s->editor->getText().toStdString(), c.typed);
        parameters.model.calls.clear();
        Press(juce::KeyPress(juce::KeyPress::returnKey));
        if (c.expected < 0.0f) {
            EXPECT_TRUE(s->editing);
            EXPECT_TRUE(parameters.model.calls.empty());
        } else {
            EXPECT_FALSE(s->editing);
            EXPECT_FALSE(s->armed);
            EXPECT_NEAR(Value(7), c.expected, 1e-5f);
        }
        Press(juce::KeyPress(juce::KeyPress::escapeKey));
        EXPECT_FALSE(s->editing);
    }
}

// What a key does to an armed slider, and what Escape leaves behind.
TEST_F(TextSliders, KeysWhileArmedAndEditing)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.values[7] = 0.4f;
    TextSlider* s = Shown("<textslider title='W' param='7' x='0' y='0' w='100' h='30'/>");
    ASSERT_NE(s, nullptr) << error;

    const struct {
        juce::KeyPress key;
        bool armed, editing;
    } keys[] = {
        {juce::KeyPress('a', {}, 'a'), false, false},
        {juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), false, false},
        {juce::KeyPress('7', {}, '7'), true, true},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key.getTextDescription().toStdString());
        Arm(*s);
        Press(k.key);
        EXPECT_EQ(s->armed, k.armed);
        EXPECT_EQ(s->editing, k.editing);
    }
    EXPECT_EQ(s->editor->getText().toStdString(), "7");
    EXPECT_FALSE(s->textDisplay); // the value text hides under the editor
    // At most six characters reach the editor.
    Type("1234567");
    EXPECT_EQ(s->editor->getText().toStdString(), "712345");
    // Escape commits nothing and shows the value again.
    parameters.model.calls.clear();
    Press(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(s->editing);
    EXPECT_FALSE(s->armed);
    EXPECT_TRUE(s->textDisplay);
    EXPECT_TRUE(s->editor->getText().isEmpty());
    EXPECT_FLOAT_EQ(Value(7), 0.4f);
    EXPECT_FALSE(s->isCurrentlyModal(false));
}

// The shown text: mapped with adapted precision, item text, raw value.
TEST_F(TextSliders, TextOfTheValue)
{
    parameters.model.mappings[7] = Norvak::MappingTools::Mapping(0, 10000, Norvak::MappingTools::GetPotardMapping("linear"), 0, 2);
    const struct {
        const char* attributes;
        float value;
        const char* text;
    } cases[] = {
        {"adapt-precision='1'", 5.25f / 10000, "5.250"},
        {"adapt-precision='1'", 52.5f / 10000, "52.50"},
        {"adapt-precision='1'", 525.0f / 10000, "525.0"},
        {"adapt-precision='1'", 5250.0f / 10000, "5250"},
        {"precision-displayed='1'", 0.5f, "5000.0"},
        {"display-mapping='0' precision-displayed='2'", 0.5f, "0.50"},
        {"display-mapping='0' precision-displayed='2' reverse='1'", 0.2f, "0.80"},
        {"precision-displayed='2147483647'", 0.0f, "0.00000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        parameters.model.values[7] = c.value;
        TextSlider* s = dynamic_cast<TextSlider*>(
            Slider(std::string("<textslider title='W' param='7' x='0' y='0' w='100' h='30' ") + c.attributes + "/>"));
        ASSERT_NE(s, nullptr) << error;
        EXPECT_EQ(s->text, c.text);
    }
    parameters.model.items[7] = 2;
    parameters.model.texts[7] = {"Off", "On"};
    parameters.model.values[7] = 0.9f;
    TextSlider* s = dynamic_cast<TextSlider*>(Slider("<textslider title='W' param='7' x='0' y='0' w='100' h='30'/>"));
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(s->text, "On");
    parameters.model.Change(7, 0.1f);
    EXPECT_EQ(s->text, "Off");
    Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
    ASSERT_TRUE(s->GetSlot(TextSlider::SLOT_DISPLAY_MAPPING, entry));
    boost::any_cast<std::function<void(int)>>(entry.value)(0);
    EXPECT_EQ(s->text, "0.100");
}

// A drag changes the value like any slider's and arms it on the way; the corner
// brackets show while armed; a fader composite on the text view builds and drags.
TEST_F(TextSliders, DragArmsAndBracketsShow)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display";
    parameters.model.values[7] = 0.2f;
    TextSlider* s = Shown("<textslider title='W' param='7' x='0' y='0' w='100' h='30' text-color='FFFF0000'"
                          " bg-color='FF000000'/>");
    ASSERT_NE(s, nullptr) << error;
    const juce::Image idle = Snapshot(*s, 1.0f);
    Drag(*s, 50, 15, 0, -50);
    EXPECT_NEAR(Value(7), 0.4f, 1e-5f);
    EXPECT_EQ(parameters.model.calls.front(), "BeginEdit 7");
    EXPECT_EQ(parameters.model.calls.back(), "EndEdit 7");
    EXPECT_TRUE(s->armed);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image armed = Snapshot(*s, scale, "textslider_armed");
        const int k = static_cast<int>(scale);
        // The 1-pixel strokes lie on the edges: half of the edge pixel at 1x, all of it at 2x.
        const auto lit = [](juce::Colour c) { return c.getRed() > 100 && c.getGreen() < 30; };
        EXPECT_TRUE(lit(armed.getPixelAt(0, 2 * k))) << scale;
        EXPECT_TRUE(lit(armed.getPixelAt(100 * k - 1, 28 * k))) << scale;
        EXPECT_FALSE(lit(armed.getPixelAt(0, 15 * k))) << scale; // the arms end at 0.15 H
        EXPECT_TRUE(ColourNear(armed.getPixelAt(50 * k, k), juce::Colours::black, 8)) << scale;
    }
    EXPECT_TRUE(ColourNear(idle.getPixelAt(0, 2), juce::Colours::black, 8));

    auto* fader = dynamic_cast<FaderTextSlider*>(
        Slider("<slider view='textslider' type='fader' title='W' param='7' x='0' y='0' w='100' h='30' fader-size='10'/>"));
    ASSERT_NE(fader, nullptr) << error;
    EXPECT_FALSE(fader->text.empty());
}

// A Shift or right-button press edits the secondary parameter: the whole gesture
// (BeginEdit .. EndEdit) lands on it, at 0.004 per pixel even with the right
// button; a plain press, or Shift pressed only during the drag, stays on the primary.
TEST_F(Sliders, SecondaryParameterTakesShiftAndRightButtonPresses)
{
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    const juce::ModifierKeys ctrlShift(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
    const struct {
        const char* name;
        juce::ModifierKeys press, drag;
        int edited;
        float expected;
    } cases[] = {
        {"plain", {}, {}, 7, 0.6f},
        {"shift", shift, shift, 8, 0.6f},
        {"right button", right, right, 8, 0.6f},
        {"shift only during the drag", {}, shift, 7, 0.6f},
        {"ctrl+shift: fine-tune", ctrlShift, ctrlShift, 8, 0.225f},
    };
    for (const char* view : {"slider", "softknob", "textslider"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(view) + ": " + c.name);
            parameters.model.values[7] = 0.2f;
            parameters.model.values[8] = 0.2f;
            ISlider* s = Slider(std::string("<slider view='") + view + "' type='double' title='W' param='7' x='0' y='0' w='100' h='100'>"
                                                                       "<multiple_params param='8' title='secondary'/></slider>");
            ASSERT_NE(s, nullptr) << error;
            s->mouseDown(MouseAt(*s, 50, 50, c.press));
            s->mouseDrag(DragEvent(*s, 50, 50, 0, -100, c.drag));
            s->mouseUp(DragEvent(*s, 50, 50, 0, -100, c.drag));
            const int other = c.edited == 7 ? 8 : 7;
            EXPECT_NEAR(Value(c.edited), c.expected, 1e-5f);
            EXPECT_FLOAT_EQ(Value(other), 0.2f);
            const std::string id = std::to_string(c.edited);
            ASSERT_EQ(parameters.model.calls.size(), 4u);
            EXPECT_EQ(parameters.model.calls.front(), "BeginEdit " + id);
            EXPECT_EQ(parameters.model.calls.back(), "EndEdit " + id);
            EXPECT_EQ(s->paramIdxToPaint, 0); // back on the primary after release
        }
}

// Shown value, double clicks, marker and tooltip of the secondary parameter.
TEST_F(Sliders, SecondaryParameterDisplayResetAndTooltip)
{
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    parameters.model.values[7] = 0.2f;
    parameters.model.values[8] = 0.9f;
    const std::string child = "<multiple_params param='8' title='secondary'/>";
    // While a Shift drag lasts the text shows the secondary value.
    auto* text = dynamic_cast<DoubleTextSlider*>(Slider(
        "<textslider type='double' title='W' param='7' x='0' y='0' w='100' h='30' display-mapping='0'>" + child + "</textslider>"));
    ASSERT_NE(text, nullptr) << error;
    EXPECT_EQ(text->text, "0.200");
    text->mouseDown(MouseAt(*text, 50, 15, shift));
    EXPECT_EQ(text->text, "0.900");
    text->mouseUp(MouseAt(*text, 50, 15, shift));
    EXPECT_EQ(text->text, "0.200");
    // A Shift double click resets the secondary, a plain one the primary.
    text->mouseDoubleClick(MouseAt(*text, 50, 15, shift));
    EXPECT_FLOAT_EQ(Value(8), 0.25f);
    EXPECT_FLOAT_EQ(Value(7), 0.2f);
    text->mouseDoubleClick(MouseAt(*text, 50, 15));
    EXPECT_FLOAT_EQ(Value(7), 0.25f);

    // show-both-params: the bar keeps the primary and marks the secondary in its colour.
    parameters.model.values[7] = 0.0f;
    parameters.model.values[8] = 0.75f;
    ISlider* bar = Slider("<softbar type='double' title='W' param='7' x='0' y='0' w='20' h='100' bg-color='FF000000'"
                          " fg-color='FF0000FF' show-both-params='1' secondary-color='FF00FF00'>" +
            child + "</softbar>",
        200, 200);
    ASSERT_NE(bar, nullptr) << error;
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image image = Snapshot(*bar, scale, "double_softbar");
        const int k = static_cast<int>(scale);
        EXPECT_TRUE(ColourNear(image.getPixelAt(10 * k, 25 * k), juce::Colours::lime, 8)) << scale;
        EXPECT_TRUE(ColourNear(image.getPixelAt(10 * k, 50 * k), juce::Colours::black, 8)) << scale;
    }
    bar->mouseDown(MouseAt(*bar, 10, 50, shift));
    EXPECT_EQ(bar->paramIdxToPaint, 0);
    bar->mouseUp(MouseAt(*bar, 10, 50, shift));

    const struct {
        const char* attributes;
        const char* tooltip;
    } tips[] = {
        {"", "Param 7: 0 %, Param 8: 75 %"},
        {"show-standard-tooltip='0'", "Param 8: 75 %"},
        {"show-standard-tooltip='0' hide-secondary-tooltip='1'", ""},
    };
    for (const auto& t : tips) {
        ISlider* s = Slider(std::string("<softknob type='double' title='W' param='7' x='0' y='0' w='40' h='40' ") + t.attributes + ">" + child + "</softknob>");
        ASSERT_NE(s, nullptr) << error;
        EXPECT_EQ(s->GetTooltipText(), t.tooltip) << t.attributes;
    }
    EXPECT_TRUE(FailsWith("<softknob type='double' title='W' param='7' x='0' y='0' w='40' h='40'/>",
        "(W) WithSecondaryParam requires a multiple-param with title \"secondary\" "));
}

namespace {

// Connects to a component's "HasModulation" and keeps what it carried.
std::vector<int> ListenHasModulation(ISlider& s, std::vector<int>& seen)
{
    Norvak::JuceNorvakLib::DeclarativeUI::SignalSlotEntry entry;
    if (s.GetSignal("HasModulation", entry))
        boost::any_cast<Norvak::JuceNorvakLib::DeclarativeUI::SignalInt*>(entry.value)->connect([&seen](int v) { seen.push_back(v); });
    return seen;
}

} // namespace

// Where a gesture goes on a modulation destination: inactive always to the base;
// active by the amount and base masks (the one with more modifiers wins, a tie keeps
// the base); the amount drags at 1/375 per pixel, or ISlider's own with Ctrl.
TEST_F(Sliders, ModulationRoutesGesturesByTheirModifiers)
{
    const juce::ModifierKeys none, shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier),
        shiftCtrl(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
    const struct {
        const char* name;
        const char* attributes;
        bool active;
        juce::ModifierKeys mods;
        int edited;
        float expected; // after 75 px up from 0.5
    } cases[] = {
        {"inactive", "", false, none, 7, 0.8f},
        {"active plain: the amount", "", true, none, 10, 0.7f},
        {"active shift: the base", "", true, shift, 7, 0.8f},
        {"reversed amount goes down", "mod-reverse='1'", true, none, 10, 0.3f},
        {"amount on ctrl: plain stays", "mod-amount-click='ctrl' mod-base-click='shift'", true, none, 7, 0.8f},
        {"amount on ctrl: ctrl, fine", "mod-amount-click='ctrl' mod-base-click='shift'", true, ctrl, 10, 0.51875f},
        {"amount on ctrl: tie keeps base", "mod-amount-click='ctrl' mod-base-click='shift'", true, shiftCtrl, 7, 0.51875f},
        {"shift+ctrl beats shift", "mod-amount-click='shift+ctrl' mod-base-click='shift'", true, shiftCtrl, 10, 0.51875f},
    };
    for (const char* type : {"modulation", "doublemodfader"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(type) + ": " + c.name);
            parameters.model.values[7] = 0.5f;
            parameters.model.values[10] = 0.5f;
            parameters.model.values[11] = 0.5f;
            ISlider* s = Slider(std::string("<softbar type='") + type + "' title='W' param='7' x='0' y='0' w='20' h='200' fader-size='10' jump-to-mouse='0' " + c.attributes + "><multiple_params param='10' title='mod-amount'/><multiple_params param='11' title='secondary'/></softbar>");
            ASSERT_NE(s, nullptr) << error;
            auto* dest = dynamic_cast<ModulationManagerDest*>(s);
            ASSERT_NE(dest, nullptr);
            EXPECT_EQ(dest->GetModulationAmountIdx(), 1);
            dest->SetModulationActive(c.active);
            parameters.model.calls.clear();
            // Pressed on the cap, so that a fader does not jump.
            const float y = 100.0f;
            s->mouseDown(MouseAt(*s, 10, y, c.mods));
            s->mouseDrag(DragEvent(*s, 10, y, 0, -75, c.mods));
            s->mouseUp(DragEvent(*s, 10, y, 0, -75, c.mods));
            // With a secondary parameter, a Shift press the modulation leaves alone
            // goes to the secondary.
            const bool secondary = std::string(type) == "doublemodfader" && c.edited == 7 && c.mods.isShiftDown();
            const int edited = secondary ? 11 : c.edited;
            EXPECT_NEAR(Value(edited), c.expected, 1e-4f);
            for (const int id : {7, 10, 11})
                if (id != edited)
                    EXPECT_FLOAT_EQ(Value(id), 0.5f) << id;
            ASSERT_FALSE(parameters.model.calls.empty());
            EXPECT_EQ(parameters.model.calls.front(), "BeginEdit " + std::to_string(edited));
            EXPECT_EQ(parameters.model.calls.back(), "EndEdit " + std::to_string(edited));
        }
}

// The range from the base over the amount in the modulation colour, the feedback
// marker, "HasModulation" and the tooltip part.
TEST_F(Sliders, ModulationRangeFeedbackSignalAndTooltip)
{
    parameters.model.values[7] = 0.25f;
    parameters.model.values[10] = 0.75f; // amount +0.5
    parameters.model.values[12] = 0.9f;
    ISlider* s = Slider("<softbar type='modulation' title='W' param='7' x='0' y='0' w='20' h='100' bg-color='FF000000'"
                        " fg-color='FF0000FF' mod-color='FF00FF00' feedback-color='FFFF0000'>"
                        "<multiple_params param='10' title='mod-amount'/><multiple_params param='12' title='feedback'/></softbar>",
        200, 200);
    ASSERT_NE(s, nullptr) << error;
    std::vector<int> seen;
    ListenHasModulation(*s, seen);
    auto* dest = dynamic_cast<ModulationManagerDest*>(s);
    const auto pixel = [&](float scale, int y) { return Snapshot(*s, scale).getPixelAt(static_cast<int>(10 * scale), static_cast<int>(y * scale)); };
    EXPECT_TRUE(ColourNear(pixel(1, 50), juce::Colours::black, 8)); // inactive: no range
    dest->SetModulationActive(true);
    EXPECT_EQ(seen, std::vector<int>({1}));
    for (const float scale : {1.0f, 2.0f}) {
        Snapshot(*s, scale, "modulation_softbar");
        EXPECT_TRUE(ColourNear(pixel(scale, 50), juce::Colours::lime, 8)) << scale; // 0.25 .. 0.75
        EXPECT_TRUE(ColourNear(pixel(scale, 20), juce::Colours::black, 8)) << scale;
        EXPECT_TRUE(ColourNear(pixel(scale, 90), juce::Colours::blue, 8)) << scale;
        // The feedback line at 0.9: y = 10.
        EXPECT_GT(pixel(scale, 10).getRed(), 100) << scale;
    }
    EXPECT_EQ(s->GetTooltipText(), "Param 7: 25 %, Param 10: 75 %");
    parameters.model.Change(10, 0.5f);
    EXPECT_EQ(seen, std::vector<int>({1, 0}));
    EXPECT_TRUE(ColourNear(pixel(1, 50), juce::Colours::black, 8)); // no amount: no range
    dest->SetModulationActive(false);
    EXPECT_EQ(seen, std::vector<int>({1, 0, 0}));
    EXPECT_EQ(s->GetTooltipText(), "Param 7: 25 %");

    // The reversed amount's text changes its sign.
    ISlider* r = Slider("<softknob type='modulation' title='W' param='7' x='0' y='0' w='40' h='40' mod-reverse='1'"
                        " show-standard-tooltip='0'><multiple_params param='10' title='mod-amount'/></softknob>");
    ASSERT_NE(r, nullptr) << error;
    dynamic_cast<ModulationManagerDest*>(r)->SetModulationActive(true);
    parameters.model.values[10] = 0.75f;
    EXPECT_EQ(r->GetTooltipText(), "Param 10: -75 %");
    parameters.model.values[10] = 0.0f;
    EXPECT_EQ(r->GetTooltipText(), "Param 10: 0 %");
    EXPECT_TRUE(FailsWith("<softknob type='modfader' title='W' param='7' x='0' y='0' w='40' h='40' fader-size='4'/>",
        "(W) : WithModulationDisplay requires a multiple-param with title \"mod-amount\" "));
}

// Drags that change their modifiers on the way: Ctrl pressed mid-drag goes on
// finely from where the value is; a reversed, quantised slider moves under slow
// fine drags as a plain one does; Shift moving a modulation drag to the base
// starts the base where it is.
TEST_F(Sliders, ModifiersChangedMidDrag)
{
    const juce::ModifierKeys none;
    // 100 px up at 0.004, then Ctrl and one more pixel: 0.6 plus one fine step.
    parameters.model.values[7] = 0.2f;
    ISlider* s = Slider("<slider title='W' param='7' x='0' y='0' w='200' h='200'/>");
    ASSERT_NE(s, nullptr);
    s->mouseDown(MouseAt(*s, 100, 150));
    s->mouseDrag(DragEvent(*s, 100, 150, 0, -100, none));
    EXPECT_NEAR(Value(7), 0.6f, 1e-5f);
    s->mouseDrag(DragEvent(*s, 100, 150, 0, -101, kCtrl));
    EXPECT_NEAR(Value(7), 0.6f + ISlider::kFineSensitivity, 1e-5f);
    s->mouseUp(DragEvent(*s, 100, 150, 0, -101, kCtrl));

    // 0..10 at one decimal from 3: slow fine moves (a quarter of a shown step each)
    // add up until the shown value steps, the same both ways round.
    float moved[2] = {};
    for (const bool reversed : {false, true}) {
        parameters.model.values[7] = 0.3f;
        s = Slider(std::string("<slider title='W' param='7' x='0' y='0' w='200' h='200' mapping-min='0' mapping-max='10' mapping-precision='1' ") + (reversed ? "reverse='1'" : "") + "/>");
        ASSERT_NE(s, nullptr);
        s->mouseDown(MouseAt(*s, 100, 150, kCtrl));
        s->mouseDrag(DragEvent(*s, 100, 150, 0, -1, none)); // incremental from here on
        for (int i = 2; i <= 101; ++i)
            s->mouseDrag(DragEvent(*s, 100, 150, 0, static_cast<float>(-i), kCtrl));
        s->mouseUp(DragEvent(*s, 100, 150, 0, -101, kCtrl));
        moved[reversed ? 1 : 0] = reversed ? 0.3f - Value(7) : Value(7) - 0.3f;
    }
    EXPECT_GT(moved[0], 0.02f);
    EXPECT_NEAR(moved[1], moved[0], 0.011f);

    // Plain press on the amount, Shift added without moving, then 10 px: the base
    // goes from 0.5 by 10 x 0.004 only.
    parameters.model.values[7] = 0.5f;
    parameters.model.values[10] = 0.5f;
    s = Slider("<softbar type='modulation' title='W' param='7' x='0' y='0' w='20' h='200'><multiple_params param='10' title='mod-amount'/></softbar>");
    ASSERT_NE(s, nullptr);
    dynamic_cast<ModulationManagerDest*>(s)->SetModulationActive(true);
    const juce::ModifierKeys shiftCtrl(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
    s->mouseDown(MouseAt(*s, 10, 100, kCtrl));
    s->mouseDrag(DragEvent(*s, 10, 100, 0, -20, kCtrl));
    s->mouseDrag(DragEvent(*s, 10, 100, 0, -20, shiftCtrl));
    EXPECT_FLOAT_EQ(Value(7), 0.5f);
    s->mouseDrag(DragEvent(*s, 10, 100, 0, -30, shiftCtrl));
    s->mouseUp(DragEvent(*s, 10, 100, 0, -30, shiftCtrl));
    EXPECT_NEAR(Value(7), 0.5f + 10 * ISlider::kFineSensitivity, 1e-5f);
    EXPECT_EQ(parameters.model.calls.front(), "BeginEdit 10");
    EXPECT_EQ(parameters.model.calls.back(), "EndEdit 7");
}
