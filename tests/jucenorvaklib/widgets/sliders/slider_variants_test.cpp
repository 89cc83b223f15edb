/*
 * Checks three slider variants built from markup against a recording parameter model: one knob
 * that edits two parameters, one that swaps images under the mouse, and one drawn as vectors. The
 * fixture sets both parameters to 0.5, builds a widget, and the tests send it mouse events
 * directly or read pixels from snapshots. The vector knob is tested twice, first through its
 * software drawing and then through a real OpenGL context whose frame is read back and compared
 * with that drawing. In the second case the render thread fills a buffer and raises an atomic
 * flag, and the test thread pumps messages until it sees the flag, then detaches the context
 * before it reads the frame.
 */
#include "widgets/sliders/DoubleSlider.h"
#include "widgets/sliders/HoverableSlider.h"
#include "widgets/sliders/OpenGLSlider.h"

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "Skin/NorvakImageManager.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using Norvak::test::kCtrl;
using Norvak::test::kRight;

using namespace Norvak::JuceNorvakLib;
using Norvak::test::ColourNear;
using Norvak::test::MouseAt;
using Calls = std::vector<std::string>;

namespace {

struct SliderVariants : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        // The base fixture is set up first, and both parameters then start from the middle so that
        // a change in either direction shows.
        ScratchImages::SetUp();
        parameters.model.values[40] = 0.5f;
        parameters.model.values[41] = 0.5f;
    }
    // The given attributes are spliced into the opening tag. A failed build is recorded here and
    // returns null, so callers must still assert on the result before using it.
    DoubleSlider* Double(const std::string& attributes = {})
    {
        auto* s = dynamic_cast<DoubleSlider*>(Build("<double_knob title='W' param='40' x='0' y='0' w='20' h='100' " + attributes + "><multiple_params param='41'/></double_knob>"));
        EXPECT_NE(s, nullptr) << error;
        // Calls made while building are dropped, so a test compares only those its own gestures
        // cause.
        parameters.model.calls.clear();
        return s;
    }
    // Makes an event whose press was at (10, 50) and whose position is now dy pixels further down.
    // With dy = -100 the position is y = -50, outside the widget, and the drag distance is still
    // -100.
    static juce::MouseEvent Drag(juce::Component& c, float dy, juce::ModifierKeys mods)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(source, {10.0f, 50.0f + dy}, mods, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, {10, 50}, now, 1,
            false);
    }
};

const juce::ModifierKeys kShiftDrag(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);

} // namespace

// Shift or the right button edit the second parameter until the release, which
// ends that parameter's edit and brings the first back.
TEST_F(SliderVariants, DoubleKnobEditsTheSecondParameterWithShift)
{
    // Each drag goes 100 pixels up at 250 pixels for the range, which is 100 / 250 = 0.4, so the
    // edited parameter goes from 0.5 to 0.9 and the other must stay at 0.5.
    const struct {
        juce::ModifierKeys mods;
        float first, second;
        // Compared as a whole, so the order counts as well: the modified presses report a click
        // before BeginEdit 41, and one more after it.
        Calls calls;
    } cases[] = {
        {{}, 0.9f, 0.5f, {"BeginEdit 40", "OnParamClicked 40", "SetValueNormalized 40 0.900", "EndEdit 40"}},
        {kShiftDrag, 0.5f, 0.9f,
            {"OnParamClicked 41", "BeginEdit 41", "OnParamClicked 41", "SetValueNormalized 41 0.900", "EndEdit 41"}},
        {kRight, 0.5f, 0.9f,
            {"OnParamClicked 40 right", "BeginEdit 41", "OnParamClicked 41 right", "SetValueNormalized 41 0.900", "EndEdit 41"}},
    };
    for (const auto& c : cases) {
        // The previous case left one parameter at 0.9, so both are put back before the next knob
        // is built.
        parameters.model.values[40] = parameters.model.values[41] = 0.5f;
        DoubleSlider* s = Double();
        ASSERT_NE(s, nullptr);
        s->mouseDown(MouseAt(*s, 10, 50, c.mods));
        s->mouseDrag(Drag(*s, -100, c.mods));
        s->mouseUp(Drag(*s, -100, c.mods));
        EXPECT_NEAR(parameters.model.values[40], c.first, 1e-6f);
        EXPECT_NEAR(parameters.model.values[41], c.second, 1e-6f);
        EXPECT_EQ(parameters.model.calls, c.calls);
        // Index -1 asks for the parameter being edited at the moment; after the release it has to
        // be the first one again.
        EXPECT_EQ(s->GetParameterController(-1)->paramId, 40);
    }
    // A double click resets both.
    DoubleSlider* s = Double();
    ASSERT_NE(s, nullptr);
    // The last case left the values at 0.5 and 0.9, so finding 0.25 in both shows that neither was
    // skipped.
    s->mouseDoubleClick(MouseAt(*s, 10, 50));
    EXPECT_FLOAT_EQ(parameters.model.values[40], 0.25f);
    EXPECT_FLOAT_EQ(parameters.model.values[41], 0.25f);
}

