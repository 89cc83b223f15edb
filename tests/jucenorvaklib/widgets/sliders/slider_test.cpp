#include "widgets/sliders/Slider.h"

#include "Skin/NorvakImageManager.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <limits>

using Norvak::test::kCtrl;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;
using Norvak::test::ColourNear;
using Norvak::test::MeanColour;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

juce::Colour FrameColour(int frame) { return juce::Colour::fromHSV(static_cast<float>(frame) / 70.0f, 1.0f, 1.0f, 1.0f); }

struct LegacySliders : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        WriteScratchPng("img/k_64.png", Norvak::test::FrameStrip(64, 20, 20, FrameColour));
        WriteScratchPng("img/knob.png", Solid(20, 20, juce::Colours::white));
        WriteScratchPng("img/cap.png", Solid(20, 10, juce::Colours::white));
        parameters.model.values[5] = 0.5f;
    }
    static juce::Image Solid(int w, int h, juce::Colour c)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);
        image.clear(image.getBounds(), c);
        return image;
    }
    Slider* Make(const std::string& attributes, int w = 20, int h = 100, const std::string& element = "knob")
    {
        auto* s = dynamic_cast<Slider*>(Build("<" + element + " title='W' param='5' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' " + attributes + "/>", 200, 200));
        EXPECT_NE(s, nullptr) << error;
        parameters.model.calls.clear();
        return s;
    }
    // A drag event from (x0, y0) to (x, y).
    static juce::MouseEvent Drag(juce::Component& c, float x0, float y0, float x, float y, juce::ModifierKeys mods = {})
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {x, y}, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, {x0, y0}, now, 1,
            false);
    }
    // Press at (x0, y0), drag to (x, y), release.
    void Gesture(Slider& s, float x0, float y0, float x, float y, juce::ModifierKeys mods = {})
    {
        s.mouseDown(MouseAt(s, x0, y0, mods));
        s.mouseDrag(Drag(s, x0, y0, x, y, mods));
        s.mouseUp(Drag(s, x0, y0, x, y, mods));
    }
    float Value() { return parameters.model.values[5]; }
};

} // namespace

// "knob" and "fader" are the same widget; the style decides the look and axis.
TEST_F(LegacySliders, ElementsStylesAndFrameCounts)
{
    const struct {
        const char* element;
        const char* attributes;
        int style, frames;
    } cases[] = {
        {"knob", "image='img/k_64.png'", kRotaryKnob, 64},
        {"fader", "image='img/k_64.png'", kRotaryKnob, 64},
        {"knob", "image='img/knob.png' image-nb='1'", kRotaryKnob, 1},
        {"fader", "image='img/knob.png' style='kVerticalFader'", kVerticalFader, 0},
        {"fader", "style='kHorizontalBar'", kHorizontalBar, 0},
        {"knob", "style='kDraggableText'", kDraggableText, 0},
        {"knob", "style='kDraggableIcon'", kDraggableIcon, 0},
    };
    for (const auto& c : cases) {
        Slider* s = Make(c.attributes, 20, 100, c.element);
        ASSERT_NE(s, nullptr) << c.attributes;
        EXPECT_EQ(s->style, c.style) << c.element << " " << c.attributes;
        EXPECT_EQ(s->frameCount, c.frames) << c.element << " " << c.attributes;
    }
    // The fallback name is not matched as a value: it logs and gives the knob.
    Slider* s = Make("style='kRotaryKnob'");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->style, kRotaryKnob);
    Norvak::test::LogCapture log({"description"});
    EXPECT_EQ(Slider::StyleFromName("kRotaryKnob"), kRotaryKnob);
    EXPECT_EQ(Slider::StyleFromName("kVerticalFaderAndBar"), kVerticalFaderAndBar);
    EXPECT_TRUE(log.Contains("unknown style :kRotaryKnob, set it to default value kRotaryKnob"));
}

