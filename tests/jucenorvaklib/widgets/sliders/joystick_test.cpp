/*
 * Drives a joystick widget built from XML against a model that records calls, with parameter 5 as
 * the horizontal axis and 6 as the vertical. The fixture writes a nine-frame image strip and
 * builds the widget from it; the tests then send synthetic mouse events or model changes. Results
 * are read from the model's values, its ordered call log and rendered snapshots. Markup that must
 * be refused is checked by the error it gives.
 */
#include "widgets/sliders/Joystick.h"

#include "Skin/NorvakImageManager.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

struct Joysticks : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        WriteStrip("img/pad_9.png", 9);
    }
    // Hue steps by a tenth per frame, so the nine frames have distinct colours and the mean colour
    // of a snapshot tells which one was drawn.
    static juce::Colour FrameColour(int frame)
    {
        return juce::Colour::fromHSV(static_cast<float>(frame) / 10.0f, 1.0f, 1.0f, 1.0f);
    }
    void WriteStrip(const std::string& relative, int frames)
    {
        WriteScratchPng(relative, Norvak::test::FrameStrip(frames, 30, 30, FrameColour));
    }
    // Calls recorded while building are dropped, so a test's log starts at its first event. A
    // failed build returns null after a non-fatal failure, so callers must assert the pointer
    // before using it.
    Joystick* Stick(const std::string& attributes = "image='img/pad_9.png'")
    {
        // The child that repeats parameter 5 does not become the Y axis: the tests expect 5 and 6
        // as the pair.
        auto* j = dynamic_cast<Joystick*>(Build("<joystick title='W' param='5' x='0' y='0' w='60' h='60' " + attributes + "><multiple_params param='5'/><multiple_params param='6'/></joystick>", 100, 100));
        EXPECT_NE(j, nullptr) << error;
        parameters.model.calls.clear();
        return j;
    }
    // dx and dy are offsets from a press at (30, 30), the centre of the 60 x 60 widget. That point
    // is also passed as the mouse-down position, so the preceding mouseDown must use it too.
    static juce::MouseEvent DragEvent(Joystick& j, float dx, float dy, juce::ModifierKeys mods = {})
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {30 + dx, 30 + dy}, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &j, &j, now, {30, 30}, now, 1,
            false);
    }
};

} // namespace

TEST_F(Joysticks, FramesOfTheGrid)
{
    Joystick* j = Stick();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->frameCount, 9);
    // Unrotated, x picks the column and 1 - y the row from the top: (1, 0) is column 2, row 2, so
    // 2 * 3 + 2 + 1 = 9. Rotated, the same point gives 0.5 and 0, hence column 1, row 0 and frame
    // 2.
    const struct {
        float x, y;
        int frame, rotated; // rotated: column from (x + y) / 2, row from 0.5 + (y - x) / 2
    } cases[] = {{0, 1, 1, 8}, {1, 0, 9, 2}, {0.5f, 0.5f, 5, 5}, {1, 1, 3, 6}, {0, 0, 7, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(j->FrameFor(c.x, c.y), c.frame) << c.x << "," << c.y;
        j->rotate = true;
        EXPECT_EQ(j->FrameFor(c.x, c.y), c.rotated) << c.x << "," << c.y << " rotated";
        j->rotate = false;
    }
    // Ten frames: the largest square grid below, never frame 10.
    j->frameCount = 10;
    // The root of 10 rounds down to 3, so the bottom right cell is still 3 * 3 = 9.
    EXPECT_EQ(j->FrameFor(1, 0), 9);
    j->frameCount = 9;

    // The model's values choose the frame drawn.
    parameters.model.Change(5, 1.0f);
    parameters.model.Change(6, 0.0f);
    EXPECT_EQ(j->currentFrame, 9);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image shot = Snapshot(*j, scale, "joystick");
        EXPECT_TRUE(Norvak::test::ColourNear(Norvak::test::MeanColour(shot, juce::Rectangle<int>(10, 10, 40, 40) * scale), FrameColour(9)));
    }
}

