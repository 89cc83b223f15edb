// Pictures taken through OpenGL: a component tree's OpenGL content drawn into an
// image and a texture drawn into another texture, read back and compared with
// the software painting; and both refused cleanly without a context. Lives with
// the editor tests, which know whether the display offers OpenGL.
#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"
#include "editor/GlProbe.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmartChild.h"
#include "tests/wrapperlib_gui/GlWindow.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// Xlib after the framework: its macros would clash.
#include "tests/support/X11HostWindow.h"

namespace Norvak::test {
namespace {

using namespace juce::gl;
using JuceNorvakLib::OpenGLRenderHelper;
using JuceNorvakLib::DeclarativeUI::OpenGLRenderedSmartComponent;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

const juce::Colour kTop(0xFFC03030u), kBottom(0xFF3070C0u), kCorner(0xFF30B040u);

// Top half kTop, bottom half kBottom, the top-left quarter kCorner: any flip or
// mirror shows.
void PaintPicture(juce::Graphics& g, int w, int h)
{
    g.setColour(kTop);
    g.fillRect(0, 0, w, h / 2);
    g.setColour(kBottom);
    g.fillRect(0, h / 2, w, h - h / 2);
    g.setColour(kCorner);
    g.fillRect(0, 0, w / 2, h / 2);
}

class Picture : public OpenGLRenderedSmartComponent {
public:
    using OpenGLRenderedSmartComponent::OpenGLRenderedSmartComponent;
    void PaintSmartComponent(juce::Graphics& g) override { PaintPicture(g, getWidth(), getHeight()); }
};

class RenderToImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        if (WrapperLib::ProbeOpenGLMajorVersion() < 2) GTEST_SKIP() << "no OpenGL on this display";
        X11HostWindow::IgnoreXErrors();
    }
    juce::ScopedJuceInitialiser_GUI gui;
};