TEST_F(LegacySliders, CreationErrors)
{
    const struct {
        const char* attributes;
        const char* text;
    } cases[] = {
        {"image='img/knob.png'", "Attribute (image-nb) required not defined(widgets/Slider"},
        {"mapping='linear'", "Attribute (mapping-min) required not defined(widgets/Slider"},
        {"mapping-min='0'", "Attribute (mapping-max) required not defined(widgets/Slider"},
        {"discrete-value-offset='1'", "The slider attribute discrete-value-offset can be used only for discrete parameters."},
        {"image='img/none_9.png'", "Can't find image strip img/none_9.png for slider W(widgets/Slider"},
        {"image='img/none.png' style='kVerticalFader'", "Can't find image img/none.png for slider W(widgets/Slider"},
        {"circular='2'", "Invalid argument for attribute circular"},
        {"mapping='Nope' mapping-min='0' mapping-max='1'", "Potard Mapping not found Nope"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(std::string("<knob title='W' param='5' x='0' y='0' w='20' h='20' ") + c.attributes + "/>", c.text))
            << c.attributes;
}

// A drag adds pixels / sensitivity to the value at the press, inside one edit.
TEST_F(LegacySliders, DragsChangeTheValue)
{
    const struct {
        const char* attributes;
        float dx, dy;
        juce::ModifierKeys mods;
        float start, expected;
    } cases[] = {
        {"", 0, -100, {}, 0.5f, 0.9f}, // 250 pixels for the range, upwards
        {"", 0, 100, {}, 0.5f, 0.1f},
        {"", 0, -100, kCtrl, 0.5f, 0.525f}, // 4000 pixels while fine-tuning
        {"", 0, -100, kRight, 0.5f, 0.525f},
        {"fine-tune='0'", 0, -100, kCtrl, 0.5f, 0.9f},
        {"", 100, 0, {}, 0.5f, 0.5f}, // a knob drags vertically only
        {"style='kHorizontalFader' image='img/cap.png'", 100, 0, {}, 0.5f, 0.9f},
        {"style='kHorizontalBar'", 0, -100, {}, 0.5f, 0.5f},
        {"follow-mouse='1'", 0, -50, {}, 0.2f, 0.7f}, // the height (100) spans the range
        {"follow-mouse='1' style='kDraggableText'", 0, -50, {}, 0.2f, 0.4f},
        {"circular='1'", 0, -175, {}, 0.5f, 0.2f}, // 1.2 wraps to 0.2
        {"circular='1'", 0, 175, {}, 0.5f, 0.8f}, // -0.2 wraps to 0.8
        {"", 0, -500, {}, 0.5f, 1.0f}, // not circular: limited
        {"style-reverse='1'", 0, -100, {}, 0.5f, 0.1f}, // shown 0.5 -> 0.9, written 1 - 0.9
    };
    for (const auto& c : cases) {
        parameters.model.values[5] = c.start;
        Slider* s = Make(c.attributes);
        ASSERT_NE(s, nullptr) << c.attributes;
        // Knobs and text never jump at the press; horizontal styles take x, so press
        // at the value's own place.
        const float x0 = s->IsHorizontal() ? 20.0f * c.start : 10.0f;
        Gesture(*s, x0, 50, x0 + c.dx, 50 + c.dy, c.mods);
        EXPECT_NEAR(Value(), c.expected, 1e-5f) << c.attributes << " " << c.dx << "," << c.dy;
        ASSERT_GE(parameters.model.calls.size(), 3u);
        EXPECT_EQ(parameters.model.calls.front(), "BeginEdit 5");
        EXPECT_EQ(parameters.model.calls[1], std::string("OnParamClicked 5") + (c.mods.isRightButtonDown() ? " right" : ""));
        EXPECT_EQ(parameters.model.calls.back(), "EndEdit 5");
    }
}

// Quantisation to the display precision keeps a value entered more finely; Ctrl
// with a double click drops it, a plain double click resets to the default.
TEST_F(LegacySliders, FineTuneRemainderAndReset)
{
    parameters.model.values[5] = 0.1f;
    parameters.model.defaults[5] = 0.2f;
    Slider* s = Make("mapping-min='0' mapping-max='1' mapping-precision='1' mapping-precision-finetune='3'");
    ASSERT_NE(s, nullptr);
    Gesture(*s, 10, 50, 10, 50 - 92, kCtrl); // 0.023 of the range at 4000 pixels
    EXPECT_NEAR(Value(), 0.123f, 1e-6f);
    Gesture(*s, 10, 50, 10, 50 - 100); // + 0.4: 0.523 shows as 0.5, the remainder stays
    EXPECT_NEAR(Value(), 0.523f, 1e-6f);
    EXPECT_EQ(s->GetValueString(-1), "0.523");
    s->mouseDoubleClick(MouseAt(*s, 10, 50, kCtrl));
    EXPECT_NEAR(Value(), 0.5f, 1e-6f);
    EXPECT_EQ(s->GetValueString(-1), "0.5");
    // A plain double click lands on the default itself, without the remainder of a
    // finer value taken at the press.
    Gesture(*s, 10, 50, 10, 50 - 92, kCtrl);
    Gesture(*s, 10, 50, 10, 50); // a coarse touch keeps the remainder
    EXPECT_NEAR(Value(), 0.523f, 1e-6f);
    EXPECT_FALSE(s->fineTuneActive);
    s->mouseDown(MouseAt(*s, 10, 50));
    s->mouseDoubleClick(MouseAt(*s, 10, 50));
    EXPECT_NEAR(Value(), 0.2f, 1e-6f);
    // A parameter that may not be reset keeps its value.
    parameters.model.fixed.insert(5);
    parameters.model.values[5] = 0.7f;
    s->mouseDoubleClick(MouseAt(*s, 10, 50));
    EXPECT_NEAR(Value(), 0.7f, 1e-6f);
    parameters.model.fixed.clear();
    // Reversed: the default itself is written.
    Slider* r = Make("style-reverse='1'");
    ASSERT_NE(r, nullptr);
    r->mouseDoubleClick(MouseAt(*r, 10, 50));
    EXPECT_NEAR(Value(), 0.2f, 1e-6f);
    EXPECT_NEAR(r->DisplayedValue(), 0.8f, 1e-6f);
    // A value that is not a number is refused, nothing is written.
    parameters.model.calls.clear();
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        r->SetGuiValue(bad);
    EXPECT_NEAR(Value(), 0.2f, 1e-6f);
    EXPECT_TRUE(parameters.model.calls.empty());
}

// A press on a fader or bar jumps to the pointer unless it lands on the cursor.
TEST_F(LegacySliders, PressJumpsOutsideTheCursor)
{
    const struct {
        const char* attributes;
        float x, y;
        bool jumpAlways;
        float expected;
    } cases[] = {
        {"style='kVerticalFader' image='img/cap.png' fader-cursor-size='20'", 10, 45, false, 0.5f}, // on the cursor
        {"style='kVerticalFader' image='img/cap.png' fader-cursor-size='20'", 10, 10, false, 0.9f},
        {"style='kVerticalFader' image='img/cap.png'", 10, 10, false, 0.5f}, // no cursor size: never
        {"style='kVerticalFader' image='img/cap.png'", 10, 10, true, 0.9f},
        {"style='kVerticalBar' fader-cursor-size='4'", 10, 75, false, 0.25f},
        {"style='kDraggableIcon' fader-cursor-size='4'", 10, 75, false, 0.25f},
        {"style='kHorizontalBar' fader-cursor-size='4'", 5, 50, false, 0.25f},
        {"fader-cursor-size='4'", 10, 75, false, 0.5f}, // a knob never jumps
        {"style='kDraggableText' fader-cursor-size='4'", 10, 75, true, 0.5f},
    };
    for (const auto& c : cases) {
        parameters.model.values[5] = 0.5f;
        Slider* s = Make(c.attributes);
        ASSERT_NE(s, nullptr) << c.attributes;
        s->jumpOnlyOutsideCursor = !c.jumpAlways;
        s->mouseDown(MouseAt(*s, c.x, c.y));
        EXPECT_NEAR(Value(), c.expected, 1e-6f) << c.attributes;
        EXPECT_NEAR(s->mGuiOldValueNormalized, c.expected, 1e-6f) << c.attributes;
        s->mouseUp(MouseAt(*s, c.x, c.y));
    }
}

// With "automatic-reset-ms" 100 the value ramps back to the default in 10 steps,
// as one host gesture of its own, and lands on the default exactly, without the
// remainder of a fine-tuned value.
TEST_F(LegacySliders, AutomaticResetRamp)
{
    const struct {
        const char* attributes;
        float start;
    } cases[] = {{"", 0.9f},
        {"mapping-min='0' mapping-max='1' mapping-precision='2' mapping-precision-finetune='4'", 0.8523f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        parameters.model.values[5] = c.start;
        Slider* s = Make(std::string("automatic-reset-ms='100' ") + c.attributes);
        ASSERT_NE(s, nullptr);
        s->mouseDown(MouseAt(*s, 10, 50));
        s->mouseUp(MouseAt(*s, 10, 50));
        ASSERT_TRUE(s->resetTimer.isTimerRunning());
        std::vector<float> ramp;
        while (s->resetTimer.stepsLeft > 0 && ramp.size() < 20) {
            s->resetTimer.timerCallback();
            ramp.push_back(Value());
        }
        ASSERT_EQ(ramp.size(), 10u);
        EXPECT_NEAR(ramp.front(), 0.25f + (c.start - 0.25f) * 0.9f, *c.attributes ? 0.01f : 1e-5f);
        EXPECT_FLOAT_EQ(ramp.back(), 0.25f);
        EXPECT_FALSE(s->resetTimer.isTimerRunning());
        const auto& calls = parameters.model.calls;
        ASSERT_EQ(calls.size(), 3u + 2u + 10u);
        EXPECT_EQ(calls[2], "EndEdit 5");
        EXPECT_EQ(calls[3], "BeginEdit 5");
        EXPECT_EQ(calls.back(), "EndEdit 5");
    }
}

// A discrete draggable text with "type-value" opens its editor on a double click;
// the typed index, less the offset, selects the item.
TEST_F(LegacySliders, DraggableTextEditor)
{
    parameters.model.items[5] = 4;
    parameters.model.texts[5] = {"A", "B", "C", "D"};
    parameters.model.values[5] = 0.0f;
    Slider* s = Make("style='kDraggableText' type-value='1' discrete-value-offset='1'", 60, 20);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text, "A");
    s->mouseDoubleClick(MouseAt(*s, 10, 10));
    juce::TextEditor* editor = s->GetTextEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->getText(), "1");
    const struct {
        const char* typed;
        float expected;
    } entries[] = {{"3", 2.0f / 3.0f}, {"1", 0.0f}, {"4", 1.0f}, {"x", 1.0f}};
    for (const auto& entry : entries) {
        s->OpenTextEditor();
        editor->setText(entry.typed, false);
        s->textEditorReturnKeyPressed(*editor);
        EXPECT_NEAR(Value(), entry.expected, 1e-6f) << entry.typed;
        EXPECT_FALSE(editor->isVisible());
    }
    EXPECT_EQ(s->text, "D");
    // Escape closes without applying.
    s->OpenTextEditor();
    editor->setText("1", false);
    s->textEditorEscapeKeyPressed(*editor);
    EXPECT_NEAR(Value(), 1.0f, 1e-6f);
    EXPECT_FALSE(editor->isVisible());

    // Continuous: the typed plain value through the slider's mapping.
    parameters.model.values[6] = 0.5f;
    auto* c = dynamic_cast<Slider*>(Build("<knob title='W' param='6' x='0' y='0' w='60' h='20' style='kDraggableText' "
                                          "type-value='1' mapping-min='0' mapping-max='10'/>"));
    ASSERT_NE(c, nullptr) << error;
    c->mouseDoubleClick(MouseAt(*c, 10, 10));
    EXPECT_EQ(c->GetTextEditor()->getText(), "5.00");
    c->GetTextEditor()->setText("2.5", false);
    c->textEditorReturnKeyPressed(*c->GetTextEditor());
    EXPECT_NEAR(parameters.model.values[6], 0.25f, 1e-6f);
}

