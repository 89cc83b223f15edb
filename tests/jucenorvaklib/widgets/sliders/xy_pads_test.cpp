#include "widgets/sliders/XYPads.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Norvak::JuceNorvakLib;
using Calls = std::vector<std::string>;

namespace {

struct XYPads : Norvak::test::WidgetKit {
    VocalFilterComponentXY* Pad(int w, int h, const std::string& children = {})
    {
        auto* pad = dynamic_cast<VocalFilterComponentXY*>(Build("<vocalfilter title='W' param='5' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' fg-color='0xFFFF0000'><multiple_params param='5'/><multiple_params param='6'/>" + children + "</vocalfilter>", w, h));
        EXPECT_NE(pad, nullptr) << error;
        parameters.model.calls.clear();
        return pad;
    }
    // A pin of w x h inside a 200 x 100 area, on parameters 7 (X) and 8 (Y).
    XYParameterPin* Pin(int w = 20, int h = 20, const std::string& attributes = {})
    {
        Build("<smartcomponent title='Area' x='0' y='0' w='200' h='100'><xyparameterpin title='W' param='7' x='0' y='0' w='" + std::to_string(w) + "' h='" + std::to_string(h) + "' " + attributes + "><multiple_params param='7'/><multiple_params param='8'/></xyparameterpin></smartcomponent>",
            200, 100);
        auto* pin = dynamic_cast<XYParameterPin*>(builder ? builder->GetComponent("W") : nullptr);
        EXPECT_NE(pin, nullptr) << error;
        parameters.model.calls.clear();
        return pin;
    }
    // A drag event on `c` at `at`, the button having gone down at `down`.
    static juce::MouseEvent Drag(juce::Component& c, juce::Point<float> down, juce::Point<float> at)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY, &c, &c, now, down, now, 1, false);
    }
    static std::string Set(int id, float value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "SetValueNormalized %d %.3f", id, value);
        return text;
    }
    // What the parameters hear of one drag on the pair (x, y): the press opens a
    // gesture on each, the release closes them.
    static Calls Gesture(int x, int y, float X, float Y)
    {
        const std::string begin = "BeginEdit ", end = "EndEdit ";
        return {begin + std::to_string(x), begin + std::to_string(y), Set(x, X), Set(y, Y), end + std::to_string(x),
            end + std::to_string(y)};
    }
    static int Alpha(const juce::Image& shot, float scale, int x, int y)
    {
        return shot.getPixelAt(juce::roundToInt(static_cast<float>(x) * scale), juce::roundToInt(static_cast<float>(y) * scale)).getAlpha();
    }
};

} // namespace

// The pad is absolute: the first drag puts the pin under the pointer, pulled onto the
// circle of radius sqrt(W/2 x H/2) around the centre when beyond it. On an oblong
// pad that circle reaches past the shorter sides, where the values stop at 0 and 1.
// The host hears the drag as one edit gesture per parameter.
TEST_F(XYPads, PadDragsFollowThePointerInsideItsCircle)
{
    const struct {
        int w, h;
        float x, y;
        float X, Y;
    } drags[] = {
        {200, 200, 200, 100, 1.0f, 0.5f},
        {200, 200, 200, 0, 0.853553f, 0.853553f}, // onto the circle of radius 100
        {200, 200, 50, 150, 0.25f, 0.25f},
        {200, 100, 100, 200, 0.5f, 0.0f}, // radius 70.71: 21 pixels below the bottom edge
        {200, 100, 100, -100, 0.5f, 1.0f},
        {100, 200, 300, 100, 1.0f, 0.5f}, // and past the right edge of a tall pad
    };
    for (const auto& d : drags) {
        VocalFilterComponentXY* pad = Pad(d.w, d.h);
        ASSERT_NE(pad, nullptr);
        // A drag or a release without a press touches nothing.
        pad->mouseDrag(Drag(*pad, {10, 10}, {d.x, d.y}));
        pad->mouseUp(Drag(*pad, {10, 10}, {d.x, d.y}));
        EXPECT_TRUE(parameters.model.calls.empty());
        pad->mouseDown(Norvak::test::MouseAt(*pad, 10, 10));
        // The controller hears of the press (MIDI learn may take it); nothing moves.
        EXPECT_EQ(parameters.model.calls, (Calls{"BeginEdit 5", "BeginEdit 6", "OnParamClicked 5"}))
            << "a press alone moves nothing";
        pad->mouseDrag(Drag(*pad, {10, 10}, {d.x, d.y}));
        pad->mouseUp(Drag(*pad, {10, 10}, {d.x, d.y}));
        EXPECT_NEAR(parameters.model.values[5], d.X, 1e-5f) << d.w << "x" << d.h << " " << d.x << "," << d.y;
        EXPECT_NEAR(parameters.model.values[6], d.Y, 1e-5f) << d.w << "x" << d.h << " " << d.x << "," << d.y;
        Calls expected = Gesture(5, 6, d.X, d.Y);
        expected.insert(expected.begin() + 2, "OnParamClicked 5");
        EXPECT_EQ(parameters.model.calls, expected);
        EXPECT_FALSE(pad->dragging);
    }
}

