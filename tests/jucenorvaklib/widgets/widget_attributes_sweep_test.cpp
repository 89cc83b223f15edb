// Every attribute of the button, combo box and text box elements, one at a time, with
// values a hand-edited or damaged description may hold: each build ends either with
// the widget or with an error line, never with a crash or undefined behaviour (the
// sanitizer tree runs this).
#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;

namespace {

// Takes params, builder and Build from ActionsTest unchanged; the empty type gives these tests a
// suite name of their own.
struct AttributeSweep : ActionsTest {};

// Shared by the three sweeps and built once, on the first call. An entry added here is tried on
// every swept attribute: the 50 attributes of the button test times 27 values already make 1350
// builds.
const std::vector<std::string>& HostileValues()
{
    // Several entries sit just past a numeric limit: 1e309 overflows a double, -2147483649 is one
    // below the smallest 32-bit integer, FFFFFFFFFF is 40 bits of hex, and 300 nines fit a double
    // but not a float. The bytes ff fe are not valid UTF-8, and the last entry is already escaped,
    // so an XML parser reads it as an ampersand and a less-than sign.
    static const std::vector<std::string> values = {"", "0", "1", "2", "-1", "abc", "1e309", "-1e309", "nan",
        "-2147483649", "99999999999", "0x", "00FFFFFF", "0x00FFFFFF", "FFFFFFFFFF", "__SKIN__/__SIZE__/x.png", "((1",
        "1/0", "_", "0__1", "3_3_3_3_3", "-0_1", "0_1_2_3_4_5_6_7_8", std::string(5000, 'a'), std::string(300, '9'),
        "\xff\xfe", "&amp;&lt;"};
    return values;
}

} // namespace

// Splices one attribute with one value into an otherwise fixed tag, builds it and sorts the
// outcome by the error text. The widget is looked up but not drawn or clicked, unlike in the next
// two sweeps.
TEST_F(AttributeSweep, ButtonComboAndTextBoxSurviveEveryValue)
{
    // Parameter 5 gets four items with a text for each, and parameter 6 eight zero bytes; the
    // elements below refer to them as param='5' and param='6'.
    params.model.items[5] = 4;
    params.model.texts[5] = {"A", "B", "C", "D"};
    params.model.data[6] = std::vector<uint8_t>(8, 0);
    // A tag cut where the swept attribute goes in: open must end in a space, and close must finish
    // the tag, with its children if it has some.
    struct Element {
        std::string open, close;
        std::vector<std::string> attributes;
    };
    // A tag name appears more than once where the swept attribute should also meet other fixed
    // ones, such as a combo box with uses-icon='1' or a text box bound to a parameter.
    const Element elements[] = {
        {"<button title='w' x='0' y='0' w='40' h='20' ", "/>",
            {"img-on", "img-off", "monostable", "istrigonmousedown", "right-click-only", "text-on", "text-color-active",
                "bg-active-color", "border-active-color", "no-hover-img", "icon", "icon-font", "icon-size", "text"}},
        {"<icon-button title='w' x='0' y='0' w='40' h='20' icon='x' ", "/>",
            {"icon-x", "icon-y", "icon-w", "icon-h", "icon-margin-before", "icon-margin-after", "vertical-icon",
                "text-before-icon", "icon-font-size"}},
        {"<combobox title='w' x='0' y='0' w='40' h='20' param='5' ", "><submenu title='S' display-order='3'/></combobox>",
            {"nb-char-max", "item-height", "header", "default-text", "uses-icon", "header-name", "display-order",
                "show-popup"}},
        {"<combobox title='w' x='0' y='0' w='40' h='20' param='5' uses-icon='1' ", "/>", {"bg-active-color"}},
        {"<textbox title='w' x='0' y='0' w='40' h='20' editable='1' ", "/>",
            {"data-type", "editable", "multiline", "return-starts-new-line", "immediate-text-update", "password-char",
                "max-length", "highlight-color", "highlighted-text-color", "focused-border-color", "empty-text",
                "discrete-offset", "text"}},
        {"<textbox title='w' x='0' y='0' w='40' h='20' param='6' data-type='dec' ", "/>",
            {"text", "discrete-offset", "max-length"}},
        {"<textbox title='w' x='0' y='0' w='40' h='20' param='5' data-type='hex' ", "/>",
            {"text", "discrete-offset"}},
    };
    int built = 0, refused = 0;
    for (const Element& element : elements)
        for (const std::string& attribute : element.attributes)
            for (const std::string& value : HostileValues()) {
                // Names the combination in a failure message; the cut to 40 characters keeps the
                // 5000-character value from flooding the log.
                SCOPED_TRACE(element.open + attribute + "=" + value.substr(0, 40));
                // Cleared before each build, so that views left by the previous combination cannot
                // influence this one.
                params.model.views.clear();
                // The value is placed between single quotes, so an apostrophe in it would end the
                // attribute early. Ampersands are left alone, which lets the pre-escaped entry
                // through as entities.
                std::string escaped;
                for (const char c : value)
                    escaped += c == '\'' ? std::string("&apos;") : std::string(1, c);
                // An empty string means the build succeeded, other text is the error line. For
                // icon and abc the tag ends in icon='abc'/>; the second argument, the actions,
                // stays empty.
                const std::string error =
                    ActionsTest::Build(element.open + attribute + "='" + escaped + "'" + element.close, "");
                (error.empty() ? built : refused) += 1;
                // A build without an error must have made the widget titled w; a refused one is
                // only counted.
                if (error.empty()) {
                    ASSERT_NE(builder->GetComponent("w"), nullptr);
                }
            }
    // Both outcomes occur; the point is that every build ended.
    EXPECT_GT(built, 0);
    EXPECT_GT(refused, 0);
}