// Frames: min(trunc(N v), N - 1) + 1, drawn scaled to the widget at 1x and 2x.
TEST_F(LegacySliders, KnobShowsTheFrameOfTheValue)
{
    Slider* s = Make("image='img/k_64.png'", 40, 40);
    ASSERT_NE(s, nullptr);
    const struct {
        float v;
        int frame;
    } cases[] = {{0.0f, 1}, {0.5f, 33}, {1.0f, 64}, {0.999f, 64}};
    for (const auto& c : cases) {
        parameters.model.Change(5, c.v);
        EXPECT_EQ(s->currentFrame, c.frame) << c.v;
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*s, scale, "knob");
            EXPECT_TRUE(ColourNear(MeanColour(shot, juce::Rectangle<int>(5, 5, 30, 30) * scale), FrameColour(c.frame)))
                << c.v << " at " << scale;
        }
    }
    // A transparent pixel misses unless the alpha hit test is off.
    EXPECT_TRUE(s->hitTest(10, 10));
    WriteScratchPng("img/hole_2.png", Norvak::test::FrameStrip(2, 20, 20, [](int) { return juce::Colours::transparentBlack; }));
    Slider* hole = Make("image='img/hole_2.png'", 40, 40);
    ASSERT_NE(hole, nullptr);
    EXPECT_FALSE(hole->hitTest(10, 10));
    hole->alphaHitTestOff = true;
    EXPECT_TRUE(hole->hitTest(10, 10));
}