// Without Ctrl 250 pixels span the range even when following the mouse; Ctrl
// takes the slider's own rule.
TEST_F(SliderVariants, DoubleKnobSensitivity)
{
    // The sensitivity of this knob is in pixels for the whole range, so a larger number means a
    // slower drag.
    DoubleSlider* s = Double("follow-mouse='1'");
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->GetDragSensitivity(MouseAt(*s, 0, 0)), 250.0f);
    // With Ctrl and follow-mouse the range spans the widget's height, 100 pixels.
    EXPECT_FLOAT_EQ(s->GetDragSensitivity(MouseAt(*s, 0, 0, kCtrl)), 100.0f);
    s = Double();
    ASSERT_NE(s, nullptr);
    // Without follow-mouse, Ctrl gives the fine rate: 4000 pixels for the range, or 0.00025 a
    // pixel.
    EXPECT_FLOAT_EQ(s->GetDragSensitivity(MouseAt(*s, 0, 0, kCtrl)), 4000.0f);
    EXPECT_TRUE(s->fineTuneActive);
    // The offset is checked against both parameters when the slider is built.
    parameters.model.items[40] = 4;
    // Only parameter 40 is discrete here, with 4 items; 41 is still continuous, and that alone
    // makes the build fail.
    EXPECT_TRUE(FailsWith("<double_knob title='W' param='40' x='0' y='0' w='20' h='100' discrete-value-offset='1'>"
                          "<multiple_params param='41'/></double_knob>",
        "The slider attribute discrete-value-offset can be used only for discrete parameters.(widgets/DoubleSlider"));
    // Now both are discrete and the build succeeds, although the item counts, 4 and 3, differ.
    parameters.model.items[41] = 3;
    EXPECT_NE(Double("discrete-value-offset='1'"), nullptr);
    EXPECT_TRUE(FailsWith("<double_knob title='W' param='40' x='0' y='0' w='20' h='20' image='img/none_4.png'/>",
        "Can't find image strip img/none_4.png for double slider W"));
}

// Away from the mouse the normal frame is drawn at its width over the hover
// frame's, centred; over it the hover frame fills the widget. Clicks land only
// inside the hit circle.
TEST_F(SliderVariants, HoverableKnob)
{
    // The normal frames are 20 pixels wide and the hover frames 40, so in the 40-pixel widget the
    // normal one takes 20 / 40 of the width and covers 10 to 30. That is why the probes at 5 and
    // 31 are transparent and the one at 20 is red.
    WriteScratchPng("img/n_4.png", Norvak::test::FrameStrip(4, 20, 20, [](int) { return juce::Colours::red; }));
    WriteScratchPng("img/h_4.png", Norvak::test::FrameStrip(4, 40, 40, [](int) { return juce::Colours::blue; }));
    auto* s = dynamic_cast<HoverableSlider*>(Build("<hoverable_knob title='W' param='40' x='0' y='0' w='40' h='40' "
                                                   "image='img/n_4.png' hover-image='img/h_4.png' hit-radius='0.25'/>"));
    ASSERT_NE(s, nullptr) << error;
    for (const int scale : {1, 2}) {
        juce::Image shot = Snapshot(*s, static_cast<float>(scale), "hoverable_knob");
        EXPECT_EQ(shot.getPixelAt(5 * scale, 5 * scale).getAlpha(), 0);
        EXPECT_TRUE(ColourNear(shot.getPixelAt(20 * scale, 20 * scale), juce::Colours::red));
        EXPECT_EQ(shot.getPixelAt(31 * scale, 20 * scale).getAlpha(), 0);
        s->mouseEnter(MouseAt(*s, 20, 20));
        shot = Snapshot(*s, static_cast<float>(scale), "hoverable_knob_hover");
        EXPECT_TRUE(ColourNear(shot.getPixelAt(5 * scale, 5 * scale), juce::Colours::blue));
        // Leaving brings the normal frame back, which the pass at scale 2 expects to find first.
        s->mouseExit(MouseAt(*s, 50, 50));
    }
    // hit-radius 0.25: half the radius (20) around the centre.
    EXPECT_TRUE(s->hitTest(29, 20));
    // The circle's radius is 0.25 * 40 = 10 around (20, 20): 29 is 9 away and hits, while 31 and
    // the point at y = 9 are 11 away and miss.
    EXPECT_FALSE(s->hitTest(31, 20));
    EXPECT_FALSE(s->hitTest(20, 9));
    EXPECT_TRUE(FailsWith("<hoverable_knob title='W' param='40' x='0' y='0' w='0' h='0' image='img/n_4.png'/>",
        "Attribute (hover-image) required not defined(widgets/HoverableSlider"));
}