// A tree whose picture is only in its OpenGL content gives, through OpenGL, the
// image its software painting gives: upright, in place, with the software-painted
// rest kept.
TEST_F(RenderToImageTest, OpenGLContentMatchesTheSoftwareSnapshot)
{
    GlWindow gl(160, 120);
    OpenGLRenderHelper helper;
    SmartComponent root("Root");
    root.setSize(120, 80);
    root.setVisible(true);
    root.SetOpenGLRenderHelper(&helper);
    auto* picture = AddSmartChild<Picture>(root, {20, 10, 60, 40}, "Picture");

    // Painted in software (no context known yet).
    const juce::Image software = root.CreateSnapshot();
    ASSERT_EQ(software.getBounds(), root.getLocalBounds());

    helper.SetTarget(&root);
    helper.SetContext(&gl.context);
    ASSERT_TRUE(gl.Run([] {}));
    root.RefreshOpenGLSnapshot(); // the picture now reaches the screen only as a texture
    ASSERT_NE(picture->GetCache(), nullptr);

    juce::Image onlyGl(juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    juce::Image withoutGl, full;
    bool drawn = false;
    ASSERT_TRUE(gl.Run([&] {
        drawn = JuceNorvakLib::RenderOpenGLToImage(root, onlyGl, root.getLocalBounds());
        full = root.CreateSnapshot();
        withoutGl = root.createComponentSnapshot(root.getLocalBounds(), true, 1.0f);
    }));
    EXPECT_TRUE(drawn);
    EXPECT_EQ(picture->Uploads(), 1);

    struct Region {
        juce::Rectangle<int> area;
        juce::Colour colour;
    };
    const Region regions[] = {
        {{24, 13, 24, 14}, kCorner}, // top left of the picture
        {{54, 13, 24, 14}, kTop}, // top right
        {{24, 34, 52, 14}, kBottom}, // bottom
        {{2, 2, 14, 70}, juce::Colour()}, // beside it: nothing
    };
    for (const Region& r : regions) {
        EXPECT_TRUE(ColourNear(MeanColour(software, r.area), r.colour, 3)) << r.area.toString();
        EXPECT_TRUE(ColourNear(MeanColour(onlyGl, r.area), r.colour, 3)) << r.area.toString();
        EXPECT_TRUE(ColourNear(MeanColour(full, r.area), r.colour, 3)) << r.area.toString();
    }
    // The snapshot's picture came from the OpenGL pass: painting skips it now.
    EXPECT_TRUE(ColourNear(MeanColour(withoutGl, {24, 13, 52, 35}), juce::Colour(), 0));

    // A part of the component lands in the matching part of the image only.
    juce::Image part(juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    ASSERT_TRUE(gl.Run([&] { drawn = JuceNorvakLib::RenderOpenGLToImage(root, part, {20, 30, 60, 20}); }));
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(ColourNear(MeanColour(part, {24, 34, 52, 14}), kBottom, 3));
    EXPECT_TRUE(ColourNear(MeanColour(part, {24, 13, 52, 14}), juce::Colour(), 0));

    // No OpenGL content: nothing to add.
    picture->setVisible(false);
    ASSERT_TRUE(gl.Run([&] { drawn = JuceNorvakLib::RenderOpenGLToImage(root, part, root.getLocalBounds()); }));
    EXPECT_FALSE(drawn);

    ASSERT_TRUE(gl.Run([&] {
        root.OpenGLContextClosing();
        helper.ReleaseShaders();
    }));
    helper.SetContext(nullptr);
}

// Draws the picture with OpenGL over its own bounds; paints it in software too.
class GlPicture : public SmartComponent {
public:
    explicit GlPicture(const std::string& title) : SmartComponent(title) { openGLContent = true; }
    void PaintSmartComponent(juce::Graphics& g) override { PaintPicture(g, getWidth(), getHeight()); }
    void RenderOpenGLContent(juce::Point<int>) override
    {
        const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        const auto quad = [](juce::Colour c, float x0, float y0, float x1, float y1) {
            glColor4f(c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), 1.0f);
            glBegin(GL_QUADS);
            glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
            glEnd();
        };
        quad(test::kTop, 0, 0, w, h / 2);
        quad(test::kBottom, 0, h / 2, w, h);
        quad(test::kCorner, 0, 0, w / 2, h / 2);
    }
};

// On a display of scale 2 the surface has twice the tree's pixels: a child drawn
// with OpenGL lands where its software painting does, on screen and in a picture
// taken through OpenGL, whatever the height the helper's target has.
TEST_F(RenderToImageTest, OpenGLChildLandsInPlaceAtDisplayScaleTwo)
{
    GlWindow gl(160, 120);
    OpenGLRenderHelper helper;
    SmartComponent root("Root");
    root.setSize(120, 80);
    root.setVisible(true);
    root.SetOpenGLRenderHelper(&helper);
    auto* picture = AddSmartChild<GlPicture>(root, {20, 10, 60, 40}, "Picture");
    const juce::Image software = root.createComponentSnapshot(root.getLocalBounds(), true, 2.0f);
    ASSERT_EQ(software.getBounds(), juce::Rectangle<int>(0, 0, 240, 160));

    juce::Component shortTarget; // a target lower than the component pictured
    shortTarget.setSize(120, 50);
    helper.SetContext(&gl.context);
    helper.SetScale(2.0f);
    struct Region {
        juce::Rectangle<int> area; // at scale 2
        juce::Colour colour;
    };
    const Region regions[] = {
        {{46, 24, 50, 30}, kCorner}, // top left of the picture
        {{106, 24, 50, 30}, kTop}, // top right
        {{46, 66, 110, 30}, kBottom}, // bottom
        {{4, 4, 32, 150}, juce::Colour()}, // left of it: nothing
        {{40, 104, 160, 50}, juce::Colour()}, // below it: nothing
    };
    for (juce::Component* target : {static_cast<juce::Component*>(&root), &shortTarget}) {
        SCOPED_TRACE("target height " + std::to_string(target->getHeight()));
        helper.SetTarget(target);
        juce::Image screen, pictured(juce::Image::ARGB, 240, 160, true, juce::SoftwareImageType());
        bool drawn = false;
        ASSERT_TRUE(gl.Run([&] {
            if (target == &root) screen = RenderTree(gl.context, helper, root, 240, 160);
            drawn = JuceNorvakLib::RenderOpenGLToImage(root, pictured, root.getLocalBounds());
        }));
        EXPECT_TRUE(drawn);
        for (const Region& r : regions) {
            EXPECT_TRUE(ColourNear(MeanColour(software, r.area), r.colour, 3)) << r.area.toString();
            if (screen.isValid()) EXPECT_TRUE(ColourNear(MeanColour(screen, r.area), r.colour, 3)) << r.area.toString();
            EXPECT_TRUE(ColourNear(MeanColour(pictured, r.area), r.colour, 3)) << r.area.toString();
        }
    }
    ASSERT_TRUE(gl.Run([&] { helper.ReleaseShaders(); }));
    helper.SetContext(nullptr);
}

// The target texture holds the source's picture in top-down row order, so
// reading its frame buffer back row by row gives the image upright.
TEST_F(RenderToImageTest, TextureToTextureKeepsThePicture)
{
    GlWindow gl(64, 64);
    constexpr int w = 40, h = 30;
    juce::Image source(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(source);
        PaintPicture(g, w, h);
    }
    juce::Image read(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    bool drawn = false;
    GLint viewportAfter[4] = {};
    GLint framebufferAfter = -1;
    ASSERT_TRUE(gl.Run([&] {
        juce::OpenGLTexture texture;
        texture.loadImage(source);
        GLuint target = 0, framebuffer = 0;
        glGenTextures(1, &target);
        gl.context.extensions.glGenFramebuffers(1, &framebuffer);
        glViewport(3, 4, 20, 10);
        drawn = JuceNorvakLib::RenderTextureToTexture(texture.getTextureID(), target, framebuffer, {0, 0, w, h});
        glGetIntegerv(GL_VIEWPORT, viewportAfter);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebufferAfter);

        gl.context.extensions.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        const juce::Image::BitmapData out(read, juce::Image::BitmapData::writeOnly);
        std::vector<juce::uint8> pixels(static_cast<size_t>(w * h * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        for (int y = 0; y < h; ++y) std::copy_n(pixels.data() + y * w * 4, w * 4, out.getLinePointer(y));
        gl.context.extensions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.context.extensions.glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        texture.release();
    }));
    EXPECT_TRUE(drawn);
    EXPECT_EQ(juce::Rectangle<int>(viewportAfter[0], viewportAfter[1], viewportAfter[2], viewportAfter[3]),
        juce::Rectangle<int>(3, 4, 20, 10));
    EXPECT_EQ(framebufferAfter, 0);
    const juce::Rectangle<int> regions[] = {{2, 2, 16, 11}, {22, 2, 16, 11}, {2, 17, 36, 11}};
    for (const auto& r : regions) EXPECT_TRUE(ColourNear(MeanColour(read, r), MeanColour(source, r), 3)) << r.toString();
}

// Without a current context both refuse, log one line each and leave the image
// as it was.
TEST(RenderToImageWithoutContext, RefusedWithOneLogLine)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    juce::ScopedJuceInitialiser_GUI gui;
    LogCapture log({"gui"});
    OpenGLRenderHelper helper;
    SmartComponent root("Root");
    root.setSize(40, 30);
    root.SetOpenGLRenderHelper(&helper);
    auto* picture = AddSmartChild<Picture>(root, {0, 0, 40, 30}, "Picture");
    juce::Image image(juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
    image.clear(image.getBounds(), kTop);

    EXPECT_FALSE(JuceNorvakLib::RenderOpenGLToImage(root, image, root.getLocalBounds()));
    EXPECT_FALSE(JuceNorvakLib::RenderTextureToTexture(1, 2, 3, {0, 0, 8, 8}));
    EXPECT_TRUE(ColourNear(MeanColour(image, image.getBounds()), kTop, 0));
    // The snapshots, taken without a context, add nothing and say nothing.
    EXPECT_TRUE(ColourNear(MeanColour(root.CreateSnapshot(), {2, 2, 16, 11}), kCorner, 3));
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("No OpenGL context") != std::string::npos; }),
        2);
}

} // namespace
} // namespace Norvak::test