// The bars in pixels: thickness, origin and value, at 1x and 2x.
TEST_F(LegacySliders, BarsFillToTheValue)
{
    const juce::Colour bg(0xFF202020), fg(0xFFE8A33D);
    const std::string colours = " bg-color='FF202020' fg-color='FFE8A33D'";
    const struct {
        const char* attributes;
        int w, h;
        float v;
        juce::Rectangle<int> filled; // in fg; every other pixel of `track` in bg
        juce::Rectangle<int> track;
    } cases[] = {
        // A vertical bar 20 wide with inner width 0.5 is 10 thick, x 5..15.
        {"style='kVerticalBar' inner-width='0.5'", 20, 100, 0.3f, {5, 70, 10, 30}, {5, 0, 10, 100}},
        {"style='kHorizontalBar'", 100, 20, 0.25f, {0, 0, 25, 20}, {0, 0, 100, 20}},
        {"style='kHorizontalBar' origin='0.5'", 100, 20, 0.25f, {25, 0, 25, 20}, {0, 0, 100, 20}},
        // A knob without a strip: a bar from the value to the origin.
        {"", 20, 100, 0.75f, {0, 0, 20, 25}, {0, 0, 20, 25}},
        // Origin 0.5 at v 0.5: one pixel high, at the middle.
        {"origin='0.5'", 20, 100, 0.5f, {0, 50, 20, 1}, {0, 50, 20, 1}},
        // The icon bar 40 wide with inner width 0.25 spans x 5..15.
        {"style='kDraggableIcon' inner-width='0.25'", 40, 100, 0.5f, {5, 0, 10, 50}, {0, 0, 40, 100}},
    };
    for (const auto& c : cases) {
        parameters.model.values[5] = c.v;
        Slider* s = Make(c.attributes + colours, c.w, c.h);
        ASSERT_NE(s, nullptr) << c.attributes;
        for (const int scale : {1, 2}) {
            const juce::Image shot = Snapshot(*s, static_cast<float>(scale), "bar");
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const juce::Colour p = shot.getPixelAt(x * scale + scale / 2, y * scale + scale / 2);
                    if (c.filled.contains(x, y))
                        ASSERT_TRUE(ColourNear(p, fg)) << c.attributes << " " << x << "," << y << " at " << scale;
                    else if (c.track.contains(x, y))
                        ASSERT_TRUE(ColourNear(p, bg)) << c.attributes << " " << x << "," << y << " at " << scale;
                    else
                        ASSERT_EQ(p.getAlpha(), 0) << c.attributes << " " << x << "," << y << " at " << scale;
                }
        }
    }
}