// The ring through the pin around the centre (outline, then filled at alpha 0.2)
// and the pin (alpha 0.8), sizes scaled by the height over the height at load.
TEST_F(XYPads, PadPaintsRingAndPinScaledByItsHeight)
{
    const struct {
        float X, Y;
        int loadedSide, side; // the pad is square
        int inPin[2], pinAlpha, inRingOnly[2], outside[2];
    } cases[] = {
        // Pin of 24 at the right edge, ring of radius 88: the pin over the ring's fill,
        // 0.8 + 0.2 x 0.2.
        {1.0f, 0.5f, 200, 200, {182, 100}, 214, {100, 100}, {10, 10}},
        // Twice the height it was loaded at: a pin of 48 reaches x = 152.
        {1.0f, 0.5f, 100, 200, {160, 100}, 214, {100, 100}, {10, 10}},
        // The pin at the centre: a ring of radius 0, the pin alone.
        {0.5f, 0.5f, 200, 200, {100, 100}, 204, {-1, -1}, {100, 80}},
    };
    for (const auto& c : cases) {
        VocalFilterComponentXY* pad = Pad(c.loadedSide, c.loadedSide);
        ASSERT_NE(pad, nullptr);
        Show();
        root->setSize(c.side, c.side);
        pad->setSize(c.side, c.side);
        parameters.model.Change(5, c.X);
        parameters.model.Change(6, c.Y);
        EXPECT_FLOAT_EQ(pad->Scale(), static_cast<float>(c.side) / static_cast<float>(c.loadedSide));
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*pad, scale, "vocalfilter");
            const juce::Colour pin = shot.getPixelAt(juce::roundToInt(c.inPin[0] * scale), juce::roundToInt(c.inPin[1] * scale));
            EXPECT_GT(pin.getRed(), 200);
            EXPECT_NEAR(pin.getAlpha(), c.pinAlpha, 6) << scale << "x";
            if (c.inRingOnly[0] >= 0)
                EXPECT_NEAR(Alpha(shot, scale, c.inRingOnly[0], c.inRingOnly[1]), 51, 4) << scale << "x";
            EXPECT_EQ(Alpha(shot, scale, c.outside[0], c.outside[1]), 0) << scale << "x";
        }
        if (c.side == 2 * c.loadedSide) {
            // The ring's outline is 4 pixels wide around radius 76: pixels 22 (radius 77
            // to 78) and 25 (74 to 75) are on it, pixel 18 (81 to 82) is outside.
            const juce::Image shot = Snapshot(*pad, 1.0f);
            EXPECT_GT(Alpha(shot, 1.0f, 22, 100), 180);
            EXPECT_GT(Alpha(shot, 1.0f, 25, 100), 180);
            EXPECT_LT(Alpha(shot, 1.0f, 18, 100), 30);
        }
        root->removeFromDesktop();
    }
}

// A pad painted before its children were loaded has no height at load: its scale is
// 1, so the pin is drawn at its 24 pixels.
TEST_F(XYPads, PadBeforeLoadDrawsAtScaleOne)
{
    parameters.model.values[5] = 0.5f; // the pin at the centre
    parameters.model.values[6] = 0.5f;
    auto pad = std::make_unique<VocalFilterComponentXY>("P", std::vector<int32_t>{5, 6}, &parameters);
    pad->setSize(200, 200);
    pad->foregroundColour = 0xFFFF0000u;
    EXPECT_FLOAT_EQ(pad->Scale(), 1.0f);
    const juce::Image shot = Snapshot(*pad, 1.0f);
    EXPECT_NEAR(shot.getPixelAt(100, 100).getAlpha(), 204, 6);
    EXPECT_GT(shot.getPixelAt(100, 100).getRed(), 200);
    EXPECT_EQ(shot.getPixelAt(100, 86).getAlpha(), 0);
}