// The knob and fader elements and their variants the same way, each built one drawn
// at 1x and 2x and dragged once.
TEST_F(AttributeSweep, LegacySlidersSurviveEveryValue)
{
    params.model.items[5] = 4;
    params.model.texts[5] = {"A", "B", "C", "D"};
    // A picture that exists, for the knobs that need one. The trailing space lets the swept
    // attribute follow directly.
    const std::string strip = "image='bitmap/widgets/1x/knob_64.png' ";
    const std::string opens[] = {
        "<knob title='w' x='0' y='0' w='40' h='40' param='7' " + strip,
        "<fader title='w' x='0' y='0' w='20' h='80' param='5' style='kVerticalFaderAndBar' ",
        "<knob title='w' x='0' y='0' w='60' h='20' param='5' style='kDraggableText' type-value='1' ",
        "<double_knob title='w' x='0' y='0' w='40' h='40' param='7' " + strip,
        "<hoverable_knob title='w' x='0' y='0' w='40' h='40' param='7' hover-image='bitmap/widgets/1x/knob_64.png' " + strip,
        "<opengl_knob title='w' x='0' y='0' w='40' h='40' param='7' ",
    };
    const std::string attributes[] = {"image", "image-nb", "style", "inner-width", "shift-px", "style-reverse",
        "circular", "follow-mouse", "show-ghost", "mapping", "mapping-min", "mapping-precision", "automatic-reset-ms",
        "fader-cursor-size", "discrete-value-offset", "origin", "cropping-min", "cropping-max", "focused-bg-color",
        "hit-radius", "disc_color", "bipolar"};
    int built = 0, refused = 0;
    for (const std::string& open : opens)
        for (const std::string& attribute : attributes) {
            // An attribute already fixed in the tag would otherwise appear twice, which XML does
            // not allow. The leading space in the search makes it match whole names: hover-image='
            // does not count as image='.
            if (open.find(" " + attribute + "='") != std::string::npos)
                continue;
            for (const std::string& value : HostileValues()) {
                SCOPED_TRACE(open + attribute + "=" + value.substr(0, 40));
                params.model.views.clear();
                std::string escaped;
                for (const char c : value)
                    escaped += c == '\'' ? std::string("&apos;") : std::string(1, c);
                std::string extra = attribute + "='" + escaped + "'";
                // Gives the swept lower value a fixed upper partner: 2 is built as mapping-min='2'
                // mapping-max='3'.
                if (attribute == "mapping-min" || attribute == "mapping")
                    extra += " mapping-max='3'";
                const std::string error = ActionsTest::Build(open + extra + "/>", "");
                (error.empty() ? built : refused) += 1;
                // After a refusal there is no widget from this build to draw or drag.
                if (!error.empty())
                    continue;
                auto* w = builder->GetComponent("w");
                ASSERT_NE(w, nullptr);
                // The image is thrown away; what matters is that the paint code runs with the
                // accepted value. A 40 by 40 knob is painted into 40 by 40 and then 80 by 80
                // pixels.
                for (const float scale : {1.0f, 2.0f})
                    w->createComponentSnapshot(w->getLocalBounds(), true, scale);
                const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
                // The handlers are called directly, so no window or real mouse is needed. The drag
                // goes 20 pixels down, which ends below the text knob, as that is only 20 high.
                w->mouseDown(MouseAt(*w, 10, 10, left));
                w->mouseDrag(MouseAt(*w, 10, 30, left));
                w->mouseUp(MouseAt(*w, 10, 30, left));
                w->mouseDoubleClick(MouseAt(*w, 10, 10));
            }
        }
    EXPECT_GT(built, 0);
    EXPECT_GT(refused, 0);
}