// The vector knob without an OpenGL context: a bipolar knob at the centre draws no
// value band, only the pointer and the top dot; away from it the band runs from
// the top to the value.
TEST_F(SliderVariants, OpenGLKnobDrawsWithoutContext)
{
    const juce::Colour disc(0xFFE8A33D), dark(0xFF252525);
    const float pi = juce::MathConstants<float>::pi, w = 128.0f;
    // Maps a value to its angle with y pointing down: 0 is at 120 degrees, 0.5 at 270, which is
    // straight up, and 1 at 420, which is 60. The sweep is 300 degrees and leaves a gap at the
    // bottom.
    const auto angle = [&](float v) { return 2.0f * pi / 3.0f + v * 5.0f * pi / 3.0f; };
    // A bipolar band lies between 0.5 and the value, so at 0.25 the probe at 0.35 is lit and the
    // one at 0.15 is dark. The other kind fills from 0 up to the value.
    const struct {
        const char* attributes;
        float v;
        float probe; // the value whose place on the outer band is looked at
        bool band;
    } cases[] = {
        {"bipolar='1'", 0.5f, 0.25f, false},
        {"bipolar='1'", 0.5f, 0.75f, false},
        {"bipolar='1'", 0.25f, 0.35f, true},
        {"bipolar='1'", 0.25f, 0.15f, false},
        {"bipolar='1'", 0.9f, 0.7f, true},
        {"bipolar='0'", 0.5f, 0.1f, true},
        {"bipolar='0'", 0.5f, 0.6f, false},
    };
    for (const auto& c : cases) {
        parameters.model.values[40] = c.v;
        auto* s = dynamic_cast<Norvak::OpenGLSlider*>(Build(std::string("<opengl_knob title='W' param='40' x='0' y='0' "
                                                                        "w='128' h='128' disc_color='FFE8A33D' ") +
            c.attributes + "/>"));
        ASSERT_NE(s, nullptr) << error;
        EXPECT_FALSE(s->DrawnByOpenGL());
        for (const float scale : {1.0f, 2.0f}) {
            const juce::Image shot = Snapshot(*s, scale, "opengl_knob");
            // Reads the pixel at a polar position around the knob's centre, which is slightly
            // below the widget's: (64, 68.5) at scale 1.
            const auto at = [&](float radius, float a) {
                return shot.getPixelAt(static_cast<int>((0.5f * w + radius * std::cos(a)) * scale),
                    static_cast<int>((0.53515625f * w + radius * std::sin(a)) * scale));
            };
            SCOPED_TRACE(std::string(c.attributes) + " v " + std::to_string(c.v) + " probe " + std::to_string(c.probe));
            EXPECT_TRUE(ColourNear(at(0.34375f * w, angle(c.probe)), c.band ? disc : dark));
            // The pointer, 0.04 pi wide, from a - 0.04 pi v: looked at in its middle.
            EXPECT_TRUE(ColourNear(at(0.3125f * w, angle(c.v) + 0.02f * pi * (1.0f - 2.0f * c.v)), disc));
            const juce::Colour top =
                shot.getPixelAt(static_cast<int>(0.5f * w * scale), static_cast<int>(0.0390625f * w * scale));
            // The top dot, 5 pixels below the upper edge, belongs to the bipolar knob only;
            // without it that place stays transparent.
            EXPECT_EQ(top.getAlpha() > 128, std::string(c.attributes) == "bipolar='1'");
        }
    }
}