TEST_F(Joysticks, DragsBothAxesInOneGesture)
{
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    // A coarse drag takes 250 pixels for the range, upwards positive: from 0.2, (100, -50) gives
    // 0.2 + 0.4 and 0.2 + 0.2. The first row would reach 1.2 and is limited to 1. With Ctrl the
    // range takes 4000 pixels, so 250 adds 0.0625.
    const struct {
        float dx, dy;
        bool fine;
        float x, y;
    } drags[] = {{250, 0, false, 1.0f, 0.2f}, {100, -50, false, 0.6f, 0.4f}, {250, 0, true, 0.2625f, 0.2f},
        {0, 25, false, 0.2f, 0.1f}};
    for (const auto& d : drags) {
        parameters.model.values[5] = 0.2f;
        parameters.model.values[6] = 0.2f;
        Joystick* j = Stick();
        ASSERT_NE(j, nullptr);
        const juce::ModifierKeys mods = d.fine ? ctrl : juce::ModifierKeys();
        j->mouseDown(MouseAt(*j, 30, 30, mods));
        j->mouseDrag(DragEvent(*j, d.dx, d.dy, mods));
        j->mouseUp(DragEvent(*j, d.dx, d.dy, mods));
        EXPECT_NEAR(parameters.model.values[5], d.x, 1e-6f) << d.dx << "," << d.dy;
        EXPECT_NEAR(parameters.model.values[6], d.y, 1e-6f) << d.dx << "," << d.dy;
        // Two begins, one click, two entries in between and two ends. The check is fatal because
        // the indexing below relies on the count.
        ASSERT_EQ(parameters.model.calls.size(), 7u);
        EXPECT_EQ(parameters.model.calls[0], "BeginEdit 5");
        EXPECT_EQ(parameters.model.calls[1], "BeginEdit 6");
        EXPECT_EQ(parameters.model.calls[2], "OnParamClicked 5");
        EXPECT_EQ(parameters.model.calls[5], "EndEdit 5");
        EXPECT_EQ(parameters.model.calls[6], "EndEdit 6");
    }
    // Double click: half the defaults (0.25 here).
    Joystick* j = Stick();
    ASSERT_NE(j, nullptr);
    j->mouseDoubleClick(MouseAt(*j, 30, 30));
    EXPECT_FLOAT_EQ(parameters.model.values[5], 0.125f);
    EXPECT_FLOAT_EQ(parameters.model.values[6], 0.125f);
    // In MIDI learn (the bindings' learn facets) a press opens and closes both
    // gestures but moves nothing.
    parameters.model.learning = true;
    parameters.model.calls.clear();
    j->mouseDown(MouseAt(*j, 30, 30));
    j->mouseDrag(DragEvent(*j, 100, 0));
    j->mouseDoubleClick(MouseAt(*j, 30, 30));
    j->mouseUp(DragEvent(*j, 100, 0));
    // Comparing the whole list shows that the drag and the double click added no entry; outside
    // learn mode the same 100 pixels would add 0.4 to X.
    EXPECT_EQ(parameters.model.calls,
        (Calls{"BeginEdit 5", "BeginEdit 6", "OnParamClicked 5", "EndEdit 5", "EndEdit 6"}));
    parameters.model.learning = false;
}

// A joystick needs two parameters: fewer is refused at creation.
TEST_F(Joysticks, CreationErrors)
{
    EXPECT_TRUE(FailsWith("<joystick title='W' param='5' x='0' y='0' w='60' h='60' image='img/pad_9.png'/>",
        "Joystick W needs two parameters (X and Y), 1 given"));
    // This name carries no frame count such as _9, so image-nb has to supply it. The fixture does
    // not write pad.png, so the attribute must be checked before the file is looked for.
    EXPECT_TRUE(FailsWith("<joystick title='W' param='5' x='0' y='0' w='60' h='60' image='img/pad.png'>"
                          "<multiple_params param='6'/></joystick>",
        "Attribute (image-nb) required not defined(widgets/Joystick::Line 440)"));
    // Here the name supplies the count, so creation gets as far as looking for the file.
    EXPECT_TRUE(FailsWith("<joystick title='W' param='5' x='0' y='0' w='60' h='60' image='img/none_9.png'>"
                          "<multiple_params param='6'/></joystick>",
        "Can't find image img/none_9.png for joystick W(Norvak::JuceNorvakLib::Joystick::Create::Line 495)"));
    // No image is given either, yet the error expected is the one about the mapping.
    EXPECT_TRUE(FailsWith("<joystick title='W' param='5' x='0' y='0' w='60' h='60' mapping-max='3'>"
                          "<multiple_params param='6'/></joystick>",
        "Attribute (mapping-min) required not defined(widgets/Joystick::Line 458)"));
}