// A pad in a panel of a page that is hidden takes no value changes (it does not
// repaint); when the page is shown again, the pad shows the values of now, though
// only the page and its panel were told they were shown.
TEST_F(XYPads, PadShowsValuesChangedWhileItsPageWasHidden)
{
    Build("<smartcomponent title='Page' x='0' y='0' w='200' h='200'><smartcomponent title='Panel' x='0' y='0' w='200' h='200'><vocalfilter title='W' param='5' x='0' y='0' w='200' h='200' fg-color='0xFFFF0000'><multiple_params param='5'/><multiple_params param='6'/></vocalfilter></smartcomponent></smartcomponent>");
    auto* pad = dynamic_cast<VocalFilterComponentXY*>(builder ? builder->GetComponent("W") : nullptr);
    ASSERT_NE(pad, nullptr) << error;
    juce::Component* page = builder->GetComponent("Page");
    Show();
    parameters.model.Change(5, 0.2f);
    parameters.model.Change(6, 0.5f);
    EXPECT_FLOAT_EQ(pad->padX, 0.2f); // shown: the pad follows
    page->setVisible(false);
    parameters.model.Change(5, 1.0f);
    EXPECT_FLOAT_EQ(pad->padX, 0.2f);
    page->setVisible(true);
    // The pin of 24 at the right edge; where it stood (x = 0.2) only the ring's fill.
    const juce::Image shot = Snapshot(*pad, 1.0f);
    EXPECT_GT(shot.getPixelAt(182, 100).getRed(), 200);
    EXPECT_NEAR(shot.getPixelAt(47, 100).getAlpha(), 51, 4);
    EXPECT_FLOAT_EQ(pad->padX, 1.0f);
    root->removeFromDesktop();
}

// The pad resets its own parameters and its children's; its children keep their
// size relative to it.
TEST_F(XYPads, PadResetsAndResizesItsChildren)
{
    VocalFilterComponentXY* pad = Pad(200, 100,
        "<xyparameterpin title='Pin' param='7' x='0' y='0' w='20' h='10'><multiple_params param='7'/><multiple_params param='8'/></xyparameterpin>");
    ASSERT_NE(pad, nullptr);
    for (const int id : {5, 6, 7, 8})
        parameters.model.values[id] = 0.9f;
    pad->ResetToDefault(true);
    for (const int id : {5, 6, 7, 8})
        EXPECT_FLOAT_EQ(parameters.model.values[id], 0.25f) << id;
    auto* pin = dynamic_cast<XYParameterPin*>(builder->GetComponent("Pin"));
    ASSERT_NE(pin, nullptr);
    pad->setSize(400, 300);
    EXPECT_EQ(pin->getWidth(), 40);
    EXPECT_EQ(pin->getHeight(), 30);
    // The pin placed itself by its values in the new size.
    EXPECT_EQ(pin->getPosition(), juce::Point<int>(90, 300 - 67 - 30));
}

// The pin's place is its pair of values; a drag moves it with the pointer, stopping at
// the parent's edges, and writes the values it stands for as one edit gesture per
// parameter. Its own drag never glides, though it has a glide time.
TEST_F(XYPads, PinDragsInsideItsParent)
{
    const struct {
        int w, h;
        float dx, dy;
        float X, Y;
        juce::Point<int> at;
    } drags[] = {
        {20, 20, 45, -20, 0.75f, 0.5f, {135, 40}},
        {20, 20, 500, 500, 1.0f, 0.0f, {180, 80}},
        {20, 20, -500, -500, 0.0f, 1.0f, {0, 0}},
        {20, 20, 18.4f, 0, 0.6f, 0.25f, {108, 60}}, // offsets round to whole pixels
        // As wide as its parent: no free span, X keeps its value; Y still follows.
        {200, 20, 30, -20, 0.5f, 0.5f, {0, 40}},
        // As high as its parent: Y keeps its value.
        {20, 100, 45, 30, 0.75f, 0.25f, {135, 0}},
    };
    for (const auto& d : drags) {
        parameters.model.values[7] = 0.5f;
        parameters.model.values[8] = 0.25f;
        XYParameterPin* pin = Pin(d.w, d.h, "time-ms='200'");
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->getPosition(), juce::Point<int>(static_cast<int>((200 - d.w) * 0.5f), 100 - static_cast<int>((100 - d.h) * 0.25f) - d.h));
        EXPECT_FALSE(pin->GetShouldSaveBounds());
        pin->mouseDown(Norvak::test::MouseAt(*pin, 5, 5));
        pin->mouseDrag(Drag(*pin, {5, 5}, {5 + d.dx, 5 + d.dy}));
        pin->mouseUp(Drag(*pin, {5, 5}, {5 + d.dx, 5 + d.dy}));
        EXPECT_FALSE(pin->IsGliding());
        EXPECT_NEAR(parameters.model.values[7], d.X, 1e-5f) << d.w << "x" << d.h << " by " << d.dx << "," << d.dy;
        EXPECT_NEAR(parameters.model.values[8], d.Y, 1e-5f) << d.w << "x" << d.h << " by " << d.dx << "," << d.dy;
        EXPECT_EQ(pin->getPosition(), d.at) << d.w << "x" << d.h << " by " << d.dx << "," << d.dy;
        EXPECT_EQ(parameters.model.calls, Gesture(7, 8, d.X, d.Y));
    }
}