// The ghost band of a bar: drawn apart from the value, never at -1 or on the value.
TEST_F(LegacySliders, GhostBand)
{
    parameters.model.values[5] = 0.5f;
    Slider* s = Make("style='kVerticalBar' show-ghost='1' bg-color='FF000000' fg-color='FFFFFFFF'", 20, 100);
    ASSERT_NE(s, nullptr);
    const juce::Colour ghost = juce::Colours::white.withAlpha(0.5f).contrasting(0.1f);
    const auto at = [&](int y) { return Snapshot(*s, 1.0f).getPixelAt(10, y); };
    s->SetGhostValue(5, 0.8f); // above the value: from its top down to the value
    EXPECT_TRUE(ColourNear(at(30), juce::Colours::black.overlaidWith(ghost)));
    EXPECT_TRUE(ColourNear(at(10), juce::Colours::black));
    s->SetGhostValue(5, 0.2f); // below: from its top to the bottom
    EXPECT_TRUE(ColourNear(at(90), juce::Colours::white.overlaidWith(ghost)));
    EXPECT_TRUE(ColourNear(at(70), juce::Colours::white));
    for (const float g : {0.5f, -1.0f}) {
        s->SetGhostValue(5, g);
        EXPECT_TRUE(ColourNear(at(30), juce::Colours::black)) << g;
        EXPECT_TRUE(ColourNear(at(90), juce::Colours::white)) << g;
    }
}