// The XY pads and the drawbar drawer the same way, each built one drawn at 1x and 2x
// and dragged once.
TEST_F(AttributeSweep, PadsAndDrawbarsSurviveEveryValue)
{
    // Starts with the bracket that closes the opening tag, because the swept attribute is inserted
    // before it; the two children bind parameters 7 and 8.
    const std::string two = "><multiple_params param='7'/><multiple_params param='8'/>";
    const struct {
        std::string open, close;
    } elements[] = {
        {"<vocalfilter title='w' x='0' y='0' w='80' h='60' param='7' ", two + "</vocalfilter>"},
        {"<xyparameterpin title='w' x='0' y='0' w='10' h='10' param='7' ", two + "</xyparameterpin>"},
        {"<corvane-wavedrawer title='w' x='0' y='0' w='120' h='80' param='7' ", two + "</corvane-wavedrawer>"},
    };
    const std::string attributes[] = {"time-ms", "nb-sliders", "image", "fg-color", "predefined-style"};
    int built = 0, refused = 0;
    for (const auto& element : elements)
        for (const std::string& attribute : attributes)
            for (const std::string& value : HostileValues()) {
                SCOPED_TRACE(element.open + attribute + "=" + value.substr(0, 40));
                params.model.views.clear();
                std::string escaped;
                for (const char c : value)
                    escaped += c == '\'' ? std::string("&apos;") : std::string(1, c);
                // Ends in a space so that a second attribute can follow: nb-sliders='2' is built
                // with the image beside it, and a swept image with nb-sliders='2'.
                std::string extra = attribute + "='" + escaped + "' ";
                // The drawer's other required attribute, with pictures that exist.
                if (attribute == "nb-sliders")
                    extra += "image='bitmap/widgets/1x/drawbars/1.png'";
                else if (attribute == "image")
                    extra += "nb-sliders='2'";
                const std::string error = ActionsTest::Build(element.open + extra + element.close, "");
                (error.empty() ? built : refused) += 1;
                if (!error.empty())
                    continue;
                auto* w = builder->GetComponent("w");
                ASSERT_NE(w, nullptr);
                for (const float scale : {1.0f, 2.0f})
                    w->createComponentSnapshot(w->getLocalBounds(), true, scale);
                const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
                // Starts at the centre of the 10 by 10 pin, the smallest of the three, and drags
                // 25 pixels down, well outside it.
                w->mouseDown(MouseAt(*w, 5, 5, left));
                w->mouseDrag(MouseAt(*w, 5, 30, left));
                w->mouseUp(MouseAt(*w, 5, 30, left));
                w->mouseDoubleClick(MouseAt(*w, 5, 5));
            }
    EXPECT_GT(built, 0);
    EXPECT_GT(refused, 0);
}