namespace {

using Norvak::JuceNorvakLib::DeclarativeUI::SmartComponent;

// Renders the editor's OpenGL pass once into the window the context is attached
// to (as the editor does: no program, the whole window pushed, then the tree)
// and reads the frame back before it is shown.

class ReadBackRenderer : public juce::OpenGLRenderer {
public:
    // Keeps references to the tree and the helper, so both must outlive the renderer. The buffer
    // takes four bytes a pixel.
    ReadBackRenderer(SmartComponent& root, OpenGLRenderHelper& helper, int w, int h)
        : root(root), helper(helper), w(w), h(h), pixels(static_cast<size_t>(w * h * 4))
    {
    }
    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        using namespace juce::gl;
        // Continuous repainting calls this again and again. Only the first frame is kept, and the
        // buffer is left alone afterwards, so the test thread can read it once the flag is up.
        if (done.load())
            return;
        scale = static_cast<float>(helper.GetContext()->getRenderingScale());
        // An enabled scissor test would limit the clear to part of the window.
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        helper.GetContext()->extensions.glUseProgram(0);
        glDisable(GL_BLEND);
        helper.PushViewport({0, 0, w, h});
        root.RenderOpenGL({0, 0});
        helper.PopViewport();
        glFinish();
        // Rows are read without padding, as the index arithmetic in Frame() assumes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Set last, so that whoever sees the flag also sees the finished pixels and the scale.
        done.store(true);
    }
    // The frame read back, top row first, as an opaque image.
    juce::Image Frame() const
    {
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // OpenGL returns the bottom row first, so the rows are flipped: with h = 128,
                // image row 0 comes from buffer row 127. The alpha byte is ignored.
                const auto* p = &pixels[static_cast<size_t>(((h - 1 - y) * w + x) * 4)];
                image.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2]));
            }
        return image;
    }

    std::atomic<bool> done{false};
    float scale = 1.0f;

private:
    SmartComponent& root;
    OpenGLRenderHelper& helper;
    int w, h;
    std::vector<juce::uint8> pixels;
};

} // namespace

