// OpenGL for the tests: a desktop window whose context's render thread runs the
// jobs it is handed, and the editor's OpenGL pass of a component tree read back
// from a frame buffer.
#pragma once

#include "DeclarativeUI/OpenGLRenderHelper.h"
#include "DeclarativeUI/SmartComponent.h"
#include "tests/support/JuceGui.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Norvak::test {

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

// The editor's pass into a frame buffer of `w` x `h` pixels, read back top row
// first: the whole buffer pushed as the window, then the tree.
inline juce::Image RenderTree(juce::OpenGLContext& context, JuceNorvakLib::OpenGLRenderHelper& helper,
    JuceNorvakLib::DeclarativeUI::SmartComponent& root, int w, int h)
{
    using namespace juce::gl;
    juce::OpenGLFrameBuffer buffer;
    if (!buffer.initialise(context, w, h)) return {};
    buffer.makeCurrentRenderingTarget();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    helper.PushViewport({0, 0, w, h});
    root.RenderOpenGL({0, 0});
    helper.PopViewport();
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    std::vector<juce::uint8> pixels(static_cast<size_t>(w * h * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    buffer.releaseAsRenderingTarget();
    const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y) std::copy_n(pixels.data() + (h - 1 - y) * w * 4, w * 4, out.getLinePointer(y));
    return image;
}

} // namespace Norvak::test
