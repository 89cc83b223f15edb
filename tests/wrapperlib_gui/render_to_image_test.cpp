// Pictures taken through OpenGL: a component tree's OpenGL content drawn into an
// image and a texture drawn into another texture, read back and compared with
// the software painting; and both refused cleanly without a context. Lives with
// the editor tests, which know whether the display offers OpenGL.
#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/OpenGLRenderedSmartComponent.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"
#include "vst3/editor/GlProbe.h"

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

// A desktop window with an OpenGL context whose render thread runs the jobs
// handed to Run.
class GlWindow : private juce::OpenGLRenderer {
public:
    GlWindow(int w, int h)
    {
        window.setSize(w, h);
        window.setOpaque(true);
        window.addToDesktop(0);
        window.setVisible(true);
        context.setRenderer(this);
        context.setComponentPaintingEnabled(false);
        context.setContinuousRepainting(false);
        context.attachTo(window);
    }
    ~GlWindow() override
    {
        context.detach();
        window.removeFromDesktop();
    }
    // Runs `job` on the render thread with the context current, pumping the
    // message loop meanwhile. False when no frame came within the time.
    bool Run(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = std::move(job);
            done = false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < end) {
            context.triggerRepaint();
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done.load();
    }
    juce::OpenGLContext context;

private:
    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mutex);
            job.swap(pending);
        }
        if (!job) return;
        job();
        done = true;
    }

    juce::Component window;
    std::mutex mutex;
    std::function<void()> pending;
    std::atomic<bool> done{false};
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
    auto* picture = new Picture("Picture");
    picture->setBounds(20, 10, 60, 40);
    root.addAndMakeVisible(picture);
    root.AddChild(picture);
    picture->InheritOpenGLRenderHelper();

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
    auto* picture = new Picture("Picture");
    picture->setBounds(0, 0, 40, 30);
    root.addAndMakeVisible(picture);
    root.AddChild(picture);
    picture->InheritOpenGLRenderHelper();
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