// The vector knob drawn by a real OpenGL context (Mesa under the virtual display)
// agrees with its software drawing region by region: the dark ring, the lighter
// gap, the end dots, the value band and the pointer; where the software drawing
// leaves the knob transparent, the OpenGL pass draws nothing over the clear colour.
TEST_F(SliderVariants, OpenGLKnobMatchesItsSoftwareDrawingInARealContext)
{
    if (!Norvak::test::HasDisplay())
        GTEST_SKIP() << "no display: the OpenGL knob needs a window for its context";
    const int w = 128;
    // Must equal the colour the renderer clears to, since it stands for places where nothing was
    // drawn.
    const juce::Colour clear(0xFF0000FF);
    for (const char* attributes : {"bipolar='0'", "bipolar='1'"}) {
        for (const float v : {0.3f, 0.8f}) {
            SCOPED_TRACE(std::string(attributes) + " v " + std::to_string(v));
            parameters.model.values[40] = v;
            auto* s = dynamic_cast<Norvak::OpenGLSlider*>(Build(std::string("<opengl_knob title='W' param='40' x='0' "
                                                                            "y='0' w='128' h='128' disc_color='FFE8A33D' ") +
                    attributes + "/>",
                w, w));
            ASSERT_NE(s, nullptr) << error;
            // Taken before any helper is set, while the knob still draws itself in software.
            const juce::Image soft = Snapshot(*s, 1.0f, "opengl_knob_software");

            OpenGLRenderHelper helper;
            juce::OpenGLContext context;
            ReadBackRenderer renderer(*root, helper, w, w);
            helper.SetTarget(root.get());
            helper.SetContext(&context);
            root->SetOpenGLRenderHelper(&helper);
            s->SetOpenGLRenderHelper(&helper);
            Show();
            // The renderer and the painting options have to be set before attachTo, which starts
            // the rendering.
            context.setRenderer(&renderer);
            // Without this JUCE would also paint the components over the frame, and the comparison
            // would no longer see the OpenGL pass alone.
            context.setComponentPaintingEnabled(false);
            context.setContinuousRepainting(true);
            context.attachTo(*root);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Messages must be pumped while waiting, because the window and the context depend on
            // this thread's message loop. After 20 seconds the wait gives up.
            while (!renderer.done.load() && std::chrono::steady_clock::now() < deadline) {
                Norvak::test::PumpMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const bool rendered = renderer.done.load();
            EXPECT_EQ(s->DrawnByOpenGL(), context.isAttached());
            // Detaching ends the render callbacks, and only then are the pointers cleared. The
            // knob and the root outlive this pass, whereas the helper and the context are its
            // locals, so both must let go of them before any skip below.
            context.detach();
            helper.SetContext(nullptr);
            s->SetOpenGLRenderHelper(nullptr);
            root->SetOpenGLRenderHelper(nullptr);
            if (!rendered)
                GTEST_SKIP() << "no OpenGL context could be had on this display: the knob's OpenGL pass was not checked";
            if (renderer.scale != 1.0f)
                GTEST_SKIP() << "the display's scale is " << renderer.scale << ": the frame is compared at scale 1 only";
            const juce::Image gl = renderer.Frame();
            juce::PNGImageFormat png;
            {
                // An unset or empty variable falls back to the scratch directory. The name is the
                // same in each pass, so the last image written remains.
                const char* base = std::getenv("NORVAK_TEST_TMP");
                const juce::File file(juce::String(base && *base ? base : scratch.path().c_str()) + "/widgets/opengl_knob_gl.png");
                // A JUCE output stream appends to an existing file, so the old one is removed
                // first.
                file.deleteFile();
                juce::FileOutputStream out(file);
                png.writeImageToStream(gl, out);
            }

            // Small patches on a polar grid around the centre and on the dots; a
            // patch counts only where the software drawing is uniform over it.
            int compared = 0, mismatched = 0;
            // Compares one 3 x 3 patch, but demands a uniform 5 x 5 area in the software image.
            // For the top dot at (64, 5) that is x 62 to 66 and y 3 to 7. The extra ring keeps
            // smoothed edges, which the two drawings may render differently, out of the
            // comparison.
            const auto patch = [&](float x, float y) {
                const juce::Rectangle<int> r(juce::roundToInt(x) - 1, juce::roundToInt(y) - 1, 3, 3);
                const juce::Rectangle<int> around = r.expanded(1);
                if (!soft.getBounds().contains(around))
                    return;
                const juce::Colour a = soft.getPixelAt(around.getX(), around.getY());
                for (int py = around.getY(); py < around.getBottom(); ++py)
                    for (int px = around.getX(); px < around.getRight(); ++px)
                        if (soft.getPixelAt(px, py) != a)
                            return;
                // Opaque pixels must match as they are and fully transparent ones must show the
                // clear colour. Partly transparent ones give an empty colour and are skipped
                // below.
                const juce::Colour expected = a.getAlpha() == 255 ? a : (a.getAlpha() == 0 ? clear : juce::Colour());
                if (expected.isTransparent())
                    return;
                const juce::Colour got = Norvak::test::MeanColour(gl, r);
                ++compared;
                // Every mismatch is counted, but only the first five are printed.
                if (!Norvak::test::ColourNear(got, expected, 12) && ++mismatched <= 5) {
                    ADD_FAILURE() << "at (" << r.getCentreX() << ", " << r.getCentreY() << "): OpenGL "
                                  << got.toDisplayString(true) << ", software " << expected.toDisplayString(true);
                }
            };
            const float pi = juce::MathConstants<float>::pi;
            // Twenty rings, radius 4 to 61, with 48 points each give 960 candidates. Some points
            // of the outer rings fall below the image, and patch() drops them.
            for (float radius = 4.0f; radius < 62.0f; radius += 3.0f)
                for (int i = 0; i < 48; ++i)
                    patch(0.5f * w + radius * std::cos(2.0f * pi * i / 48.0f),
                        0.53515625f * w + radius * std::sin(2.0f * pi * i / 48.0f));
            // The end dots lie at (31.5, 117.5) and (96.5, 117.5), and the top one at (64, 5).
            for (const float x : {0.24609375f, 0.75390625f, 0.5f})
                patch(x * w, x == 0.5f ? 0.0390625f * w : 0.91796875f * w);
            // Guards against passing on nothing: if too many patches were skipped, zero mismatches
            // would prove little.
            EXPECT_GT(compared, 500);
            EXPECT_LT(mismatched, 1) << compared << " patches compared";
        }
    }
}
