/*
 * Checks a strip whose value springs back to the centre, using press, drag and release events on
 * parameter 4. A drag is measured from the press point against the travel, which is the strip
 * width less the cursor width. The cursor image is generated, so its width sets the travel a test
 * works with. A value change also shows the cursor until a timer hides it.
 */
#include "widgets/sliders/Ribbon.h"

#include "Skin/NorvakImageManager.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;

namespace {

struct Ribbons : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void WriteCursor(const std::string& relative, int w)
    {
        juce::Image image(juce::Image::ARGB, w, 10, true);
        image.clear(image.getBounds(), juce::Colours::white);
        WriteScratchPng(relative, image);
    }
    // The cursor image has to be written before this call, and the result may be null after a
    // non-fatal failure.
    Ribbon* Strip(const std::string& image, int w = 120)
    {
        auto* r = dynamic_cast<Ribbon*>(
            Build("<ribbon title='W' param='4' x='0' y='0' w='" + std::to_string(w) + "' h='20' image='" + image + "'/>", w, 20));
        EXPECT_NE(r, nullptr) << error;
        return r;
    }
    float Value() { return parameters.model.values[4]; }
};

} // namespace

TEST_F(Ribbons, DragsAroundThePressPointAndSpringsBack)
{
    WriteCursor("img/cursor.png", 20);
    Ribbon* r = Strip("img/cursor.png");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Travel(), 100);
    // The value is 0.5 + (to - press) / (2 * travel), with the pointer limited to 100: 60 to 35
    // gives 0.5 - 25 / 200 = 0.375, and 10 to 110 counts as 10 to 100, giving 0.95.
    const struct {
        float press, to, expected;
    } drags[] = {{0, 100, 1.0f}, {0, 200, 1.0f}, {10, 110, 0.95f}, {50, 50, 0.5f}, {50, 0, 0.25f}, {60, 35, 0.375f}};
    for (const auto& d : drags) {
        r->mouseDown(MouseAt(*r, d.press, 5));
        r->mouseDrag(MouseAt(*r, d.to, 5));
        EXPECT_FLOAT_EQ(Value(), d.expected) << d.press << " -> " << d.to;
        r->mouseUp(MouseAt(*r, d.to, 5));
        EXPECT_FLOAT_EQ(Value(), 0.5f);
    }
    // The cursor shows at the value for a second after each change.
    EXPECT_TRUE(r->cursorVisible);
    EXPECT_TRUE(r->isTimerRunning());
    // Called by hand instead of waiting for the second to pass.
    r->timerCallback();
    EXPECT_FALSE(r->cursorVisible);
    parameters.model.Change(4, 0.75f);
    EXPECT_TRUE(r->cursorVisible);
    EXPECT_EQ(r->CursorX(), 100); // a quarter of the range right of the centre of the travel
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*r, scale, "ribbon");
        // The 20 wide cursor at 100 covers x 100 to 119, so 110 falls on it and 90 misses it.
        EXPECT_GT(shot.getPixelAt(static_cast<int>(110 * scale), static_cast<int>(10 * scale)).getAlpha(), 200);
        EXPECT_EQ(shot.getPixelAt(static_cast<int>(90 * scale), static_cast<int>(10 * scale)).getAlpha(), 0);
    }

    EXPECT_TRUE(FailsWith("<ribbon title='W' param='4' x='0' y='0' w='9' h='9' image='img/none.png'/>",
        "Can't find image img/none.png for ribbon W(Norvak::JuceNorvakLib::Ribbon::Create::Line 111)"));
    EXPECT_TRUE(FailsWith("<ribbon title='W' param='4' x='0' y='0' w='9' h='9'/>", "Attribute (image) required not defined"));
}

// A cursor as wide as the strip leaves no travel: drags change nothing and the
// cursor sits at the left edge.
TEST_F(Ribbons, CursorAsWideAsTheStrip)
{
    for (const int w : {120, 140}) {
        WriteCursor("img/wide.png", w);
        // Both passes write the same path, so the manager is killed before the build; an image
        // kept from the first pass would test width 120 twice.
        NorvakImageManager::Kill();
        Ribbon* r = Strip("img/wide.png");
        ASSERT_NE(r, nullptr);
        // An off-centre start makes a stray write visible: a drag computed around the centre would
        // not leave 0.3.
        parameters.model.values[4] = 0.3f;
        parameters.model.calls.clear();
        r->mouseDown(MouseAt(*r, 60, 5));
        r->mouseDrag(MouseAt(*r, 100, 5));
        // The log is compared before the release, so it holds the opening of the gesture and no
        // value change or end.
        EXPECT_EQ(parameters.model.calls, (std::vector<std::string>{"BeginEdit 4", "OnParamClicked 4"})) << w;
        EXPECT_FLOAT_EQ(Value(), 0.3f);
        EXPECT_EQ(r->CursorX(), 0);
        // The spring back does not depend on travel, so release still moves 0.3 to 0.5.
        r->mouseUp(MouseAt(*r, 100, 5));
        EXPECT_FLOAT_EQ(Value(), 0.5f);
    }
}