// The fader cursor rides on the value; cropping lets it overshoot the ends.
TEST_F(LegacySliders, FaderCursorPlacement)
{
    const struct {
        const char* attributes;
        float v;
        int top; // the cursor's first row (20 wide image 10 high on a 20 x 100 fader)
    } cases[] = {
        {"", 1.0f, 0},
        {"", 0.0f, 90},
        {"", 0.5f, 45},
        {"cropping-min='10'", 1.0f, -10}, // reaches 10 pixels above the top
        {"cropping-min='10'", 0.5f, 40},
        {"cropping-max='10'", 0.5f, 50},
        {"cropping-max='10'", 0.0f, 100}, // and 10 below the bottom
    };
    for (const auto& c : cases) {
        parameters.model.values[5] = c.v;
        Slider* s = Make(std::string("style='kVerticalFader' image='img/cap.png' ") + c.attributes);
        ASSERT_NE(s, nullptr) << c.attributes;
        for (const int scale : {1, 2}) {
            const juce::Image shot = Snapshot(*s, static_cast<float>(scale), "fader");
            for (int y = 0; y < 100; ++y) {
                const bool inside = y >= c.top && y < c.top + 10;
                EXPECT_EQ(shot.getPixelAt(10 * scale, y * scale + scale / 2).getAlpha() > 128, inside)
                    << c.attributes << " v " << c.v << " row " << y << " at " << scale;
            }
        }
    }
}