// The numbers the widgets keep as reals and later cut to pixels, ticks or timer
// periods: a value that is no number, infinite or outside the widget's range is
// refused with the attribute named, before anything is cut.
TEST_F(AttributeSweep, RealsOutsideTheirRangeAreRefused)
{
    // Components for the actions to act on: the animation names panel and the animators name box.
    const std::string panel = "<label title='panel' x='0' y='0' w='200' h='100'/>";
    const std::string box = "<label title='box' x='0' y='0' w='20' h='10'/>";
    // Unlike the string of the same name in the sweep above, this one has no leading bracket,
    // since the rows close their own opening tags.
    const std::string two = "<multiple_params param='7'/><multiple_params param='8'/>";
    params.model.data[8] = std::vector<uint8_t>(8, 0); // the oscilloscope's frequencies
    // The placeholder stands in one of the two strings of a row. Each row is also built once with
    // the value 1, which shows that a refusal comes from the value and not from the rest of the
    // row; a new row must therefore accept 1.
    const struct {
        std::string components, actions; // "V" stands for the value
        const char* attribute;
        const char* outside; // a finite value past the range, or null
    } cases[] = {
        {"<timeruler title='w' x='0' y='0' w='200' h='40' ruler_height='10' max_time='V'/>", "", "max_time", "-1"},
        {"<keyboard title='w' x='0' y='0' w='600' h='100' param='1' img-path='bitmap/keys/1x/keyboard' midi-first='21' "
         "nb-keys='88' scale-keys-pos-x='V'/>",
            "", "scale-keys-pos-x", "1000"},
        {"<eight-positions-keyboard title='w' x='0' y='0' w='600' h='100' param='1' img-path='bitmap/keys/1x/eight' "
         "midi-first='21' nb-keys='88' scale-keys-pos-x='V'/>",
            "", "scale-keys-pos-x", "0"},
        {box, "<ms-component-animator title='MS'><smartcomponent title='box'><step time-ms='V'/></smartcomponent></ms-component-animator>",
            "time-ms", "2000000000"},
        {box, "<ms-component-animator title='MS'><smartcomponent title='box'><step time-ms='10' final-pos-x='V'/>"
              "</smartcomponent></ms-component-animator>",
            "final-pos-x", "1000"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10'><graphics><line title='l' x1='0' y1='0' x2='1' y2='1' "
         "line-thickness='V'/></graphics></smartcomponent>",
            "", "line-thickness", "-1"},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' text-rotate='V'/>", "", "text-rotate", nullptr},
        {"<smartcomponent title='a' x='0' y='0' w='10' h='10' alpha-hit-test-threshold='V'/>", "",
            "alpha-hit-test-threshold", "2"},
        {panel, "<animation title='Anim' component='panel' time-ms='100' nb-step='3' type='show' alpha-begin='V'/>",
            "alpha-begin", "2"},
        {"", "<function-generator title='G' function-time='1000' increment-time='100' function-type='linear' "
             "min-val='V' max-val='1'><multiple_params param='1'/></function-generator>",
            "min-val", nullptr},
        {"<histogram title='w' x='0' y='0' w='80' h='100' bars-count='2' shift='V'>" + two + "</histogram>", "",
            "shift", nullptr},
        {"<oscilloscope title='w' x='0' y='0' w='80' h='100' zoom='V'>" + two + "</oscilloscope>", "", "zoom", "-1"},
    };
    // Searches for the V with its quotes, so that a V elsewhere in the text is not hit, and
    // replaces the letter alone: zoom='V' with -1 becomes zoom='-1'. Text without the placeholder
    // comes back unchanged, so both strings of a row can pass through.
    const auto with = [](std::string text, const std::string& value) {
        const size_t at = text.find("'V'");
        return at == std::string::npos ? text : text.replace(at + 1, 1, value);
    };
    for (const auto& c : cases) {
        // In real arithmetic these are plus infinity, minus infinity and not a number. Rows with a
        // null outside value stop at these three.
        std::vector<std::string> values = {"1/0", "0-1/0", "0/0"};
        if (c.outside)
            values.push_back(c.outside);
        for (const std::string& value : values) {
            const std::string error = Build(with(c.components, value), with(c.actions, value));
            // A search backwards from position 0 can match only at the start, so this tests a
            // prefix and leaves the rest of the message free. The message must quote the value as
            // written, 1/0 rather than its result.
            EXPECT_EQ(error.rfind(std::string("attribute ") + c.attribute + " is not a number in range: " + value, 0), 0u)
                << c.attribute << "=" << value << " gave: " << error;
        }
        // A number in range builds.
        EXPECT_EQ(Build(with(c.components, "1"), with(c.actions, "1")), "") << c.attribute;
    }
}