// With "time-ms" a change from outside glides the pin there linearly in time, in
// ticks of 20 ms; the first placement and a pin without a glide time jump at once.
TEST_F(XYPads, PinGlidesToValuesChangedFromOutside)
{
    parameters.model.values[7] = 0.5f;
    parameters.model.values[8] = 1.0f;
    XYParameterPin* pin = Pin(20, 20, "time-ms='200'");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->timeMs, 200);
    EXPECT_EQ(pin->getPosition(), juce::Point<int>(90, 0));
    EXPECT_FALSE(pin->IsGliding()) << "the first placement does not glide";

    parameters.model.Change(7, 1.0f);
    parameters.model.Change(8, 0.0f);
    ASSERT_TRUE(pin->IsGliding());
    EXPECT_EQ(pin->GetTimer()->getTimerInterval(), 20);
    EXPECT_EQ(pin->getPosition(), juce::Point<int>(90, 0));
    EXPECT_EQ(juce::Point<int>(pin->glideToX, pin->glideToY), juce::Point<int>(180, 80));
    // Half the time gone: half the way (within a tick's drift).
    pin->glideStart -= 100'000'000;
    pin->GlideStep();
    EXPECT_NEAR(pin->getX(), 135, 9);
    EXPECT_NEAR(pin->getY(), 40, 8);
    EXPECT_TRUE(pin->IsGliding());
    pin->glideStart -= 100'000'000;
    pin->GlideStep();
    EXPECT_EQ(pin->getPosition(), juce::Point<int>(180, 80));
    EXPECT_FALSE(pin->IsGliding());

    // The timer drives the glide to its end by itself.
    parameters.model.Change(7, 0.0f);
    ASSERT_TRUE(pin->IsGliding());
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (pin->IsGliding() && juce::Time::getMillisecondCounter() < until) {
        Norvak::test::PumpMessages();
        juce::Thread::sleep(5);
    }
    EXPECT_EQ(pin->getPosition(), juce::Point<int>(0, 80));

    for (const char* attributes : {"", "time-ms='0'"}) {
        XYParameterPin* still = Pin(20, 20, attributes);
        ASSERT_NE(still, nullptr);
        parameters.model.Change(7, 0.5f);
        EXPECT_FALSE(still->IsGliding()) << attributes;
        EXPECT_EQ(still->getX(), 90) << attributes;
    }
}

// Both need an X and a Y parameter: with fewer the Y binding would be missing, so
// creation refuses them. A glide time that is no number, out of range or negative is
// refused too.
TEST_F(XYPads, CreationErrors)
{
    EXPECT_TRUE(FailsWith("<vocalfilter title='W' param='5' x='0' y='0' w='60' h='60'/>",
        "W needs two parameters (X and Y), 1 given(Norvak::JuceNorvakLib::VocalFilterComponentXY::Create::Line"));
    EXPECT_TRUE(FailsWith("<smartcomponent title='A' x='0' y='0' w='60' h='60'><xyparameterpin title='W' param='5' x='0' y='0' w='6' h='6'/></smartcomponent>",
        "W needs two parameters (X and Y), 1 given(Norvak::JuceNorvakLib::XYParameterPin::Create::Line"));
    const std::string pin = "<xyparameterpin title='W' param='5' x='0' y='0' w='6' h='6' ";
    const std::string params = "><multiple_params param='5'/><multiple_params param='6'/></xyparameterpin>";
    EXPECT_TRUE(FailsWith(pin + "time-ms='soon'" + params, "invalid stoi argument"));
    EXPECT_TRUE(FailsWith(pin + "time-ms='99999999999'" + params, "stoi argument out of range"));
    EXPECT_TRUE(FailsWith(pin + "time-ms='-200'" + params, "W: time-ms must not be negative (-200)"));
}
